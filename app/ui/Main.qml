import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora.Theme
import Velmora.Ui

// The main window: the splash while the client boots, then the shell, with a cross-fade.
ApplicationWindow {
    id: window
    required property VelmoraVpnApp app
    title: "Velmora VPN"
    flags: Qt.Window | Qt.FramelessWindowHint
    minimumWidth: 420
    minimumHeight: 640
    color: Theme.page

    Material.theme: Material.Dark
    Material.accent: Theme.accent
    Material.primary: Theme.accent
    Material.background: Theme.page
    Material.foreground: Theme.text
    font.family: Theme.bodyFont

    WindowControls {
        id: windowControls
        window: window
    }

    property bool splashGone: false
    Loader {
        id: splashHost
        objectName: "splash"
        anchors.fill: parent
        active: !window.splashGone
        visible: opacity > 0
        sourceComponent: Column {
            TitleBar {
                width: parent.width
                controls: windowControls
            }
            SplashView {
                width: parent.width
                height: parent.height - Theme.titleBarHeight
                step: window.app.bootStep
            }
        }
        states: State {
            when: window.app.booted
            PropertyChanges { target: splashHost; opacity: 0 }
        }
        transitions: Transition {
            NumberAnimation { property: "opacity"; duration: Theme.crossFadeDuration; easing.type: Easing.InCubic }
        }
    }

    Loader {
        id: shellLoader
        objectName: "shellLoader"
        anchors.fill: parent
        active: window.app.booted
        opacity: 0
        sourceComponent: Shell {
            objectName: "shell"
            controller: window.app.controller
            account: window.app.account
            controls: windowControls
            links: window.app.links
            updates: window.app.updates
            focus: true
            onOpenSupport: window.app.links.open("support")
        }
        onLoaded: { fadeIn.start(); item.forceActiveFocus() }
        NumberAnimation {
            id: fadeIn
            target: shellLoader
            property: "opacity"
            from: 0
            to: 1
            duration: Theme.crossFadeDuration
            easing.type: Easing.OutCubic
            // The splash and its animations end with the fade.
            onFinished: window.splashGone = true
        }
    }

    // Once the shell has drawn its first frame, the update check runs (once per run).
    Connections {
        id: firstShellFrame
        target: shellLoader.status === Loader.Ready ? window : null
        function onFrameSwapped() {
            firstShellFrame.enabled = false
            if (window.app.updates)
                window.app.updates.maybeOffer()
        }
    }

    ResizeFrame {
        anchors.fill: parent
        controls: windowControls
    }
}
