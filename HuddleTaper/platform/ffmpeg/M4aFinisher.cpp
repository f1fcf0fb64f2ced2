#include "platform/ffmpeg/M4aFinisher.h"

#include "platform/ffmpeg/FragmentIndex.h"
#include "platform/ffmpeg/LibavPtr.h"
#include "platform/ffmpeg/PosixFile.h"
#include "platform/ffmpeg/RecordingPaths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kUint32Max = 0xffffffffu;

// Writes big-endian fields through a small buffer at a running file offset.
class BoxWriter {
public:
    BoxWriter(int fd, std::int64_t offset) : m_fd(fd), m_offset(offset) {
        m_buffer.reserve(kBufferBytes);
    }

    void u8(std::uint8_t v) { bytes(&v, 1); }
    void u16(std::uint16_t v) {
        const std::uint8_t b[2] = {std::uint8_t(v >> 8), std::uint8_t(v)};
        bytes(b, 2);
    }
    void u32(std::uint32_t v) {
        const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16),
                                   std::uint8_t(v >> 8), std::uint8_t(v)};
        bytes(b, 4);
    }
    void u64(std::uint64_t v) {
        u32(std::uint32_t(v >> 32));
        u32(std::uint32_t(v));
    }
    void type(const char* fourcc) { bytes(reinterpret_cast<const std::uint8_t*>(fourcc), 4); }
    void header(std::int64_t size, const char* fourcc) {
        u32(std::uint32_t(size));
        type(fourcc);
    }
    void fullHeader(std::int64_t size, const char* fourcc, std::uint8_t version,
                    std::uint32_t flags = 0) {
        header(size, fourcc);
        u32((std::uint32_t(version) << 24) | flags);
    }
    void zeros(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            u8(0);
    }
    void bytes(const std::uint8_t* data, std::size_t size) {
        if (m_error)
            return;
        m_buffer.insert(m_buffer.end(), data, data + size);
        m_written += std::int64_t(size);
        if (m_buffer.size() >= kBufferBytes)
            flush();
    }
    void bytes(const std::vector<std::uint8_t>& data) { bytes(data.data(), data.size()); }
    void matrix() {
        for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u})
            u32(v);
    }

    // Returns errno of the first failed write, 0 when all of it is in the file.
    int flush() {
        std::size_t done = 0;
        while (!m_error && done < m_buffer.size()) {
            const ssize_t n =
                ::pwrite(m_fd, m_buffer.data() + done, m_buffer.size() - done, m_offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                m_error = n < 0 ? errno : EIO;
            else {
                done += std::size_t(n);
                m_offset += n;
            }
        }
        m_buffer.clear();
        return m_error;
    }
    std::int64_t written() const { return m_written; }

private:
    static constexpr std::size_t kBufferBytes = 64 * 1024;
    int m_fd;
    std::int64_t m_offset;
    std::int64_t m_written = 0;
    std::vector<std::uint8_t> m_buffer;
    int m_error = 0;
};

// The regular index for the fragments of `index`, with chunk offsets from `chunkOffset`.
struct MoovLayout {
    const FragmentIndex& index;
    std::int64_t mediaTime = 0; // where the edit list starts
    std::int64_t played = 0;    // frames it plays
    bool co64 = false;
    // Media time the last sample is shortened by, so the track ends on the frames written
    // (players trim the last coder frame by its duration); and how many samples share the
    // last sample's duration.
    std::int64_t trimEnd = 0;
    std::int64_t lastRunLength = 0;

    std::int64_t durationEntries() const {
        return index.durationEntryCount + (trimEnd > 0 && lastRunLength > 1 ? 1 : 0);
    }
    std::int64_t mediaDuration() const { return index.totalDuration - trimEnd; }

