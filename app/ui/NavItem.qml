import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material.impl
import Velmora.Theme

// One entry of the side rail: icon and label in a rounded box.
ItemDelegate {
    id: root
    property string label
    property string iconName
    property bool selected: false
    implicitHeight: 44
    focusPolicy: Qt.StrongFocus
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    padding: 0
    Accessible.role: Accessible.Button
    Accessible.name: label

    background: Rectangle {
        radius: 12
        color: root.selected ? Theme.alpha(Theme.accent, 0.12) : "transparent"
        border.width: 1
        border.color: root.selected ? Theme.alpha(Theme.accent, 0.35) : "transparent"
        Behavior on color { ColorAnimation { duration: Theme.selectDuration } }
        Behavior on border.color { ColorAnimation { duration: Theme.selectDuration } }
        Ripple {
            anchors.fill: parent
            clipRadius: parent.radius
            clip: visible
            pressed: root.pressed
            anchor: root
            active: root.down || root.hovered
            color: Qt.rgba(1, 1, 1, 0.08)
        }
        FocusRing { target: parent; visible: root.visualFocus }
    }
    contentItem: Row {
        leftPadding: 14
        spacing: 12
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: root.iconName
            size: 20
            color: root.selected ? Theme.accent : Theme.muted
            Behavior on color { ColorAnimation { duration: Theme.selectDuration } }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            textFormat: Text.PlainText
            color: root.selected ? Theme.text : Theme.muted
            font.family: Theme.bodyFont
            font.pixelSize: 15
            font.weight: Font.Medium
            Behavior on color { ColorAnimation { duration: Theme.selectDuration } }
        }
    }
}
