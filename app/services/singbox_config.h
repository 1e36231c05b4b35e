#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include "models/vpn_profile.h"
#include "platform/name_resolver.h"
#include "services/service_settings.h"


// Turns a profile into the core's configuration document: a TUN inbound, DNS through the
// tunnel, the proxy outbound built from the profile, a direct outbound and the rules that
// keep private networks, the service's host and the nodes' addresses out of the tunnel.
// Holds no state beyond its resolver and the service settings it was given.
class SingBoxConfig {
public:
    using Json = nlohmann::ordered_json;

    SingBoxConfig(std::shared_ptr<NameResolver> resolver, ServiceSettings settings,
                  std::chrono::milliseconds lookupLimit = NameResolver::kLimit);

    const ServiceSettings &settings() const { return m_settings; }

    // Shown when a profile gives no outbound (the window's error line, the command line).
    static QString unsupportedProtocolText()
    {
        return QStringLiteral("Этот протокол пока не поддерживается для Connect (нужен Hysteria2 / hy2).");
    }

    // The document, or none when the profile gives no outbound. Throws FormatError when
    // the link's user information or a query parameter does not percent-decode.
    QCoro::Task<std::optional<QString>> buildTunConfig(VpnProfile profile) const;

    QCoro::Task<std::optional<Json>> outboundFromProfile(VpnProfile profile) const;
    QCoro::Task<std::optional<Json>> fromHysteria2(QString text) const;
    QCoro::Task<std::optional<Json>> fromVless(QString text) const;
    static std::optional<Json> fromSingBoxBlob(const QString &text);

    // The text to dial: an address literal as it is, else the first IPv4 address of the
    // host's DNS answer, else its first address; when the look-up gives nothing, the
    // service's pinned node address for the service's own host, else the name itself.
    QCoro::Task<QString> serverDial(QString host) const;

    // The CIDR entries routed directly: the two node addresses and the outbound's server
    // when it is an address literal, sorted by character code, without duplicates.
    static std::vector<std::string> nodeAddressSet(const Json &outbound, const ServiceSettings &settings);

    // The document text: two-space indentation, non-ASCII written as it is, no final line break.
    static QString encode(const Json &document);

    // Whether a text is an IPv4 or IPv6 address literal (IPv4 only in dotted-quad form).
    static bool isAddressLiteral(const QString &host);

private:
    std::shared_ptr<NameResolver> m_resolver;
    ServiceSettings m_settings;
    std::chrono::milliseconds m_lookupLimit;
};
