#include "services/singbox_engine.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include "models/errors.h"

Q_LOGGING_CATEGORY(lcEngine, "velmora.engine")

namespace {

const QString kAdminMessage = QStringLiteral(
    "Для TUN нужен запуск от имени администратора.\n"
    "Закрой приложение и открой правой кнопкой → «Запуск от имени администратора».");
const QString kUnsupportedMessage =
    QStringLiteral("Этот протокол пока не поддерживается для Connect (нужен Hysteria2 / hy2).");

// Writes a whole file in one step: the old content stays until the new one is on disk.
void writeFileAtomically(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw PlatformError(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}

} // namespace

SingBoxEngine::SingBoxEngine(CorePlatform platform, SingBoxConfig config, SingBoxTimings timings)
    : m_platform(std::move(platform)), m_config(std::move(config)), m_timings(timings)
{
}

SingBoxEngine::~SingBoxEngine()
{
    // Only reached with a running core when the owner skipped stop(): end the core
    // without waiting, and let the handle go once the process is reaped.
    QProcess *processes[] = {m_runningProcess.data(), m_collectingFrom.data()};
    for (QProcess *process : processes) {
        if (!process || (process == processes[1] && processes[0] == processes[1]))
            continue;
        process->disconnect();
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
        } else {
            QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
            process->kill();
        }
    }
}

// ---- supervision -------------------------------------------------------------------

QCoro::Task<void> SingBoxEngine::start(VpnProfile profile)
{
    co_await stop();
    co_await killOrphanCores();

    if (!co_await hasAdminRights())
        throw StateError(kAdminMessage);

    const std::optional<QString> config = co_await m_config.buildTunConfig(profile);
    if (!config)
        throw StateError(kUnsupportedMessage);

    const QString executable = co_await ensureBinary();

    const QString dir = co_await workDir();
    const QString configPath = QDir(dir).filePath(QStringLiteral("config.json"));
    m_configFile = configPath;
    writeFileAtomically(configPath, config->toUtf8());

    m_buffer.clear();
    m_logTail.reset();

    auto *process = new QProcess;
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
        if (onOutput)
            onOutput(channel, chunk);
        collect(chunk);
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
            if (onCoreExit)
                onCoreExit(exitCode);
        }
        process->deleteLater();  // its remaining output has been read before this signal
    });

    const bool started = co_await qCoro(process).start();
    if (!started) {
        const QString error = process->errorString();
        if (m_collectingFrom == process)
            m_collectingFrom = nullptr;
        process->deleteLater();
        throw PlatformError(error);
    }
    m_runningProcess = process;

    std::optional<int> earlyExit;
    if (process->state() == QProcess::NotRunning) {
        earlyExit = process->exitCode();
    } else {
        const auto finished = co_await qCoro(process, &QProcess::finished, m_timings.startupWatch);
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
        const auto ended = co_await qCoro(process.data(), &QProcess::finished, m_timings.stopGrace);
        if (!ended && process && process->state() != QProcess::NotRunning) {
            qCInfo(lcEngine, "core ignored the termination request; killing it");
            process->kill();
            co_await qCoro(process.data(), &QProcess::finished, m_timings.stopGrace);
        }
    }
    co_await killOrphanCores();
}

QCoro::Task<bool> SingBoxEngine::hasAdminRights()
{
    try {
        co_return co_await m_platform.admin->hasAdminRights();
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
