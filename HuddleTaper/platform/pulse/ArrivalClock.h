#pragma once

#include <cstdint>

// Estimates when a fragment's first frame entered its source, from the times fragments arrive.
// An arrival is late by queueing and scheduling, never early, so the earliest arrival relative
// to the stream's own frame count bounds the stream's start best. The minimum is kept over a
// window of one to two seconds so it follows a device clock that drifts against the host's.
// The sound server's own latency figures are not used for this: right after a stream connects
// they are stale for a second or more and would place audio hundreds of milliseconds early.
// Plain arithmetic, no threads; the owner serialises calls.
class ArrivalClock {
public:
    explicit ArrivalClock(int sampleRateHz);

    // A new stream, or one that lost data: forget the estimate.
    void reset();
    bool hasEstimate() const { return m_hasEstimate; }
    // True for the first window after the estimate (re)started, at the last place(): earlier
    // arrivals may still turn up and move it back by up to a fragment.
    bool settling() const { return m_settling; }

    // arrivalSeconds: host time at which the fragment was read; firstFrame: frames this stream
    // delivered before it; fresh: nothing was queued behind it, so its arrival time is current.
    // Returns the host time of the fragment's first frame at the moment it reached the server.
    double place(double arrivalSeconds, std::int64_t firstFrame, std::int64_t frameCount,
                 bool fresh);

    // A fresh arrival this much later than the estimate means the source stopped producing
    // without saying so; the estimate starts again from there.
    static constexpr double kDiscontinuitySeconds = 0.1;
    static constexpr double kWindowBucketSeconds = 1.0;

private:
    double m_rate;
    bool m_hasEstimate = false;
    bool m_settling = false;
    double m_settledAt = 0;
    double m_currentMin = 0;
    double m_previousMin = 0;
    double m_bucketStart = 0;
};
