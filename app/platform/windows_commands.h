#pragma once

#include <memory>

#include <QString>

#include "platform/command_runner.h"
#include "platform/core_platform.h"

// The Windows implementations that work through external programs: PowerShell's
// Expand-Archive, taskkill by image name, and the Administrators check in PowerShell.
// They need nothing but a CommandRunner, so they build everywhere and tests check the
// exact command lines with a fake runner; only the Windows platform factory uses them.

// A path inside a single-quoted PowerShell string: every "'" doubled.
QString powerShellQuoted(const QString &path);

std::shared_ptr<ArchiveExtractor> makePowerShellArchiveExtractor(std::shared_ptr<CommandRunner> runner);
std::shared_ptr<OrphanCoreKiller> makeTaskkillOrphanCoreKiller(std::shared_ptr<CommandRunner> runner);
std::shared_ptr<AdminRightsCheck> makePowerShellAdminRightsCheck(std::shared_ptr<CommandRunner> runner);
