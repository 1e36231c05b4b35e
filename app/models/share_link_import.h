#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringView>
#include <nlohmann/json.hpp>

#include "vpn_profile.h"

// The steps of share-link import (VpnProfile::fromImport), each usable on its own. Every
// step gives its result or none; only a percent-escape whose bytes are not UTF-8 (in a
// name, in the query of an install link or an SSR link, or in an install link's inner
// link) throws FormatError, which ends the whole import.
namespace ShareLinkImport {

// A sing-box outbound, outbound list or whole configuration; never throws.
std::optional<VpnProfile> fromJsonBlob(const QString &text);

bool looksLikeWireGuardConf(const QString &text);
// The first comment line of a WireGuard configuration, without its "#".
std::optional<QString> wgName(const QString &text);

// The decoded body when the text is a Base64 subscription of share links.
std::optional<QString> tryDecodeSubscription(const QString &text);
// Standard or URL-safe Base64, padding optional; invalid UTF-8 becomes U+FFFD.
std::optional<QString> decodeBase64Flexible(QStringView text);

// One profile per recognised line, in order, no two with the same uri.
std::vector<VpnProfile> parseLines(const QString &text);
std::optional<VpnProfile> fromSingleLine(const QString &line);
// The link wrapped in an install link of another client, percent-decoded.
std::optional<QString> unwrapInstallerLink(const QString &line);

std::optional<QString> vmessName(const QString &line);
std::optional<QString> ssrName(const QString &line);
// The text parsed as a JSON object, or none.
std::optional<nlohmann::json> tryJsonMap(const QString &text);

} // namespace ShareLinkImport
