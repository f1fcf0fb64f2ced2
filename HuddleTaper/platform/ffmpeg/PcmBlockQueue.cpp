#include "platform/ffmpeg/PcmBlockQueue.h"

#include <utility>

#include <algorithm>

PcmBlockQueue::PcmBlockQueue(std::size_t capacityBlocks, std::size_t batchBlocks)
    : m_slots(capacityBlocks ? capacityBlocks : 1),
      m_batch(
          std::clamp<std::size_t>(batchBlocks, 1, std::max<std::size_t>(1, m_slots.size() / 2))) {}

bool PcmBlockQueue::tryPush(PcmSampleBuffer& block) {
    {
        std::lock_guard lock(m_mutex);
        const std::size_t size = m_size.load(std::memory_order_relaxed);
        if (m_stop != Stop::none || size >= m_slots.size())
            return false;
        auto& slot = m_slots[(m_head + size) % m_slots.size()];
        // Swap rather than move: the slot's old (already consumed) storage goes back to the
        // producer, which fills it with its next block or frees it.
        std::swap(slot, block);
        m_size.store(size + 1, std::memory_order_release);
        // The writer waits for a whole batch; waking it for less only costs a context switch.
        if (size + 1 < m_batch)
            return true;
    }
    m_wake.notify_one();
    return true;
}

void PcmBlockQueue::waitForRoom(std::size_t freeSlots) {
    std::unique_lock lock(m_mutex);
    const std::size_t wanted = std::clamp<std::size_t>(freeSlots, 1, m_slots.size());
    const auto room = [&] {
        return m_stop != Stop::none ||
               m_slots.size() - m_size.load(std::memory_order_relaxed) >= wanted;
    };
    if (room())
        return;
    m_roomWanted = wanted;
    m_room.wait(lock, room);
    m_roomWanted = 0;
}

void PcmBlockQueue::requestStop(Stop reason) {
    {
        std::lock_guard lock(m_mutex);
        if (reason == Stop::cancel || m_stop < reason)
            m_stop = reason;
    }
    m_wake.notify_all();
    m_room.notify_all();
}

PcmBlockQueue::Stop PcmBlockQueue::stopRequested() const {
    std::lock_guard lock(m_mutex);
    return m_stop;
}

PcmBlockQueue::Stop PcmBlockQueue::pop(PcmSampleBuffer& out) {
    std::unique_lock lock(m_mutex);
    if (m_size.load(std::memory_order_relaxed) == 0)
        m_draining = false;
    const auto ready = [this] {
        const std::size_t size = m_size.load(std::memory_order_relaxed);
        return m_stop != Stop::none || size >= (m_draining ? 1 : m_batch);
    };
    // Pushes wake this thread once per batch only; a part batch (before a pause or a stall)
    // goes out once a timed wait finds it still waiting, within two holds.
    while (!ready()) {
        const bool waiting = m_size.load(std::memory_order_relaxed) > 0;
        if (!m_wake.wait_for(lock, kMaxHold, ready) && waiting)
            break;
    }
    m_draining = true;
    const std::size_t size = m_size.load(std::memory_order_relaxed);
    if (m_stop == Stop::cancel || size == 0)
        return m_stop;
    std::swap(out, m_slots[m_head]);
    m_head = (m_head + 1) % m_slots.size();
    m_size.store(size - 1, std::memory_order_release);
    // A waiting producer is woken once, when its room is there, not per block.
    if (m_roomWanted && m_slots.size() - (size - 1) >= m_roomWanted) {
        m_roomWanted = 0;
        m_room.notify_one();
    }
    return Stop::none;
}
