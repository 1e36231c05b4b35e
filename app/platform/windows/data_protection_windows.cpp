#include "platform/data_protection.h"

#include <windows.h>
#include <dpapi.h>

#include <QByteArray>

#include "models/errors.h"

namespace {

// The stored value is the DPAPI blob (bound to the current user) in Base64.
const QString kPrefix = QStringLiteral("dpapi:");

QString lastErrorText()
{
    return QStringLiteral("os error %1").arg(static_cast<qulonglong>(GetLastError()));
}

class DpapiProtection final : public DataProtection {
public:
    QCoro::Task<QString> protect(QString secret) override
    {
        QByteArray clear = secret.toUtf8();
        DATA_BLOB in{static_cast<DWORD>(clear.size()),
                     reinterpret_cast<BYTE *>(clear.data())};
        DATA_BLOB out{0, nullptr};
        const BOOL ok = CryptProtectData(&in, L"Velmora VPN", nullptr, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &out);
        SecureZeroMemory(clear.data(), static_cast<SIZE_T>(clear.size()));
        if (!ok)
            throw PlatformError(QStringLiteral("DPAPI cannot protect the token (%1)")
                                    .arg(lastErrorText()));
        const QByteArray blob(reinterpret_cast<const char *>(out.pbData),
                              static_cast<qsizetype>(out.cbData));
        LocalFree(out.pbData);
        co_return kPrefix + QString::fromLatin1(blob.toBase64());
    }

    QCoro::Task<Unprotected> unprotect(QString stored) override
    {
        if (!stored.startsWith(kPrefix))
            co_return Unprotected{Unprotected::Kind::notProtected, stored};
        const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kPrefix.size()).toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            co_return Unprotected{Unprotected::Kind::lost, {}};
        QByteArray blob = decoded.decoded;
        DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE *>(blob.data())};
        DATA_BLOB out{0, nullptr};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                                CRYPTPROTECT_UI_FORBIDDEN, &out)) {
            // Another user's or another machine's blob: it can never be read here.
            co_return Unprotected{Unprotected::Kind::lost, {}};
        }
        const QString secret = QString::fromUtf8(reinterpret_cast<const char *>(out.pbData),
                                                 static_cast<qsizetype>(out.cbData));
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        co_return Unprotected{Unprotected::Kind::secret, secret};
    }

    QCoro::Task<void> discard(QString) override { co_return; }
};

} // namespace

std::shared_ptr<DataProtection> makeSystemDataProtection(std::chrono::milliseconds)
{
    return std::make_shared<DpapiProtection>();
}
