import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme

// The narrow layout's navigation: two destinations.
Rectangle {
    id: root
    property int selectedIndex: 0
    signal select(int index)
    implicitHeight: 68
    color: Theme.surface

    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 1
        color: Theme.outline
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        Repeater {
            model: [{ label: "Главная", icon: "bolt" }, { label: "Профиль", icon: "hub" }]
            AbstractButton {
                id: dest
                objectName: index === 0 ? "bottomHome" : "bottomProfile"
                required property var modelData
                required property int index
                readonly property bool selected: root.selectedIndex === index
                Layout.fillWidth: true
                Layout.fillHeight: true
                focusPolicy: Qt.StrongFocus
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.label
                onClicked: root.select(index)
                contentItem: Column {
                    spacing: 4
                    topPadding: 10
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 60
                        height: 30
                        radius: 15
                        color: dest.selected ? Theme.alpha(Theme.accent, 0.18) : "transparent"
                        Behavior on color { ColorAnimation { duration: Theme.selectDuration } }
                        Icon {
                            anchors.centerIn: parent
                            name: dest.modelData.icon
                            size: 20
                            filled: dest.selected
                            color: dest.selected ? Theme.accent : Theme.muted
                        }
                        FocusRing { target: parent; visible: dest.visualFocus }
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: dest.modelData.label
                        textFormat: Text.PlainText
                        color: dest.selected ? Theme.text : Theme.muted
                        font.family: Theme.bodyFont
                        font.pixelSize: 12
                        font.weight: Font.Medium
                    }
                }
            }
        }
    }
}
