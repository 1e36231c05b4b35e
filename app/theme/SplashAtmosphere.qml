import QtQuick
import Qt5Compat.GraphicalEffects as GE

// The splash screen's backdrop: a radial glow a little above the middle, a faint
// diagonal tint and a vignette.
Item {
    id: root
    readonly property real m: Math.min(width, height)

    GE.RadialGradient {
        anchors.fill: parent
        verticalOffset: -0.35 * root.height / 2
        horizontalRadius: 1.15 * root.m
        verticalRadius: 1.15 * root.m
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#D916352E" }
            GradientStop { position: 0.55; color: "#0B1211" }
            GradientStop { position: 1.0; color: "#070C0B" }
        }
    }
    GE.LinearGradient {
        anchors.fill: parent
        start: Qt.point(0, 0)
        end: Qt.point(root.width, root.height)
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.alpha(Theme.accent, 0.06) }
            GradientStop { position: 0.5; color: "transparent" }
            GradientStop { position: 1.0; color: "#591A2A28" }
        }
    }
    GE.RadialGradient {
        anchors.fill: parent
        horizontalRadius: 1.2 * root.m
        verticalRadius: 1.2 * root.m
        gradient: Gradient {
            GradientStop { position: 0.0; color: "transparent" }
            GradientStop { position: 0.55; color: "transparent" }
            GradientStop { position: 1.0; color: "#59000000" }
        }
    }
}
