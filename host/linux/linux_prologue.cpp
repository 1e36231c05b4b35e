#include "linux_prologue.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace velmora::host {

const char kElevationMessage[] =
    "Velmora VPN нужен запуск от имени администратора для TUN.\n"
    "Подтверди запрос UAC или запусти ярлык от администратора.\n";
const char kRelaunchedVariable[] = "VELMORA_HOST_RELAUNCHED";
const char kPkexecOverrideVariable[] = "VELMORA_HOST_PKEXEC";

namespace {

constexpr unsigned kCapNetAdmin = 12;
constexpr int kPkexecDismissed = 126;     // the authentication dialog was dismissed
constexpr int kPkexecNotAuthorized = 127; // not authorised, or no authentication agent

bool fileExists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string firstExisting(std::initializer_list<const char *> candidates)
{
    for (const char *c : candidates) {
        if (fileExists(c))
            return c;
    }
    return {};
}

int refuse()
{
    std::fputs(kElevationMessage, stderr);
    std::fflush(stderr);
    return 1;
}

} // namespace

bool hasNetAdminCapability(std::string_view procStatus)
{
    constexpr std::string_view key = "CapEff:";
    size_t pos = 0;
    while (pos < procStatus.size()) {
        size_t end = procStatus.find('\n', pos);
        if (end == std::string_view::npos)
            end = procStatus.size();
        const std::string_view line = procStatus.substr(pos, end - pos);
        if (line.substr(0, key.size()) == key) {
            const std::string hex(line.substr(key.size()));
            char *parsedEnd = nullptr;
            errno = 0;
            const unsigned long long mask = std::strtoull(hex.c_str(), &parsedEnd, 16);
            if (errno != 0 || parsedEnd == hex.c_str())
                return false;
            return (mask >> kCapNetAdmin) & 1ULL;
        }
        pos = end + 1;
    }
    return false;
}

bool isPrivileged(uid_t effectiveUid, std::string_view procStatus)
{
    return effectiveUid == 0 || hasNetAdminCapability(procStatus);
}

const std::vector<std::string> &displayVariables()
{
    static const std::vector<std::string> names = {
        "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE",
        "XDG_CURRENT_DESKTOP", "QT_QPA_PLATFORM", "VELMORA_SETTINGS",
    };
    return names;
}

std::vector<std::string> relaunchCommand(const std::string &pkexec, const std::string &envProgram,
                                         const std::string &executable,
                                         const std::vector<std::string> &arguments,
                                         const char *(*lookup)(const char *))
{
    if (executable.empty() || executable.front() != '/' || executable.find('=') != std::string::npos)
        return {};
    std::vector<std::string> command = {pkexec, envProgram};
    for (const std::string &name : displayVariables()) {
        const char *value = lookup(name.c_str());
        if (value != nullptr) {
            command.push_back(name + '=' + value);
        } else if (name == "XAUTHORITY") {
            // Without it the X client library looks in the home directory, which is
            // root's after the relaunch.
            const char *home = lookup("HOME");
            if (home != nullptr && *home == '/' && fileExists(std::string(home) + "/.Xauthority"))
                command.push_back(name + '=' + home + "/.Xauthority");
        }
    }
    command.push_back(std::string(kRelaunchedVariable) + "=1");
    command.push_back(executable);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::string executablePath()
{
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return {};
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

int relaunchPrivileged(int argc, char **argv)
{
    if (std::getenv(kRelaunchedVariable) != nullptr)
        return refuse();  // already relaunched and still without the rights

    const char *override = std::getenv(kPkexecOverrideVariable);
    const std::string pkexec = override != nullptr ? std::string(override) : std::string("/usr/bin/pkexec");
    const std::string envProgram = firstExisting({"/usr/bin/env", "/bin/env"});
    if (!fileExists(pkexec) || envProgram.empty())
        return refuse();

    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::vector<std::string> command = relaunchCommand(
        pkexec, envProgram, executablePath(), arguments,
        [](const char *name) -> const char * { return std::getenv(name); });
    if (command.empty())
        return refuse();

    std::vector<char *> childArgv;
    childArgv.reserve(command.size() + 1);
    for (const std::string &part : command)
        childArgv.push_back(const_cast<char *>(part.c_str()));
    childArgv.push_back(nullptr);

    // pkexec authenticates against its parent process, so this process waits for it.
    pid_t child = 0;
    if (::posix_spawn(&child, pkexec.c_str(), nullptr, nullptr, childArgv.data(), environ) != 0)
        return refuse();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return refuse();
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (code == kPkexecDismissed || code == kPkexecNotAuthorized)
        return refuse();
    return code;
}

} // namespace velmora::host
