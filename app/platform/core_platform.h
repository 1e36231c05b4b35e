#pragma once

#include <memory>
#include <optional>

#include <QString>
#include <QCoro/QCoroTask>

// What differs per OS around the core program: file names, unpacking the release archive,
// ending stray cores, the administrator check and the per-user data directory.

// File names of the core and its release archive.
struct CoreFileNames {
    QString releaseArchive;  // file name of the release download, e.g. "sing-box-1.12.12-windows-amd64.zip"
    QString archiveFile;     // the downloaded archive in the working directory, e.g. "sing-box.zip"
    QString executable;      // the executable inside the archive, also the earlier clients' name: "sing-box.exe"
    QString installed;       // the installed, versioned executable: "sing-box-1.12.12.exe"
    QString suffix;          // ".exe" on Windows, "" elsewhere

    QString releasePath() const;           // "/SagerNet/sing-box/releases/download/v1.12.12/" + releaseArchive
    QString fallback(qint64 epochMs) const;  // "sing-box-1.12.12-" + epochMs + suffix

    static CoreFileNames windowsAmd64();
    static CoreFileNames linuxAmd64();
};

// Unpacks an archive into a directory that exists.
class ArchiveExtractor {
public:
    virtual ~ArchiveExtractor() = default;
    // Throws StateError "Распаковка sing-box не удалась: …" when unpacking fails, or the
    // process-start error when the unpacking program cannot be started.
    virtual QCoro::Task<void> extract(QString archive, QString destination) = 0;
};

// Ends core processes left running (by a crash of the client, or another copy of it).
class OrphanCoreKiller {
public:
    virtual ~OrphanCoreKiller() = default;
    // `configFile` is the configuration this client runs its core with. Never throws.
    virtual QCoro::Task<void> killOrphanCores(QString configFile) = 0;
};

// Whether this process may create a TUN interface.
class AdminRightsCheck {
public:
    virtual ~AdminRightsCheck() = default;
    // Never throws: a check that cannot run gives false.
    virtual QCoro::Task<bool> hasAdminRights() = 0;

    // For a process without the rights: the program to run in place of the verified
    // core `executable`, one that holds the rights itself (on Linux a root-owned copy
    // with CAP_NET_ADMIN, installed after one administrator confirmation). None when
    // the platform has no such way or the confirmation was declined; throws when the
    // installation failed. Default: none (Windows elevates the whole client instead).
    virtual QCoro::Task<std::optional<QString>> grantedCore(QString executable);
    // Whether grantedCore can give a core at all; when not, a process without the rights
    // fails before anything is built or downloaded.
    virtual bool grantsCores() const { return false; }
};

// The per-user application data directory (it need not exist yet).
class AppDirectories {
public:
    virtual ~AppDirectories() = default;
    virtual QString appDataDir() const = 0;
};

// The platform's per-user location for this application ("VelmoraVPN" under the user's
// local application data).
std::shared_ptr<AppDirectories> makeStandardAppDirectories();

struct CorePlatform {
    CoreFileNames names;
    std::shared_ptr<AppDirectories> directories;
    std::shared_ptr<ArchiveExtractor> extractor;
    std::shared_ptr<OrphanCoreKiller> orphans;
    std::shared_ptr<AdminRightsCheck> admin;
};

// The implementations of the OS this is built for (linux/ or windows/).
CorePlatform makeCorePlatform();
