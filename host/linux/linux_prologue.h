#pragma once

// The Linux prologue of the host. The client runs as the user who started it: its
// window, preferences and sign-in are that user's. Only the tunnel core needs
// CAP_NET_ADMIN, and it gets it as a file capability on a root-owned copy that the
// client installs once, after an administrator's confirmation (the application
// library's core grant). Nothing here asks for rights.

#include <string>
#include <vector>

namespace velmora::host {

// The absolute path of the running executable, empty when unknown.
std::string executablePath();

// Where the application library may be, relative to the executable's folder, in this
// order: beside it, the package's private folder (../lib/velmora-vpn), ../lib, and the
// build tree (../app).
const std::vector<std::string> &libraryCandidates();

} // namespace velmora::host
