#pragma once

#include "AudioBuffer.h"
#include "Result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The audio the computer plays. A "display" is a place whose output can be captured; on Linux
// it is a sound-server sink, the default sink first.
struct CaptureDisplay {
    std::string identifier;
    std::string name;
};

struct ShareableContent {
    std::vector<CaptureDisplay> displays;
};

struct SystemAudioStreamConfiguration {
    bool capturesAudio = true;
    bool excludesCurrentProcessAudio = false;
    int sampleRateHz = 48000;
    int channelCount = 2;
};

// One capture stream. Completions and buffers arrive on a thread of the capture layer; the
// engine hops to its own queue. Buffers are continuous: gaps are filled with stamped silence.
class SystemAudioStream {
public:
    // Called on the capture thread; the buffer is only valid during the call.
    using BufferHandler = std::function<void(const AudioBuffer&)>;
    using Completion = std::function<void(std::optional<Error>)>;

    virtual ~SystemAudioStream() = default;
    virtual Result<void> addAudioOutput(BufferHandler handler) = 0;
    virtual void startCapture(Completion completion) = 0;
    virtual void stopCapture(Completion completion) = 0;
};

class SystemAudioCapture {
public:
    using ContentCompletion =
        std::function<void(std::optional<ShareableContent>, std::optional<Error>)>;

    virtual ~SystemAudioCapture() = default;
    // Completion on any thread, exactly once.
    virtual void getShareableContent(ContentCompletion completion) = 0;
    virtual std::unique_ptr<SystemAudioStream>
    makeStream(const CaptureDisplay& display, const SystemAudioStreamConfiguration& config) = 0;
};
