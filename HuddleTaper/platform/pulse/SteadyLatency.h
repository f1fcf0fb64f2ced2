#pragma once

// The device and transport latency a stream's buffers are stamped with, held steady against the
// sound server's momentary figures. Those come with each timing update (every 1.5 s once a
// stream has settled), and now and then one update reports far more than the stream has: a
// null sink's monitor reports its whole configured latency (10 ms) instead of 0, and a busy
// machine answers the timing request slowly, so the transport figure jumps by milliseconds.
// Taken as they come, each such report moves everything after it earlier, which cuts that much
// audio, and one update later back again, which leaves a gap. The lowest figure over the last
// two to four seconds never holds a single update's excess and still follows a lasting change.
// Plain arithmetic, no threads; the owner serialises calls.
class SteadyLatency {
public:
    // A new stream, or one whose device changed: forget the figures.
    void reset() { m_hasValue = false; }

    // latencySeconds: the latest figure, seen at host time nowSeconds. Returns the latency to
    // stamp with.
    double update(double nowSeconds, double latencySeconds);
    // The latency to stamp with; 0 before the first figure.
    double seconds() const;

    // Longer than one timing update interval, so a window always reaches back past it.
    static constexpr double kWindowBucketSeconds = 2.0;

private:
    bool m_hasValue = false;
    double m_currentMin = 0;
    double m_previousMin = 0;
    double m_bucketStart = 0;
};
