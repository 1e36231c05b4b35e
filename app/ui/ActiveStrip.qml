import QtQuick
import Velmora.Theme

// The active profile at the bottom of the home screen.
Rectangle {
    id: root
    property string name
    property string details
    property int status: 0  // VpnState.VpnStatus
    implicitHeight: 64
    radius: 14
    color: Theme.surface
    border.width: 1
    border.color: Theme.outline

    // The dot follows the connection: green when up, amber after a failure.
    readonly property color dotColor: status === 2 ? Theme.accent
                                     : status === 1 ? Theme.alpha(Theme.accent, 0.55)
                                     : status >= 3 ? Theme.warning : Theme.muted

    Rectangle {
        id: dot
        anchors { left: parent.left; leftMargin: 18; verticalCenter: parent.verticalCenter }
        width: 10
        height: 10
        radius: 5
        color: root.dotColor
        Behavior on color { ColorAnimation { duration: Theme.statusDuration } }
    }
    Column {
        anchors { left: dot.right; leftMargin: 14; right: parent.right; rightMargin: 18; verticalCenter: parent.verticalCenter }
        spacing: 3
        Text {
            objectName: "stripName"
            width: parent.width
            text: root.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.text
            font.family: Theme.bodyFont
            font.pixelSize: 15
            font.weight: Font.Bold
        }
        Text {
            objectName: "stripDetails"
            width: parent.width
            text: root.details
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.muted
            font.family: Theme.bodyFont
            font.pixelSize: 13
        }
    }
}
