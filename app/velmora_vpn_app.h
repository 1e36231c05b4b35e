#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QObject>
#include <QString>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <QtQml/qqmlregistration.h>

#include "ui/site_links.h"
#include "ui/update_offer.h"

class AccountService;
class PreferencesStore;
class VpnController;

// The application's root object: it owns the one VpnController and the one
// AccountService of the process, runs the boot sequence whose step texts the splash
// screen shows, and hands the account's VPN link to the controller on every change of
// the account.
class VelmoraVpnApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application root is created by the entry")
    Q_PROPERTY(bool booted READ booted NOTIFY changed)
    Q_PROPERTY(QString bootStep READ bootStep NOTIFY changed)
    Q_PROPERTY(VpnController *controller READ controller CONSTANT)
    Q_PROPERTY(AccountService *account READ account CONSTANT)
    Q_PROPERTY(SiteLinks *links READ links CONSTANT)
    Q_PROPERTY(UpdateOffer *updates READ updates NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kBootMinimum{2100};

    using ControllerFactory = std::function<std::unique_ptr<VpnController>(PreferencesStore &)>;
    using AccountFactory = std::function<std::unique_ptr<AccountService>(PreferencesStore &)>;

    // Creates both services over `store` and starts the boot at once.
    VelmoraVpnApp(std::unique_ptr<PreferencesStore> store, const ControllerFactory &makeController,
                  const AccountFactory &makeAccount, std::chrono::milliseconds bootMinimum = kBootMinimum,
                  QObject *parent = nullptr);
    ~VelmoraVpnApp() override;

    // The product's root object: the per-user preferences store, the service settings
    // in effect, the sing-box engine and the system's platform services.
    static std::unique_ptr<VelmoraVpnApp> create(QObject *parent = nullptr);

    VpnController *controller() const { return m_controller.get(); }
    AccountService *account() const { return m_account.get(); }
    SiteLinks *links() const { return m_links.get(); }
    void setLinks(std::unique_ptr<SiteLinks> links) { m_links = std::move(links); }
    // The update offer that the shell runs once after its first frame; none: no check.
    UpdateOffer *updates() const { return m_updates.get(); }
    void setUpdates(std::unique_ptr<UpdateOffer> updates)
    {
        m_updates = std::move(updates);
        emit changed();
    }
    bool booted() const { return m_booted; }
    const QString &bootStep() const { return m_bootStep; }

    // The account listener: passes the account's VPN link, its readiness and the reason
    // to show when it is not usable to the controller, without waiting for it.
    void syncVpn();

    // Ends the session before the process ends: a running or starting tunnel is
    // disconnected. Completes when the core has stopped; the caller bounds the wait.
    QCoro::Task<void> shutdown();

signals:
    void changed();

private:
    QCoro::Task<void> boot();
    void setBootStep(const QString &step);

    std::unique_ptr<PreferencesStore> m_store;
    std::unique_ptr<VpnController> m_controller;
    std::unique_ptr<AccountService> m_account;
    std::unique_ptr<SiteLinks> m_links;
    std::unique_ptr<UpdateOffer> m_updates;
    std::chrono::milliseconds m_bootMinimum;
    QTimer m_bootMinimumTimer;
    bool m_booted = false;
    QString m_bootStep;
};
