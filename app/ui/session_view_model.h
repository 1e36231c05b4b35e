#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "services/account_service.h"
#include "services/vpn_controller.h"

// A view model over the controller and the account service: it announces changed()
// whenever either changes, so that every property it derives is read afresh.
class SessionViewModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(VpnController *controller READ controller WRITE setController NOTIFY sourcesChanged)
    Q_PROPERTY(AccountService *account READ account WRITE setAccount NOTIFY sourcesChanged)

public:
    using QObject::QObject;

    VpnController *controller() const { return m_controller; }
    AccountService *account() const { return m_account; }
    void setController(VpnController *controller);
    void setAccount(AccountService *account);

signals:
    void sourcesChanged();
    void changed();

protected:
    QPointer<VpnController> m_controller;
    QPointer<AccountService> m_account;
};
