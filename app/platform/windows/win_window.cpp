/*
 * Scales the fixed first placement by the effective DPI of the monitor nearest its origin. Also
 * routes the main window's colorisation, font and destroy messages to the theme update and to the
 * given hooks.
 */
#include "win_window.h"

#include <shellscalingapi.h>

#include "win_theme.h"

namespace velmora::win {

namespace {
constexpr UINT kDefaultDpi = 96;
}

WindowRect scaledToDpi(const WindowRect &logical, UINT dpi)
{
    const double scale = static_cast<double>(dpi) / kDefaultDpi;
    // Each value is truncated: at 144 DPI the scale is 1.5, so (10, 10, 1280, 720) becomes (15,
    // 15, 1920, 1080).
    const auto scaled = [scale](int v) { return static_cast<int>(v * scale); };
    return {scaled(logical.x), scaled(logical.y), scaled(logical.width), scaled(logical.height)};
}

UINT monitorDpiAt(POINT point)
{
    HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
    UINT dpiX = 0;
    UINT dpiY = 0;
    // A missing monitor, a failed query or a zero DPI all fall back to 96, which gives scale 1.
    if (monitor == nullptr || FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) || dpiX == 0)
        return kDefaultDpi;
    return dpiX;
}

WindowRect firstPlacement()
{
    return scaledToDpi(kFirstPlacement, monitorDpiAt(POINT{kFirstPlacement.x, kFirstPlacement.y}));
}

bool handleWindowMessage(HWND window, UINT message, const WindowHooks &hooks)
{
    switch (message) {
    case kColorizationChangedMessage:
        updateTheme(window);
        return true;
    case WM_FONTCHANGE:
        if (hooks.reloadFonts)
            hooks.reloadFonts();
        return true;
    case WM_DESTROY:
        if (hooks.quit)
            hooks.quit();
        return true;
    default:
        return false;
    }
}

} // namespace velmora::win
