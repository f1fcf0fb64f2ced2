#pragma once

#include "platform/LoginItemService.h"

#include <QString>

// Launch at login through an XDG autostart entry, $XDG_CONFIG_HOME/autostart/parlotte.desktop.
// Enabled only while the entry exists, is ours and is not switched off (Hidden or
// X-GNOME-Autostart-enabled=false). Main thread.
class XdgLoginItemService final : public LoginItemService {
public:
    // executablePath is what the entry starts.
    explicit XdgLoginItemService(QString executablePath, QString entryPath = defaultEntryPath());

    static QString defaultEntryPath();

    Result<void> registerItem() override;
    Result<void> unregisterItem() override;
    Status status() const override;

    QString entryPath() const { return m_entryPath; }
    // Quoted for the desktop entry's Exec key.
    static QString quoteExecArgument(const QString& argument);

private:
    QString m_executablePath;
    QString m_entryPath;
};
