/*
 * Owns the store, controller and account, and runs the boot sequence whose step texts the splash
 * reads. The constructor builds both services over the store, then starts the boot coroutine,
 * which loads the controller and then the account; a failure is only logged. The boot then hands
 * the account's VPN link to the controller and waits out what is left of the minimum splash time
 * before setting booted. After each co_await it checks a QPointer, because the object can be
 * destroyed while the coroutine is suspended.
 */
#include "velmora_vpn_app.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QCoro/QCoroTimer>

#include "assembly.h"
#include "models/errors.h"
#include "platform/name_resolver.h"
#include "platform/preferences_store.h"
#include "platform/url_launcher.h"
#include "services/account_service.h"
#include "services/detached_task.h"
#include "services/service_settings.h"
#include "services/update_service.h"
#include "services/vpn_controller.h"

Q_LOGGING_CATEGORY(lcApp, "velmora.app")

VelmoraVpnApp::VelmoraVpnApp(std::unique_ptr<PreferencesStore> store,
                             const ControllerFactory &makeController, const AccountFactory &makeAccount,
                             std::chrono::milliseconds bootMinimum, QObject *parent)
    : QObject(parent),
      m_store(std::move(store)),
      m_controller(makeController(*m_store)),
      m_account(makeAccount(*m_store)),
      m_bootMinimum(bootMinimum),
      m_bootStep(QStringLiteral("Подготовка…"))
{
    // The returned task is not kept: the coroutine runs up to its first co_await, and the
    // constructor returns while the loads are still pending.
    boot();
}

// Defined here so that the unique_ptr members are destroyed where their forward-declared types are
// complete.
VelmoraVpnApp::~VelmoraVpnApp() = default;

std::unique_ptr<VelmoraVpnApp> VelmoraVpnApp::create(QObject *parent)
{
    const ServiceSettings settings = ServiceSettings::current();
    auto resolver = makeSystemNameResolver();
    const auto launcher = makeSystemUrlLauncher();
    // Both factories capture the same settings and resolver, so the controller and the account use
    // one resolver.
    auto app = std::make_unique<VelmoraVpnApp>(
        makeSettingsPreferencesStore(),
        [settings, resolver](PreferencesStore &store) { return makeVpnController(store, settings, resolver); },
        [settings, resolver, launcher](PreferencesStore &store) {
            return makeAccountService(store, settings, resolver, launcher);
        },
        kBootMinimum, parent);
    // Links and updates are set after construction, so the boot is already running; setUpdates
    // emits changed for QML.
    app->setLinks(std::make_unique<SiteLinks>(launcher, settings));
    app->setUpdates(std::make_unique<UpdateOffer>(std::make_unique<UpdateService>(settings, launcher)));
    return app;
}

void VelmoraVpnApp::setBootStep(const QString &step)
{
    m_bootStep = step;
    emit changed();
}

QCoro::Task<void> VelmoraVpnApp::boot()
{
    // The minimum splash time runs alongside the loads.
    QPointer<VelmoraVpnApp> self(this);
    // Started before the loads so that the minimum runs alongside them: with loads of 800 ms the
    // boot waits a further 1300 ms of 2100, and with loads of 3000 ms it does not wait.
    m_bootMinimumTimer.setSingleShot(true);
    m_bootMinimumTimer.setTimerType(Qt::PreciseTimer);  // never shorter than the minimum
    m_bootMinimumTimer.start(m_bootMinimum);

    // Connected before the loads so that account changes made during loading reach the controller.
    connect(m_account.get(), &AccountService::changed, this, &VelmoraVpnApp::syncVpn);
    setBootStep(QStringLiteral("Профиль…"));
    try {
        co_await m_controller->load();
        // The app may have been destroyed while suspended; returning here keeps the coroutine from
        // touching freed members.
        if (!self)
            co_return;
    } catch (const std::exception &e) {
        // The boot never stops on the splash screen: go on with what the controller has.
        qCWarning(lcApp, "Loading the profiles failed: %s", qUtf8Printable(errorText(e)));
    }

    setBootStep(QStringLiteral("Аккаунт…"));
    try {
        co_await m_account->load();
        if (!self)
            co_return;
    } catch (const std::exception &e) {
        qCWarning(lcApp, "Loading the account failed: %s", qUtf8Printable(errorText(e)));
    }
    // Called explicitly as well, because a failed or silent account load may emit no changed
    // signal.
    syncVpn();

    setBootStep(QStringLiteral("Готово"));
    // Only a running timer is awaited; waiting for a timeout that has already fired would never
    // resume.
    if (m_bootMinimumTimer.isActive()) {
        co_await qCoro(m_bootMinimumTimer).waitForTimeout();
        if (!self)
            co_return;
    }
    // booted and bootStep share the changed signal, so this one emission refreshes both
    // properties.
    m_booted = true;
    emit changed();
}

void VelmoraVpnApp::syncVpn()
{
    const std::optional<AccountUser> &user = m_account->user();
    // A kept sign-in that the service has not confirmed yet (it did not answer): the
    // account's profile stays as stored until the service answers.
    if (!user && m_account->token())
        return;
    if (!user) {
        // Signed out with no kept token: the controller gets no link and not usable.
        startDetached(m_controller->syncAccountVpnLink(std::nullopt, false), QStringLiteral("Account link sync"));
        return;
    }
    const AccountVpnLink vpn = user->vpnLink();
    startDetached(m_controller->syncAccountVpnLink(vpn.link, vpn.usable, vpn.reason), QStringLiteral("Account link sync"));
}

QCoro::Task<void> VelmoraVpnApp::shutdown()
{
    // Any other status finishes the task at once, without calling the controller.
    if (m_controller->status() == VpnStatus::connected || m_controller->status() == VpnStatus::connecting)
        co_await m_controller->disconnect();
}
