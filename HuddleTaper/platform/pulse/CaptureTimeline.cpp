#include "CaptureTimeline.h"

#include <algorithm>
#include <cmath>

CaptureTimeline::CaptureTimeline(int sampleRateHz) : m_rate(sampleRateHz) {}

void CaptureTimeline::start(double originSeconds) {
    m_started = true;
    m_exact = true;
    m_originFrame = std::llround(originSeconds * m_rate);
    m_nextFrame = 0;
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
    if (deviation > tolerance)
        p.silenceFrames = std::llround(deviation * m_rate);
    else if (deviation < -tolerance)
        p.skipFrames = std::min<std::int64_t>(frameCount, std::llround(-deviation * m_rate));
    m_nextFrame += p.silenceFrames + (frameCount - p.skipFrames);
    if (p.skipFrames < frameCount)
        m_exact = false;
    return p;
}

std::int64_t CaptureTimeline::silenceUntil(double untilSeconds) {
    // The epsilon keeps a time computed from a frame number on that frame.
    const auto target =
        static_cast<std::int64_t>(std::floor(untilSeconds * m_rate + 1e-6)) - m_originFrame;
    if (target <= m_nextFrame)
        return 0;
    const std::int64_t count = target - m_nextFrame;
    m_nextFrame = target;
    m_exact = true;
    return count;
}
