/*
 * Turns a VPN profile into the text of a complete TUN configuration for the core. buildTunConfig
 * asks outboundFromProfile for one outbound tagged "proxy", built from a hysteria2 or VLESS URI or
 * taken from a JSON blob, then wraps it in fixed DNS, inbound, outbound and routing sections. Host
 * names in URIs go through serverDial before they enter the outbound, and nodeAddressSet collects
 * the addresses that bypass the tunnel. A profile that cannot be turned into an outbound yields no
 * configuration.
 */
#include "services/singbox_config.h"

#include <set>

#include <QHostAddress>

#include "models/uri_reader.h"
#include "services/service_settings.h"

namespace {

using Json = SingBoxConfig::Json;

std::string utf8(const QString &text) { return text.toStdString(); }

// A query parameter when its key occurs (its value may be empty).
std::optional<QString> param(const ParsedUri &uri, const char *key)
{
    return uri.queryParameter(QLatin1String(key));
}

} // namespace

SingBoxConfig::SingBoxConfig(std::shared_ptr<NameResolver> resolver, ServiceSettings settings,
                             std::chrono::milliseconds lookupLimit)
    : m_resolver(std::move(resolver)), m_settings(std::move(settings)), m_lookupLimit(lookupLimit)
{
}

bool SingBoxConfig::isAddressLiteral(const QString &host)
{
    return isIpLiteral(host);
}

QCoro::Task<std::optional<QString>> SingBoxConfig::buildTunConfig(VpnProfile profile) const
{
    const std::optional<Json> outbound = co_await outboundFromProfile(profile);
    if (!outbound)
        co_return std::nullopt;

    const ServiceSettings &settings = m_settings;
    const std::string resolver = utf8(settings.dnsResolver);

    Json doc = Json::object();
    doc["log"] = Json{{"level", "info"}, {"timestamp", true}};

    // Lookups go through the tunnel ("remote" dials over the proxy); only the proxy's own
    // host name, when the outbound holds a name, is resolved directly ("bootstrap").
    Json remote = Json::object();
    remote["tag"] = "remote";
    remote["type"] = "udp";
    remote["server"] = resolver;
    remote["detour"] = "proxy";
    Json bootstrap = Json::object();
    bootstrap["tag"] = "bootstrap";
    bootstrap["type"] = "udp";
    bootstrap["server"] = resolver;
    Json dns = Json::object();
    dns["servers"] = Json::array({remote, bootstrap});
    dns["strategy"] = "ipv4_only";
    dns["final"] = "remote";
    doc["dns"] = dns;

    Json tun = Json::object();
    tun["type"] = "tun";
    tun["tag"] = "tun-in";
    tun["address"] = Json::array({"172.19.0.1/30"});
    tun["mtu"] = 1400;
    tun["auto_route"] = true;
    tun["strict_route"] = true;
    tun["stack"] = "mixed";
    tun["interface_name"] = "VelmoraVPN";
    doc["inbounds"] = Json::array({tun});

    Json direct = Json::object();
    direct["type"] = "direct";
    direct["tag"] = "direct";
    // The proxy outbound comes first and is the one route.final names by its "proxy" tag;
    // fromHysteria2, fromVless and fromSingBoxBlob all set that tag.
    doc["outbounds"] = Json::array({*outbound, direct});

    // Private networks, the service host's domains and the node addresses go direct; traffic no
    // rule sends elsewhere falls to route.final, the proxy.
    Json rules = Json::array();
    Json sniff = Json::object();
    sniff["action"] = "sniff";
    rules.push_back(sniff);
    Json hijack = Json::object();
    hijack["protocol"] = "dns";
    hijack["action"] = "hijack-dns";
    rules.push_back(hijack);
    Json privateNets = Json::object();
    privateNets["ip_is_private"] = true;
    privateNets["outbound"] = "direct";
    rules.push_back(privateNets);
    Json serviceHost = Json::object();
    serviceHost["domain_suffix"] = Json::array({utf8(settings.serviceHost)});
    serviceHost["outbound"] = "direct";
    rules.push_back(serviceHost);
    Json nodes = Json::object();
    // Sending the node addresses direct keeps the proxy's own connection to its server outside the
    // tunnel.
    nodes["ip_cidr"] = nodeAddressSet(*outbound, settings);
    nodes["outbound"] = "direct";
    rules.push_back(nodes);

    Json route = Json::object();
    route["auto_detect_interface"] = true;
    // Domain names in outbounds, such as a server left as a name by serverDial, are resolved
    // through the bootstrap server, which dials directly.
    route["default_domain_resolver"] = "bootstrap";
    route["final"] = "proxy";
    route["rules"] = rules;
    doc["route"] = route;

    co_return encode(doc);
}

