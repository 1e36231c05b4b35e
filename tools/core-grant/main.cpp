// velmora-core-grant: the one privileged step of the Linux client. Started through pkexec
// as root, it installs a copy of the core executable that the client has verified into
// the system folder and gives that copy CAP_NET_ADMIN, so that the client, its window
// and its preferences stay the user's and only the core may set up the TUN device.
//
//   velmora-core-grant install SOURCE SHA256
//
// It does that one job and nothing else:
//   - SOURCE is opened as the user who asked (PKEXEC_UID), without following a symbolic
//     link, and must be a regular ELF executable of at most 512 MiB;
//   - the SHA-256 of the bytes read must equal SHA256 (the digest the client computed
//     of the file it verified); otherwise nothing is written;
//   - the copy goes to <grant root>/core/sing-box-1.12.12 (the root is compiled in),
//     root:root 0755, in folders that only root may change, and is given
//     cap_net_admin+ep with the system's setcap before it is renamed into place;
//   - no program the caller names is ever run, and no environment variable other than
//     pkexec's PKEXEC_UID is read.
//
// Exit codes: 0 installed (the path is printed), 2 usage, 3 refused, 4 failed.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>

#ifndef VELMORA_GRANT_ROOT
#error "VELMORA_GRANT_ROOT must name the system folder of the granted core"
#endif

namespace {

constexpr char kInstalledName[] = "sing-box-" VELMORA_CORE_VERSION;
constexpr char kStagingName[] = ".sing-box-" VELMORA_CORE_VERSION ".new";
constexpr off_t kMaximumSize = 512LL * 1024 * 1024;

enum Exit { kInstalled = 0, kUsage = 2, kRefused = 3, kFailed = 4 };

int fail(int code, const std::string &message)
{
    std::fprintf(stderr, "velmora-core-grant: %s\n", message.c_str());
    return code;
}

std::string errnoText() { return std::strerror(errno); }

bool isLowerHexDigest(const std::string &text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// A directory that only root may change: owned by root, not writable by group or others.
bool rootOnlyDirectory(const std::string &path, bool followLink)
{
    struct stat st {};
    const int rc = followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    return rc == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Every folder above `path` must be root's and must not let anyone else swap the
// granted core's folder for one of theirs: not writable by group or others, or sticky
// (as /tmp, where only an entry's owner may rename or remove it).
bool ancestorsAreRootOnly(const std::string &path)
{
    std::string current = path;
    while (true) {
        const size_t slash = current.rfind('/');
        if (slash == std::string::npos)
            return false;
        current = slash == 0 ? std::string("/") : current.substr(0, slash);
        struct stat st {};
        if (::stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0)
            return false;
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
            return false;
        if (current == "/")
            return true;
    }
}

bool ensureRootOnlyDirectory(const std::string &path, std::string &error)
{
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot create " + path + ": " + errnoText();
        return false;
    }
    if (!rootOnlyDirectory(path, false)) {
        error = path + " is not a folder that only root may change";
        return false;
    }
    return true;
}

// Opens the source with the rights of the user who asked, so that the copy never
// discloses a file that user could not read.
int openAsCaller(const std::string &path, std::string &error)
{
    const char *callerText = std::getenv("PKEXEC_UID");
    uid_t caller = 0;
    if (callerText != nullptr) {
        char *end = nullptr;
        errno = 0;
        const unsigned long parsed = std::strtoul(callerText, &end, 10);
        if (errno != 0 || end == callerText || *end != '\0') {
            error = "PKEXEC_UID is not a user id";
            return -1;
        }
        caller = static_cast<uid_t>(parsed);
    }
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (caller == 0) {
        const int fd = ::open(path.c_str(), flags);
        if (fd < 0)
            error = "cannot open " + path + ": " + errnoText();
        return fd;
    }

    const struct passwd *user = ::getpwuid(caller);
    if (user == nullptr) {
        error = "the user who asked is unknown";
        return -1;
    }
    const gid_t group = user->pw_gid;
    std::vector<gid_t> savedGroups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    if (!savedGroups.empty() && ::getgroups(static_cast<int>(savedGroups.size()), savedGroups.data()) < 0)
        savedGroups.clear();
    if (::initgroups(user->pw_name, group) != 0 || ::setegid(group) != 0 || ::seteuid(caller) != 0) {
        error = "cannot take the identity of the user who asked: " + errnoText();
        return -1;
    }
    const int fd = ::open(path.c_str(), flags);
    const int openErrno = errno;
    if (::seteuid(0) != 0 || ::setegid(0) != 0
        || ::setgroups(savedGroups.size(), savedGroups.empty() ? nullptr : savedGroups.data()) != 0) {
        // Still the user's identity: stop before anything is written.
        std::fprintf(stderr, "velmora-core-grant: cannot return to root: %s\n", errnoText().c_str());
        std::_Exit(kFailed);
    }
    if (fd < 0)
        error = "cannot open " + path + " as the user who asked: " + std::strerror(openErrno);
    return fd;
}

bool readAll(int fd, QByteArray &content, std::string &error)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "the source is not a regular file";
        return false;
    }
    if (st.st_size <= 0 || st.st_size > kMaximumSize) {
        error = "the source's size is not that of a core executable";
        return false;
    }
    content.reserve(static_cast<qsizetype>(st.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read the source: " + errnoText();
            return false;
        }
        if (n == 0)
            return true;
        content.append(buffer, n);
        if (content.size() > kMaximumSize) {
            error = "the source grew while it was read";
            return false;
        }
    }
}

