#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <string>

// What decoding a whole audio file gave: the length that players will actually play, which is
// what recordings are checked by (a container's stated duration can disagree with it).
struct DecodedAudio {
    std::int64_t frameCount = 0; // after the container's priming trim
    std::int64_t packetCount = 0;
    int errorCount = 0; // packets that did not decode, and a read error ending early
    int sampleRateHz = 0;
    int channelCount = 0;
    std::string codecName;

    // Decodes the first audio stream of `path`. Fails only when the file cannot be opened as
    // audio at all. Any thread; blocking (about a second per hour of AAC).
    static Result<DecodedAudio> decodeFile(const std::string& path);
};
