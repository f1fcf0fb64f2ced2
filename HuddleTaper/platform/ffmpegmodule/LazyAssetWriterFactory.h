#pragma once

#include "platform/AssetWriter.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The FFmpeg writer, loaded from the parlotte-ffmpeg module the first time a writer is made or
// a folder holds a recording to recover; until then libav* is not in the process. The module
// stays loaded for the life of the process (writers finish on threads of their own). Any
// thread.
class LazyAssetWriterFactory final : public AssetWriterFactory {
public:
    // modulePaths: where to look for the module, in order.
    explicit LazyAssetWriterFactory(std::vector<std::string> modulePaths = defaultModulePaths());
    ~LazyAssetWriterFactory() override;

    // modulePathsBeside() the running executable's folder.
    static std::vector<std::string> defaultModulePaths();
    // The module in binaryDir itself (the build tree), then in binaryDir/../lib/parlotte (an
    // installed prefix).
    static std::vector<std::string> modulePathsBeside(const std::string& binaryDir);

    // Fails with the loader's reason when the module cannot be loaded.
    Result<std::unique_ptr<AssetWriter>> makeWriter(const std::string& path) override;
    // Loads the module only when `folder` holds an in-progress file.
    std::vector<std::string> recoverUnfinishedRecordings(const std::string& folder) override;
    std::vector<std::string> recoverUnfinishedRecordings(const std::string& folder,
                                                         std::vector<std::string>& lost) override;
    RecoveryReport recoverLeftovers(const std::string& folder) override;

    bool isLoaded() const;

private:
    Result<AssetWriterFactory*> factory();

    const std::vector<std::string> m_modulePaths;
    mutable std::mutex m_mutex; // guards the three fields below
    std::unique_ptr<AssetWriterFactory> m_factory;
    std::optional<Error> m_loadError;
    void* m_handle = nullptr;
};
