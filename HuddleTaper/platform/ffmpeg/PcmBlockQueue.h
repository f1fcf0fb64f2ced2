#pragma once

#include "platform/AssetWriter.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

// Bounded FIFO of PCM blocks from the engine queue (producer) to the writer thread (consumer).
// The slots are allocated once; a push moves the block's samples in, so nothing is allocated
// per block. The lock is held only for a move, so a push never waits on encoding.
class PcmBlockQueue {
public:
    // Why the consumer should stop: finish and abandon drain the queue first, cancel does not.
    enum class Stop { none, abandon, finish, cancel };

    explicit PcmBlockQueue(std::size_t capacityBlocks);

    // Any thread. Moves `block` in; false (block untouched) when full or stopped.
    bool tryPush(PcmSampleBuffer& block);
    // Any thread.
    bool isFull() const { return m_size.load(std::memory_order_acquire) >= m_slots.size(); }
    std::size_t capacity() const { return m_slots.size(); }
    // Any thread. A later request never downgrades an earlier one (cancel overrides all).
    void requestStop(Stop reason);
    Stop stopRequested() const;

    // Writer thread. Waits for a block (returns Stop::none with `out` filled) or, once the
    // queue is empty or on cancel, returns the stop reason.
    Stop pop(PcmSampleBuffer& out);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<PcmSampleBuffer> m_slots;
    std::size_t m_head = 0;
    std::atomic<std::size_t> m_size{0};
    Stop m_stop = Stop::none;
};
