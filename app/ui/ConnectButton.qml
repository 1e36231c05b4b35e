import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects as GE
import Velmora.Theme

// The big round button: play to connect, a spinner while connecting, stop to disconnect.
AbstractButton {
    id: root
    // HomeViewModel.ButtonLook: 0 idle, 1 busy, 2 live, 3 failed.
    property int look: 0
    property bool acceptsTaps: look !== 1
    signal tapped()
    implicitWidth: 200
    implicitHeight: 200
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: look === 2 ? "Отключить" : look === 1 ? "Подключение…" : "Подключить"
    onClicked: if (acceptsTaps) tapped()
    Keys.onReturnPressed: if (acceptsTaps) tapped()
    Keys.onEnterPressed: if (acceptsTaps) tapped()

    readonly property color innerColor: look === 2 ? "#7AF0C6" : look === 3 ? "#2A2218" : "#1B2826"
    readonly property color outerColor: look === 2 ? "#1FAF84" : look === 3 ? "#17120E" : "#0F1716"
    readonly property color ringColor: look === 2 ? Theme.accent
                                      : look === 3 ? Theme.alpha(Theme.warning, 0.7)
                                      : Theme.alpha(Theme.text, 0.18)
    readonly property color glowColor: look === 2 ? Theme.alpha(Theme.accent, 0.35)
                                      : look === 3 ? Theme.alpha(Theme.warning, 0.45)
                                      : "#73000000"
    readonly property real glowBlur: look === 2 ? 40 : 24

    property color animInner: innerColor
    property color animOuter: outerColor
    property color animRing: ringColor
    property color animGlow: glowColor
    Behavior on animInner { ColorAnimation { duration: Theme.statusDuration; easing.type: Easing.OutCubic } }
    Behavior on animOuter { ColorAnimation { duration: Theme.statusDuration; easing.type: Easing.OutCubic } }
    Behavior on animRing { ColorAnimation { duration: Theme.statusDuration; easing.type: Easing.OutCubic } }
    Behavior on animGlow { ColorAnimation { duration: Theme.statusDuration; easing.type: Easing.OutCubic } }

    // Entrance, then the pulse while connected.
    property real entrance: 0.92
    property real pulse: 1.0
    opacity: 0
    Component.onCompleted: { entranceFade.start(); entranceScale.start() }
    NumberAnimation { id: entranceFade; target: root; property: "opacity"; from: 0; to: 1; duration: 450 }
    NumberAnimation {
        id: entranceScale; target: root; property: "entrance"; from: 0.92; to: 1; duration: 600
        easing.type: Easing.OutBack; easing.overshoot: 1.2
    }
    Motion { id: motion; item: root }
    readonly property bool pulsing: look === 2 && motion.live
    SequentialAnimation on pulse {
        running: root.pulsing
        loops: Animation.Infinite
        NumberAnimation { to: 1.035; duration: 800; easing.type: Easing.InOutSine }
        NumberAnimation { to: 1.0; duration: 800; easing.type: Easing.InOutSine }
    }
    onPulsingChanged: if (!pulsing) pulse = 1.0

    background: Item {
        scale: root.entrance * root.pulse
        GE.RectangularGlow {
            anchors.fill: disc
            anchors.topMargin: 16
            anchors.bottomMargin: -16
            glowRadius: root.glowBlur / 2
            spread: 0.1
            cornerRadius: width / 2 + glowRadius
            color: root.animGlow
        }
        Shape {
            id: disc
            anchors.fill: parent
            ShapePath {
                strokeColor: root.animRing
                strokeWidth: 1.5
                fillGradient: RadialGradient {
                    centerX: 100; centerY: 100; focalX: 100; focalY: 100
                    centerRadius: 100
                    GradientStop { position: 0; color: root.animInner }
                    GradientStop { position: 1; color: root.animOuter }
                }
                startX: 199.25; startY: 100
                PathAngleArc {
                    centerX: 100; centerY: 100; radiusX: 99.25; radiusY: 99.25
                    startAngle: 0; sweepAngle: 360
                }
            }
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -5
            radius: width / 2
            color: "transparent"
            border.width: 2
            border.color: Theme.accent
            visible: root.visualFocus
        }
    }
    contentItem: Item {
        scale: root.entrance * root.pulse
        Icon {
            anchors.centerIn: parent
            anchors.horizontalCenterOffset: root.look === 2 ? 0 : 4
            visible: root.look !== 1
            name: root.look === 2 ? "stop" : "play"
            size: 64
            color: root.look === 2 ? Theme.page : Theme.text
        }
        Spinner {
            anchors.centerIn: parent
            visible: root.look === 1
            size: 34
            lineWidth: 2.5
        }
    }
}
