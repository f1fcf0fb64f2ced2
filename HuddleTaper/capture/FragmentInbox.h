#pragma once

#include "capture/AudioBufferView.h"
#include "platform/AudioBuffer.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The buffers of one source on their way from its capture thread to the engine queue, copied
// into memory allocated once: a byte ring for the samples (each buffer contiguous, the ring's
// tail skipped when a buffer does not fit before the end) and a ring of headers. Exactly one
// producer thread and one consumer thread; no locks. A buffer that does not fit is dropped and
// counted, so the capture thread never waits.
class FragmentInbox {
public:
    struct Fragment {
        AudioBufferView view;
        std::optional<std::chrono::system_clock::time_point> serverLostSince;
        std::int64_t frameCount = 0; // 0 without data or frame size
    };

    FragmentInbox(std::size_t byteCapacity, std::size_t fragmentCapacity);
    FragmentInbox(const FragmentInbox&) = delete;
    FragmentInbox& operator=(const FragmentInbox&) = delete;

    // Producer thread. False when the buffer was dropped for want of room.
    bool push(const AudioBuffer& buffer);
    // Producer thread: buffers dropped so far.
    std::uint64_t droppedCount() const { return m_dropped.load(std::memory_order_relaxed); }

    // Any thread: buffers waiting, as of some moment during the call.
    std::size_t size() const { return m_headTail.load() - m_headHead.load(); }
    // Any thread: frames in the buffers waiting, as of some moment during the call.
    std::int64_t pendingFrames() const { return m_pendingFrames.load(); }

    // Consumer thread. The oldest buffer, valid until pop(); nullopt when empty.
    std::optional<Fragment> front() const;
    void pop();

private:
    struct Header {
        double presentationTimeSeconds = 0;
        std::optional<AudioStreamDescription> description;
        bool hasData = false;
        std::size_t offset = 0; // absolute byte position of the data
        std::size_t size = 0;
        std::int64_t frameCount = 0;
        std::optional<std::chrono::system_clock::time_point> serverLostSince;
    };

    std::vector<std::byte> m_bytes;
    std::vector<Header> m_headers;
    // Absolute counts: positions are taken modulo the capacities. Sequentially consistent, so a
    // consumer that clears its wake-up flag and then reads the tail sees every push whose
    // producer found the flag still set.
    std::atomic<std::size_t> m_headTail{0}; // headers pushed
    std::atomic<std::size_t> m_headHead{0}; // headers popped
    std::atomic<std::size_t> m_byteRead{0}; // bytes released by the consumer
    std::size_t m_byteWrite = 0;            // producer only
    std::atomic<std::int64_t> m_pendingFrames{0};
    std::atomic<std::uint64_t> m_dropped{0};
};
