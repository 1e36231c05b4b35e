import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Ui

// The offer of a newer build: "Позже" (also Esc or a click outside) or "Скачать".
Dialog {
    id: root
    property UpdateOffer offer: null
    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(460, (parent ? parent.width : 460) - 48)
    padding: 22
    topPadding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: Rectangle { color: Theme.alpha(Theme.page, 0.72) }
    // Closed other than by "Скачать": as "Позже".
    onClosed: if (offer && offer.pending) offer.later()
    title: offer ? offer.title : ""

    background: Rectangle {
        radius: 18
        color: Theme.surface
        border.width: 1
        border.color: Theme.outline
    }
    header: Text {
        text: root.title
        textFormat: Text.PlainText
        leftPadding: 22
        topPadding: 20
        color: Theme.text
        font.family: Theme.titleFont
        font.pixelSize: 19
        font.weight: Font.DemiBold
    }
    contentItem: ColumnLayout {
        spacing: 12
        // The service's notes can be long: they scroll.
        ScrollView {
            objectName: "updateNotes"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(220, notes.implicitHeight)
            clip: true
            TextArea {
                id: notes
                objectName: "updateText"
                text: root.offer ? root.offer.text : ""
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: Theme.muted
                font.family: Theme.bodyFont
                font.pixelSize: 14
                padding: 0
                background: null
                Accessible.name: text
            }
        }
        Text {
            visible: unopened.visible
            text: "Браузер не открылся. Скопируй адрес:"
            textFormat: Text.PlainText
            color: Theme.warning
            font.family: Theme.bodyFont
            font.pixelSize: 12
        }
        CopyableText {
            id: unopened
            objectName: "updateUnopened"
            visible: text.length > 0
            Layout.fillWidth: true
            text: root.offer ? root.offer.unopened : ""
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 6
            spacing: 10
            CardButton {
                id: later
                objectName: "updateLater"
                kind: "text"
                text: "Позже"
                onClicked: root.offer.later()
            }
            CardButton {
                objectName: "updateDownload"
                kind: "filled"
                text: "Скачать"
                onClicked: root.offer.download()
            }
        }
    }
    onOpened: later.forceActiveFocus()

    function sync() {
        if (offer && offer.pending)
            open()
        else
            close()
    }
    Component.onCompleted: sync()
    Connections {
        target: root.offer
        function onChanged() { root.sync() }
    }
}
