#include "platform/script_runner.h"

#include <string>

#include "models/errors.h"
#include "platform/windows/win32_held_file.h"

namespace {

class HandleHeldFile final : public HeldFile {
public:
    explicit HandleHeldFile(void *handle) : m_handle(handle) {}
    ~HandleHeldFile() override { win32::closeHeld(m_handle); }
    HandleHeldFile(const HandleHeldFile &) = delete;
    HandleHeldFile &operator=(const HandleHeldFile &) = delete;

private:
    void *m_handle;
};

} // namespace

std::unique_ptr<HeldFile> writeHeldFile(const QString &path, const QByteArray &content)
{
    const std::wstring native = path.toStdWString();
    std::string error;
    void *handle = win32::writeAndHold(native.c_str(), content.constData(),
                                       static_cast<std::size_t>(content.size()), error);
    if (!handle)
        throw PlatformError(QStringLiteral("Cannot write %1: %2").arg(path, QString::fromStdString(error)));
    return std::make_unique<HandleHeldFile>(handle);
}
