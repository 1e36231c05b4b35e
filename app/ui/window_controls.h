#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QSize>
#include <QtQml/qqmlregistration.h>


// The one object through which the title bar and the shell move, resize, minimise,
// maximise, close and put the main window in full screen. Tests give the QML items a
// stand-in with the same members.
class WindowControls : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool maximized READ maximized NOTIFY stateChanged)
    Q_PROPERTY(bool fullScreen READ fullScreen NOTIFY stateChanged)
    Q_PROPERTY(bool minimized READ minimized NOTIFY stateChanged)

public:
    explicit WindowControls(QObject *parent = nullptr);

    QQuickWindow *window() const;
    void setWindow(QQuickWindow *window);
    bool maximized() const;
    bool fullScreen() const;
    bool minimized() const;

    Q_INVOKABLE void minimize();
    Q_INVOKABLE void toggleMaximized();
    Q_INVOKABLE void toggleFullScreen();
    Q_INVOKABLE void close();
    Q_INVOKABLE void startMove();
    // `edges` is a Qt::Edges value.
    Q_INVOKABLE void startResize(int edges);

    // The window's first placement: `wanted` centred in `available`, shrunk to fit it
    // but never below `minimum`, and moved so that its top-left corner (the title bar)
    // stays inside the available area.
    static QRect firstPlacement(const QRect &available, QSize wanted, QSize minimum);

signals:
    void windowChanged();
    void stateChanged();

private:
    QPointer<QQuickWindow> m_window;
};
