#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// What a delivered PCM buffer says about its bytes.
struct AudioStreamDescription {
    static constexpr std::uint32_t kFormatLinearPCM = 0x6C70636D; // 'lpcm'
    static constexpr std::uint32_t kFormatFlagIsFloat = 1;

    double sampleRateHz = 0;
    std::uint32_t formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
};

// One buffer handed from a capture source to the engine. Times are seconds on the host's
// monotonic clock, the same clock for every source. A buffer can lack data or a description;
// the mixer drops such buffers.
struct AudioBuffer {
    double presentationTimeSeconds = 0;
    std::optional<AudioStreamDescription> description;
    std::optional<std::vector<std::byte>> data;
    // Set on the silence a source hands on while its sound server is gone: when it went.
    std::optional<std::chrono::system_clock::time_point> serverLostSince;
};
