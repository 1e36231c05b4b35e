#include "share_link_import.h"

#include <algorithm>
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

// Case-blind matching against the lower-cased line without lower-casing every line: the
// "match form" of a line is the line itself when it is ASCII (A-Z are folded while
// comparing), else its lower-cased copy. Needles are lower-case ASCII.
QString matchForm(const QString &line)
{
    return QtPrivate::isAscii(QStringView(line)) ? line : line.toLower();
}

char16_t foldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c | 0x20) : c; }

bool startsWithFolded(QStringView text, QLatin1StringView needle)
{
    if (text.size() < needle.size())
        return false;
    for (qsizetype i = 0; i < needle.size(); ++i) {
        if (foldAscii(text[i].unicode()) != char16_t(needle[i].unicode()))
            return false;
    }
    return true;
}

bool containsFolded(QStringView text, QLatin1StringView needle)
{
    if (needle.isEmpty())
        return true;
    const char16_t first = needle[0].unicode();
    const qsizetype last = text.size() - needle.size();
    if (!(first >= u'a' && first <= u'z')) {
        // A first character without case: jump between its occurrences.
        for (qsizetype i = text.indexOf(QChar(first)); i >= 0 && i <= last; i = text.indexOf(QChar(first), i + 1)) {
            if (startsWithFolded(text.sliced(i), needle))
                return true;
        }
        return false;
    }
    for (qsizetype i = 0; i <= last; ++i) {
        if (foldAscii(text[i].unicode()) == first && startsWithFolded(text.sliced(i), needle))
            return true;
    }
    return false;
}

// The position of the next "://" at or after from, or -1.
qsizetype nextSchemeSeparator(QStringView text, qsizetype from)
{
    for (qsizetype at = text.indexOf(u':', from); at >= 0; at = text.indexOf(u':', at + 1)) {
        if (at + 2 < text.size() && text[at + 1] == u'/' && text[at + 2] == u'/')
            return at;
    }
    return -1;
}

// Hysteria2 obfuscation: the lower-cased line contains "obfs=salamander",
// "obfs-password=" or "obfs_password=" (one pass over the line).
bool hasObfuscationParameter(QStringView form)
{
    const QLatin1StringView obfs("obfs");
    for (qsizetype i = 0; i + obfs.size() <= form.size(); ++i) {
        if (foldAscii(form[i].unicode()) != u'o' || !startsWithFolded(form.sliced(i), obfs))
            continue;
        const QStringView rest = form.sliced(i + obfs.size());
        if (startsWithFolded(rest, QLatin1StringView("=salamander"))
            || startsWithFolded(rest, QLatin1StringView("-password="))
            || startsWithFolded(rest, QLatin1StringView("_password=")))
            return true;
    }
    return false;
}

const SchemeRow *matchSchemeRow(QStringView form)
{
    for (const SchemeRow &row : kSchemeTable) {
        for (const char *prefix : row.prefixes) {
            if (prefix && startsWithFolded(form, QLatin1StringView(prefix)))
                return &row;
        }
    }
    return nullptr;
}

// Which install-link patterns apply to a line (bit i: pattern i): the line begins with
// the pattern's prefix, or contains the whole pattern. Every pattern has a "://", so the
// search looks only around the line's "://" occurrences.
struct InstallerPattern {
    QLatin1StringView pattern;
    QLatin1StringView prefix;  // up to the first "?"
    qsizetype schemeLength;    // up to the "://"
};

const std::array<InstallerPattern, kInstallerPatterns.size()> &installerPatterns()
{
    static const auto patterns = [] {
        std::array<InstallerPattern, kInstallerPatterns.size()> out{};
        for (size_t i = 0; i < kInstallerPatterns.size(); ++i) {
            const QLatin1StringView pattern(kInstallerPatterns[i]);
            const qsizetype question = pattern.indexOf(u'?');
            out[i] = {pattern, question < 0 ? pattern : pattern.first(question), pattern.indexOf(u':')};
        }
        return out;
    }();
    return patterns;
}

