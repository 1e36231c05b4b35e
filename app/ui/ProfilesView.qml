import QtQuick
import QtQuick.Controls
import Velmora.Theme
import Velmora.Ui

// The second section: the account and its VPN profile.
Item {
    id: root
    required property VpnController controller
    required property AccountService account

    Text {
        anchors.centerIn: parent
        text: "Профиль"
        textFormat: Text.PlainText
        color: Theme.text
        font.family: Theme.titleFont
        font.pixelSize: 36
        font.weight: Font.DemiBold
    }
}
