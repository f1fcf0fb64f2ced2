/*
 * Replaces the file dialogs in tests: a folder request stays open until the test calls answer(),
 * while a save request is cancelled at once.
 */
#pragma once

#include "platform/FilePanels.h"

#include <optional>
#include <vector>

// Keeps each request and its completion until the test answers as the user would.
class FakeFilePanels final : public FilePanels {
public:
    void chooseDirectory(const DirectoryRequest& request,
                         std::function<void(std::optional<std::string>)> completion) override {
        directoryRequests.push_back(request);
        m_pending = std::move(completion);
    }
    void chooseSaveFile(const SaveRequest&,
                        std::function<void(std::optional<std::string>)> completion) override {
        completion(std::nullopt);
    }

    bool isShowing() const { return bool(m_pending); }
    void answer(std::optional<std::string> chosen) {
        // Moved out and cleared before the call, so a completion that opens the next folder panel
        // does not have its new request wiped. Call only while isShowing() is true.
        auto completion = std::move(m_pending);
        m_pending = nullptr;
        completion(std::move(chosen));
    }

    std::vector<DirectoryRequest> directoryRequests;

private:
    std::function<void(std::optional<std::string>)> m_pending;
};
