#pragma once

#include "platform/MicrophoneCapture.h"

#include <memory>
#include <mutex>
#include <string>

class PulseRecorder;

// A running capture of one source, mono float32 at 48 kHz (the mix reads one microphone
// channel; the server downmixes a stereo source for us), continuous and stamped on
// CLOCK_MONOTONIC. When the source was the server's default it follows the default source.
//
// Threads: any thread; from the capture's own callback thread only stopRunning and
// destruction. Buffers arrive on the capture thread.
class PulseMicrophoneSession : public MicrophoneSession {
public:
    PulseMicrophoneSession(std::string sourceName, std::string server,
                           MicrophoneCapture::BufferHandler handler);
    ~PulseMicrophoneSession() override;

    // Starts delivering; a session stopped before may be started again.
    void startRunning() override;
    // When it returns no buffer will be delivered any more.
    void stopRunning() override;

    // The source being recorded right now; empty while reconnecting or stopped.
    std::string attachedSource() const;

private:
    std::string m_sourceName;
    std::string m_server;
    MicrophoneCapture::BufferHandler m_handler;
    mutable std::mutex m_mutex; // guards m_recorder against start/stop from two threads
    std::shared_ptr<PulseRecorder> m_recorder;
};
