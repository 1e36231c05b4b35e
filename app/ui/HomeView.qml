import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Ui

// The first section: the connect button, the state of the connection and the active profile.
Item {
    id: root
    required property VpnController controller
    required property AccountService account
    property bool wide: UiRules.isWide(width)
    readonly property alias model: vm

    HomeViewModel {
        id: vm
        controller: root.controller
        account: root.account
    }

    HarborBackdrop {
        anchors.fill: parent
        connected: vm.connected
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 56)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            width: Math.min(flick.width - 48, 640)
            height: flick.contentHeight - 56
            x: (flick.width - width) / 2
            y: 28
            spacing: 0

            BrandWordmark {
                id: narrowMark
                visible: !root.wide
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: column.width
                Layout.preferredWidth: Math.min(implicitWidth, column.width)
                Layout.bottomMargin: 10
                size: 34
                opacity: 0
                property real lift: 12
                transform: Translate { y: narrowMark.lift }
                onVisibleChanged: if (visible) markIn.restart()
                Component.onCompleted: if (visible) markIn.restart()
                ParallelAnimation {
                    id: markIn
                    NumberAnimation { target: narrowMark; property: "opacity"; from: 0; to: 1; duration: 500; easing.type: Easing.OutCubic }
                    NumberAnimation { target: narrowMark; property: "lift"; from: 12; to: 0; duration: 500; easing.type: Easing.OutCubic }
                }
            }
            Text {
                id: tagline
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: column.width
                text: "Пару кликов и VPN подключен"
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: Theme.muted
                font.family: Theme.bodyFont
                font.pixelSize: root.wide ? 18 : 16
                opacity: 0
                SequentialAnimation on opacity {
                    PauseAnimation { duration: 80 }
                    NumberAnimation { to: 1; duration: 500 }
                }
            }

            Item { Layout.fillHeight: true; Layout.minimumHeight: 20 }

            ConnectButton {
                objectName: "connectButton"
                Layout.alignment: Qt.AlignHCenter
                look: vm.buttonLook
                acceptsTaps: vm.buttonAcceptsTaps
                onTapped: vm.toggle()
            }

            Text {
                objectName: "statusLine"
                Layout.topMargin: 34
                Layout.fillWidth: true
                text: vm.statusLine
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: vm.statusWarning ? Theme.warning : Theme.text
                font.family: Theme.bodyFont
                font.pixelSize: 20
                font.weight: Font.DemiBold
            }
            CrossFadeText {
                objectName: "subLine"
                Layout.topMargin: 6
                Layout.fillWidth: true
                text: vm.subLine
                key: vm.subLineKey
                color: Theme.muted
                font.family: Theme.bodyFont
                font.pixelSize: 15
            }
            // The whole failure text (the core's last output), selectable and scrollable.
            ScrollView {
                id: details
                objectName: "statusDetails"
                visible: vm.statusDetails.length > 0
                Layout.topMargin: 10
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(96, detailsText.implicitHeight + 4)
                clip: true
                TextArea {
                    id: detailsText
                    text: vm.statusDetails
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    color: Theme.muted
                    font.family: "monospace"
                    font.pixelSize: 12
                    padding: 8
                    Accessible.name: "Журнал ядра"
                    background: Rectangle {
                        radius: 10
                        color: Theme.alpha(Theme.surface, 0.75)
                        border.width: 1
                        border.color: Theme.outline
                    }
                }
            }
            LiveStats {
                visible: vm.hasProfile
                Layout.topMargin: 18
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: column.width
                Layout.preferredWidth: Math.min(implicitWidth, column.width)
                protocolText: vm.protocolText
                statusText: vm.reachText
                pingText: vm.pingText
                reachTone: vm.reachTone
                probing: vm.probing
                onRefresh: vm.refreshProbe()
            }

            Item { Layout.fillHeight: true; Layout.minimumHeight: 20 }

            Text {
                objectName: "bottomHint"
                visible: !vm.hasProfile
                Layout.fillWidth: true
                text: vm.bottomHint
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: Theme.muted
                font.family: Theme.bodyFont
                font.pixelSize: 13
            }
            ActiveStrip {
                id: strip
                objectName: "activeStrip"
                visible: vm.hasProfile
                Layout.fillWidth: true
                name: vm.profileName
                details: vm.stripDetails
                status: vm.status
                opacity: 0
                property real lift: 8
                transform: Translate { y: strip.lift }
                onVisibleChanged: if (visible) stripIn.restart()
                Component.onCompleted: if (visible) stripIn.restart()
                SequentialAnimation {
                    id: stripIn
                    PauseAnimation { duration: 120 }
                    ParallelAnimation {
                        NumberAnimation { target: strip; property: "opacity"; from: 0; to: 1; duration: 400; easing.type: Easing.OutCubic }
                        NumberAnimation { target: strip; property: "lift"; from: 8; to: 0; duration: 400; easing.type: Easing.OutCubic }
                    }
                }
            }
        }
    }
}
