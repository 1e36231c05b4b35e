/*
 * Splits link text into scheme, authority, path, query and fragment without decoding them, and
 * writes links back from those parts. readUriParts does the splitting as views into the text, and
 * readUri copies them into a ParsedUri with scheme and host lowercased. ParsedUri's query methods
 * decode pairs through parseQuery and formDecode, and withQuery and toString rebuild the link
 * through writeUri. percentDecode throws FormatError when escaped bytes are not strict UTF-8, so
 * any query read can throw.
 */
#include "uri_reader.h"

#include <QHash>

#include "errors.h"

namespace {

bool isAsciiAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool isSchemeChar(char16_t c)
{
    return isAsciiAlpha(c) || isAsciiDigit(c) || c == u'+' || c == u'-' || c == u'.';
}

// Value of one hex digit, or -1; used by percent decoding and by the IPv6 literal check.
int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off
// sequence at the end.
bool isValidUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;  // range of the second byte
        // Lead bytes C0 and C1 could only start overlong two-byte forms, so they fall to the
        // rejecting branch, as do stray continuation bytes 80–BF and F5–FF.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            // E0 needs a second byte of A0 or more to rule out overlong forms, and ED allows at
            // most 9F so the surrogates D800–DFFF cannot be encoded.
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            // F0 needs 90 or more (overlong otherwise), and F4 allows at most 8F, which caps code
            // points at U+10FFFF.
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // Rejects a sequence cut off at the end; it also keeps the reads of p[i + k] below in
        // range.
        if (n - i < length)
            return false;
        if (p[i + 1] < low || p[i + 1] > high)
            return false;
        for (int k = 2; k < length; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        }
        i += length;
    }
    return true;
}

// Appends the text of UTF-8 bytes; false (and nothing appended) when they are not valid
// UTF-8.
bool appendUtf8(QString &out, const unsigned char *bytes, qsizetype n)
{
    const QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), n);
    if (!isValidUtf8(view))
        return false;
    // The bytes were checked above, so the lead byte alone gives the length. Example: E2 82 AC
    // gives (2 << 12) | (2 << 6) | 0x2C = U+20AC.
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = bytes[i];
        char32_t cp;
        if (c < 0x80) {
            cp = c;
            i += 1;
        } else if (c < 0xE0) {
            cp = (char32_t(c & 0x1F) << 6) | (bytes[i + 1] & 0x3F);
            i += 2;
        } else if (c < 0xF0) {
            cp = (char32_t(c & 0x0F) << 12) | (char32_t(bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F);
            i += 3;
        } else {
            cp = (char32_t(c & 0x07) << 18) | (char32_t(bytes[i + 1] & 0x3F) << 12)
                 | (char32_t(bytes[i + 2] & 0x3F) << 6) | (bytes[i + 3] & 0x3F);
            i += 4;
        }
        // Code points above the BMP need a surrogate pair; U+1F600 becomes D83D DE00.
        if (cp >= 0x10000) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        } else {
            out += QChar(char16_t(cp));
        }
    }
    return true;
}

// Hosts are stored without brackets, so any host with a colon (an IPv6 literal) is bracketed again
// when written.
QString bracketedHost(const QString &host)
{
    if (host.contains(u':'))
        return u'[' + host + u']';
    return host;
}

// A bracketed host: hex digits, colons and dots with at least one colon, optionally
// followed by a zone ("%25eth0").
bool isIpv6Literal(QStringView text)
{
    qsizetype end = text.indexOf(u'%');
    if (end < 0)
        end = text.size();
    bool colon = false;
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = text[i].unicode();
        if (c == u':')
            colon = true;
        else if (c != u'.' && hexValue(c) < 0)
            return false;
    }
    return colon;
}

// Port digits: none (empty text) is no port; anything but digits, or a value above
// 65535, makes the text unreadable.
bool readPort(QStringView text, std::optional<int> &port)
{
    if (text.isEmpty())
        return true;
    int value = 0;
    for (const QChar ch : text) {
        if (!isAsciiDigit(ch.unicode()))
            return false;
        value = value * 10 + (ch.unicode() - u'0');
        // Checking at each digit keeps the int from overflowing. Leading zeros are accepted, so
        // "0080" reads as 80.
        if (value > 65535)
            return false;
    }
    port = value;
    return true;
}

QString authorityText(const ParsedUri &uri)
{
    QString out;
    if (!uri.userInfo.isEmpty())
        out += uri.userInfo + u'@';
    out += bracketedHost(uri.host);
    if (uri.port)
        out += u':' + QString::number(*uri.port);
    return out;
}

