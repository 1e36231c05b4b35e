#pragma once

#include <memory>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/command_runner.h"
#include "platform/core_platform.h"

// Unpacks a .tar.gz with the system's tar, run directly (no shell). The member names are
// listed first; an archive with a member that is absolute or climbs out with ".." is
// refused before anything is unpacked.
std::shared_ptr<ArchiveExtractor> makeTarArchiveExtractor(std::shared_ptr<CommandRunner> runner);

// Ends (SIGKILL) the processes of this user that run a core with this client's
// configuration file: command line "<any program> run -c <configFile>". Other programs'
// cores, whatever their name, are left alone.
std::shared_ptr<OrphanCoreKiller> makeProcOrphanCoreKiller();

// Effective root, or CAP_NET_ADMIN in the effective capability set.
std::shared_ptr<AdminRightsCheck> makeLinuxAdminRightsCheck();

// Whether a /proc/<pid>/status text lists CAP_NET_ADMIN in its "CapEff:" line.
bool capEffHasNetAdmin(const QByteArray &statusText);

// Whether a NUL-separated /proc/<pid>/cmdline runs `configFile` as a core does.
bool runsCoreConfig(const QByteArray &cmdline, const QString &configFile);

// Whether a member name of an archive stays inside the directory it is unpacked into.
bool isSafeArchiveMember(const QString &name);
