/*
 * Wraps libav's MP4 muxer so that its output goes through two callbacks onto a caller's
 * descriptor. open() builds the contexts and writes the header, writePacket() feeds packets in,
 * and finish() writes the trailer; each hands its libav result to settle(). The callbacks advance
 * m_position and m_size, while settle() moves m_durableSize up to m_size after a successful sync.
 * Once m_failed is set, writePacket() and finish() return an error without calling the muxer.
 */
#include "platform/ffmpeg/FragmentedMp4Muxer.h"

#include "platform/ffmpeg/PosixFile.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <unistd.h>

namespace {
constexpr int kIoBufferBytes = 64 * 1024;

// avformat_write_header swaps the dictionary for one holding the options it did not use, so the
// guard frees whatever the pointer holds at scope exit.
struct DictionaryGuard {
    AVDictionary* dict = nullptr;
    ~DictionaryGuard() { av_dict_free(&dict); }
};
} // namespace

FragmentedMp4Muxer::FragmentedMp4Muxer(int fd) : m_fd(fd) {}

FragmentedMp4Muxer::~FragmentedMp4Muxer() = default;

Result<std::unique_ptr<FragmentedMp4Muxer>>
FragmentedMp4Muxer::open(int fd, const AVCodecContext& encoder, const std::string& mark) {
    std::unique_ptr<FragmentedMp4Muxer> muxer(new FragmentedMp4Muxer(fd));
    muxer->m_encoderTimeBase = encoder.time_base;

    AVFormatContext* raw = nullptr;
    // "ipod" is the M4A flavour of the MP4 muxer (brand "M4A ").
    if (int r = avformat_alloc_output_context2(&raw, nullptr, "ipod", nullptr); r < 0 || !raw)
        return Error{"ffmpeg", r, "Could not set up the M4A writer: " + libavErrorText(r)};
    muxer->m_format.reset(raw);

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (!buffer)
        return Error{"ffmpeg", AVERROR(ENOMEM), "Could not set up the M4A writer."};
    // The callbacks receive the raw muxer pointer, which stays valid when the unique_ptr is
    // returned because the object itself does not move.
    muxer->m_io.reset(avio_alloc_context(buffer, kIoBufferBytes, 1, muxer.get(), nullptr,
                                         &FragmentedMp4Muxer::writeCallback,
                                         &FragmentedMp4Muxer::seekCallback));
    // The I/O context owns the buffer only once it exists, so on this path the buffer must be
    // freed by hand.
    if (!muxer->m_io) {
        av_free(buffer);
        return Error{"ffmpeg", AVERROR(ENOMEM), "Could not set up the M4A writer."};
    }
    muxer->m_io->seekable = AVIO_SEEKABLE_NORMAL;
    muxer->m_format->pb = muxer->m_io.get();
    // This flag also keeps AvOutputFree from closing pb, which m_io owns.
    muxer->m_format->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVStream* stream = avformat_new_stream(muxer->m_format.get(), nullptr);
    if (!stream)
        return Error{"ffmpeg", AVERROR(ENOMEM), "Could not set up the M4A writer."};
    if (int r = avcodec_parameters_from_context(stream->codecpar, &encoder); r < 0)
        return Error{"ffmpeg", r, "Could not set up the M4A writer: " + libavErrorText(r)};
    stream->time_base = encoder.time_base;
    av_dict_set(&muxer->m_format->metadata, "comment", mark.c_str(), 0);

    // Fragments of one second, each flushed to our descriptor as soon as the muxer cuts it.
    // frag_keyframe is left out on purpose: for audio alone it never cuts a fragment.
    DictionaryGuard options;
    av_dict_set(&options.dict, "movflags", "+empty_moov+default_base_moof", 0);
    av_dict_set(&options.dict, "frag_duration",
                std::to_string(kFragmentDurationMicroseconds).c_str(), 0);
    av_dict_set(&options.dict, "flush_packets", "1", 0);
    const int r = avformat_write_header(muxer->m_format.get(), &options.dict);
    if (r >= 0)
        avio_flush(muxer->m_io.get());
    if (auto settled = muxer->settle(r, "Could not write the recording: "); !settled)
        return settled.error();
    // settle() has just synced the header, so at this point the header size equals the durable
    // size.
    muxer->m_headerSize = muxer->m_size;
    return muxer;
}

