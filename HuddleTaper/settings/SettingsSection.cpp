/*
 * Maps each settings section to its translated title and its symbol name, and finds a section
 * again from its title.
 */
#include "SettingsSection.h"

#include <QCoreApplication>

namespace SettingsSections {

QString id(SettingsSection section) {
    switch (section) {
    case SettingsSection::general:
        return QCoreApplication::translate("SettingsSection", "General");
    case SettingsSection::ai:
        return QCoreApplication::translate("SettingsSection", "AI & Privacy");
    case SettingsSection::templates:
        return QCoreApplication::translate("SettingsSection", "Templates");
    }
    // Reached only by a value outside the enumeration; having no default case lets the compiler
    // warn when a new section lacks a title.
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
    // The match is exact: with untranslated titles, "General" finds its section but "general"
    // gives nullopt.
    for (SettingsSection section : allCases)
        if (id(section) == raw)
            return section;
    return std::nullopt;
}

} // namespace SettingsSections
