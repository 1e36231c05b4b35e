#pragma once

#include <memory>
#include <optional>

#include <QString>

// The per-user key-value preferences store: text values under lower snake case keys.
// Writes are durable when the call returns; a failing write throws PlatformError.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;
    virtual std::optional<QString> read(const QString &key) const = 0;
    virtual void write(const QString &key, const QString &value) = 0;
    virtual void remove(const QString &key) = 0;
};

// The store backed by QSettings in an INI file. With an empty path it uses
// "VelmoraVPN/preferences.ini" in the per-user config folder (~/.config on Linux).
std::unique_ptr<PreferencesStore> makeSettingsPreferencesStore(const QString &iniPath = {});

// A store that lives in memory only (tests, and the command line's dry runs).
std::unique_ptr<PreferencesStore> makeMemoryPreferencesStore();
