#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The layout of an M4A of ours read from its boxes alone, nothing decoded: the header boxes a
// finished file copies, and one entry per fragment (or, for a file that is already regular,
// its sample count). Per-sample sizes are not held: forEachSample reads them again from the
// fragments' run tables, so memory grows by one small entry per second of audio only.
// Any thread; blocking (a few reads per fragment).
class FragmentIndex {
public:
    struct Fragment {
        std::int64_t moofOffset = 0;
        std::int64_t moofSize = 0;
        std::int64_t dataOffset = 0; // the first sample's bytes
        std::int64_t dataBytes = 0;  // all its samples, back to back
        std::uint32_t sampleCount = 0;
    };

    // `mark`: the bytes our writer puts in the file's metadata; a file without them is not ours
    // and fails with EPERM. A file that is not an M4A at all fails with EINVAL.
    static Result<FragmentIndex> scan(int fd, const std::string& mark);

    // The first moov is fragmented (it has mvex); false for a regular file.
    bool fragmented = false;
    std::vector<std::uint8_t> ftyp;                   // whole box
    std::vector<std::uint8_t> hdlr, smhd, dinf, stsd; // whole boxes of the track
    std::vector<std::uint8_t> udta;                   // whole box of the movie, or empty
    std::uint32_t timescale = 0;                      // of the track's media
    std::int64_t primingAlreadyTrimmed = 0;           // an edit list's start, media time units
    std::vector<Fragment> fragments;
    // Where the last complete fragment ends: anything after it (a trailer, a cut-off fragment
    // of a crash) is not audio.
    std::int64_t validEnd = 0;
    // The last fragment's mdat when a crash cut it short (its whole samples are kept): its
    // stated size runs past the end of the file.
    std::int64_t tornMdatOffset = 0;
    std::int64_t sampleCount = 0;
    std::int64_t payloadBytes = 0;
    std::int64_t totalDuration = 0;       // media time units
    std::int64_t durationEntryCount = 0;  // runs of equal sample durations
    std::int64_t chunkEntryCount = 0;     // runs of fragments with equal sample counts
    std::uint32_t lastSampleDuration = 0; // media time units
    // A regular file: top-level boxes still typed "moof" (an in-place finish that was cut
    // short leaves some), and the moov's offset.
    std::vector<std::int64_t> strayMoofOffsets;
    std::int64_t moovOffset = 0;

    // Calls fn(size, duration) for every sample of the fragments in order.
    Result<void> forEachSample(int fd,
                               const std::function<void(std::uint32_t, std::uint32_t)>& fn) const;

    // The AudioSpecificConfig in the sample description (empty when there is none).
    std::vector<std::uint8_t> decoderConfig() const;
};
