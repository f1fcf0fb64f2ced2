/*
 * Turns interleaved float audio in blocks of any length into AAC packets. open() sets up the codec
 * and one reusable frame; write() spreads samples over the frame's planes, and each full frame is
 * stamped, sent and followed by handing the ready packets to the sink. m_filled and m_nextPts
 * carry over between calls, so blocks need not line up with frames. flush() ends the stream and
 * must come last.
 */
#include "platform/ffmpeg/AacEncoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {
Error encoderError(const char* what, int code) {
    return Error{"ffmpeg", code, std::string(what) + libavErrorText(code)};
}
} // namespace

Result<std::unique_ptr<AacEncoder>> AacEncoder::open(const AudioOutputSettings& settings,
                                                     PacketSink sink) {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec)
        return Error{"ffmpeg", AVERROR_ENCODER_NOT_FOUND, "The AAC encoder is not available."};
    AvCodecContextPtr context(avcodec_alloc_context3(codec));
    AvFramePtr frame(av_frame_alloc());
    AvPacketPtr packet(av_packet_alloc());
    if (!context || !frame || !packet)
        return encoderError("Could not set up the AAC encoder: ", AVERROR(ENOMEM));

    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = settings.sampleRateHz;
    av_channel_layout_default(&context->ch_layout, settings.channelCount);
    context->bit_rate = settings.encoderBitRate;
    context->profile = FF_PROFILE_AAC_LOW;
    // Time counts in samples, so m_nextPts can go into pts unconverted.
    context->time_base = AVRational{1, settings.sampleRateHz};
    // MP4 keeps the decoder configuration in the sample description, not in-band.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int r = avcodec_open2(context.get(), codec, nullptr); r < 0)
        return encoderError("Could not open the AAC encoder: ", r);

    // frame_size is set by avcodec_open2, so the frame can be sized only after it.
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = context->frame_size;
    frame->sample_rate = context->sample_rate;
    if (int r = av_channel_layout_copy(&frame->ch_layout, &context->ch_layout); r < 0)
        return encoderError("Could not set up the AAC encoder: ", r);
    if (int r = av_frame_get_buffer(frame.get(), 0); r < 0)
        return encoderError("Could not set up the AAC encoder: ", r);

    return std::unique_ptr<AacEncoder>(
        new AacEncoder(std::move(context), std::move(frame), std::move(packet), std::move(sink)));
}

AacEncoder::AacEncoder(AvCodecContextPtr context, AvFramePtr frame, AvPacketPtr packet,
                       PacketSink sink)
    : m_context(std::move(context)), m_frame(std::move(frame)), m_packet(std::move(packet)),
      m_sink(std::move(sink)) {}

// A null interleaved pointer means silence, and channels is then not read; otherwise channels must
// be at least 1. With a frame size of 1024 and an empty frame, 1500 frames fill and encode one and
// leave 476 in m_filled for the next call.
Result<void> AacEncoder::write(const float* interleaved, int channels, std::int64_t frameCount) {
    const int frameSize = m_context->frame_size;
    const int outChannels = m_context->ch_layout.nb_channels;
    while (frameCount > 0) {
        // The coder may still hold a reference to the last frame; this copies only then.
        if (m_filled == 0)
            if (int r = av_frame_make_writable(m_frame.get()); r < 0)
                return encoderError("Audio encoding failed: ", r);
        const int n = static_cast<int>(std::min<std::int64_t>(frameSize - m_filled, frameCount));
        for (int c = 0; c < outChannels; ++c) {
            float* plane = reinterpret_cast<float*>(m_frame->extended_data[c]) + m_filled;
            if (!interleaved) {
                std::memset(plane, 0, sizeof(float) * n);
                continue;
            }
            // Missing input channels repeat the last one: mono feeds both stereo planes from
            // channel 0. Surplus ones are skipped: from six channels to two, only 0 and 1 are
            // read.
            const int source = std::min(c, channels - 1);
            const float* in = interleaved + source;
            for (int i = 0; i < n; ++i)
                plane[i] = in[static_cast<std::ptrdiff_t>(i) * channels];
        }
        if (interleaved)
            interleaved += static_cast<std::ptrdiff_t>(n) * channels;
        m_filled += n;
        m_frameCount += n;
        frameCount -= n;
        if (m_filled == frameSize)
            if (auto r = encodePendingFrame(); !r)
                return r;
    }
    return {};
}

Result<void> AacEncoder::writeSilence(std::int64_t frameCount) {
    return write(nullptr, 0, frameCount);
}

Result<void> AacEncoder::flush() {
    if (m_filled > 0)
        if (auto r = encodePendingFrame(); !r)
            return r;
    // A null frame tells the encoder that no more input comes, so it gives out what it still
    // holds. AVERROR_EOF means it was told before, which is no error.
    if (int r = avcodec_send_frame(m_context.get(), nullptr); r < 0 && r != AVERROR_EOF)
        return encoderError("Audio encoding failed: ", r);
    return drainPackets();
}

Result<void> AacEncoder::encodePendingFrame() {
    // Only the last frame, sent by flush(), can be short. The pts is that of the frame's first
    // sample: with 1024 per frame 0, 1024, 2048.
    m_frame->nb_samples = m_filled;
    m_frame->pts = m_nextPts;
    m_nextPts += m_filled;
    m_filled = 0;
    const int r = avcodec_send_frame(m_context.get(), m_frame.get());
    // Back to full size, because av_frame_make_writable goes by nb_samples when it allocates a new
    // buffer.
    m_frame->nb_samples = m_context->frame_size;
    if (r < 0)
        return encoderError("Audio encoding failed: ", r);
    return drainPackets();
}

Result<void> AacEncoder::drainPackets() {
    for (;;) {
        const int r = avcodec_receive_packet(m_context.get(), m_packet.get());
        // EAGAIN means the encoder wants more input first, so a sent frame may well yield no
        // packet yet; EOF ends the draining after flush().
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return {};
        if (r < 0)
            return encoderError("Audio encoding failed: ", r);
        auto written = m_sink(*m_packet);
        // Released before the result is checked, so a failing sink leaves no packet data behind.
        av_packet_unref(m_packet.get());
        if (!written)
            return written;
    }
}
