/*
 * Assembles the Linux platform. The grant wraps the plain effective-uid and capability check, so a
 * user without the right can still get a core.
 */
#include "platform/core_platform.h"
#include "platform/linux/core_grant_linux.h"
#include "platform/linux/linux_core_tools.h"

CorePlatform makeCorePlatform()
{
    return {CoreFileNames::linuxAmd64(), makeStandardAppDirectories(),
            makeTarArchiveExtractor(makeProcessCommandRunner()), makeProcOrphanCoreKiller(),
            makeGrantingAdminRightsCheck(makeLinuxAdminRightsCheck())};
}
