/*
 * Carries out the Linux core tasks with system facilities. The tar extractor checks the listed
 * member names before it unpacks anything. The orphan killer scans /proc for command lines that
 * run this client's configuration. The rights check reads the effective uid and the CapEff mask.
 * The parsing steps are free functions, so they can be fed texts directly.
 */
#include "platform/linux/linux_core_tools.h"

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "models/errors.h"

namespace {

const QString kUnpackFailed = QStringLiteral("Распаковка sing-box не удалась: ");

class TarArchiveExtractor final : public ArchiveExtractor {
public:
    explicit TarArchiveExtractor(std::shared_ptr<CommandRunner> runner) : m_runner(std::move(runner)) {}

    QCoro::Task<void> extract(QString archive, QString destination) override
    {
        // Listing first means no file is written unless every member name passes
        // isSafeArchiveMember.
        const QStringList listArguments{QStringLiteral("-t"), QStringLiteral("-z"), QStringLiteral("-f"), archive};
        const CommandResult listing = co_await m_runner->run(QStringLiteral("tar"), listArguments);
        if (listing.exitCode != 0)
            throw StateError(kUnpackFailed + QString::fromLocal8Bit(listing.standardError));
        const QStringList members =
            QString::fromLocal8Bit(listing.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &member : members) {
            if (!isSafeArchiveMember(member))
                throw StateError(kUnpackFailed + QStringLiteral("archive member \"%1\" points outside the extract directory").arg(member));
        }
        // --no-same-owner keeps the unpacked files owned by the user running tar rather than by
        // the owner recorded in the archive.
        const QStringList arguments{QStringLiteral("-x"), QStringLiteral("-z"),
                                    QStringLiteral("--no-same-owner"), QStringLiteral("-f"), archive,
                                    QStringLiteral("-C"), destination};
        const CommandResult result = co_await m_runner->run(QStringLiteral("tar"), arguments);
        if (result.exitCode != 0)
            throw StateError(kUnpackFailed + QString::fromLocal8Bit(result.standardError));
    }

private:
    std::shared_ptr<CommandRunner> m_runner;
};

class ProcOrphanCoreKiller final : public OrphanCoreKiller {
public:
    QCoro::Task<void> killOrphanCores(QString configFile) override
    {
        const QDir proc(QStringLiteral("/proc"));
        const qint64 self = static_cast<qint64>(::getpid());
        const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool isPid = false;
            const qint64 pid = entry.toLongLong(&isPid);
            // Non-numeric entries such as "self" are not processes. This process is skipped so it
            // never kills itself.
            if (!isPid || pid == self)
                continue;
            QFile cmdline(proc.filePath(entry + QStringLiteral("/cmdline")));
            // A process that has ended, or whose cmdline cannot be opened, is skipped.
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            if (runsCoreConfig(cmdline.readAll(), configFile))
                ::kill(static_cast<pid_t>(pid), SIGKILL);  // failures (gone, not ours) are ignored
        }
        co_return;
    }
};

class LinuxAdminRightsCheck final : public AdminRightsCheck {
public:
    QCoro::Task<bool> hasAdminRights() override
    {
        // Effective root holds every capability, so /proc is not read.
        if (::geteuid() == 0)
            co_return true;
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            co_return false;
        co_return capEffHasNetAdmin(status.readAll());
    }
};

} // namespace

bool capEffHasNetAdmin(const QByteArray &statusText)
{
    constexpr int kCapNetAdmin = 12;
    for (const QByteArray &line : statusText.split('\n')) {
        if (!line.startsWith("CapEff:"))
            continue;
        bool ok = false;
        // The mask after "CapEff:" is hex: 0000000000001000 sets bit 12, CAP_NET_ADMIN. An
        // unparsable mask gives false, and only the first CapEff line is read.
        const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
        return ok && (mask & (1ULL << kCapNetAdmin)) != 0;
    }
    return false;
}

bool runsCoreConfig(const QByteArray &cmdline, const QString &configFile)
{
    const QList<QByteArray> arguments = cmdline.split('\0');
    // program, "run", "-c", path, then the empty piece after the final NUL
    if (arguments.size() < 4)
        return false;
    // "sing-box\0run\0-c\0/cfg.json\0" splits into five pieces and matches for /cfg.json. The
    // program name itself is never compared.
    return arguments.at(1) == "run" && arguments.at(2) == "-c"
        && QString::fromLocal8Bit(arguments.at(3)) == configFile;
}

bool isSafeArchiveMember(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    // Only whole ".." parts are refused: "a/../b" fails, while "a/..b" and "./a" pass.
    return !parts.contains(QStringLiteral(".."));
}

std::shared_ptr<ArchiveExtractor> makeTarArchiveExtractor(std::shared_ptr<CommandRunner> runner)
{
    return std::make_shared<TarArchiveExtractor>(std::move(runner));
}

std::shared_ptr<OrphanCoreKiller> makeProcOrphanCoreKiller()
{
    return std::make_shared<ProcOrphanCoreKiller>();
}

std::shared_ptr<AdminRightsCheck> makeLinuxAdminRightsCheck()
{
    return std::make_shared<LinuxAdminRightsCheck>();
}
