#include "platform/ffmpeg/FragmentIndex.h"

#include "platform/ffmpeg/PosixFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Header boxes above this are not ours (our moov is well under a kilobyte while recording; a
// regular one holds 4 bytes a sample, a few MiB for a day).
constexpr std::int64_t kMaxHeaderBox = 256ll << 20;
constexpr std::int64_t kMaxMoofBox = 1 << 20;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

std::uint64_t be64(const std::uint8_t* p) {
    return (std::uint64_t(be32(p)) << 32) | be32(p + 4);
}

bool readAt(int fd, std::int64_t offset, void* into, std::size_t size) {
    auto* out = static_cast<std::uint8_t*>(into);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        offset += n;
        size -= std::size_t(n);
    }
    return true;
}

struct Box {
    std::uint32_t type = 0;
    std::int64_t offset = 0; // of the header
    std::int64_t size = 0;   // whole box
    int headerSize = 8;
};

constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// The top-level box at `offset`, when its header and its size fit in the file.
std::optional<Box> boxAt(int fd, std::int64_t offset, std::int64_t fileSize) {
    std::uint8_t h[16];
    if (offset + 8 > fileSize || !readAt(fd, offset, h, 8))
        return std::nullopt;
    Box box{be32(h + 4), offset, be32(h), 8};
    if (box.size == 1) {
        if (offset + 16 > fileSize || !readAt(fd, offset + 8, h + 8, 8))
            return std::nullopt;
        box.size = std::int64_t(be64(h + 8));
        box.headerSize = 16;
    } else if (box.size == 0) {
        box.size = fileSize - offset;
    }
    if (box.size < box.headerSize || box.size > fileSize - offset)
        return std::nullopt;
    return box;
}

// Boxes inside a buffer holding a box's payload.
struct Children {
    const std::uint8_t* data;
    std::size_t size;

    // The child of `type` as [begin, end) of its whole box; the first one.
    std::optional<std::pair<std::size_t, std::size_t>> find(std::uint32_t type) const {
        std::size_t at = 0;
        while (at + 8 <= size) {
            const std::size_t boxSize = be32(data + at);
            if (boxSize < 8 || boxSize > size - at)
                return std::nullopt;
            if (be32(data + at + 4) == type)
                return std::make_pair(at, at + boxSize);
            at += boxSize;
        }
        return std::nullopt;
    }
    Children inside(std::pair<std::size_t, std::size_t> box, std::size_t skip = 0) const {
        const std::size_t from = std::min(box.first + 8 + skip, box.second);
        return Children{data + from, box.second - from};
    }
    std::vector<std::uint8_t> copy(std::pair<std::size_t, std::size_t> box) const {
        return std::vector<std::uint8_t>(data + box.first, data + box.second);
    }
};

Error notOurs() {
    return Error{"posix", EPERM, "The file was not written by this recorder."};
}

Error notM4a() {
    return Error{"posix", EINVAL, "The file is not an M4A recording."};
}

struct TrackDefaults {
    std::uint32_t duration = 0;
    std::uint32_t size = 0;
};

struct RunTable {
    std::int64_t dataOffset = 0;
    std::uint32_t sampleCount = 0;
};

