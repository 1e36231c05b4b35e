// velmoravpn on Linux: loads the application library and runs its entry, as the user
// who started it (the core alone gets the rights of the TUN device; see
// linux_prologue.h).

#include <cstdio>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include "app_entry.h"
#include "linux_prologue.h"

namespace {

// The library beside the executable, in the installed layouts or in the build tree.
int runApplication(int argc, char **argv)
{
    const std::string exe = velmora::host::executablePath();
    std::string error;
    void *library = nullptr;
    if (exe.empty()) {
        error = "the executable's own path is unknown";
    } else {
        const std::string dir = exe.substr(0, exe.rfind('/') + 1);
        for (const std::string &relative : velmora::host::libraryCandidates()) {
            const std::string candidate = dir + relative;
            if (::access(candidate.c_str(), F_OK) != 0)
                continue;
            library = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (library != nullptr)
                break;
            error = ::dlerror();
        }
        if (library == nullptr && error.empty())
            error = "libvelmoraapp.so not found beside " + exe;
    }
    if (library == nullptr) {
        std::fprintf(stderr, "velmoravpn: cannot load the application library: %s\n", error.c_str());
        return 1;
    }
    auto entry = reinterpret_cast<VelmoraAppMain>(::dlsym(library, VELMORA_APP_ENTRY_SYMBOL));
    if (entry == nullptr) {
        std::fprintf(stderr, "velmoravpn: the application library has no %s\n", VELMORA_APP_ENTRY_SYMBOL);
        return 1;
    }
    // The library stays loaded until the process ends: its static objects and any
    // threads it started outlive the entry's return.
    return entry(argc, argv);
}

} // namespace

int main(int argc, char **argv)
{
    return runApplication(argc, argv);
}
