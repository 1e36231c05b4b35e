/*
 * Protects secrets with per-user DPAPI. protect encodes the secret as UTF-8, has it protected and
 * returns "dpapi:" followed by the Base64 of the blob; unprotect reverses those steps. A value
 * without the prefix comes back unchanged as notProtected. Bad Base64, or a blob the system
 * refuses, gives lost. The factory ignores its time limit.
 */
#include "platform/data_protection.h"

#include <QByteArray>

#include "models/errors.h"
#include "platform/windows/win_data_protection.h"

namespace {

// The stored value is the DPAPI blob (bound to the current user) in Base64.
const QString kPrefix = QStringLiteral("dpapi:");

class DpapiProtection final : public DataProtection {
public:
    QCoro::Task<QString> protect(QString secret) override
    {
        const QByteArray clear = secret.toUtf8();
        const std::optional<std::string> blob =
            velmora::win::protectForUser(std::string_view(clear.constData(), static_cast<size_t>(clear.size())));
        if (!blob)
            throw PlatformError(QStringLiteral("DPAPI cannot protect the token (os error)"));
        // Base64 output is pure ASCII, so Latin-1 conversion is exact.
        co_return kPrefix + QString::fromLatin1(QByteArray::fromStdString(*blob).toBase64());
    }

    QCoro::Task<Unprotected> unprotect(QString stored) override
    {
        // For example, "abc" is returned as notProtected with "abc", not treated as damaged.
        if (!stored.startsWith(kPrefix))
            co_return Unprotected{Unprotected::Kind::notProtected, stored};
        // With AbortOnBase64DecodingErrors, any stray character fails the decode instead of being
        // skipped.
        const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kPrefix.size()).toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            co_return Unprotected{Unprotected::Kind::lost, {}};
        const std::optional<std::string> clear = velmora::win::unprotectForUser(
            std::string_view(decoded.decoded.constData(), static_cast<size_t>(decoded.decoded.size())));
        // Another user's or another machine's blob can never be read here.
        if (!clear)
            co_return Unprotected{Unprotected::Kind::lost, {}};
        // fromStdString reads the bytes as UTF-8, which matches toUtf8 in protect.
        co_return Unprotected{Unprotected::Kind::secret, QString::fromStdString(*clear)};
    }

    // The protected value is self-contained, so there is nothing to remove.
    QCoro::Task<void> discard(QString) override { co_return; }
};

} // namespace

std::shared_ptr<DataProtection> makeSystemDataProtection(std::chrono::milliseconds)
{
    return std::make_shared<DpapiProtection>();
}