    bool wide() const {
        return std::uint64_t(mediaDuration()) > kUint32Max || std::uint64_t(played) > kUint32Max;
    }
    std::int64_t mvhdSize() const { return wide() ? 120 : 108; }
    std::int64_t tkhdSize() const { return wide() ? 104 : 92; }
    std::int64_t edtsSize() const { return 8 + (wide() ? 36 : 28); }
    std::int64_t mdhdSize() const { return wide() ? 44 : 32; }
    std::int64_t sttsSize() const { return 16 + 8 * durationEntries(); }
    std::int64_t stscSize() const { return 16 + 12 * index.chunkEntryCount; }
    std::int64_t stszSize() const { return 20 + 4 * index.sampleCount; }
    std::int64_t stcoSize() const {
        return 16 + (co64 ? 8 : 4) * std::int64_t(index.fragments.size());
    }
    std::int64_t stblSize() const {
        return 8 + std::int64_t(index.stsd.size()) + sttsSize() + stscSize() + stszSize() +
               stcoSize();
    }
    std::int64_t minfSize() const {
        return 8 + std::int64_t(index.smhd.size() + index.dinf.size()) + stblSize();
    }
    std::int64_t mdiaSize() const {
        return 8 + mdhdSize() + std::int64_t(index.hdlr.size()) + minfSize();
    }
    std::int64_t trakSize() const { return 8 + tkhdSize() + edtsSize() + mdiaSize(); }
    std::int64_t moovSize() const {
        return 8 + mvhdSize() + trakSize() + std::int64_t(index.udta.size());
    }
};

struct WrittenIndex {
    std::int64_t samples = 0;
    std::int64_t bytes = 0;
};

