#pragma once

#include "platform/BookmarkService.h"

// Bookmark = absolute path plus the device and inode the folder had when it was chosen.
// Resolution follows the path; a different inode there means the folder was replaced (stale).
// Access is granted while the folder is a writable directory. Any thread.
class FsBookmarkService final : public BookmarkService {
public:
    Result<std::vector<std::uint8_t>> makeBookmark(const std::string& folderPath) override;
    Result<Resolution> resolveBookmark(const std::vector<std::uint8_t>& bookmark) override;
    bool startAccessing(const std::string& folderPath) override;
    void stopAccessing(const std::string& folderPath) override;
};