// The query is passed separately so withQuery can substitute its own. With no query there is no
// "?", but an empty query present still writes "?". User info, path and fragment are written as
// stored, without re-encoding.
QString writeUri(const ParsedUri &uri, const std::optional<QString> &query)
{
    QString out;
    if (!uri.scheme.isEmpty())
        out += uri.scheme + u':';
    if (uri.hasAuthority)
        out += QStringLiteral("//") + authorityText(uri);
    out += uri.path;
    if (query)
        out += u'?' + *query;
    if (uri.hasFragment)
        out += u'#' + uri.fragment;
    return out;
}

} // namespace

// The result views into text, so text must outlive it. Only an unclosed or invalid bracketed host,
// text after "]" that is not ":", or a bad port makes it fail.
std::optional<UriParts> readUriParts(QStringView text)
{
    UriParts uri;
    const qsizetype n = text.size();
    qsizetype pos = 0;

    // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    if (n > 0 && isAsciiAlpha(text[0].unicode())) {
        qsizetype i = 1;
        while (i < n && isSchemeChar(text[i].unicode()))
            ++i;
        if (i < n && text[i] == u':') {
            uri.scheme = text.first(i);
            pos = i + 1;
        }
    }

    // The ends of the parts: the fragment begins at the first "#", the query at the
    // first "?" before it.
    qsizetype fragmentAt = text.indexOf(u'#', pos);
    if (fragmentAt < 0)
        fragmentAt = n;
    // Searching only before the fragment keeps a "?" inside the fragment out of the query.
    qsizetype queryAt = text.first(fragmentAt).indexOf(u'?', pos);
    if (queryAt < 0)
        queryAt = fragmentAt;

    // Authority.
    if (pos + 1 < queryAt && text[pos] == u'/' && text[pos + 1] == u'/') {
        uri.hasAuthority = true;
        const qsizetype start = pos + 2;
        qsizetype end = text.first(queryAt).indexOf(u'/', start);
        if (end < 0)
            end = queryAt;
        const QStringView authority = text.sliced(start, end - start);
        pos = end;

        // The last "@" splits the authority, so an "@" inside a password stays in the user info:
        // "a@b@host" gives user info "a@b".
        const qsizetype at = authority.lastIndexOf(u'@');
        QStringView hostPort = authority;
        if (at >= 0) {
            uri.userInfo = authority.first(at);
            hostPort = authority.sliced(at + 1);
        }
        QStringView portText;
        if (hostPort.startsWith(u'[')) {
            const qsizetype close = hostPort.indexOf(u']');
            if (close < 0)
                return std::nullopt;
            uri.host = hostPort.sliced(1, close - 1);
            if (!isIpv6Literal(uri.host))
                return std::nullopt;
            const QStringView rest = hostPort.sliced(close + 1);
            if (!rest.isEmpty()) {
                if (rest[0] != u':')
                    return std::nullopt;
                portText = rest.sliced(1);
            }
        } else {
            // The first colon splits host from port, so "h:1:2" gives port text "1:2", which
            // readPort rejects.
            const qsizetype colon = hostPort.indexOf(u':');
            uri.host = colon < 0 ? hostPort : hostPort.first(colon);
            if (colon >= 0)
                portText = hostPort.sliced(colon + 1);
        }
        if (!readPort(portText, uri.port))
            return std::nullopt;
        // The scheme is not lowercased yet, so it is compared without case. Ports 80 for http and
        // 443 for https are dropped.
        if (uri.port && ((*uri.port == 80 && uri.scheme.compare(u"http", Qt::CaseInsensitive) == 0)
                         || (*uri.port == 443 && uri.scheme.compare(u"https", Qt::CaseInsensitive) == 0)))
            uri.port.reset();
    }

    uri.path = text.sliced(pos, queryAt - pos);
    // Keeps "x?" (an empty query present) apart from "x" (no query); the fragment works the same
    // way.
    if (queryAt < fragmentAt) {
        uri.hasQuery = true;
        uri.query = text.sliced(queryAt + 1, fragmentAt - queryAt - 1);
    }
    if (fragmentAt < n) {
        uri.hasFragment = true;
        uri.fragment = text.sliced(fragmentAt + 1);
    }
    return uri;
}

// Only scheme and host are lowercased. User info, path, query and fragment keep their case and
// escapes.
std::optional<ParsedUri> readUri(const QString &text)
{
    const auto parts = readUriParts(text);
    if (!parts)
        return std::nullopt;
    ParsedUri uri;
    uri.scheme = parts->scheme.toString().toLower();
    uri.hasAuthority = parts->hasAuthority;
    uri.userInfo = parts->userInfo.toString();
    uri.host = parts->host.toString().toLower();
    uri.port = parts->port;
    uri.path = parts->path.toString();
    if (parts->hasQuery)
        uri.query = parts->query.toString();
    uri.fragment = parts->fragment.toString();
    uri.hasFragment = parts->hasFragment;
    return uri;
}

// The query is decoded on every call, so each call can throw FormatError.
std::vector<std::pair<QString, QString>> ParsedUri::queryParameters() const
{
    if (!query)
        return {};
    return parseQuery(*query);
}

