/*
 * Estimates when a fragment's first frame occurred from jittery arrival times, taking the smallest
 * offset over two time buckets as the least delayed.
 */
#include "ArrivalClock.h"

#include <algorithm>

ArrivalClock::ArrivalClock(int sampleRateHz) : m_rate(sampleRateHz) {}

void ArrivalClock::reset() {
    // The next place() call then overwrites the remaining state, whatever fresh says.
    m_hasEstimate = false;
}

double ArrivalClock::place(double arrivalSeconds, std::int64_t firstFrame, std::int64_t frameCount,
                           bool fresh) {
    // Host time of the stream's frame 0 plus this fragment's delivery delay.
    const double offset = arrivalSeconds - static_cast<double>(firstFrame + frameCount) / m_rate;

    if (!m_hasEstimate ||
        (fresh && offset > std::min(m_currentMin, m_previousMin) + kDiscontinuitySeconds)) {
        m_hasEstimate = true;
        m_currentMin = m_previousMin = offset;
        m_bucketStart = arrivalSeconds;
        m_settledAt = arrivalSeconds + kWindowBucketSeconds;
    } else if (arrivalSeconds - m_bucketStart >= kWindowBucketSeconds) {
        // Minimums older than the previous bucket drop out here, letting the estimate rise again.
        m_previousMin = m_currentMin;
        m_currentMin = offset;
        m_bucketStart = arrivalSeconds;
    } else {
        // Every arrival bounds the start from above, queued or not.
        m_currentMin = std::min(m_currentMin, offset);
    }
    m_settling = arrivalSeconds < m_settledAt;
    // At rate 1000, 100 frames from frame 500 arriving at 10.65 give offset 10.05 and, as first
    // fragment, place 10.55.
    return std::min(m_currentMin, m_previousMin) + static_cast<double>(firstFrame) / m_rate;
}
