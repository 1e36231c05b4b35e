import QtQuick

// The brand mark with two rings that grow from it and fade, a new ring every half period.
Item {
    id: root
    property real size: 96
    property real phase: 0
    implicitWidth: 1.55 * size
    implicitHeight: 1.55 * size

    Motion { id: motion; item: root }
    NumberAnimation on phase {
        from: 0
        to: 1
        duration: 2400
        loops: Animation.Infinite
        running: motion.live
    }

    Repeater {
        model: 2
        Rectangle {
            readonly property real p: (root.phase + 0.5 * index) % 1
            readonly property real m: Math.min(root.width, root.height)
            width: 2 * m * (0.28 + 0.28 * p)
            height: width
            radius: width / 2
            anchors.centerIn: parent
            color: "transparent"
            border.width: 1.4
            border.color: Theme.accent
            opacity: 0.35 * (1 - p)
        }
    }
    BrandMark {
        size: root.size
        width: root.size
        height: root.size
        anchors.centerIn: parent
    }
}
