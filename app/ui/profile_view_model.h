#pragma once

#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "services/account_service.h"
#include "services/vpn_controller.h"
#include "ui/session_view_model.h"

// What the profile screen shows around the account card: whether the site links card
// appears, and the VPN card with the active profile or the reason why there is none.
class ProfileViewModel : public SessionViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool showSiteLinks READ showSiteLinks NOTIFY changed)
    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY changed)
    Q_PROPERTY(QString profileName READ profileName NOTIFY changed)
    Q_PROPERTY(QString protocolText READ protocolText NOTIFY changed)
    Q_PROPERTY(QString expiryLine READ expiryLine NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)

public:
    struct Facts {
        bool hasToken = false;
        bool hasUser = false;
        bool active = false;
        std::optional<QString> expiresLabel;
        bool hasProfile = false;
        QString profileName;
        QString protocolLabel;
        QString serviceHost;
    };

    explicit ProfileViewModel(QObject *parent = nullptr);


    Facts facts() const;

    bool showSiteLinks() const { return showSiteLinks(facts()); }
    bool hasProfile() const { return facts().hasProfile; }
    QString profileName() const { return facts().profileName; }
    QString protocolText() const { return facts().protocolLabel; }
    QString expiryLine() const { return expiryLine(facts()); }
    QString emptyText() const { return emptyText(facts()); }

    // The rules.
    static bool showSiteLinks(const Facts &facts) { return facts.hasToken && facts.hasUser; }
    // "До …" under an active profile; empty without a user or an expiry.
    static QString expiryLine(const Facts &facts);
    // The VPN card's one line when there is no active profile.
    static QString emptyText(const Facts &facts);
};
