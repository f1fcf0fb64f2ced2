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
// A moof of kMaxSamplesPerFragment samples with a size and a duration each stays below this.
constexpr std::int64_t kMaxMoofBox = 64 << 10;
// Far above the largest AAC frame (768 bytes a channel).
constexpr std::uint32_t kMaxSampleBytes = 1 << 16;
constexpr std::size_t kSearchWindow = 64 << 10;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

std::uint64_t be64(const std::uint8_t* p) {
    return (std::uint64_t(be32(p)) << 32) | be32(p + 4);
}

constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// The ftyp our writer puts first, for a file whose own ftyp is damaged.
constexpr std::uint8_t kDefaultFtyp[] = {0,   0,   0,   28,  'f', 't', 'y', 'p', 'M', '4',
                                         'A', ' ', 0,   0,   2,   0,   'M', '4', 'A', ' ',
                                         'i', 's', 'o', 'm', 'i', 's', 'o', '2'};

// Reads of one file, each counted as work, refused once the scan's budget is spent: however the
// file is damaged, a scan does a bounded amount of work per byte.
class Reader {
public:
    Reader(int fd, std::int64_t size)
        : m_fd(fd), m_size(size),
          m_budget(FragmentIndex::kWorkPerByte * size + FragmentIndex::kWorkBase) {}

    std::int64_t size() const { return m_size; }
    std::int64_t work() const { return m_work; }
    bool exhausted() const { return m_exhausted; }
    bool failed() const { return m_failed; }

    bool spend(std::int64_t units) {
        if (m_work + units > m_budget) {
            m_exhausted = true;
            return false;
        }
        m_work += units;
        return true;
    }

    bool read(std::int64_t offset, void* into, std::size_t n) {
        if (offset < 0 || std::int64_t(n) > m_size || offset > m_size - std::int64_t(n))
            return false;
        if (!spend(std::int64_t(n) + 1))
            return false;
        auto* out = static_cast<std::uint8_t*>(into);
        while (n > 0) {
            const ssize_t got = ::pread(m_fd, out, n, offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                m_failed = true;
                return false;
            }
            out += got;
            offset += got;
            n -= std::size_t(got);
        }
        return true;
    }

    // The first offset o >= from whose bytes [o + 4, o + 8) are `type`; -1 when none.
    std::int64_t findType(std::int64_t from, std::uint32_t type) {
        const std::uint8_t wanted[4] = {std::uint8_t(type >> 24), std::uint8_t(type >> 16),
                                        std::uint8_t(type >> 8), std::uint8_t(type)};
        std::int64_t at = std::max<std::int64_t>(from, 0) + 4;
        while (at + 4 <= m_size) {
            const std::int64_t windowEnd = m_windowStart + std::int64_t(m_window.size());
            if (m_windowStart < 0 || at < m_windowStart || at + 4 > windowEnd) {
                const auto length = std::size_t(std::min<std::int64_t>(kSearchWindow, m_size - at));
                m_window.resize(length);
                m_windowStart = -1;
                if (!read(at, m_window.data(), length))
                    return -1;
                m_windowStart = at;
                continue;
            }
            const auto begin = m_window.begin() + (at - m_windowStart);
            const auto found = std::search(begin, m_window.end(), wanted, wanted + 4);
            if (found != m_window.end())
                return m_windowStart + (found - m_window.begin()) - 4;
            at = windowEnd - 3;
            if (at + 4 > m_size)
                break;
        }
        return -1;
    }

private:
    int m_fd;
    std::int64_t m_size;
    std::int64_t m_budget;
    std::int64_t m_work = 0;
    bool m_exhausted = false;
    bool m_failed = false;
    std::vector<std::uint8_t> m_window;
    std::int64_t m_windowStart = -1;
};

struct Box {
    std::uint32_t type = 0;
    std::int64_t offset = 0; // of the header
    std::int64_t size = 0;   // whole box
    int headerSize = 8;
};

