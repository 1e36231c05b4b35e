import QtQuick
import Velmora.Theme

// The accent outline of the control that has the keyboard focus.
Rectangle {
    property Item target: parent
    property real inset: -3
    anchors.fill: target
    anchors.margins: inset
    radius: target && target.radius !== undefined ? target.radius - inset : 8
    color: "transparent"
    border.width: 2
    border.color: Theme.accent
    visible: target && target.visualFocus === true
}