// Writes the moov of `layout` at `offset` in `fd`; the sample sizes and durations are read again
// from the fragments in `sourceFd`. Chunk i starts at chunkOffset(i).
Result<WrittenIndex> writeMoov(int fd, std::int64_t offset, int sourceFd, const MoovLayout& layout,
                               const std::function<std::int64_t(std::size_t)>& chunkOffset) {
    const FragmentIndex& index = layout.index;
    const bool wide = layout.wide();
    const std::uint32_t timescale = index.timescale;
    BoxWriter w(fd, offset);
    auto time = [&](std::int64_t v) {
        if (wide)
            w.u64(std::uint64_t(v));
        else
            w.u32(std::uint32_t(v));
    };

    w.header(layout.moovSize(), "moov");
    w.fullHeader(layout.mvhdSize(), "mvhd", wide ? 1 : 0);
    time(0); // creation
    time(0); // modification
    w.u32(timescale);
    time(layout.played);
    w.u32(0x00010000); // rate
    w.u16(0x0100);     // volume
    w.zeros(10);
    w.matrix();
    w.zeros(24);
    w.u32(2); // next track

    w.header(layout.trakSize(), "trak");
    w.fullHeader(layout.tkhdSize(), "tkhd", wide ? 1 : 0, 0x3); // enabled, in the movie
    time(0);
    time(0);
    w.u32(1); // track
    w.u32(0);
    time(layout.played);
    w.zeros(8);
    w.u16(0); // layer
    w.u16(1); // alternate group
    w.u16(0x0100);
    w.u16(0);
    w.matrix();
    w.u32(0);
    w.u32(0);

    w.header(layout.edtsSize(), "edts");
    w.fullHeader(layout.edtsSize() - 8, "elst", wide ? 1 : 0);
    w.u32(1);
    time(layout.played);
    time(layout.mediaTime);
    w.u32(0x00010000);

    w.header(layout.mdiaSize(), "mdia");
    w.fullHeader(layout.mdhdSize(), "mdhd", wide ? 1 : 0);
    time(0);
    time(0);
    w.u32(timescale);
    time(layout.mediaDuration());
    w.u16(0x55c4); // "und"
    w.u16(0);
    w.bytes(index.hdlr);
    w.header(layout.minfSize(), "minf");
    w.bytes(index.smhd);
    w.bytes(index.dinf);
    w.header(layout.stblSize(), "stbl");
    w.bytes(index.stsd);

    // Durations, run-length coded; the runs were counted by the scan.
    w.fullHeader(layout.sttsSize(), "stts", 0);
    w.u32(std::uint32_t(layout.durationEntries()));
    std::int64_t runs = 0;
    {
        std::uint32_t current = 0, count = 0;
        auto sizesOk = index.forEachSample(sourceFd, [&](std::uint32_t, std::uint32_t d) {
            if (count > 0 && d == current) {
                ++count;
                return;
            }
            if (count > 0) {
                w.u32(count);
                w.u32(current);
                ++runs;
            }
            current = d;
            count = 1;
        });
        if (!sizesOk)
            return sizesOk.error();
        if (count > 0 && layout.trimEnd > 0) {
            // The last sample on its own, shortened.
            if (count > 1) {
                w.u32(count - 1);
                w.u32(current);
                ++runs;
            }
            w.u32(1);
            w.u32(std::uint32_t(current - layout.trimEnd));
            ++runs;
        } else if (count > 0) {
            w.u32(count);
            w.u32(current);
            ++runs;
        }
    }
    if (runs != layout.durationEntries())
        return Error{"posix", EIO, "The recording's fragments changed while it was finished."};

    w.fullHeader(layout.stscSize(), "stsc", 0);
    w.u32(std::uint32_t(index.chunkEntryCount));
    {
        std::uint32_t last = 0;
        for (std::size_t i = 0; i < index.fragments.size(); ++i) {
            const std::uint32_t n = index.fragments[i].sampleCount;
            if (n == last)
                continue;
            w.u32(std::uint32_t(i + 1));
            w.u32(n);
            w.u32(1); // sample description
            last = n;
        }
    }

    WrittenIndex written;
    w.fullHeader(layout.stszSize(), "stsz", 0);
    w.u32(0); // sizes vary
    w.u32(std::uint32_t(index.sampleCount));
    auto sizesOk = index.forEachSample(sourceFd, [&](std::uint32_t s, std::uint32_t) {
        w.u32(s);
        ++written.samples;
        written.bytes += s;
    });
    if (!sizesOk)
        return sizesOk.error();

    w.fullHeader(layout.stcoSize(), layout.co64 ? "co64" : "stco", 0);
    w.u32(std::uint32_t(index.fragments.size()));
    for (std::size_t i = 0; i < index.fragments.size(); ++i) {
        if (layout.co64)
            w.u64(std::uint64_t(chunkOffset(i)));
        else
            w.u32(std::uint32_t(chunkOffset(i)));
    }
    w.bytes(index.udta);

    if (int e = w.flush())
        return PosixFile::osError(e);
    if (w.written() != layout.moovSize())
        return Error{"posix", EIO, "The recording's index came out the wrong size."};
    return written;
}

// Decodes the samples of one fragment, read from `fd` at `at`: every one must decode.
bool decodesCleanly(AVCodecContext* decoder, int fd, std::int64_t at,
                    const std::vector<std::uint32_t>& sizes) {
    AvPacketPtr packet(av_packet_alloc());
    AvFramePtr frame(av_frame_alloc());
    if (!packet || !frame)
        return false;
    avcodec_flush_buffers(decoder);
    int decoded = 0;
    for (std::uint32_t size : sizes) {
        if (av_new_packet(packet.get(), int(size)) < 0)
            return false;
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd, packet->data + done, size - done, at + done);
            if (n <= 0)
                return false;
            done += std::size_t(n);
        }
        at += size;
        if (avcodec_send_packet(decoder, packet.get()) < 0)
            return false;
        av_packet_unref(packet.get());
        for (;;) {
            const int r = avcodec_receive_frame(decoder, frame.get());
            if (r == AVERROR(EAGAIN))
                break;
            if (r < 0)
                return false;
            ++decoded;
            av_frame_unref(frame.get());
        }
    }
    return decoded > 0;
}

