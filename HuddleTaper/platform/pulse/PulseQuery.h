#pragma once

#include "platform/Result.h"

#include <chrono>
#include <string>
#include <vector>

// What the sound server has, read in one short connection.
struct PulseDevice {
    std::string name;
    std::string description;
    std::string monitorSourceName; // sinks only; empty when the sink has no monitor
};

struct PulseServerSnapshot {
    std::string defaultSinkName;
    std::string defaultSourceName;
    std::vector<PulseDevice> sinks;   // in the server's order
    std::vector<PulseDevice> sources; // in the server's order, monitors included

    const PulseDevice* sink(const std::string& name) const;
    const PulseDevice* source(const std::string& name) const;
};

// Blocking queries with a deadline, on a private mainloop in the calling thread. Any thread
// except a libpulse mainloop thread. Errors carry the server's own message (pa_strerror).
namespace PulseQuery {

constexpr std::chrono::milliseconds kDefaultTimeout{2000};
// Off the main thread a refused connection is tried again for this long.
constexpr std::chrono::milliseconds kRefusedRetryWindow{1800};
constexpr const char* kErrorDomain = "PulseAudio";

// server: a server string as libpulse takes it, empty for the default server. Off the main
// thread a refused connection is tried again, with backoff, for kRefusedRetryWindow.
Result<PulseServerSnapshot> snapshot(const std::string& server,
                                     std::chrono::milliseconds timeout = kDefaultTimeout);

// Error value for a libpulse error code.
Error makeError(int paErrorCode);

// How many snapshots were asked for on the main thread since the process started: the main
// thread must never wait for the server, so this stays zero (checked by the tests).
int mainThreadSnapshotCount();

} // namespace PulseQuery
