/*
 * Moves audio buffers between two threads through paired rings, one of sample bytes and one of
 * headers. push copies the samples, fills a header, then advances the tail; front exposes the
 * oldest entry in place, and pop hands its header slot and bytes back to the producer. Positions
 * only grow and are reduced modulo capacity on access, so a full ring and an empty one stay
 * distinct.
 */
#include "capture/FragmentInbox.h"

#include <cstring>

FragmentInbox::FragmentInbox(std::size_t byteCapacity, std::size_t fragmentCapacity)
    : m_bytes(byteCapacity > 0 ? byteCapacity : 1),
      m_headers(fragmentCapacity > 0 ? fragmentCapacity : 1) {}

bool FragmentInbox::push(const AudioBuffer& buffer) {
    const std::size_t tail = m_headTail.load();
    if (tail - m_headHead.load() >= m_headers.size()) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const std::size_t capacity = m_bytes.size();
    const std::size_t size = buffer.data ? buffer.data->size() : 0;
    std::size_t start = m_byteWrite;
    if (size > 0) {
        // With capacity 100, start 90 and size 20, start moves to 100, which is offset 0; the copy
        // then needs m_byteRead to be at least 20. m_byteWrite changes only after the copy, so a
        // dropped buffer uses up no space.
        if (start % capacity + size > capacity)
            start += capacity - start % capacity; // keep it contiguous: skip the ring's tail
        if (size > capacity || start + size - m_byteRead.load() > capacity) {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        std::memcpy(m_bytes.data() + start % capacity, buffer.data->data(), size);
        m_byteWrite = start + size;
    }
    Header& h = m_headers[tail % m_headers.size()];
    h.presentationTimeSeconds = buffer.presentationTimeSeconds;
    h.description = buffer.description;
    h.hasData = buffer.data.has_value();
    h.offset = start;
    h.size = size;
    h.serverLostSince = buffer.serverLostSince;
    h.frameCount = buffer.description && buffer.description->bytesPerFrame > 0
                       ? std::int64_t(size / buffer.description->bytesPerFrame)
                       : 0;
    // Counted before the tail is published, so pop cannot subtract these frames first and drive
    // the total negative.
    m_pendingFrames.fetch_add(h.frameCount);
    m_headTail.store(tail + 1);
    return true;
}

std::optional<FragmentInbox::Fragment> FragmentInbox::front() const {
    const std::size_t head = m_headHead.load();
    if (head == m_headTail.load())
        return std::nullopt;
    const Header& h = m_headers[head % m_headers.size()];
    Fragment f;
    f.view.presentationTimeSeconds = h.presentationTimeSeconds;
    f.view.description = h.description ? &*h.description : nullptr;
    if (h.hasData) {
        // Present but empty still reads as a buffer with data.
        f.view.data = m_bytes.data() + (h.size > 0 ? h.offset % m_bytes.size() : 0);
        f.view.size = h.size;
    }
    f.serverLostSince = h.serverLostSince;
    f.frameCount = h.frameCount;
    return f;
}

void FragmentInbox::pop() {
    const std::size_t head = m_headHead.load();
    if (head == m_headTail.load())
        return;
    const Header& h = m_headers[head % m_headers.size()];
    // Offsets are absolute, so this also frees any tail bytes skipped before the buffer.
    if (h.size > 0)
        m_byteRead.store(h.offset + h.size);
    m_pendingFrames.fetch_sub(h.frameCount);
    // Must come last: once the head advances, push may overwrite the header h refers to.
    m_headHead.store(head + 1);
}
