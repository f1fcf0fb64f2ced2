/*
 * Writes the input to an in-memory file, scans it with the expected mark and tests the resulting
 * index in stages: overall bounds, then each fragment in turn, then a second read of the samples
 * through the same descriptor. The first broken rule ends the check and comes back as text. Input
 * that the scan refuses, or that is not fragmented, counts as a pass.
 */
#include "FragmentIndexFuzz.h"

#include "platform/ffmpeg/FragmentIndex.h"

#include <sys/mman.h>
#include <unistd.h>

namespace FragmentIndexFuzz {

namespace {

// Closes the descriptor on every return path of check; -1 means there is nothing to close. Keep
// one owner per descriptor, since a copy would close it again.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::string check(const std::uint8_t* data, std::size_t size) {
    Fd file{::memfd_create("leftover", MFD_CLOEXEC)};
    if (file.fd < 0)
        return "memfd_create failed";
    // write may take fewer bytes than asked, so the loop resumes at done. A size of 0 skips it and
    // an empty file is scanned.
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(file.fd, data + done, size - done);
        if (n <= 0)
            return "write failed";
        done += std::size_t(n);
    }
    auto scanned = FragmentIndex::scan(file.fd, kMark);
    if (!scanned)
        return {};
    const FragmentIndex& index = *scanned;
    const auto fileSize = std::int64_t(size);
    if (index.work > FragmentIndex::kWorkPerByte * fileSize + FragmentIndex::kWorkBase)
        return "work over its bound: " + std::to_string(index.work);
    if (index.fileSize != fileSize || index.validEnd > fileSize || index.headerEnd > fileSize)
        return "offsets past the end of the file";
    if (!index.fragmented)
        return {};
    // Starting at headerEnd keeps the first fragment from overlapping the header.
    std::int64_t samples = 0, bytes = 0, duration = 0, end = index.headerEnd;
    for (const FragmentIndex::Fragment& f : index.fragments) {
        // Gaps are allowed, overlaps are not: after a header ending at 100, a 50-byte moof at 100
        // needs its data at 150 or later, and 200 bytes there put the next moof at 350 or later.
        if (f.moofOffset < end || f.dataOffset < f.moofOffset + f.moofSize ||
            f.dataOffset + f.dataBytes > fileSize)
            return "a fragment out of order, overlapping or past the end";
        if (f.sampleCount == 0 || f.sampleCount > FragmentIndex::kMaxSamplesPerFragment)
            return "a fragment's sample count out of bounds";
        end = f.dataOffset + f.dataBytes;
        samples += f.sampleCount;
        bytes += f.dataBytes;
        duration += f.duration;
    }
    if (samples != index.sampleCount || bytes != index.payloadBytes ||
        duration != index.totalDuration)
        return "fragments do not add up to the totals";
    std::int64_t readSamples = 0, readBytes = 0, readDuration = 0;
    auto read = index.forEachSample(file.fd, [&](std::uint32_t s, std::uint32_t d) {
        ++readSamples;
        readBytes += s;
        readDuration += d;
    });
    if (!read)
        return "the samples cannot be read again: " + read.error().message;
    // Compares with the sums over the fragments, which by now are known to equal the index's
    // totals.
    if (readSamples != samples || readBytes != bytes || readDuration != duration)
        return "the samples read again differ from the index";
    return {};
}

} // namespace FragmentIndexFuzz
