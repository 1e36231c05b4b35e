import QtQuick
import Velmora.Theme

// A line whose text is replaced with a cross-fade when its `key` changes; a new text
// under the same key changes in place.
Item {
    id: root
    property string text
    property string key
    property color color: Theme.muted
    property font font
    property int horizontalAlignment: Text.AlignHCenter
    property int maximumLineCount: 3
    implicitHeight: current.implicitHeight
    Motion { id: motion; item: root }

    property string shownKey
    onKeyChanged: {
        if (key === shownKey)
            return
        shownKey = key
        if (!motion.live || current.text === "") {
            current.text = Qt.binding(() => root.text)
            return
        }
        previous.text = current.text
        current.text = Qt.binding(() => root.text)
        fade.restart()
    }
    Component.onCompleted: { shownKey = key; current.text = Qt.binding(() => root.text) }

    component Line: Text {
        width: root.width
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        maximumLineCount: root.maximumLineCount
        elide: Text.ElideRight
        horizontalAlignment: root.horizontalAlignment
        color: root.color
        font: root.font
    }
    Line { id: previous; opacity: 0 }
    Line { id: current; objectName: "subLineText" }
    ParallelAnimation {
        id: fade
        NumberAnimation { target: previous; property: "opacity"; from: 1; to: 0; duration: Theme.subLineFadeDuration }
        NumberAnimation { target: current; property: "opacity"; from: 0; to: 1; duration: Theme.subLineFadeDuration }
        onStopped: current.opacity = 1
    }
}
