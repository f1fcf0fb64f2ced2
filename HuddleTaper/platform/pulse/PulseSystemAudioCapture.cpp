/*
 * Turns one snapshot of the sound server into a list of capture choices and builds a stream for
 * whichever is picked. The listing runs on a pool thread with its own copies of the server string
 * and the chosen name, so it no longer needs this object. A display's identifier is the sink name,
 * which makeStream hands on unchanged.
 */
#include "PulseSystemAudioCapture.h"

#include "PulseQuery.h"
#include "PulseSystemAudioStream.h"
#include "base/Dispatch.h"

PulseSystemAudioCapture::PulseSystemAudioCapture(std::string server, ChosenDevice chosen)
    : m_server(std::move(server)), m_chosen(std::move(chosen)) {}

void PulseSystemAudioCapture::getShareableContent(ContentCompletion completion) {
    // Asked before the hop to the pool, so the callback runs on the caller's thread; an unset
    // callback counts as no choice.
    const std::string chosen = m_chosen ? m_chosen() : std::string();
    Dispatch::globalAsync([server = m_server, chosen, completion = std::move(completion)] {
        Result<PulseServerSnapshot> snapshot = PulseQuery::snapshot(server);
        if (!snapshot.ok()) {
            completion(std::nullopt, snapshot.error());
            return;
        }
        ShareableContent content;
        const PulseServerSnapshot& s = snapshot.value();
        // The chosen sink comes first even while it is missing: its stream stands in with the
        // default until it is back.
        if (!chosen.empty()) {
            const PulseDevice* named = s.sink(chosen);
            content.displays.push_back({chosen, named ? named->description : chosen});
        }
        // Left out when it is the chosen sink, so it is not listed twice: with sinks A, B, C,
        // default A and chosen C, the order is C, A, B.
        if (const PulseDevice* def = s.sink(s.defaultSinkName); def && def->name != chosen)
            content.displays.push_back({def->name, def->description});
        for (const PulseDevice& sink : s.sinks)
            if (sink.name != s.defaultSinkName && sink.name != chosen)
                content.displays.push_back({sink.name, sink.description});
        completion(std::move(content), std::nullopt);
    });
}

std::unique_ptr<SystemAudioStream>
PulseSystemAudioCapture::makeStream(const CaptureDisplay& display,
                                    const SystemAudioStreamConfiguration& config) {
    return std::make_unique<PulseSystemAudioStream>(display.identifier, config, m_server);
}
