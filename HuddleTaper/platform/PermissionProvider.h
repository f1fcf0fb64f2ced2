#pragma once

#include "MicrophoneCapture.h"
#include "SoundServerState.h"

#include <functional>

// The system rights recording needs. Every call returns at once from what is already known;
// requests answer on the main thread.
class PermissionProvider {
public:
    virtual ~PermissionProvider() = default;
    // Screen (system-audio) capture right held right now.
    virtual bool preflightScreenCaptureAccess() = 0;
    // Asks for it; returns whether it is held afterwards.
    virtual bool requestScreenCaptureAccess() = 0;
    virtual MicrophoneAuthorization microphoneAuthorization() = 0;
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> completion) = 0;

    // Main thread. Whether the answers above come from a server that answers; when it does not
    // they mean nothing and the rights are unknown.
    virtual SoundServerStatus serverStatus() { return SoundServerStatus::ready; }
    // Main thread. changed runs on the main thread, never inside this call, whenever an answer
    // above may have changed. Replaces the handler set before; empty clears it.
    virtual void setChangeHandler(std::function<void()> changed) { (void)changed; }
    // Any thread. Asks the server again now instead of at the next retry.
    virtual void retry() {}
};
