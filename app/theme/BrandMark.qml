import QtQuick
import QtQuick.Shapes

// The logo tile: a ring crossed by an arc, in the accent green on the dark tile.
Item {
    id: root
    property real size: 48
    readonly property real s: Math.min(width, height)
    readonly property real strokeWidth: Math.max(0.11 * s, 1.6)
    implicitWidth: size
    implicitHeight: size

    Rectangle {
        width: root.s
        height: root.s
        radius: 0.28 * root.s
        color: Theme.titleBar
    }
    Shape {
        width: root.s
        height: root.s
        ShapePath {
            strokeColor: Theme.accent
            strokeWidth: root.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            startX: 0.78 * root.s
            startY: 0.5 * root.s
            PathAngleArc {
                centerX: 0.5 * root.s
                centerY: 0.5 * root.s
                radiusX: 0.28 * root.s
                radiusY: 0.28 * root.s
                startAngle: 0
                sweepAngle: 360
            }
        }
        ShapePath {
            strokeColor: Theme.accent
            strokeWidth: root.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            startX: 0.18 * root.s
            startY: 0.68 * root.s
            PathQuad {
                controlX: 0.42 * root.s
                controlY: 0.22 * root.s
                x: 0.82 * root.s
                y: 0.32 * root.s
            }
        }
    }
}
