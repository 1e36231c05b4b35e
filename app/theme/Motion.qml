import QtQuick

// Whether repeating animations of `item` may run: only while it is visible in a window
// that is shown and not minimised.
QtObject {
    required property Item item
    readonly property bool live: item.visible && item.Window.window !== null
                                 && item.Window.window.visibility !== Window.Minimized
                                 && item.Window.window.visibility !== Window.Hidden
}
