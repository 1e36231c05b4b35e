#include "platform/data_protection.h"

#include <QLoggingCategory>
#include <QRandomGenerator>

#include <qt6keychain/keychain.h>

#include "models/errors.h"
#include "platform/signal_latch.h"

namespace {

Q_LOGGING_CATEGORY(lcProtection, "velmora.protection")

// The stored value is a reference to an item of the Secret Service; the secret itself
// lives only in the user's keyring.
const QString kPrefix = QStringLiteral("secret-service:");
const QString kServiceName = QStringLiteral("Velmora VPN");

QString newItemKey()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString key = QStringLiteral("auth_token-");
    for (quint32 w : words)
        key += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
    return key;
}

// Runs a keychain job; completes with whether it finished within the limit. The job
// deletes itself after finishing, also when it finishes late.
QCoro::Task<bool> runJob(QKeychain::Job *job, std::chrono::milliseconds limit)
{
    job->setAutoDelete(false);
    QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
    // The job may finish inside start(); the latch remembers that.
    SignalLatch finished;
    QObject::connect(job, &QKeychain::Job::finished, &finished, [&finished] { finished.fire(true); });
    job->start();
    co_return (co_await waitForLatch(finished, limit)).has_value();
}

class SecretServiceProtection final : public DataProtection {
public:
    explicit SecretServiceProtection(std::chrono::milliseconds limit) : m_limit(limit) {}

    QCoro::Task<QString> protect(QString secret) override
    {
        const QString key = newItemKey();
        auto *job = new QKeychain::WritePasswordJob(kServiceName);
        job->setInsecureFallback(false);
        job->setKey(key);
        job->setTextData(secret);
        if (!co_await runJob(job, m_limit))
            throw PlatformError(QStringLiteral("The Secret Service did not answer (timed out)"));
        if (job->error() != QKeychain::NoError)
            throw PlatformError(QStringLiteral("The Secret Service cannot store the token: %1")
                                    .arg(job->errorString()));
        co_return kPrefix + key;
    }

    QCoro::Task<Unprotected> unprotect(QString stored) override
    {
        if (!stored.startsWith(kPrefix))
            co_return Unprotected{Unprotected::Kind::notProtected, stored};
        auto *job = new QKeychain::ReadPasswordJob(kServiceName);
        job->setInsecureFallback(false);
        job->setKey(stored.mid(kPrefix.size()));
        if (!co_await runJob(job, m_limit)) {
            qCWarning(lcProtection, "The Secret Service did not answer in time");
            co_return Unprotected{Unprotected::Kind::unavailable, {}};
        }
        switch (job->error()) {
        case QKeychain::NoError:
            co_return Unprotected{Unprotected::Kind::secret, job->textData()};
        case QKeychain::EntryNotFound:
            co_return Unprotected{Unprotected::Kind::lost, {}};
        default:
            qCWarning(lcProtection, "The Secret Service cannot read the token: %s",
                      qUtf8Printable(job->errorString()));
            co_return Unprotected{Unprotected::Kind::unavailable, {}};
        }
    }

    QCoro::Task<void> discard(QString stored) override
    {
        if (!stored.startsWith(kPrefix))
            co_return;
        auto *job = new QKeychain::DeletePasswordJob(kServiceName);
        job->setInsecureFallback(false);
        job->setKey(stored.mid(kPrefix.size()));
        if (!co_await runJob(job, m_limit))
            qCWarning(lcProtection, "The Secret Service did not answer in time");
        else if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
            qCWarning(lcProtection, "The Secret Service cannot remove the token: %s",
                      qUtf8Printable(job->errorString()));
    }

private:
    std::chrono::milliseconds m_limit;
};

} // namespace

std::shared_ptr<DataProtection> makeSystemDataProtection(std::chrono::milliseconds limit)
{
    return std::make_shared<SecretServiceProtection>(limit);
}
