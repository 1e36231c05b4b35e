import QtQuick
import QtTest
import Velmora.Ui

Item {
    id: page
    width: 1000
    height: 720

    Component { id: controlsComponent; FakeControls {} }
    Component {
        id: titleBarComponent
        TitleBar { width: 600 }
    }
    Component {
        id: buttonComponent
        ConnectButton {}
    }
    Component { id: spyComponent; SignalSpy {} }
    Component {
        id: chipComponent
        LinkChip { label: "Гайды"; iconName: "book" }
    }
    Component {
        id: cardButtonComponent
        CardButton { text: "Войти"; kind: "filled" }
    }
    Component {
        id: linksCardComponent
        SiteLinksCard {}
    }
    Component {
        id: shellComponent
        Shell {
            width: page.width
            height: page.height
            controller: testController
            account: testAccount
        }
    }

    TestCase {
        name: "Components"
        when: windowShown

        function findNamed(item, name) {
            if (item.objectName === name)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findNamed(item.children[i], name)
                if (found)
                    return found
            }
            return null
        }

        // The profile's chips and buttons: reachable by Tab, a ring while focused by
        // keyboard, Space and Enter press them, and they carry their label for screen readers.
        function test_profileControlsByKeyboard_data() {
            return [{ tag: "chip", component: chipComponent, signalName: "tap", name: "Гайды" },
                    { tag: "card button", component: cardButtonComponent, signalName: "clicked", name: "Войти" }]
        }
        function test_profileControlsByKeyboard(data) {
            const control = createTemporaryObject(data.component, page)
            const spy = createTemporaryObject(spyComponent, page, { target: control, signalName: data.signalName })
            compare(control.Accessible.name, data.name)
            compare(control.activeFocusOnTab, true)
            control.forceActiveFocus(Qt.TabFocusReason)
            verify(control.visualFocus)
            verify(findNamed(control, "focusRing").visible, "a focus ring is shown")
            keyClick(Qt.Key_Space)
            compare(spy.count, 1)
            keyClick(Qt.Key_Return)
            compare(spy.count, 2)
            keyClick(Qt.Key_Enter)
            compare(spy.count, 3)
        }

        // A narrow card wraps its five chips onto two or more lines; a wide one keeps one.
        function test_siteChipsWrap() {
            const card = createTemporaryObject(linksCardComponent, page, { width: 320 })
            const first = findNamed(card, "chip_site")
            const last = findNamed(card, "chip_help")
            verify(first && last)
            tryVerify(() => last.y > first.y)
            card.width = 900
            tryVerify(() => last.y === first.y)
        }

        function test_titleBarFollowsTheWindowState() {
            const controls = createTemporaryObject(controlsComponent, page)
            const bar = createTemporaryObject(titleBarComponent, page, { controls: controls })
            const max = findNamed(bar, "maximizeButton")
            compare(max.tooltip, "Развернуть")
            compare(max.iconName, "maximize")
            mouseClick(max)
            compare(controls.maximizeCalls, 1)
            compare(max.tooltip, "Восстановить")
            compare(max.iconName, "restore")
            mouseClick(findNamed(bar, "minimizeButton"))
            compare(controls.minimizeCalls, 1)
            mouseClick(findNamed(bar, "closeButton"))
            compare(controls.closeCalls, 1)
            compare(findNamed(bar, "closeButton").Accessible.name, "Закрыть")
            controls.fullScreen = true
            compare(bar.visible, false)
            compare(bar.implicitHeight, 0)
            controls.fullScreen = false
            compare(bar.visible, true)
            compare(bar.implicitHeight, 42)
            // Double click on the wordmark area restores, and again maximises.
            const drag = findNamed(bar, "titleDragArea")
            mouseDoubleClickSequence(drag, 200, 20)
            compare(controls.maximized, false)
            mouseDoubleClickSequence(drag, 200, 20)
            compare(controls.maximized, true)
        }

        function test_connectButtonIgnoresTapsWhileConnecting() {
            const button = createTemporaryObject(buttonComponent, page, { look: 1 })
            let taps = 0
            button.tapped.connect(() => taps++)
            mouseClick(button)
            button.forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(taps, 0)
            button.look = 0
            mouseClick(button)
            keyClick(Qt.Key_Space)
            compare(taps, 2)
            compare(button.Accessible.name, "Подключить")
        }

        function test_pulseRunsOnlyWhileVisible() {
            const button = createTemporaryObject(buttonComponent, page, { look: 2 })
            verify(button.pulsing)
            button.visible = false
            verify(!button.pulsing)
            compare(button.pulse, 1.0)
            button.visible = true
            verify(button.pulsing)
            button.look = 0
            verify(!button.pulsing)
        }

        function test_f11TwiceAndSections() {
            const controls = createTemporaryObject(controlsComponent, page)
            const shell = createTemporaryObject(shellComponent, page, { controls: controls })
            shell.forceActiveFocus()
            keyClick(Qt.Key_F11)
            compare(controls.fullScreen, true)
            // F11 works wherever the focus is.
            findNamed(shell, "connectButton").forceActiveFocus()
            keyClick(Qt.Key_F11)
            compare(controls.fullScreen, false)
            compare(controls.fullScreenCalls, 2)
            waitForRendering(shell)

            // Both screens live on; switching keeps each one.
            const home = findNamed(shell, "homeView")
            const profiles = findNamed(shell, "profilesView")
            mouseClick(findNamed(shell, "navProfile"))
            compare(shell.selectedIndex, 1)
            verify(profiles.visible && !home.visible)
            mouseClick(findNamed(shell, "navHome"))
            compare(findNamed(shell, "homeView"), home)
            compare(findNamed(shell, "profilesView"), profiles)
            verify(home.visible)
            // Support opens a page and keeps the section.
            let supportAsked = 0
            shell.openSupport.connect(() => supportAsked++)
            mouseClick(findNamed(shell, "navSupport"))
            compare(supportAsked, 1)
            compare(shell.selectedIndex, 0)
        }

        function test_breakpointSwapsRailAndBottomBar() {
            const controls = createTemporaryObject(controlsComponent, page)
            const shell = createTemporaryObject(shellComponent, page, { controls: controls })
            shell.width = 899
            verify(findNamed(shell, "bottomBar").visible)
            verify(!findNamed(shell, "sideRail").visible)
            shell.selectedIndex = 1
            shell.width = 900
            verify(!findNamed(shell, "bottomBar").visible)
            verify(findNamed(shell, "sideRail").visible)
            compare(shell.selectedIndex, 1)
            compare(findNamed(shell, "onlineIndicator").text, "не в сети")
        }
    }
}
