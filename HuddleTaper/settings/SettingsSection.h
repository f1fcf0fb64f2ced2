#pragma once

#include <QHashFunctions>
#include <QString>

#include <array>
#include <optional>

// The sections of the settings window, in sidebar order. Each is identified by its raw value,
// which is also its sidebar title.
enum class SettingsSection { general, ai, templates };

inline size_t qHash(SettingsSection section, size_t seed = 0) noexcept {
    return qHash(int(section), seed);
}

// Any thread.
namespace SettingsSections {

inline constexpr std::array<SettingsSection, 3> allCases{
    SettingsSection::general, SettingsSection::ai, SettingsSection::templates};

// The raw value: "General", "AI & Privacy", "Templates".
QString id(SettingsSection section);
// The symbol shown beside the title in the sidebar.
QString icon(SettingsSection section);
std::optional<SettingsSection> fromId(const QString& id);

} // namespace SettingsSections
