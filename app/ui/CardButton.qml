import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Velmora.Theme

// A button of the account card and the dialogs: "filled" (accent), "outlined" or "text".
AbstractButton {
    id: root
    property string kind: "outlined"
    property string iconName: ""
    property bool working: false   // shows a spinner in place of the icon
    readonly property color ink: kind === "filled" ? Theme.page : kind === "text" ? Theme.accent : Theme.text
    implicitHeight: 40
    implicitWidth: row.implicitWidth + 32
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: text
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        radius: 12
        color: root.kind === "filled" ? Theme.accent
             : root.hovered ? Qt.rgba(1, 1, 1, 0.05) : "transparent"
        border.width: root.kind === "outlined" ? 1 : 0
        border.color: Theme.alpha(Theme.accent, 0.55)
        Ripple {
            anchors.fill: parent
            clipRadius: parent.radius
            clip: visible
            pressed: root.pressed
            anchor: root
            active: root.enabled && (root.down || root.visualFocus || root.hovered)
            color: root.kind === "filled" ? Qt.rgba(0, 0, 0, 0.12) : Qt.rgba(1, 1, 1, 0.10)
        }
        FocusRing { objectName: "focusRing"; target: parent; visible: root.visualFocus }
    }
    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            Item {
                visible: root.iconName.length > 0 || root.working
                width: 18
                height: 18
                anchors.verticalCenter: parent.verticalCenter
                Icon { anchors.centerIn: parent; visible: !root.working; name: root.iconName; size: 18; color: root.ink }
                Spinner { anchors.centerIn: parent; visible: root.working; size: 16; lineWidth: 2; color: root.ink }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.text
                textFormat: Text.PlainText
                color: root.ink
                font.family: Theme.bodyFont
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
        }
    }
}
