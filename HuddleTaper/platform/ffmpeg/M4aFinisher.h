#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <optional>
#include <string>

// Turns a fragmented recording of ours into its final file without decoding it: a regular M4A
// whose index is built from the fragments' own run tables (nothing per sample held in memory)
// and whose edit list trims the coder's priming. With room for a copy, the audio is copied
// (in the kernel) behind an index at the front, checked and renamed into place before the
// fragmented file goes. Without that room the same index is appended to the fragmented file
// itself and its fragment boxes are turned into padding, so the file becomes regular in place;
// every step leaves a file that a later finish completes. When not even the index fits, the
// fragmented file stays the recording and keeps a second name (see RecordingPaths) so a later
// start finishes it. Any thread; blocking. The caller holds the in-progress file's lock.
class M4aFinisher {
public:
    // What the writer handed to the file, when it knows.
    struct Written {
        std::int64_t packetCount = 0;
        std::int64_t payloadBytes = 0;
        std::int64_t frameCount = 0; // audio frames, the priming not included
    };

    struct Finished {
        std::string path;     // where the recording is now
        bool regular = false; // false: it is still fragmented
        bool pending = false; // still fragmented, with its name for a later finish
        std::int64_t sampleCount = 0;
    };

    // Fails with EPERM for a file that does not carry `mark` or is not the user's own private
    // regular file (left untouched), EINVAL for one that is not an M4A, ENODATA for one that
    // holds no whole fragment (left for the caller). The finished file is read back before the
    // fragmented one goes: its samples and its duration (that of the kept fragments, within one
    // coder frame) must match. A damaged file is only finished by a copy. Without `written` (a
    // leftover of a crash), a finish that fails for another reason than room leaves the file
    // exactly as it was and fails.
    static Result<Finished> finish(const std::string& partPath, const std::string& finalPath,
                                   int primingFrameCount, const std::optional<Written>& written,
                                   const std::string& mark);

    // Free bytes the copy needs beyond the fragmented file's own; exposed for tests.
    static constexpr std::int64_t kCopyMarginBytes = 1 << 20;
};
