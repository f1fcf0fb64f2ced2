#pragma once

#include "platform/AssetWriter.h"

#include <cstddef>
#include <string>
#include <vector>

// Makes FfmpegAssetWriters and finishes the recordings that a crashed process left behind.
// Any thread.
class FfmpegAssetWriterFactory : public AssetWriterFactory {
public:
    // About four seconds of 1024-frame blocks at 48 kHz.
    static constexpr std::size_t kDefaultQueueBlocks = 192;

    explicit FfmpegAssetWriterFactory(std::size_t queueBlocks = kDefaultQueueBlocks);

    // Creates the locked in-progress file beside `path` and claims `path` as a second name of it
    // (an empty file where hard links are not supported), never replacing anything there.
    Result<std::unique_ptr<AssetWriter>> makeWriter(const std::string& path) override;

    std::vector<std::string> recoverUnfinishedRecordings(const std::string& folder) override;
    std::vector<std::string> recoverUnfinishedRecordings(const std::string& folder,
                                                         std::vector<std::string>& lost) override;

private:
    std::size_t m_queueBlocks;
};
