#pragma once

#include "platform/SoundServer.h"

#include <map>

// A sound server whose state the test sets; publish() hands it to every listener.
class FakeSoundServer final : public SoundServer {
public:
    SoundServerState current;

    const SoundServerState& state() const override { return current; }
    int subscribe(Listener listener) override {
        m_listeners[++m_lastId] = std::move(listener);
        return m_lastId;
    }
    void unsubscribe(int id) override { m_listeners.erase(id); }
    void reconnect() override {}

    void publish(SoundServerState state) {
        current = std::move(state);
        for (const auto& [id, listener] : m_listeners)
            listener(current);
    }

private:
    std::map<int, Listener> m_listeners;
    int m_lastId = 0;
};
