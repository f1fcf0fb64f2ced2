/*
 * Turns each fragment's estimated start time into whole frames counted from an origin. place()
 * measures how far the estimate lies from the timeline's end, then either steps, by silence or
 * dropped frames, or lets followedFrames() alter the frame count slightly. place() and
 * silenceUntil() both advance m_nextFrame, so calls must come in stream order, after start() has
 * set the origin.
 */
#include "CaptureTimeline.h"

#include <algorithm>
#include <cmath>

CaptureTimeline::CaptureTimeline(int sampleRateHz) : m_rate(sampleRateHz) {}

void CaptureTimeline::start(double originSeconds) {
    m_started = true;
    m_exact = true;
    m_originFrame = std::llround(originSeconds * m_rate);
    m_nextFrame = 0;
    forgetDrift();
}

void CaptureTimeline::forgetDrift() {
    m_drift = 0;
    m_following = false;
    m_carry = 0;
}

double CaptureTimeline::timeOfFrame(std::int64_t frame) const {
    const double bias = frame > 0 ? 1e-3 : 0.0;
    return (static_cast<double>(m_originFrame + frame) + bias) / m_rate;
}

CaptureTimeline::Placement CaptureTimeline::place(double startSeconds, std::int64_t frameCount) {
    Placement p;
    if (frameCount <= 0)
        return p;
    const double deviation = startSeconds - nextTime();
    const double tolerance = m_exact ? 0.5 / m_rate : kToleranceSeconds;
    // At 48 kHz a deviation of +0.010 s gives 480 frames of silence, and -0.010 s drops 480
    // frames, or the whole fragment if it is shorter. With m_exact set, half a frame is enough to
    // step.
    if (deviation > tolerance)
        p.silenceFrames = std::llround(deviation * m_rate);
    else if (deviation < -tolerance)
        p.skipFrames = std::min<std::int64_t>(frameCount, std::llround(-deviation * m_rate));
    const std::int64_t kept = frameCount - p.skipFrames;
    const bool stepped = m_exact || p.silenceFrames > 0 || p.skipFrames > 0;
    p.outputFrames = stepped ? kept : followedFrames(deviation, kept);
    // After a step the old offset no longer applies, so it is watched afresh; m_drift stays,
    // because the device's clock rate has not changed.
    if (stepped) {
        m_carry = 0;
        m_holding = false;
        m_watchedFrames = 0;
        m_watchedSum = 0;
        m_watchedCount = 0;
    }
    m_nextFrame += p.silenceFrames + p.outputFrames;
    // A fragment dropped whole leaves m_exact set, so the next one is still placed exactly.
    if (kept > 0)
        m_exact = false;
    return p;
}

std::int64_t CaptureTimeline::followedFrames(double deviationSeconds, std::int64_t keptFrames) {
    const double seconds = static_cast<double>(keptFrames) / m_rate;
    double stretch = m_drift;
    if (!m_holding) {
        const auto window = static_cast<std::int64_t>(kReferenceSeconds * m_rate);
        m_watchedFrames += keptFrames;
        // The first half of the window is left out of the average because the start estimate may
        // still be moving then.
        if (m_watchedFrames > window / 2) {
            m_watchedSum += deviationSeconds;
            ++m_watchedCount;
        }
        if (m_watchedFrames >= window) {
            m_holding = true;
            m_reference = m_watchedCount > 0 ? m_watchedSum / double(m_watchedCount) : 0.0;
        }
    } else {
        // PI control of the error: d(error)/dt = drift - stretch, with
        // stretch = 2/T * error + 1/T^2 * integral(error): critically damped.
        const double error = deviationSeconds - m_reference;
        // Nothing is followed until the deviation leaves the dead band; from then on the
        // device's clock is known to run apart, and it is followed to the held offset itself.
        if (std::abs(error) > kDeadBandSeconds)
            m_following = true;
        if (m_following) {
            const double t = kDriftTimeConstantSeconds;
            // Clamping the integral itself keeps it from winding up during a long error. An error
            // of 0.001 s adds 0.0004 to the stretch; one of 0.004 s would add 0.0016, so the total
            // is cut to 0.001.
            m_drift = std::clamp(m_drift + error * seconds / (t * t), -kMaxStretch, kMaxStretch);
            stretch = std::clamp(m_drift + 2.0 * error / t, -kMaxStretch, kMaxStretch);
        }
    }
    const double exact = static_cast<double>(keptFrames) * (1.0 + stretch) + m_carry;
    // With 480 frames and a stretch of 0.001, exact is 480.48: 480 go out and 0.48 is carried. The
    // next fragment gives 480.96, so 481 go out and -0.04 is carried.
    const auto frames = std::max<std::int64_t>(1, std::llround(exact));
    m_carry = exact - static_cast<double>(frames);
    return frames;
}

std::int64_t CaptureTimeline::silenceUntil(double untilSeconds) {
    // The epsilon keeps a time computed from a frame number on that frame.
    const std::int64_t target = frameAt(untilSeconds);
    if (target <= m_nextFrame)
        return 0;
    const std::int64_t count = target - m_nextFrame;
    m_nextFrame = target;
    // Data that follows inserted silence must meet its end exactly, not within the wider
    // tolerance.
    m_exact = true;
    return count;
}
