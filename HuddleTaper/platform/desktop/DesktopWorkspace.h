#pragma once

#include "platform/Workspace.h"

#include <QString>

#include <functional>

// Workspace on the freedesktop desktop. Main thread.
class DesktopWorkspace final : public Workspace {
public:
    // notesAvailable answers for "com.apple.Notes" (the local notes library is usable);
    // notesFolder gives the library's folder, which stands for the automation settings page.
    explicit DesktopWorkspace(std::function<bool()> notesAvailable = {},
                              std::function<QString()> notesFolder = {});

    bool openURL(const std::string& url) override;
    void revealFile(const std::string& absolutePath) override;
    bool isApplicationInstalled(const std::string& bundleIdentifier) override;

    // Starts the desktop's sound settings (GNOME, KDE, pavucontrol-qt or pavucontrol, whichever
    // has its desktop file installed) for a system-settings URL; false when none is.
    static bool openSoundSettings();

private:
    bool openNotesFolder() const;

    std::function<bool()> m_notesAvailable;
    std::function<QString()> m_notesFolder;
};
