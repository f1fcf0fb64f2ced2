#pragma once

#include "platform/FilePanels.h"

#include <functional>
#include <optional>
#include <vector>

// Keeps each request and its completion until the test answers as the user would, for the
// folder chooser and the save panel alike (one panel shows at a time).
class FakeFilePanels final : public FilePanels {
public:
    void chooseDirectory(const DirectoryRequest& request,
                         std::function<void(std::optional<std::string>)> completion) override {
        directoryRequests.push_back(request);
        m_pending = std::move(completion);
    }
    void chooseSaveFile(const SaveRequest& request,
                        std::function<void(std::optional<std::string>)> completion) override {
        lastSave = request;
        m_pending = std::move(completion);
    }

    bool isShowing() const { return bool(m_pending); }
    void answer(std::optional<std::string> chosen) {
        auto completion = std::move(m_pending);
        m_pending = nullptr;
        completion(std::move(chosen));
    }

    std::vector<DirectoryRequest> directoryRequests;
    std::optional<SaveRequest> lastSave;

private:
    std::function<void(std::optional<std::string>)> m_pending;
};
