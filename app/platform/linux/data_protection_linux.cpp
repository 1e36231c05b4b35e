/*
 * Keeps the bearer token in the user's Secret Service keyring through QtKeychain. protect writes
 * the token under a fresh random item key and gives back that key with a prefix as the value to
 * store. unprotect and discard read or delete the item that the key names. Each keychain call goes
 * through runJob, which waits up to the limit given at construction and reports a job that never
 * answered as unfinished.
 */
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
    // Four random 32-bit words, each written as eight zero-padded hex digits, give a 32-digit key
    // after "auth_token-", so each protect writes a new item.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString key = QStringLiteral("auth_token-");
    for (quint32 w : words)
        key += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
    return key;
}

// What a finished keychain job reported. The job deletes itself right after finishing,
// so its results are copied out at that moment.
struct JobOutcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QString text;
};

// Runs a keychain job and waits at most `limit` for it.
QCoro::Task<JobOutcome> runJob(QKeychain::Job *job, std::chrono::milliseconds limit)
{
    // The job deletes itself later through deleteLater on finished, not at once, so the handler
    // below can still read its error and text.
    job->setAutoDelete(false);
    QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
    // The job may finish inside start(); the latch remembers that.
    SignalLatch latch;
    JobOutcome outcome;
    // Because the latch is the connection's context, the connection ends when runJob returns. A
    // job that finishes after the limit then writes nothing into the outcome that is gone.
    QObject::connect(job, &QKeychain::Job::finished, &latch, [&latch, &outcome, job] {
        outcome.finished = true;
        outcome.error = job->error();
        outcome.errorString = job->errorString();
        if (const auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job))
            outcome.text = read->textData();
        latch.fire(true);
    });
    job->start();
    // On a timeout, outcome.finished stays false, and each caller treats that as no answer.
    co_await waitForLatch(latch, limit);
    co_return outcome;
}

class SecretServiceProtection final : public DataProtection {
public:
    explicit SecretServiceProtection(std::chrono::milliseconds limit) : m_limit(limit) {}

    QCoro::Task<QString> protect(QString secret) override
    {
        const QString key = newItemKey();
        auto *job = new QKeychain::WritePasswordJob(kServiceName);
        // Keeps QtKeychain from storing the secret anywhere but the Secret Service when the
        // service fails.
        job->setInsecureFallback(false);
        job->setKey(key);
        job->setTextData(secret);
        const JobOutcome outcome = co_await runJob(job, m_limit);
        if (!outcome.finished)
            throw PlatformError(QStringLiteral("The Secret Service did not answer (timed out)"));
        if (outcome.error != QKeychain::NoError)
            throw PlatformError(QStringLiteral("The Secret Service cannot store the token: %1")
                                    .arg(outcome.errorString));
        co_return kPrefix + key;
    }

    QCoro::Task<Unprotected> unprotect(QString stored) override
    {
        // A value without the prefix, such as a token stored in the clear earlier, comes back as
        // itself, marked notProtected.
        if (!stored.startsWith(kPrefix))
            co_return Unprotected{Unprotected::Kind::notProtected, stored};
        auto *job = new QKeychain::ReadPasswordJob(kServiceName);
        job->setInsecureFallback(false);
        job->setKey(stored.mid(kPrefix.size()));
        const JobOutcome outcome = co_await runJob(job, m_limit);
        if (!outcome.finished) {
            qCWarning(lcProtection, "The Secret Service did not answer in time");
            co_return Unprotected{Unprotected::Kind::unavailable, {}};
        }
        // A missing item means the secret is gone for good. Any other error counts as unavailable,
        // since the service may answer later.
        switch (outcome.error) {
        case QKeychain::NoError:
            co_return Unprotected{Unprotected::Kind::secret, outcome.text};
        case QKeychain::EntryNotFound:
            co_return Unprotected{Unprotected::Kind::lost, {}};
        default:
            qCWarning(lcProtection, "The Secret Service cannot read the token: %s",
                      qUtf8Printable(outcome.errorString));
            co_return Unprotected{Unprotected::Kind::unavailable, {}};
        }
    }

    QCoro::Task<void> discard(QString stored) override
    {
        // A value stored in the clear has no keyring item to remove.
        if (!stored.startsWith(kPrefix))
            co_return;
        auto *job = new QKeychain::DeletePasswordJob(kServiceName);
        job->setInsecureFallback(false);
        job->setKey(stored.mid(kPrefix.size()));
        const JobOutcome outcome = co_await runJob(job, m_limit);
        // An item that is already missing counts as removed. Timeouts and other failures are only
        // logged, so discard never fails.
        if (!outcome.finished)
            qCWarning(lcProtection, "The Secret Service did not answer in time");
        else if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
            qCWarning(lcProtection, "The Secret Service cannot remove the token: %s",
                      qUtf8Printable(outcome.errorString));
    }

private:
    std::chrono::milliseconds m_limit;
};

} // namespace

std::shared_ptr<DataProtection> makeSystemDataProtection(std::chrono::milliseconds limit)
{
    return std::make_shared<SecretServiceProtection>(limit);
}
