#pragma once

#include "platform/PermissionProvider.h"

#include <functional>
#include <thread>

// Rights as a test sets them. A request can answer at once, from another thread, or be held
// until the test answers it.
class FakePermissionProvider final : public PermissionProvider {
public:
    bool preflightScreenCaptureAccess() override { return screenHeld; }
    // The user's answer to a prompt comes later: the test sets screenHeld when it does.
    bool requestScreenCaptureAccess() override {
        ++screenRequests;
        return screenHeld;
    }
    MicrophoneAuthorization microphoneAuthorization() override { return microphone; }
    void requestMicrophoneAccess(std::function<void(bool)> completion) override {
        microphone = microphoneAfterPrompt;
        const bool granted = microphone == MicrophoneAuthorization::authorized;
        // Answer from a foreign thread, as a platform callback would.
        std::thread([completion, granted] { completion(granted); }).detach();
    }

    bool screenHeld = false;
    int screenRequests = 0;
    MicrophoneAuthorization microphone = MicrophoneAuthorization::notDetermined;
    MicrophoneAuthorization microphoneAfterPrompt = MicrophoneAuthorization::authorized;
};
