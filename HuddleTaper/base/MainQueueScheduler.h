#pragma once

#include "base/WorkScheduler.h"

// Delays on the application's event loop.
class MainQueueScheduler final : public WorkScheduler {
public:
    static std::shared_ptr<MainQueueScheduler> shared();
    void schedule(std::chrono::milliseconds delay, std::shared_ptr<WorkItem> item) override;
};
