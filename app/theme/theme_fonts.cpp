#include "theme/theme_fonts.h"

#include <QDirIterator>
#include <QFont>
#include <QFontDatabase>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTheme, "velmora.theme")

bool registerThemeFonts()
{
    bool ok = true;
    int loaded = 0;
    QDirIterator files(QStringLiteral(":/velmora/fonts"), {QStringLiteral("*.ttf")}, QDir::Files);
    while (files.hasNext()) {
        const QString file = files.next();
        if (QFontDatabase::addApplicationFont(file) < 0) {
            qCWarning(lcTheme, "Cannot load the font %s", qUtf8Printable(file));
            ok = false;
        } else {
            ++loaded;
        }
    }
    if (loaded == 0) {
        qCWarning(lcTheme, "No bundled font found");
        return false;
    }
    // Outfit, Sora and Fraunces have no Cyrillic letters: Onest (sans) and Lora (serif)
    // supply them, so that a Russian line looks the same on every system.
    QFont::insertSubstitution(QStringLiteral("Outfit"), QStringLiteral("Onest"));
    QFont::insertSubstitution(QStringLiteral("Sora"), QStringLiteral("Onest"));
    QFont::insertSubstitution(QStringLiteral("Fraunces"), QStringLiteral("Lora"));
    return ok;
}
