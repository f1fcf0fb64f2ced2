#pragma once

#include <cstdint>
#include <vector>

// Interleaved stereo ring of 32-bit floats on the mixer's frame clock: frame f lives in slot
// f mod frames (slot 0 for every frame when frames < 1). Slots keep their last value; nothing
// is cleared while recording. Engine queue only.
class FloatRing {
public:
    explicit FloatRing(std::int64_t frames)
        : m_frames(frames), m_buffer(std::size_t(frames > 0 ? frames : 1) * 2, 0.0f) {}

    std::int64_t frames() const { return m_frames; }

    std::int64_t slot(std::int64_t frame) const {
        if (m_frames < 1)
            return 0;
        const std::int64_t s = frame % m_frames;
        return s < 0 ? s + m_frames : s;
    }

    void write(std::int64_t frame, float left, float right) {
        const std::int64_t s = slot(frame);
        m_buffer[std::size_t(2 * s)] = left;
        m_buffer[std::size_t(2 * s + 1)] = right;
    }
    float left(std::int64_t frame) const { return m_buffer[std::size_t(2 * slot(frame))]; }
    float right(std::int64_t frame) const { return m_buffer[std::size_t(2 * slot(frame) + 1)]; }

    // For runs of consecutive frames without a division per frame: the slot after `slot`.
    std::int64_t nextSlot(std::int64_t slot) const { return slot + 1 >= m_frames ? 0 : slot + 1; }
    void writeSlot(std::int64_t slot, float left, float right) {
        m_buffer[std::size_t(2 * slot)] = left;
        m_buffer[std::size_t(2 * slot + 1)] = right;
    }
    const float* slotData(std::int64_t slot) const { return m_buffer.data() + 2 * slot; }
    // Consecutive frames from `slot` before the ring wraps: slotData(slot) holds them in order.
    std::int64_t slotsToEnd(std::int64_t slot) const { return m_frames < 1 ? 1 : m_frames - slot; }

    const std::vector<float>& buffer() const { return m_buffer; }

private:
    std::int64_t m_frames;
    std::vector<float> m_buffer;
};
