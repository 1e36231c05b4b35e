// Qt Quick Test for the desktop components. The shell gets a real controller (over a
// fake engine) and a real account service (never signed in): the test reaches them as
// `testController` and `testAccount`.
#include <memory>

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include "account_test_support.h"
#include "controller_fakes.h"
#include "platform/preferences_store.h"
#include "services/account_service.h"
#include "services/vpn_controller.h"
#include "theme/theme_fonts.h"

// Qt Quick Test calls applicationAvailable once the application object exists and
// qmlEngineAvailable for an engine before the QML tests load, so the fonts and context objects are
// ready when the first component is created.
class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() { registerThemeFonts(); }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Only the host is changed from the defaults; the account service is never signed in, so
        // nothing is expected to reach that host.
        ServiceSettings settings = ServiceSettings::defaults();
        settings.serviceHost = QStringLiteral("vpn.example");
        // Created before the controller and the account, which both take the store by reference,
        // and kept as a member so it outlives them both.
        m_store = makeMemoryPreferencesStore();
        auto engineFake = std::make_unique<FakeEngine>();
        // Taken before ownership moves into the controller; it stays valid as long as m_controller
        // does.
        m_engine = engineFake.get();
        m_controller = std::make_unique<VpnController>(std::move(engineFake), *m_store, settings,
                                                       std::make_unique<FakeProbe>());
        m_account = makeHttpAccountService(*m_store, std::make_shared<FakeResolver>(),
                                           std::make_shared<FakeProtection>(), std::make_shared<RecordingLauncher>(),
                                           settings);
        // QML test files reach these two objects by these names.
        engine->rootContext()->setContextProperty(QStringLiteral("testController"), m_controller.get());
        engine->rootContext()->setContextProperty(QStringLiteral("testAccount"), m_account.get());
    }

private:
    std::unique_ptr<PreferencesStore> m_store;
    FakeEngine *m_engine = nullptr;
    std::unique_ptr<VpnController> m_controller;
    std::unique_ptr<AccountService> m_account;
};

QUICK_TEST_MAIN_WITH_SETUP(velmora_components, Setup)
#include "tst_qml_components.moc"
