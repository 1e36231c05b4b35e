#pragma once

#include <chrono>
#include <memory>

#include <QString>
#include <QCoro/QCoroTask>

// The operating system's per-user protection of a secret (the account's bearer token):
// only the same user on the same machine can read it back. The value that protect()
// gives is what the preferences store keeps; it never holds the secret in the clear.
class DataProtection {
public:
    struct Unprotected {
        enum class Kind {
            secret,        // the secret, read back
            notProtected,  // not in a protected form: a value stored in the clear earlier
            lost,          // in a protected form, but what it refers to is gone for good
            unavailable,   // in a protected form, but no protection facility answers now
        };
        Kind kind;
        QString secret;  // set for `secret` and (the stored text itself) `notProtected`
    };

    virtual ~DataProtection() = default;

    // Protects a secret; completes with the value to store. Fails with a PlatformError
    // when no protection facility answers.
    virtual QCoro::Task<QString> protect(QString secret) = 0;
    // Reads back a stored value; never fails.
    virtual QCoro::Task<Unprotected> unprotect(QString stored) = 0;
    // Forgets whatever protect() kept outside the stored value (a keyring item); never
    // fails.
    virtual QCoro::Task<void> discard(QString stored) = 0;
};

// How long the platform's facility may take to answer before it counts as absent.
inline constexpr std::chrono::milliseconds kDataProtectionLimit{5000};

// Windows: DPAPI (CryptProtectData). Linux: the Secret Service through QtKeychain.
std::shared_ptr<DataProtection> makeSystemDataProtection(
    std::chrono::milliseconds limit = kDataProtectionLimit);
