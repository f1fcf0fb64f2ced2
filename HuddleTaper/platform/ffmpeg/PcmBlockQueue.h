#pragma once

#include "platform/AssetWriter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

// Bounded FIFO of PCM blocks from the engine queue (producer) to the writer thread (consumer).
// The slots are allocated once; a push moves the block's samples in, so nothing is allocated
// per block. The lock is held only for a move, so a push never waits on encoding. The writer
// thread is woken once per batch of blocks rather than per block; a block never waits longer
// than two kMaxHold for the rest of its batch, so a crash costs no more than that beyond the
// fragment being written.
class PcmBlockQueue {
public:
    // About 170 ms of 1024-frame blocks at 48 kHz.
    static constexpr std::size_t kDefaultBatchBlocks = 8;
    static constexpr std::chrono::milliseconds kMaxHold{250};

    // Why the consumer should stop: finish and abandon drain the queue first, cancel does not.
    enum class Stop { none, abandon, finish, cancel };

    // The batch is kept below half the capacity, so a push never finds the queue full while
    // the writer thread keeps up.
    explicit PcmBlockQueue(std::size_t capacityBlocks,
                           std::size_t batchBlocks = kDefaultBatchBlocks);

    // Any thread. Moves `block` in and leaves in it the storage of a block the writer thread is
    // done with (or nothing); false (block untouched) when full or stopped.
    bool tryPush(PcmSampleBuffer& block);
    // Any thread.
    bool isFull() const { return m_size.load(std::memory_order_acquire) >= m_slots.size(); }
    std::size_t capacity() const { return m_slots.size(); }
    // Producer, for a source that can wait (a file; never the live engine): returns once at
    // least `freeSlots` slots are free or a stop was requested.
    void waitForRoom(std::size_t freeSlots);
    // Any thread. A later request never downgrades an earlier one (cancel overrides all).
    void requestStop(Stop reason);
    Stop stopRequested() const;

    // Writer thread. Waits for a block (returns Stop::none with `out` filled) or, once the
    // queue is empty or on cancel, returns the stop reason. Once woken it hands out every block
    // queued before it waits again.
    Stop pop(PcmSampleBuffer& out);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_room;
    std::size_t m_roomWanted = 0; // free slots a waiting producer needs; 0 when none waits
    std::vector<PcmSampleBuffer> m_slots;
    std::size_t m_batch = 1;
    std::size_t m_head = 0;
    bool m_draining = false; // writer thread: blocks are handed out until the queue is empty
    std::atomic<std::size_t> m_size{0};
    Stop m_stop = Stop::none;
};
