#pragma once

#include "base/WorkScheduler.h"

#include <algorithm>
#include <chrono>
#include <vector>

// A main queue whose clock only moves when the test advances it.
class ManualScheduler final : public WorkScheduler {
public:
    using ms = std::chrono::milliseconds;

    void schedule(ms delay, std::shared_ptr<WorkItem> item) override {
        m_pending.push_back({m_now + delay, m_sequence++, std::move(item)});
    }

    // Runs every item that falls due, in time order, moving the clock to each due time.
    void advance(ms by) {
        const ms until = m_now + by;
        for (;;) {
            auto next = std::min_element(
                m_pending.begin(), m_pending.end(), [](const Entry& a, const Entry& b) {
                    return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
                });
            if (next == m_pending.end() || next->due > until)
                break;
            Entry entry = std::move(*next);
            m_pending.erase(next);
            m_now = entry.due;
            entry.item->perform();
        }
        m_now = until;
    }

    ms now() const { return m_now; }
    // Items waiting and not called off.
    int pendingCount() const {
        return int(std::count_if(m_pending.begin(), m_pending.end(),
                                 [](const Entry& e) { return !e.item->isCancelled(); }));
    }

private:
    struct Entry {
        ms due;
        int sequence;
        std::shared_ptr<WorkItem> item;
    };
    std::vector<Entry> m_pending;
    ms m_now{0};
    int m_sequence = 0;
};
