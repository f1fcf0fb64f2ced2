#pragma once

#include "PulseQuery.h"
#include "platform/MicrophoneCapture.h"

#include <functional>
#include <string>

// The microphone is the sound server's default source. Any thread; each query waits at most
// about two seconds for the server.
class PulseMicrophoneCapture : public MicrophoneCapture {
public:
    // The source the user chose by name; empty for the default. Called on the caller's thread.
    using ChosenDevice = std::function<std::string()>;

    // server: a libpulse server string; empty for the user's default server.
    explicit PulseMicrophoneCapture(std::string server = {}, ChosenDevice chosen = {});

    // authorized when the server answers and has a default source; denied otherwise (no
    // server, or nothing to record from). Linux asks no one, so never notDetermined.
    MicrophoneAuthorization authorizationStatus() override;
    // The chosen source when there is one (present or not: a missing one is stood in for by
    // the default while recording), else the default source.
    std::optional<MicrophoneDevice> defaultDevice() override;
    std::variant<std::unique_ptr<MicrophoneSession>, SessionError>
    makeSession(const MicrophoneDevice& device, BufferHandler handler) override;

    static MicrophoneAuthorization authorizationFrom(const Result<PulseServerSnapshot>& snapshot);

private:
    std::string m_server;
    ChosenDevice m_chosen;
};
