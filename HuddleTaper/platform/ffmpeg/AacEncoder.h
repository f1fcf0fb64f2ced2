#pragma once

#include "platform/AssetWriter.h"
#include "platform/Result.h"
#include "platform/ffmpeg/LibavPtr.h"

#include <cstdint>
#include <functional>
#include <memory>

// FFmpeg's native AAC-LC encoder fed with frames of the file timeline: it cuts them into the
// coder's 1024-frame planar-float frames, stamped with their frame number, and hands every
// packet to the sink. The frame and packet are reused, so steady-state writing allocates
// nothing here. Writer thread only.
class AacEncoder {
public:
    using PacketSink = std::function<Result<void>(AVPacket& packet)>;

    static Result<std::unique_ptr<AacEncoder>> open(const AudioOutputSettings& settings,
                                                    PacketSink sink);

    const AVCodecContext& context() const { return *m_context; }
    // Frames of encoder delay at the start of the stream (the priming the file must trim).
    int primingFrameCount() const { return m_context->initial_padding; }
    // Frames handed to the encoder so far, silence included.
    std::int64_t frameCount() const { return m_frameCount; }

    // `interleaved` holds frameCount frames of `channels` floats (1: the one channel goes to
    // both sides; more than 2: the first two are used).
    Result<void> write(const float* interleaved, int channels, std::int64_t frameCount);
    Result<void> writeSilence(std::int64_t frameCount);
    // Encodes the last, possibly short, frame and drains the coder. Nothing may follow.
    Result<void> flush();

private:
    AacEncoder(AvCodecContextPtr context, AvFramePtr frame, AvPacketPtr packet, PacketSink sink);
    Result<void> encodePendingFrame();
    Result<void> drainPackets();

    AvCodecContextPtr m_context;
    AvFramePtr m_frame;
    AvPacketPtr m_packet;
    PacketSink m_sink;
    int m_filled = 0;
    std::int64_t m_frameCount = 0;
    std::int64_t m_nextPts = 0;
};
