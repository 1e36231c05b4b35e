#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QString>

// The one lenient way in which the client reads a text as a URI.
//
// Characters that are not allowed in a component (spaces, non-ASCII letters) are
// accepted as if percent-encoded, and a "%" not followed by two hex digits is a
// literal percent sign. A text that still cannot be read (for example a port that is
// not a number) gives no URI.
struct ParsedUri {
    QString scheme;    // lower-case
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

    // The URI written back from its parts, with the given query pairs form-encoded in
    // their order (an empty list writes no query).
    QString withQuery(const std::vector<std::pair<QString, QString>> &pairs) const;
    // The URI written back with another host (brackets added for IPv6 literals).
    QString toString() const;
};

std::optional<ParsedUri> readUri(const QString &text);

// Percent-decoding: "%XY" gives its byte, every other character its own UTF-8 bytes,
// then the bytes are read as UTF-8. Throws FormatError when they are not valid UTF-8.
QString percentDecode(const QString &text);

// Form-data decoding of a query key or value: "+" becomes a space, then percentDecode.
QString formDecode(const QString &text);

// Form-data encoding of a query key or value.
QString formEncode(const QString &text);

// Splits a raw query ("a=1&b=2") the way URI query parameters are read.
std::vector<std::pair<QString, QString>> parseQuery(const QString &query);
