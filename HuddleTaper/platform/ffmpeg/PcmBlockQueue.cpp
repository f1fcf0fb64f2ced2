#include "platform/ffmpeg/PcmBlockQueue.h"

#include <utility>

PcmBlockQueue::PcmBlockQueue(std::size_t capacityBlocks)
    : m_slots(capacityBlocks ? capacityBlocks : 1) {}

bool PcmBlockQueue::tryPush(PcmSampleBuffer& block) {
    {
        std::lock_guard lock(m_mutex);
        const std::size_t size = m_size.load(std::memory_order_relaxed);
        if (m_stop != Stop::none || size >= m_slots.size())
            return false;
        auto& slot = m_slots[(m_head + size) % m_slots.size()];
        // Swap rather than move so the slot's old (already consumed) storage is freed here,
        // on the producer side, instead of piling up.
        std::swap(slot, block);
        m_size.store(size + 1, std::memory_order_release);
    }
    m_wake.notify_one();
    return true;
}

void PcmBlockQueue::requestStop(Stop reason) {
    {
        std::lock_guard lock(m_mutex);
        if (reason == Stop::cancel || m_stop < reason)
            m_stop = reason;
    }
    m_wake.notify_all();
}

PcmBlockQueue::Stop PcmBlockQueue::stopRequested() const {
    std::lock_guard lock(m_mutex);
    return m_stop;
}

PcmBlockQueue::Stop PcmBlockQueue::pop(PcmSampleBuffer& out) {
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] {
        return m_stop != Stop::none || m_size.load(std::memory_order_relaxed) > 0;
    });
    const std::size_t size = m_size.load(std::memory_order_relaxed);
    if (m_stop == Stop::cancel || size == 0)
        return m_stop;
    std::swap(out, m_slots[m_head]);
    m_head = (m_head + 1) % m_slots.size();
    m_size.store(size - 1, std::memory_order_release);
    return Stop::none;
}
