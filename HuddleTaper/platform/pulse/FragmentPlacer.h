#pragma once

#include "CaptureTimeline.h"
#include "StreamClock.h"

#include <cstdint>

// Where each fragment a stream delivers goes on its source's timeline: the stream clock says,
// from the server's timing reports, when the fragment's first frame was at the device, and the
// timeline turns that into silence before it, frames dropped from its head, or (while it flows)
// the frames more or fewer that follow a device clock that really runs apart from the host's.
// When a fragment reaches us plays no part. Plain arithmetic, no threads; the owner serialises.
class FragmentPlacer {
public:
    explicit FragmentPlacer(int sampleRateHz);

    CaptureTimeline& timeline() { return m_timeline; }
    const CaptureTimeline& timeline() const { return m_timeline; }
    const StreamClock& clock() const { return m_clock; }

    // A new stream, or one that lost, paused or moved its audio: neither its frame count nor
    // its timing carries over, and its next data is placed exactly.
    void restartStream();
    // A timing report (see StreamClock::addReport); positions count from the stream's start.
    void addReport(double hostSeconds, double positionFrames, bool anchor);
    bool hasEstimate() const { return m_clock.hasEstimate(); }

    // The next frameCount frames of the stream. Needs an estimate. Advances the timeline past
    // what is to be handed on.
    CaptureTimeline::Placement place(std::int64_t frameCount);
    // Frames the current stream has delivered.
    std::int64_t streamFrames() const { return m_streamFrames; }
    // Host time up to which the stream's data reaches so far.
    double dataEndSeconds() const { return m_clock.timeOfFrame(m_streamFrames); }

    // While the clock settles, deviations beyond this are corrected at once.
    static constexpr double kSettleToleranceSeconds = 0.001;

private:
    double m_rate;
    StreamClock m_clock;
    CaptureTimeline m_timeline;
    std::int64_t m_streamFrames = 0;
};
