#pragma once

#include "platform/SystemAudioCapture.h"

#include <memory>
#include <mutex>
#include <string>

class PulseRecorder;

// The monitor of one sink as a system-audio stream: float32 stereo (or the configured channel
// count) at 48 kHz, continuous, stamped on CLOCK_MONOTONIC. When the sink was the server's
// default, the stream follows the default sink.
//
// Threads: every method from any thread except the capture's own callback thread, where only
// stopCapture and destruction are allowed. Buffers and the start completion arrive on the
// capture thread; the stop completion arrives on a pool thread after the last buffer.
class PulseSystemAudioStream : public SystemAudioStream {
public:
    PulseSystemAudioStream(std::string sinkName, SystemAudioStreamConfiguration config,
                           std::string server);
    ~PulseSystemAudioStream() override;

    // Before startCapture only; a later call replaces nothing and fails.
    Result<void> addAudioOutput(BufferHandler handler) override;
    // Completes with no error once the server streams to us; with the server's error when it
    // does not within two seconds (capture keeps trying until stopCapture). A stream stopped
    // before that never calls this completion.
    void startCapture(Completion completion) override;
    // Completes, without error, once no buffer will be delivered any more.
    void stopCapture(Completion completion) override;

    // The source being recorded right now; empty while reconnecting or stopped.
    std::string attachedSource() const;

private:
    std::string m_sinkName;
    SystemAudioStreamConfiguration m_config;
    std::string m_server;
    mutable std::mutex m_mutex; // guards the two fields below against start/stop from two threads
    BufferHandler m_handler;
    std::shared_ptr<PulseRecorder> m_recorder;
};
