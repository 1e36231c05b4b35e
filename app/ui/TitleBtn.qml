import QtQuick
import QtQuick.Controls
import Velmora.Theme

// One of the title bar's three buttons.
AbstractButton {
    id: root
    property string iconName
    property string tooltip
    property bool isClose: false
    implicitWidth: 46
    implicitHeight: Theme.titleBarHeight
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    Accessible.role: Accessible.Button
    Accessible.name: tooltip

    ToolTip.visible: hovered && tooltip.length > 0
    ToolTip.delay: 400
    ToolTip.text: tooltip

    background: Rectangle {
        color: !root.hovered ? "transparent" : root.isClose ? Theme.danger : Qt.rgba(1, 1, 1, 0.08)
        Behavior on color { ColorAnimation { duration: Theme.hoverDuration } }
        Rectangle {
            anchors.fill: parent
            anchors.margins: 3
            radius: 4
            color: "transparent"
            border.width: 2
            border.color: Theme.accent
            visible: root.visualFocus
        }
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: root.iconName
            size: 16
            color: root.isClose && root.hovered ? "white" : Theme.muted
        }
    }
}
