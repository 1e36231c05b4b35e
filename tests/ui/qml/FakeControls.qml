import QtQuick

// Stands in for WindowControls: records what the title bar and the shell ask for.
QtObject {
    property bool maximized: false
    property bool fullScreen: false
    property bool minimized: false
    property int minimizeCalls: 0
    property int maximizeCalls: 0
    property int closeCalls: 0
    property int moveCalls: 0
    property int fullScreenCalls: 0
    function minimize() { minimizeCalls++ }
    function toggleMaximized() { maximizeCalls++; maximized = !maximized }
    function toggleFullScreen() { fullScreenCalls++; fullScreen = !fullScreen }
    function close() { closeCalls++ }
    function startMove() { moveCalls++ }
    function startResize(edges) {}
}
