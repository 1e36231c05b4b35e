#pragma once

// The dark window frame: the system title bar and frame follow the user's app theme
// ("AppsUseLightTheme") through the immersive dark mode attribute of DWM. Plain Win32.

#include <optional>

#include <windows.h>

namespace velmora::win {

// DWMWA_USE_IMMERSIVE_DARK_MODE (Windows 10 20H1 and later).
constexpr DWORD kDwmUseImmersiveDarkMode = 20;

// Where the user's app theme is kept.
struct ThemeSource {
    HKEY root = HKEY_CURRENT_USER;
    const wchar_t *subKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    const wchar_t *valueName = L"AppsUseLightTheme";
};

// DwmSetWindowAttribute's shape, injectable for tests.
using WindowAttributeSetter = HRESULT(WINAPI *)(HWND window, DWORD attribute, LPCVOID value, DWORD size);

// The DWORD value, none when it is missing, of another type or unreadable.
std::optional<DWORD> readDwordValue(const ThemeSource &source);

// The immersive dark mode value for a theme value: 1 for 0 (dark apps), 0 otherwise.
BOOL immersiveDarkModeFor(DWORD appsUseLightTheme);

// Reads the theme and sets the window's attribute 20. When the read fails nothing is
// set and the frame stays as Windows draws it by default. Returns whether it was set.
bool updateTheme(HWND window, const ThemeSource &source = {}, WindowAttributeSetter setter = nullptr);

} // namespace velmora::win
