#pragma once

// The Win32 side of the main window's integration, without Qt: the first placement
// scaled by the monitor's DPI, and what the top-level window does on theme, font and
// close messages. The Qt window integration calls these with the native window handle.

#include <functional>

#include <windows.h>

namespace velmora::win {

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowRect &) const = default;
};

// The first placement in logical pixels (96 DPI).
constexpr WindowRect kFirstPlacement{10, 10, 1280, 720};

// Each of origin and size multiplied by dpi / 96 and truncated.
WindowRect scaledToDpi(const WindowRect &logical, UINT dpi);

// The effective DPI of the monitor nearest to a point; 96 when it cannot be read.
UINT monitorDpiAt(POINT point);

// The first placement in physical pixels on the monitor nearest to its origin.
WindowRect firstPlacement();

// WM_DWMCOLORIZATIONCOLORCHANGED.
constexpr UINT kColorizationChangedMessage = 0x0320;

// What the application does for the window's messages; each may be empty.
struct WindowHooks {
    std::function<void()> reloadFonts;  // the system's fonts changed
    std::function<void()> quit;         // the window was destroyed: end the application
};

// Handles the messages the main window reacts to: a colorisation change updates the
// dark frame, a font change reloads fonts, destruction quits. Returns true for those
// messages; the message still goes on to the toolkit's own handling.
bool handleWindowMessage(HWND window, UINT message, const WindowHooks &hooks);

} // namespace velmora::win
