/*
 * Keeps the lowest latency of the current time bucket and of the one before it, and returns the
 * smaller.
 */
#include "SteadyLatency.h"

#include <algorithm>

double SteadyLatency::update(double nowSeconds, double latencySeconds) {
    if (!m_hasValue) {
        m_hasValue = true;
        m_currentMin = m_previousMin = latencySeconds;
        m_bucketStart = nowSeconds;
    } else if (nowSeconds - m_bucketStart >= kWindowBucketSeconds) {
        // With 5 ms at 0 s, then 10 ms at 2 s and 4 s, the results are 5, 5 and 10.
        m_previousMin = m_currentMin;
        m_currentMin = latencySeconds;
        m_bucketStart = nowSeconds;
    } else {
        m_currentMin = std::min(m_currentMin, latencySeconds);
    }
    return seconds();
}

double SteadyLatency::seconds() const {
    return m_hasValue ? std::min(m_currentMin, m_previousMin) : 0.0;
}
