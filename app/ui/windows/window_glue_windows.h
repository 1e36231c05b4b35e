#pragma once

class QQuickWindow;

// Windows only: the main window's native side. Sets the dark frame at creation, then
// follows the colourisation and font-change messages through the Win32 functions of
// platform/windows; the message filter lives as long as the application.
void installWindowsWindowGlue(QQuickWindow *window);
