#pragma once

#include "Result.h"

#include <cstdint>
#include <optional>
#include <string>

// Free space of the file system holding a path. Any thread.
class VolumeInfo {
public:
    virtual ~VolumeInfo() = default;
    // Bytes an unprivileged writer may still use; nullopt when the file system does not say.
    // An error when the path's file system cannot be queried.
    virtual Result<std::optional<std::int64_t>> freeBytes(const std::string& path) = 0;
};
