/*
 * Derives the profile screen's VPN card texts from the controller and the account service. facts()
 * copies both into a Facts value, and the static rules read only that value. expiryLine and
 * emptyText are the two rules defined here.
 */
#include "ui/profile_view_model.h"

ProfileViewModel::ProfileViewModel(QObject *parent) : SessionViewModel(parent) {}

ProfileViewModel::Facts ProfileViewModel::facts() const
{
    Facts f;
    if (m_controller) {
        if (const auto &profile = m_controller->activeProfile()) {
            f.hasProfile = true;
            f.profileName = profile->name();
            f.protocolLabel = profile->protocolLabel();
        }
    }
    if (m_account) {
        // The host is read even when signed out, so the no-subscription text can always name it.
        f.serviceHost = m_account->apiHost();
        f.hasToken = m_account->token().has_value();
        if (const auto &user = m_account->user()) {
            f.hasUser = true;
            f.active = user->active;
            f.expiresLabel = user->expiresLabel();
        }
    }
    return f;
}

QString ProfileViewModel::expiryLine(const Facts &facts)
{
    // Both a user and an expiry label are needed; either missing gives an empty line.
    if (!facts.hasUser || !facts.expiresLabel)
        return {};
    return QStringLiteral("До ") + *facts.expiresLabel;
}

QString ProfileViewModel::emptyText(const Facts &facts)
{
    // The checks run in order: a missing sign-in first, then an inactive subscription naming
    // serviceHost, and otherwise an active subscription still waiting for its profile.
    if (!facts.hasToken || !facts.hasUser)
        return QStringLiteral("Войди — после оплаты VPN подтянется сам.");
    if (!facts.active)
        return QStringLiteral("Нет активной подписки. Купи тариф на ") + facts.serviceHost + QStringLiteral(".");
    return QStringLiteral("Подписка есть, ждём ссылку с сервера…");
}
