#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include <nlohmann/json_fwd.hpp>

// What the account gives the VPN side: its link when the service marks it ready, whether
// it may be used (subscription active and link ready), and the reason to show when not.
struct AccountVpnLink {
    std::optional<QString> link;
    bool usable = false;
    QString reason;
};

// The signed-in account as the service describes it (the answer of "/v1/me" and the
// `user` member of the sign-in answers): an immutable value, replaced on every refresh.
class AccountUser {
public:
    std::int64_t id = 0;
    std::optional<std::int64_t> tgId;
    std::optional<QString> email;
    std::optional<QString> username;
    std::optional<QString> displayName;
    bool active = false;
    std::optional<QString> plan;
    std::optional<double> expiresAt;  // seconds since the Unix epoch
    bool ready = false;
    std::optional<QString> link;
    std::optional<QString> note;
    std::optional<double> remainingGb;
    std::optional<double> extraGb;
    bool exhausted = false;

    // Reads the service's user object. Throws FormatError naming the first member of a
    // wrong type; no partial record is made.
    static AccountUser fromJson(const nlohmann::ordered_json &object);

    AccountVpnLink vpnLink() const;

    // Texts shown when the account has no usable link.
    static const QString kTrafficExhaustedText;
    static const QString kSubscriptionEndedText;

    // Display texts, computed afresh on every call.
    QString label() const;
    QString planTitle() const;
    QString subscriptionLabel() const;
    std::optional<QString> trafficLabel() const;
    // Expiry in the computer's local time zone: "dd.MM.yyyy HH:mm".
    std::optional<QString> expiresLabel() const;

    bool operator==(const AccountUser &other) const = default;
};