bool writeAll(int fd, const QByteArray &content)
{
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, static_cast<size_t>(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The system's setcap, by absolute path, with an empty environment.
bool setNetAdminCapability(const std::string &file, std::string &error)
{
    std::string setcap;
    for (const char *candidate : {"/usr/sbin/setcap", "/sbin/setcap"}) {
        if (::access(candidate, X_OK) == 0) {
            setcap = candidate;
            break;
        }
    }
    if (setcap.empty()) {
        error = "setcap is not installed (package libcap2-bin)";
        return false;
    }
    std::string capability = "cap_net_admin+ep";
    std::string target = file;
    char *argv[] = {setcap.data(), capability.data(), target.data(), nullptr};
    char *envp[] = {nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, setcap.c_str(), nullptr, nullptr, argv, envp) != 0) {
        error = "cannot start setcap";
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            error = "cannot wait for setcap";
            return false;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "setcap failed";
        return false;
    }
    return true;
}

int install(const std::string &source, const std::string &digest)
{
    std::string error;
    const int sourceFd = openAsCaller(source, error);
    if (sourceFd < 0)
        return fail(kRefused, error);
    QByteArray content;
    const bool read = readAll(sourceFd, content, error);
    ::close(sourceFd);
    if (!read)
        return fail(kRefused, error);

    const QByteArray actual = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    if (actual != QByteArray::fromStdString(digest))
        return fail(kRefused, "the SHA-256 of " + source + " is " + actual.toStdString()
                                  + ", not the digest given; nothing is installed");
    if (!content.startsWith("\x7f" "ELF"))
        return fail(kRefused, source + " is not an ELF executable");

    const std::string root = VELMORA_GRANT_ROOT;
    const std::string coreDir = root + "/core";
    if (root.empty() || root.front() != '/' || !ancestorsAreRootOnly(root))
        return fail(kRefused, "the folders above " + root + " are not root's alone");
    if (!ensureRootOnlyDirectory(root, error) || !ensureRootOnlyDirectory(coreDir, error))
        return fail(kRefused, error);
    struct statvfs mount {};
    if (::statvfs(coreDir.c_str(), &mount) == 0 && (mount.f_flag & ST_NOSUID) != 0)
        return fail(kRefused, coreDir + " is on a file system mounted nosuid, where file capabilities do not work");

    const int dirFd = ::open(coreDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return fail(kFailed, "cannot open " + coreDir + ": " + errnoText());
    ::unlinkat(dirFd, kStagingName, 0);
    const int out = ::openat(dirFd, kStagingName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (out < 0) {
        ::close(dirFd);
        return fail(kFailed, "cannot create the staging file in " + coreDir + ": " + errnoText());
    }
    const bool written = writeAll(out, content) && ::fchown(out, 0, 0) == 0 && ::fchmod(out, 0755) == 0
                      && ::fsync(out) == 0;
    ::close(out);
    const std::string staging = coreDir + "/" + kStagingName;
    if (!written) {
        ::unlinkat(dirFd, kStagingName, 0);
        ::close(dirFd);
        return fail(kFailed, "cannot write " + staging);
    }
    if (!setNetAdminCapability(staging, error)) {
        ::unlinkat(dirFd, kStagingName, 0);
        ::close(dirFd);
        return fail(kFailed, error);
    }
    // A running core keeps its old file; the next start takes the new one.
    if (::renameat(dirFd, kStagingName, dirFd, kInstalledName) != 0) {
        ::unlinkat(dirFd, kStagingName, 0);
        ::close(dirFd);
        return fail(kFailed, "cannot move the core into place: " + errnoText());
    }
    ::fsync(dirFd);
    ::close(dirFd);
    std::printf("%s/%s\n", coreDir.c_str(), kInstalledName);
    return kInstalled;
}

} // namespace

int main(int argc, char **argv)
{
    ::umask(022);
    if (argc != 4 || std::strcmp(argv[1], "install") != 0)
        return fail(kUsage, "usage: velmora-core-grant install SOURCE SHA256");
    const std::string source = argv[2];
    const std::string digest = argv[3];
    if (source.empty() || source.front() != '/')
        return fail(kUsage, "SOURCE must be an absolute path");
    if (!isLowerHexDigest(digest))
        return fail(kUsage, "SHA256 must be 64 lower-case hexadecimal digits");
    if (::geteuid() != 0)
        return fail(kRefused, "must run as root (it is started through pkexec)");
    return install(source, digest);
}
