import QtQuick
import QtQuick.Controls
import Velmora.Theme

// The window's own title bar: a drag area with the compact wordmark, and the minimise,
// maximise/restore and close buttons. Takes no space in full screen.
Rectangle {
    id: root
    required property var controls
    readonly property bool maximized: controls ? controls.maximized : false
    readonly property bool fullScreen: controls ? controls.fullScreen : false
    implicitHeight: fullScreen ? 0 : Theme.titleBarHeight
    visible: !fullScreen
    color: Theme.titleBar

    Item {
        id: dragArea
        objectName: "titleDragArea"
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom; right: buttons.left }
        BrandWordmark {
            anchors { left: parent.left; leftMargin: 14; verticalCenter: parent.verticalCenter }
            width: Math.min(implicitWidth, dragArea.width - 28)
            size: 15
            compact: true
        }
        // Pressing and moving hands the drag to the system (which keeps its snapping);
        // a double click maximises or restores.
        MouseArea {
            anchors.fill: parent
            property point pressedAt
            onPressed: mouse => pressedAt = Qt.point(mouse.x, mouse.y)
            onPositionChanged: mouse => {
                if (pressed && Math.hypot(mouse.x - pressedAt.x, mouse.y - pressedAt.y) > 3)
                    root.controls.startMove()
            }
            onDoubleClicked: root.controls.toggleMaximized()
        }
    }

    Row {
        id: buttons
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
        TitleBtn {
            objectName: "minimizeButton"
            iconName: "minimize"
            tooltip: "Свернуть"
            onClicked: root.controls.minimize()
        }
        TitleBtn {
            objectName: "maximizeButton"
            iconName: root.maximized ? "restore" : "maximize"
            tooltip: root.maximized ? "Восстановить" : "Развернуть"
            onClicked: root.controls.toggleMaximized()
        }
        TitleBtn {
            objectName: "closeButton"
            iconName: "close"
            tooltip: "Закрыть"
            isClose: true
            onClicked: root.controls.close()
        }
    }
}
