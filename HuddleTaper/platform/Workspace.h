#pragma once

#include <string>

// Desktop integration: URLs, the file manager, and whether the notes application is usable.
// Main thread.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Opens a URL (http(s), file, or a settings-page URL the desktop maps to its own settings).
    // Returns false when nothing could open it.
    virtual bool openURL(const std::string& url) = 0;
    // Shows the file selected in a file manager window (or its folder when that is all we can do).
    virtual void revealFile(const std::string& absolutePath) = 0;
    // True when the application with this identifier is present. "com.apple.Notes" stands for
    // the local notes library.
    virtual bool isApplicationInstalled(const std::string& bundleIdentifier) = 0;
};
