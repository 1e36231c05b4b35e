// libFuzzer target: share-link import, the URI reader and percent-decoding. Any input must
// give a result or a FormatError; anything else (another exception, a crash, a sanitizer
// report, a broken invariant) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QSet>
#include <QString>
#include <QStringDecoder>

#include "models/errors.h"
#include "models/json_text.h"
#include "models/share_link_import.h"
#include "models/uri_reader.h"
#include "models/vpn_profile.h"

namespace {

// A broken invariant: say which, then abort (libFuzzer keeps the input).
#define check(condition)                                                                     \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            std::fprintf(stderr, "invariant broken at line %d: %s\n", __LINE__, #condition); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (false)

void importText(const QString &text)
{
    std::vector<VpnProfile> profiles;
    try {
        profiles = VpnProfile::fromImport(text);
    } catch (const FormatError &) {
        return;
    }
    QSet<QString> uris;
    for (const VpnProfile &p : profiles) {
        check(!p.name().isEmpty() && p.name().size() <= 65);
        check(!uris.contains(p.uri()));  // no two profiles with one uri
        uris.insert(p.uri());
        (void)p.endpointHost();
        (void)p.endpointPort();
        std::map<QString, QString> object;
        for (const auto &[key, value] : p.toStorage())
            object[key] = value;
        check(VpnProfile::fromStorage(object) == p);
    }
}

void readText(const QString &text)
{
    const auto uri = readUri(text);
    if (!uri)
        return;
    // Writing a URI back and reading it again gives the same components.
    const auto again = readUri(uri->toString());
    check(again.has_value());
    check(again->scheme == uri->scheme && again->userInfo == uri->userInfo && again->host == uri->host
          && again->port == uri->port && again->path == uri->path && again->query == uri->query
          && again->fragment == uri->fragment && again->hasFragment == uri->hasFragment);
    try {
        const auto pairs = uri->queryParameters();
        const auto rebuilt = readUri(uri->withQuery(pairs));
        check(rebuilt.has_value() && rebuilt->queryParameters() == pairs);
    } catch (const FormatError &) {
    }
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Percent-decoding done the plain way: all bytes first, then one strict UTF-8 decoding.
std::optional<QString> referencePercentDecode(const QString &text)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            bytes += char(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            const qsizetype units = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
            bytes += QStringView(text).sliced(i, units).toUtf8();
            i += units - 1;
        }
    }
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString out = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return out;
}

// The VMess name read from a fully parsed object.
std::optional<QString> referenceVmessName(const QString &body)
{
    const auto decoded = ShareLinkImport::decodeBase64Flexible(body);
    if (!decoded)
        return std::nullopt;
    const auto object = ShareLinkImport::tryJsonMap(*decoded);
    if (!object)
        return std::nullopt;
    for (const char *key : {"ps", "remark", "name"}) {
        if (const nlohmann::json *value = jsonMember(*object, key))
            return jsonTextForm(*value);
    }
    return std::nullopt;
}

void decodeText(const QString &text)
{
    std::optional<QString> decoded;
    try {
        decoded = percentDecode(text);
    } catch (const FormatError &) {
    }
    check(decoded == referencePercentDecode(text));
    if (!text.contains(u'#')) {
        check(ShareLinkImport::vmessName(QStringLiteral("vmess://") + text) == referenceVmessName(text));
        const QString base64 = QString::fromLatin1(text.toUtf8().toBase64());
        check(ShareLinkImport::vmessName(QStringLiteral("vmess://") + base64) == referenceVmessName(base64));
    }
    try {
        (void)formDecode(text);
    } catch (const FormatError &) {
    }
    try {
        (void)cleanName(text);
    } catch (const FormatError &) {
    }
    (void)ShareLinkImport::decodeBase64Flexible(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    importText(text);
    readText(text);
    decodeText(text);
    return 0;
}
