import QtQuick

// An indeterminate progress track: a green segment that runs through it from beyond the
// left end to beyond the right end.
Rectangle {
    id: root
    property real ctrl: 0
    implicitWidth: 168
    implicitHeight: 3
    radius: 99
    color: Theme.outline
    clip: true

    Motion { id: motion; item: root }
    NumberAnimation on ctrl {
        from: 0
        to: 1
        duration: 1600
        easing.type: Easing.InOutCubic
        loops: Animation.Infinite
        running: motion.live
    }

    Rectangle {
        readonly property real align: root.ctrl * 2.4 - 1.2
        width: 0.38 * root.width
        height: root.height
        radius: 99
        x: (align + 1) / 2 * (root.width - width)
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: Theme.alpha(Theme.accent, 0.05) }
            GradientStop { position: 0.35; color: Theme.accent }
            GradientStop { position: 0.7; color: Theme.deepGreen }
            GradientStop { position: 1.0; color: Theme.alpha(Theme.accent, 0.05) }
        }
    }
}
