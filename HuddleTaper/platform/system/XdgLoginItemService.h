#pragma once

#include "platform/LoginItemService.h"

#include <QString>

// Launch at login through an XDG autostart entry, $XDG_CONFIG_HOME/autostart/parlotte.desktop.
// Enabled only while the entry exists, is ours and is not switched off (Hidden or
// X-GNOME-Autostart-enabled=false). Main thread.
class XdgLoginItemService final : public LoginItemService {
public:
    // executablePath is what the entry starts (Exec) and what must exist for it (TryExec): a
    // name looked up on PATH, or an absolute path.
    explicit XdgLoginItemService(QString executablePath, QString entryPath = defaultEntryPath());

    static QString defaultEntryPath();
    // What the entry should start: "parlotte" when that name on PATH (pathHit, as
    // QStandardPaths::findExecutable gives it) is the running binary, so the entry survives
    // upgrades and a moved prefix; else the running binary's absolute path.
    static QString launchCommand(const QString& runningBinary, const QString& pathHit);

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
