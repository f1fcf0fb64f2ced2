/*
 * Turns the file system's block counts into a byte count, or an Error carrying the errno value and
 * its text when the query fails.
 */
#include "StatvfsVolumeInfo.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/statvfs.h>

Result<std::optional<std::int64_t>> StatvfsVolumeInfo::freeBytes(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) {
        const int code = errno;
        return Error{"VolumeInfo", code, path + ": " + std::strerror(code)};
    }
    const unsigned long long blockSize = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    const unsigned long long available = static_cast<unsigned long long>(vfs.f_bavail);
    constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    // Dividing first avoids overflow: with 4096-byte blocks, more than 2251799813685247 of them
    // yields the int64 maximum.
    if (blockSize != 0 && available > kMax / blockSize)
        return std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::max());
    return std::optional<std::int64_t>(static_cast<std::int64_t>(available * blockSize));
}
