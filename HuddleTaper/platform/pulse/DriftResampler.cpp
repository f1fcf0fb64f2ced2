#include "DriftResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

DriftResampler::DriftResampler(int channelCount)
    : m_channels(std::clamp(channelCount, 1, kMaxChannels)) {}

void DriftResampler::reset() {
    m_history.fill(0.0f);
}

float DriftResampler::at(const float* in, std::int64_t frame, int channel) const {
    // Frames -kHistory..-1 are the history, 0.. the current fragment.
    if (frame < 0)
        return m_history[static_cast<std::size_t>((kHistory + frame) * m_channels + channel)];
    return in[frame * m_channels + channel];
}

void DriftResampler::process(const float* in, std::int64_t inFrames, float* out,
                             std::int64_t outFrames) {
    if (inFrames <= 0 || outFrames <= 0)
        return;
    const int c = m_channels;
    if (inFrames == outFrames) {
        // Unchanged length: the input delayed by kDelayFrames, sample for sample.
        for (std::int64_t k = 0; k < outFrames; ++k)
            for (int ch = 0; ch < c; ++ch)
                out[k * c + ch] = at(in, k - kDelayFrames, ch);
    } else {
        const double step = static_cast<double>(inFrames) / static_cast<double>(outFrames);
        for (std::int64_t k = 0; k < outFrames; ++k) {
            const double position = static_cast<double>(k) * step - kDelayFrames;
            const auto i = static_cast<std::int64_t>(std::floor(position));
            const auto t = static_cast<float>(position - static_cast<double>(i));
            // Weights of the frames i-2 .. i+3 for the point t after frame i.
            float w[6];
            for (int j = 0; j < 6; ++j) {
                float weight = 1.0f;
                for (int m = 0; m < 6; ++m)
                    if (m != j)
                        weight *= (t - float(m - 2)) / float(j - m);
                w[j] = weight;
            }
            for (int ch = 0; ch < c; ++ch) {
                float sum = 0.0f;
                for (int j = 0; j < 6; ++j)
                    sum += w[j] * at(in, i - 2 + j, ch);
                out[k * c + ch] = sum;
            }
        }
    }
    // Keep the last kHistory frames (from the history itself when the fragment is shorter).
    std::array<float, kHistory * kMaxChannels> next{};
    for (int h = 0; h < kHistory; ++h)
        for (int ch = 0; ch < c; ++ch)
            next[static_cast<std::size_t>(h * c + ch)] = at(in, inFrames - kHistory + h, ch);
    m_history = next;
}