unsigned installerPatternsApplying(QStringView form)
{
    const auto &patterns = installerPatterns();
    unsigned applying = 0;
    for (size_t i = 0; i < patterns.size(); ++i) {
        if (startsWithFolded(form, patterns[i].prefix))
            applying |= 1u << i;
    }
    for (qsizetype at = nextSchemeSeparator(form, 0); at >= 0; at = nextSchemeSeparator(form, at + 1)) {
        for (size_t i = 0; i < patterns.size(); ++i) {
            const qsizetype start = at - patterns[i].schemeLength;
            if (start >= 0 && startsWithFolded(form.sliced(start), patterns[i].pattern))
                applying |= 1u << i;
        }
    }
    return applying;
}

std::optional<QString> unwrapWithForm(const QString &line, const QString &form)
{
    // The candidate does not depend on which pattern applies, so the patterns after the
    // first that applies would give the same: one reading serves them all.
    if (!installerPatternsApplying(form))
        return std::nullopt;
    const auto uri = readUri(line);
    if (!uri)
        return std::nullopt;
    std::optional<QString> candidate = uri->queryParameter(QStringLiteral("url"));
    if (!candidate)
        candidate = uri->queryParameter(QStringLiteral("config"));
    if (!candidate && !uri->path.isEmpty() && uri->path != u"/")
        candidate = uri->path.startsWith(u'/') ? uri->path.sliced(1) : uri->path;
    if (candidate && !candidate->isEmpty())
        return percentDecode(*candidate);
    return std::nullopt;
}

QString nameOr(const std::optional<QString> &name, const char *fallback)
{
    return name ? *name : QString::fromLatin1(fallback);
}

