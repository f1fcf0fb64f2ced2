/*
 * Writes a folder's path and identity as a short text record and later checks that record against
 * the file system. Both directions must agree on the field order, since resolveBookmark reads by
 * position. Failures come back as errno-style codes in one error domain, and no state is kept
 * between calls.
 */
#include "FsBookmarkService.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

// Text format, one field a line: magic, device, inode, path (the path last, so it may hold
// anything but a NUL).
namespace {
constexpr std::string_view kMagic = "parlotte-bookmark-1";
constexpr const char* kDomain = "BookmarkService";

Error errnoError(int code, const std::string& what) {
    return Error{kDomain, code, what + ": " + std::strerror(code)};
}
} // namespace

Result<std::vector<std::uint8_t>> FsBookmarkService::makeBookmark(const std::string& folderPath) {
    if (folderPath.empty() || folderPath.front() != '/')
        return Error{kDomain, EINVAL, "The folder path is not absolute."};
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is accepted and the target's device and
    // inode are the ones recorded.
    if (::stat(folderPath.c_str(), &st) != 0)
        return errnoError(errno, folderPath);
    if (!S_ISDIR(st.st_mode))
        return errnoError(ENOTDIR, folderPath);
    const std::string text = std::string(kMagic) + "\n" + std::to_string(std::uint64_t(st.st_dev)) +
                             "\n" + std::to_string(std::uint64_t(st.st_ino)) + "\n" + folderPath;
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

Result<BookmarkService::Resolution>
FsBookmarkService::resolveBookmark(const std::vector<std::uint8_t>& bookmark) {
    const std::string text(bookmark.begin(), bookmark.end());
    const Error malformed{kDomain, EINVAL, "The bookmark data is not valid."};
    std::string_view rest(text);
    auto takeLine = [&rest](std::string_view& line) {
        // Takes the text up to the next newline and drops both from rest; without a newline it
        // fails and leaves rest alone.
        const auto nl = rest.find('\n');
        if (nl == std::string_view::npos)
            return false;
        line = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        return true;
    };
    std::string_view magic, dev, ino;
    if (!takeLine(magic) || magic != kMagic || !takeLine(dev) || !takeLine(ino))
        return malformed;
    // Whatever follows the third newline is the path, so a folder name containing a newline
    // survives the round trip.
    const std::string path(rest);
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return malformed;
    std::uint64_t device = 0, inode = 0;
    try {
        // stoull throws on text that does not start with a number and on a value out of range;
        // both end as the malformed error.
        device = std::stoull(std::string(dev));
        inode = std::stoull(std::string(ino));
    } catch (...) {
        return malformed;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errnoError(errno, path);
    if (!S_ISDIR(st.st_mode))
        return errnoError(ENOTDIR, path);
    // A different folder at the same path still resolves, but with the flag set: a recorded inode
    // of 41 against 57 now gives true.
    return Resolution{path,
                      std::uint64_t(st.st_dev) != device || std::uint64_t(st.st_ino) != inode};
}

bool FsBookmarkService::startAccessing(const std::string& folderPath) {
    struct stat st {};
    if (folderPath.empty() || ::stat(folderPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Creating entries in a folder takes both write and search permission; read permission is not
    // asked for.
    return ::access(folderPath.c_str(), W_OK | X_OK) == 0;
}

void FsBookmarkService::stopAccessing(const std::string&) {
    // Nothing is held on Linux: access is the folder's own permissions.
}
