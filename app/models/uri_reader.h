#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <QStringView>

// The one lenient way in which the client reads a text as a URI.
//
// Characters that are not allowed in a component (spaces, non-ASCII letters) are
// accepted as if percent-encoded, and a "%" not followed by two hex digits is a
// literal percent sign. Components keep the characters as written (user info, path,
// query and fragment are not decoded), which percentDecode reads exactly as it would
// read their encoded form. A text that still cannot be read (a port that is not a
// number or above 65535, an unclosed "[" or a bracketed host that is no IPv6 literal)
// gives no URI. A text without a scheme reads as a relative reference.
struct ParsedUri {
    QString scheme;    // lower-case; empty for a relative reference
    bool hasAuthority = false;
    QString userInfo;  // still percent-encoded
    QString host;      // lower-case; IPv6 literal without brackets; may be empty
    std::optional<int> port;  // explicit only; 80 for http and 443 for https count as absent
    QString path;      // still percent-encoded
    std::optional<QString> query;  // raw query text after "?", still encoded
    QString fragment;  // after the first "#", still percent-encoded; empty when absent
    bool hasFragment = false;

    // Query parameters in order of first occurrence; a repeated key keeps its last value
    // at the place of its first occurrence. Keys and values are form-decoded.
    // Throws FormatError when a decoded value is not UTF-8.
    std::vector<std::pair<QString, QString>> queryParameters() const;
    std::optional<QString> queryParameter(const QString &key) const;

    // The URI written back from its parts (scheme, user info, host, port, path and
    // fragment as they are now; assign `host` first to move the link to another host),
    // with the given query pairs form-encoded in their order (an empty list writes no
    // query).
    QString withQuery(const std::vector<std::pair<QString, QString>> &pairs) const;
    // The URI written back from its parts with its own raw query. IPv6 hosts get their
    // brackets back.
    QString toString() const;
};

std::optional<ParsedUri> readUri(const QString &text);

// The same reading as views into the text, without copies: the scheme and host keep
// their letter case here. For hot paths that need one component.
struct UriParts {
    QStringView scheme;
    bool hasAuthority = false;
    QStringView userInfo;
    QStringView host;
    std::optional<int> port;
    QStringView path;
    bool hasQuery = false;
    QStringView query;
    bool hasFragment = false;
    QStringView fragment;
};
std::optional<UriParts> readUriParts(QStringView text);

// Percent-decoding: "%XY" gives its byte, every other character its own UTF-8 bytes,
// then the bytes are read as UTF-8. Throws FormatError when they are not valid UTF-8.
QString percentDecode(const QString &text);

// Form-data decoding of a query key or value: "+" becomes a space, then percentDecode.
QString formDecode(const QString &text);

// Form-data encoding of a query key or value.
QString formEncode(const QString &text);

// Splits a raw query ("a=1&b=2") the way URI query parameters are read: pairs split at
// the first "=", a pair without "=" has the value "", pairs that are empty or begin
// with "=" are ignored, keys and values are form-decoded, and a repeated key keeps its
// last value at the place of its first occurrence. Throws FormatError like formDecode.
std::vector<std::pair<QString, QString>> parseQuery(const QString &query);
