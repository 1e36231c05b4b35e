import QtQuick
import QtQuick.Shapes

// A line icon of our own, drawn on a 24 × 24 grid and scaled to `size`. `filled` also
// fills the closed outlines (the selected look of the navigation icons).
Item {
    id: root
    property string name
    property real size: 24
    property color color: Theme.muted
    property bool filled: false
    implicitWidth: size
    implicitHeight: size

    readonly property var paths: ({
        "bolt": "M13 2L4 14h7l-1 8 9-12h-7l1-8z",
        "hub": "M12 9V5.5M9.4 13.5L6.6 15.2M14.6 13.5l2.8 1.7M15 12a3 3 0 1 1-6 0 3 3 0 0 1 6 0zM14 3.6a2 2 0 1 1-4 0 2 2 0 0 1 4 0zM6.6 17a2 2 0 1 1-4 0 2 2 0 0 1 4 0zM21.4 17a2 2 0 1 1-4 0 2 2 0 0 1 4 0z",
        "support": "M4 14v-2a8 8 0 0 1 16 0v2M4 13.5h3v5H4zM17 13.5h3v5h-3zM20 18.5c0 1.8-1.8 2.5-4.5 2.5H13",
        "play": "M8.5 5.5v13l10.5-6.5z",
        "stop": "M7 7h10v10H7z",
        "refresh": "M19.5 12a7.5 7.5 0 1 1-2.2-5.3M19.5 4v5h-5",
        "minimize": "M6.5 12h11",
        "maximize": "M6.5 6.5h11v11h-11z",
        "restore": "M5.5 9h9.5v9.5H5.5zM9 9V5.5h9.5V15H15",
        "close": "M6.5 6.5l11 11M17.5 6.5l-11 11",
        "globe": "M21 12a9 9 0 1 1-18 0 9 9 0 0 1 18 0zM3 12h18M12 3c2.4 2.5 3.6 5.5 3.6 9s-1.2 6.5-3.6 9c-2.4-2.5-3.6-5.5-3.6-9S9.6 5.5 12 3z",
        "book": "M3 5.5c3-1 6-.7 9 1.3v13c-3-2-6-2.3-9-1.3zM21 5.5c-3-1-6-.7-9 1.3v13c3-2 6-2.3 9-1.3z",
        "chat": "M4 5h16v11H9.5L4 20z",
        "help": "M21 12a9 9 0 1 1-18 0 9 9 0 0 1 18 0zM9.6 9.4a2.5 2.5 0 1 1 3.6 2.3c-.8.4-1.2 1-1.2 1.8M12 16.8v.2",
        "person": "M16 8a4 4 0 1 1-8 0 4 4 0 0 1 8 0zM4.5 20.5c.8-3.4 3.8-5.5 7.5-5.5s6.7 2.1 7.5 5.5",
        "lock": "M5.5 11h13v9.5h-13zM8 11V8a4 4 0 0 1 8 0v3",
        "telegram": "M21 4L3 11.4l6.4 2.3L18 7.6l-6.6 7.6L17 20z",
        "check": "M21 12a9 9 0 1 1-18 0 9 9 0 0 1 18 0zM8 12.4l2.8 2.8 5.4-5.6"
    })

    Shape {
        width: 24
        height: 24
        scale: root.size / 24
        transformOrigin: Item.TopLeft
        ShapePath {
            strokeColor: root.color
            strokeWidth: 1.9
            fillColor: root.filled || root.name === "play" || root.name === "stop" ? root.color : "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: root.paths[root.name] || "" }
        }
    }
}
