#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whether the sound server can be asked right now. connecting: no answer yet (starting, or
// reconnecting after the server went away or stopped answering); what it would say is unknown.
enum class SoundServerStatus { connecting, ready, unreachable };

struct SoundDevice {
    std::string name;        // the server's name, stable across restarts
    std::string description; // what the user sees
    bool isMonitor = false;  // sources only: a sink's monitor

    bool operator==(const SoundDevice&) const = default;
};

// Another program's recording stream (a source output).
struct SoundCaptureStream {
    std::uint32_t index = 0;
    std::string sourceName;
    std::string applicationName;
    std::string processBinary;
    bool isOwn = false; // one of Parlotte's own streams

    bool operator==(const SoundCaptureStream&) const = default;
};

// What the sound server has, as last read over the long-lived connection.
struct SoundServerState {
    SoundServerStatus status = SoundServerStatus::connecting;
    std::string defaultSinkName;
    std::string defaultSourceName;
    std::vector<SoundDevice> sinks;   // in the server's order
    std::vector<SoundDevice> sources; // in the server's order, monitors included
    std::vector<SoundCaptureStream> captureStreams;

    bool operator==(const SoundServerState&) const = default;

    const SoundDevice* sink(const std::string& name) const {
        for (const auto& d : sinks)
            if (d.name == name)
                return &d;
        return nullptr;
    }
    const SoundDevice* source(const std::string& name) const {
        for (const auto& d : sources)
            if (d.name == name)
                return &d;
        return nullptr;
    }
};