// Parses a moof of one track fragment with one run. With `fn`, reports every sample.
bool parseMoof(const std::uint8_t* data, std::size_t size, std::int64_t moofOffset,
               TrackDefaults defaults, RunTable& run,
               const std::function<void(std::uint32_t, std::uint32_t)>* fn,
               std::int64_t* bytes = nullptr, std::int64_t* duration = nullptr,
               std::uint32_t* firstDuration = nullptr, std::int64_t* durationChanges = nullptr,
               std::uint32_t* lastDuration = nullptr, std::uint32_t limit = 0xffffffffu) {
    const Children moof{data, size};
    const auto traf = moof.find(fourcc("traf"));
    if (!traf)
        return false;
    const Children trafChildren = moof.inside(*traf);
    const auto tfhd = trafChildren.find(fourcc("tfhd"));
    const auto trun = trafChildren.find(fourcc("trun"));
    if (!tfhd || !trun || tfhd->second - tfhd->first < 16)
        return false;
    // A second run in the same fragment is not something our writer makes.
    {
        const Children afterRun{trafChildren.data + trun->second, trafChildren.size - trun->second};
        if (afterRun.find(fourcc("trun")))
            return false;
    }
    const std::uint8_t* h = trafChildren.data + tfhd->first + 8;
    const std::size_t hEnd = tfhd->second - tfhd->first - 8;
    const std::uint32_t hFlags = be32(h) & 0xffffff;
    std::size_t at = 8; // version/flags, track id
    std::int64_t base = moofOffset;
    auto need = [&](std::size_t n) { return at + n <= hEnd; };
    if (hFlags & 0x1) {
        if (!need(8))
            return false;
        base = std::int64_t(be64(h + at));
        at += 8;
    }
    if (hFlags & 0x2)
        at += 4;
    if (hFlags & 0x8) {
        if (!need(4))
            return false;
        defaults.duration = be32(h + at);
        at += 4;
    }
    if (hFlags & 0x10) {
        if (!need(4))
            return false;
        defaults.size = be32(h + at);
        at += 4;
    }

    const std::uint8_t* r = trafChildren.data + trun->first + 8;
    const std::size_t rEnd = trun->second - trun->first - 8;
    if (rEnd < 8)
        return false;
    const std::uint32_t rFlags = be32(r) & 0xffffff;
    const std::uint32_t count = be32(r + 4);
    std::size_t p = 8;
    std::int64_t dataOffset = base;
    if (rFlags & 0x1) {
        if (p + 4 > rEnd)
            return false;
        dataOffset = base + std::int32_t(be32(r + p));
        p += 4;
    }
    if (rFlags & 0x4)
        p += 4;
    const std::size_t perSample = ((rFlags & 0x100) ? 4 : 0) + ((rFlags & 0x200) ? 4 : 0) +
                                  ((rFlags & 0x400) ? 4 : 0) + ((rFlags & 0x800) ? 4 : 0);
    if (p > rEnd || (perSample && count > (rEnd - p) / perSample))
        return false;
    std::int64_t sumBytes = 0, sumDuration = 0;
    const std::uint32_t used = std::min(count, limit);
    for (std::uint32_t i = 0; i < used; ++i) {
        std::uint32_t d = defaults.duration, s = defaults.size;
        if (rFlags & 0x100) {
            d = be32(r + p);
            p += 4;
        }
        if (rFlags & 0x200) {
            s = be32(r + p);
            p += 4;
        }
        p += ((rFlags & 0x400) ? 4 : 0) + ((rFlags & 0x800) ? 4 : 0);
        if (durationChanges && lastDuration && (i > 0 || *lastDuration != 0) && d != *lastDuration)
            ++*durationChanges;
        if (firstDuration && i == 0)
            *firstDuration = d;
        if (lastDuration)
            *lastDuration = d;
        sumBytes += s;
        sumDuration += d;
        if (fn)
            (*fn)(s, d);
    }
    run.dataOffset = dataOffset;
    run.sampleCount = used;
    if (bytes)
        *bytes = sumBytes;
    if (duration)
        *duration = sumDuration;
    return true;
}

bool contains(const std::vector<std::uint8_t>& hay, const std::string& needle) {
    if (needle.empty() || hay.size() < needle.size())
        return false;
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

} // namespace

