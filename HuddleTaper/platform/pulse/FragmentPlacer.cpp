#include "FragmentPlacer.h"

#include "DriftResampler.h"

#include <cmath>

FragmentPlacer::FragmentPlacer(int sampleRateHz)
    : m_rate(sampleRateHz), m_clock(sampleRateHz), m_timeline(sampleRateHz) {}

void FragmentPlacer::restartStream() {
    m_streamFrames = 0;
    m_clock.reset();
    m_timeline.markDiscontinuity();
    m_timeline.forgetDrift();
}

void FragmentPlacer::addReport(double hostSeconds, double positionFrames, bool anchor) {
    if (m_clock.addReport(hostSeconds, positionFrames, anchor))
        m_timeline.placeNextExactly();
}

CaptureTimeline::Placement FragmentPlacer::place(std::int64_t frameCount) {
    // The resampler hands each frame on DriftResampler::kDelayFrames late: placed that much
    // earlier, every frame lands where its estimate says.
    const double start =
        m_clock.timeOfFrame(m_streamFrames) - DriftResampler::kDelayFrames / m_rate;
    m_streamFrames += frameCount;
    // A settling estimate can still fall by up to a server block. Absorbed within the
    // timeline's tolerance, that fall would come out seconds later as one jump; corrected now,
    // it is part of the stream's start.
    if (m_clock.settling() && std::abs(start - m_timeline.nextTime()) > kSettleToleranceSeconds)
        m_timeline.placeNextExactly();
    return m_timeline.place(start, frameCount);
}