std::vector<std::uint32_t> sampleSizesOf(int sourceFd, const FragmentIndex& index,
                                         std::size_t fragment) {
    FragmentIndex one = index;
    one.fragments = {index.fragments[fragment]};
    std::vector<std::uint32_t> sizes;
    if (!one.forEachSample(sourceFd, [&](std::uint32_t s, std::uint32_t) { sizes.push_back(s); }))
        return {};
    return sizes;
}

// The finished file at `fd`: its top-level boxes fill it exactly, its index matches what was
// written, and its first and last fragments decode where the index says they are.
bool verify(int fd, int sourceFd, const FragmentIndex& index, const WrittenIndex& written,
            std::int64_t expectedSamples, std::int64_t expectedBytes,
            const std::function<std::int64_t(std::size_t)>& chunkOffset) {
    if (written.samples != expectedSamples || written.bytes != expectedBytes)
        return false;
    const std::vector<std::uint8_t> config = index.decoderConfig();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (config.empty() || !codec)
        return false;
    AvCodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder)
        return false;
    decoder->extradata =
        static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!decoder->extradata)
        return false;
    std::memcpy(decoder->extradata, config.data(), config.size());
    decoder->extradata_size = int(config.size());
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return false;
    const std::size_t last = index.fragments.size() - 1;
    for (std::size_t f : {std::size_t(0), last}) {
        const auto sizes = sampleSizesOf(sourceFd, index, f);
        if (sizes.empty() || !decodesCleanly(decoder.get(), fd, chunkOffset(f), sizes))
            return false;
    }
    return true;
}

