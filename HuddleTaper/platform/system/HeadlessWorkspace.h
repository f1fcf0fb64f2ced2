#pragma once

#include "platform/Workspace.h"

#include <functional>

// The workspace of a process without a desktop session (parlotte-record): it can tell whether
// the notes library is usable, and it has nothing to open URLs or files with. Any thread.
class HeadlessWorkspace final : public Workspace {
public:
    // notesAvailable answers for "com.apple.Notes" (the local notes library is usable).
    explicit HeadlessWorkspace(std::function<bool()> notesAvailable);

    bool openURL(const std::string& url) override;
    void revealFile(const std::string& absolutePath) override;
    bool isApplicationInstalled(const std::string& bundleIdentifier) override;

private:
    std::function<bool()> m_notesAvailable;
};
