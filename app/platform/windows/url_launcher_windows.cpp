/*
 * Opens URLs on Windows by passing the fully encoded URL to ShellExecuteW with the "open" verb. No
 * process is awaited: the result comes from the return value alone.
 */
#include "platform/url_launcher.h"

#include <windows.h>
#include <shellapi.h>

namespace {

class ShellUrlLauncher final : public UrlLauncher {
public:
    QCoro::Task<bool> open(QUrl url) override
    {
        if (!url.isValid())
            co_return false;
        const std::wstring target = url.toString(QUrl::FullyEncoded).toStdWString();
        // ShellExecuteW hands the URL to the registered application and returns at once.
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW signals success with a value above 32; lower values are error codes.
        co_return result > 32;
    }
};

} // namespace

std::shared_ptr<UrlLauncher> makeSystemUrlLauncher()
{
    return std::make_shared<ShellUrlLauncher>();
}