QCoro::Task<std::optional<Json>> SingBoxConfig::outboundFromProfile(VpnProfile profile) const
{
    switch (profile.protocol()) {
    case VpnProtocol::hysteria2:
    case VpnProtocol::hysteria2Obfs:
        co_return co_await fromHysteria2(profile.uri());
    case VpnProtocol::vless:
        co_return co_await fromVless(profile.uri());
    case VpnProtocol::singbox:
        co_return fromSingBoxBlob(profile.uri());
    default:
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<Json>> SingBoxConfig::fromHysteria2(QString text) const
{
    const std::optional<ParsedUri> uri = readUri(text);
    if (!uri || uri->host.isEmpty())
        co_return std::nullopt;

    // The password is the percent-decoded user part of the URI, else the password parameter; with
    // neither, or both empty, no outbound is built.
    const QString password = !uri->userInfo.isEmpty() ? percentDecode(uri->userInfo)
                                                      : param(*uri, "password").value_or(QString());
    if (password.isEmpty())
        co_return std::nullopt;

    const int port = uri->port.value_or(443);
    // value_or prefers sni, then peer, then the URI host; a present but empty sni is kept as an
    // empty server name.
    const QString serverName = param(*uri, "sni").value_or(param(*uri, "peer").value_or(uri->host));
    const QString insecureFlag = param(*uri, "insecure").value_or(QString());
    // Only "1" or "true" enable insecure; "True", "yes" or a missing flag leave certificate checks
    // on.
    const bool insecure = insecureFlag == QLatin1String("1") || insecureFlag == QLatin1String("true");
    const std::optional<QString> obfsType = param(*uri, "obfs");
    // The hyphenated key wins whenever present, even with an empty value; the underscore form is
    // read only when it is absent.
    const std::optional<QString> obfsPassword = param(*uri, "obfs-password").has_value()
        ? param(*uri, "obfs-password")
        : param(*uri, "obfs_password");

    const QString server = co_await serverDial(uri->host);

    Json outbound = Json::object();
    outbound["type"] = "hysteria2";
    outbound["tag"] = "proxy";
    outbound["server"] = utf8(server);
    outbound["server_port"] = port;
    outbound["password"] = utf8(password);
    Json tls = Json::object();
    tls["enabled"] = true;
    tls["server_name"] = utf8(serverName);
    tls["insecure"] = insecure;
    outbound["tls"] = tls;
    if (obfsType == QLatin1String("salamander") && obfsPassword && !obfsPassword->isEmpty()) {
        Json obfs = Json::object();
        obfs["type"] = "salamander";
        obfs["password"] = utf8(*obfsPassword);
        outbound["obfs"] = obfs;
    }
    co_return outbound;
}

QCoro::Task<std::optional<Json>> SingBoxConfig::fromVless(QString text) const
{
    const std::optional<ParsedUri> uri = readUri(text);
    if (!uri || uri->host.isEmpty())
        co_return std::nullopt;

    // The user part must hold the UUID; without it no outbound is built.
    const QString uuid = uri->userInfo.isEmpty() ? QString() : percentDecode(uri->userInfo);
    if (uuid.isEmpty())
        co_return std::nullopt;

    const int port = uri->port.value_or(443);
    const QString security = param(*uri, "security").value_or(QString()).toLower();
    const QString serverName = param(*uri, "sni").value_or(param(*uri, "host").value_or(uri->host));
    const QString flow = param(*uri, "flow").value_or(QString());
    const QString fingerprint = param(*uri, "fp").value_or(QStringLiteral("chrome"));
    const QString publicKey = param(*uri, "pbk").value_or(QString());
    const QString shortId = param(*uri, "sid").value_or(QString());
    const QString transport = param(*uri, "type").value_or(QStringLiteral("tcp")).toLower();
    // Comparing the optional with "1" is false when the key is absent, so only an explicit 1 in
    // either key turns checks off.
    const bool tlsInsecure = param(*uri, "allowInsecure") == QLatin1String("1")
        || param(*uri, "insecure") == QLatin1String("1");

    const QString server = co_await serverDial(uri->host);

    const bool reality = security == QLatin1String("reality");
    const bool plainTls = security == QLatin1String("tls");
    Json tls = Json::object();
    // The TLS object, its server name and its uTLS block are written for every security value, so
    // security none yields a present but disabled TLS block.
    tls["enabled"] = reality || plainTls;
    tls["server_name"] = utf8(serverName);
    Json utls = Json::object();
    utls["enabled"] = true;
    utls["fingerprint"] = utf8(fingerprint);
    tls["utls"] = utls;
    if (reality) {
        if (publicKey.isEmpty())
            co_return std::nullopt;  // REALITY cannot be dialled without the server's key
        Json realityObject = Json::object();
        realityObject["enabled"] = true;
        realityObject["public_key"] = utf8(publicKey);
        realityObject["short_id"] = utf8(shortId);
        tls["reality"] = realityObject;
    } else if (plainTls) {
        tls["insecure"] = tlsInsecure;
    }

    Json outbound = Json::object();
    outbound["type"] = "vless";
    outbound["tag"] = "proxy";
    outbound["server"] = utf8(server);
    outbound["server_port"] = port;
    outbound["uuid"] = utf8(uuid);
    outbound["packet_encoding"] = "xudp";
    outbound["tls"] = tls;
    if (!flow.isEmpty())
        outbound["flow"] = utf8(flow);
    // The default tcp transport is expressed by leaving the block out; any other value,
    // lowercased, goes in as its type alone, so ws gives {"type":"ws"}.
    if (transport != QLatin1String("tcp")) {
        Json transportObject = Json::object();
        transportObject["type"] = utf8(transport);
        outbound["transport"] = transportObject;
    }
    co_return outbound;
}

std::optional<SingBoxConfig::Json> SingBoxConfig::fromSingBoxBlob(const QString &text)
{
    const std::string bytes = utf8(text);
    Json parsed = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    if (parsed.contains("outbounds") && parsed["outbounds"].is_array())
        return std::nullopt;  // a whole configuration, not one outbound
    // The blob must name its type; a missing or null type yields no outbound, while its other
    // fields pass through untouched.
    if (!parsed.contains("type") || parsed["type"].is_null())
        return std::nullopt;
    parsed["tag"] = "proxy";  // keeps its place when present, else goes last
    return parsed;
}

QCoro::Task<QString> SingBoxConfig::serverDial(QString host) const
{
    if (isAddressLiteral(host))
        co_return host;

    const QList<QHostAddress> answer = co_await resolveWithin(m_resolver, host, m_lookupLimit);
    // An IPv4 answer is preferred; otherwise the first address of any family is used.
    if (const std::optional<QHostAddress> v4 = firstIpv4(answer))
        co_return v4->toString();
    if (!answer.isEmpty())
        co_return answer.first().toString();

    const ServiceSettings &settings = m_settings;
    // With no answer at all, the service's own host names, compared case-insensitively, fall back
    // to the pinned node address when one is set; any other name is returned as it stands.
    const bool serviceHost = host.compare(settings.serviceHost, Qt::CaseInsensitive) == 0
        || host.compare(settings.serviceWwwHost, Qt::CaseInsensitive) == 0;
    if (serviceHost && !settings.pinnedNodeAddress.isEmpty())
        co_return settings.pinnedNodeAddress;
    co_return host;
}

std::vector<std::string> SingBoxConfig::nodeAddressSet(const Json &outbound, const ServiceSettings &settings)
{
    std::set<std::string> set;  // std::string orders by byte, which is character code for these texts
    // An unset node address adds nothing: "/32" alone is no network.
    for (const QString &node : {settings.pinnedNodeAddress, settings.legacyNodeAddress}) {
        if (!node.isEmpty())
            set.insert(utf8(node) + "/32");
    }
    // The outbound's server is added only when it is a string holding an IP literal; a host name
    // left by serverDial adds nothing.
    const auto server = outbound.find("server");
    if (server != outbound.end() && server->is_string()) {
        const QString text = QString::fromStdString(server->get<std::string>());
        if (isAddressLiteral(text)) {
            // One address exactly: /32 for IPv4, /128 for IPv6.
            const bool v6 = QHostAddress(text).protocol() == QAbstractSocket::IPv6Protocol;
            set.insert(utf8(text) + (v6 ? "/128" : "/32"));
        }
    }
    // The set removes duplicates and sorts, so a server equal to the pinned node address appears
    // once and the list order does not depend on lookups.
    return {set.begin(), set.end()};
}

QString SingBoxConfig::encode(const Json &document)
{
    return QString::fromStdString(document.dump(2, ' ', /*ensure_ascii=*/false));
}
