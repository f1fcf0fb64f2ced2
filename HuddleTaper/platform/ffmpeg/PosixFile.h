#pragma once

#include "platform/Result.h"

#include <string>
#include <utility>

// An owned file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset();

private:
    int m_fd = -1;
};

// File-system steps that make a recording durable. Any thread; each blocks on the disk.
namespace PosixFile {

// An Error for errno `code` whose message is the system's own description.
Error osError(int code);

std::string directoryOf(const std::string& path);
std::string fileNameOf(const std::string& path);

Result<void> fsyncPath(const std::string& path);
Result<void> fsyncDirectoryOf(const std::string& path);

// Moves `from` to `to` without replacing anything at `to`; fails with EEXIST when `to` is taken.
Result<void> renameNoReplace(const std::string& from, const std::string& to);

// True when both paths name the same existing file.
bool sameFile(const std::string& a, const std::string& b);

// True when `finalPath` holds what the writer put there to claim the name: a second name of the
// in-progress file `partPath`, or (where the file system has no hard links) an empty file.
bool isPlaceholder(const std::string& finalPath, const std::string& partPath);

// Moves a finished recording to `wanted`. The writer's placeholder there (see isPlaceholder,
// with `partPath` the recording's in-progress file) is replaced; anything else is kept and the
// recording takes the first free "<stem>-N<ext>" name beside it. When `from` already is the
// file at `wanted`, only its other name goes. Returns the path used.
Result<std::string> placeRecording(const std::string& from, const std::string& wanted,
                                   const std::string& partPath);

} // namespace PosixFile
