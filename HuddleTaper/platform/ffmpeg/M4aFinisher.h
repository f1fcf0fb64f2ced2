#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <optional>
#include <string>

// Turns a fragmented recording into its final file: a stream-copy remux to a regular M4A with
// the index at the front and the coder's priming trimmed by an edit list, checked by decoding
// both, renamed into place, and only then the fragmented file removed. When the remux cannot
// be made or does not check out (a full disk, a damaged tail), the fragmented file itself
// becomes the recording: audio is never thrown away. Any thread; blocking. The caller holds
// the in-progress file's lock.
class M4aFinisher {
public:
    struct Finished {
        std::string path;     // where the recording is now
        bool remuxed = false; // false: the fragmented file was kept as the recording
        std::int64_t decodedFrameCount = 0;
    };

    // `primingFrameCount`: encoder delay at the start of the fragmented file. `exactFrameCount`,
    // when known, is the number of frames that were written, so the edit list ends on it.
    static Result<Finished> finish(const std::string& partPath, const std::string& finalPath,
                                   int primingFrameCount,
                                   std::optional<std::int64_t> exactFrameCount);

    // Stream-copies the audio of `from` into a new regular M4A at `to` (which must not exist).
    static Result<void> remux(const std::string& from, const std::string& to, int primingFrameCount,
                              std::optional<std::int64_t> exactFrameCount);
};
