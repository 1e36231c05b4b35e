import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme

// The wide layout's navigation: wordmark, connection indicator, entries and version line.
Rectangle {
    id: root
    property int selectedIndex: 0
    property bool online: false
    signal select(int index)
    signal support()
    implicitWidth: Theme.railWidth
    color: Theme.surface

    Rectangle {
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
        width: 1
        color: Theme.outline
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 18
        spacing: 6

        BrandWordmark {
            Layout.fillWidth: true
            Layout.topMargin: 6
            size: 22
        }
        Text {
            objectName: "onlineIndicator"
            Layout.topMargin: 4
            Layout.bottomMargin: 18
            text: root.online ? "в сети" : "не в сети"
            textFormat: Text.PlainText
            color: root.online ? Theme.accent : Theme.muted
            font.family: Theme.bodyFont
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        NavItem {
            objectName: "navHome"
            Layout.fillWidth: true
            label: "Главная"
            iconName: "bolt"
            selected: root.selectedIndex === 0
            onClicked: root.select(0)
        }
        NavItem {
            objectName: "navProfile"
            Layout.fillWidth: true
            label: "Профиль"
            iconName: "hub"
            selected: root.selectedIndex === 1
            onClicked: root.select(1)
        }
        NavItem {
            objectName: "navSupport"
            Layout.fillWidth: true
            label: "Поддержка"
            iconName: "support"
            onClicked: root.support()
        }
        Item { Layout.fillHeight: true }
        Text {
            text: "v" + Qt.application.version + " · sing-box TUN"
            textFormat: Text.PlainText
            color: Theme.muted
            font.family: Theme.bodyFont
            font.pixelSize: 12
        }
    }
}
