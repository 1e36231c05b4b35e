/*
 * Turns protocol values into names, labels and default ports through one table indexed by the enum
 * value, and builds, stores and reads back connection profiles. A new profile gets an id made from
 * the current time and a hash of its text. The server host and port are read from the profile text
 * in a fixed order of trials: a WireGuard configuration's "Endpoint" lines first, then a JSON
 * object's members, then the text read as a URI. The naming helpers at the end pull display names,
 * hosts and schemes out of raw link text for the importer.
 */
#include "vpn_profile.h"

#include <chrono>
#include <cstdint>
#include <cstring>

#include <QRegularExpression>

#include "errors.h"
#include "json_text.h"
#include "text_util.h"
#include "uri_reader.h"

namespace {

// One table row; a defaultPort of 0 is turned into "no default" by protocolDefaultPort.
struct ProtocolInfo {
    VpnProtocol protocol;
    const char16_t *valueName;
    const char16_t *label;
    int defaultPort;  // 0: none
};

// Rows must stay in the enum's order, because info() picks a row by the enum's numeric value
// rather than by searching.
constexpr std::array<ProtocolInfo, kVpnProtocolCount> kProtocols{{
    {VpnProtocol::hysteria2, u"hysteria2", u"Hysteria2", 443},
    {VpnProtocol::hysteria2Obfs, u"hysteria2Obfs", u"Hysteria2 + obfs", 443},
    {VpnProtocol::hysteria, u"hysteria", u"Hysteria", 443},
    {VpnProtocol::tuic, u"tuic", u"TUIC", 443},
    {VpnProtocol::vless, u"vless", u"VLESS", 443},
    {VpnProtocol::vmess, u"vmess", u"VMess", 443},
    {VpnProtocol::trojan, u"trojan", u"Trojan", 443},
    {VpnProtocol::shadowsocks, u"shadowsocks", u"Shadowsocks", 8388},
    {VpnProtocol::shadowsocksr, u"shadowsocksr", u"SSR", 0},
    {VpnProtocol::wireguard, u"wireguard", u"WireGuard", 0},
    {VpnProtocol::socks, u"socks", u"SOCKS", 1080},
    {VpnProtocol::httpProxy, u"httpProxy", u"HTTP proxy", 0},
    {VpnProtocol::anytls, u"anytls", u"AnyTLS", 0},
    {VpnProtocol::juicity, u"juicity", u"Juicity", 0},
    {VpnProtocol::naive, u"naive", u"NaiveProxy", 0},
    {VpnProtocol::mieru, u"mieru", u"Mieru", 0},
    {VpnProtocol::shadowtls, u"shadowtls", u"ShadowTLS", 0},
    {VpnProtocol::snell, u"snell", u"Snell", 0},
    {VpnProtocol::ssh, u"ssh", u"SSH", 22},
    {VpnProtocol::subscription, u"subscription", u"Subscription", 0},
    {VpnProtocol::singbox, u"singbox", u"sing-box", 0},
    {VpnProtocol::other, u"other", u"VPN link", 0},
}};

// Checks at compile time that each row sits at the index of its own protocol, so reordering the
// enum or the table without the other fails the build.
static_assert([] {
    for (int i = 0; i < kVpnProtocolCount; ++i) {
        if (static_cast<int>(kProtocols[i].protocol) != i)
            return false;
    }
    return true;
}());

const ProtocolInfo &info(VpnProtocol protocol)
{
    const auto index = static_cast<size_t>(protocol);
    // A value outside the enum's range reads the last row, `other`, instead of throwing from at().
    return kProtocols.at(index < kProtocols.size() ? index : kProtocols.size() - 1);
}

// A stable, non-negative hash of the text's UTF-16 code units (63 bits; four units are
// mixed in at a time).
quint64 textHash(const QString &text)
{
    const auto *p = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(n);
    qsizetype i = 0;
    // Each step copies four UTF-16 units (8 bytes) into one 64-bit word; memcpy avoids an
    // unaligned read of the string's buffer.
    for (; i + 4 <= n; i += 4) {
        std::uint64_t k;
        std::memcpy(&k, p + i, sizeof k);
        h = (h ^ k) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    // The last zero to three units are mixed in one at a time, with a different multiplier.
    for (; i < n; ++i) {
        h = (h ^ p[i]) * 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 29;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    // Clearing the top bit keeps the value non-negative if it is ever read as a signed 64-bit
    // number.
    return h & 0x7FFFFFFFFFFFFFFFull;
}

// Writes the decimal digits of value ending just before end; gives the first digit.
char *writeDecimal(char *end, std::uint64_t value)
{
    // A do-while, so a value of 0 still writes the digit "0".
    do {
        *--end = char('0' + value % 10);
        value /= 10;
    } while (value);
    return end;
}

QString newProfileId(const QString &text)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // "<microseconds since the epoch>-<hash of the text>"
    char buffer[48];
    char *const end = buffer + sizeof buffer;
    // The digits are written backwards from the buffer's end: hash first, then "-", then the
    // microseconds, so micros 15 and hash 42 give "15-42". Two 20-digit numbers plus the dash need
    // 41 of the 48 bytes.
    char *begin = writeDecimal(end, textHash(text));
    *--begin = '-';
    // A clock reading before the epoch is written as 0.
    begin = writeDecimal(begin, static_cast<std::uint64_t>(micros > 0 ? micros : 0));
    return QString::fromLatin1(begin, end - begin);
}

// One "Endpoint = value" entry of a WireGuard configuration.
struct EndpointEntry {
    QString host;
    std::optional<int> port;
};

std::optional<int> leadingDigits(QStringView text)
{
    qsizetype n = 0;
    // Only the digits at the start count: "51820/udp" gives 51820. A digit run too large for int,
    // such as "99999999999", gives none.
    while (n < text.size() && text[n] >= u'0' && text[n] <= u'9')
        ++n;
    if (n == 0)
        return std::nullopt;
    bool ok = false;
    const int value = text.first(n).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::vector<EndpointEntry> endpointEntries(const QString &text)
{
    // The value must start with a character that is neither whitespace nor ":" and runs to the
    // next whitespace, so "Endpoint = [::1]:51820" captures "[::1]:51820".
    static const QRegularExpression pattern(QStringLiteral("endpoint\\s*=\\s*([^\\s:]\\S*)"),
                                            QRegularExpression::CaseInsensitiveOption);
    std::vector<EndpointEntry> entries;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QString value = it.next().captured(1);
        EndpointEntry entry;
        QStringView afterHost;
        const qsizetype close = value.indexOf(u']');
        // Bracketed IPv6 form: "[::1]:51820" gives the host "::1" and leaves ":51820" for the
        // port.
        if (value.startsWith(u'[') && close > 0) {
            entry.host = value.sliced(1, close - 1);
            afterHost = QStringView(value).sliced(close + 1);
        } else {
            const qsizetype colon = value.indexOf(u':');
            // Plain form: the host runs up to the first colon, so "host:51820" gives the host
            // "host".
            entry.host = colon < 0 ? value : value.first(colon);
            afterHost = colon < 0 ? QStringView() : QStringView(value).sliced(colon);
        }
        // A port is read only when a colon directly follows the host; "[::1]x" gives a host with
        // no port.
        if (afterHost.startsWith(u':'))
            entry.port = leadingDigits(afterHost.sliced(1));
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool isWireGuardConfiguration(const VpnProfile &p)
{
    return p.protocol() == VpnProtocol::wireguard && p.uri().contains(QStringLiteral("[Interface]"));
}

// The profile text parsed as a JSON object when it looks like one.
std::optional<nlohmann::json> jsonObjectOf(const QString &uri)
{
    // A cheap check on the first non-blank character, so ordinary links are never handed to the
    // JSON parser; a parse that yields anything other than an object gives none.
    if (!trimLeadingWhitespace(uri).startsWith(u'{'))
        return std::nullopt;
    nlohmann::json value = parseJsonLenient(uri);
    if (!value.is_object())
        return std::nullopt;
    return value;
}

// A decimal integer with an optional sign, nothing else.
std::optional<int> decimalInteger(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A sign is allowed only as the first character and only with digits after it: "-5"
        // passes, while "+" and "5-" fail. A value that overflows int also gives none.
        if (!(c >= u'0' && c <= u'9') && !(i == 0 && (c == u'-' || c == u'+') && text.size() > 1))
            return std::nullopt;
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

QString protocolValueName(VpnProtocol protocol) { return QString::fromUtf16(info(protocol).valueName); }

QString protocolLabel(VpnProtocol protocol) { return QString::fromUtf16(info(protocol).label); }

std::optional<int> protocolDefaultPort(VpnProtocol protocol)
{
    const int port = info(protocol).defaultPort;
    return port ? std::optional<int>(port) : std::nullopt;
}

VpnProtocol protocolFromValueName(const QString &name)
{
    for (const ProtocolInfo &p : kProtocols) {
        // Exact, case-sensitive match: "Hysteria2" does not match "hysteria2" and gives `other`.
        if (name == QStringView(p.valueName))
            return p.protocol;
    }
    return VpnProtocol::other;
}

VpnProfile::VpnProfile(QString id, QString name, QString uri, VpnProtocol protocol)
    : m_id(std::move(id)), m_name(std::move(name)), m_uri(std::move(uri)), m_protocol(protocol)
{
}

std::optional<QString> VpnProfile::endpointHost() const
{
    // The trials run in a fixed order; a JSON object without "server" falls through to the URI
    // reading.
    if (isWireGuardConfiguration(*this)) {
        const auto entries = endpointEntries(m_uri);
        if (entries.empty())
            return std::nullopt;
        return entries.front().host;
    }
    if (const auto object = jsonObjectOf(m_uri)) {
        if (const nlohmann::json *server = jsonMember(*object, "server"))
            return jsonTextForm(*server);
    }
    const auto uri = readUri(m_uri);
    // A URI with an empty host, such as a relative reference, gives none.
    if (uri && !uri->host.isEmpty())
        return uri->host;
    return std::nullopt;
}

std::optional<int> VpnProfile::endpointPort() const
{
    if (isWireGuardConfiguration(*this)) {
        // Unlike endpointHost, which always takes the first entry, this takes the first entry that
        // has a port.
        for (const EndpointEntry &entry : endpointEntries(m_uri)) {
            if (entry.port)
                return entry.port;
        }
        return std::nullopt;
    }
    if (const auto object = jsonObjectOf(m_uri)) {
        if (const nlohmann::json *port = jsonMember(*object, "server_port"))
            return decimalInteger(jsonTextForm(*port));
    }
    const auto uri = readUri(m_uri);
    if (uri && uri->port)
        return uri->port;
    // A link without an explicit port gets the protocol's default: a Shadowsocks link gives 8388,
    // an SSR link none.
    return protocolDefaultPort(m_protocol);
}

std::vector<std::pair<QString, QString>> VpnProfile::toStorage() const
{
    return {
        {QStringLiteral("id"), m_id},
        {QStringLiteral("name"), m_name},
        {QStringLiteral("uri"), m_uri},
        {QStringLiteral("protocol"), protocolValueName(m_protocol)},
    };
}

std::optional<VpnProfile> VpnProfile::fromStorage(const std::map<QString, QString> &object)
{
    const auto protocol = object.find(QStringLiteral("protocol"));
    const auto uri = object.find(QStringLiteral("uri"));
    const auto name = object.find(QStringLiteral("name"));
    const auto id = object.find(QStringLiteral("id"));
    // All four keys are required; extra keys are ignored, and an unknown protocol name becomes
    // `other`.
    if (protocol == object.end() || uri == object.end() || name == object.end() || id == object.end())
        return std::nullopt;
    return VpnProfile(id->second, name->second, uri->second, protocolFromValueName(protocol->second));
}

VpnProfile VpnProfile::profile(const QString &name, VpnProtocol protocol, const QString &text)
{
    // The name is cleaned first, so a FormatError from percent-decoding is thrown before any id is
    // made; the id hashes the untrimmed text.
    QString cleaned = cleanName(name);
    return VpnProfile(newProfileId(text), std::move(cleaned), trimWhitespace(text), protocol);
}

QString cleanName(const QString &text)
{
    constexpr qsizetype kMaxLength = 64;
    QString name = trimWhitespace(percentDecode(text));
    // A name that is empty after decoding and trimming becomes "VPN".
    if (name.isEmpty())
        return QStringLiteral("VPN");
    if (name.size() <= kMaxLength)
        return name;
    // Never cut a character in half: a pair of UTF-16 surrogates stays whole or goes.
    qsizetype keep = kMaxLength;
    // Example: a 70-unit name whose 64th unit starts a surrogate pair keeps 63 units, then gets
    // U+2026, for 64 units in all.
    if (name[keep - 1].isHighSurrogate())
        --keep;
    return name.first(keep) + QChar(0x2026);
}

std::optional<QString> fragmentName(const QString &text)
{
    const auto uri = readUriParts(text);
    // An empty fragment counts as absent, the same as no "#".
    if (!uri || uri->fragment.isEmpty())
        return std::nullopt;
    return uri->fragment.toString();
}

std::optional<QString> hostName(const QString &text)
{
    const auto uri = readUriParts(text);
    if (!uri || uri->host.isEmpty())
        return std::nullopt;
    // readUriParts keeps the host's letter case, so it is lower-cased here.
    return uri->host.toString().toLower();
}

std::optional<QString> schemeOf(const QString &text)
{
    const qsizetype at = text.indexOf(u"://");
    if (at <= 0)
        return std::nullopt;
    return text.first(at);
}
