// Provisioning of the core executable: the working directory, the release download with
// its digest check, unpacking, installation under the versioned name, and cleanup.
#include "services/core_provisioner.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

#include "models/errors.h"
#include "services/precise_wait.h"

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace {

// The core version compiled in through a build macro; ensureBinary writes it into the VERSION file
// after each fresh download.
constexpr auto kCoreVersion = VELMORA_CORE_VERSION;
// How many removals tryDelete tries before it only logs a warning.
constexpr int kDeleteAttempts = 4;

// Writes a whole file in one step: the old content stays until the new one is on disk.
void writeWholeFile(const QString &path, const QByteArray &content)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // open, a short write or a failed commit leaves the old file as it was and raises
    // PlatformError with the file's error text.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw PlatformError(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}

void makeExecutable(const QString &path)
{
    // Owner gets read, write and execute; group and others get read and execute but no write.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                                    | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup
                                    | QFile::ReadOther | QFile::ExeOther);
}

// The bytes of a hex digest setting, or empty when it is not 64 hex digits.
QByteArray digestBytes(const QString &hex)
{
    // Surrounding whitespace is dropped first, so a value with a trailing newline still passes the
    // length check.
    const QString trimmed = hex.trimmed();
    if (trimmed.size() != 64)
        return {};
    // Every character must be a decimal digit or a to f in either case; a single other character
    // gives an empty result, which downloadSingBox reports as a malformed setting.
    for (const QChar c : trimmed) {
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return {};
    }
    // 64 hex digits become 32 bytes, the length of the SHA-256 digest compared against the
    // download.
    return QByteArray::fromHex(trimmed.toLatin1());
}

} // namespace

CoreProvisioner::CoreProvisioner(CorePlatform platform, const ServiceSettings &settings, CoreProvisionerTimings timings)
    : m_platform(std::move(platform)), m_settings(settings), m_timings(timings), m_downloader(settings.testCaFile)
{
}

QString CoreProvisioner::releaseUrl() const
{
    const ServiceSettings &settings = m_settings;
    // A test release URL, when set, replaces the host and the platform's release path entirely.
    if (!settings.testCoreReleaseUrl.isEmpty())
        return settings.testCoreReleaseUrl;
    return QStringLiteral("https://") + settings.coreReleaseHost + m_platform.names.releasePath();
}

QCoro::Task<QString> CoreProvisioner::workDir()
{
    // Checked on every call, so a directory removed between calls is created again; a failing
    // mkpath raises PlatformError.
    const QString dir = QDir(m_platform.directories->appDataDir()).filePath(QStringLiteral("sing-box"));
    if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir))
        throw PlatformError(QStringLiteral("Cannot create directory %1").arg(QDir::toNativeSeparators(dir)));
    co_return dir;
}

QString CoreProvisioner::configFile() const
{
    // The same path workDir builds, but without creating the directory, so it can be given to the
    // orphan handler without awaiting.
    return QDir(QDir(m_platform.directories->appDataDir()).filePath(QStringLiteral("sing-box")))
        .filePath(QStringLiteral("config.json"));
}

QCoro::Task<QString> CoreProvisioner::writeConfig(QString content)
{
    // Awaited only so that the directory exists before the file is written into it.
    co_await workDir();
    const QString path = configFile();
    writeWholeFile(path, content.toUtf8());
    co_return path;
}

QCoro::Task<QString> CoreProvisioner::binaryFile()
{
    const QString dir = co_await workDir();
    co_return QDir(dir).filePath(m_platform.names.installed);
}

QCoro::Task<QString> CoreProvisioner::ensureBinary()
{
    // A configured executable skips the download entirely; it is only checked for being an
    // executable file, and its absolute path is returned.
    const QString configured = m_settings.coreExecutable;
    if (!configured.isEmpty()) {
        // An installed core (e.g. a distribution's package) is run as it is.
        const QFileInfo info(configured);
        if (!info.isFile() || !info.isExecutable())
            throw StateError(QStringLiteral("Программа sing-box из настройки core_executable не найдена или не запускается: ")
                             + QDir::toNativeSeparators(configured));
        co_return info.absoluteFilePath();
    }

    const QString target = co_await binaryFile();
    const QFileInfo info(target);
    // An existing file counts as installed only when it is larger than kMinimumExecutableSize, so
    // an empty or cut-off file leads to a new download.
    if (info.isFile() && info.size() > kMinimumExecutableSize)
        co_return target;

    // Cores left running by earlier runs are ended first; this never fails and always ends with
    // the orphanPause wait.
    co_await killOrphanCores();
    const QString installed = co_await downloadSingBox(target);
    const QString dir = co_await workDir();
    // Only the installed name is kept: any file under the plain executable name in the work
    // directory is removed.
    co_await tryDelete(QDir(dir).filePath(m_platform.names.executable));
    writeWholeFile(QDir(dir).filePath(QStringLiteral("VERSION")), QByteArray(kCoreVersion));
    co_return installed;
}

