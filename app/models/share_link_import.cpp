#include "share_link_import.h"

#include <array>

#include <QSet>

#include "errors.h"
#include "json_text.h"
#include "text_util.h"
#include "uri_reader.h"

namespace ShareLinkImport {

namespace {

constexpr qsizetype kMaxUnlistedSchemeLength = 32;
constexpr qsizetype kMinSubscriptionLength = 2000;

// The recognised link schemes, tried in this order.
enum class Row {
    hysteria2, hysteria, tuic, vless, vmess, trojan, shadowsocks, shadowsocksr, wireguard,
    socks, http, anytls, juicity, naive, mieru, shadowtls, snell, ssh,
};

struct SchemeRow {
    std::array<const char *, 5> prefixes;  // lower-case; unused slots are null
    Row row;
    VpnProtocol protocol;
    const char *defaultName;
};

const std::array<SchemeRow, 18> kSchemeTable{{
    {{"hysteria2://", "hy2://"}, Row::hysteria2, VpnProtocol::hysteria2, "Hysteria2"},
    {{"hysteria://"}, Row::hysteria, VpnProtocol::hysteria, "Hysteria"},
    {{"tuic://", "tuic5://"}, Row::tuic, VpnProtocol::tuic, "TUIC"},
    {{"vless://"}, Row::vless, VpnProtocol::vless, "VLESS"},
    {{"vmess://"}, Row::vmess, VpnProtocol::vmess, "VMess"},
    {{"trojan://", "trojan-go://"}, Row::trojan, VpnProtocol::trojan, "Trojan"},
    {{"ss://", "ssconf://"}, Row::shadowsocks, VpnProtocol::shadowsocks, "Shadowsocks"},
    {{"ssr://"}, Row::shadowsocksr, VpnProtocol::shadowsocksr, "SSR"},
    {{"wireguard://", "wg://", "wg-quick://"}, Row::wireguard, VpnProtocol::wireguard, "WireGuard"},
    {{"socks://", "socks5://", "socks5h://", "socks4://", "socks4a://"}, Row::socks, VpnProtocol::socks,
     "SOCKS"},
    {{"http://", "https://"}, Row::http, VpnProtocol::httpProxy, "HTTP proxy"},
    {{"anytls://"}, Row::anytls, VpnProtocol::anytls, "AnyTLS"},
    {{"juicity://"}, Row::juicity, VpnProtocol::juicity, "Juicity"},
    {{"naive://", "naive+https://", "naive+quic://"}, Row::naive, VpnProtocol::naive, "NaiveProxy"},
    {{"mieru://"}, Row::mieru, VpnProtocol::mieru, "Mieru"},
    {{"shadowtls://"}, Row::shadowtls, VpnProtocol::shadowtls, "ShadowTLS"},
    {{"snell://"}, Row::snell, VpnProtocol::snell, "Snell"},
    {{"ssh://"}, Row::ssh, VpnProtocol::ssh, "SSH"},
}};

// Install links of other clients, tried in this order.
constexpr std::array<const char *, 6> kInstallerPatterns{
    "hiddify://install-config/?url=", "hiddify://import/", "clash://install-config?url=",
    "streisand://import/", "v2rayng://install-config?url=", "shadowrocket://add/",
};

// Schemes never taken as an unlisted VPN link.
constexpr std::array<const char *, 7> kNeverTakenSchemes{
    "mailto", "tel", "file", "data", "javascript", "about", "blob",
};

const SchemeRow *matchSchemeRow(const QString &lowerLine)
{
    for (const SchemeRow &row : kSchemeTable) {
        for (const char *prefix : row.prefixes) {
            if (prefix && lowerLine.startsWith(QLatin1StringView(prefix)))
                return &row;
        }
    }
    return nullptr;
}

QString nameOr(const std::optional<QString> &name, const char *fallback)
{
    return name ? *name : QString::fromLatin1(fallback);
}

VpnProfile profileFromRow(const SchemeRow &row, const QString &line, const QString &lowerLine)
{
    switch (row.row) {
    case Row::hysteria2: {
        const bool obfuscated = lowerLine.contains(QLatin1StringView("obfs=salamander"))
                                || lowerLine.contains(QLatin1StringView("obfs-password="))
                                || lowerLine.contains(QLatin1StringView("obfs_password="));
        return VpnProfile::profile(nameOr(fragmentName(line), obfuscated ? "Hysteria2 Obfs" : "Hysteria2"),
                                   obfuscated ? VpnProtocol::hysteria2Obfs : VpnProtocol::hysteria2, line);
    }
    case Row::vmess: {
        std::optional<QString> name = vmessName(line);
        if (!name)
            name = fragmentName(line);
        return VpnProfile::profile(nameOr(name, row.defaultName), row.protocol, line);
    }
    case Row::shadowsocksr:
        return VpnProfile::profile(nameOr(ssrName(line), row.defaultName), row.protocol, line);
    case Row::http: {
        const auto uri = readUri(line);
        if (uri && !uri->userInfo.isEmpty() && uri->port)
            return VpnProfile::profile(nameOr(fragmentName(line), "HTTP proxy"), VpnProtocol::httpProxy, line);
        const QString host = uri ? uri->host : QString();
        return VpnProfile::profile(host.isEmpty() ? QStringLiteral("Subscription") : host,
                                   VpnProtocol::subscription, line);
    }
    default:
        return VpnProfile::profile(nameOr(fragmentName(line), row.defaultName), row.protocol, line);
    }
}

// Calls f for every line of the text: split at every run of CR and LF characters.
template <class F>
void forEachLine(const QString &text, F &&f)
{
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (start < n) {
        qsizetype end = start;
        while (end < n && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        if (end > start)
            f(QStringView(text).sliced(start, end - start));
        start = end;
        while (start < n && (text[start] == u'\n' || text[start] == u'\r'))
            ++start;
    }
}

int base64Value(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+' || c == u'-')
        return 62;
    if (c == u'/' || c == u'_')
        return 63;
    return -1;
}

// Standard Base64 with padding (the URL-safe letters read as their standard twins): the
// bytes, or none when the text is not valid Base64.
std::optional<QByteArray> decodeBase64Strict(QStringView text)
{
    const qsizetype n = text.size();
    if (n == 0 || n % 4 != 0)
        return std::nullopt;
    QByteArray out;
    out.reserve(n / 4 * 3);
    for (qsizetype i = 0; i < n; i += 4) {
        const bool last = i + 4 == n;
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char16_t c = text[i + k].unicode();
            if (c == u'=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0)
                return std::nullopt;  // a letter after "="
            v[k] = base64Value(c);
            if (v[k] < 0)
                return std::nullopt;
        }
        const quint32 bits = (quint32(v[0]) << 18) | (quint32(v[1]) << 12) | (quint32(v[2]) << 6) | quint32(v[3]);
        out += char((bits >> 16) & 0xFF);
        if (padding < 2)
            out += char((bits >> 8) & 0xFF);
        if (padding < 1)
            out += char(bits & 0xFF);
    }
    return out;
}

} // namespace

std::optional<nlohmann::json> tryJsonMap(const QString &text)
{
    nlohmann::json value = parseJsonLenient(text);
    if (!value.is_object())
        return std::nullopt;
    return value;
}

std::optional<VpnProfile> fromJsonBlob(const QString &text)
{
    try {
        const nlohmann::json value = parseJsonLenient(text);
        std::optional<QString> name;
        if (value.is_object()) {
            const nlohmann::json *kindValue = jsonMember(value, "type");
            if (!kindValue)
                kindValue = jsonMember(value, "protocol");
            const QString kind = kindValue ? jsonTextForm(*kindValue).toLower() : QString();
            const nlohmann::json *tag = jsonMember(value, "tag");
            if (!tag)
                tag = jsonMember(value, "name");
            const QString objectName = tag ? jsonTextForm(*tag) : QStringLiteral("sing-box");

            const auto outbounds = value.find("outbounds");
            if (outbounds != value.end() && outbounds->is_array())
                name = QStringLiteral("sing-box config");
            else if (!kind.isEmpty() || value.contains("server"))
                name = objectName;
        } else if (value.is_array()) {
            name = QStringLiteral("sing-box outbounds");
        }
        if (!name)
            return std::nullopt;
        return VpnProfile::profile(*name, VpnProtocol::singbox, text);
    } catch (const FormatError &) {
        return std::nullopt;
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
}

bool looksLikeWireGuardConf(const QString &text)
{
    const auto has = [&](const char *word) { return text.contains(QLatin1StringView(word), Qt::CaseInsensitive); };
    return has("[interface]") && has("[peer]") && has("privatekey") && (has("endpoint") || has("publickey"));
}

std::optional<QString> wgName(const QString &text)
{
    std::optional<QString> name;
    forEachLine(text, [&](QStringView raw) {
        if (name)
            return;
        const QString line = trimWhitespace(raw.toString());
        if (!line.startsWith(u'#'))
            return;
        const qsizetype skip = line.startsWith(QLatin1StringView("# ")) ? 2 : 1;
        name = trimWhitespace(line.sliced(skip));
    });
    return name;
}

std::optional<QString> decodeBase64Flexible(const QString &text)
{
    QString s = trimWhitespace(text);
    if (s.isEmpty())
        return std::nullopt;
    // The URL-safe letters are read as "+" and "/" by decodeBase64Strict itself.
    while (s.size() % 4 != 0)
        s += u'=';
    const auto bytes = decodeBase64Strict(s);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

std::optional<QString> tryDecodeSubscription(const QString &text)
{
    const bool hasScheme = text.contains(QLatin1StringView("://"));
    if (hasScheme && text.size() < kMinSubscriptionLength)
        return std::nullopt;
    if (hasScheme && text.contains(u'\n'))
        return std::nullopt;
    QString compact;
    compact.reserve(text.size());
    for (const QChar c : text) {
        if (!isImportWhitespace(c))
            compact += c;
    }
    auto decoded = decodeBase64Flexible(compact);
    if (!decoded || !decoded->contains(QLatin1StringView("://")))
        return std::nullopt;
    return decoded;
}

std::optional<QString> unwrapInstallerLink(const QString &line)
{
    const QString lower = line.toLower();
    for (const char *patternText : kInstallerPatterns) {
        const QLatin1StringView pattern(patternText);
        const qsizetype question = pattern.indexOf(u'?');
        const QLatin1StringView prefix = question < 0 ? pattern : pattern.first(question);
        if (!lower.startsWith(prefix) && !lower.contains(pattern))
            continue;
        const auto uri = readUri(line);
        if (!uri)
            continue;
        std::optional<QString> candidate = uri->queryParameter(QStringLiteral("url"));
        if (!candidate)
            candidate = uri->queryParameter(QStringLiteral("config"));
        if (!candidate && !uri->path.isEmpty() && uri->path != u"/")
            candidate = uri->path.startsWith(u'/') ? uri->path.sliced(1) : uri->path;
        if (candidate && !candidate->isEmpty())
            return percentDecode(*candidate);
    }
    return std::nullopt;
}

std::optional<VpnProfile> fromSingleLine(const QString &input)
{
    // An install link is replaced by the link it wraps (repeatedly: links may nest).
    QString line = input;
    for (;;) {
        const auto inner = unwrapInstallerLink(line);
        if (!inner || *inner == line)
            break;
        line = *inner;
    }

    const QString lower = line.toLower();
    if (const SchemeRow *row = matchSchemeRow(lower))
        return profileFromRow(*row, line, lower);

    const auto scheme = schemeOf(lower);
    if (!scheme || scheme->size() > kMaxUnlistedSchemeLength)
        return std::nullopt;
    for (const char *never : kNeverTakenSchemes) {
        if (*scheme == QLatin1StringView(never))
            return std::nullopt;
    }
    const auto fragment = fragmentName(line);
    return VpnProfile::profile(fragment ? *fragment : scheme->toUpper(), VpnProtocol::other, line);
}

std::vector<VpnProfile> parseLines(const QString &text)
{
    std::vector<VpnProfile> profiles;
    QSet<QString> seen;
    forEachLine(text, [&](QStringView raw) {
        const QString line = trimWhitespace(raw.toString());
        if (line.isEmpty() || line.startsWith(u'#'))
            return;
        auto profile = fromSingleLine(line);
        if (!profile || seen.contains(profile->uri()))
            return;
        seen.insert(profile->uri());
        profiles.push_back(std::move(*profile));
    });
    return profiles;
}

std::optional<QString> vmessName(const QString &line)
{
    const qsizetype at = line.indexOf(QLatin1StringView("://"));
    if (at < 0)
        return std::nullopt;
    QString body = line.sliced(at + 3);
    const qsizetype hash = body.indexOf(u'#');
    if (hash >= 0)
        body.truncate(hash);
    const auto decoded = decodeBase64Flexible(body);
    if (!decoded)
        return std::nullopt;
    const auto object = tryJsonMap(*decoded);
    if (!object)
        return std::nullopt;
    for (const char *key : {"ps", "remark", "name"}) {
        if (const nlohmann::json *value = jsonMember(*object, key))
            return jsonTextForm(*value);
    }
    return std::nullopt;
}

std::optional<QString> ssrName(const QString &line)
{
    const qsizetype at = line.indexOf(QLatin1StringView("://"));
    if (at < 0)
        return std::nullopt;
    const auto decoded = decodeBase64Flexible(line.sliced(at + 3));
    if (!decoded)
        return std::nullopt;
    const qsizetype question = decoded->indexOf(u'?');
    if (question < 0)
        return std::nullopt;
    qsizetype end = decoded->indexOf(u'?', question + 1);
    if (end < 0)
        end = decoded->size();
    const auto parameters = parseQuery(decoded->sliced(question + 1, end - question - 1));
    std::optional<QString> remarks;
    for (const char *key : {"remarks", "remark"}) {
        for (const auto &[k, v] : parameters) {
            if (k == QLatin1StringView(key)) {
                remarks = v;
                break;
            }
        }
        if (remarks)
            break;
    }
    if (!remarks)
        return std::nullopt;
    const auto name = decodeBase64Flexible(*remarks);
    return name ? *name : *remarks;
}

} // namespace ShareLinkImport

std::vector<VpnProfile> VpnProfile::fromImport(const QString &input)
{
    using namespace ShareLinkImport;
    const QString text = trimWhitespace(input);
    if (text.isEmpty())
        return {};
    if (text.startsWith(u'{') || text.startsWith(u'[')) {
        if (auto profile = fromJsonBlob(text))
            return {std::move(*profile)};
    }
    if (looksLikeWireGuardConf(text)) {
        const auto name = wgName(text);
        return {VpnProfile::profile(name ? *name : QStringLiteral("WireGuard"), VpnProtocol::wireguard, text)};
    }
    if (const auto decoded = tryDecodeSubscription(text)) {
        auto profiles = parseLines(*decoded);
        if (!profiles.empty())
            return profiles;
    }
    return parseLines(text);
}
