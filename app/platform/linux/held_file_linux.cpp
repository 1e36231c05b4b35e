#include "platform/script_runner.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "models/errors.h"

namespace {

class DescriptorHeldFile final : public HeldFile {
public:
    explicit DescriptorHeldFile(int fd) : m_fd(fd) {}
    ~DescriptorHeldFile() override { ::close(m_fd); }
    DescriptorHeldFile(const DescriptorHeldFile &) = delete;
    DescriptorHeldFile &operator=(const DescriptorHeldFile &) = delete;

private:
    int m_fd;
};

[[noreturn]] void fail(const QString &path, int error)
{
    throw PlatformError(QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace

// This system has no share modes: the file is created new (never an existing file or a
// symbolic link), readable by its owner only, and its descriptor is kept open while held.
std::unique_ptr<HeldFile> writeHeldFile(const QString &path, const QByteArray &content)
{
    const QByteArray native = path.toLocal8Bit();
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(path, errno);
    auto held = std::make_unique<DescriptorHeldFile>(fd);
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, static_cast<size_t>(content.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(path, errno);
        }
        done += n;
    }
    return held;
}
