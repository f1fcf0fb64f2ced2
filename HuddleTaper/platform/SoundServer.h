#pragma once

#include "SoundServerState.h"

#include <functional>

// The sound server seen through one subscribed connection: the state is cached and every
// change is published on the main thread, so no reader ever waits for the server.
class SoundServer {
public:
    using Listener = std::function<void(const SoundServerState&)>;

    virtual ~SoundServer() = default;
    // Main thread. The last state published; connecting until the first answer.
    virtual const SoundServerState& state() const = 0;
    // Main thread. listener runs on the main thread after each published change, never from
    // inside this call. Returns an id for unsubscribe.
    virtual int subscribe(Listener listener) = 0;
    // Main thread.
    virtual void unsubscribe(int id) = 0;
    // Any thread. Drops the connection and connects again at once ("Try Again").
    virtual void reconnect() = 0;
};