// The top-level box at `offset`, when its header and its size fit in the file.
std::optional<Box> boxAt(Reader& r, std::int64_t offset) {
    std::uint8_t h[16];
    if (!r.read(offset, h, 8))
        return std::nullopt;
    Box box{be32(h + 4), offset, be32(h), 8};
    if (box.size == 1) {
        if (!r.read(offset + 8, h + 8, 8))
            return std::nullopt;
        const std::uint64_t large = be64(h + 8);
        if (large > std::uint64_t(r.size()))
            return std::nullopt;
        box.size = std::int64_t(large);
        box.headerSize = 16;
    } else if (box.size == 0) {
        box.size = r.size() - offset;
    }
    if (box.size < box.headerSize || box.size > r.size() - offset)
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
    // How many children are of `type`, and whether they fill the buffer exactly.
    std::size_t count(std::uint32_t type, bool* fills = nullptr) const {
        std::size_t at = 0, n = 0;
        while (at + 8 <= size) {
            const std::size_t boxSize = be32(data + at);
            if (boxSize < 8 || boxSize > size - at)
                break;
            n += be32(data + at + 4) == type ? 1 : 0;
            at += boxSize;
        }
        if (fills)
            *fills = at == size;
        return n;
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

struct Limits {
    std::uint32_t trackId = 0; // 0: any
    std::uint32_t defaultDuration = 0;
    std::uint32_t defaultSize = 0;
    std::uint32_t frameDuration = 0; // 0: unknown
    std::uint32_t timescale = 0;
};

// One track run: per-sample entries, or one size and duration for all.
struct Run {
    const std::uint8_t* table = nullptr;
    std::size_t stride = 0;
    bool tableDurations = false, tableSizes = false;
    std::uint32_t duration = 0, size = 0; // when not in the table
    std::uint32_t count = 0;

    std::uint32_t durationOf(std::uint32_t i) const {
        return tableDurations ? be32(table + std::size_t(i) * stride) : duration;
    }
    std::uint32_t sizeOf(std::uint32_t i) const {
        return tableSizes ? be32(table + std::size_t(i) * stride + (tableDurations ? 4 : 0)) : size;
    }
    bool uniform() const { return !tableDurations && !tableSizes; }
};

struct Moof {
    std::uint32_t sequence = 0;
    std::int64_t decodeTime = 0;
    std::int64_t dataOffset = 0;
    Run run;
};

bool durationFits(std::uint32_t d, bool last, const Limits& limits) {
    if (d == 0)
        return false;
    if (limits.frameDuration)
        return last ? d <= limits.frameDuration : d == limits.frameDuration;
    return d <= limits.timescale;
}

// A moof payload of ours: one mfhd, one traf of our track with one tfhd, one tfdt and one trun
// whose every sample has a sane size and duration. The run's table lies inside the box.
bool parseMoof(const std::uint8_t* data, std::size_t size, std::int64_t moofOffset,
               const Limits& limits, Moof& out) {
    const Children moof{data, size};
    if (moof.count(fourcc("mfhd")) != 1 || moof.count(fourcc("traf")) != 1)
        return false;
    const auto mfhd = moof.find(fourcc("mfhd"));
    const auto traf = moof.find(fourcc("traf"));
    if (!mfhd || !traf || mfhd->second - mfhd->first < 16)
        return false;
    out.sequence = be32(moof.data + mfhd->first + 12);

    const Children t = moof.inside(*traf);
    if (t.count(fourcc("tfhd")) != 1 || t.count(fourcc("tfdt")) != 1 ||
        t.count(fourcc("trun")) != 1)
        return false;
    const auto tfhd = t.find(fourcc("tfhd"));
    const auto tfdt = t.find(fourcc("tfdt"));
    const auto trun = t.find(fourcc("trun"));
    if (!tfhd || !tfdt || !trun)
        return false;

    const std::uint8_t* h = t.data + tfhd->first + 8;
    const std::size_t hEnd = tfhd->second - tfhd->first - 8;
    if (hEnd < 8)
        return false;
    const std::uint32_t hFlags = be32(h) & 0xffffff;
    if (limits.trackId && be32(h + 4) != limits.trackId)
        return false;
    std::size_t at = 8;
    auto field = [&](std::uint32_t flag, std::size_t bytes, std::uint64_t& value) {
        if (!(hFlags & flag))
            return true;
        if (at + bytes > hEnd)
            return false;
        value = bytes == 8 ? be64(h + at) : be32(h + at);
        at += bytes;
        return true;
    };
    std::uint64_t base = std::uint64_t(moofOffset), descriptionIndex = 0, flags = 0;
    std::uint64_t defaultDuration = limits.defaultDuration, defaultSize = limits.defaultSize;
    if (!field(0x1, 8, base) || !field(0x2, 4, descriptionIndex) ||
        !field(0x8, 4, defaultDuration) || !field(0x10, 4, defaultSize) || !field(0x20, 4, flags))
        return false;
    if (base > std::uint64_t(INT64_MAX / 2))
        return false;

    const std::uint8_t* d = t.data + tfdt->first + 8;
    const std::size_t dEnd = tfdt->second - tfdt->first - 8;
    if (dEnd < 8)
        return false;
    if (d[0] == 1) {
        if (dEnd < 12)
            return false;
        const std::uint64_t time = be64(d + 4);
        if (time > std::uint64_t(INT64_MAX / 4))
            return false;
        out.decodeTime = std::int64_t(time);
    } else {
        out.decodeTime = be32(d + 4);
    }

    const std::uint8_t* r = t.data + trun->first + 8;
    const std::size_t rEnd = trun->second - trun->first - 8;
    if (rEnd < 8)
        return false;
    const std::uint32_t rFlags = be32(r) & 0xffffff;
    Run& run = out.run;
    run.count = be32(r + 4);
    if (run.count == 0 || run.count > FragmentIndex::kMaxSamplesPerFragment)
        return false;
    std::size_t p = 8;
    std::int64_t dataOffset = std::int64_t(base);
    if (rFlags & 0x1) {
        if (p + 4 > rEnd)
            return false;
        dataOffset += std::int32_t(be32(r + p));
        p += 4;
    }
    if (rFlags & 0x4)
        p += 4;
    run.tableDurations = rFlags & 0x100;
    run.tableSizes = rFlags & 0x200;
    run.stride = ((rFlags & 0x100) ? 4 : 0) + ((rFlags & 0x200) ? 4 : 0) +
                 ((rFlags & 0x400) ? 4 : 0) + ((rFlags & 0x800) ? 4 : 0);
    if (p > rEnd || (run.stride && run.count > (rEnd - p) / run.stride))
        return false;
    run.table = r + p;
    run.duration = std::uint32_t(defaultDuration);
    run.size = std::uint32_t(defaultSize);
    out.dataOffset = dataOffset;

    // Every sample: a uniform run is checked once, a table entry by entry (bounded by the
    // table's own bytes).
    if (run.uniform())
        return run.size >= 1 && run.size <= kMaxSampleBytes &&
               durationFits(run.duration, run.count == 1, limits) &&
               (limits.frameDuration == 0 || run.duration == limits.frameDuration ||
                run.count == 1);
    for (std::uint32_t i = 0; i < run.count; ++i) {
        const std::uint32_t s = run.sizeOf(i);
        if (s == 0 || s > kMaxSampleBytes ||
            !durationFits(run.durationOf(i), i + 1 == run.count, limits))
            return false;
    }
    return true;
}

// The whole samples of a run: how many lie inside [dataOffset, end), their bytes and duration.
struct Span {
    std::uint32_t count = 0;
    std::int64_t bytes = 0;
    std::int64_t duration = 0;
};

Span wholeSamples(const Run& run, std::int64_t dataOffset, std::int64_t end) {
    Span span;
    if (run.uniform()) {
        const std::int64_t room = std::max<std::int64_t>(end - dataOffset, 0);
        span.count = std::uint32_t(std::min<std::int64_t>(run.count, room / run.size));
        span.bytes = std::int64_t(span.count) * run.size;
        span.duration = std::int64_t(span.count) * run.duration;
        return span;
    }
    std::int64_t at = dataOffset;
    for (std::uint32_t i = 0; i < run.count; ++i) {
        const std::uint32_t s = run.sizeOf(i);
        if (at + s > end)
            break;
        at += s;
        ++span.count;
        span.bytes += s;
        span.duration += run.durationOf(i);
    }
    return span;
}

// What lies at an offset where a fragment may start.
struct Candidate {
    enum class Kind {
        whole,  // a moof and its samples, all inside the file (or a torn last one: `torn`)
        cutOff, // a fragment that the end of the file cuts short before any whole sample
        broken, // anything else
    } kind = Kind::broken;
    Moof moof;
    std::int64_t moofSize = 0;
    std::int64_t mdatOffset = 0;
    Span kept;            // the samples kept: all of them, or a torn one's whole ones
    std::int64_t end = 0; // where its samples end
    bool torn = false;
};

Candidate fragmentAt(Reader& r, std::int64_t pos, const Limits& limits,
                     std::vector<std::uint8_t>& buffer) {
    Candidate c;
    std::uint8_t h[8];
    if (pos + 8 > r.size()) {
        c.kind = Candidate::Kind::cutOff;
        return c;
    }
    if (!r.read(pos, h, 8) || be32(h + 4) != fourcc("moof"))
        return c;
    const std::int64_t size = be32(h);
    if (size < 8 || size > kMaxMoofBox)
        return c;
    if (pos + size > r.size()) {
        c.kind = Candidate::Kind::cutOff;
        return c;
    }
    buffer.resize(std::size_t(size - 8));
    if (!r.read(pos + 8, buffer.data(), buffer.size()) ||
        !parseMoof(buffer.data(), buffer.size(), pos, limits, c.moof))
        return c;
    c.moofSize = size;
    c.mdatOffset = pos + size;
    if (c.mdatOffset + 8 > r.size()) {
        c.kind = Candidate::Kind::cutOff;
        return c;
    }
    if (!r.read(c.mdatOffset, h, 8) || be32(h + 4) != fourcc("mdat") || be32(h) < 8)
        return c;
    // The samples start right after the mdat's header and lie inside it.
    if (c.moof.dataOffset != c.mdatOffset + 8)
        return c;
    const Span all = wholeSamples(c.moof.run, c.moof.dataOffset, INT64_MAX);
    if (8 + all.bytes > std::int64_t(be32(h)))
        return c;
    c.end = c.moof.dataOffset + all.bytes;
    if (c.end <= r.size()) {
        c.kept = all;
        c.kind = Candidate::Kind::whole;
        return c;
    }
    // Cut short by the end of the file: its whole samples are kept.
    c.kept = wholeSamples(c.moof.run, c.moof.dataOffset, r.size());
    c.torn = true;
    c.kind = c.kept.count > 0 ? Candidate::Kind::whole : Candidate::Kind::cutOff;
    return c;
}

// A fragment follows the last kept one: its sequence number is higher, and its decode time
// continues, or leaves a gap that the fragments skipped in between can fill.
bool follows(const Moof& m, std::uint32_t lastSequence, std::int64_t lastEnd,
             std::int64_t minFragment, std::int64_t maxFragment) {
    if (m.sequence <= lastSequence)
        return false;
    const std::int64_t missing = std::int64_t(m.sequence) - lastSequence - 1;
    const std::int64_t gap = m.decodeTime - lastEnd;
    if (missing == 0)
        return gap == 0;
    if (gap < minFragment)
        return false;
    // missing * minFragment <= gap <= missing * maxFragment, without overflow.
    return missing <= gap / minFragment && (gap + maxFragment - 1) / maxFragment <= missing;
}

// Boxes that may sit between or after fragments without being audio.
bool isTrailerBox(std::uint32_t type) {
    return type == fourcc("free") || type == fourcc("skip") || type == fourcc("mfra") ||
           type == fourcc("sidx") || type == fourcc("styp") || type == fourcc("udta");
}

bool isMoovChild(std::uint32_t type) {
    return type == fourcc("mvhd") || type == fourcc("trak") || type == fourcc("mvex") ||
           type == fourcc("udta") || type == fourcc("iods") || type == fourcc("meta") ||
           type == fourcc("free") || type == fourcc("skip");
}

// Where the children of a moov whose payload starts at `from` end. With `declaredEnd`, they
// must fill it exactly; without, the walk goes on while the children are of a moov's kinds.
std::int64_t moovChildrenEnd(Reader& r, std::int64_t from, std::int64_t declaredEnd) {
    std::int64_t at = from;
    const std::int64_t limit = declaredEnd >= 0 ? declaredEnd : r.size();
    while (at + 8 <= limit && at - from <= kMaxHeaderBox) {
        std::uint8_t h[8];
        if (!r.read(at, h, 8))
            break;
        const std::int64_t size = be32(h);
        const std::uint32_t type = be32(h + 4);
        if (size < 8 || size > limit - at)
            break;
        if (declaredEnd >= 0 ? (type == fourcc("moof") || type == fourcc("mdat") ||
                                type == fourcc("moov") || type == fourcc("ftyp"))
                             : !isMoovChild(type))
            break;
        at += size;
    }
    if (declaredEnd >= 0)
        return at == declaredEnd ? at : -1;
    return at;
}

bool contains(const std::vector<std::uint8_t>& hay, const std::string& needle) {
    if (needle.empty() || hay.size() < needle.size())
        return false;
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Frames of one coder frame from an AudioSpecificConfig: 1024, or 960 with its flag; 0 for
// coders whose frames are not plain AAC frames (SBR) or a config that cannot be read.
std::uint32_t frameLengthOf(const std::vector<std::uint8_t>& config, std::uint32_t timescale) {
    if (config.size() < 2)
        return 0;
    std::size_t bit = 0;
    auto bits = [&](int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            if (bit / 8 >= config.size())
                return 0xffffffffu;
            v = (v << 1) | ((config[bit / 8] >> (7 - bit % 8)) & 1);
        }
        return v;
    };
    std::uint32_t object = bits(5);
    if (object == 31)
        object = 32 + bits(6);
    static constexpr std::uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000,  7350};
    const std::uint32_t index = bits(4);
    std::uint32_t rate = 0;
    if (index == 15)
        rate = bits(24);
    else if (index < 13)
        rate = kRates[index];
    bits(4); // channels
    const std::uint32_t flag = bits(1);
    const bool plain = object == 1 || object == 2 || object == 3 || object == 4 || object == 6 ||
                       object == 7 || object == 17 || object == 19 || object == 20 ||
                       object == 21 || object == 22 || object == 23;
    if (!plain || flag > 1 || rate != timescale)
        return 0;
    return flag ? 960 : 1024;
}

} // namespace

