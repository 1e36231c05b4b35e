/*
 * On Windows, applies the theme to the main window's native handle and installs a native event
 * filter on the application. The filter passes that window's messages to handleWindowMessage with
 * hooks that can reload the theme fonts. It always returns false, so Qt still handles every
 * message.
 */
#include "ui/windows/window_glue_windows.h"

#include <QAbstractNativeEventFilter>
#include <QFont>
#include <QGuiApplication>
#include <QQuickWindow>

#include <windows.h>

#include "platform/windows/win_theme.h"
#include "platform/windows/win_window.h"
#include "theme/theme_fonts.h"

namespace {

class WindowMessages final : public QAbstractNativeEventFilter {
public:
    explicit WindowMessages(HWND window) : m_window(window)
    {
        // Registers the theme fonts again, then sets the application font to its current value.
        m_hooks.reloadFonts = [] {
            registerThemeFonts();
            QGuiApplication::setFont(QGuiApplication::font());
        };
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        // Only native Windows messages are examined; other event types pass straight through.
        if (type != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->hwnd == m_window)
            velmora::win::handleWindowMessage(msg->hwnd, msg->message, m_hooks);
        return false;  // the toolkit still handles every message
    }

private:
    HWND m_window;
    velmora::win::WindowHooks m_hooks;
};

} // namespace

void installWindowsWindowGlue(QQuickWindow *window)
{
    // winId() creates the native window if it does not exist yet, so the handle is valid for the
    // theme call.
    const HWND hwnd = reinterpret_cast<HWND>(window->winId());
    velmora::win::updateTheme(hwnd);
    // The filter is created once per process and never deleted. Later calls update the theme of
    // the window they are given, but the filter keeps the first window's handle.
    static WindowMessages *filter = nullptr;
    if (!filter) {
        filter = new WindowMessages(hwnd);
        QGuiApplication::instance()->installNativeEventFilter(filter);
    }
}
