/*
 * Turns the VPN controller and the account service into the home screen's texts, flags and looks.
 * facts() copies both services into a plain Facts value. Each property getter calls facts() afresh
 * and hands the result to a static rule, so the rules depend only on their arguments. While either
 * service is unset, its Facts fields keep their defaults: disconnected, no token, no user and no
 * profile. toggle() and refreshProbe() start controller tasks through startDetached, gated by the
 * button and probe state.
 */
#include "ui/home_view_model.h"

#include <QDateTime>

#include "services/account_service.h"
#include "services/detached_task.h"
#include "services/vpn_controller.h"

namespace {

// The width is a minimum, so 5 gives "05" and 123 stays "123".
QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

HomeViewModel::HomeViewModel(QObject *parent) : SessionViewModel(parent) {}

// Each property read builds a new snapshot, so QML reading several properties queries the services
// once per property.
HomeViewModel::Facts HomeViewModel::facts() const
{
    Facts f;
    if (m_controller) {
        f.status = m_controller->status();
        f.statusMessage = m_controller->statusMessage();
        f.elapsedMs = m_controller->elapsedMs();
        // The profile fields are filled only here, so with hasProfile false, profileId and
        // protocolLabel stay empty.
        if (const auto &profile = m_controller->activeProfile()) {
            f.hasProfile = true;
            f.profileId = profile->id();
            f.protocolLabel = profile->protocolLabel();
        }
    }
    if (m_account) {
        // Only whether a token exists is recorded, not the token itself.
        f.hasToken = m_account->token().has_value();
        f.serviceUnreachable = m_account->serviceUnreachable();
        if (const auto &user = m_account->user()) {
            f.hasUser = true;
            f.active = user->active;
            f.exhausted = user->exhausted;
            // The expiry becomes text with three decimals, e.g. 12.5 gives "12.500". subLineKey is
            // its only reader here, so a changed expiry changes the key.
            if (user->expiresAt)
                f.expiresAt = QString::number(*user->expiresAt, 'f', 3);
        }
    }
    return f;
}

QString HomeViewModel::profileName() const
{
    // activeProfile() is called twice, once to test it and once to read the name; the result is
    // empty without a controller or profile.
    return m_controller && m_controller->activeProfile() ? m_controller->activeProfile()->name() : QString();
}

QString HomeViewModel::reachText() const
{
    return m_controller ? m_controller->protoStatusLabel() : QString();
}

QString HomeViewModel::pingText() const
{
    return m_controller ? m_controller->pingLabel() : QString();
}

QString HomeViewModel::stripDetails() const
{
    // With no active profile the strip is empty rather than a row of separators.
    if (!m_controller || !m_controller->activeProfile())
        return {};
    const VpnProfile &profile = *m_controller->activeProfile();
    return stripDetails(profile.protocolLabel(), profile.endpointHost(), reachText(), pingText());
}

int HomeViewModel::reachTone() const
{
    // A missing controller counts as ProtoReach::idle, which toneFor maps to Neutral.
    return toneFor(m_controller ? m_controller->reach() : ProtoReach::idle);
}

bool HomeViewModel::probing() const
{
    return m_controller && m_controller->probing();
}

void HomeViewModel::toggle()
{
    // While connecting, taps are dropped, so a second toggle cannot start until the first settles.
    if (m_controller && buttonAcceptsTaps())
        startDetached(m_controller->toggle(), QStringLiteral("Connect button"));
}

void HomeViewModel::refreshProbe()
{
    // A probe already running is not started again; the string labels the task for startDetached.
    if (m_controller && !m_controller->probing())
        startDetached(m_controller->refreshProbe(), QStringLiteral("Latency refresh"));
}

// Every state but error has fixed text and ignores the message; error shows the message, or a
// fallback text when it is absent or empty.
QString HomeViewModel::statusText(VpnStatus status, const std::optional<QString> &message)
{
    switch (status) {
    case VpnStatus::disconnected:
        return QStringLiteral("Готов к подключению");
    case VpnStatus::connecting:
        return QStringLiteral("Собираю туннель…");
    case VpnStatus::connected:
        return QStringLiteral("Ты в сети");
    case VpnStatus::timeout:
        return QStringLiteral("Timeout");
    case VpnStatus::error:
        break;
    }
    return message && !message->isEmpty() ? *message : QStringLiteral("Что-то сломалось");
}

QString HomeViewModel::statusLine(const Facts &facts)
{
    // A failure may carry the core's whole output: the line shows its first line only.
    const QString text = statusText(facts.status, facts.statusMessage);
    // For "core failed\nexit 1" this gives "core failed". Text without a newline comes back whole,
    // trimmed.
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

bool HomeViewModel::statusWarning(VpnStatus status)
{
    // The same two states give the Failed button look.
    return status == VpnStatus::timeout || status == VpnStatus::error;
}

QString HomeViewModel::statusDetails(const Facts &facts)
{
    // Outside the error state, details are empty even when the controller has a message.
    if (facts.status != VpnStatus::error || !facts.statusMessage)
        return {};
    // What follows the line that the status shows.
    const QString text = facts.statusMessage->trimmed();
    // For "core failed\n  exit 1\n", trimming gives "core failed\n  exit 1", lineEnd is 11, and
    // the result is "exit 1". A one-line message yields empty details.
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    return lineEnd < 0 ? QString() : text.mid(lineEnd + 1).trimmed();
}

QString HomeViewModel::timerText(qint64 elapsedMs)
{
    // A clock set back must not show a negative time.
    const qint64 seconds = std::max<qint64>(0, elapsedMs / 1000);
    // 3 725 000 ms is 3725 s, giving "01:02:05". Hours are not wrapped, so 100 hours gives
    // "100:00:00". Integer division truncates toward zero, so -1500 ms becomes -1 and is clamped
    // to 0.
    return twoDigits(seconds / 3600) + QLatin1Char(':') + twoDigits(seconds / 60 % 60) + QLatin1Char(':')
           + twoDigits(seconds % 60);
}

bool HomeViewModel::signedOut(const Facts &facts)
{
    // A stored sign-in kept while the service does not answer still counts as signed in.
    return !facts.hasToken || (!facts.hasUser && !facts.serviceUnreachable);
}

QString HomeViewModel::idleHint(const Facts &facts)
{
    // The order matters: an inactive user who already has a profile still gets the payment hint
    // before any profile or message text.
    if (signedOut(facts))
        return QStringLiteral("Войди в Профиль — VPN подтянется сам");
    if (facts.hasUser && !facts.active)
        return QStringLiteral("Оплати тариф на сайте — профиль появится сам");
    if (facts.hasUser && facts.exhausted)
        return AccountUser::kTrafficExhaustedText;
    if (!facts.hasProfile)
        return QStringLiteral("Ждём VPN-профиль с аккаунта…");
    // In the error state the status line already shows the message.
    if (facts.statusMessage && !facts.statusMessage->isEmpty() && facts.status != VpnStatus::error)
        return *facts.statusMessage;
    // A profile exists by this point, so this is the active profile's protocol label.
    return facts.protocolLabel;
}

QString HomeViewModel::subLine(const Facts &facts)
{
    return facts.status == VpnStatus::connected ? timerText(facts.elapsedMs) : idleHint(facts);
}

QString HomeViewModel::subLineKey(const Facts &facts)
{
    if (facts.status == VpnStatus::connected)
        return timerText(facts.elapsedMs);
    // Outside the connected state, profile "p1" with expiry "12.500" gives "p1-12.500", and no
    // profile with no expiry gives "none-". The key changes with the profile or expiry; while
    // connected it is the timer text, which changes every second.
    return (facts.hasProfile ? facts.profileId : QStringLiteral("none")) + QLatin1Char('-') + facts.expiresAt;
}

HomeViewModel::ButtonLook HomeViewModel::buttonLook(VpnStatus status)
{
    switch (status) {
    case VpnStatus::connected:
        return Live;
    case VpnStatus::connecting:
        return Busy;
    case VpnStatus::timeout:
    case VpnStatus::error:
        return Failed;
    case VpnStatus::disconnected:
        break;
    }
    return Idle;
}

QString HomeViewModel::bottomHint(const Facts &facts)
{
    // Only shown without a profile; the signed-out case points to sign-in, otherwise to payment.
    if (facts.hasProfile)
        return {};
    if (signedOut(facts))
        return QStringLiteral("Открой вкладку «Профиль» и войди через сайт.");
    return QStringLiteral("Один аккаунт — один VPN-профиль. После оплаты он появится здесь.");
}

HomeViewModel::Tone HomeViewModel::toneFor(ProtoReach reach)
{
    switch (reach) {
    case ProtoReach::online:
        return Good;
    case ProtoReach::timeout:
    case ProtoReach::unreachable:
        return Warning;
    case ProtoReach::checking:
    case ProtoReach::idle:
        break;
    }
    return Neutral;
}

QString HomeViewModel::stripDetails(const QString &protocol, const std::optional<QString> &host,
                                    const QString &reachText, const QString &pingText)
{
    // The protocol always comes first and the host only when present and non-empty. Reach and ping
    // are always added, even when empty. Protocol "A", no host, reach "online" and ping "42 ms"
    // give "A · online · ping 42 ms".
    QStringList items{protocol};
    if (host && !host->isEmpty())
        items << *host;
    items << reachText << QStringLiteral("ping ") + pingText;
    return items.join(QStringLiteral(" · "));
}
