#include "PulsePermissionProvider.h"

#include "PulseMicrophoneCapture.h"
#include "base/Dispatch.h"

PulsePermissionProvider::PulsePermissionProvider(std::string server)
    : m_server(std::move(server)) {}

bool PulsePermissionProvider::screenCaptureRightFrom(const Result<PulseServerSnapshot>& snapshot) {
    if (!snapshot.ok())
        return false;
    const PulseDevice* sink = snapshot.value().sink(snapshot.value().defaultSinkName);
    return sink && !sink->monitorSourceName.empty();
}

bool PulsePermissionProvider::preflightScreenCaptureAccess() {
    return screenCaptureRightFrom(PulseQuery::snapshot(m_server));
}

bool PulsePermissionProvider::requestScreenCaptureAccess() {
    return preflightScreenCaptureAccess();
}

MicrophoneAuthorization PulsePermissionProvider::microphoneAuthorization() {
    return PulseMicrophoneCapture::authorizationFrom(PulseQuery::snapshot(m_server));
}

void PulsePermissionProvider::requestMicrophoneAccess(
    std::function<void(bool granted)> completion) {
    Dispatch::globalAsync([server = m_server, completion = std::move(completion)] {
        const bool granted =
            PulseMicrophoneCapture::authorizationFrom(PulseQuery::snapshot(server)) ==
            MicrophoneAuthorization::authorized;
        Dispatch::mainAsync([completion, granted] {
            if (completion)
                completion(granted);
        });
    });
}
