/*
 * Answers workspace calls from memory: opening and revealing append to public lists that a test
 * reads, and the installed check follows a flag.
 */
#pragma once

#include "platform/Workspace.h"

#include <string>
#include <vector>

// Records what would have been opened or revealed.
class FakeWorkspace : public Workspace {
public:
    bool openURL(const std::string& url) override {
        openedURLs.push_back(url);
        return true;
    }
    void revealFile(const std::string& absolutePath) override {
        revealedFiles.push_back(absolutePath);
    }
    bool isApplicationInstalled(const std::string& bundleIdentifier) override {
        // Other bundle identifiers read as not installed, whatever the flag says.
        return bundleIdentifier == "com.apple.Notes" && notesInstalled;
    }

    std::vector<std::string> openedURLs;
    std::vector<std::string> revealedFiles;
    bool notesInstalled = true;
};
