import QtQuick
import QtQuick.Shapes

// A turning three-quarter arc.
Item {
    id: root
    property real size: 34
    property real lineWidth: 2.5
    property color color: Theme.accent
    implicitWidth: size
    implicitHeight: size

    Motion { id: motion; item: root }
    Shape {
        id: arc
        anchors.fill: parent
        RotationAnimation on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: motion.live
        }
        ShapePath {
            strokeColor: root.color
            strokeWidth: root.lineWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: root.width / 2
                centerY: root.height / 2
                radiusX: (root.size - root.lineWidth) / 2
                radiusY: radiusX
                startAngle: -90
                sweepAngle: 270
            }
        }
    }
}
