pragma Singleton
import QtQuick

// The product's palette, type and motion, named once.
QtObject {
    // Palette.
    readonly property color page: "#0B1211"
    readonly property color surface: "#121A19"
    readonly property color titleBar: "#0E1615"
    readonly property color outline: "#24302E"
    readonly property color accent: "#5EE0B5"
    readonly property color deepGreen: "#1FAF84"
    readonly property color text: "#E7F2EE"
    readonly property color muted: "#9BB0AA"
    readonly property color warning: "#E2A84A"
    readonly property color trafficAmber: "#E8C07A"
    readonly property color danger: "#E06A5E"

    // Type: the families as QML names them (their Cyrillic companions are substituted
    // by the application for letters the families lack).
    readonly property string bodyFont: "Outfit"
    readonly property string titleFont: "Sora"
    readonly property string displayFont: "Fraunces"

    // Layout.
    readonly property int titleBarHeight: 42
    readonly property int railWidth: 220
    readonly property int radius: 16

    // Motion.
    readonly property int hoverDuration: 120
    readonly property int selectDuration: 220
    readonly property int statusDuration: 320
    readonly property int backdropDuration: 500
    readonly property int crossFadeDuration: 650
    readonly property int subLineFadeDuration: 250

    function alpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a)
    }
}