// The first top-level boxes of a file we wrote, walked to its end: they must fill it exactly.
bool boxesFill(int fd) {
    const std::int64_t size = ::lseek(fd, 0, SEEK_END);
    std::int64_t at = 0;
    while (at < size) {
        std::uint8_t h[16];
        if (::pread(fd, h, 8, at) != 8)
            return false;
        std::int64_t boxSize = (std::int64_t(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
        if (boxSize == 1) {
            if (::pread(fd, h + 8, 8, at + 8) != 8)
                return false;
            boxSize = 0;
            for (int i = 8; i < 16; ++i)
                boxSize = (boxSize << 8) | h[i];
        }
        if (boxSize < 8 || boxSize > size - at)
            return false;
        at += boxSize;
    }
    return at == size;
}

// The finished file read back as a recording: regular, all the samples, and as long as the
// fragments it was made of (the last coder frame may be shortened by the edit).
bool durationMatches(int fd, const FragmentIndex& source, const std::string& mark) {
    auto done = FragmentIndex::scan(fd, mark);
    const std::int64_t frame =
        source.frameDuration ? source.frameDuration : source.lastSampleDuration;
    return done && !done->fragmented && done->sampleCount == source.sampleCount &&
           std::llabs(done->totalDuration - source.totalDuration) <= frame;
}

bool isLackOfRoom(int code) {
    return code == ENOSPC || code == EDQUOT || code == EFBIG;
}

int writeType(int fd, std::int64_t boxOffset, const char* fourcc) {
    return ::pwrite(fd, fourcc, 4, boxOffset + 4) == 4 ? 0 : (errno ? errno : EIO);
}

std::int64_t freeBytesOf(int fd) {
    struct statvfs vfs {};
    if (::fstatvfs(fd, &vfs) != 0)
        return -1;
    return std::int64_t(vfs.f_bavail) * std::int64_t(vfs.f_frsize);
}

Error finishError(int code) {
    return Error{"posix", code,
                 "Could not finish the recording: " + PosixFile::osError(code).message};
}

// The copy: ftyp, the index, one mdat of the fragments' samples back to back.
Result<M4aFinisher::Finished> finishByCopy(int partFd, const FragmentIndex& index,
                                           MoovLayout layout, std::int64_t expectedSamples,
                                           std::int64_t expectedBytes, const std::string& partPath,
                                           const std::string& finalPath, const std::string& mark) {
    const std::string temp = RecordingPaths::finishingPath(finalPath);
    ::unlink(temp.c_str()); // an unverified copy from an earlier attempt
    UniqueFd out(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        return finishError(errno);
    auto abandon = [&](int code) -> Error {
        ::unlink(temp.c_str());
        return finishError(code);
    };

    const std::int64_t ftypSize = std::int64_t(index.ftyp.size());
    layout.co64 = false;
    if (ftypSize + layout.moovSize() + 16 + index.payloadBytes > std::int64_t(kUint32Max))
        layout.co64 = true;
    const std::int64_t mdatOffset = ftypSize + layout.moovSize();
    const bool largeMdat = 8 + index.payloadBytes > std::int64_t(kUint32Max);
    const std::int64_t payloadStart = mdatOffset + (largeMdat ? 16 : 8);
    // Chunk offsets in the copy: the fragments' samples in order.
    std::int64_t running = payloadStart;
    std::vector<std::int64_t> starts;
    starts.reserve(index.fragments.size());
    for (const auto& f : index.fragments) {
        starts.push_back(running);
        running += f.dataBytes;
    }
    auto chunkOffset = [&](std::size_t i) { return starts[i]; };

    if (::pwrite(out.get(), index.ftyp.data(), index.ftyp.size(), 0) != ftypSize)
        return abandon(errno ? errno : EIO);
    auto moov = writeMoov(out.get(), ftypSize, partFd, layout, chunkOffset);
    if (!moov)
        return abandon(moov.error().code ? int(moov.error().code) : EIO);
    {
        BoxWriter w(out.get(), mdatOffset);
        if (largeMdat) {
            w.u32(1);
            w.type("mdat");
            w.u64(std::uint64_t(16 + index.payloadBytes));
        } else {
            w.header(8 + index.payloadBytes, "mdat");
        }
        if (int e = w.flush())
            return abandon(e);
    }
    // The samples, copied by the kernel fragment by fragment.
    for (std::size_t i = 0; i < index.fragments.size(); ++i) {
        loff_t from = index.fragments[i].dataOffset;
        loff_t to = starts[i];
        std::int64_t left = index.fragments[i].dataBytes;
        while (left > 0) {
            ssize_t n = ::copy_file_range(partFd, &from, out.get(), &to, std::size_t(left), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                // No kernel copy here: through a buffer.
                std::vector<std::uint8_t> buffer(
                    std::size_t(std::min<std::int64_t>(left, 1 << 20)));
                n = ::pread(partFd, buffer.data(), buffer.size(), from);
                if (n > 0 && ::pwrite(out.get(), buffer.data(), std::size_t(n), to) != n)
                    n = -1;
                if (n > 0) {
                    from += n;
                    to += n;
                }
            }
            if (n <= 0)
                return abandon(n < 0 ? errno : EIO);
            left -= n;
        }
    }
    if (::fsync(out.get()) != 0)
        return abandon(errno);
    if (!boxesFill(out.get()) ||
        !verify(out.get(), partFd, index, *moov, expectedSamples, expectedBytes, chunkOffset) ||
        !durationMatches(out.get(), index, mark))
        return abandon(EIO);
    out.reset();

    auto placed = PosixFile::placeRecording(temp, finalPath, partPath);
    if (!placed)
        return abandon(int(placed.error().code));
    // Until the rename is on disk the fragmented file stays; recovery knows a leftover whose
    // finished file is already in place.
    if (PosixFile::fsyncDirectoryOf(finalPath).ok()) {
        ::unlink(partPath.c_str());
        PosixFile::fsyncDirectoryOf(finalPath);
    }
    return M4aFinisher::Finished{*placed, true, false, index.sampleCount};
}

// In place: the index appended after the last fragment (pointing at the samples where they
// are), then the old header and every fragment box typed "free". A crash between the steps
// leaves either a fragmented file (the appended index is cut off again) or a regular one with
// fragment boxes still to retype; both are finished by the next attempt.
Result<void> finishInPlace(int partFd, const FragmentIndex& index, MoovLayout layout,
                           std::int64_t expectedSamples, std::int64_t expectedBytes,
                           const std::string& mark) {
    if (::ftruncate(partFd, index.validEnd) != 0)
        return finishError(errno);
    if (index.tornMdatOffset > 0) {
        // The cut-off mdat now ends with its last whole sample.
        BoxWriter w(partFd, index.tornMdatOffset);
        w.u32(std::uint32_t(index.validEnd - index.tornMdatOffset));
        if (int e = w.flush())
            return finishError(e);
    }
    layout.co64 = index.validEnd + layout.moovSize() > std::int64_t(kUint32Max);
    auto chunkOffset = [&](std::size_t i) { return index.fragments[i].dataOffset; };
    auto moov = writeMoov(partFd, index.validEnd, partFd, layout, chunkOffset);
    auto undo = [&](int code) -> Error {
        if (::ftruncate(partFd, index.validEnd) == 0)
            ::fdatasync(partFd);
        return finishError(code);
    };
    if (!moov)
        return undo(moov.error().code ? int(moov.error().code) : EIO);
    if (::fdatasync(partFd) != 0)
        return undo(errno);
    if (!boxesFill(partFd) ||
        !verify(partFd, partFd, index, *moov, expectedSamples, expectedBytes, chunkOffset))
        return undo(EIO);
    // From here on the appended index is the only moov, and it is read back before the
    // fragment boxes go.
    if (int e = writeType(partFd, index.moovOffset, "free"))
        return undo(e);
    if (::fdatasync(partFd) != 0)
        return finishError(errno);
    if (!durationMatches(partFd, index, mark)) {
        if (writeType(partFd, index.moovOffset, "moov") == 0 && ::fdatasync(partFd) == 0)
            return undo(EIO);
        return finishError(EIO);
    }
    for (const auto& f : index.fragments)
        if (int e = writeType(partFd, f.moofOffset, "free"))
            return finishError(e);
    if (::fdatasync(partFd) != 0)
        return finishError(errno);
    return {};
}

} // namespace

Result<M4aFinisher::Finished> M4aFinisher::finish(const std::string& partPath,
                                                  const std::string& finalPath,
                                                  int primingFrameCount,
                                                  const std::optional<Written>& written,
                                                  const std::string& mark) {
    UniqueFd fd(::open(partPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return finishError(errno);
    // Only a file of this user that nobody else may write to is finished.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return finishError(errno);
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return Error{"posix", EPERM, "The file is not the user's own recording."};
    auto scanned = FragmentIndex::scan(fd.get(), mark);
    if (!scanned)
        return scanned.error();
    const FragmentIndex& index = *scanned;
    // The regular file under its final name, once nothing more is written to it.
    const auto placeRegular = [&]() -> Result<Finished> {
        fd.reset();
        auto placed = PosixFile::placeRecording(partPath, finalPath, partPath);
        if (!placed)
            return placed.error();
        PosixFile::fsyncDirectoryOf(finalPath);
        return Finished{*placed, true, false, index.sampleCount};
    };

    if (!index.fragmented) {
        // Already regular (an in-place finish, or a copy put back under this name): its edit
        // list stays as it is; only fragment boxes an interrupted finish left are retyped.
        for (std::int64_t moof : index.strayMoofOffsets)
            if (int e = writeType(fd.get(), moof, "free"))
                return finishError(e);
        if (!index.strayMoofOffsets.empty() && ::fdatasync(fd.get()) != 0)
            return finishError(errno);
        if (index.sampleCount == 0)
            return Error{"posix", ENODATA, "The recording holds no audio."};
        fd.reset();
        auto placed = PosixFile::placeRecording(partPath, finalPath, partPath);
        if (!placed)
            return placed.error();
        PosixFile::fsyncDirectoryOf(finalPath);
        return Finished{*placed, true, false, index.sampleCount};
    }
    if (index.sampleCount == 0)
        return Error{"posix", ENODATA, "The recording holds no audio."};

    // What the finished file must hold: what the writer handed over when it says, else what
    // the fragments hold.
    const std::int64_t expectedSamples = written ? written->packetCount : index.sampleCount;
    const std::int64_t expectedBytes = written ? written->payloadBytes : index.payloadBytes;
    MoovLayout layout{index};
    // Only the priming an edit list does not already skip is trimmed.
    layout.mediaTime = std::max<std::int64_t>(primingFrameCount, index.primingAlreadyTrimmed);
    layout.played = std::max<std::int64_t>(index.totalDuration - layout.mediaTime, 0);
    if (written && written->frameCount > 0 && written->frameCount <= layout.played)
        layout.played = written->frameCount;
    const std::int64_t beyond = index.totalDuration - layout.mediaTime - layout.played;
    if (beyond > 0 && beyond < std::int64_t(index.lastSampleDuration)) {
        layout.trimEnd = beyond;
        std::uint32_t previous = 0;
        auto counted = index.forEachSample(fd.get(), [&](std::uint32_t, std::uint32_t d) {
            layout.lastRunLength = d == previous ? layout.lastRunLength + 1 : 1;
            previous = d;
        });
        if (!counted)
            return counted.error();
    }

    // Damage between or after the fragments, or a header found past a damaged size, is kept
    // until a verified copy replaces the file: an in-place finish would cut or cover it.
    const bool intact = index.headerIntact && !index.damaged();
    const bool verified =
        index.sampleCount == expectedSamples && index.payloadBytes == expectedBytes;
    std::optional<Error> failure;
    bool lackOfRoom = false;
    if (verified) {
        const std::int64_t needed = std::int64_t(index.ftyp.size()) + layout.moovSize() + 16 +
                                    index.payloadBytes + kCopyMarginBytes;
        const std::int64_t free = freeBytesOf(fd.get());
        if (free < 0 || free >= needed) {
            auto copied = finishByCopy(fd.get(), index, layout, expectedSamples, expectedBytes,
                                       partPath, finalPath, mark);
            if (copied)
                return copied;
            failure = copied.error();
            lackOfRoom = isLackOfRoom(int(copied.error().code));
        } else {
            lackOfRoom = true;
        }
        if (intact) {
            auto inPlace =
                finishInPlace(fd.get(), index, layout, expectedSamples, expectedBytes, mark);
            if (inPlace) {
                return placeRegular();
            }
            failure = inPlace.error();
            lackOfRoom = isLackOfRoom(int(inPlace.error().code));
        }
    }
    // A leftover of a crash that could not be finished for another reason than room stays
    // exactly as it was, and the failure is the answer.
    if (!written && !lackOfRoom)
        return failure ? *failure
                       : Error{"posix", EIO,
                               "Could not finish the recording: its fragments do not match."};

    // Not even the index fits (or the fragments do not hold what was written): the fragmented
    // file is the recording. It keeps a second name so a later start finishes it.
    if (intact)
        ::ftruncate(fd.get(), index.validEnd); // a trailer or a cut-off fragment is not audio
    if (::fsync(fd.get()) != 0)
        return finishError(errno);
    fd.reset();
    if (partPath == RecordingPaths::pendingPath(finalPath))
        return Finished{finalPath, false, true, index.sampleCount};
    if (PosixFile::sameFile(finalPath, partPath)) {
        const std::string pending = RecordingPaths::pendingPath(finalPath);
        if (PosixFile::renameNoReplace(partPath, pending).ok()) {
            PosixFile::fsyncDirectoryOf(finalPath);
            return Finished{finalPath, false, true, index.sampleCount};
        }
    }
    auto placed = PosixFile::placeRecording(partPath, finalPath, partPath);
    if (!placed)
        return placed.error();
    PosixFile::fsyncDirectoryOf(finalPath);
    return Finished{*placed, false, false, index.sampleCount};
}
