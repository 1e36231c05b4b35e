// Stands in for pkexec in the core grant's tests. The test installs a copy of it
// set-user-ID root, so that a client running as an ordinary user reaches the helper as
// root, as through the real pkexec:
//
//   fake-pkexec PROGRAM ARGS...
//
// records PROGRAM and ARGS (NUL-separated) to $FAKE_PKEXEC_RECORD, then
//   FAKE_PKEXEC_EXIT=run   becomes root and runs PROGRAM with PKEXEC_UID set to the
//                          caller and a cleared environment (the sanitizer options
//                          kept) - but only the test build of the helper, nothing else;
//   FAKE_PKEXEC_EXIT=N     exits with N (126: dialog dismissed, 127: not authorised).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *record = std::getenv("FAKE_PKEXEC_RECORD");
    if (record != nullptr) {
        const int fd = ::open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd >= 0) {
            for (int i = 1; i < argc; ++i)
                [[maybe_unused]] const ssize_t n = ::write(fd, argv[i], std::strlen(argv[i]) + 1);
            ::fchmod(fd, 0666);
            ::close(fd);
        }
    }
    const char *mode = std::getenv("FAKE_PKEXEC_EXIT");
    if (mode == nullptr || std::strcmp(mode, "run") != 0)
        return mode != nullptr ? std::atoi(mode) : 0;
    if (argc < 2 || std::strcmp(argv[1], VELMORA_CORE_GRANT_TEST_HELPER) != 0)
        return 127;  // a set-user-ID stand-in runs nothing but the test helper

    const std::string caller = "PKEXEC_UID=" + std::to_string(::getuid());
    std::vector<std::string> kept = {caller, "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char *value = std::getenv(name))
            kept.push_back(std::string(name) + "=" + value);
    }
    std::vector<char *> envp;
    for (std::string &entry : kept)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (::setgroups(0, nullptr) != 0 || ::setgid(0) != 0 || ::setuid(0) != 0)
        return 127;
    ::execve(argv[1], argv + 1, envp.data());
    return 127;
}
