#pragma once

// The Linux prologue of the host: the client needs CAP_NET_ADMIN for its TUN device,
// so an unprivileged start relaunches itself through pkexec.

#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace velmora::host {

// The two lines shown when the client cannot get the rights it needs.
extern const char kElevationMessage[];

// The environment variable that the relaunched instance finds set, so that a relaunch
// that still lacks the rights ends with the message instead of asking again.
extern const char kRelaunchedVariable[];

// Test only: the pkexec program to use instead of /usr/bin/pkexec. Read only when
// the process is unprivileged, so it never changes what a privileged process runs.
extern const char kPkexecOverrideVariable[];

// Whether the "CapEff:" line of a /proc/<pid>/status text holds CAP_NET_ADMIN.
bool hasNetAdminCapability(std::string_view procStatus);

// Privileged: effective root, or CAP_NET_ADMIN in the effective set.
bool isPrivileged(uid_t effectiveUid, std::string_view procStatus);

// The variables of the graphical session that the relaunched client keeps.
const std::vector<std::string> &displayVariables();

// The command line of the relaunch: pkexec, env with the display variables that are
// set (and XAUTHORITY defaulted to ~/.Xauthority when it exists), the relaunch marker,
// the executable and the original arguments. `lookup` reads a variable (nullptr when
// unset). Empty when the executable's path cannot be passed through env (it would
// read a path containing '=' as an assignment) or is not absolute.
std::vector<std::string> relaunchCommand(const std::string &pkexec, const std::string &envProgram,
                                         const std::string &executable,
                                         const std::vector<std::string> &arguments,
                                         const char *(*lookup)(const char *));

// Runs pkexec with the relaunch command and waits for it. Returns the exit code of the
// relaunched client, or 1 after printing kElevationMessage when the relaunch is
// impossible (no executable path, no pkexec, authentication declined or refused, or
// this process is itself a relaunch).
int relaunchPrivileged(int argc, char **argv);

// The absolute path of the running executable, empty when unknown.
std::string executablePath();

} // namespace velmora::host
