#pragma once

#include "PulseHandles.h"
#include "platform/SoundServer.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>

// The sound server's devices, defaults and recording streams through one long-lived
// connection on a libpulse thread of its own, subscribed to every change. Each change is read
// in full and published on the main thread (a queued call; nothing on the main thread ever
// waits for the server). A connection that fails or ends is made again (100 ms, doubling to
// 2 s), so a server that appears later is found without anyone asking. A server that takes
// longer than kAnswerTimeout to answer a connection or a read (hung, stopped) is published as
// unreachable and reconnected; while connected it is read again every kKeepAlive so a hang is
// noticed even when nothing changes.
//
// Threads: the constructor, start(), state(), subscribe(), unsubscribe() and destruction on the
// main thread; reconnect() on any thread but the libpulse one.
class PulseSoundServer final : public SoundServer {
public:
    static constexpr std::chrono::milliseconds kAnswerTimeout{2000};
    static constexpr std::chrono::milliseconds kKeepAlive{5000};
    static constexpr std::chrono::milliseconds kFirstReconnectDelay{100};
    static constexpr std::chrono::milliseconds kMaxReconnectDelay{2000};
    // The application name of every connection Parlotte makes.
    static constexpr const char* kClientName = "Parlotte";

    // server: a libpulse server string; empty for the user's default server.
    explicit PulseSoundServer(std::string server = {});
    ~PulseSoundServer() override;
    PulseSoundServer(const PulseSoundServer&) = delete;
    PulseSoundServer& operator=(const PulseSoundServer&) = delete;

    // Starts the connection thread; later calls do nothing. False when libpulse could not
    // start a thread (the state stays unreachable).
    bool start();

    const SoundServerState& state() const override;
    int subscribe(Listener listener) override;
    void unsubscribe(int id) override;
    void reconnect() override;

private:
    // The main thread's side: survives the connection thread's last queued publication.
    struct Published {
        SoundServerState state;
        std::map<int, Listener> listeners;
        int nextId = 1;
    };

    static void onContextState(pa_context* c, void* userdata);
    static void onSubscription(pa_context* c, pa_subscription_event_type_t, uint32_t, void*);
    static void onServerInfo(pa_context* c, const pa_server_info* info, void* userdata);
    static void onSinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* userdata);
    static void onSourceInfo(pa_context* c, const pa_source_info* info, int eol, void* userdata);
    static void onSourceOutputInfo(pa_context* c, const pa_source_output_info* info, int eol,
                                   void* userdata);
    static void onTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata);

    // All below: libpulse thread, or holding the mainloop lock.
    void connectContext();
    void readAll();
    void finishRead();
    void lose(SoundServerStatus status);
    void publish(SoundServerState state);
    void arm(std::chrono::milliseconds fromNow);

    enum class Next { none, reconnect, readAgain, deadline };

    std::string m_server;
    std::shared_ptr<Published> m_published;
    PaThreadedMainloopPtr m_mainloop;
    pa_mainloop_api* m_api = nullptr;
    PaTimeEventPtr m_timer;
    PaContextPtr m_context;
    Next m_next = Next::none;
    std::chrono::milliseconds m_reconnectDelay = kFirstReconnectDelay;
    int m_pendingReads = 0;
    bool m_dirty = false;
    bool m_stopping = false;
    bool m_readFailed = false;
    SoundServerState m_reading;
    std::map<std::uint32_t, std::string> m_sourceNames;     // index → name, while reading
    std::map<std::uint32_t, std::uint32_t> m_streamSources; // stream index → source index
    SoundServerState m_lastPublished; // what the main thread has or is about to have
};
