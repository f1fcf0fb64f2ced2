#pragma once

#include "AudioBuffer.h"
#include "Result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

// serverUnreachable: no sound server answered at all, so there is no microphone to ask about.
enum class MicrophoneAuthorization {
    notDetermined,
    restricted,
    denied,
    authorized,
    serverUnreachable
};

struct MicrophoneDevice {
    std::string identifier;
    std::string name;
};

// A running microphone. Buffers arrive on a thread of the capture layer, continuous (gaps are
// filled with stamped silence).
class MicrophoneSession {
public:
    virtual ~MicrophoneSession() = default;
    virtual void startRunning() = 0;
    virtual void stopRunning() = 0;
};

class MicrophoneCapture {
public:
    // Called on the capture thread; the buffer is only valid during the call.
    using BufferHandler = std::function<void(const AudioBuffer&)>;

    // Why a session could not be built, in the order the engine checks them.
    enum class SessionFailure { inputCreationFailed, cannotAddInput, cannotAddOutput };
    struct SessionError {
        SessionFailure failure;
        Error error; // meaningful for inputCreationFailed
    };

    virtual ~MicrophoneCapture() = default;
    virtual MicrophoneAuthorization authorizationStatus() = 0;
    virtual std::optional<MicrophoneDevice> defaultDevice() = 0;
    // Builds (but does not start) a session delivering the device's audio to handler.
    virtual std::variant<std::unique_ptr<MicrophoneSession>, SessionError>
    makeSession(const MicrophoneDevice& device, BufferHandler handler) = 0;
};
