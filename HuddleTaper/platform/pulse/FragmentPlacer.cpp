#include "FragmentPlacer.h"

FragmentPlacer::FragmentPlacer(int sampleRateHz)
    : m_clock(sampleRateHz), m_timeline(sampleRateHz) {}

void FragmentPlacer::restartStream() {
    m_streamFrames = 0;
    m_clock.reset();
    m_latency.reset();
    m_timeline.markDiscontinuity();
}

CaptureTimeline::Placement FragmentPlacer::place(double arrivalSeconds, std::int64_t frameCount,
                                                 bool fresh, std::optional<double> latencySeconds) {
    if (latencySeconds)
        m_latencySeconds = m_latency.update(arrivalSeconds, *latencySeconds);
    const double start =
        m_clock.place(arrivalSeconds, m_streamFrames, frameCount, fresh) - m_latencySeconds;
    m_streamFrames += frameCount;
    // A settling estimate still falls by up to a fragment. Absorbed within the timeline's
    // tolerance, that fall would sit just inside it and come out seconds later, at the next
    // tiny change, as one jump of the whole tolerance; corrected now, it is part of the
    // stream's start.
    if (m_clock.settling())
        m_timeline.placeNextExactly();
    return m_timeline.place(start, frameCount);
}
