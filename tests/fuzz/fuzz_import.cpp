// libFuzzer target: share-link import, the URI reader and percent-decoding. Any input must
// give a result or a FormatError; anything else (another exception, a crash, a sanitizer
// report, a broken invariant) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QSet>
#include <QString>

#include "models/errors.h"
#include "models/share_link_import.h"
#include "models/uri_reader.h"
#include "models/vpn_profile.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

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

void decodeText(const QString &text)
{
    try {
        (void)percentDecode(text);
    } catch (const FormatError &) {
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
