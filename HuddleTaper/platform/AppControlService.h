#pragma once

#include "Result.h"

#include <functional>
#include <string>
#include <vector>

// The one running instance of the app, reachable from other processes: a second start hands
// its command line over, scripts start and stop recordings and read the recorder's state.
// Main thread.
class AppControlService {
public:
    // What a caller sees of the recorder.
    struct State {
        bool isRecording = false;
        bool isPaused = false;
        std::string recordingStartDate; // ISO 8601; empty when not recording
        std::string lastError;
        std::string latestRecordingPath; // empty when there is none
    };

    // What the running instance does for its callers; every call on the main thread.
    struct Handlers {
        std::function<void()> startRecording;
        std::function<void()> stopRecording;
        std::function<void()> toggleRecording;
        std::function<void()> pauseRecording;
        std::function<void()> resumeRecording;
        // A later start's command line, program name first.
        std::function<void(const std::vector<std::string>& arguments)> handleCommandLine;
        std::function<State()> state;
    };

    // publish() fails with this code when another instance already holds the name.
    static constexpr int kAlreadyRunning = 1;
    // sendCommandLine() and queryState() fail with this code when no instance runs.
    static constexpr int kNotRunning = 2;

    virtual ~AppControlService() = default;

    // Makes this process the running instance. Fails with kAlreadyRunning when another one is,
    // or with the bus's reason when there is no session bus.
    virtual Result<void> publish(Handlers handlers) = 0;
    // After publish(): the state may have changed; watchers are told what differs.
    virtual void stateChanged() = 0;

    // From another process: hands a command line to the running instance, which has handled it
    // when this returns.
    virtual Result<void> sendCommandLine(const std::vector<std::string>& arguments) = 0;
    virtual Result<State> queryState() = 0;
};
