#pragma once

#include "platform/AssetWriter.h"

#include <cstdint>

// Test signals in the mixer's block format (48 kHz interleaved stereo float, time in frames).
namespace WriterSignals {

constexpr int kRate = 48000;
constexpr std::int64_t kBlockFrames = 1024;

AudioStreamDescription mixerFormat();

// Left: 440 Hz at 0.5, right: 1000 Hz at 0.3, so a swapped channel shows at once.
void tone(std::int64_t firstFrame, std::int64_t frameCount, float* interleaved);
// Broadband noise at about 0.3 RMS, which keeps the coder at its full bit rate.
void noise(std::int64_t firstFrame, std::int64_t frameCount, float* interleaved);

// A block of `frameCount` frames of `generator` starting at `firstFrame`, stamped with
// presentation time `ptsFrame` (defaults to firstFrame).
PcmSampleBuffer block(void (*generator)(std::int64_t, std::int64_t, float*),
                      std::int64_t firstFrame, std::int64_t frameCount, std::int64_t ptsFrame = -1);

} // namespace WriterSignals
