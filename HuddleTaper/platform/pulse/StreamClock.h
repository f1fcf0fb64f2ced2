#pragma once

#include <array>
#include <cstdint>

// When a stream's frames were at its device, on the host clock, from the sound server's own
// timing reports: at host time T the device had reached stream position F (the server's write
// index plus what the device still holds, less what a monitored sink has yet to play). Each
// report bounds the host time of the stream's frame 0 from above by T - F / rate: a report is
// late when the server's queue lags its device or its block is still open, never early. The
// lowest bound over a window of eight to ten seconds is the estimate; it never holds one late
// report, follows a device clock that drifts against the host's, and is blind to when buffers
// reach us, so a busy machine moves nothing. Plain arithmetic, no threads; the owner serialises.
class StreamClock {
public:
    explicit StreamClock(int sampleRateHz);

    // A new stream, or one whose frame count no longer maps to its device: forget everything.
    void reset();
    bool hasEstimate() const { return m_hasEstimate; }

    // A report of position positionFrames at host time hostSeconds. An anchor is a report asked
    // for right after data came back from a pause in delivery: when it says the stream now
    // runs later than the estimate by more than kDiscontinuitySeconds, the source stopped
    // producing for a while without saying so, and the estimate starts again from it.
    // Returns true when the estimate started again (first report included).
    bool addReport(double hostSeconds, double positionFrames, bool anchor);

    // Host time of the stream's frame `frame`; 0 before the first report.
    double timeOfFrame(std::int64_t frame) const;
    // Host time of frame 0.
    double originSeconds() const;
    // True until the window has seen kSettleSeconds of reports since the estimate (re)started:
    // a later report may still lower it by up to a server block.
    bool settling() const { return m_hasEstimate && m_lastReport - m_startedAt < kSettleSeconds; }

    static constexpr double kBucketSeconds = 2.0;
    static constexpr int kBuckets = 5;
    static constexpr double kSettleSeconds = 3.0;
    // Larger than any block a server holds back, far smaller than a pause worth keeping.
    static constexpr double kDiscontinuitySeconds = 0.08;
    // A report this much below the estimate counts only when the next one agrees: now and then
    // a server reports a device's whole configured latency for a moment, which would move
    // everything after it earlier.
    static constexpr double kConfirmSeconds = 0.002;

private:
    void restartAt(double hostSeconds, double offset);
    void take(double hostSeconds, double offset);

    double m_rate;
    bool m_hasEstimate = false;
    double m_startedAt = 0;
    double m_lastReport = 0;
    // Lowest offset of each bucket, the newest at m_current.
    std::array<double, kBuckets> m_bucketMin{};
    int m_current = 0;
    int m_filled = 0;
    double m_bucketStart = 0;
    bool m_hasLow = false; // a low report waiting for the next one
    double m_low = 0;
};
