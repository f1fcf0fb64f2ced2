/*
 * Derives both recording rights from the sound server's current state and passes its state changes
 * on to one handler. The static functions hold the rules, and the instance methods apply them to
 * m_server->state(). The subscription made in the constructor lasts until the destructor removes
 * it.
 */
#include "PulsePermissionProvider.h"

#include "base/Dispatch.h"

PulsePermissionProvider::PulsePermissionProvider(std::shared_ptr<SoundServer> server)
    : m_server(std::move(server)), m_changed(std::make_shared<std::function<void()>>()) {
    // The callback captures the shared handler slot, not this, so it never touches a destroyed
    // provider. It reads the slot on each call, so a handler set or replaced later takes effect
    // without subscribing again.
    m_subscription = m_server->subscribe([changed = m_changed](const SoundServerState&) {
        if (*changed)
            (*changed)();
    });
}

PulsePermissionProvider::~PulsePermissionProvider() {
    m_server->unsubscribe(m_subscription);
}

bool PulsePermissionProvider::screenCaptureRightFrom(const SoundServerState& state) {
    return state.status == SoundServerStatus::ready && state.sink(state.defaultSinkName);
}

MicrophoneAuthorization
PulsePermissionProvider::microphoneAuthorizationFrom(const SoundServerState& state) {
    // The source lookup counts only once the server is ready; before that a missing source proves
    // nothing, so the answer stays open.
    if (state.status != SoundServerStatus::ready)
        return MicrophoneAuthorization::notDetermined;
    return state.source(state.defaultSourceName) ? MicrophoneAuthorization::authorized
                                                 : MicrophoneAuthorization::denied;
}

bool PulsePermissionProvider::preflightScreenCaptureAccess() {
    return screenCaptureRightFrom(m_server->state());
}

bool PulsePermissionProvider::requestScreenCaptureAccess() {
    return preflightScreenCaptureAccess();
}

MicrophoneAuthorization PulsePermissionProvider::microphoneAuthorization() {
    return microphoneAuthorizationFrom(m_server->state());
}

void PulsePermissionProvider::requestMicrophoneAccess(
    std::function<void(bool granted)> completion) {
    // The answer is fixed now and only its delivery is deferred, so a state change in between is
    // not reflected. The posted lambda does not use this and may outlive the provider.
    const bool granted = microphoneAuthorization() == MicrophoneAuthorization::authorized;
    Dispatch::mainAsync([completion = std::move(completion), granted] {
        if (completion)
            completion(granted);
    });
}

SoundServerStatus PulsePermissionProvider::serverStatus() {
    return m_server->state().status;
}

void PulsePermissionProvider::setChangeHandler(std::function<void()> changed) {
    *m_changed = std::move(changed);
}

void PulsePermissionProvider::retry() {
    m_server->reconnect();
}
