/*
 * Acts on the main window through a QPointer. Every action is a no-op and every state query is
 * false while no window is set, or after the window is destroyed. setWindow forwards the window's
 * windowStateChanged as stateChanged. firstPlacement is plain geometry that uses no window.
 */
#include "ui/window_controls.h"

#include <algorithm>

#include <QQuickWindow>

#include "ui/source_binding.h"

WindowControls::WindowControls(QObject *parent) : QObject(parent) {}

QQuickWindow *WindowControls::window() const
{
    return m_window;
}

void WindowControls::setWindow(QQuickWindow *window)
{
    // Setting the same window again emits nothing.
    if (!rebindSource(m_window, window, &QWindow::windowStateChanged, this, &WindowControls::stateChanged))
        return;
    emit windowChanged();
    // The new window's state may differ from the old one's, so the state properties are announced
    // too.
    emit stateChanged();
}

bool WindowControls::maximized() const
{
    // windowStates() is a set of flags; each query tests one flag, so maximized and fullScreen can
    // both be true.
    return m_window && (m_window->windowStates() & Qt::WindowMaximized);
}

bool WindowControls::fullScreen() const
{
    return m_window && (m_window->windowStates() & Qt::WindowFullScreen);
}

bool WindowControls::minimized() const
{
    return m_window && (m_window->windowStates() & Qt::WindowMinimized);
}

void WindowControls::minimize()
{
    if (m_window)
        m_window->showMinimized();
}

void WindowControls::toggleMaximized()
{
    if (!m_window)
        return;
    if (maximized())
        m_window->showNormal();
    else
        m_window->showMaximized();
}

void WindowControls::toggleFullScreen()
{
    if (!m_window)
        return;
    if (fullScreen())
        m_window->showNormal();
    else
        m_window->showFullScreen();
}

void WindowControls::close()
{
    if (m_window)
        m_window->close();
}

void WindowControls::startMove()
{
    if (m_window)
        m_window->startSystemMove();
}

void WindowControls::startResize(int edges)
{
    // QML passes the edges as an int, e.g. Qt.LeftEdge | Qt.TopEdge for the top-left corner.
    if (m_window)
        m_window->startSystemResize(Qt::Edges(edges));
}

QRect WindowControls::firstPlacement(const QRect &available, QSize wanted, QSize minimum)
{
    // Available 0,0 1280×720, wanted 1400×900 and minimum 800×600 give 1280×720 at 0,0. Available
    // height 500 at y 40 with minimum height 600 gives height 600. Centring then yields y = 40 +
    // (500 − 600) / 2 = −10, which the clamp below raises to 40.
    const int width = std::max(minimum.width(), std::min(wanted.width(), available.width()));
    const int height = std::max(minimum.height(), std::min(wanted.height(), available.height()));
    int x = available.x() + (available.width() - width) / 2;
    int y = available.y() + (available.height() - height) / 2;
    // A window larger than the area (only below the minimum size) keeps its title bar
    // on the screen.
    x = std::max(x, available.x());
    y = std::max(y, available.y());
    return {x, y, width, height};
}
