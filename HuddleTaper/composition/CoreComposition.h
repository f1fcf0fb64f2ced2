#pragma once

#include <optional>
#include <string>

// The object graph of a process without a display (parlotte-record), and the part of the app's
// graph that records. Main thread, once, after the Qt application object exists.

// Fills services() with the real parts that need no desktop session: QSettings preferences,
// PulseAudio capture, the FFmpeg writer (loaded at the first recording), the local notes library,
// folder bookmarks, free space and the autostart entry.
// The devices recorded are the ones the preferences name, unless this process was given its own.
struct CoreDeviceChoice {
    std::optional<std::string> microphone;  // a source's name; empty: the default
    std::optional<std::string> systemAudio; // a sink's name; empty: the default
};
void installCoreServices(const CoreDeviceChoice& devices = {});

// Builds the recording file manager and the capture engine from what services() holds, with the
// engine's note creation wired to note composition, and installs them as the shared instances.
void buildRecordingGraph();
