/*
 * Assembles the Windows platform bundle: AMD64 core file names, standard directories, and
 * PowerShell or taskkill helpers.
 */
#include "platform/core_platform.h"
#include "platform/windows_commands.h"

CorePlatform makeCorePlatform()
{
    // One process runner is shared by all three helpers.
    const auto runner = makeProcessCommandRunner();
    return {CoreFileNames::windowsAmd64(), makeStandardAppDirectories(),
            makePowerShellArchiveExtractor(runner), makeTaskkillOrphanCoreKiller(runner),
            makePowerShellAdminRightsCheck(runner)};
}
