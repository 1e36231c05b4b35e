/*
 * Finds the running executable through /proc/self/exe and lists where the application library may
 * lie relative to it.
 */
#include "linux_prologue.h"

#include <unistd.h>

namespace velmora::host {

std::string executablePath()
{
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink does not add a terminator; a result that fills the 4096-byte buffer may be cut, so
    // it also gives "".
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return {};
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

const std::vector<std::string> &libraryCandidates()
{
    static const std::vector<std::string> candidates = {
        "libvelmoraapp.so", "../lib/velmora-vpn/libvelmoraapp.so", "../lib/libvelmoraapp.so",
        "../app/libvelmoraapp.so"};
    return candidates;
}

} // namespace velmora::host
