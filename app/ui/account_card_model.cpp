/*
 * Turns the account service's state into the account card's texts and switches, and passes the
 * card's actions on to the service. facts() copies what the rules read from the service, plus the
 * card's own refresh flag, into plain values. The static view() decides the whole card from those
 * values alone, so each property getter recomputes both. setAccount binds the card to one
 * service's changed signal. Each change re-emits changed() and, when the signed-in state flips,
 * also passwordToClear(); actions start the service's coroutines detached and return at once.
 */
#include "ui/account_card_model.h"

#include <QVariant>

#include "services/detached_task.h"
#include "ui/source_binding.h"


AccountCardModel::AccountCardModel(QObject *parent) : QObject(parent) {}

void AccountCardModel::setAccount(AccountService *account)
{
    // When rebindSource returns false, the baseline and signals below are left untouched.
    if (!rebindSource(m_account, account, &AccountService::changed, this, &AccountCardModel::onAccountChanged))
        return;
    // The baseline is taken here, so binding a service that is already signed in does not itself
    // raise passwordToClear; only a later flip does.
    m_wasSignedIn = m_account && m_account->signedIn();
    emit sourcesChanged();
    emit changed();
}

void AccountCardModel::onAccountChanged()
{
    const bool now = m_account && m_account->signedIn();
    // Example: a sign-in moves the state from false to true, which emits passwordToClear once;
    // later changes in the same state emit only changed().
    if (now != m_wasSignedIn) {
        m_wasSignedIn = now;
        emit passwordToClear();
    }
    emit changed();
}

AccountCardModel::Facts AccountCardModel::facts() const
{
    Facts f;
    f.refreshing = m_refreshing;
    // With no service, every fact keeps its default except refreshing, so view() yields the
    // signed-out form.
    if (!m_account)
        return f;
    f.hasToken = m_account->token().has_value();
    // Read by name: services that keep an unconfirmed sign-in say so in this property.
    f.serviceUnreachable = m_account->serviceUnreachable();
    f.user = m_account->user();
    f.busy = m_account->busy();
    f.error = m_account->error();
    f.linkCode = m_account->linkCode();
    f.linkKind = m_account->linkKind().value_or(QString());
    f.linkUrl = m_account->linkUrl().value_or(QString());
    return f;
}

AccountCardModel::View AccountCardModel::view(const Facts &f)
{
    View v;
    // Signed in needs both a token and a user; a token without a user falls through to the kept
    // case or the sign-in form.
    v.signedIn = f.hasToken && f.user.has_value();
    v.working = f.busy || f.refreshing;
    v.headerIcon = v.signedIn ? QStringLiteral("person") : QStringLiteral("lock");
    v.errorText = f.error.value_or(QString());

    if (v.signedIn) {
        const AccountUser &user = *f.user;
        v.label = user.label();
        v.subscriptionLine = user.subscriptionLabel();
        v.subscriptionActive = user.active;
        const std::optional<QString> expires = user.expiresLabel();
        if (user.active && expires)
            v.expiryLine = QStringLiteral("Действует до ") + *expires;
        v.trafficLine = user.trafficLabel().value_or(QString());
        v.trafficExhausted = user.exhausted;
        if (user.exhausted)
            v.exhaustedNotice = AccountUser::kTrafficExhaustedText;
        // The VPN line wins over the note: when both could show, noteLine stays empty.
        if (user.ready && user.link && !user.link->isEmpty())
            v.vpnLine = QStringLiteral("VPN-профиль в приложении");
        else if (user.note && !user.note->isEmpty())
            v.noteLine = *user.note;
        v.refreshText = f.refreshing ? QStringLiteral("Обновляю…") : QStringLiteral("Обновить");
        v.refreshEnabled = !f.busy && !f.refreshing;
        v.signOutEnabled = !f.busy;
        return v;
    }

    // Kept case: a token the service could not confirm while no link code is pending; a pending
    // code leads to the sign-in form instead.
    if (f.hasToken && f.serviceUnreachable && !f.linkCode) {
        v.kept = true;
        v.keptLine = QStringLiteral("Вход сохранён, но сервер сейчас не отвечает. Данные аккаунта подтянем, "
                                    "когда связь вернётся.");
        v.refreshText = f.refreshing ? QStringLiteral("Обновляю…") : QStringLiteral("Обновить");
        v.refreshEnabled = !f.busy && !f.refreshing;
        v.signOutEnabled = !f.busy;
        return v;
    }

    const bool pending = f.linkCode.has_value();
    // While a code is pending, any kind other than "web", including an empty one, counts as
    // Telegram.
    const bool web = pending && f.linkKind == QLatin1String("web");
    const bool telegram = pending && !web;
    v.signInEnabled = !f.busy;
    if (pending) {
        v.codeText = QStringLiteral("Код: ") + *f.linkCode;
        v.waitHint = web ? QStringLiteral("Открыли браузер. Если уже был вход на сайте — подхватим сами. "
                                          "Иначе нажми Telegram на сайте. Ждём…")
                         : QStringLiteral("Открой бота и подтверди вход. Ждём…");
        v.linkAddress = f.linkUrl;
    }
    v.webButtonText = web ? QStringLiteral("Открыть сайт снова") : QStringLiteral("Войти через сайт");
    v.telegramButtonText = telegram ? QStringLiteral("Открыть снова") : QStringLiteral("Войти через Telegram");
    v.cancelVisible = pending;
    return v;
}

void AccountCardModel::signIn(const QString &email, const QString &password)
{
    if (m_account)
        startDetached(m_account->loginWithEmail(email, password), QStringLiteral("E-mail sign-in"));
}

void AccountCardModel::signUp(const QString &email, const QString &password)
{
    if (m_account)
        startDetached(m_account->registerWithEmail(email, password), QStringLiteral("E-mail registration"));
}

void AccountCardModel::startWeb()
{
    if (m_account)
        startDetached(m_account->startWebLink(), QStringLiteral("Web sign-in"));
}

void AccountCardModel::startTelegram()
{
    if (m_account)
        startDetached(m_account->startTelegramLink(), QStringLiteral("Telegram sign-in"));
}

void AccountCardModel::cancel()
{
    if (m_account)
        m_account->cancelLinking();
}

void AccountCardModel::refresh()
{
    if (!m_account || m_refreshing)
        return;
    // The flag blocks a second refresh while one runs, and view() turns it into "Обновляю…" and a
    // disabled button.
    m_refreshing = true;
    emit changed();
    // The coroutine takes guarded pointers by value instead of capturing this, so a card or
    // service destroyed during the wait is not touched afterwards; the flag is cleared even when
    // the service is gone.
    auto run = [](QPointer<AccountCardModel> self, QPointer<AccountService> account) -> QCoro::Task<void> {
        if (account)
            co_await account->refreshMe(/*silent=*/true);
        if (!self)
            co_return;
        self->m_refreshing = false;
        emit self->changed();
    };
    startDetached(run(QPointer<AccountCardModel>(this), m_account), QStringLiteral("Account refresh"));
}

void AccountCardModel::signOut()
{
    if (m_account)
        startDetached(m_account->logout(), QStringLiteral("Sign-out"));
}
