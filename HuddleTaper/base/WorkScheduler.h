#pragma once

#include "base/WorkItem.h"

#include <chrono>
#include <memory>

// Runs work items on the main queue after a delay. A seam so tests can drive time by hand.
class WorkScheduler {
public:
    virtual ~WorkScheduler() = default;
    // Main thread. The item runs on the main thread after delay unless cancelled first. Items
    // hold their owners weakly, so the scheduler may keep them until they are due.
    virtual void schedule(std::chrono::milliseconds delay, std::shared_ptr<WorkItem> item) = 0;
};
