#pragma once

#include "Result.h"

#include <cstdint>
#include <string>
#include <vector>

// A lasting reference to a folder the user chose, and access to it. Any thread.
class BookmarkService {
public:
    struct Resolution {
        std::string path;
        // The reference still resolved, but to something that was replaced since it was made;
        // the caller should make a fresh bookmark.
        bool isStale = false;
    };

    virtual ~BookmarkService() = default;
    virtual Result<std::vector<std::uint8_t>> makeBookmark(const std::string& folderPath) = 0;
    virtual Result<Resolution> resolveBookmark(const std::vector<std::uint8_t>& bookmark) = 0;
    // False when the folder cannot be used (missing, not a folder, not writable).
    virtual bool startAccessing(const std::string& folderPath) = 0;
    virtual void stopAccessing(const std::string& folderPath) = 0;
};
