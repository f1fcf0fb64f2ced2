#pragma once

#include "ArrivalClock.h"
#include "CaptureTimeline.h"
#include "SteadyLatency.h"

#include <cstdint>
#include <optional>

// Where each fragment a stream delivers goes on its source's timeline: the arrival clock
// estimates when the fragment reached the server, the steady latency moves that back to the
// device, and the timeline turns the estimate into silence before it, frames dropped from its
// head, or (while it flows) the few frames more or fewer that follow the device's clock. Plain
// arithmetic, no threads; the owner serialises calls.
class FragmentPlacer {
public:
    explicit FragmentPlacer(int sampleRateHz);

    CaptureTimeline& timeline() { return m_timeline; }
    const CaptureTimeline& timeline() const { return m_timeline; }

    // A new stream, or one that lost, paused or moved its audio: neither its frame count nor
    // its latency carries over, and its next data is placed exactly.
    void restartStream();
    // A fragment of frameCount frames read at host time arrivalSeconds. fresh: nothing was
    // queued behind it. latencySeconds: device plus transport latency from the server's last
    // timing update, when there is one. Advances the timeline past what is to be handed on.
    CaptureTimeline::Placement place(double arrivalSeconds, std::int64_t frameCount, bool fresh,
                                     std::optional<double> latencySeconds);
    // The latency buffers are stamped with now.
    double latencySeconds() const { return m_latencySeconds; }

    // While the arrival clock settles, deviations beyond this are corrected at once.
    static constexpr double kSettleToleranceSeconds = 0.001;

private:
    double m_rate;
    ArrivalClock m_clock;
    SteadyLatency m_latency;
    CaptureTimeline m_timeline;
    std::int64_t m_streamFrames = 0; // frames the current stream has delivered
    double m_latencySeconds = 0;
};
