#pragma once

#include "platform/Workspace.h"

#include <functional>

// Workspace on the freedesktop desktop. Main thread.
class DesktopWorkspace final : public Workspace {
public:
    // notesAvailable answers for "com.apple.Notes" (the local notes library is usable).
    explicit DesktopWorkspace(std::function<bool()> notesAvailable = {});

    bool openURL(const std::string& url) override;
    void revealFile(const std::string& absolutePath) override;
    bool isApplicationInstalled(const std::string& bundleIdentifier) override;

    // Starts the desktop's sound settings (GNOME, KDE, pavucontrol-qt or pavucontrol, whichever
    // has its desktop file installed) for a system-settings URL; false when none is.
    static bool openSoundSettings();

private:
    std::function<bool()> m_notesAvailable;
};
