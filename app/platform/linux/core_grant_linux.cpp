/*
 * Finds or installs a root-owned copy of the core that carries CAP_NET_ADMIN as a file capability.
 * grantedCore hashes the real core file and looks for a copy at the grant path that passes the
 * ownership, mode and capability checks and has the same SHA-256. If there is none, it runs the
 * helper through pkexec and then checks the result the same way. The checks read the file's stat
 * data and its security.capability attribute directly, and the paths are read again on every
 * grant.
 */
#include "platform/linux/core_grant_linux.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>

#include "models/errors.h"

Q_LOGGING_CATEGORY(lcGrant, "velmora.grant")

#ifndef VELMORA_GRANT_ROOT
#define VELMORA_GRANT_ROOT "/var/lib/velmora-vpn"
#endif
#ifndef VELMORA_CORE_GRANT_HELPER
#define VELMORA_CORE_GRANT_HELPER "/usr/libexec/velmora-vpn/velmora-core-grant"
#endif

namespace {

constexpr int kPkexecDismissed = 126;     // the authentication dialog was dismissed
constexpr int kPkexecNotAuthorized = 127; // not authorised, or no authentication agent

QString fromEnvironment(const char *name, const QString &compiledIn)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? compiledIn : value;
}

// Owned by root and writable by nobody else.
bool rootOnly(const QString &path, bool wantDirectory)
{
    // lstat does not follow a symbolic link, so a link at the path is neither a regular file nor a
    // directory and fails the check.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    const bool kindMatches = wantDirectory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    // Group or other write bits fail the check even when root is the owner: mode 0775 is refused
    // and 0755 passes.
    return kindMatches && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QByteArray fileSha256(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        throw PlatformError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    return hash.result().toHex();
}

class GrantingAdminRightsCheck final : public AdminRightsCheck {
public:
    explicit GrantingAdminRightsCheck(std::shared_ptr<AdminRightsCheck> check) : m_check(std::move(check)) {}

    QCoro::Task<bool> hasAdminRights() override { return m_check->hasAdminRights(); }
    bool grantsCores() const override { return true; }

    QCoro::Task<std::optional<QString>> grantedCore(QString executable) override
    {
        // The helper opens the file without following links: hand it the real file.
        const QString source = QFileInfo(executable).canonicalFilePath();
        if (source.isEmpty())
            throw PlatformError(QStringLiteral("Cannot read %1").arg(executable));
        const QByteArray digest = fileSha256(source);
        // The paths are taken afresh on each call and kept in m_paths, which isGrantedCopy reads,
        // so this must come before the first check.
        m_paths = coreGrantPaths();
        // An existing copy counts only when its bytes match this core's. A copy of another build
        // falls through to a new install.
        if (isGrantedCopy(digest))
            co_return m_paths.grantedCore;

        if (!QFileInfo(m_paths.pkexec).isExecutable() || !QFileInfo(m_paths.helper).isFile()) {
            qCWarning(lcGrant, "cannot ask for the core's rights: %s or %s is missing",
                      qUtf8Printable(m_paths.pkexec), qUtf8Printable(m_paths.helper));
            co_return std::nullopt;
        }
        qCInfo(lcGrant, "asking to install %s with CAP_NET_ADMIN", qUtf8Printable(source));
        QProcess process;
        process.setProgram(m_paths.pkexec);
        process.setArguments({m_paths.helper, QStringLiteral("install"), source, QString::fromLatin1(digest)});
        // pkexec's text agent (a terminal without a graphical agent) reads the password here.
        process.setInputChannelMode(QProcess::ForwardedInputChannel);
        if (!co_await qCoro(process).start()) {
            qCWarning(lcGrant, "cannot start %s: %s", qUtf8Printable(m_paths.pkexec),
                      qUtf8Printable(process.errorString()));
            co_return std::nullopt;
        }
        // No time limit: an administrator is typing a password.
        if (process.state() != QProcess::NotRunning)
            co_await qCoro(&process, &QProcess::finished);
        // A crash maps to -1, which matches neither pkexec code, so it is thrown below as a failed
        // install.
        const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // Both declined cases give none rather than an error, so the caller sees no failure
        // message.
        if (code == kPkexecDismissed || code == kPkexecNotAuthorized) {
            qCInfo(lcGrant, "the administrator confirmation was declined (%d)", code);
            co_return std::nullopt;
        }
        if (code != 0) {
            const QString reason = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
            throw StateError(QStringLiteral("Не удалось установить ядро с правами для TUN (код %1)%2")
                                 .arg(code)
                                 .arg(reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
        }
        // A zero exit alone is not trusted: the copy must again be root-owned, carry the
        // capability and match the digest.
        if (!isGrantedCopy(digest))
            throw StateError(QStringLiteral("Ядро установлено в %1, но право CAP_NET_ADMIN на нём не действует.")
                                 .arg(m_paths.grantedCore));
        co_return m_paths.grantedCore;
    }

private:
    bool isGrantedCopy(const QByteArray &digest) const
    {
        // The ownership and capability test runs first, so a copy that fails it is never read. A
        // copy that cannot be read counts as absent.
        if (!isGrantedCoreFile(m_paths.grantedCore))
            return false;
        try {
            return fileSha256(m_paths.grantedCore) == digest;
        } catch (const std::exception &) {
            return false;
        }
    }

    std::shared_ptr<AdminRightsCheck> m_check;
    CoreGrantPaths m_paths;  // taken when a grant is sought
};

} // namespace

CoreGrantPaths coreGrantPaths()
{
    // Each path takes its environment variable when that is set and non-empty. The granted core is
    // named after the compiled-in version, so a new version gets its own copy.
    const QString root = fromEnvironment("VELMORA_CORE_GRANT_ROOT", QStringLiteral(VELMORA_GRANT_ROOT));
    return {QDir(root).filePath(QStringLiteral("core/sing-box-" VELMORA_CORE_VERSION)),
            fromEnvironment("VELMORA_CORE_GRANT_HELPER", QStringLiteral(VELMORA_CORE_GRANT_HELPER)),
            fromEnvironment("VELMORA_HOST_PKEXEC", QStringLiteral("/usr/bin/pkexec"))};
}

bool fileCapabilityHasNetAdmin(const QByteArray &attribute)
{
    constexpr quint32 kRevisionMask = 0xFF000000;
    constexpr quint32 kEffectiveFlag = 0x000001;
    constexpr int kCapNetAdmin = 12;
    if (attribute.size() < 12)
        return false;
    // Reads the 32-bit word at `index` as little-endian: the bytes 01 00 00 02 give 0x02000001.
    const auto word = [&attribute](int index) {
        quint32 value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | static_cast<quint8>(attribute.at(index * 4 + i));
        return value;
    };
    const quint32 magic = word(0);
    const quint32 revision = magic & kRevisionMask;
    // The revision byte fixes the exact size. 0x02000001 is revision 2 with the effective flag, so
    // the attribute must be 20 bytes long. Any other length or revision is refused.
    const int expectedSize = revision == 0x01000000 ? 12 : revision == 0x02000000 ? 20 : revision == 0x03000000 ? 24 : -1;
    if (expectedSize < 0 || attribute.size() != expectedSize)
        return false;
    // Only the low permitted word is read, and it holds CAP_NET_ADMIN at bit 12 (0x1000). The
    // effective flag in bit 0 of the magic must also be set.
    return (magic & kEffectiveFlag) != 0 && (word(1) & (1U << kCapNetAdmin)) != 0;
}

bool isGrantedCoreFile(const QString &path)
{
    const QFileInfo info(path);
    // The folder must also be root's alone, so only root can replace the file within it.
    if (!rootOnly(path, false) || !info.isExecutable() || !rootOnly(info.absolutePath(), true))
        return false;
    const QByteArray name = QFile::encodeName(path);
    // 64 bytes is more than the largest layout (24 bytes). A missing or larger attribute makes
    // getxattr fail, which gives false.
    QByteArray attribute(64, '\0');
    const ssize_t size = ::getxattr(name.constData(), "security.capability", attribute.data(),
                                    static_cast<size_t>(attribute.size()));
    if (size <= 0)
        return false;
    attribute.resize(size);
    return fileCapabilityHasNetAdmin(attribute);
}

std::shared_ptr<AdminRightsCheck> makeGrantingAdminRightsCheck(std::shared_ptr<AdminRightsCheck> check)
{
    return std::make_shared<GrantingAdminRightsCheck>(std::move(check));
}
