#pragma once

#include <cmath>
#include <cstdint>

// What the meters show of one source over the blocks since the last reading, in dBFS.
struct SourceLevel {
    static constexpr float kFloorDbfs = -120.0f; // digital silence reads as this
    float peakDbfs = kFloorDbfs;
    float rmsDbfs = kFloorDbfs;

    static float dbfs(double linear) {
        return linear > 1e-6 ? float(20.0 * std::log10(linear)) : kFloorDbfs;
    }
};

struct SourceLevels {
    SourceLevel system;
    SourceLevel microphone;
};

// The mixer's running figures for the meters: peaks and summed mean squares of the mixed blocks.
// Engine queue only.
struct LevelTotals {
    float systemPeak = 0.0f;
    float micPeak = 0.0f;
    double systemSquares = 0.0; // sum over frames of the frame's mean square
    double micSquares = 0.0;
    std::int64_t frames = 0;

    SourceLevels levels() const {
        SourceLevels l;
        if (frames < 1)
            return l;
        l.system = {SourceLevel::dbfs(systemPeak),
                    SourceLevel::dbfs(std::sqrt(systemSquares / double(frames)))};
        l.microphone = {SourceLevel::dbfs(micPeak),
                        SourceLevel::dbfs(std::sqrt(micSquares / double(frames)))};
        return l;
    }
};
