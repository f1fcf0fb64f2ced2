#pragma once

#include "PulseQuery.h"
#include "platform/PermissionProvider.h"

#include <string>

// The recording rights as the sound server grants them: Linux has no prompt for either, so a
// right is held exactly when the server can serve it. Screen (system-audio) capture: the
// server answers and its default sink has a monitor. Microphone: the server answers and has a
// default source; denied otherwise. Each check waits at most about two seconds.
class PulsePermissionProvider : public PermissionProvider {
public:
    // server: a libpulse server string; empty for the user's default server.
    explicit PulsePermissionProvider(std::string server = {});

    // Any thread.
    bool preflightScreenCaptureAccess() override;
    // Any thread. Nothing to ask on Linux: checks again and answers.
    bool requestScreenCaptureAccess() override;
    // Any thread.
    MicrophoneAuthorization microphoneAuthorization() override;
    // Any thread. Checks again off the calling thread; the completion runs on the main thread.
    void requestMicrophoneAccess(std::function<void(bool granted)> completion) override;

    static bool screenCaptureRightFrom(const Result<PulseServerSnapshot>& snapshot);

private:
    std::string m_server;
};
