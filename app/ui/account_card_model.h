#pragma once

#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "models/account_user.h"
#include "services/account_service.h"

// What the account card shows, decided from the account service at each of its changes:
// which body (signed in or out), which lines in which colour role, which buttons with
// which texts, and when they are enabled. The card's actions start the service's
// operations without waiting for them.
class AccountCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AccountService *account READ account WRITE setAccount NOTIFY sourcesChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(bool kept READ kept NOTIFY changed)
    Q_PROPERTY(QString keptLine READ keptLine NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(QString headerIcon READ headerIcon NOTIFY changed)
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(QString subscriptionLine READ subscriptionLine NOTIFY changed)
    Q_PROPERTY(bool subscriptionActive READ subscriptionActive NOTIFY changed)
    Q_PROPERTY(QString expiryLine READ expiryLine NOTIFY changed)
    Q_PROPERTY(QString trafficLine READ trafficLine NOTIFY changed)
    Q_PROPERTY(bool trafficExhausted READ trafficExhausted NOTIFY changed)
    Q_PROPERTY(QString exhaustedNotice READ exhaustedNotice NOTIFY changed)
    Q_PROPERTY(QString vpnLine READ vpnLine NOTIFY changed)
    Q_PROPERTY(QString noteLine READ noteLine NOTIFY changed)
    Q_PROPERTY(QString refreshText READ refreshText NOTIFY changed)
    Q_PROPERTY(bool refreshEnabled READ refreshEnabled NOTIFY changed)
    Q_PROPERTY(bool signOutEnabled READ signOutEnabled NOTIFY changed)
    Q_PROPERTY(bool signInEnabled READ signInEnabled NOTIFY changed)
    Q_PROPERTY(QString codeText READ codeText NOTIFY changed)
    Q_PROPERTY(QString waitHint READ waitHint NOTIFY changed)
    Q_PROPERTY(QString linkAddress READ linkAddress NOTIFY changed)
    Q_PROPERTY(QString webButtonText READ webButtonText NOTIFY changed)
    Q_PROPERTY(QString telegramButtonText READ telegramButtonText NOTIFY changed)
    Q_PROPERTY(bool cancelVisible READ cancelVisible NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    // Everything the rules read, as plain values.
    struct Facts {
        bool hasToken = false;
        bool serviceUnreachable = false;  // a stored sign-in kept while the service is down
        std::optional<AccountUser> user;
        bool busy = false;
        bool refreshing = false;  // a refresh started from the card is running
        std::optional<QString> error;
        std::optional<QString> linkCode;
        QString linkKind;  // "telegram", "web" or empty
        QString linkUrl;
    };

    // The card as the rules decide it.
    struct View {
        bool signedIn = false;
        // A stored sign-in that the service could not confirm at start: neither the
        // account nor a fresh sign-in form, but the kept sign-in with a retry.
        bool kept = false;
        QString keptLine;
        bool working = false;  // show progress
        QString headerIcon;
        // Signed in (and, for the two buttons, kept).
        QString label;
        QString subscriptionLine;
        bool subscriptionActive = false;
        QString expiryLine;
        QString trafficLine;
        bool trafficExhausted = false;
        QString exhaustedNotice;
        QString vpnLine;
        QString noteLine;
        QString refreshText;
        bool refreshEnabled = false;
        bool signOutEnabled = false;
        // Signed out.
        bool signInEnabled = false;
        QString codeText;
        QString waitHint;
        QString linkAddress;
        QString webButtonText;
        QString telegramButtonText;
        bool cancelVisible = false;
        // Both.
        QString errorText;
    };


    explicit AccountCardModel(QObject *parent = nullptr);

    AccountService *account() const { return m_account; }
    void setAccount(AccountService *account);

    Facts facts() const;
    static View view(const Facts &facts);

    bool signedIn() const { return view(facts()).signedIn; }
    bool kept() const { return view(facts()).kept; }
    QString keptLine() const { return view(facts()).keptLine; }
    bool working() const { return view(facts()).working; }
    bool refreshing() const { return m_refreshing; }
    QString headerIcon() const { return view(facts()).headerIcon; }
    QString label() const { return view(facts()).label; }
    QString subscriptionLine() const { return view(facts()).subscriptionLine; }
    bool subscriptionActive() const { return view(facts()).subscriptionActive; }
    QString expiryLine() const { return view(facts()).expiryLine; }
    QString trafficLine() const { return view(facts()).trafficLine; }
    bool trafficExhausted() const { return view(facts()).trafficExhausted; }
    QString exhaustedNotice() const { return view(facts()).exhaustedNotice; }
    QString vpnLine() const { return view(facts()).vpnLine; }
    QString noteLine() const { return view(facts()).noteLine; }
    QString refreshText() const { return view(facts()).refreshText; }
    bool refreshEnabled() const { return view(facts()).refreshEnabled; }
    bool signOutEnabled() const { return view(facts()).signOutEnabled; }
    bool signInEnabled() const { return view(facts()).signInEnabled; }
    QString codeText() const { return view(facts()).codeText; }
    QString waitHint() const { return view(facts()).waitHint; }
    QString linkAddress() const { return view(facts()).linkAddress; }
    QString webButtonText() const { return view(facts()).webButtonText; }
    QString telegramButtonText() const { return view(facts()).telegramButtonText; }
    bool cancelVisible() const { return view(facts()).cancelVisible; }
    QString errorText() const { return view(facts()).errorText; }

    // The card's actions; none waits for the service.
    Q_INVOKABLE void signIn(const QString &email, const QString &password);
    Q_INVOKABLE void signUp(const QString &email, const QString &password);
    Q_INVOKABLE void startWeb();
    Q_INVOKABLE void startTelegram();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void signOut();

signals:
    void sourcesChanged();
    void changed();
    // The card is to forget the typed password: the account has just signed in or out.
    void passwordToClear();

private:
    void onAccountChanged();

    QPointer<AccountService> m_account;
    bool m_refreshing = false;
    bool m_wasSignedIn = false;
};
