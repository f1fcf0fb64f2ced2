#pragma once

#include "platform/SystemAudioCapture.h"

#include <functional>
#include <string>

// System audio from the sound server: the "displays" are its sinks, the default sink first; a
// stream captures a sink's monitor. Any thread.
class PulseSystemAudioCapture : public SystemAudioCapture {
public:
    // The sink the user chose by name; empty for the default. Called on the caller's thread.
    using ChosenDevice = std::function<std::string()>;

    // server: a libpulse server string; empty for the user's default server.
    explicit PulseSystemAudioCapture(std::string server = {}, ChosenDevice chosen = {});

    // Completion on a pool thread, exactly once, within about two seconds. An unreachable
    // server is an error whose message is the server's own ("Connection refused", "Timeout").
    void getShareableContent(ContentCompletion completion) override;
    std::unique_ptr<SystemAudioStream>
    makeStream(const CaptureDisplay& display,
               const SystemAudioStreamConfiguration& config) override;

private:
    std::string m_server;
    ChosenDevice m_chosen;
};
