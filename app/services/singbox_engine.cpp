#include "services/singbox_engine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QCoro/QCoroProcess>
#include <QCoro/QCoroTimer>

#include "models/errors.h"
#include "platform/timed_wait.h"
#include "services/precise_wait.h"

Q_LOGGING_CATEGORY(lcEngine, "velmora.engine")

namespace {

const QString kAdminMessage = QStringLiteral(
    "Для TUN нужен запуск от имени администратора.\n"
    "Закрой приложение и открой правой кнопкой → «Запуск от имени администратора».");

// Waits until the process has exited or the whole duration has passed (coarse timers may
// fire a little early, so the wait is repeated); true when it exited.
QCoro::Task<bool> waitForExit(QPointer<QProcess> process, std::chrono::milliseconds duration)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (!process || process->state() == QProcess::NotRunning)
            co_return true;
        const auto remaining = duration - std::chrono::milliseconds(clock.elapsed());
        if (remaining <= std::chrono::milliseconds::zero())
            co_return false;
        if (co_await waitForSignal(process.data(), &QProcess::finished, remaining))
            co_return true;
    }
}

} // namespace

SingBoxEngine::SingBoxEngine(std::shared_ptr<CoreProvisioner> provisioner, std::shared_ptr<AdminRightsCheck> admin,
                             SingBoxConfig config, SingBoxTimings timings)
    : m_provisioner(std::move(provisioner)), m_admin(std::move(admin)), m_config(std::move(config)), m_timings(timings)
{
}

SingBoxEngine::~SingBoxEngine()
{
    // A running core is only left here when the owner skipped stop(): end it without
    // waiting, and let the handle go once the process is reaped.
    for (QProcess *process : m_processes) {
        process->disconnect();
        if (process->state() == QProcess::NotRunning) {
            delete process;
        } else {
            QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
            process->kill();
        }
    }
}

void SingBoxEngine::releaseEndedProcesses()
{
    // Called when no operation waits on an earlier process any more (start, after stop).
    std::erase_if(m_processes, [](QProcess *process) {
        if (process->state() != QProcess::NotRunning)
            return false;
        process->disconnect();
        process->deleteLater();
        return true;
    });
}

// ---- supervision -------------------------------------------------------------------

QCoro::Task<void> SingBoxEngine::start(VpnProfile profile)
{
    co_await stop();
    co_await m_provisioner->killOrphanCores();

    // Without the rights, the platform may still run a core that holds them itself (on
    // Linux: the granted core, see grantedCore); that is settled once the core is known.
    const bool privileged = co_await hasAdminRights();
    if (!privileged && !m_admin->grantsCores())
        throw StateError(kAdminMessage);

    const std::optional<QString> config = co_await m_config.buildTunConfig(profile);
    if (!config)
        throw StateError(SingBoxConfig::unsupportedProtocolText());

    QString executable = co_await m_provisioner->ensureBinary();
    if (!privileged) {
        // Linux grant: a declined confirmation ends here with the same message.
        const std::optional<QString> granted = co_await m_admin->grantedCore(executable);
        if (!granted)
            throw StateError(kAdminMessage);
        executable = *granted;
    }

    const QString dir = co_await m_provisioner->workDir();
    const QString configPath = co_await m_provisioner->writeConfig(*config);
    m_configFile = configPath;

    m_buffer.clear();
    m_logTail.reset();

    releaseEndedProcesses();
    auto *process = new QProcess;
    m_processes.push_back(process);
    process->setProgram(executable);
    process->setArguments({QStringLiteral("run"), QStringLiteral("-c"), configPath});
    process->setWorkingDirectory(dir);
    process->setStandardInputFile(QProcess::nullDevice());
    m_collectingFrom = process;

    const auto readChannel = [this, process](QProcess::ProcessChannel channel) {
        const QByteArray chunk = channel == QProcess::StandardOutput ? process->readAllStandardOutput()
                                                                     : process->readAllStandardError();
        if (chunk.isEmpty() || process != m_collectingFrom)
            return;
        collect(chunk);
        emit output(channel, chunk);
    };
    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [readChannel] { readChannel(QProcess::StandardOutput); });
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [readChannel] { readChannel(QProcess::StandardError); });
    // The exit watcher: connected before the start-up watch waits, so it runs first.
    QObject::connect(process, &QProcess::finished, process, [this, process](int exitCode, QProcess::ExitStatus) {
        if (m_runningProcess == process) {
            m_runningProcess = nullptr;
            qCInfo(lcEngine, "core exited with code %d", exitCode);
            emit coreExited(exitCode);
        }
        // The handle is not deleted here: a coroutine may still be waiting on it (QCoro
        // resumes it through a queued call that a deleted object would swallow).
    });

    // Remembered before the start completes, so that an exit that comes before this
    // coroutine resumes still reaches the exit watcher as this process's exit.
    m_runningProcess = process;
    const bool started = co_await qCoro(process).start();
    if (!started) {
        const QString error = process->errorString();
        if (m_runningProcess == process)
            m_runningProcess = nullptr;
        if (m_collectingFrom == process)
            m_collectingFrom = nullptr;
        throw PlatformError(error);
    }

    // The start-up watch. Coarse timers may fire a little early, so the wait is repeated
    // until the full time has passed.
    std::optional<int> earlyExit;
    QElapsedTimer watch;
    watch.start();
    while (!earlyExit) {
        if (process->state() == QProcess::NotRunning) {
            earlyExit = process->exitCode();
            break;
        }
        const auto remaining = m_timings.startupWatch - std::chrono::milliseconds(watch.elapsed());
        if (remaining <= std::chrono::milliseconds::zero())
            break;
        const auto finished = co_await waitForSignal(process, &QProcess::finished, remaining);
        if (finished)
            earlyExit = std::get<0>(*finished);
    }
    if (earlyExit) {
        if (m_runningProcess == process)
            m_runningProcess = nullptr;
        QString message = QStringLiteral("sing-box завершился (код %1).").arg(*earlyExit);
        const QString tail = m_logTail.value_or(QString()).trimmed();
        if (!tail.isEmpty())
            message += QLatin1Char('\n') + tail;
        throw StateError(message);
    }
}

QCoro::Task<void> SingBoxEngine::stop()
{
    QPointer<QProcess> process = m_runningProcess;
    m_runningProcess = nullptr;  // the exit watcher stays silent from here on
    if (process && process->state() != QProcess::NotRunning) {
#ifdef Q_OS_WIN
        process->kill();  // console programs get no termination request on Windows
#else
        process->terminate();
#endif
        if (!co_await waitForExit(process, m_timings.stopGrace) && process) {
            qCInfo(lcEngine, "core ignored the termination request; killing it");
            process->kill();
            co_await waitForExit(process, m_timings.stopGrace);
        }
    }
    co_await m_provisioner->killOrphanCores();
}

QCoro::Task<bool> SingBoxEngine::hasAdminRights()
{
    try {
        co_return co_await m_admin->hasAdminRights();
    } catch (const std::exception &) {
        co_return false;
    }
}

void SingBoxEngine::collect(const QByteArray &chunk)
{
    m_buffer += QString::fromUtf8(chunk);  // invalid or split sequences become U+FFFD
    if (m_buffer.size() > kLogTailLimit)
        m_buffer = m_buffer.right(kLogTailKeep);
    m_logTail = m_buffer;
}