Result<FragmentIndex> FragmentIndex::scan(int fd, const std::string& mark) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return PosixFile::osError(errno);
    if (!S_ISREG(st.st_mode))
        return notM4a();
    const std::int64_t fileSize = st.st_size;

    FragmentIndex index;
    auto first = boxAt(fd, 0, fileSize);
    if (!first || first->type != fourcc("ftyp") || first->size > 4096)
        return notM4a();
    index.ftyp.resize(std::size_t(first->size));
    if (!readAt(fd, 0, index.ftyp.data(), index.ftyp.size()))
        return PosixFile::osError(EIO);

    // The first moov, past anything our in-place finish turned into "free".
    std::int64_t at = first->size;
    std::optional<Box> moov;
    while (auto box = boxAt(fd, at, fileSize)) {
        if (box->type == fourcc("moov")) {
            moov = box;
            break;
        }
        if (box->type == fourcc("moof"))
            index.strayMoofOffsets.push_back(box->offset);
        at += box->size;
    }
    if (!moov || moov->size > kMaxHeaderBox)
        return notM4a();
    index.moovOffset = moov->offset;
    std::vector<std::uint8_t> moovBytes(std::size_t(moov->size - moov->headerSize));
    if (!readAt(fd, moov->offset + moov->headerSize, moovBytes.data(), moovBytes.size()))
        return PosixFile::osError(EIO);
    if (!contains(moovBytes, mark))
        return notOurs();

    const Children top{moovBytes.data(), moovBytes.size()};
    const auto trak = top.find(fourcc("trak"));
    if (!trak)
        return notM4a();
    if (auto udta = top.find(fourcc("udta")))
        index.udta = top.copy(*udta);
    index.fragmented = top.find(fourcc("mvex")).has_value();
    const Children trakChildren = top.inside(*trak);
    if (auto edts = trakChildren.find(fourcc("edts"))) {
        const Children e = trakChildren.inside(*edts);
        if (auto elst = e.find(fourcc("elst")); elst && elst->second - elst->first >= 28) {
            const std::uint8_t* p = e.data + elst->first + 8;
            const bool v1 = p[0] == 1;
            if (be32(p + 4) > 0) {
                const std::int64_t mediaTime =
                    v1 ? std::int64_t(be64(p + 8 + 8)) : std::int32_t(be32(p + 8 + 4));
                index.primingAlreadyTrimmed = std::max<std::int64_t>(mediaTime, 0);
            }
        }
    }
    const auto mdia = trakChildren.find(fourcc("mdia"));
    if (!mdia)
        return notM4a();
    const Children mdiaChildren = trakChildren.inside(*mdia);
    const auto mdhd = mdiaChildren.find(fourcc("mdhd"));
    const auto hdlr = mdiaChildren.find(fourcc("hdlr"));
    const auto minf = mdiaChildren.find(fourcc("minf"));
    if (!mdhd || !hdlr || !minf || mdhd->second - mdhd->first < 32)
        return notM4a();
    {
        const std::uint8_t* p = mdiaChildren.data + mdhd->first + 8;
        index.timescale = p[0] == 1 ? be32(p + 20) : be32(p + 12);
    }
    index.hdlr = mdiaChildren.copy(*hdlr);
    const Children minfChildren = mdiaChildren.inside(*minf);
    const auto smhd = minfChildren.find(fourcc("smhd"));
    const auto dinf = minfChildren.find(fourcc("dinf"));
    const auto stbl = minfChildren.find(fourcc("stbl"));
    if (!smhd || !dinf || !stbl)
        return notM4a();
    index.smhd = minfChildren.copy(*smhd);
    index.dinf = minfChildren.copy(*dinf);
    const Children stblChildren = minfChildren.inside(*stbl);
    const auto stsd = stblChildren.find(fourcc("stsd"));
    if (!stsd || index.timescale == 0)
        return notM4a();
    index.stsd = stblChildren.copy(*stsd);
    if (!index.fragmented) {
        // A regular file: its sample count, and any stray fragment box after the moov.
        if (auto stsz = stblChildren.find(fourcc("stsz")); stsz && stsz->second - stsz->first >= 20)
            index.sampleCount = be32(stblChildren.data + stsz->first + 16);
        for (std::int64_t next = moov->offset + moov->size;;) {
            auto box = boxAt(fd, next, fileSize);
            if (!box)
                break;
            if (box->type == fourcc("moof"))
                index.strayMoofOffsets.push_back(box->offset);
            next += box->size;
        }
        index.validEnd = fileSize;
        return index;
    }

    TrackDefaults defaults;
    if (auto mvex = top.find(fourcc("mvex"))) {
        const Children m = top.inside(*mvex);
        if (auto trex = m.find(fourcc("trex")); trex && trex->second - trex->first >= 32) {
            const std::uint8_t* p = m.data + trex->first + 8;
            defaults.duration = be32(p + 12);
            defaults.size = be32(p + 16);
        }
    }

    // Fragments: a moof and the mdat after it, each complete, the samples inside that mdat.
    index.validEnd = moov->offset + moov->size;
    std::int64_t next = index.validEnd;
    std::vector<std::uint8_t> moofBytes;
    std::uint32_t lastDuration = 0;
    std::uint32_t lastCount = 0;
    for (;;) {
        auto moof = boxAt(fd, next, fileSize);
        if (!moof || moof->type != fourcc("moof") || moof->size > kMaxMoofBox)
            break;
        // The mdat may be cut short (a crash in the middle of writing it): its header is
        // enough, and the samples that are whole are kept.
        const std::int64_t mdatOffset = moof->offset + moof->size;
        std::uint8_t mdatHeader[8];
        if (mdatOffset + 8 > fileSize || !readAt(fd, mdatOffset, mdatHeader, 8) ||
            be32(mdatHeader + 4) != fourcc("mdat") || be32(mdatHeader) < 8)
            break;
        const std::int64_t mdatEnd = std::min(mdatOffset + be32(mdatHeader), fileSize);
        const bool torn = mdatOffset + std::int64_t(be32(mdatHeader)) > fileSize;
        moofBytes.resize(std::size_t(moof->size - moof->headerSize));
        if (!readAt(fd, moof->offset + moof->headerSize, moofBytes.data(), moofBytes.size()))
            break;
        RunTable run;
        std::uint32_t whole = 0xffffffffu;
        if (torn) {
            // How many samples lie wholly inside what was written.
            std::int64_t end = 0;
            std::uint32_t n = 0;
            const std::function<void(std::uint32_t, std::uint32_t)> fit = [&](std::uint32_t s,
                                                                              std::uint32_t) {
                end += s;
                if (end <= mdatEnd)
                    ++n;
            };
            // First the run's data offset, then the fit.
            if (!parseMoof(moofBytes.data(), moofBytes.size(), moof->offset, defaults, run,
                           nullptr))
                break;
            end = run.dataOffset;
            if (!parseMoof(moofBytes.data(), moofBytes.size(), moof->offset, defaults, run, &fit))
                break;
            whole = n;
            if (whole == 0)
                break;
        }
        std::int64_t bytes = 0, duration = 0, changes = 0;
        std::uint32_t runLast = lastDuration;
        if (!parseMoof(moofBytes.data(), moofBytes.size(), moof->offset, defaults, run, nullptr,
                       &bytes, &duration, nullptr, &changes, &runLast, whole))
            break;
        const std::int64_t payload = mdatOffset + 8;
        if (run.sampleCount == 0 || run.dataOffset < payload || run.dataOffset + bytes > mdatEnd)
            break;
        if (torn)
            index.tornMdatOffset = mdatOffset;
        index.fragments.push_back(
            Fragment{moof->offset, moof->size, run.dataOffset, bytes, run.sampleCount});
        index.sampleCount += run.sampleCount;
        index.payloadBytes += bytes;
        index.totalDuration += duration;
        index.durationEntryCount += changes + (lastDuration == 0 ? 1 : 0);
        lastDuration = runLast;
        if (run.sampleCount != lastCount)
            ++index.chunkEntryCount;
        lastCount = run.sampleCount;
        next = mdatEnd;
        index.validEnd = torn ? run.dataOffset + bytes : next;
        if (torn)
            break;
    }
    index.lastSampleDuration = lastDuration;
    return index;
}

