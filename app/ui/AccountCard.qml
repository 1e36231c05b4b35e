import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Ui

// The account card: sign-in (e-mail, the web site or the Telegram bot) while signed out,
// the account, subscription and traffic while signed in. Every rule lives in
// AccountCardModel; the card keeps only what is typed into its two fields.
Rectangle {
    id: root
    required property AccountService account
    readonly property alias model: vm
    implicitHeight: body.implicitHeight + 40
    radius: Theme.radius
    color: Theme.alpha(Theme.surface, 0.85)
    border.width: 1
    border.color: vm.signedIn ? Theme.alpha(Theme.accent, 0.45) : Theme.outline
    Accessible.role: Accessible.Grouping
    Accessible.name: "Аккаунт"

    component Line: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.muted
        font.family: Theme.bodyFont
        font.pixelSize: 14
    }

    AccountCardModel {
        id: vm
        account: root.account
        // The typed password is forgotten once it has served, and at sign-out.
        onPasswordToClear: passwordField.text = ""
    }

    // Progress while an operation runs (it may take many seconds on a slow network).
    ProgressBar {
        objectName: "accountProgress"
        anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 16; rightMargin: 16; topMargin: 1 }
        height: 3
        indeterminate: true
        visible: vm.working
        Accessible.name: "Подождите"
    }

    ColumnLayout {
        id: body
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
        spacing: 10

        RowLayout {
            spacing: 10
            Icon {
                name: vm.headerIcon
                size: 22
                color: vm.signedIn ? Theme.accent : Theme.muted
            }
            Text {
                text: "Аккаунт"
                textFormat: Text.PlainText
                color: Theme.text
                font.family: Theme.titleFont
                font.pixelSize: 17
                font.weight: Font.DemiBold
            }
        }

        // ---- Signed in.
        ColumnLayout {
            objectName: "signedInBody"
            visible: vm.signedIn
            Layout.fillWidth: true
            spacing: 6
            Line {
                objectName: "accountLabel"
                text: vm.label
                color: Theme.text
                font.pixelSize: 16
                font.weight: Font.Bold
            }
            Line {
                objectName: "subscriptionLine"
                text: vm.subscriptionLine
                color: vm.subscriptionActive ? Theme.accent : Theme.muted
                font.weight: vm.subscriptionActive ? Font.DemiBold : Font.Normal
            }
            Line { objectName: "expiryLine"; visible: text.length > 0; text: vm.expiryLine }
            Line {
                objectName: "trafficLine"
                visible: text.length > 0
                text: vm.trafficLine
                color: vm.trafficExhausted ? Theme.trafficAmber : Theme.muted
            }
            Line {
                objectName: "exhaustedNotice"
                visible: text.length > 0
                text: vm.exhaustedNotice
                color: Theme.trafficAmber
                font.pixelSize: 13
            }
            Line { objectName: "vpnLine"; visible: text.length > 0; text: vm.vpnLine; color: Theme.accent }
            Line { objectName: "noteLine"; visible: text.length > 0; text: vm.noteLine; font.pixelSize: 12 }
            Flow {
                Layout.fillWidth: true
                Layout.topMargin: 8
                spacing: 10
                CardButton {
                    objectName: "refreshAccount"
                    kind: "outlined"
                    iconName: "refresh"
                    text: vm.refreshText
                    working: vm.refreshing
                    enabled: vm.refreshEnabled
                    onClicked: vm.refresh()
                }
                CardButton {
                    objectName: "signOut"
                    kind: "outlined"
                    text: "Выйти"
                    enabled: vm.signOutEnabled
                    onClicked: vm.signOut()
                }
            }
        }

        // ---- A stored sign-in that the service could not confirm yet.
        ColumnLayout {
            objectName: "keptBody"
            visible: vm.kept
            Layout.fillWidth: true
            spacing: 6
            Line { objectName: "keptLine"; text: vm.keptLine }
            Flow {
                Layout.fillWidth: true
                Layout.topMargin: 8
                spacing: 10
                CardButton {
                    objectName: "retryAccount"
                    kind: "outlined"
                    iconName: "refresh"
                    text: vm.refreshText
                    working: vm.refreshing
                    enabled: vm.refreshEnabled
                    onClicked: vm.refresh()
                }
                CardButton {
                    objectName: "keptSignOut"
                    kind: "outlined"
                    text: "Выйти"
                    enabled: vm.signOutEnabled
                    onClicked: vm.signOut()
                }
            }
        }

        // ---- Signed out.
        ColumnLayout {
            objectName: "signedOutBody"
            visible: !vm.signedIn && !vm.kept
            Layout.fillWidth: true
            spacing: 10
            Line { text: "Создай аккаунт или войди — как на сайте. Telegram тоже можно." }
            CardField {
                id: emailField
                objectName: "emailField"
                Layout.fillWidth: true
                label: "Email"
                input.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                input.objectName: "emailInput"
            }
            CardField {
                id: passwordField
                objectName: "passwordField"
                Layout.fillWidth: true
                label: "Пароль (от 8 символов)"
                input.objectName: "passwordInput"
                input.echoMode: TextInput.Password
                input.passwordCharacter: "•"
                input.inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                // Enter signs in.
                onAccepted: if (vm.signInEnabled) vm.signIn(emailField.text, passwordField.text)
            }
            Flow {
                Layout.fillWidth: true
                spacing: 10
                CardButton {
                    objectName: "signIn"
                    kind: "filled"
                    text: "Войти"
                    enabled: vm.signInEnabled
                    onClicked: vm.signIn(emailField.text, passwordField.text)
                }
                CardButton {
                    objectName: "register"
                    kind: "outlined"
                    text: "Регистрация"
                    enabled: vm.signInEnabled
                    onClicked: vm.signUp(emailField.text, passwordField.text)
                }
            }
            Line { text: "или через сайт / Telegram"; font.pixelSize: 12 }
            CopyableText {
                objectName: "linkCode"
                visible: vm.codeText.length > 0
                Layout.fillWidth: true
                text: vm.codeText
                wrapMode: TextEdit.NoWrap
                color: Theme.accent
                font.family: Theme.titleFont
                font.pixelSize: 26
                font.weight: Font.Bold
                font.letterSpacing: 3
            }
            Line { objectName: "waitHint"; visible: text.length > 0; text: vm.waitHint; font.pixelSize: 13 }
            // The address that was handed to the browser or the messenger, for copying
            // when nothing opened.
            Line {
                visible: linkAddress.visible
                text: "Если ничего не открылось, скопируй адрес:"
                font.pixelSize: 12
            }
            CopyableText {
                id: linkAddress
                objectName: "linkAddress"
                visible: text.length > 0
                Layout.fillWidth: true
                text: vm.linkAddress
                Accessible.name: "Адрес входа"
            }
            Flow {
                Layout.fillWidth: true
                spacing: 10
                CardButton {
                    objectName: "webSignIn"
                    kind: "outlined"
                    iconName: "globe"
                    text: vm.webButtonText
                    enabled: vm.signInEnabled
                    onClicked: vm.startWeb()
                }
                CardButton {
                    objectName: "telegramSignIn"
                    kind: "outlined"
                    iconName: "telegram"
                    text: vm.telegramButtonText
                    enabled: vm.signInEnabled
                    onClicked: vm.startTelegram()
                }
                CardButton {
                    objectName: "cancelLink"
                    kind: "text"
                    visible: vm.cancelVisible
                    text: "Отмена"
                    onClicked: vm.cancel()
                }
            }
        }

        Line {
            objectName: "accountError"
            visible: text.length > 0
            text: vm.errorText
            color: Theme.warning
            font.pixelSize: 13
        }
    }
}
