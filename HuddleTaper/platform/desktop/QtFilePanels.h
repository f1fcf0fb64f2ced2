/*
 * Declares the panels that ask for a folder or a save path and give the answer to a completion
 * callback.
 */
#pragma once

#include "platform/FilePanels.h"

// Non-blocking QFileDialog panels. Main thread.
class QtFilePanels final : public FilePanels {
public:
    void chooseDirectory(const DirectoryRequest& request,
                         std::function<void(std::optional<std::string>)> completion) override;
    void chooseSaveFile(const SaveRequest& request,
                        std::function<void(std::optional<std::string>)> completion) override;
};