Result<void> FragmentedMp4Muxer::writePacket(AVPacket& packet) {
    if (m_failed)
        return PosixFile::osError(m_writeErrno ? m_writeErrno : EIO);
    AVStream* stream = m_format->streams[0];
    // The stream's time base is read here, not assumed to be the encoder's, because writing the
    // header may change it.
    av_packet_rescale_ts(&packet, m_encoderTimeBase, stream->time_base);
    packet.stream_index = 0;
    ++m_packetCount;
    m_payloadBytes += packet.size;
    return settle(av_write_frame(m_format.get(), &packet), "Could not write the recording: ");
}

Result<void> FragmentedMp4Muxer::finish() {
    if (m_failed)
        return PosixFile::osError(m_writeErrno ? m_writeErrno : EIO);
    int r = av_write_trailer(m_format.get());
    if (r >= 0) {
        avio_flush(m_io.get());
        if (m_io->error < 0)
            r = m_io->error;
    }
    return settle(r, "Could not write the recording: ");
}

Result<void> FragmentedMp4Muxer::settle(int libavResult, const char* what) {
    if (libavResult >= 0 && m_io->error >= 0 && m_writeErrno == 0) {
        // A packet that only joins the pending fragment adds no bytes, so it costs no sync.
        if (m_size == m_durableSize)
            return {};
        if (::fdatasync(m_fd) == 0) {
            m_durableSize = m_size;
            return {};
        }
        m_writeErrno = errno;
    }
    m_failed = true;
    // A fragment cut short by the error would be a damaged tail: drop it so the file ends on
    // its last complete fragment.
    if (m_size > m_durableSize && ::ftruncate(m_fd, m_durableSize) == 0) {
        ::fdatasync(m_fd);
        // With 90000 bytes durable and 130000 written, the file returns to 90000. A failed header
        // write cuts it to 0, as nothing was durable yet.
        m_size = m_durableSize;
    }
    // The system's errno is preferred, since it names the cause behind libav's code.
    if (m_writeErrno)
        return PosixFile::osError(m_writeErrno);
    const int code = libavResult < 0 ? libavResult : m_io->error;
    return Error{"ffmpeg", code, what + libavErrorText(code)};
}

int FragmentedMp4Muxer::writeCallback(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<FragmentedMp4Muxer*>(opaque);
    // The first write error is repeated for later calls, so nothing more is written after a gap.
    if (self->m_writeErrno)
        return AVERROR(self->m_writeErrno);
    int done = 0;
    while (done < size) {
        // pwrite may accept fewer bytes than asked: if 40000 of 65536 go through, the next round
        // writes the remaining 25536 from there.
        const ssize_t n = ::pwrite(self->m_fd, data + done, size - done, self->m_position);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 counts as EIO, otherwise the loop could spin without progress.
        if (n <= 0) {
            self->m_writeErrno = n < 0 ? errno : EIO;
            return AVERROR(self->m_writeErrno);
        }
        done += static_cast<int>(n);
        self->m_position += n;
        // Rewriting earlier bytes after a seek back must not shrink the recorded size.
        self->m_size = std::max(self->m_size, self->m_position);
    }
    return size;
}

std::int64_t FragmentedMp4Muxer::seekCallback(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<FragmentedMp4Muxer*>(opaque);
    // AVSEEK_FORCE is a flag mixed into whence, so it is masked off before comparing.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return self->m_size;
    case SEEK_SET:
        // Seeking only records the position; the descriptor's own offset is not used, as pwrite
        // takes its offset explicitly.
        self->m_position = offset;
        return offset;
    case SEEK_CUR:
        self->m_position += offset;
        return self->m_position;
    case SEEK_END:
        self->m_position = self->m_size + offset;
        return self->m_position;
    default:
        return AVERROR(EINVAL);
    }
}
