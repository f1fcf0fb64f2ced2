#pragma once

#include "platform/UserDefaults.h"

#include <QString>

#include <memory>
#include <mutex>

class QSettings;

// Preferences in an INI file through QSettings. Any thread (one lock around the QSettings).
// Only the user may read them: a folder made for the file is 0700, and the file is 0600 before
// anything is written to it.
class SettingsUserDefaults final : public UserDefaults {
public:
    // The user's store: $XDG_CONFIG_HOME/Parlotte/Parlotte.conf.
    static std::shared_ptr<SettingsUserDefaults> standard();
    static QString standardPath();

    explicit SettingsUserDefaults(const QString& iniPath);
    ~SettingsUserDefaults() override;

    bool contains(std::string_view key) const override;
    std::optional<bool> boolValue(std::string_view key) const override;
    std::optional<std::int64_t> intValue(std::string_view key) const override;
    std::optional<std::string> stringValue(std::string_view key) const override;
    std::optional<std::vector<std::uint8_t>> dataValue(std::string_view key) const override;

    void setBool(std::string_view key, bool value) override;
    void setInt(std::string_view key, std::int64_t value) override;
    void setString(std::string_view key, std::string_view value) override;
    void setData(std::string_view key, const std::vector<std::uint8_t>& value) override;
    void remove(std::string_view key) override;

    // Writes pending changes to disk now.
    void sync();

private:
    void prepareFileForWriting();

    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    bool m_filePrepared = false;
};
