import QtQuick
import QtQuick.Controls
import Velmora.Theme

// An input of the account card: its label above a filled dark field whose outline turns
// green while it has the focus.
Column {
    id: root
    property string label
    property alias text: input.text
    property alias input: input
    signal accepted()
    spacing: 6

    Text {
        text: root.label
        textFormat: Text.PlainText
        color: Theme.muted
        font.family: Theme.bodyFont
        font.pixelSize: 12
        font.weight: Font.Medium
    }
    TextField {
        id: input
        width: root.width
        color: Theme.text
        font.family: Theme.bodyFont
        font.pixelSize: 15
        leftPadding: 14
        rightPadding: 14
        topPadding: 10
        bottomPadding: 10
        selectByMouse: true
        selectionColor: Theme.alpha(Theme.accent, 0.4)
        Accessible.name: root.label
        onAccepted: root.accepted()
        background: Rectangle {
            implicitHeight: 44
            radius: 12
            color: Theme.page
            border.width: input.activeFocus ? 1.5 : 1
            border.color: input.activeFocus ? Theme.accent : Theme.outline
            Behavior on border.color { ColorAnimation { duration: Theme.hoverDuration } }
        }
    }
}
