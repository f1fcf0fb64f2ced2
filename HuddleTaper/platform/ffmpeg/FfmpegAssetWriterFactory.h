#pragma once

#include "platform/AssetWriter.h"

#include <cstddef>
#include <cstdint>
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
    RecoveryReport recoverLeftovers(const std::string& folder) override;

    // "Recovered 3.9 s of an interrupted recording; 1.0 s was damaged." for media time units
    // of a time scale, each figure cut to a tenth of a second.
    static std::string damageMessage(std::int64_t kept, std::int64_t damaged,
                                     std::uint32_t timescale);

private:
    std::size_t m_queueBlocks;
};
