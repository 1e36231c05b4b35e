/*
 * Reads the service's user object into an AccountUser with strict type checks, then derives
 * display texts from it. The readers share one rule: a missing or null member is absent, and a
 * member of the wrong kind throws a FormatError through reject. The nested "subscription", "vpn"
 * and "traffic" objects read as empty when absent, so their fields fall back to false or none. The
 * display methods only combine fields: subscriptionLabel builds on planTitle and expiresLabel.
 */
#include "models/account_user.h"

#include <cmath>

#include <QDateTime>

#include <nlohmann/json.hpp>

#include "models/errors.h"
#include "models/json_text.h"

namespace {

using Json = nlohmann::ordered_json;

// Static, so the reference handed out by objectMember stays valid after the call returns.
const Json &emptyObject()
{
    static const Json empty = Json::object();
    return empty;
}

// Produces a message of the form User object: "id" must be a number, and never returns.
[[noreturn]] void reject(const char *member, const char *expected)
{
    throwMemberError(QStringLiteral("User object"), member, expected);
}

// A member that must be an object or null; missing and null read as an empty object.
const Json &objectMember(const Json &parent, const char *name)
{
    // For example, "vpn": null reads like a missing "vpn", so ready ends up false rather than
    // throwing.
    const Json *value = jsonMember(parent, name);
    if (!value)
        return emptyObject();
    if (!value->is_object())
        reject(name, "an object or null");
    return *value;
}

// A JSON number truncated toward zero to a 64-bit integer.
std::int64_t truncatedInteger(const Json &value, const char *name)
{
    // An unsigned value above INT64_MAX, such as 18446744073709551615, fails jsonInteger and is
    // rejected.
    if (value.is_number_integer()) {
        if (const std::optional<std::int64_t> integer = jsonInteger(value))
            return *integer;
        reject(name, "a number within the 64-bit range");
    }
    if (value.is_number_float()) {
        // Truncation goes toward zero: 3.9 gives 3 and -3.9 gives -3. Written as a negation, the
        // range test also rejects NaN and the infinities.
        const double t = std::trunc(value.get<double>());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
            reject(name, "a number within the 64-bit range");
        return static_cast<std::int64_t>(t);
    }
    // Any other kind is rejected, including a numeric string such as "5".
    reject(name, "a number");
}

std::optional<std::int64_t> optionalInteger(const Json &parent, const char *name)
{
    const Json *value = jsonMember(parent, name);
    if (!value)
        return std::nullopt;
    return truncatedInteger(*value, name);
}

std::optional<QString> optionalString(const Json &parent, const char *name)
{
    return jsonStringMember(parent, name, [](const char *key) { reject(key, "a string or null"); });
}

std::optional<double> optionalReal(const Json &parent, const char *name)
{
    const Json *value = jsonMember(parent, name);
    if (!value)
        return std::nullopt;
    // Integers are accepted as well as floats and come back as doubles.
    if (!value->is_number())
        reject(name, "a number or null");
    return value->get<double>();
}

bool isTrue(const Json &parent, const char *name)
{
    // Unlike the other readers this one never throws: a missing member, a null, the string "true"
    // or the number 1 all read as false.
    const auto it = parent.find(name);
    return it != parent.end() && it->is_boolean() && it->get<bool>();
}

bool nonEmpty(const std::optional<QString> &text) { return text && !text->isEmpty(); }

} // namespace

AccountUser AccountUser::fromJson(const Json &object)
{
    if (!object.is_object())
        throw FormatError(QStringLiteral("User object: not a JSON object"));
    // The three containers are checked before "id", so a container of the wrong kind is the fault
    // reported first.
    const Json &subscription = objectMember(object, "subscription");
    const Json &vpn = objectMember(object, "vpn");
    const Json &traffic = objectMember(object, "traffic");

    AccountUser user;
    const auto id = object.find("id");
    // "id" is the only required member. A missing or null id is reported as "must be a number".
    if (id == object.end() || !id->is_number())
        reject("id", "a number");
    user.id = truncatedInteger(*id, "id");
    user.tgId = optionalInteger(object, "tg_id");
    user.email = optionalString(object, "email");
    user.username = optionalString(object, "username");
    user.displayName = optionalString(object, "display_name");
    user.active = isTrue(subscription, "active");
    user.ready = isTrue(vpn, "ready");
    user.exhausted = isTrue(traffic, "exhausted");
    user.plan = optionalString(subscription, "plan");
    user.link = optionalString(vpn, "link");
    user.note = optionalString(vpn, "note");
    user.expiresAt = optionalReal(subscription, "expires_at");
    user.remainingGb = optionalReal(traffic, "remaining_gb");
    user.extraGb = optionalReal(traffic, "extra_gb");
    (void)optionalReal(traffic, "included_gb");  // checked, not kept
    return user;
}

