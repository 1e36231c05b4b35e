import QtQuick
import Velmora.Theme

// The boot screen: the pulsing mark, the name, the tagline, a running bar and the step.
Rectangle {
    id: root
    property string step
    color: Theme.page

    SplashAtmosphere { anchors.fill: parent }

    // Fades an item in after `delay`, sliding it up by its `lift` meanwhile.
    component Entrance: SequentialAnimation {
        required property Item item
        property int delay: 0
        property int fade: 500
        property int slideDuration: 0
        property real slide: 0
        running: true
        PropertyAction { target: item; property: "opacity"; value: 0 }
        PauseAnimation { duration: delay }
        ParallelAnimation {
            NumberAnimation { target: item; property: "opacity"; to: 1; duration: fade; easing.type: Easing.OutCubic }
            NumberAnimation { target: item; property: "lift"; from: slide; to: 0; duration: slideDuration; easing.type: Easing.OutCubic }
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 0

        PulseMark {
            id: mark
            objectName: "pulseMark"
            anchors.horizontalCenter: parent.horizontalCenter
            size: 96
            width: implicitWidth
            height: implicitHeight
            property real lift: 0
            opacity: 0
            scale: 0.82
            Component.onCompleted: { markFade.start(); markScale.start() }
            NumberAnimation { id: markFade; target: mark; property: "opacity"; from: 0; to: 1; duration: 700; easing.type: Easing.OutQuad }
            NumberAnimation { id: markScale; target: mark; property: "scale"; from: 0.82; to: 1; duration: 900; easing.type: Easing.OutCubic }
        }
        Text {
            id: title
            anchors.horizontalCenter: parent.horizontalCenter
            property real lift: 14
            transform: Translate { y: title.lift }
            text: "Velmora"
            textFormat: Text.PlainText
            color: Theme.text
            font.family: Theme.displayFont
            font.weight: Font.DemiBold
            font.pixelSize: 52
            font.letterSpacing: -1.8
            lineHeight: 0.95
            Entrance { item: title; delay: 180; fade: 650; slide: 14; slideDuration: 700 }
        }
        Text {
            id: vpn
            anchors.horizontalCenter: parent.horizontalCenter
            property real lift: 10
            transform: Translate { y: vpn.lift }
            topPadding: 6
            text: "VPN"
            textFormat: Text.PlainText
            color: Theme.accent
            font.family: Theme.titleFont
            font.weight: Font.DemiBold
            font.pixelSize: 18
            font.letterSpacing: 6.5
            Entrance { item: vpn; delay: 320; fade: 600; slide: 10; slideDuration: 650 }
        }
        Text {
            id: tagline
            anchors.horizontalCenter: parent.horizontalCenter
            property real lift: 0
            topPadding: 18
            text: "Тихий туннель. Чистый выход."
            textFormat: Text.PlainText
            color: Theme.muted
            font.family: Theme.bodyFont
            font.pixelSize: 15
            lineHeight: 1.45
            Entrance { item: tagline; delay: 480; fade: 700 }
        }
        Item {
            id: barBox
            property real lift: 0
            anchors.horizontalCenter: parent.horizontalCenter
            width: 168
            height: 3 + 26
            TunnelBar { anchors.bottom: parent.bottom }
            Entrance { item: barBox; delay: 560; fade: 500 }
        }
        Text {
            id: stepText
            objectName: "bootStep"
            anchors.horizontalCenter: parent.horizontalCenter
            property real lift: 0
            topPadding: 14
            text: root.step
            textFormat: Text.PlainText
            color: Theme.alpha(Theme.muted, 0.85)
            font.family: Theme.bodyFont
            font.pixelSize: 12
            font.letterSpacing: 0.4
            Entrance { item: stepText; delay: 640; fade: 500 }
        }
    }
}
