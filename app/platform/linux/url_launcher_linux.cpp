/*
 * Opens a URL by running xdg-open with the fully encoded URL as its single argument, awaiting its
 * start and its exit through QCoro. Success means xdg-open started, ended within the limit, exited
 * normally and returned code 0; every other outcome completes with false.
 */
#include "platform/url_launcher.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QCoro/QCoroProcess>

namespace {

Q_LOGGING_CATEGORY(lcLauncher, "velmora.launcher")

constexpr std::chrono::milliseconds kLauncherLimit{10000};

class XdgUrlLauncher final : public UrlLauncher {
public:
    QCoro::Task<bool> open(QUrl url) override
    {
        if (!url.isValid())
            co_return false;
        QProcess process;
        // xdg-open's error output is forwarded to this process's stderr, and its standard output
        // is discarded.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        auto coProcess = qCoro(process);
        // FullyEncoded turns spaces and non-ASCII characters into percent escapes, and the URL
        // goes in as one argument, so no shell splits it.
        const QStringList args{url.toString(QUrl::FullyEncoded)};
        if (!co_await coProcess.start(QStringLiteral("xdg-open"), args)) {
            qCWarning(lcLauncher, "xdg-open cannot be started: %s",
                      qUtf8Printable(process.errorString()));
            co_return false;
        }
        if (!co_await coProcess.waitForFinished(kLauncherLimit)) {
            // The launcher hands the URL over and normally ends at once; leave it be.
            process.kill();
            // Gives the killed child up to a second to end before the process object goes out of
            // scope.
            co_await coProcess.waitForFinished(std::chrono::milliseconds{1000});
            co_return false;
        }
        // A crash counts as failure even if its exit code reads 0.
        co_return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
};

} // namespace

std::shared_ptr<UrlLauncher> makeSystemUrlLauncher()
{
    return std::make_shared<XdgUrlLauncher>();
}