QCoro::Task<QString> CoreProvisioner::downloadSingBox(QString target)
{
    const ServiceSettings &settings = m_settings;
    // Unverified code is never run: without an expected digest nothing is downloaded.
    if (settings.coreArchiveSha256.trimmed().isEmpty())
        throw StateError(QStringLiteral("Загрузка sing-box невозможна: не задана контрольная сумма архива "
                                        "(настройка core_archive_sha256). Укажи её или установи sing-box "
                                        "и задай путь в настройке core_executable."));
    // The blank case was refused just above, so an empty result here means the value is not 64 hex
    // digits.
    const QByteArray expectedDigest = digestBytes(settings.coreArchiveSha256);
    if (expectedDigest.isEmpty())
        throw StateError(QStringLiteral("Загрузка sing-box невозможна: настройка core_archive_sha256 должна "
                                        "содержать 64 шестнадцатеричные цифры."));

    const QUrl url(releaseUrl());
    const DownloadResult download = co_await m_downloader.get(url, m_timings.downloadLimit);
    // Checks run in this order: timeout, then a status other than 200, then a network error, then
    // a missing status; an answer carrying both a 404 and a network error is thus reported as the
    // 404.
    if (download.timedOut)
        throw PlatformError(QStringLiteral("Download of sing-box timed out after %1 ms")
                                .arg(m_timings.downloadLimit.count()));
    if (download.status && *download.status != 200)
        throw StateError(QStringLiteral("Не удалось скачать sing-box (%1)").arg(*download.status));
    if (download.error != QNetworkReply::NoError)
        throw PlatformError(download.errorText);
    if (!download.status)
        throw PlatformError(QStringLiteral("No HTTP status in the answer from %1").arg(url.host()));
    const QByteArray &archive = download.body;

    // The digest, before anything is written.
    if (QCryptographicHash::hash(archive, QCryptographicHash::Sha256) != expectedDigest)
        throw StateError(QStringLiteral("Архив sing-box не прошёл проверку: его контрольная сумма SHA-256 "
                                        "не совпадает с ожидаемой. Ничего не установлено."));

    // Write, unpack, find.
    const QString dir = co_await workDir();
    const QDir work(dir);
    const QString archivePath = work.filePath(m_platform.names.archiveFile);
    // The archive reaches the disk only after its digest matched.
    writeWholeFile(archivePath, archive);
    const QString extractPath = work.filePath(QStringLiteral("extract"));
    // An existing extract directory is reused as it is; earlier content in it is not cleared
    // first.
    if (!QFileInfo(extractPath).isDir() && !QDir().mkpath(extractPath))
        throw PlatformError(QStringLiteral("Cannot create directory %1").arg(QDir::toNativeSeparators(extractPath)));
    co_await m_platform.extractor->extract(archivePath, extractPath);
    const std::optional<QString> found = co_await findExe(extractPath);
    if (!found)
        throw StateError(m_platform.names.executable + QStringLiteral(" не найден в архиве"));

    // Stage, then move into place; a target that cannot be replaced gets a fallback.
    const QString staging = target + QStringLiteral(".new");
    // A leftover staging file is removed first because QFile::copy does not overwrite an existing
    // destination.
    co_await tryDelete(staging);
    {
        // The file system's error goes to the user unchanged.
        QFile source(*found);
        if (!source.copy(staging))
            throw PlatformError(source.errorString());
    }
    makeExecutable(staging);
    // The old target goes first because QFile::rename does not replace an existing file.
    if (QFileInfo::exists(target))
        co_await tryDelete(target);
    QString installed = target;
    if (!QFile::rename(staging, target)) {
        // When the target cannot be replaced, the copy gets a name built from the current time in
        // milliseconds, so each such install lands under a new name; the staging file is copied
        // there and then removed.
        installed = work.filePath(m_platform.names.fallback(QDateTime::currentMSecsSinceEpoch()));
        qCWarning(lcEngine, "cannot replace %s; installing %s", qUtf8Printable(target), qUtf8Printable(installed));
        QFile staged(staging);
        if (!staged.copy(installed))
            throw PlatformError(staged.errorString());
        makeExecutable(installed);
        co_await tryDelete(staging);
    }

    // Cleanup; errors are ignored.
    if (QFile::remove(archivePath))
        QDir(extractPath).removeRecursively();
    // Either the target or the fallback path; callers run whichever is returned.
    co_return installed;
}

QCoro::Task<std::optional<QString>> CoreProvisioner::findExe(QString directory)
{
    // Names are compared in lower case on both sides, so any letter case of the executable in the
    // archive matches.
    const QString wanted = m_platform.names.executable.toLower();
    // Symbolic links are neither followed nor taken.
    QDirIterator it(directory, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The first matching regular file the iterator reaches is returned; directories and links are
    // skipped.
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !info.isFile())
            continue;
        if (info.fileName().toLower() == wanted)
            co_return info.filePath();
    }
    co_return std::nullopt;
}

QCoro::Task<void> CoreProvisioner::tryDelete(QString path)
{
    // The wait grows with each failure: with a step of 100 ms the waits are 100, 200, 300 and 400
    // ms, 1000 ms in all, and after the fourth failure only a warning is logged.
    for (int failures = 1; failures <= kDeleteAttempts; ++failures) {
        const QFileInfo info(path);
        // A dangling symbolic link reports that it does not exist yet is still a link, so it is
        // still removed.
        if (!info.exists() && !info.isSymLink())
            co_return;
        if (QFile::remove(path))
            co_return;
        co_await preciseWait(m_timings.deleteRetryStep * failures);
    }
    qCWarning(lcEngine, "cannot delete %s", qUtf8Printable(path));
}

QCoro::Task<void> CoreProvisioner::killOrphanCores()
{
    // Any failure of the orphan handler is swallowed here.
    try {
        co_await m_platform.orphans->killOrphanCores(configFile());
    } catch (const std::exception &) {
        // Never fails: a core that cannot be ended shows up when the new one starts.
    }
    // The pause is taken whether or not ending the orphans succeeded.
    co_await preciseWait(m_timings.orphanPause);
}
