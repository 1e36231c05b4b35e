// The program that bench_window starts: `bare` shows a Qt Quick window holding one
// Rectangle, `client` the real client (the product's root over the stand-in core and a
// service that does not answer). It prints "frame" after its first frame, "booted" when
// the client's boot is over, and then obeys lines on standard input: "connect" (imports a loopback profile and connects; prints
// "connected"), "hide", "quit".
#include <cstdio>
#include <memory>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSocketNotifier>

#include "services/detached_task.h"
#include "services/vpn_controller.h"
#include "theme/theme_fonts.h"
#include "velmora_vpn_app.h"

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const bool client = app.arguments().value(1) == QLatin1String("client");
    std::unique_ptr<VelmoraVpnApp> root;
    QQmlApplicationEngine qml;
    qml.addImportPath(QStringLiteral("qrc:/qt/qml"));
    if (client) {
        registerThemeFonts();
        QQuickStyle::setStyle(QStringLiteral("Material"));
        root = VelmoraVpnApp::create();
        qml.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(root.get())}});
        qml.load(QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Ui/Main.qml")));
    } else {
        qml.loadData("import QtQuick\nWindow { width: 1180; height: 760; Rectangle { anchors.fill: parent; "
                     "color: \"#0B1211\" } }");
    }
    auto *window = qml.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(qml.rootObjects().first());
    if (!window)
        return 1;
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [] { say("frame"); },
                     Qt::SingleShotConnection);
    if (root) {
        QObject::connect(root.get(), &VelmoraVpnApp::changed, &app, [&] {
            static bool said = false;
            if (root->booted() && !said) {
                said = true;
                say("booted");
            }
        });
        QObject::connect(root->controller(), &VpnController::changed, &app, [&] {
            static bool said = false;
            if (root->controller()->status() == VpnStatus::connected && !said) {
                said = true;
                say("connected");
            }
        });
    }
    window->setGeometry(0, 0, 1180, 760);
    window->show();

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[64] = {};
        if (!std::fgets(line, sizeof line, stdin)) {
            app.quit();
            return;
        }
        const QByteArray command = QByteArray(line).trimmed();
        if (command == "connect" && root) {
            auto importThenConnect = [](VpnController *controller) -> QCoro::Task<void> {
                co_await controller->importUri(QStringLiteral(
                    "hy2://secret@127.0.0.2:5678?obfs=salamander&obfs-password=pw&sni=bench.example.test#Bench"));
                co_await controller->connect();
            };
            startDetached(importThenConnect(root->controller()), QStringLiteral("Connect"));
        }
        else if (command == "hide")
            window->hide();
        else if (command == "quit")
            app.quit();
    });
    const int code = app.exec();
    if (root && root->controller()->status() != VpnStatus::disconnected) {
        startDetached(root->shutdown(), QStringLiteral("Shutdown"));
        QTimer::singleShot(3000, &app, &QCoreApplication::quit);
        app.exec();
    }
    return code;
}
