#pragma once

#include "platform/PermissionProvider.h"
#include "platform/SoundServer.h"

#include <memory>

// The recording rights as the sound server grants them: Linux has no prompt for either, so a
// right is held exactly when the server can serve it. Screen (system-audio) capture: the
// server answers and has a default sink. Microphone: the server answers and has a default
// source. Everything is read from the subscribed connection's cached state; a server that does
// not answer leaves both unknown, never denied.
class PulsePermissionProvider : public PermissionProvider {
public:
    // Main thread. server must outlive the provider.
    explicit PulsePermissionProvider(std::shared_ptr<SoundServer> server);
    ~PulsePermissionProvider() override;

    // Main thread, all of them.
    bool preflightScreenCaptureAccess() override;
    // Nothing to ask on Linux: answers from the cached state.
    bool requestScreenCaptureAccess() override;
    MicrophoneAuthorization microphoneAuthorization() override;
    // The completion runs on the main thread at a later turn of the event loop.
    void requestMicrophoneAccess(std::function<void(bool granted)> completion) override;
    SoundServerStatus serverStatus() override;
    void setChangeHandler(std::function<void()> changed) override;
    // Any thread.
    void retry() override;

    static bool screenCaptureRightFrom(const SoundServerState& state);
    static MicrophoneAuthorization microphoneAuthorizationFrom(const SoundServerState& state);

private:
    std::shared_ptr<SoundServer> m_server;
    std::shared_ptr<std::function<void()>> m_changed;
    int m_subscription = 0;
};
