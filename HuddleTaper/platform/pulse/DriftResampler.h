#pragma once

#include <array>
#include <cstdint>

// Stretches or squeezes one source's fragments by the few frames that follow its device clock
// (the timeline decides how many frames each fragment becomes). Six-point Lagrange
// interpolation across fragment boundaries, so the audio stays continuous (the error stays 65 dB
// below a 5 kHz tone); a fragment that keeps its length is copied exactly. Every frame comes out
// kDelayFrames late: the interpolation needs that much of what follows. Plain arithmetic; the owner
// serialises calls.
class DriftResampler {
public:
    static constexpr int kDelayFrames = 3;
    static constexpr int kMaxChannels = 8;

    explicit DriftResampler(int channelCount);

    // A new stream, or audio after silence: what went before is silence.
    void reset();

    // Turns inFrames interleaved frames into outFrames (both > 0), continuing from the last
    // call. out must hold outFrames frames and must not overlap in.
    void process(const float* in, std::int64_t inFrames, float* out, std::int64_t outFrames);

private:
    float at(const float* in, std::int64_t frame, int channel) const;

    int m_channels;
    // The last kHistory input frames, oldest first, interleaved.
    static constexpr int kHistory = 5;
    std::array<float, kHistory * kMaxChannels> m_history{};
};