Result<FragmentIndex> FragmentIndex::scan(int fd, const std::string& mark) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return PosixFile::osError(errno);
    if (!S_ISREG(st.st_mode))
        return notM4a();
    FragmentIndex index;
    index.fileSize = st.st_size;
    Reader r(fd, st.st_size);
    auto finished = [&](FragmentIndex& done) -> Result<FragmentIndex> {
        if (r.failed())
            return PosixFile::osError(EIO);
        done.work = r.work();
        return std::move(done);
    };

    // The ftyp, or ours when it is damaged and a moov of ours follows.
    std::int64_t at = 0;
    if (auto first = boxAt(r, 0);
        first && first->type == fourcc("ftyp") && first->size >= 16 && first->size <= 4096) {
        index.ftyp.resize(std::size_t(first->size));
        if (!r.read(0, index.ftyp.data(), index.ftyp.size()))
            return PosixFile::osError(EIO);
        at = first->size;
    } else {
        if (r.failed())
            return PosixFile::osError(EIO);
        index.ftyp.assign(std::begin(kDefaultFtyp), std::end(kDefaultFtyp));
        index.headerIntact = false;
    }

    // The first moov, past anything our in-place finish turned into "free"; searched for by its
    // type when a size on the way is damaged.
    std::optional<Box> moov;
    const std::int64_t afterFtyp = at;
    while (index.headerIntact) {
        auto box = boxAt(r, at);
        if (!box)
            break;
        if (box->type == fourcc("moov")) {
            moov = box;
            break;
        }
        if (box->type == fourcc("moof"))
            index.strayMoofOffsets.push_back(box->offset);
        at += box->size;
    }
    std::int64_t moovEnd = -1;
    if (moov)
        moovEnd = moovChildrenEnd(r, moov->offset + moov->headerSize, moov->offset + moov->size);
    if (!moov || moovEnd < 0) {
        std::int64_t found = moov ? moov->offset : r.findType(afterFtyp, fourcc("moov"));
        if (found < 0) {
            // A moov whose type is damaged: the box after the ftyp, when its first child is an
            // mvhd.
            std::uint8_t h[16];
            if (r.read(afterFtyp, h, 16) && be32(h + 12) == fourcc("mvhd"))
                found = afterFtyp;
        }
        if (found < 0)
            return r.failed() ? Result<FragmentIndex>(PosixFile::osError(EIO)) : notM4a();
        moov = Box{fourcc("moov"), found, 0, 8};
        moovEnd = moovChildrenEnd(r, found + 8, -1);
        index.headerIntact = false;
        index.strayMoofOffsets.clear();
    }
    if (moovEnd - moov->offset - moov->headerSize > kMaxHeaderBox)
        return notM4a();
    index.moovOffset = moov->offset;
    index.headerEnd = moovEnd;
    std::vector<std::uint8_t> moovBytes(std::size_t(moovEnd - moov->offset - moov->headerSize));
    if (!r.read(moov->offset + moov->headerSize, moovBytes.data(), moovBytes.size()))
        return PosixFile::osError(EIO);
    if (!contains(moovBytes, mark))
        return notOurs();

    const Children top{moovBytes.data(), moovBytes.size()};
    const auto trak = top.find(fourcc("trak"));
    if (!trak)
        return notM4a();
    if (auto udta = top.find(fourcc("udta")))
        index.udta = top.copy(*udta);
    const auto mvex = top.find(fourcc("mvex"));
    index.fragmented = mvex.has_value();
    const Children trakChildren = top.inside(*trak);
    if (auto edts = trakChildren.find(fourcc("edts"))) {
        const Children e = trakChildren.inside(*edts);
        if (auto elst = e.find(fourcc("elst")); elst && elst->second - elst->first >= 28) {
            const std::uint8_t* p = e.data + elst->first + 8;
            const bool v1 = p[0] == 1;
            if (be32(p + 4) > 0 && (!v1 || elst->second - elst->first >= 36)) {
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
        if (p[0] == 1 && mdhd->second - mdhd->first < 44)
            return notM4a();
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
    index.frameDuration = frameLengthOf(index.decoderConfig(), index.timescale);

    if (!index.fragmented) {
        // A regular file: its sample count and duration, and any stray fragment box after the
        // moov.
        if (auto stsz = stblChildren.find(fourcc("stsz")); stsz && stsz->second - stsz->first >= 20)
            index.sampleCount = be32(stblChildren.data + stsz->first + 16);
        if (auto stts = stblChildren.find(fourcc("stts"));
            stts && stts->second - stts->first >= 16) {
            const std::uint8_t* p = stblChildren.data + stts->first + 12;
            const std::size_t room = (stts->second - stts->first - 16) / 8;
            const std::size_t entries = std::min<std::size_t>(be32(p), room);
            for (std::size_t i = 0; i < entries; ++i)
                index.totalDuration +=
                    std::int64_t(be32(p + 4 + 8 * i)) * std::int64_t(be32(p + 8 + 8 * i));
            r.spend(std::int64_t(entries));
        }
        for (std::int64_t next = moov->offset + moov->size; moov->size > 0;) {
            auto box = boxAt(r, next);
            if (!box)
                break;
            if (box->type == fourcc("moof"))
                index.strayMoofOffsets.push_back(box->offset);
            next += box->size;
        }
        index.validEnd = index.fileSize;
        return finished(index);
    }

    Limits limits;
    {
        const Children m = top.inside(*mvex);
        if (auto trex = m.find(fourcc("trex")); trex && trex->second - trex->first >= 32) {
            const std::uint8_t* p = m.data + trex->first + 8;
            limits.trackId = be32(p + 4);
            limits.defaultDuration = be32(p + 12);
            limits.defaultSize = be32(p + 16);
        }
    }
    limits.frameDuration = index.frameDuration;
    limits.timescale = index.timescale;
    index.m_defaults = Defaults{limits.trackId, limits.defaultDuration, limits.defaultSize};
    const std::int64_t minFragment = limits.frameDuration ? limits.frameDuration : 1;
    const std::int64_t maxFragment =
        std::int64_t(kMaxSamplesPerFragment) *
        (limits.frameDuration ? limits.frameDuration : limits.timescale);

    // Fragments in file order. A whole one that follows the last kept one is kept; anything
    // else is skipped by its own size when it is whole, else up to the next "moof".
    struct Skipped {
        std::uint32_t sequence;
        std::int64_t offset;
        std::int64_t duration;
        bool repeat; // it overlaps audio already kept under a sequence number seen before
    };
    std::vector<Skipped> skippedWhole;
    std::vector<std::int64_t> keptStarts; // decode times of the kept fragments
    std::vector<std::uint8_t> buffer;
    std::uint32_t lastSequence = 0;
    std::int64_t lastEnd = 0; // decode time where the last kept fragment ends
    std::uint32_t lastCount = 0;
    std::int64_t damageFrom = -1;      // where unkept bytes began, -1 while there are none
    bool damageIsCutOff = false;       // and they began with a fragment cut short by the end
    std::int64_t damageWholeBytes = 0; // of whole fragments skipped since damageFrom
    std::int64_t tailDamage = 0;       // unkept bytes after the last kept fragment
    index.validEnd = index.headerEnd;  // nothing kept yet
    std::int64_t pos = index.headerEnd;
    auto closeDamage = [&](std::int64_t upTo) {
        if (damageFrom >= 0)
            index.skippedBytes += upTo - damageFrom;
        damageFrom = -1;
        damageIsCutOff = false;
        damageWholeBytes = 0;
    };
    auto openDamage = [&](bool cutOff) {
        if (damageFrom < 0) {
            damageFrom = pos;
            damageIsCutOff = cutOff;
        } else if (!cutOff) {
            damageIsCutOff = false;
        }
    };
    while (pos < index.fileSize && !r.exhausted() && !r.failed()) {
        const Candidate c = fragmentAt(r, pos, limits, buffer);
        if (c.kind == Candidate::Kind::whole &&
            follows(c.moof, lastSequence, lastEnd, minFragment, maxFragment)) {
            closeDamage(pos);
            index.damagedDuration += c.moof.decodeTime - lastEnd;
            if (c.torn)
                index.tornMdatOffset = c.mdatOffset;
            index.fragments.push_back(Fragment{pos, c.moofSize, c.moof.dataOffset, c.kept.bytes,
                                               c.kept.count, c.kept.duration});
            keptStarts.push_back(c.moof.decodeTime);
            index.sampleCount += c.kept.count;
            index.payloadBytes += c.kept.bytes;
            index.totalDuration += c.kept.duration;
            // Runs of equal durations, across fragment boundaries.
            const Run& run = c.moof.run;
            for (std::uint32_t i = 0; i < c.kept.count; ++i) {
                const std::uint32_t d = run.durationOf(i);
                if (d != index.lastSampleDuration || index.durationEntryCount == 0)
                    ++index.durationEntryCount;
                index.lastSampleDuration = d;
                if (run.uniform())
                    break; // the rest equal the first
            }
            if (c.kept.count != lastCount)
                ++index.chunkEntryCount;
            lastCount = c.kept.count;
            lastSequence = c.moof.sequence;
            lastEnd = c.moof.decodeTime + c.kept.duration;
            index.validEnd = c.moof.dataOffset + c.kept.bytes;
            pos = index.validEnd;
            if (c.torn)
                break;
            continue;
        }
        if (c.kind == Candidate::Kind::whole && !c.torn) {
            // Whole but out of place: a repeat, or a fragment out of order. Skipped as a unit.
            openDamage(false);
            bool overlaps = false;
            if (c.moof.sequence <= lastSequence) {
                auto after = std::upper_bound(keptStarts.begin(), keptStarts.end(),
                                              c.moof.decodeTime + c.kept.duration - 1);
                if (after != keptStarts.begin()) {
                    const std::size_t k = std::size_t(after - keptStarts.begin()) - 1;
                    overlaps = keptStarts[k] + index.fragments[k].duration > c.moof.decodeTime;
                }
            }
            skippedWhole.push_back(Skipped{c.moof.sequence, pos, c.kept.duration, overlaps});
            damageWholeBytes += c.end - pos;
            pos = c.end;
            continue;
        }
        if (!r.spend(1))
            break;
        if (pos + 8 <= index.fileSize && c.kind == Candidate::Kind::broken) {
            // Boxes that are not audio: stepped over.
            std::uint8_t h[8];
            if (r.read(pos, h, 8) && isTrailerBox(be32(h + 4)) && be32(h) >= 8 &&
                be32(h) <= std::uint64_t(index.fileSize - pos) && damageFrom < 0) {
                pos += be32(h);
                continue;
            }
        }
        openDamage(c.kind == Candidate::Kind::cutOff);
        const std::int64_t next = r.findType(pos + 1, fourcc("moof"));
        if (next < 0)
            break;
        pos = next;
    }
    if (r.failed())
        return PosixFile::osError(EIO);
    // What is left after the last kept fragment: a fragment cut short by the end of the file is
    // what a crash leaves, not damage; anything else is.
    if (damageFrom >= 0 && (!damageIsCutOff || r.exhausted()))
        tailDamage = index.fileSize - damageFrom;
    else if (damageFrom < 0 && pos < index.fileSize && r.exhausted())
        tailDamage = index.fileSize - pos;
    index.skippedBytes += tailDamage;
    // Bytes that could not be read as fragments at all: their duration estimated at the kept
    // audio's rate. Whole fragments count by their own duration when they repeat kept audio or
    // come after the last kept one; the others fill a gap that is counted already.
    const std::int64_t unreadable = std::max<std::int64_t>(tailDamage - damageWholeBytes, 0);
    if (unreadable > 0 && index.payloadBytes > 0)
        index.damagedDuration += std::int64_t(double(unreadable) * double(index.totalDuration) /
                                              double(index.payloadBytes));
    const std::int64_t lastKept = index.fragments.empty() ? -1 : index.fragments.back().moofOffset;
    for (const Skipped& s : skippedWhole)
        if (s.repeat || (s.offset > lastKept && s.sequence > lastSequence))
            index.damagedDuration += s.duration;
    return finished(index);
}

Result<void>
FragmentIndex::forEachSample(int fd,
                             const std::function<void(std::uint32_t, std::uint32_t)>& fn) const {
    std::vector<std::uint8_t> moofBytes;
    Limits limits{m_defaults.trackId, m_defaults.duration, m_defaults.size, frameDuration,
                  timescale};
    for (const Fragment& f : fragments) {
        moofBytes.resize(std::size_t(f.moofSize - 8));
        Moof moof;
        std::size_t done = 0;
        while (done < moofBytes.size()) {
            const ssize_t n = ::pread(fd, moofBytes.data() + done, moofBytes.size() - done,
                                      f.moofOffset + 8 + std::int64_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return PosixFile::osError(EIO);
            done += std::size_t(n);
        }
        if (!parseMoof(moofBytes.data(), moofBytes.size(), f.moofOffset, limits, moof) ||
            moof.run.count < f.sampleCount || moof.dataOffset != f.dataOffset)
            return PosixFile::osError(EIO);
        for (std::uint32_t i = 0; i < f.sampleCount; ++i)
            fn(moof.run.sizeOf(i), moof.run.durationOf(i));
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
    if (!esds || esds->second - esds->first < 12)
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
    if (p > end || !descriptor(0x04, p) || end - p < 13)
        return {};
    p += 13;
    const std::size_t length = descriptor(0x05, p);
    if (!length)
        return {};
    return std::vector<std::uint8_t>(p, p + length);
}