const QString AccountUser::kTrafficExhaustedText = QStringLiteral(
    "Трафик закончился. Докупите ГБ в профиле на сайте или напишите в техподдержку "
    "@VelmoraVpn_Helper — вам выдадут доп. ГБ.");
const QString AccountUser::kSubscriptionEndedText = QStringLiteral("Подписка закончилась");

AccountVpnLink AccountUser::vpnLink() const
{
    AccountVpnLink out;
    // The link is dropped unless the service marks it ready. The reason is chosen by `exhausted`
    // alone and is filled in even when `usable` is true.
    out.link = ready ? link : std::nullopt;
    out.usable = active && ready;
    out.reason = exhausted ? kTrafficExhaustedText : kSubscriptionEndedText;
    return out;
}

QString AccountUser::label() const
{
    // The first non-empty identity wins. For example, an empty email and the username "bob" give
    // "@bob".
    if (nonEmpty(email))
        return *email;
    if (nonEmpty(username))
        return QStringLiteral("@") + *username;
    if (nonEmpty(displayName))
        return *displayName;
    if (tgId)
        return QStringLiteral("TG #") + QString::number(*tgId);
    return QStringLiteral("Аккаунт #") + QString::number(id);
}

QString AccountUser::planTitle() const
{
    if (!nonEmpty(plan))
        return QStringLiteral("—");
    static const std::pair<const char *, const char *> kTitles[] = {
        {"h1", "1 час"},     {"d1", "1 сутки"},   {"d7", "7 суток"},
        {"m1", "1 месяц"},   {"m3", "3 месяца"},  {"m6", "6 месяцев"},
        {"m12", "12 месяцев"}, {"life", "Навсегда"},
    };
    // A known code maps to its Russian title; an unknown code such as "m2" is shown unchanged.
    for (const auto &[code, title] : kTitles) {
        if (*plan == QLatin1String(code))
            return QString::fromUtf8(title);
    }
    return *plan;
}

std::optional<QString> AccountUser::expiresLabel() const
{
    if (!expiresAt)
        return std::nullopt;
    const double ms = *expiresAt * 1000.0;
    // Far outside any date the clock can show (and the service sends).
    if (!(std::fabs(ms) < 8.0e18))
        return std::nullopt;
    // Seconds become milliseconds rounded to the nearest one: 1.5 gives 1500.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(std::llround(ms), Qt::LocalTime);
    if (!local.isValid())
        return std::nullopt;
    const QDate d = local.date();
    const QTime t = local.time();
    // Pads to two digits, so day 5 is written "05".
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(d.day()) + QLatin1Char('.') + two(d.month()) + QLatin1Char('.')
        + QString::number(d.year()) + QLatin1Char(' ') + two(t.hour()) + QLatin1Char(':')
        + two(t.minute());
}

QString AccountUser::subscriptionLabel() const
{
    if (!active)
        return QStringLiteral("Подписки нет — оплати на сайте");
    QString text = QStringLiteral("Подписка: ") + planTitle();
    // The " · до" part is added only when expiresLabel yields a text.
    if (const auto expires = expiresLabel())
        text += QStringLiteral(" · до ") + *expires;
    return text;
}

std::optional<QString> AccountUser::trafficLabel() const
{
    if (!active)
        return std::nullopt;
    // Exhaustion is shown even when a remaining amount is known.
    if (exhausted)
        return QStringLiteral("Трафик закончился");
    if (!remainingGb)
        return std::nullopt;
    // One decimal place, so 12.345 is shown as "12.3". A positive extraGb adds the "(вкл. доп.)"
    // note.
    const QString amount = QString::number(*remainingGb, 'f', 1);
    if (extraGb.value_or(0.0) > 0.0)
        return QStringLiteral("Трафик: ~") + amount + QStringLiteral(" ГБ (вкл. доп.)");
    return QStringLiteral("Трафик: ~") + amount + QStringLiteral(" ГБ");
}
