#include "FragmentPlacer.h"

#include "DriftResampler.h"

#include <cmath>

FragmentPlacer::FragmentPlacer(int sampleRateHz)
    : m_rate(sampleRateHz), m_clock(sampleRateHz), m_timeline(sampleRateHz) {}

void FragmentPlacer::restartStream() {
    m_streamFrames = 0;
    m_clock.reset();
    m_latency.reset();
    m_timeline.markDiscontinuity();
    m_timeline.forgetDrift();
}

CaptureTimeline::Placement FragmentPlacer::place(double arrivalSeconds, std::int64_t frameCount,
                                                 bool fresh, std::optional<double> latencySeconds) {
    if (latencySeconds)
        m_latencySeconds = m_latency.update(arrivalSeconds, *latencySeconds);
    // The resampler hands each frame on DriftResampler::kDelayFrames late: placed that much
    // earlier, every frame lands where its estimate says.
    const double start = m_clock.place(arrivalSeconds, m_streamFrames, frameCount, fresh) -
                         m_latencySeconds - DriftResampler::kDelayFrames / m_rate;
    m_streamFrames += frameCount;
    // A settling estimate can still fall by up to a fragment (a first block read in two
    // parts). Absorbed within the timeline's tolerance, that fall would sit just inside it and
    // come out seconds later, at the next tiny change, as one jump of the whole tolerance;
    // corrected now, it is part of the stream's start. Finer refinements are absorbed as ever.
    if (m_clock.settling() && std::abs(start - m_timeline.nextTime()) > kSettleToleranceSeconds)
        m_timeline.placeNextExactly();
    return m_timeline.place(start, frameCount);
}
