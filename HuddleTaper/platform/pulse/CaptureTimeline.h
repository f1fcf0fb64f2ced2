#pragma once

#include <cmath>
#include <cstdint>

// One source's output timeline on the host clock: every frame handed on has one place, with
// no hole and no overlap. Real data is placed where its estimated time says, behind silence when
// it starts later than the timeline's end, minus its head when that range was already handed
// on (as silence); older audio is never handed on again. While a stream flows, deviations within
// the tolerance are never stepped over. Within the dead band they are left alone, so a source on
// the host's clock is copied frame for frame, never resampled; once a deviation leaves it each
// fragment is stretched or squeezed by a frame or so (a ratio that a PI controller moves a little
// at a time), which follows a device clock that runs fast or slow against the host's without a
// jump. What it holds is the offset the stream settled at over its first seconds, not zero: the
// start estimate refines itself by up to a millisecond, and audio that slid to follow that would
// only smear. Plain arithmetic; the owner serialises calls.
class CaptureTimeline {
public:
    struct Placement {
        std::int64_t silenceFrames = 0; // silence to hand on before the data
        std::int64_t skipFrames = 0;    // frames at the data's head to drop
        std::int64_t outputFrames = 0;  // what the kept frames become on the timeline
    };

    explicit CaptureTimeline(int sampleRateHz);

    // Starts the timeline at originSeconds (rounded to the frame grid).
    void start(double originSeconds);
    // A different device: its clock's rate is not the last one's.
    void forgetDrift();
    bool started() const { return m_started; }

    // Frames handed on so far; the next frame's index.
    std::int64_t nextFrame() const { return m_nextFrame; }
    double nextTime() const { return timeOfFrame(m_nextFrame); }
    // The frame that host time `seconds` falls on (the inverse of timeOfFrame).
    std::int64_t frameAt(double seconds) const {
        return static_cast<std::int64_t>(std::floor(seconds * m_rate + 1e-6)) - m_originFrame;
    }
    // Host time stamped on frame `frame`. Frames after the first carry a bias of a thousandth
    // of a frame so that a reader computing trunc((t - t0) * rate) lands on the frame itself
    // instead of one before it (double rounding otherwise gives that half the time).
    double timeOfFrame(std::int64_t frame) const;

    // Real data estimated to start at startSeconds. Advances past what is handed on.
    Placement place(double startSeconds, std::int64_t frameCount);
    // Silence bringing the timeline up to untilSeconds (0 when already there). Advances.
    std::int64_t silenceUntil(double untilSeconds);
    // The stream behind this timeline restarted: the next data is placed exactly.
    void markDiscontinuity() { m_exact = true; }
    // The next data goes exactly where its estimate says, however small the gap or overlap:
    // for an estimate that is still settling.
    void placeNextExactly() { m_exact = true; }

    // Deviations up to this are followed smoothly while data flows continuously; beyond it
    // (a lasting latency change) the timeline steps at once.
    static constexpr double kToleranceSeconds = 0.005;
    // Deviations from the held offset up to this are the estimate's own noise (a server's
    // blocks, a busy moment), not drift: nothing is stretched for them. A device 40 ppm off
    // leaves the band within a minute and is followed from there.
    static constexpr double kDeadBandSeconds = 0.003;
    // The controller's time constant: critically damped, so a drift that starts is taken up
    // within a few of these with no swing. Its response to estimate noise stays far below what
    // can be heard (a few hundred ppm of pitch at most).
    static constexpr double kDriftTimeConstantSeconds = 5.0;
    // Bound of the stretch, relative: 1000 ppm, 1.7 cents.
    static constexpr double kMaxStretch = 0.001;
    // After a stream starts or steps, its offset is only watched this long (the second half
    // averaged into the offset to hold); the drift learnt before still applies meanwhile.
    static constexpr double kReferenceSeconds = 4.0;

    // The stretch the controller has learnt for the device's clock (relative, + = slow device).
    double driftEstimate() const { return m_drift; }

private:
    std::int64_t followedFrames(double deviationSeconds, std::int64_t keptFrames);

    double m_rate;
    bool m_started = false;
    bool m_exact = true;
    std::int64_t m_originFrame = 0;
    std::int64_t m_nextFrame = 0;
    double m_drift = 0;               // the controller's integral term
    bool m_following = false;         // the deviation has left the dead band
    double m_carry = 0;               // fraction of a frame owed to the next fragment
    bool m_holding = false;           // m_reference is known
    double m_reference = 0;           // the deviation to hold, seconds
    std::int64_t m_watchedFrames = 0; // data frames since the last step, while not holding
    double m_watchedSum = 0;
    std::int64_t m_watchedCount = 0;
};
