#pragma once

#include "platform/VolumeInfo.h"

// Free space through statvfs(3): blocks available to unprivileged users. Any thread.
class StatvfsVolumeInfo final : public VolumeInfo {
public:
    Result<std::optional<std::int64_t>> freeBytes(const std::string& path) override;
};
