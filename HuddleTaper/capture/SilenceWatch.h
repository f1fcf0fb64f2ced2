#pragma once

#include <cstdint>

// Notices a source that stays quiet while recording (a muted microphone, the wrong device,
// nothing playing), on the mixer's frame clock: each mixed block adds its frames. A silent
// stretch is reported once; sound ends it. Engine queue only; plain C++.
class SilenceWatch {
public:
    // The thresholds, here and nowhere else.
    static constexpr float kThresholdDbfs = -60.0f;
    // 10^(kThresholdDbfs / 10): a block's mean square below this is silent.
    static constexpr float kThresholdMeanSquare = 1e-6f;
    static constexpr int kSeconds = 30;
    static constexpr std::int64_t kFrames = std::int64_t(kSeconds) * 48000;

    void reset() { *this = SilenceWatch{}; }
    void addBlock(float systemMeanSquare, float micMeanSquare, std::int64_t frames) {
        m_system.add(systemMeanSquare, frames);
        m_mic.add(micMeanSquare, frames);
    }
    // True from the moment a source has been silent for kFrames until its sound returns.
    bool systemSilent() const { return m_system.silentFrames >= kFrames; }
    bool micSilent() const { return m_mic.silentFrames >= kFrames; }

private:
    struct Source {
        std::int64_t silentFrames = 0;
        void add(float meanSquare, std::int64_t frames) {
            // NaN counts as sound, so a broken figure never raises a false alarm.
            if (meanSquare < kThresholdMeanSquare)
                silentFrames += frames;
            else
                silentFrames = 0;
        }
    };
    Source m_system;
    Source m_mic;
};
