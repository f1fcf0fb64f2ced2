#include "SettingsSection.h"

namespace SettingsSections {

QString id(SettingsSection section) {
    switch (section) {
    case SettingsSection::general:
        return QStringLiteral("General");
    case SettingsSection::ai:
        return QStringLiteral("AI & Privacy");
    case SettingsSection::templates:
        return QStringLiteral("Templates");
    }
    return {};
}

QString icon(SettingsSection section) {
    switch (section) {
    case SettingsSection::general:
        return QStringLiteral("gear");
    case SettingsSection::ai:
        return QStringLiteral("brain");
    case SettingsSection::templates:
        return QStringLiteral("doc.text");
    }
    return {};
}

std::optional<SettingsSection> fromId(const QString& raw) {
    for (SettingsSection section : allCases)
        if (id(section) == raw)
            return section;
    return std::nullopt;
}

} // namespace SettingsSections
