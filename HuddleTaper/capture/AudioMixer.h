#pragma once

#include "capture/AudioBufferView.h"
#include "capture/FloatRing.h"
#include "capture/SilenceWatch.h"
#include "capture/SourceLevels.h"
#include "platform/AssetWriter.h"
#include "platform/AudioBuffer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class MixerWriterSide;

// Puts system audio and microphone on one 48 kHz frame clock (origin: the first system
// buffer), keeps each in a FloatRing and mixes every 1024-frame block both sources cover,
// with an automatic gain per source, into the writer. All arithmetic in 32-bit floats.
// Engine queue only; no locks, no Qt.
class AudioMixer {
public:
    static constexpr int kSampleRateHz = 48000;
    static constexpr std::int64_t kRingFrames = 72000;
    static constexpr std::int64_t kBlockFrames = 1024;
    static constexpr float kMixFactor = 0.5f;
    static constexpr float kMeanSquareFloor = 0.0001f;
    static constexpr float kLevelSmoothing = 0.15f;
    static constexpr float kTargetLevel = 0.2f;
    static constexpr float kSystemTrim = 0.7f;
    static constexpr float kMinGain = 0.25f;
    static constexpr float kMaxGain = 2.0f;
    static constexpr float kGainSmoothing = 0.2f;
    static constexpr float kInitialLevel = 0.2f;
    static constexpr float kInitialSystemGain = 0.7f;
    static constexpr float kInitialMicGain = 1.0f;

    explicit AudioMixer(MixerWriterSide& writer);

    // The state of a new recording: counters 0, no origin, initial levels and gains, fresh
    // zero-filled rings.
    void reset(std::int64_t ringFrames = kRingFrames);
    // Rings released, levels and gains back to their initial values; counters and origin stay.
    void tearDown();

    void handleSystemBuffer(const AudioBufferView& buffer);
    // Ignored until the first system buffer has set the origin.
    void handleMicBuffer(const AudioBufferView& buffer);
    void handleSystemBuffer(const AudioBuffer& buffer);
    void handleMicBuffer(const AudioBuffer& buffer);
    void drainMixedBlocks();

    // Peaks and energies for the meters are gathered only while this is on (off after reset);
    // turning it off drops what was gathered.
    void setMetering(bool on);
    bool isMetering() const { return m_metering; }
    const LevelTotals& levelTotals() const { return m_levels; }
    // The figures since the last take; starts the next reading.
    LevelTotals takeLevels();
    const SilenceWatch& silence() const { return m_silence; }

    // Pause: what both sources have covered stays to be mixed, the rest is dropped, and the
    // first buffer after it moves the clock so its audio follows on without a gap; the levels
    // and gains stay where they were.
    void pause();
    bool isPaused() const { return m_paused; }
    // The same by host time (the clock buffers are stamped on), for a pause asked for at a
    // moment: frames stamped before hostSeconds keep their place even when they come later,
    // frames from it on are left out until resumeAt; frames stamped from the resume on follow
    // on where the pause began.
    void pauseAt(double hostSeconds);
    void resumeAt(double hostSeconds);
    // Nothing stamped from hostSeconds on is mixed: the recording ends at the moment it was
    // stopped, whatever a source had rendered ahead of it.
    void endAt(double hostSeconds);
    static constexpr double kStampClockToleranceSeconds = 10.0;

    // The block format handed to the writer: 48 kHz interleaved float32 stereo.
    static AudioStreamDescription outputStreamDescription();
    // nullopt when there is nothing to send.
    static std::optional<PcmSampleBuffer> createPCMSampleBuffer(std::vector<float> samples,
                                                                std::int64_t presentationFrame);

    std::optional<double> sessionStartPTS() const { return m_sessionStartPTS; }
    bool hasReceivedFirstBuffer() const { return m_hasReceivedFirstBuffer; }
    bool hasRings() const { return m_systemRing && m_micRing; }
    std::int64_t ringFrames() const { return m_ringFrames; }
    std::int64_t lastDrainedFrame() const { return m_lastDrainedFrame; }
    std::int64_t latestSystemFrame() const { return m_latestSystemFrame; }
    std::int64_t latestMicFrame() const { return m_latestMicFrame; }
    float systemLevelRMS() const { return m_systemLevelRMS; }
    float micLevelRMS() const { return m_micLevelRMS; }
    float systemAutoGain() const { return m_systemAutoGain; }
    float micAutoGain() const { return m_micAutoGain; }
    const FloatRing* systemRing() const { return m_systemRing.get(); }
    const FloatRing* micRing() const { return m_micRing.get(); }

    // For tests that start from a given gain state.
    void setGains(float systemGain, float micGain) {
        m_systemAutoGain = systemGain;
        m_micAutoGain = micGain;
    }
    // For measurements against a fixed mix: the gains stay at these values until the next
    // reset (the levels are still tracked, so each block costs the same).
    void holdGains(float systemGain, float micGain) {
        setGains(systemGain, micGain);
        m_gainsHeld = true;
    }

private:
    std::optional<std::int64_t> startFrame(const AudioBufferView& buffer) const;
    void copySystemBufferToRing(const AudioBufferView& buffer, std::int64_t startFrame);
    void copyMicBufferToRing(const AudioBufferView& buffer, std::int64_t startFrame);
    void updateAutoGains(float systemRMS, float micRMS);
    void resumeClockAt(std::int64_t rawStartFrame);
    // Frame of host time t on the clock before any pause (no shift); needs the origin.
    std::int64_t unshiftedFrame(double hostSeconds) const;
    // True when the sources' stamps are on the clock hostSeconds is read from (a source
    // without timing of its own stamps from another origin: pause by what has come then).
    bool onStampClock(double hostSeconds) const;
    // Puts a buffer's frames in a ring through the pause gate, by copy(view, startFrame).
    template <typename Copy> void placeThroughGate(const AudioBufferView& buffer, Copy copy);
    template <bool kMetering> void mixBlock(float* out, float& es, float& em);

    MixerWriterSide& m_writer;
    std::optional<double> m_sessionStartPTS;
    bool m_hasReceivedFirstBuffer = false;
    std::unique_ptr<FloatRing> m_systemRing;
    std::unique_ptr<FloatRing> m_micRing;
    std::int64_t m_ringFrames = 0;
    std::int64_t m_lastDrainedFrame = 0;
    std::int64_t m_latestSystemFrame = 0;
    std::int64_t m_latestMicFrame = 0;
    float m_systemLevelRMS = kInitialLevel;
    float m_micLevelRMS = kInitialLevel;
    float m_systemAutoGain = kInitialSystemGain;
    float m_micAutoGain = kInitialMicGain;
    bool m_gainsHeld = false;
    bool m_metering = false;
    LevelTotals m_levels;
    SilenceWatch m_silence;
    bool m_paused = false;
    std::int64_t m_pausedAtFrame = 0;
    // Storage for the next mixed block, handed back by the writer side.
    std::vector<float> m_spareBlock;
    // Frames of source time taken out by pauses: a stamp's frame is its offset from the origin
    // less this.
    std::int64_t m_clockShift = 0;
    // A pause by host time: frames (unshifted) from pauseFrame on are left out until
    // resumeFrame; before it they keep the shift they had.
    struct Gate {
        std::int64_t pauseFrame = 0;
        std::int64_t shiftBefore = 0;
        std::optional<std::int64_t> resumeFrame;
    };
    std::optional<Gate> m_gate;
    std::optional<std::int64_t> m_endFrame; // shifted; nothing from it on is mixed
    double m_latestStampSeconds = 0;
    bool m_holdUntilResume = false; // a pause by arrival: buffers dropped until the resume
};
