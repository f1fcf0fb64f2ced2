/*
 * Builds PCM buffers whose every sample is known in advance and keeps what a mixer passes to its
 * writer. A test picks a start time, a frame count and sample values, gets back a filled
 * AudioBuffer, and gives it to the code under test. On the output side a recording writer answers
 * the mixer's questions from plain fields, which the test may change between calls, and keeps the
 * blocks for later checks. The last helper fills a QtTest table with sample values that are not
 * finite or far out of range.
 */
#pragma once

#include "capture/MixerWriterSide.h"
#include "platform/AudioBuffer.h"
#include <QTest>
#include <cfloat>
#include <limits>
#include <utility>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

// Synthetic input for the mixer: interleaved buffers in the formats the sources may deliver.
namespace mixertest {

constexpr std::uint32_t kFormatAAC = 0x61616320;

// Interleaved float32 at 48 kHz, as the sources deliver.
inline AudioStreamDescription floatDescription(std::uint32_t channels) {
    AudioStreamDescription d;
    d.sampleRateHz = 48000;
    d.formatID = AudioStreamDescription::kFormatLinearPCM;
    d.formatFlags = AudioStreamDescription::kFormatFlagIsFloat;
    d.bytesPerFrame = 4 * channels;
    d.channelsPerFrame = channels;
    d.bitsPerChannel = 32;
    return d;
}

// Samples are interleaved: frame f, channel c starts at byte (f * channels + c) * 4. In stereo,
// frame 1 of channel 1 starts at byte 12, and 1024 frames take 8192 bytes.
inline AudioBuffer floatBuffer(double time, std::int64_t frames, std::uint32_t channels,
                               const std::function<float(std::int64_t frame, int channel)>& value) {
    AudioBuffer b;
    b.presentationTimeSeconds = time;
    const AudioStreamDescription d = floatDescription(channels);
    b.description = d;
    std::vector<std::byte> bytes(std::size_t(frames) * d.bytesPerFrame);
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < channels; ++c) {
            const float v = value(f, int(c));
            std::memcpy(bytes.data() + (f * channels + c) * 4, &v, 4);
        }
    b.data = std::move(bytes);
    return b;
}

inline AudioBuffer constant(double time, std::int64_t frames, float value,
                            std::uint32_t channels = 2) {
    return floatBuffer(time, frames, channels, [value](std::int64_t, int) { return value; });
}

// The frame count is implied, interleaved.size() / channels, so the vector should hold whole
// frames. The sample rate is not set here and keeps the description's default.
inline AudioBuffer int16Buffer(double time, const std::vector<std::int16_t>& interleaved,
                               std::uint32_t channels) {
    AudioBuffer b;
    b.presentationTimeSeconds = time;
    AudioStreamDescription d;
    d.formatID = AudioStreamDescription::kFormatLinearPCM;
    d.formatFlags = 0;
    d.bytesPerFrame = 2 * channels;
    d.channelsPerFrame = channels;
    d.bitsPerChannel = 16;
    b.description = d;
    std::vector<std::byte> bytes(interleaved.size() * 2);
    std::memcpy(bytes.data(), interleaved.data(), bytes.size());
    b.data = std::move(bytes);
    return b;
}

// Stands in for the engine's writer fields.
struct RecordingWriterSide final : MixerWriterSide {
    bool writerExists = false;
    bool setupSucceeds = true;
    bool writing = true;
    bool input = true;
    bool ready = true;
    int setupCalls = 0;
    int setupFailures = 0;
    std::vector<PcmSampleBuffer> blocks;

    bool hasWriter() const override { return writerExists; }
    bool setupWriterFromFirstMixedBlock() override {
        ++setupCalls;
        // A refused setup leaves hasWriter() false, so a mixer that asks again sees no writer;
        // setupCalls counts the refused attempts too.
        writerExists = setupSucceeds;
        return setupSucceeds;
    }
    void writerSetupFailed() override { ++setupFailures; }
    bool isWriting() const override { return writing; }
    bool hasInput() const override { return input; }
    bool isReadyForMoreMediaData() const override { return ready; }
    void appendSampleBuffer(PcmSampleBuffer& buffer) override {
        blocks.push_back(std::move(buffer));
        // The block now belongs to the vector. Assigning a new value gives the caller a defined,
        // default buffer in place of a moved-from one.
        buffer = PcmSampleBuffer{};
    }
};

// Rows "system NaN", "mic 1e20", ...: one bad sample value on either source, for a
// `_data` function with the columns inSystem (bool) and value (float).
inline void addBadSampleRows() {
    QTest::addColumn<bool>("inSystem");
    QTest::addColumn<float>("value");
    const std::pair<const char*, float> values[] = {
        {"NaN", std::numeric_limits<float>::quiet_NaN()},
        {"+inf", std::numeric_limits<float>::infinity()},
        {"-inf", -std::numeric_limits<float>::infinity()},
        {"1e20", 1e20f},
        {"FLT_MAX", FLT_MAX},
    };
    // Two sources times five values make ten rows. newRow copies the row name, so the temporary
    // string may go at the end of the statement.
    for (bool system : {true, false})
        for (const auto& [name, value] : values)
            QTest::newRow(qPrintable(QString("%1 %2").arg(system ? "system" : "mic", name)))
                << system << value;
}

} // namespace mixertest
