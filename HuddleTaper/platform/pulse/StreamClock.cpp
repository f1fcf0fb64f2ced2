/*
 * Estimates the host time of frame 0 as the minimum over a ring of time buckets. addReport turns
 * each report into an offset, then restarts the ring, holds an unusually low offset back, or folds
 * it in through take; the read methods only scan the ring.
 */
#include "StreamClock.h"

#include <algorithm>

StreamClock::StreamClock(int sampleRateHz) : m_rate(sampleRateHz) {}

void StreamClock::reset() {
    m_hasEstimate = false;
    m_filled = 0;
    m_hasLow = false;
}

void StreamClock::restartAt(double hostSeconds, double offset) {
    m_hasEstimate = true;
    m_startedAt = hostSeconds;
    m_bucketStart = hostSeconds;
    m_current = 0;
    m_filled = 1;
    m_bucketMin[0] = offset;
    m_hasLow = false;
}

bool StreamClock::addReport(double hostSeconds, double positionFrames, bool anchor) {
    // At 48000 Hz, position 96000 reported at 12.5 s puts frame 0 at 10.5 s.
    const double offset = hostSeconds - positionFrames / m_rate;
    if (!m_hasEstimate || (anchor && offset > originSeconds() + kDiscontinuitySeconds)) {
        restartAt(hostSeconds, offset);
        m_lastReport = hostSeconds;
        return true;
    }
    m_lastReport = std::max(m_lastReport, hostSeconds);
    // With an estimate of 10.000, a lone 9.990 is dropped when the next report is normal, while
    // 9.990 followed by 9.992 lowers the estimate to 9.992.
    const bool low = offset < originSeconds() - kConfirmSeconds;
    if (low && !m_hasLow) {
        m_hasLow = true;
        m_low = offset;
        return false;
    }
    if (low) // confirmed: the milder of the two
        take(hostSeconds, std::max(offset, m_low));
    else
        take(hostSeconds, offset);
    m_hasLow = false;
    return false;
}

void StreamClock::take(double hostSeconds, double offset) {
    // Once the ring is full, the new bucket overwrites the oldest.
    if (hostSeconds - m_bucketStart >= kBucketSeconds) {
        m_current = (m_current + 1) % kBuckets;
        m_filled = std::min(m_filled + 1, kBuckets);
        m_bucketMin[static_cast<std::size_t>(m_current)] = offset;
        m_bucketStart = hostSeconds;
    } else {
        double& min = m_bucketMin[static_cast<std::size_t>(m_current)];
        min = std::min(min, offset);
    }
}

double StreamClock::originSeconds() const {
    if (!m_hasEstimate)
        return 0;
    double lowest = m_bucketMin[static_cast<std::size_t>(m_current)];
    // Slots beyond m_filled may hold zeros or offsets from before a restart, so they must stay out
    // of the minimum.
    for (int i = 1; i < m_filled; ++i)
        lowest = std::min(
            lowest, m_bucketMin[static_cast<std::size_t>((m_current - i + kBuckets) % kBuckets)]);
    return lowest;
}

double StreamClock::timeOfFrame(std::int64_t frame) const {
    return m_hasEstimate ? originSeconds() + static_cast<double>(frame) / m_rate : 0.0;
}
