/*
 * Runs one PulseRecorder at a time for a microphone and replaces it on each new start. The mutex
 * guards only the m_recorder pointer; stopping and querying the recorder happen outside it, on a
 * local shared_ptr.
 */
#include "PulseMicrophoneSession.h"

#include "PulseRecorder.h"

PulseMicrophoneSession::PulseMicrophoneSession(std::string sourceName, std::string server,
                                               MicrophoneCapture::BufferHandler handler)
    : m_sourceName(std::move(sourceName)), m_server(std::move(server)),
      m_handler(std::move(handler)) {}

PulseMicrophoneSession::~PulseMicrophoneSession() {
    stopRunning();
}

void PulseMicrophoneSession::startRunning() {
    std::lock_guard lock(m_mutex);
    // Starting twice is harmless: a live recorder is kept, and one that has stopped is replaced by
    // a new one.
    if (m_recorder && !m_recorder->isStopped())
        return;
    PulseRecorder::Config config;
    config.target = PulseRecorder::Target::source;
    config.device = m_sourceName;
    config.channelCount = 1;
    config.server = m_server;
    config.streamName = "Parlotte microphone";
    // Calling an empty std::function throws, so a missing handler becomes one that does nothing.
    MicrophoneCapture::BufferHandler handler = m_handler ? m_handler : [](const AudioBuffer&) {};
    m_recorder = std::make_shared<PulseRecorder>(std::move(config), std::move(handler));
    // A server that is away now is retried for as long as the session runs; the buffers are
    // silence meanwhile, so there is nothing to report here.
    (void)m_recorder->start();
}

void PulseMicrophoneSession::stopRunning() {
    std::shared_ptr<PulseRecorder> recorder;
    {
        std::lock_guard lock(m_mutex);
        // Moving the pointer out leaves m_recorder null, so a second stop finds nothing to do, and
        // no other caller waits on the mutex while the recorder stops.
        recorder = std::move(m_recorder);
    }
    if (recorder)
        recorder->stop();
}

std::string PulseMicrophoneSession::attachedSource() const {
    std::shared_ptr<PulseRecorder> recorder;
    {
        std::lock_guard lock(m_mutex);
        recorder = m_recorder;
    }
    return recorder ? recorder->attachedSource() : std::string();
}
