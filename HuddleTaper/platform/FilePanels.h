/*
 * Asks the user for a folder or a save path without blocking: the call returns at once and the
 * choice arrives later through the completion, so whatever that captures must still be alive then.
 */
#pragma once

#include <functional>
#include <optional>
#include <string>

// Non-blocking open and save panels. Completions run on the main thread; nullopt = cancelled.
class FilePanels {
public:
    struct DirectoryRequest {
        std::string title;
        std::string message;
        std::string prompt;
        std::string startDirectory;
        // On by default; a request clears it to ask for existing folders only.
        bool canCreateDirectories = true;
    };
    struct SaveRequest {
        std::string title;
        std::string suggestedFileName;
        std::string startDirectory;
        std::string nameFilter; // e.g. "JSON (*.json)"
    };

    virtual ~FilePanels() = default;
    virtual void chooseDirectory(const DirectoryRequest& request,
                                 std::function<void(std::optional<std::string>)> completion) = 0;
    virtual void chooseSaveFile(const SaveRequest& request,
                                std::function<void(std::optional<std::string>)> completion) = 0;
};