Result<void>
FragmentIndex::forEachSample(int fd,
                             const std::function<void(std::uint32_t, std::uint32_t)>& fn) const {
    std::vector<std::uint8_t> moofBytes;
    TrackDefaults defaults; // each of our fragments states its own
    for (const Fragment& f : fragments) {
        moofBytes.resize(std::size_t(f.moofSize - 8));
        if (!readAt(fd, f.moofOffset + 8, moofBytes.data(), moofBytes.size()))
            return PosixFile::osError(EIO);
        RunTable run;
        if (!parseMoof(moofBytes.data(), moofBytes.size(), f.moofOffset, defaults, run, &fn,
                       nullptr, nullptr, nullptr, nullptr, nullptr, f.sampleCount) ||
            run.sampleCount != f.sampleCount)
            return PosixFile::osError(EIO);
    }
    return {};
}

std::vector<std::uint8_t> FragmentIndex::decoderConfig() const {
    // stsd: full box, entry count, then the mp4a sample entry (28 bytes before its children).
    if (stsd.size() < 16 + 8 + 28)
        return {};
    const Children entries{stsd.data() + 16, stsd.size() - 16};
    const auto mp4a = entries.find(fourcc("mp4a"));
    if (!mp4a)
        return {};
    const Children inner = entries.inside(*mp4a, 28);
    const auto esds = inner.find(fourcc("esds"));
    if (!esds)
        return {};
    const std::uint8_t* p = inner.data + esds->first + 12;
    const std::uint8_t* end = inner.data + esds->second;
    // Descriptors: a tag, a length in 7-bit groups, the body.
    auto descriptor = [&](std::uint8_t tag, const std::uint8_t*& at) -> std::size_t {
        if (at >= end || *at != tag)
            return 0;
        ++at;
        std::size_t length = 0;
        for (int i = 0; i < 4 && at < end; ++i) {
            const std::uint8_t b = *at++;
            length = (length << 7) | (b & 0x7f);
            if (!(b & 0x80))
                break;
        }
        return std::size_t(end - at) >= length ? length : 0;
    };
    if (!descriptor(0x03, p) || end - p < 3)
        return {};
    const std::uint8_t esFlags = p[2];
    p += 3;
    if (esFlags & 0x80)
        p += 2;
    if (esFlags & 0x40) {
        if (p >= end)
            return {};
        p += 1 + *p;
    }
    if (esFlags & 0x20)
        p += 2;
    if (!descriptor(0x04, p) || end - p < 13)
        return {};
    p += 13;
    const std::size_t length = descriptor(0x05, p);
    if (!length)
        return {};
    return std::vector<std::uint8_t>(p, p + length);
}
