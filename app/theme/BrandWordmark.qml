import QtQuick

// The mark followed by "Velmora" and "VPN" on one line. Given less width than it needs,
// the whole row shrinks (it never grows) and keeps to the left.
Item {
    id: root
    property real size: 22
    property bool compact: false
    readonly property real naturalWidth: row.width
    implicitWidth: row.width
    implicitHeight: row.height
    readonly property real fit: width > 0 && width < row.width ? width / row.width : 1

    Accessible.role: Accessible.StaticText
    Accessible.name: "Velmora VPN"

    Item {
        id: row
        scale: root.fit
        transformOrigin: Item.Left
        anchors.verticalCenter: parent.verticalCenter
        width: mark.width + (root.compact ? 8 : 10) + name.width + separator.width + vpn.width
        height: Math.max(mark.height, name.height)

        BrandMark {
            id: mark
            size: (root.compact ? 1.15 : 1.05) * root.size
            width: size
            height: size
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: name
            x: mark.width + (root.compact ? 8 : 10)
            anchors.verticalCenter: parent.verticalCenter
            text: "Velmora"
            textFormat: Text.PlainText
            color: Theme.text
            font.family: Theme.titleFont
            font.weight: Font.DemiBold
            font.pixelSize: root.size
            font.letterSpacing: -0.6
            lineHeight: 1.0
        }
        Text {
            id: separator
            x: name.x + name.width
            y: name.y
            text: root.compact ? " " : "  "
            textFormat: Text.PlainText
            font: name.font
        }
        Text {
            id: vpn
            x: separator.x + separator.width
            y: name.y + name.baselineOffset - baselineOffset
            text: "VPN"
            textFormat: Text.PlainText
            color: Theme.accent
            font.family: Theme.titleFont
            font.weight: Font.Medium
            font.pixelSize: (root.compact ? 0.72 : 0.78) * root.size
            font.letterSpacing: root.compact ? 1.6 : 2.2
            lineHeight: 1.0
        }
    }
}
