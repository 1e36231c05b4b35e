import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Ui

// What the window shows after the boot: title bar, navigation and the two screens.
FocusScope {
    id: root
    required property VpnController controller
    required property AccountService account
    required property var controls
    property SiteLinks links: null
    property UpdateOffer updates: null
    property int selectedIndex: 0
    readonly property bool wide: UiRules.isWide(width)
    signal openSupport()

    // F11 works wherever the focus is in the window.
    Shortcut {
        sequence: "F11"
        context: Qt.WindowShortcut
        onActivated: root.controls.toggleFullScreen()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TitleBar {
            Layout.fillWidth: true
            controls: root.controls
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            SideRail {
                objectName: "sideRail"
                visible: root.wide
                Layout.fillHeight: true
                Layout.preferredWidth: Theme.railWidth
                selectedIndex: root.selectedIndex
                online: home.model.connected
                onSelect: index => root.selectedIndex = index
                onSupport: root.openSupport()
            }
            StackLayout {
                id: screens
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: root.selectedIndex
                HomeView {
                    id: home
                    objectName: "homeView"
                    controller: root.controller
                    account: root.account
                }
                ProfilesView {
                    objectName: "profilesView"
                    controller: root.controller
                    account: root.account
                    links: root.links
                }
            }
        }
        BottomBar {
            objectName: "bottomBar"
            visible: !root.wide
            Layout.fillWidth: true
            selectedIndex: root.selectedIndex
            onSelect: index => root.selectedIndex = index
        }
    }

    UpdateDialog {
        objectName: "updateDialog"
        offer: root.updates
    }
}