// Keys are compared after decoding. For a repeated key, parseQuery keeps the last value, so that
// is the one returned.
std::optional<QString> ParsedUri::queryParameter(const QString &key) const
{
    for (auto &[k, v] : queryParameters()) {
        if (k == key)
            return v;
    }
    return std::nullopt;
}

// Keys and values are form-encoded in the given order, and an empty list drops the "?" entirely.
QString ParsedUri::withQuery(const std::vector<std::pair<QString, QString>> &pairs) const
{
    if (pairs.empty())
        return writeUri(*this, std::nullopt);
    QString written;
    for (const auto &[key, value] : pairs) {
        if (!written.isEmpty())
            written += u'&';
        written += formEncode(key) + u'=' + formEncode(value);
    }
    return writeUri(*this, written);
}

QString ParsedUri::toString() const { return writeUri(*this, query); }

QString percentDecode(const QString &text)
{
    // With no "%", every character stands for itself, so the text is given back unchanged.
    if (!text.contains(u'%'))
        return text;  // every character stands for its own bytes
    // Every character that is not part of an escape gives complete UTF-8 sequences of its
    // own, so the bytes are valid UTF-8 exactly when each run of adjacent escapes is: the
    // runs are decoded one by one and the other characters copied as they are.
    const qsizetype n = text.size();
    const QChar *src = text.constData();
    QString out;
    out.reserve(n);
    std::vector<unsigned char> run;
    run.reserve(64);
    qsizetype i = 0;
    while (i < n) {
        // An escape needs two hex digits after the "%", so a "%4" at the end is copied as plain
        // text.
        const auto escapeAt = [&](qsizetype k, int &value) {
            if (src[k] != u'%' || k + 2 >= n)
                return false;
            const int high = hexValue(src[k + 1].unicode());
            const int low = high < 0 ? -1 : hexValue(src[k + 2].unicode());
            if (low < 0)
                return false;
            value = high * 16 + low;
            return true;
        };
        int value = 0;
        if (!escapeAt(i, value)) {
            // Copy up to the next "%" (or this stray one and up to the next).
            qsizetype next = text.indexOf(u'%', i + 1);
            if (next < 0)
                next = n;
            out.append(src + i, next - i);
            i = next;
            continue;
        }
        run.clear();
        // Adjacent escapes are gathered into one run because a character can span several:
        // "%C3%A9" is "é", while either byte alone is invalid.
        do {
            run.push_back(static_cast<unsigned char>(value));
            i += 3;
        } while (i < n && escapeAt(i, value));
        if (!appendUtf8(out, run.data(), static_cast<qsizetype>(run.size())))
            throw FormatError(QStringLiteral("Invalid percent-encoding: the escaped bytes are not valid UTF-8"));
    }
    return out;
}

QString formDecode(const QString &text)
{
    // "+" turns into a space before escapes are decoded, so an encoded "%2B" still comes out as a
    // literal plus.
    if (!text.contains(u'+'))
        return percentDecode(text);
    QString spaced = text;
    spaced.replace(u'+', u' ');
    return percentDecode(spaced);
}

QString formEncode(const QString &text)
{
    // Unreserved ASCII is kept, a space becomes "+", and every other UTF-8 byte becomes an
    // uppercase escape: "é" becomes "%C3%A9".
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QString out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (isAsciiAlpha(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += QChar(c);
        } else if (c == ' ') {
            out += u'+';
        } else {
            out += u'%';
            out += QChar(hex[c >> 4]);
            out += QChar(hex[c & 0xF]);
        }
    }
    return out;
}

std::vector<std::pair<QString, QString>> parseQuery(const QString &query)
{
    std::vector<std::pair<QString, QString>> pairs;
    QHash<QString, size_t> indexOf;
    // Empty pieces and pieces with an empty key are skipped, so "a=1&&=x" gives a single pair.
    for (const QStringView piece : QStringView(query).tokenize(u'&')) {
        if (piece.isEmpty() || piece.startsWith(u'='))
            continue;
        // Only the first "=" splits, so "k=a=b" gives the value "a=b". A piece with no "=" gets an
        // empty value.
        const qsizetype eq = piece.indexOf(u'=');
        QString key = formDecode((eq < 0 ? piece : piece.first(eq)).toString());
        QString value = eq < 0 ? QString() : formDecode(piece.sliced(eq + 1).toString());
        // A repeated key replaces the earlier value but keeps its first position: "a=1&b=2&a=3"
        // gives (a,3), (b,2).
        const auto found = indexOf.constFind(key);
        if (found != indexOf.constEnd()) {
            pairs[*found].second = std::move(value);
        } else {
            indexOf.insert(key, pairs.size());
            pairs.emplace_back(std::move(key), std::move(value));
        }
    }
    return pairs;
}
