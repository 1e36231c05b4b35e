import QtQuick
import QtQuick.Controls
import Velmora.Theme

// Protocol, probe status and latency of the active profile, with a refresh control.
Rectangle {
    id: root
    property string protocolText
    property string statusText
    property string pingText
    property int reachTone: 0   // HomeViewModel.Tone
    property bool probing: false
    signal refresh()
    readonly property color reachColor: reachTone === 1 ? Theme.accent : reachTone === 2 ? Theme.warning : Theme.muted
    implicitWidth: row.width + 32
    implicitHeight: 58
    radius: 14
    color: Theme.alpha(Theme.surface, 0.75)
    border.width: 1
    border.color: Theme.outline

    component Sep: Rectangle { width: 1; height: 28; color: Theme.outline }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 16
        scale: Math.min(1, (root.width - 32) / width)
        StatChip { label: "Протокол"; value: root.protocolText }
        Sep { anchors.verticalCenter: parent.verticalCenter }
        StatChip { objectName: "reachChip"; label: "Статус"; value: root.statusText; valueColor: root.reachColor }
        Sep { anchors.verticalCenter: parent.verticalCenter }
        StatChip { objectName: "pingChip"; label: "Пинг"; value: root.pingText; valueColor: root.reachColor }
        Item {
            width: 30
            height: 30
            anchors.verticalCenter: parent.verticalCenter
            Spinner {
                anchors.centerIn: parent
                visible: root.probing
                size: 16
                lineWidth: 2
            }
            AbstractButton {
                id: refreshButton
                objectName: "refreshButton"
                anchors.fill: parent
                visible: !root.probing
                focusPolicy: Qt.StrongFocus
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                Accessible.role: Accessible.Button
                Accessible.name: "Обновить пинг"
                ToolTip.visible: hovered
                ToolTip.delay: 400
                ToolTip.text: "Обновить пинг"
                hoverEnabled: true
                onClicked: root.refresh()
                contentItem: Item {
                    Icon { anchors.centerIn: parent; name: "refresh"; size: 18; color: Theme.muted }
                }
                background: Rectangle {
                    radius: 15
                    color: refreshButton.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent"
                    FocusRing { target: parent; visible: refreshButton.visualFocus }
                }
            }
        }
    }
}
