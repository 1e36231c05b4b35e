import QtQuick
import Velmora.Theme

// Plain text that can be selected and copied (a code, an address that no browser opened).
TextEdit {
    readOnly: true
    selectByMouse: true
    selectByKeyboard: true
    activeFocusOnTab: true
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.WrapAnywhere
    color: Theme.muted
    selectionColor: Theme.alpha(Theme.accent, 0.4)
    selectedTextColor: Theme.text
    font.family: Theme.bodyFont
    font.pixelSize: 12
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
