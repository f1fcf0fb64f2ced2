/*
 * Records opened URLs and revealed files in call order instead of handing them to the desktop.
 */
#pragma once

#include "platform/Workspace.h"

#include <string>
#include <vector>

class FakeWorkspace final : public Workspace {
public:
    bool openURL(const std::string& url) override {
        openedURLs.push_back(url);
        return true;
    }
    void revealFile(const std::string& absolutePath) override { revealed.push_back(absolutePath); }
    bool isApplicationInstalled(const std::string& bundleIdentifier) override {
        /* Any other identifier counts as not installed, whatever notesInstalled says. */
        return bundleIdentifier == "com.apple.Notes" && notesInstalled;
    }

    bool notesInstalled = true;
    std::vector<std::string> openedURLs;
    std::vector<std::string> revealed;
};
