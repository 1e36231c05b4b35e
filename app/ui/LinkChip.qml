import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Velmora.Theme

// A pill-shaped link: a green icon and a label on the page background.
AbstractButton {
    id: root
    property string iconName
    property string label
    signal tap()
    text: label
    implicitHeight: 36
    implicitWidth: row.implicitWidth + 28
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.role: Accessible.Link
    Accessible.name: label
    onClicked: tap()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        radius: height / 2
        color: Theme.page
        border.width: 1
        border.color: root.hovered ? Theme.alpha(Theme.accent, 0.45) : Theme.outline
        Ripple {
            anchors.fill: parent
            clipRadius: parent.radius
            clip: visible
            pressed: root.pressed
            anchor: root
            active: root.down || root.visualFocus || root.hovered
            color: Qt.rgba(1, 1, 1, 0.10)
        }
        FocusRing { objectName: "focusRing"; target: parent; visible: root.visualFocus }
    }
    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            Icon { anchors.verticalCenter: parent.verticalCenter; name: root.iconName; size: 16; color: Theme.accent }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.label
                textFormat: Text.PlainText
                color: Theme.text
                font.family: Theme.bodyFont
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
        }
    }
}
