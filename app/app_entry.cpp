// The application library's entry (see app_entry.h).
//
//   velmoravpn                 opens the window; 1 with the error when the service
//                              settings cannot be read
//   velmoravpn --version       prints "Velmora VPN 1.5.5+32"; 0
//   velmoravpn --help          prints the options; 0
//   anything else              names the unknown option on standard error; 2

#include "app_entry.h"

#include <cstdio>
#include <exception>

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <QtQml/qqmlextensionplugin.h>

#if defined(_WIN32)
#include "ui/windows/window_glue_windows.h"
#endif

#include "models/errors.h"
#include "platform/stop_signals.h"
#include "services/detached_task.h"
#include "services/service_settings.h"
#include "services/vpn_controller.h"
#include "theme/theme_fonts.h"
#include "ui/window_controls.h"
#include "velmora_vpn_app.h"

Q_IMPORT_QML_PLUGIN(Velmora_ThemePlugin)

namespace {

constexpr char kVersionText[] = "Velmora VPN " VELMORA_VERSION "+" VELMORA_BUILD_TEXT "\n";
constexpr char kHelpText[] =
    "Usage: velmoravpn [--version | --help]\n"
    "Opens the Velmora VPN window. The velmora-cli program offers the client's\n"
    "commands without a window.\n";

// How long closing the window waits for the tunnel to stop before the process ends.
constexpr int kCloseGraceMs = 3000;

void writeTo(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Turns the window's first close request into `onClose`, which ends the session and then
// the application; the close that comes with the application's end goes through.
class CloseGuard : public QObject {
public:
    CloseGuard(const bool &closing, std::function<void()> onClose)
        : m_closing(closing), m_onClose(std::move(onClose))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && !m_closing) {
            event->ignore();
            m_onClose();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const bool &m_closing;
    std::function<void()> m_onClose;
};

// The window: splash, then the shell, over the one application root.
int runWindow(int &argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationName(QStringLiteral("Velmora VPN"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));

    registerThemeFonts();
    QQuickStyle::setStyle(QStringLiteral("Material"));

    std::unique_ptr<VelmoraVpnApp> root = VelmoraVpnApp::create();
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(root.get())}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Ui/Main.qml")));
    auto *window = engine.rootObjects().isEmpty() ? nullptr
                                                   : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window) {
        writeTo(stderr, QStringLiteral("velmoravpn: the window could not be created\n"));
        return 1;
    }

    // First placement: centred on the screen under the pointer, inside its work area.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        window->setGeometry(WindowControls::firstPlacement(screen->availableGeometry(), QSize(1180, 760),
                                                           QSize(420, 640)));
#if defined(_WIN32)
    installWindowsWindowGlue(window);
#endif
    window->show();
    window->requestActivate();

    // Closing ends the tunnel first: the core never outlives the window.
    bool closing = false;
    auto closeClient = [&] {
        if (closing)
            return;
        closing = true;
        window->hide();
        QTimer::singleShot(kCloseGraceMs, &app, &QCoreApplication::quit);
        auto stopThenQuit = [](VelmoraVpnApp *client) -> QCoro::Task<void> {
            co_await client->shutdown();
            QCoreApplication::quit();
        };
        startDetached(stopThenQuit(root.get()), QStringLiteral("Closing the client"));
    };
    CloseGuard guard(closing, closeClient);
    window->installEventFilter(&guard);

    // Ctrl+C and a termination request take the same way out as the close button.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::requested, &app, closeClient);

    const int code = app.exec();
    engine.clearComponentCache();
    return code;
}

int runClient(const QStringList &args)
{
    if (args.size() == 1 && args.first() == QLatin1String("--version")) {
        writeTo(stdout, QString::fromUtf8(kVersionText));
        return 0;
    }
    if (args.size() == 1 && (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h"))) {
        writeTo(stdout, QString::fromUtf8(kHelpText));
        return 0;
    }
    writeTo(stderr, QStringLiteral("velmoravpn: unknown option \"%1\". See velmoravpn --help.\n")
                        .arg(args.first()));
    return 2;
}

} // namespace

extern "C" int velmora_app_main(int argc, char **argv)
{
    if (argc < 1 || argv == nullptr)
        return 1;
    // Qt keeps a reference to argc for the application's lifetime.
    int qtArgc = argc;
    if (argc == 1) {
        // The settings are read before anything needs a display, so that a broken
        // settings file is reported as such, with or without one.
        {
            QCoreApplication settingsCheck(qtArgc, argv);
            try {
                ServiceSettings::current();
            } catch (const std::exception &e) {
                writeTo(stderr, userFacingError(e) + QLatin1Char('\n'));
                return 1;
            }
        }
        return runWindow(qtArgc, argv);
    }
    // The options never need a display.
    QCoreApplication app(qtArgc, argv);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);
    return runClient(args);
}

extern "C" void velmora_app_console_reopened(void)
{
#if defined(_WIN32)
    // The library's C runtime may be another than the host's: point its streams at the
    // console the host allocated.
    FILE *ignored = nullptr;
    freopen_s(&ignored, "CONOUT$", "w", stdout);
    freopen_s(&ignored, "CONOUT$", "w", stderr);
#endif
}
