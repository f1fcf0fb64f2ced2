#pragma once

#include "MicrophoneCapture.h"

#include <functional>

// The system rights recording needs. Requests answer on the main thread.
class PermissionProvider {
public:
    virtual ~PermissionProvider() = default;
    // Screen (system-audio) capture right held right now.
    virtual bool preflightScreenCaptureAccess() = 0;
    // Asks for it; returns whether it is held afterwards.
    virtual bool requestScreenCaptureAccess() = 0;
    virtual MicrophoneAuthorization microphoneAuthorization() = 0;
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> completion) = 0;
};
