#pragma once

#include "platform/VolumeInfo.h"

#include <cstdint>
#include <mutex>
#include <optional>

// Free space as the test sets it (1 TiB unless told); read from any thread, as the engine
// checks it on its own queue.
class FakeVolumeInfo final : public VolumeInfo {
public:
    Result<std::optional<std::int64_t>> freeBytes(const std::string&) override {
        std::lock_guard lock(mutex);
        return answer;
    }

    std::mutex mutex; // held while the test changes answer during a recording
    Result<std::optional<std::int64_t>> answer = std::optional<std::int64_t>(1ll << 40);
};
