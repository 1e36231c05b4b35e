/*
 * Reads the user's AppsUseLightTheme DWORD from the registry and sets the window's immersive dark
 * mode attribute from it, through DwmSetWindowAttribute or an injected setter.
 */
#include "win_theme.h"

#include <dwmapi.h>

namespace velmora::win {

std::optional<DWORD> readDwordValue(const ThemeSource &source)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(source.root, source.subKey, source.valueName, RRF_RT_REG_DWORD, nullptr, &value, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

BOOL immersiveDarkModeFor(DWORD appsUseLightTheme)
{
    // 0 means apps use the dark theme and gives TRUE; 1 or any other value gives FALSE.
    return appsUseLightTheme == 0 ? TRUE : FALSE;
}

bool updateTheme(HWND window, const ThemeSource &source, WindowAttributeSetter setter)
{
    const std::optional<DWORD> value = readDwordValue(source);
    if (!value)
        return false;
    const BOOL dark = immersiveDarkModeFor(*value);
    if (setter == nullptr)
        setter = &DwmSetWindowAttribute;
    return SUCCEEDED(setter(window, kDwmUseImmersiveDarkMode, &dark, sizeof(dark)));
}

} // namespace velmora::win
