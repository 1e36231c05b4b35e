/*
 * Provides the parts of the core platform that do not depend on the OS: file names built from the
 * compiled-in core version, a default that grants no core, and the per-user data directory under
 * Qt's generic data location.
 */
#include "platform/core_platform.h"

#include <QDir>
#include <QStandardPaths>

namespace {

constexpr auto kCoreVersion = VELMORA_CORE_VERSION;

class StandardAppDirectories final : public AppDirectories {
public:
    QString appDataDir() const override
    {
        return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
            .filePath(QStringLiteral("VelmoraVPN"));
    }
};

} // namespace

QString CoreFileNames::releasePath() const
{
    return QStringLiteral("/SagerNet/sing-box/releases/download/v%1/%2")
        .arg(QLatin1String(kCoreVersion), releaseArchive);
}

// Each chained arg call fills the lowest remaining marker. With suffix ".exe", fallback(42) gives
// "sing-box-<version>-42.exe". On Linux the empty suffix leaves no ending.
QString CoreFileNames::fallback(qint64 epochMs) const
{
    return QStringLiteral("sing-box-%1-%2%3").arg(QLatin1String(kCoreVersion)).arg(epochMs).arg(suffix);
}

CoreFileNames CoreFileNames::windowsAmd64()
{
    return {QStringLiteral("sing-box-" VELMORA_CORE_VERSION "-windows-amd64.zip"), QStringLiteral("sing-box.zip"),
            QStringLiteral("sing-box.exe"), QStringLiteral("sing-box-" VELMORA_CORE_VERSION ".exe"),
            QStringLiteral(".exe")};
}

CoreFileNames CoreFileNames::linuxAmd64()
{
    return {QStringLiteral("sing-box-" VELMORA_CORE_VERSION "-linux-amd64.tar.gz"), QStringLiteral("sing-box.tar.gz"),
            QStringLiteral("sing-box"), QStringLiteral("sing-box-" VELMORA_CORE_VERSION), QString()};
}

// Platforms that keep this default cannot hand out a privileged core, so the process itself must
// hold the rights.
QCoro::Task<std::optional<QString>> AdminRightsCheck::grantedCore(QString)
{
    co_return std::nullopt;
}

std::shared_ptr<AppDirectories> makeStandardAppDirectories()
{
    return std::make_shared<StandardAppDirectories>();
}
