/*
 * Creates the held file through LockedFile and wraps the lock in a HeldFile, so the hold lasts as
 * long as that object. When creation fails, LockedFile's error text is thrown as a PlatformError
 * naming the path.
 */
#include "platform/script_runner.h"

#include <string>
#include <utility>

#include "models/errors.h"
#include "platform/windows/win_locked_file.h"

namespace {

class LockedHeldFile final : public HeldFile {
public:
    explicit LockedHeldFile(velmora::win::LockedFile file) : m_file(std::move(file)) {}

private:
    velmora::win::LockedFile m_file;  // released when this goes; the file stays on disk
};

} // namespace

std::unique_ptr<HeldFile> writeHeldFile(const QString &path, const QByteArray &content)
{
    std::string error;
    // toStdWString gives the UTF-16 path that Windows file APIs take; content is passed as a byte
    // view without a terminator.
    std::optional<velmora::win::LockedFile> file = velmora::win::LockedFile::create(
        path.toStdWString(), std::string_view(content.constData(), static_cast<size_t>(content.size())), &error);
    if (!file)
        throw PlatformError(QStringLiteral("Cannot write %1: %2").arg(path, QString::fromStdString(error)));
    return std::make_unique<LockedHeldFile>(std::move(*file));
}
