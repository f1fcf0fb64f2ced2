#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The layout of an M4A of ours read from its boxes alone, nothing decoded: the header boxes a
// finished file copies, and one entry per fragment (or, for a file that is already regular,
// its sample count and duration). Per-sample sizes are not held: forEachSample reads them again
// from the fragments' run tables, so memory grows by one small entry per second of audio only.
//
// A leftover of a crash may be damaged anywhere: every fragment that is whole and consistent is
// kept (sequence numbers rising, decode times following on, every size inside its box and the
// file, a bounded sample count), and a broken one is skipped, never stopped at. Nothing is
// reordered or repeated. Work is bounded by the bytes of the file (see `work`).
// Any thread; blocking (a few reads per fragment).
class FragmentIndex {
public:
    struct Fragment {
        std::int64_t moofOffset = 0;
        std::int64_t moofSize = 0;
        std::int64_t dataOffset = 0; // the first sample's bytes
        std::int64_t dataBytes = 0;  // all its samples, back to back
        std::uint32_t sampleCount = 0;
        std::int64_t duration = 0; // media time units
    };

    // Far more than a fragment of ours holds (about 47 coder frames a second).
    static constexpr std::uint32_t kMaxSamplesPerFragment = 4096;
    // A scan reads and steps at most this many units per byte of the file, plus kWorkBase.
    static constexpr std::int64_t kWorkPerByte = 4;
    static constexpr std::int64_t kWorkBase = 4 << 20;

    // `mark`: the bytes our writer puts in the file's metadata; a file without them is not ours
    // and fails with EPERM. A file that is not an M4A at all fails with EINVAL.
    static Result<FragmentIndex> scan(int fd, const std::string& mark);

    // The first moov is fragmented (it has mvex); false for a regular file.
    bool fragmented = false;
    std::vector<std::uint8_t> ftyp;                   // whole box
    std::vector<std::uint8_t> hdlr, smhd, dinf, stsd; // whole boxes of the track
    std::vector<std::uint8_t> udta;                   // whole box of the movie, or empty
    std::uint32_t timescale = 0;                      // of the track's media
    std::uint32_t frameDuration = 0;        // one coder frame in media time units; 0 when unknown
    std::int64_t primingAlreadyTrimmed = 0; // an edit list's start, media time units
    std::vector<Fragment> fragments;
    std::int64_t fileSize = 0;
    // Where the header ends and the fragments begin.
    std::int64_t headerEnd = 0;
    // The header read as written: ftyp and moov whole, the moov's size its contents' size.
    // When false they were found past a damaged size, and the file is only finished by a copy.
    bool headerIntact = true;
    // Where the last kept fragment ends: anything after it (a trailer, a cut-off fragment of a
    // crash, damage) is not audio that is kept.
    std::int64_t validEnd = 0;
    // The last fragment's mdat when a crash cut it short (its whole samples are kept): its
    // stated size runs past the end of the file.
    std::int64_t tornMdatOffset = 0;
    std::int64_t sampleCount = 0;
    std::int64_t payloadBytes = 0;
    std::int64_t totalDuration = 0;       // media time units; for a regular file, its stts
    std::int64_t durationEntryCount = 0;  // runs of equal sample durations
    std::int64_t chunkEntryCount = 0;     // runs of fragments with equal sample counts
    std::uint32_t lastSampleDuration = 0; // media time units
    // What could not be kept: bytes after the header that are neither kept fragments, a
    // trailer, nor a fragment that the end of the file cut short; and the audio missing from
    // the kept timeline (gaps in the decode times, an estimate for damage after the last kept
    // fragment, and repeats that were left out), media time units.
    std::int64_t skippedBytes = 0;
    std::int64_t damagedDuration = 0;
    // Units of work the scan did (bytes read, loop steps): never more than
    // kWorkPerByte * fileSize + kWorkBase.
    std::int64_t work = 0;
    // A regular file: top-level boxes still typed "moof" (an in-place finish that was cut
    // short leaves some), and the moov's offset.
    std::vector<std::int64_t> strayMoofOffsets;
    std::int64_t moovOffset = 0;

    // A fragmented file that provably holds no audio: nothing follows its header but, at most,
    // a fragment that the end of the file cut short before its first whole sample.
    bool holdsNoAudio() const { return fragmented && fragments.empty() && skippedBytes == 0; }
    bool damaged() const { return skippedBytes > 0 || damagedDuration > 0; }

    // Calls fn(size, duration) for every sample of the fragments in order.
    Result<void> forEachSample(int fd,
                               const std::function<void(std::uint32_t, std::uint32_t)>& fn) const;

    // The AudioSpecificConfig in the sample description (empty when there is none).
    std::vector<std::uint8_t> decoderConfig() const;

private:
    struct Defaults {
        std::uint32_t trackId = 0; // 0: any
        std::uint32_t duration = 0;
        std::uint32_t size = 0;
    };
    Defaults m_defaults; // of mvex/trex, for fragments that state none of their own
};
