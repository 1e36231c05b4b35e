#pragma once

// The Linux client runs as the user who started it. Only the core needs CAP_NET_ADMIN
// for its TUN device, and it gets it as a file capability on a root-owned copy in a
// system folder: the first connect that lacks the right asks once, through pkexec, for
// the privileged helper velmora-core-grant to install the verified core there (see
// tools/core-grant). Later connects find that copy and run it without asking.

#include <memory>

#include <QByteArray>
#include <QString>

#include "platform/core_platform.h"

struct CoreGrantPaths {
    QString grantedCore;  // the installed copy: <grant root>/core/sing-box-1.12.12
    QString helper;       // the privileged helper, started through pkexec
    QString pkexec;       // /usr/bin/pkexec
};

// The paths compiled into this build. Test only: VELMORA_CORE_GRANT_ROOT (the grant
// root), VELMORA_CORE_GRANT_HELPER and VELMORA_HOST_PKEXEC replace them. Read only on
// the way to a grant, which only a process without the rights takes; the privileged
// helper itself reads none of them.
CoreGrantPaths coreGrantPaths();

// Whether a security.capability attribute (struct vfs_cap_data, revision 1 to 3) gives
// CAP_NET_ADMIN in the permitted set with the effective flag.
bool fileCapabilityHasNetAdmin(const QByteArray &attribute);

// Whether `path` can be run as the granted core: a regular executable file owned by
// root and writable by nobody else, in a folder of root's alone, carrying CAP_NET_ADMIN
// as a file capability.
bool isGrantedCoreFile(const QString &path);

// The platform's rights check with the grant: hasAdminRights is `check`'s; grantedCore
// gives the granted copy of the executable (same SHA-256), installing it through pkexec
// and the helper when there is none (paths from coreGrantPaths()). A dismissed or
// refused confirmation, or no pkexec or helper, gives none; a failed installation
// throws StateError with the helper's reason.
std::shared_ptr<AdminRightsCheck> makeGrantingAdminRightsCheck(std::shared_ptr<AdminRightsCheck> check);
