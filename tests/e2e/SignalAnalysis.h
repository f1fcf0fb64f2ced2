#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// Known test signals and where they sit in a decoded recording. Mono float signals at 48 kHz.
namespace signalanalysis {

constexpr int kRate = 48000;

// Uniform noise in [-amplitude, amplitude] from a fixed seed: broadband, so its correlation
// peak is one sharp spike, and two seeds are nearly uncorrelated.
std::vector<float> noise(std::uint32_t seed, double seconds, float amplitude = 0.35f);
// 16-bit PCM WAV with the mono signal on every channel.
bool writeWav(const QString& path, const std::vector<float>& mono, int channels);

struct Decoded {
    std::vector<float> left; // first channel
    std::vector<float> right;
    QString errors; // the decoder's complaints; empty for a clean decode
    bool ok = false;
};
// Decodes with ffmpeg to 48 kHz stereo float.
Decoded decode(const QString& path);

struct Match {
    double offsetSeconds = 0; // file time t holds reference time t + offsetSeconds
    double correlation = 0;   // normalised, at the best offset
    double runnerUp = 0;      // best normalised correlation away from the peak
};
// Best offset of reference inside recording, searched over [minOffset, maxOffset] seconds:
// coarse on a 4 kHz average, then sample-exact around the coarse peak.
Match locate(const std::vector<float>& recording, const std::vector<float>& reference,
             double minOffsetSeconds, double maxOffsetSeconds);
// Normalised correlation of recording[from, from + length) with the reference at a fixed offset.
double correlationAt(const std::vector<float>& recording, const std::vector<float>& reference,
                     double offsetSeconds, double fromSeconds, double lengthSeconds);

} // namespace signalanalysis
