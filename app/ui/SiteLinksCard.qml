import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Ui

// The service's pages and its bot, as a row of chips that wraps when narrow.
Rectangle {
    id: root
    property SiteLinks links: null
    readonly property string host: links ? links.serviceHost : ""
    implicitHeight: column.implicitHeight + 36
    radius: Theme.radius
    color: Theme.alpha(Theme.surface, 0.85)
    border.width: 1
    border.color: Theme.outline

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 18 }
        spacing: 6
        Text {
            text: "Сайт и помощь"
            textFormat: Text.PlainText
            color: Theme.text
            font.family: Theme.titleFont
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
        Text {
            Layout.fillWidth: true
            text: "Тарифы, гайды и поддержка — на " + root.host
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.muted
            font.family: Theme.bodyFont
            font.pixelSize: 13
        }
        Flow {
            objectName: "siteChips"
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8
            Repeater {
                model: [
                    { label: "Сайт", icon: "globe", page: "site" },
                    { label: "Гайды", icon: "book", page: "guides" },
                    { label: "Поддержка", icon: "support", page: "support" },
                    { label: "Бот", icon: "chat", page: "bot" },
                    { label: "Помощь на сайте", icon: "help", page: "help" }
                ]
                LinkChip {
                    required property var modelData
                    objectName: "chip_" + modelData.page
                    label: modelData.label
                    iconName: modelData.icon
                    onTap: if (root.links) root.links.open(modelData.page)
                }
            }
        }
        // A page that no browser opened: its address, to copy by hand.
        Text {
            visible: unopened.visible
            Layout.topMargin: 6
            text: "Не получилось открыть. Скопируй адрес:"
            textFormat: Text.PlainText
            color: Theme.warning
            font.family: Theme.bodyFont
            font.pixelSize: 12
        }
        CopyableText {
            id: unopened
            objectName: "unopenedLink"
            visible: text.length > 0
            Layout.fillWidth: true
            text: root.links ? root.links.lastUnopened : ""
        }
    }
}
