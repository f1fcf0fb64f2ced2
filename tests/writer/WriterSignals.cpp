/*
 * Makes the sound blocks that the writer is fed in these tests. block() labels a buffer with
 * mixerFormat() and has a generator fill it. Both generators work from the absolute frame number
 * alone, so a stretch comes out the same however it is cut into blocks.
 */
#include "WriterSignals.h"

#include <cmath>

namespace WriterSignals {

AudioStreamDescription mixerFormat() {
    AudioStreamDescription d;
    d.sampleRateHz = kRate;
    d.formatID = AudioStreamDescription::kFormatLinearPCM;
    d.formatFlags = 9;
    // Two channels of 32 bits: 8 bytes a frame, one frame a packet.
    d.bytesPerPacket = 8;
    d.framesPerPacket = 1;
    d.bytesPerFrame = 8;
    d.channelsPerFrame = 2;
    d.bitsPerChannel = 32;
    return d;
}

void tone(std::int64_t firstFrame, std::int64_t frameCount, float* out) {
    for (std::int64_t i = 0; i < frameCount; ++i) {
        const double t = static_cast<double>(firstFrame + i) / kRate;
        out[2 * i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * t));
        out[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 1000.0 * t));
    }
}

void noise(std::int64_t firstFrame, std::int64_t frameCount, float* out) {
    for (std::int64_t i = 0; i < 2 * frameCount; ++i) {
        // A hash of the sample index, so any stretch is reproducible on its own.
        std::uint64_t x = static_cast<std::uint64_t>(2 * firstFrame + i) * 0x9E3779B97F4A7C15ull;
        x ^= x >> 31;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 29;
        // The top 53 bits over 2^53 give 0 up to 1, so samples lie between -0.52 and 0.52.
        out[i] =
            static_cast<float>((static_cast<double>(x >> 11) / 9007199254740992.0 - 0.5) * 1.04);
    }
}

PcmSampleBuffer block(void (*generator)(std::int64_t, std::int64_t, float*),
                      std::int64_t firstFrame, std::int64_t frameCount, std::int64_t ptsFrame) {
    PcmSampleBuffer b;
    b.description = mixerFormat();
    b.samples.resize(static_cast<std::size_t>(frameCount) * 2);
    generator(firstFrame, frameCount, b.samples.data());
    b.frameCount = frameCount;
    // Any negative ptsFrame means "same as firstFrame", so a negative time cannot be stamped
    // through it.
    b.presentationTimeValue = ptsFrame < 0 ? firstFrame : ptsFrame;
    b.timeScale = kRate;
    return b;
}

} // namespace WriterSignals
