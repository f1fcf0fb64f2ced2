#include "PulseSystemAudioCapture.h"

#include "PulseQuery.h"
#include "PulseSystemAudioStream.h"
#include "base/Dispatch.h"

PulseSystemAudioCapture::PulseSystemAudioCapture(std::string server)
    : m_server(std::move(server)) {}

void PulseSystemAudioCapture::getShareableContent(ContentCompletion completion) {
    Dispatch::globalAsync([server = m_server, completion = std::move(completion)] {
        Result<PulseServerSnapshot> snapshot = PulseQuery::snapshot(server);
        if (!snapshot.ok()) {
            completion(std::nullopt, snapshot.error());
            return;
        }
        ShareableContent content;
        const PulseServerSnapshot& s = snapshot.value();
        if (const PulseDevice* def = s.sink(s.defaultSinkName))
            content.displays.push_back({def->name, def->description});
        for (const PulseDevice& sink : s.sinks)
            if (sink.name != s.defaultSinkName)
                content.displays.push_back({sink.name, sink.description});
        completion(std::move(content), std::nullopt);
    });
}

std::unique_ptr<SystemAudioStream>
PulseSystemAudioCapture::makeStream(const CaptureDisplay& display,
                                    const SystemAudioStreamConfiguration& config) {
    return std::make_unique<PulseSystemAudioStream>(display.identifier, config, m_server);
}
