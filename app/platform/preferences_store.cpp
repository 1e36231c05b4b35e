#include "platform/preferences_store.h"

#include <map>

#include <QSettings>
#include <QStandardPaths>

#include "models/errors.h"

namespace {

class SettingsPreferencesStore final : public PreferencesStore {
public:
    explicit SettingsPreferencesStore(const QString &iniPath)
        : m_settings(iniPath.isEmpty() ? defaultPath() : iniPath, QSettings::IniFormat)
    {
    }

    std::optional<QString> read(const QString &key) const override
    {
        const QVariant value = m_settings.value(key);
        if (!value.isValid())
            return std::nullopt;
        return value.toString();
    }

    void write(const QString &key, const QString &value) override
    {
        m_settings.setValue(key, value);
        flush(key);
    }

    void remove(const QString &key) override
    {
        m_settings.remove(key);
        flush(key);
    }

private:
    static QString defaultPath()
    {
        // One place for the desktop client and the command line, whatever the program's
        // name: beside the settings file, in the per-user config folder.
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/VelmoraVPN/preferences.ini");
    }

    void flush(const QString &key)
    {
        m_settings.sync();
        if (m_settings.status() != QSettings::NoError)
            throw PlatformError(QStringLiteral("Cannot write preference %1 to %2")
                                    .arg(key, m_settings.fileName()));
    }

    mutable QSettings m_settings;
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
