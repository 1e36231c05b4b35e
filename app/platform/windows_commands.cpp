/*
 * Implements archive extraction, the ending of orphan cores and the administrator check by running
 * powershell or taskkill through a shared CommandRunner. Each class holds the runner and awaits
 * one command, or one per image name. Paths go into single-quoted PowerShell strings through
 * powerShellQuoted. Extraction throws on a nonzero exit code, the killer swallows every failure,
 * and the admin check turns any failure into false.
 */
#include "platform/windows_commands.h"

#include <QDir>

#include "models/errors.h"

namespace {

const QString kPowerShell = QStringLiteral("powershell");

class PowerShellArchiveExtractor final : public ArchiveExtractor {
public:
    explicit PowerShellArchiveExtractor(std::shared_ptr<CommandRunner> runner) : m_runner(std::move(runner)) {}

    QCoro::Task<void> extract(QString archive, QString destination) override
    {
        // Both paths sit inside '...' literals, and quoting doubles each apostrophe, so C:\a'b
        // becomes 'C:\a''b' and cannot end the string early; -Force lets existing files in the
        // destination be overwritten.
        const QString command = QStringLiteral("Expand-Archive -Path '") + powerShellQuoted(archive)
            + QStringLiteral("' -DestinationPath '") + powerShellQuoted(destination)
            + QStringLiteral("' -Force");
        const QStringList arguments{QStringLiteral("-NoProfile"), QStringLiteral("-Command"), command};
        const CommandResult result = co_await m_runner->run(kPowerShell, arguments);
        // Only the exit code decides; the message carries stderr decoded in the local 8-bit code
        // page.
        if (result.exitCode != 0)
            throw StateError(QStringLiteral("Распаковка sing-box не удалась: ")
                             + QString::fromLocal8Bit(result.standardError));
    }

private:
    std::shared_ptr<CommandRunner> m_runner;
};

class TaskkillOrphanCoreKiller final : public OrphanCoreKiller {
public:
    explicit TaskkillOrphanCoreKiller(std::shared_ptr<CommandRunner> runner) : m_runner(std::move(runner)) {}

    // Windows cannot tell whose configuration a core runs without more rights than
    // taskkill needs, so every process of either image name is ended.
    QCoro::Task<void> killOrphanCores(QString) override
    {
        // The second literal is joined at compile time with the VELMORA_CORE_VERSION macro to form
        // the versioned image name.
        for (const char *image : {"sing-box.exe", "sing-box-" VELMORA_CORE_VERSION ".exe"}) {
            try {
                const QStringList arguments{QStringLiteral("/F"), QStringLiteral("/IM"), QLatin1String(image)};
                // The result is not inspected, so a nonzero taskkill exit is ignored just like a
                // thrown failure.
                co_await m_runner->run(QStringLiteral("taskkill"), arguments);
            } catch (const std::exception &) {
                // Not started, or nothing to end: both are fine here.
            }
        }
    }

private:
    std::shared_ptr<CommandRunner> m_runner;
};

class PowerShellAdminRightsCheck final : public AdminRightsCheck {
public:
    explicit PowerShellAdminRightsCheck(std::shared_ptr<CommandRunner> runner) : m_runner(std::move(runner)) {}

    QCoro::Task<bool> hasAdminRights() override
    {
        try {
            const QStringList arguments{
                QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                QStringLiteral("([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::"
                               "GetCurrent()).IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)")};
            const CommandResult result = co_await m_runner->run(kPowerShell, arguments);
            // PowerShell prints True or False; after trimming and lower-casing, only an exact
            // "true" grants rights, and any other output counts as none.
            co_return QString::fromLocal8Bit(result.standardOutput).trimmed().toLower()
                == QLatin1String("true");
        } catch (const std::exception &) {
            co_return false;
        }
    }

private:
    std::shared_ptr<CommandRunner> m_runner;
};

} // namespace

QString powerShellQuoted(const QString &path)
{
    // Slashes become backslashes before quotes are doubled, so C:/x/it's becomes C:\x\it''s.
    QString quoted = QDir::toNativeSeparators(path);
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return quoted;
}

std::shared_ptr<ArchiveExtractor> makePowerShellArchiveExtractor(std::shared_ptr<CommandRunner> runner)
{
    return std::make_shared<PowerShellArchiveExtractor>(std::move(runner));
}

std::shared_ptr<OrphanCoreKiller> makeTaskkillOrphanCoreKiller(std::shared_ptr<CommandRunner> runner)
{
    return std::make_shared<TaskkillOrphanCoreKiller>(std::move(runner));
}

std::shared_ptr<AdminRightsCheck> makePowerShellAdminRightsCheck(std::shared_ptr<CommandRunner> runner)
{
    return std::make_shared<PowerShellAdminRightsCheck>(std::move(runner));
}
