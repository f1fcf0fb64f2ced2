/*
 * Answers microphone questions from a fresh server snapshot per call and builds recording
 * sessions. Nothing is cached, so two calls in a row can disagree when the server changes between
 * them. A device found by defaultDevice() is passed to makeSession(), which uses only its
 * identifier.
 */
#include "PulseMicrophoneCapture.h"

#include "PulseMicrophoneSession.h"

PulseMicrophoneCapture::PulseMicrophoneCapture(std::string server, ChosenDevice chosen)
    : m_server(std::move(server)), m_chosen(std::move(chosen)) {}

MicrophoneAuthorization
PulseMicrophoneCapture::authorizationFrom(const Result<PulseServerSnapshot>& snapshot) {
    // No snapshot means no connection: the server is missing, not the microphone.
    if (!snapshot.ok())
        return MicrophoneAuthorization::serverUnreachable;
    const PulseServerSnapshot& s = snapshot.value();
    // The default source must be named and also appear in the source list. A user's chosen source
    // plays no part here.
    if (s.defaultSourceName.empty() || !s.source(s.defaultSourceName))
        return MicrophoneAuthorization::denied;
    return MicrophoneAuthorization::authorized;
}

MicrophoneAuthorization PulseMicrophoneCapture::authorizationStatus() {
    return authorizationFrom(PulseQuery::snapshot(m_server));
}

std::optional<MicrophoneDevice> PulseMicrophoneCapture::defaultDevice() {
    Result<PulseServerSnapshot> snapshot = PulseQuery::snapshot(m_server);
    if (!snapshot.ok())
        return std::nullopt;
    // A chosen name missing from the snapshot is still returned, with the name doubling as
    // description. The snapshot must have succeeded even so.
    if (const std::string chosen = m_chosen ? m_chosen() : std::string(); !chosen.empty()) {
        const PulseDevice* named = snapshot->source(chosen);
        return MicrophoneDevice{chosen, named ? named->description : chosen};
    }
    const PulseDevice* source = snapshot->source(snapshot->defaultSourceName);
    if (!source)
        return std::nullopt;
    return MicrophoneDevice{source->name, source->description};
}

std::variant<std::unique_ptr<MicrophoneSession>, MicrophoneCapture::SessionError>
PulseMicrophoneCapture::makeSession(const MicrophoneDevice& device, BufferHandler handler) {
    // An empty handler is refused here, before a session exists. The session returned below is not
    // yet recording; startRunning() does that.
    if (!handler)
        return SessionError{SessionFailure::cannotAddOutput,
                            Error{PulseQuery::kErrorDomain, 0, "No buffer handler."}};
    return std::unique_ptr<MicrophoneSession>(
        std::make_unique<PulseMicrophoneSession>(device.identifier, m_server, std::move(handler)));
}
