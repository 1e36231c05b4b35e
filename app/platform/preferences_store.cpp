#include "platform/preferences_store.h"

#include <map>

#include <QSettings>
#include <QStandardPaths>

#include "models/errors.h"

namespace {

class SettingsPreferencesStore final : public PreferencesStore {
public:
    explicit SettingsPreferencesStore(const QString &iniPath) : m_path(iniPath.isEmpty() ? defaultPath() : iniPath) {}

    // Every operation opens the file anew: QSettings keeps its first error for its whole
    // life, so one object would report an old failure (or a damaged line read at the
    // start) for every later write.
    std::optional<QString> read(const QString &key) const override
    {
        const QSettings settings(m_path, QSettings::IniFormat);
        const QVariant value = settings.value(key);
        if (!value.isValid())
            return std::nullopt;
        return value.toString();
    }

    void write(const QString &key, const QString &value) override
    {
        QSettings settings(m_path, QSettings::IniFormat);
        settings.setValue(key, value);
        flush(settings, key);
    }

    void remove(const QString &key) override
    {
        QSettings settings(m_path, QSettings::IniFormat);
        settings.remove(key);
        flush(settings, key);
    }

private:
    static QString defaultPath()
    {
        // One place for the desktop client and the command line, whatever the program's
        // name: beside the settings file, in the per-user config folder.
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/VelmoraVPN/preferences.ini");
    }

    // A format error only says that a line of the file could not be read (that line is
    // skipped, the write still reaches the file); an access error is this write's failure.
    static void flush(QSettings &settings, const QString &key)
    {
        settings.sync();
        if (settings.status() == QSettings::AccessError)
            throw PlatformError(QStringLiteral("Cannot write preference %1 to %2").arg(key, settings.fileName()));
    }

    QString m_path;
};

class MemoryPreferencesStore final : public PreferencesStore {
public:
    std::optional<QString> read(const QString &key) const override
    {
        const auto it = m_values.find(key);
        if (it == m_values.end())
            return std::nullopt;
        return it->second;
    }
    void write(const QString &key, const QString &value) override { m_values[key] = value; }
    void remove(const QString &key) override { m_values.erase(key); }

private:
    std::map<QString, QString> m_values;
};

} // namespace

std::unique_ptr<PreferencesStore> makeSettingsPreferencesStore(const QString &iniPath)
{
    return std::make_unique<SettingsPreferencesStore>(iniPath);
}

std::unique_ptr<PreferencesStore> makeMemoryPreferencesStore()
{
    return std::make_unique<MemoryPreferencesStore>();
}
