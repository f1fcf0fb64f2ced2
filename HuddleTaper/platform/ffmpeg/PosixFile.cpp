/*
 * Splits paths, syncs files and folders, and moves finished recordings without overwriting other
 * files. A call reports failure as an Error built from errno, and the syncing helpers hold their
 * descriptor in a UniqueFd, so early returns close it. placeRecording ties the pieces together: it
 * tests for the writer's placeholder, then replaces it or falls back to renameNoReplace under
 * numbered names.
 */
#include "platform/ffmpeg/PosixFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The descriptor already held is closed before the other one is taken over; without the self
// check, a self-move would close the file it should keep.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void UniqueFd::reset() {
    if (m_fd >= 0)
        ::close(m_fd);
    // Going back to -1 makes a second reset, or the destructor after it, do nothing instead of
    // closing a number the system may have reused.
    m_fd = -1;
}

namespace PosixFile {

Error osError(int code) {
    return Error{"posix", code, std::strerror(code)};
}

// "a.m4a" gives ".", "/a.m4a" gives "/" and "/rec/a.m4a" gives "/rec", so the result can be opened
// as a folder in each case.
std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

static Result<void> fsyncOpened(const std::string& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (!fd.valid())
        return osError(errno);
    if (::fsync(fd.get()) != 0)
        return osError(errno);
    return {};
}

Result<void> fsyncPath(const std::string& path) {
    return fsyncOpened(path, O_RDONLY);
}

// A new or renamed entry lives in the folder, so syncing the file alone does not make its name
// durable.
Result<void> fsyncDirectoryOf(const std::string& path) {
    return fsyncOpened(directoryOf(path), O_RDONLY | O_DIRECTORY);
}

Result<void> renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // Only these two codes mean that the flag is unsupported; EEXIST and other failures are final
    // and must not reach the link fallback.
    if (errno != EINVAL && errno != ENOSYS)
        return osError(errno);
    // File systems without RENAME_NOREPLACE: a hard link also refuses to replace.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    return osError(errno);
}

// lstat compares a symbolic link itself, not its target; a missing or empty path gives false.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool isPlaceholder(const std::string& finalPath, const std::string& partPath) {
    struct stat st {};
    if (::lstat(finalPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return st.st_size == 0 || (!partPath.empty() && sameFile(finalPath, partPath));
}

Result<std::string> placeRecording(const std::string& from, const std::string& wanted,
                                   const std::string& partPath) {
    if (isPlaceholder(wanted, partPath)) {
        // rename() between two names of one file does nothing, so drop the other name.
        if (sameFile(from, wanted)) {
            if (::unlink(from.c_str()) != 0)
                return osError(errno);
            return wanted;
        }
        if (::rename(from.c_str(), wanted.c_str()) != 0)
            return osError(errno);
        return wanted;
    }
    auto placed = renameNoReplace(from, wanted);
    if (placed.ok())
        return wanted;
    // Only a taken name leads to the numbered ones; a full disk or a refusal would fail the same
    // way for them.
    if (placed.error().code != EEXIST)
        return placed.error();

    const std::string name = fileNameOf(wanted);
    // "Meeting_X.m4a" splits into "Meeting_X" and ".m4a", giving "Meeting_X-2.m4a" first; a name
    // whose only dot leads it has no extension.
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    const std::string dir = directoryOf(wanted) + "/";
    for (int n = 2; n < 1000; ++n) {
        const std::string candidate = dir + stem + "-" + std::to_string(n) + ext;
        auto r = renameNoReplace(from, candidate);
        if (r.ok())
            return candidate;
        if (r.error().code != EEXIST)
            return r.error();
    }
    return osError(EEXIST);
}

} // namespace PosixFile
