#pragma once

#include <ctime>

// Seconds on CLOCK_MONOTONIC, the host clock every capture buffer is stamped on. Any thread.
inline double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
