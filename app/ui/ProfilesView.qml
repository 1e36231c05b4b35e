import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Ui

// The second section: the account and its VPN profile, in one scrolling column.
Item {
    id: root
    required property VpnController controller
    required property AccountService account
    property SiteLinks links: null

    ProfileViewModel {
        id: vm
        controller: root.controller
        account: root.account
    }
    // The live figures are the home screen's.
    HomeViewModel {
        id: live
        controller: root.controller
        account: root.account
    }

    Flickable {
        id: flick
        objectName: "profileScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 56
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: flick.contentHeight > flick.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

        ColumnLayout {
            id: column
            width: Math.min(flick.width - 48, 640)
            x: (flick.width - width) / 2
            y: 28
            spacing: 0

            Text {
                text: "Профиль"
                textFormat: Text.PlainText
                color: Theme.text
                font.family: Theme.titleFont
                font.pixelSize: 36
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: "Один аккаунт — один VPN. Профиль появляется после оплаты."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.muted
                font.family: Theme.bodyFont
                font.pixelSize: 15
            }
            AccountCard {
                id: card
                objectName: "accountCard"
                Layout.fillWidth: true
                Layout.topMargin: 22
                account: root.account
            }
            SiteLinksCard {
                objectName: "siteLinksCard"
                visible: vm.showSiteLinks
                Layout.fillWidth: true
                Layout.topMargin: 16
                links: root.links
            }
            Text {
                Layout.topMargin: 28
                text: "VPN"
                textFormat: Text.PlainText
                color: Theme.text
                font.family: Theme.titleFont
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }
            LiveStats {
                objectName: "profileLiveStats"
                visible: vm.hasProfile
                Layout.topMargin: 12
                Layout.maximumWidth: column.width
                Layout.preferredWidth: Math.min(implicitWidth, column.width)
                protocolText: vm.protocolText
                statusText: live.reachText
                pingText: live.pingText
                reachTone: live.reachTone
                probing: live.probing
                onRefresh: live.refreshProbe()
            }
            Rectangle {
                objectName: "vpnCard"
                Layout.fillWidth: true
                Layout.topMargin: 12
                implicitHeight: vpnBody.implicitHeight + 36
                radius: Theme.radius
                color: Theme.alpha(Theme.surface, 0.85)
                border.width: 1
                border.color: vm.hasProfile ? Theme.accent : Theme.outline

                RowLayout {
                    id: vpnBody
                    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 18 }
                    spacing: 12
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            objectName: "vpnProfileName"
                            visible: vm.hasProfile
                            Layout.fillWidth: true
                            text: vm.profileName
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.text
                            font.family: Theme.bodyFont
                            font.pixelSize: 16
                            font.weight: Font.Bold
                        }
                        Text {
                            visible: vm.hasProfile
                            text: vm.protocolText
                            textFormat: Text.PlainText
                            color: Theme.muted
                            font.family: Theme.bodyFont
                            font.pixelSize: 14
                        }
                        Text {
                            objectName: "vpnExpiry"
                            visible: vm.hasProfile && text.length > 0
                            text: vm.expiryLine
                            textFormat: Text.PlainText
                            color: Theme.accent
                            font.family: Theme.bodyFont
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                        }
                        Text {
                            objectName: "vpnEmptyText"
                            visible: !vm.hasProfile
                            Layout.fillWidth: true
                            text: vm.emptyText
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.muted
                            font.family: Theme.bodyFont
                            font.pixelSize: 14
                        }
                    }
                    Icon {
                        visible: vm.hasProfile
                        name: "check"
                        size: 28
                        color: Theme.accent
                    }
                }
            }
        }
    }
}
