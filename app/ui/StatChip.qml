import QtQuick
import Velmora.Theme

// A small label over a figure.
Column {
    property string label
    property string value
    property color valueColor: Theme.text
    spacing: 2
    Text {
        text: parent.label
        textFormat: Text.PlainText
        color: Theme.alpha(Theme.muted, 0.85)
        font.family: Theme.bodyFont
        font.pixelSize: 11
        font.weight: Font.Medium
    }
    Text {
        text: parent.value
        textFormat: Text.PlainText
        color: parent.valueColor
        font.family: Theme.titleFont
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }
}
