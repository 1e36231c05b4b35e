#pragma once

#include <array>
#include <map>
#include <optional>
#include <vector>

#include <QString>

// The closed list of protocols, in fixed order (the index chooses an outbound builder).
enum class VpnProtocol {
    hysteria2,
    hysteria2Obfs,
    hysteria,
    tuic,
    vless,
    vmess,
    trojan,
    shadowsocks,
    shadowsocksr,
    wireguard,
    socks,
    httpProxy,
    anytls,
    juicity,
    naive,
    mieru,
    shadowtls,
    snell,
    ssh,
    subscription,
    singbox,
    other,
};

inline constexpr int kVpnProtocolCount = 22;

QString protocolValueName(VpnProtocol protocol);     // "hysteria2Obfs"
QString protocolLabel(VpnProtocol protocol);         // "Hysteria2 + obfs"
std::optional<int> protocolDefaultPort(VpnProtocol protocol);
// The first protocol whose value name equals the text exactly, else `other`.
VpnProtocol protocolFromValueName(const QString &name);

// One stored connection profile: an immutable value.
class VpnProfile {
public:
    VpnProfile(QString id, QString name, QString uri, VpnProtocol protocol);

    const QString &id() const { return m_id; }
    const QString &name() const { return m_name; }
    const QString &uri() const { return m_uri; }
    VpnProtocol protocol() const { return m_protocol; }
    QString protocolLabel() const { return ::protocolLabel(m_protocol); }

    // The server: from the first "Endpoint = host:port" of a WireGuard configuration
    // (protocol wireguard and "[Interface]" in the text), else from "server" and
    // "server_port" of a JSON object, else from the link read as a URI; the port falls
    // back to the protocol's default port. Never throws.
    std::optional<QString> endpointHost() const;
    std::optional<int> endpointPort() const;

    // Storage form: {"id", "name", "uri", "protocol"} in this order, all strings.
    std::vector<std::pair<QString, QString>> toStorage() const;
    // None when one of the four members is missing.
    static std::optional<VpnProfile> fromStorage(const std::map<QString, QString> &object);

    // The factory: new id, cleaned name, trimmed text. Throws FormatError when the name
    // cannot be percent-decoded.
    static VpnProfile profile(const QString &name, VpnProtocol protocol, const QString &text);

    // Share-link import: the profiles recognised in a text, in input order, no two with
    // the same uri (the steps are in share_link_import.h). Throws FormatError on a
    // percent-escape that is not UTF-8, and then gives no list at all.
    static std::vector<VpnProfile> fromImport(const QString &text);

    bool operator==(const VpnProfile &other) const = default;

private:
    QString m_id;
    QString m_name;
    QString m_uri;
    VpnProtocol m_protocol;
};

// Naming helpers used by the importer.
// The display name of a raw candidate: percent-decoded, trimmed, "VPN" when empty, and
// cut to 64 UTF-16 units plus "…" when longer (63 when the cut would split a surrogate
// pair). Throws FormatError when the decoding fails.
QString cleanName(const QString &text);
std::optional<QString> fragmentName(const QString &text);  // still percent-encoded
std::optional<QString> hostName(const QString &text);
std::optional<QString> schemeOf(const QString &text);