VpnProfile profileFromRow(const SchemeRow &row, const QString &line, QStringView form)
{
    switch (row.row) {
    case Row::hysteria2: {
        const bool obfuscated = hasObfuscationParameter(form);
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
        const auto uri = readUriParts(line);
        if (uri && !uri->userInfo.isEmpty() && uri->port)
            return VpnProfile::profile(nameOr(fragmentName(line), "HTTP proxy"), VpnProtocol::httpProxy, line);
        const QString host = uri ? uri->host.toString().toLower() : QString();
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
    const QStringView all(text);
    const qsizetype n = all.size();
    qsizetype start = 0;
    qsizetype nextLf = all.indexOf(u'\n');
    qsizetype nextCr = all.indexOf(u'\r');
    while (start < n) {
        if (nextLf >= 0 && nextLf < start)
            nextLf = all.indexOf(u'\n', start);
        if (nextCr >= 0 && nextCr < start)
            nextCr = all.indexOf(u'\r', start);
        qsizetype end = n;
        if (nextLf >= 0)
            end = nextLf;
        if (nextCr >= 0 && nextCr < end)
            end = nextCr;
        if (end > start)
            f(all.sliced(start, end - start));
        start = end;
        while (start < n && (all[start] == u'\n' || all[start] == u'\r'))
            ++start;
    }
}

// Base64 letter values (standard and URL-safe alphabets); -1: not a letter.
constexpr std::array<signed char, 128> kBase64Values = [] {
    std::array<signed char, 128> t{};
    for (auto &v : t)
        v = -1;
    for (int i = 0; i < 26; ++i) {
        t[size_t('A' + i)] = static_cast<signed char>(i);
        t[size_t('a' + i)] = static_cast<signed char>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        t[size_t('0' + i)] = static_cast<signed char>(52 + i);
    t['+'] = t['-'] = 62;
    t['/'] = t['_'] = 63;
    return t;
}();

int base64Value(char16_t c) { return c < 128 ? kBase64Values[c] : -1; }

// Standard Base64 with padding (the URL-safe letters read as their standard twins): the
// bytes, or none when the text is not valid Base64. Missing padding is supplied first.
std::optional<QByteArray> decodeBase64Strict(QStringView text)
{
    const qsizetype n = text.size();
    if (n == 0)
        return std::nullopt;
    const qsizetype padded = (n + 3) / 4 * 4;
    QByteArray out(padded / 4 * 3, Qt::Uninitialized);
    char *dst = out.data();
    const QChar *src = text.data();
    // Every quantum but the last has four letters.
    for (qsizetype i = 0; i + 4 < padded; i += 4) {
        const int a = base64Value(src[i].unicode()), b = base64Value(src[i + 1].unicode()),
                  c = base64Value(src[i + 2].unicode()), d = base64Value(src[i + 3].unicode());
        if ((a | b | c | d) < 0)
            return std::nullopt;
        const quint32 bits = (quint32(a) << 18) | (quint32(b) << 12) | (quint32(c) << 6) | quint32(d);
        dst[0] = char(bits >> 16);
        dst[1] = char((bits >> 8) & 0xFF);
        dst[2] = char(bits & 0xFF);
        dst += 3;
    }
    // The last quantum may end in "=" or "==" (supplied when missing).
    const qsizetype i = padded - 4;
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
        const char16_t c = i + k < n ? src[i + k].unicode() : u'=';
        if (c == u'=' && k >= 2) {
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
    *dst++ = char(bits >> 16);
    if (padding < 2)
        *dst++ = char((bits >> 8) & 0xFF);
    if (padding < 1)
        *dst++ = char(bits & 0xFF);
    out.truncate(dst - out.data());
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
    const QString form = matchForm(text);
    const auto has = [&](const char *word) { return containsFolded(form, QLatin1StringView(word)); };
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

std::optional<QString> decodeBase64Flexible(QStringView text)
{
    const QStringView s = trimWhitespaceView(text);
    if (s.isEmpty())
        return std::nullopt;
    // The URL-safe letters are read as "+" and "/", and missing "=" padding is supplied,
    // by decodeBase64Strict itself.
    const auto bytes = decodeBase64Strict(s);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

std::optional<QString> tryDecodeSubscription(const QString &text)
{
    const bool hasScheme = nextSchemeSeparator(text, 0) >= 0;
    if (hasScheme && text.size() < kMinSubscriptionLength)
        return std::nullopt;
    if (hasScheme && text.contains(u'\n'))
        return std::nullopt;
    QString compact(text.size(), Qt::Uninitialized);
    QChar *out = compact.data();
    qsizetype kept = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u > u' ' && u < 0x80) || !isImportWhitespace(c))  // the common case first
            out[kept++] = c;
    }
    compact.truncate(kept);
    auto decoded = decodeBase64Flexible(compact);
    if (!decoded || nextSchemeSeparator(*decoded, 0) < 0)
        return std::nullopt;
    return decoded;
}

std::optional<QString> unwrapInstallerLink(const QString &line)
{
    return unwrapWithForm(line, matchForm(line));
}

namespace {

// The link a line stands for: an install link is replaced by the link it wraps
// (repeatedly: links may nest). Gives the link and its match form.
std::pair<QString, QString> resolveInstallerLinks(const QString &input)
{
    QString line = input;
    QString form = matchForm(line);
    for (;;) {
        auto inner = unwrapWithForm(line, form);
        if (!inner || *inner == line)
            break;
        line = std::move(*inner);
        form = matchForm(line);
    }
    return {std::move(line), std::move(form)};
}

std::optional<VpnProfile> profileOfLink(const QString &line, const QString &form)
{
    if (const SchemeRow *row = matchSchemeRow(form))
        return profileFromRow(*row, line, form);

    const auto scheme = schemeOf(form);
    if (!scheme || scheme->size() > kMaxUnlistedSchemeLength)
        return std::nullopt;
    const QString lowerScheme = scheme->toLower();
    for (const char *never : kNeverTakenSchemes) {
        if (lowerScheme == QLatin1StringView(never))
            return std::nullopt;
    }
    const auto fragment = fragmentName(line);
    return VpnProfile::profile(fragment ? *fragment : lowerScheme.toUpper(), VpnProtocol::other, line);
}

} // namespace

std::optional<VpnProfile> fromSingleLine(const QString &input)
{
    const auto [line, form] = resolveInstallerLinks(input);
    return profileOfLink(line, form);
}

std::vector<VpnProfile> parseLines(const QString &text)
{
    std::vector<VpnProfile> profiles;
    QSet<QString> seen;  // the uris taken so far: duplicate removal stays linear
    seen.reserve(std::min<qsizetype>(text.size() / 64 + 1, 1 << 16));  // links are rarely shorter
    forEachLine(text, [&](QStringView raw) {
        const QStringView trimmed = trimWhitespaceView(raw);
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            return;
        const auto [line, form] = resolveInstallerLinks(trimmed.toString());
        // A link already taken would give the same profile again: skip it before building
        // anything. (An untrimmed inner link of an install link is built first: its
        // trimmed uri may match while its name differs.)
        if (seen.contains(line))
            return;
        auto profile = profileOfLink(line, form);
        if (!profile)
            return;
        seen.insert(profile->uri());
        profiles.push_back(std::move(*profile));
    });
    return profiles;
}

namespace {

struct MemberText {
    bool present = false;
    bool isNull = false;
    QString text;
};

// Parse events of a VMess JSON body: the text forms of its top-level members "ps",
// "remark" and "name" (a repeated member keeps its last value, as a parsed object does).
struct VmessNameReader {
    using json = nlohmann::json;
    int depth = 0;
    bool topIsObject = false;
    bool compound = false;  // one of the members holds an object or array
    int current = -1;       // the member whose value comes next, at the top level
    std::array<MemberText, 3> members;

    void scalar(bool isNull, QString text)
    {
        if (depth == 1 && current >= 0)
            members[size_t(current)] = {true, isNull, std::move(text)};
        current = -1;
    }
    void open(bool object)
    {
        if (depth == 0)
            topIsObject = object;
        else if (depth == 1 && current >= 0)
            compound = true;
        ++depth;
    }
    bool null() { return scalar(true, {}), true; }
    bool boolean(bool value) { return scalar(false, value ? QStringLiteral("true") : QStringLiteral("false")), true; }
    bool number_integer(json::number_integer_t value) { return scalar(false, QString::number(value)), true; }
    bool number_unsigned(json::number_unsigned_t value) { return scalar(false, QString::number(value)), true; }
    bool number_float(json::number_float_t value, const json::string_t &)
    {
        return scalar(false, QString::fromStdString(json(value).dump())), true;
    }
    bool string(json::string_t &value) { return scalar(false, QString::fromStdString(value)), true; }
    bool binary(json::binary_t &) { return scalar(false, {}), true; }
    bool start_object(std::size_t) { return open(true), true; }
    bool end_object() { return --depth, true; }
    bool start_array(std::size_t) { return open(false), true; }
    bool end_array() { return --depth, true; }
    bool key(json::string_t &name)
    {
        if (depth == 1)
            current = name == "ps" ? 0 : name == "remark" ? 1 : name == "name" ? 2 : -1;
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }
};

// A quick strict scan of a JSON text for the same three members, used when the text is
// plain: no escapes in strings and no number where a member's value is wanted. Anything
// else makes the scan give up (none), and the full parser decides. A text whose first
// character is not "{" gives "not an object" at once: whether it parses or not, it has
// no members.
struct ScannedObject {
    bool isObject = false;
    std::array<MemberText, 3> members;
};

class PlainJsonScanner {
public:
    explicit PlainJsonScanner(QStringView text) : m_text(text) {}

    std::optional<ScannedObject> run()
    {
        ScannedObject result;
        skipSpace();
        if (m_pos >= m_text.size() || m_text[m_pos] != u'{') {
            if (m_pos < m_text.size() && m_text[m_pos] == QChar(0xFEFF))
                return std::nullopt;  // a byte-order mark: leave it to the parser
            return result;            // no object, valid JSON or not
        }
        result.isObject = true;
        if (!object(0, &result))
            return std::nullopt;
        skipSpace();
        if (m_pos != m_text.size())
            return std::nullopt;
        return result;
    }

private:
    static constexpr int kMaxDepth = 64;
    QStringView m_text;
    qsizetype m_pos = 0;

    char16_t peek() const { return m_pos < m_text.size() ? m_text[m_pos].unicode() : u'\0'; }
    bool atEnd() const { return m_pos >= m_text.size(); }

    void skipSpace()
    {
        while (!atEnd()) {
            const char16_t c = peek();
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                return;
            ++m_pos;
        }
    }

    // A string without escapes or control characters; the position is on its quote.
    bool string(QStringView *out)
    {
        const qsizetype start = ++m_pos;
        while (!atEnd()) {
            const char16_t c = peek();
            if (c == u'"') {
                if (out)
                    *out = m_text.sliced(start, m_pos - start);
                ++m_pos;
                return true;
            }
            if (c == u'\\' || c < 0x20)
                return false;
            ++m_pos;
        }
        return false;
    }

    bool literal(QLatin1StringView word)
    {
        if (!m_text.sliced(m_pos).startsWith(word))
            return false;
        m_pos += word.size();
        return true;
    }

    static bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

    // A number that is surely finite: no exponent, at most 15 digits.
    bool number()
    {
        const qsizetype start = m_pos;
        if (peek() == u'-')
            ++m_pos;
        if (peek() == u'0') {
            ++m_pos;
        } else if (isDigit(peek())) {
            while (isDigit(peek()))
                ++m_pos;
        } else {
            return false;
        }
        if (peek() == u'.') {
            ++m_pos;
            if (!isDigit(peek()))
                return false;
            while (isDigit(peek()))
                ++m_pos;
        }
        if (peek() == u'e' || peek() == u'E')
            return false;
        return m_pos - start <= 16;
    }

    // A value; when wanted is given, a string, true, false or null is stored there, and
    // anything else gives up.
    bool value(int depth, MemberText *wanted)
    {
        skipSpace();
        const char16_t c = peek();
        if (c == u'{' || c == u'[') {
            if (wanted || depth >= kMaxDepth)
                return false;
            return c == u'{' ? object(depth + 1, nullptr) : array(depth + 1);
        }
        if (c == u'"') {
            QStringView text;
            if (!string(&text))
                return false;
            if (wanted)
                *wanted = {true, false, text.toString()};
            return true;
        }
        if (c == u't' || c == u'f' || c == u'n') {
            const QLatin1StringView word(c == u't' ? "true" : c == u'f' ? "false" : "null");
            if (!literal(word))
                return false;
            if (wanted)
                *wanted = {true, c == u'n', c == u'n' ? QString() : QString(word)};
            return true;
        }
        if (wanted)
            return false;
        return number();
    }

    bool array(int depth)
    {
        ++m_pos;  // "["
        skipSpace();
        if (peek() == u']') {
            ++m_pos;
            return true;
        }
        for (;;) {
            if (!value(depth, nullptr))
                return false;
            skipSpace();
            if (peek() == u',') {
                ++m_pos;
                continue;
            }
            if (peek() != u']')
                return false;
            ++m_pos;
            return true;
        }
    }

    // An object; at the top level (result given) the three members are collected, a
    // repeated one keeping its last value.
    bool object(int depth, ScannedObject *result)
    {
        ++m_pos;  // "{"
        skipSpace();
        if (peek() == u'}') {
            ++m_pos;
            return true;
        }
        for (;;) {
            skipSpace();
            QStringView key;
            if (peek() != u'"' || !string(&key))
                return false;
            skipSpace();
            if (peek() != u':')
                return false;
            ++m_pos;
            MemberText *wanted = nullptr;
            if (result) {
                if (key == u"ps")
                    wanted = &result->members[0];
                else if (key == u"remark")
                    wanted = &result->members[1];
                else if (key == u"name")
                    wanted = &result->members[2];
            }
            if (!value(depth, wanted))
                return false;
            skipSpace();
            if (peek() == u',') {
                ++m_pos;
                continue;
            }
            if (peek() != u'}')
                return false;
            ++m_pos;
            return true;
        }
    }
};

std::optional<ScannedObject> scanPlainJsonObject(QStringView text)
{
    return PlainJsonScanner(text).run();
}

} // namespace

std::optional<QString> vmessName(const QString &line)
{
    const qsizetype at = nextSchemeSeparator(line, 0);
    if (at < 0)
        return std::nullopt;
    QStringView body = QStringView(line).sliced(at + 3);
    const qsizetype hash = body.indexOf(u'#');
    if (hash >= 0)
        body.truncate(hash);
    const auto decoded = decodeBase64Flexible(body);
    if (!decoded)
        return std::nullopt;
    // Fastest path: a plain object, scanned as it is.
    if (const auto scanned = scanPlainJsonObject(*decoded)) {
        if (!scanned->isObject)
            return std::nullopt;
        for (const MemberText &member : scanned->members) {
            if (member.present && !member.isNull)
                return member.text;
        }
        return std::nullopt;
    }
    // Fast path: read only the three members while parsing, without building the object.
    VmessNameReader reader;
    const QByteArray utf8 = decoded->toUtf8();
    if (!nlohmann::json::sax_parse(utf8.constData(), utf8.constData() + utf8.size(), &reader) || !reader.topIsObject)
        return std::nullopt;
    if (!reader.compound) {
        for (const MemberText &member : reader.members) {
            if (member.present && !member.isNull)
                return member.text;
        }
        return std::nullopt;
    }
    // A member holds an object or an array: its text form is its JSON text.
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
    const qsizetype at = nextSchemeSeparator(line, 0);
    if (at < 0)
        return std::nullopt;
    const auto decoded = decodeBase64Flexible(QStringView(line).sliced(at + 3));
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
