#pragma once

#include <functional>

// A block that runs at most once and can be called off until it has started. Main thread.
class WorkItem {
public:
    explicit WorkItem(std::function<void()> work) : m_work(std::move(work)) {}

    // Stops a block that has not started; one already running still finishes.
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }

    void perform() {
        if (m_cancelled || m_performed)
            return;
        m_performed = true;
        m_work();
    }

private:
    std::function<void()> m_work;
    bool m_cancelled = false;
    bool m_performed = false;
};
