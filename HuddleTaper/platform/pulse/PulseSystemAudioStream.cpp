/*
 * Runs a system-audio stream on one PulseRecorder that startCapture creates, with the handler
 * stored earlier by addAudioOutput. The mutex covers the handler and the recorder pointer only;
 * calls into the recorder go through a shared copy after the lock is released, so a callback that
 * re-enters this stream meets no lock held here. The recorder stays in place after a stop, so a
 * stream captures once and a later start completes with PA_ERR_BADSTATE.
 */
#include "PulseSystemAudioStream.h"

#include "PulseQuery.h"
#include "PulseRecorder.h"
#include "base/Dispatch.h"

#include <pulse/error.h>

PulseSystemAudioStream::PulseSystemAudioStream(std::string sinkName,
                                               SystemAudioStreamConfiguration config,
                                               std::string server)
    : m_sinkName(std::move(sinkName)), m_config(config), m_server(std::move(server)) {}

PulseSystemAudioStream::~PulseSystemAudioStream() {
    std::shared_ptr<PulseRecorder> recorder;
    {
        std::lock_guard lock(m_mutex);
        // Moved out under the lock and stopped outside it; the local reference keeps the recorder
        // alive until stop returns.
        recorder = std::move(m_recorder);
    }
    if (recorder)
        recorder->stop();
}

Result<void> PulseSystemAudioStream::addAudioOutput(BufferHandler handler) {
    std::lock_guard lock(m_mutex);
    if (m_recorder)
        return Error{PulseQuery::kErrorDomain, PA_ERR_BADSTATE, "The stream is already capturing."};
    if (!handler)
        return Error{PulseQuery::kErrorDomain, PA_ERR_INVALID, "No audio output handler."};
    m_handler = std::move(handler);
    return {};
}

void PulseSystemAudioStream::startCapture(Completion completion) {
    std::shared_ptr<PulseRecorder> recorder;
    {
        std::lock_guard lock(m_mutex);
        if (m_recorder) {
            Dispatch::globalAsync([completion] {
                if (completion)
                    completion(Error{PulseQuery::kErrorDomain, PA_ERR_BADSTATE,
                                     "The stream is already capturing."});
            });
            return;
        }
        PulseRecorder::Config config;
        config.target = PulseRecorder::Target::sinkMonitor;
        config.device = m_sinkName;
        // A zero or negative channel count means stereo.
        config.channelCount = m_config.channelCount > 0 ? m_config.channelCount : 2;
        config.server = m_server;
        config.streamName = "Parlotte system audio";
        // Without an output the stream still runs, so start and stop behave the same.
        BufferHandler handler = m_handler ? m_handler : [](const AudioBuffer&) {};
        // Stored under the same lock as the check above and before it is started, so of two
        // concurrent starts one gets the error, and a concurrent stop already finds the recorder.
        m_recorder = std::make_shared<PulseRecorder>(std::move(config), std::move(handler));
        recorder = m_recorder;
    }
    Result<void> started = recorder->start([completion](std::optional<Error> error) {
        if (completion)
            completion(std::move(error));
    });
    // A start that fails at once reports through the pool, not inside the caller's own call. The
    // recorder is kept even then.
    if (!started.ok())
        Dispatch::globalAsync([completion, error = started.error()] {
            if (completion)
                completion(error);
        });
}

void PulseSystemAudioStream::stopCapture(Completion completion) {
    std::shared_ptr<PulseRecorder> recorder;
    {
        std::lock_guard lock(m_mutex);
        recorder = m_recorder;
    }
    // Stopping a stream that was never started still completes, without an error.
    if (recorder)
        recorder->stop();
    // Never inline: the caller may release this stream from its completion.
    Dispatch::globalAsync([completion] {
        if (completion)
            completion(std::nullopt);
    });
}

std::string PulseSystemAudioStream::attachedSource() const {
    std::shared_ptr<PulseRecorder> recorder;
    {
        std::lock_guard lock(m_mutex);
        recorder = m_recorder;
    }
    return recorder ? recorder->attachedSource() : std::string();
}
