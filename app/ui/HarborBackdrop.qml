import QtQuick
import Velmora.Theme

// The home screen's backdrop: a vertical gradient whose top warms to green while connected.
Rectangle {
    property bool connected: false
    property color topColor: connected ? "#122822" : "#101816"
    Behavior on topColor { ColorAnimation { duration: Theme.backdropDuration } }
    gradient: Gradient {
        GradientStop { position: 0; color: topColor }
        GradientStop { position: 1; color: Theme.page }
    }
}
