/*
 * Keeps a live picture of a PulseAudio server (defaults, sinks, sources, capture streams) and
 * tells main-thread listeners when it changes. A connection that becomes ready subscribes to
 * change events and starts a read; four replies gather in m_reading, and the last one publishes
 * the result. One timer serves as reconnect delay, answer deadline and keep-alive, with m_next
 * saying which is armed. Connection and read state is touched under the mainloop lock, while the
 * contents of m_published belong to the main thread and are reached from the mainloop only through
 * Dispatch::mainAsync.
 */
#include "PulseSoundServer.h"

#include "base/Dispatch.h"
#include "platform/pulse/PulseHandles.h"

#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <cstdlib>

#include <unistd.h>

namespace {

// libpulse leaves absent strings null, and building a std::string from null is undefined, so null
// becomes empty.
std::string text(const char* s) {
    return s ? s : "";
}

std::string property(pa_proplist* list, const char* key) {
    return list ? text(pa_proplist_gets(list, key)) : std::string();
}

} // namespace

PulseSoundServer::PulseSoundServer(std::string server)
    : m_server(std::move(server)), m_published(std::make_shared<Published>()) {}

PulseSoundServer::~PulseSoundServer() {
    if (!m_mainloop)
        return;
    {
        MainloopLock lock(m_mainloop.get());
        // Set under the lock before anything is released, so a callback that still fires during
        // teardown returns at once.
        m_stopping = true;
        m_context.reset();
        m_timer.reset();
    }
    // The lock's scope has to end first: joining the thread while holding the lock it needs would
    // deadlock.
    m_mainloop.reset(); // stops (joins) the thread, then frees
}

// True means only that the mainloop thread runs. Whether the server answers shows up later through
// publish(), and a failed connection is retried from the timer.
bool PulseSoundServer::start() {
    Q_ASSERT(Dispatch::isMainThread());
    if (m_mainloop)
        return true;
    m_mainloop.reset(pa_threaded_mainloop_new());
    if (!m_mainloop) {
        m_published->state.status = SoundServerStatus::unreachable;
        return false;
    }
    m_api = pa_threaded_mainloop_get_api(m_mainloop.get());
    // Created with no time, the event stays disabled until arm() gives it a deadline.
    m_timer =
        PaTimeEventPtr(m_api->time_new(m_api, nullptr, onTimer, this), PaTimeEventFree{m_api});
    if (pa_threaded_mainloop_start(m_mainloop.get()) < 0) {
        // The timer was made by this mainloop's API, so it must go before the mainloop does.
        m_timer.reset();
        m_mainloop.reset();
        m_published->state.status = SoundServerStatus::unreachable;
        return false;
    }
    MainloopLock lock(m_mainloop.get());
    connectContext();
    return true;
}

const SoundServerState& PulseSoundServer::state() const {
    Q_ASSERT(Dispatch::isMainThread());
    return m_published->state;
}

// The listener is not called with the current state; a caller that needs it now reads state(). Ids
// count upwards and are not reused after unsubscribe().
int PulseSoundServer::subscribe(Listener listener) {
    Q_ASSERT(Dispatch::isMainThread());
    const int id = m_published->nextId++;
    m_published->listeners.emplace(id, std::move(listener));
    return id;
}

void PulseSoundServer::unsubscribe(int id) {
    Q_ASSERT(Dispatch::isMainThread());
    m_published->listeners.erase(id);
}

// Must not be called on the mainloop thread, which may not take its own lock this way. Nothing is
// published here: listeners keep the last state until the new attempt succeeds or fails.
void PulseSoundServer::reconnect() {
    if (!m_mainloop)
        return;
    MainloopLock lock(m_mainloop.get());
    m_reconnectDelay = kFirstReconnectDelay;
    m_context.reset();
    m_pendingReads = 0;
    // Replaces whatever the timer was armed for, so an old deadline cannot hit the new connection.
    m_next = Next::reconnect;
    arm(std::chrono::milliseconds(0));
}

void PulseSoundServer::arm(std::chrono::milliseconds fromNow) {
    if (!m_timer)
        return;
    // Milliseconds to the microseconds libpulse counts in: 250 ms becomes 250000.
    const struct timeval tv = deadlineFromNow(static_cast<pa_usec_t>(fromNow.count()) * 1000);
    m_api->time_restart(m_timer.get(), &tv);
}

void PulseSoundServer::publish(SoundServerState state) {
    // The keep-alive reads the same state again and again; only a change is news.
    if (state == m_lastPublished)
        return;
    m_lastPublished = state;
    // The queued block may run after this object is gone; the weak reference then drops the
    // delivery. Once locked, it also keeps the listeners alive if one of them destroys this
    // object.
    std::weak_ptr<Published> weak = m_published;
    Dispatch::mainAsync([weak, state = std::move(state)]() mutable {
        auto published = weak.lock();
        if (!published)
            return;
        published->state = std::move(state);
        // A listener may unsubscribe itself or another one.
        const auto listeners = published->listeners;
        // Walks the copy but checks the live map, so a listener removed during the round is
        // skipped and one added waits for the next change.
        for (const auto& [id, listener] : listeners)
            if (published->listeners.count(id) && listener)
                listener(published->state);
    });
}

void PulseSoundServer::connectContext() {
    m_pendingReads = 0;
    m_dirty = false;
    m_context.reset(pa_context_new(m_api, kClientName));
    if (!m_context) {
        lose(SoundServerStatus::unreachable);
        return;
    }
    // Set before connecting, so no state change goes unnoticed.
    pa_context_set_state_callback(m_context.get(), onContextState, this);
    // Never start a server as a side effect of watching for one.
    if (pa_context_connect(m_context.get(), m_server.empty() ? nullptr : m_server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        lose(SoundServerStatus::unreachable);
        return;
    }
    m_next = Next::deadline;
    arm(kAnswerTimeout);
}

// Publishes a state with nothing but the status, then waits the current delay before doubling it:
// a first delay d gives d, 2d, 4d, up to kMaxReconnectDelay. A context that becomes ready starts
// it over.
void PulseSoundServer::lose(SoundServerStatus status) {
    m_context.reset();
    m_pendingReads = 0;
    SoundServerState state;
    state.status = status;
    publish(std::move(state));
    m_next = Next::reconnect;
    arm(m_reconnectDelay);
    m_reconnectDelay = std::min(m_reconnectDelay * 2, kMaxReconnectDelay);
}

void PulseSoundServer::onTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                               void* userdata) {
    auto* self = static_cast<PulseSoundServer*>(userdata);
    if (self->m_stopping)
        return;
    const Next next = self->m_next;
    // Cleared before dispatch because the calls below choose the next purpose themselves; clearing
    // afterwards would erase it.
    self->m_next = Next::none;
    switch (next) {
    case Next::reconnect:
        self->connectContext();
        break;
    case Next::readAgain:
        self->readAll();
        break;
    case Next::deadline:
        // Connected or not, a server that does not answer in time cannot be recorded from.
        self->lose(SoundServerStatus::unreachable);
        break;
    case Next::none:
        break;
    }
}

void PulseSoundServer::onContextState(pa_context* c, void* userdata) {
    auto* self = static_cast<PulseSoundServer*>(userdata);
    // A context already replaced or dropped may still report; its news must not disturb the
    // current one.
    if (self->m_stopping || c != self->m_context.get())
        return;
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
        self->m_reconnectDelay = kFirstReconnectDelay;
        pa_context_set_subscribe_callback(c, onSubscription, self);
        // Subscribing goes ahead of the first read, so a change made while that read is under way
        // still raises an event.
        releaseOperation(pa_context_subscribe(
            c,
            static_cast<pa_subscription_mask_t>(
                PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK |
                PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
            nullptr, nullptr));
        self->readAll();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        self->lose(SoundServerStatus::unreachable);
        break;
    default:
        break;
    }
}

void PulseSoundServer::onSubscription(pa_context* c, pa_subscription_event_type_t, uint32_t,
                                      void* userdata) {
    auto* self = static_cast<PulseSoundServer*>(userdata);
    if (self->m_stopping || c != self->m_context.get())
        return;
    // The event's details are ignored: any change rereads everything.
    self->readAll();
}

void PulseSoundServer::readAll() {
    if (!m_context || pa_context_get_state(m_context.get()) != PA_CONTEXT_READY)
        return;
    if (m_pendingReads > 0) {
        // Five events during one read cause a single further read, not five.
        m_dirty = true; // read again once this read is in
        return;
    }
    m_reading = SoundServerState{};
    m_sourceNames.clear();
    m_streamSources.clear();
    m_readFailed = false;
    pa_context* c = m_context.get();
    // One per request below, counted down by finishRead(). If a request cannot be sent, lose()
    // sets it back to zero.
    m_pendingReads = 4;
    const bool sent =
        releaseOperation(pa_context_get_server_info(c, onServerInfo, this)) &&
        releaseOperation(pa_context_get_sink_info_list(c, onSinkInfo, this)) &&
        releaseOperation(pa_context_get_source_info_list(c, onSourceInfo, this)) &&
        releaseOperation(pa_context_get_source_output_info_list(c, onSourceOutputInfo, this));
    if (!sent) {
        lose(SoundServerStatus::unreachable);
        return;
    }
    // One deadline covers all four replies and takes the timer over from the keep-alive.
    m_next = Next::deadline;
    arm(kAnswerTimeout);
}

void PulseSoundServer::onServerInfo(pa_context* c, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<PulseSoundServer*>(userdata);
    // A zero count means no read is waiting, so a stray reply cannot push it below zero.
    if (self->m_stopping || c != self->m_context.get() || self->m_pendingReads == 0)
        return;
    if (info) {
        self->m_reading.defaultSinkName = text(info->default_sink_name);
        self->m_reading.defaultSourceName = text(info->default_source_name);
    } else {
        self->m_readFailed = true;
    }
    self->finishRead();
}

void PulseSoundServer::onSinkInfo(pa_context* c, const pa_sink_info* info, int eol,
                                  void* userdata) {
    auto* self = static_cast<PulseSoundServer*>(userdata);
    if (self->m_stopping || c != self->m_context.get() || self->m_pendingReads == 0)
        return;
    // Called once per sink with eol 0, then once more with eol positive at the end or negative on
    // error. Only that last call counts as the reply.
    if (eol == 0 && info) {
        self->m_reading.sinks.push_back({text(info->name), text(info->description), false});
        return;
    }
    self->m_readFailed |= eol < 0;
    self->finishRead();
}

void PulseSoundServer::onSourceInfo(pa_context* c, const pa_source_info* info, int eol,
                                    void* userdata) {
    auto* self = static_cast<PulseSoundServer*>(userdata);
    if (self->m_stopping || c != self->m_context.get() || self->m_pendingReads == 0)
        return;
    if (eol == 0 && info) {
        // The flag is true for a source that is a sink's monitor.
        self->m_reading.sources.push_back(
            {text(info->name), text(info->description), info->monitor_of_sink != PA_INVALID_INDEX});
        // Capture streams name their source by index only; this map lets finishRead() turn it into
        // a name.
        self->m_sourceNames[info->index] = text(info->name);
        return;
    }
    self->m_readFailed |= eol < 0;
    self->finishRead();
}

void PulseSoundServer::onSourceOutputInfo(pa_context* c, const pa_source_output_info* info, int eol,
                                          void* userdata) {
    auto* self = static_cast<PulseSoundServer*>(userdata);
    if (self->m_stopping || c != self->m_context.get() || self->m_pendingReads == 0)
        return;
    if (eol == 0 && info) {
        SoundCaptureStream stream;
        stream.index = info->index;
        stream.applicationName = property(info->proplist, PA_PROP_APPLICATION_NAME);
        stream.processBinary = property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
        const std::string pid = property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        // Either match is enough, so another process using the same client name also counts as
        // own. A missing process id leaves the name to decide.
        stream.isOwn = stream.applicationName == kClientName ||
                       (!pid.empty() && std::atol(pid.c_str()) == static_cast<long>(::getpid()));
        self->m_streamSources[info->index] = info->source;
        self->m_reading.captureStreams.push_back(std::move(stream));
        return;
    }
    self->m_readFailed |= eol < 0;
    self->finishRead();
}

void PulseSoundServer::finishRead() {
    if (--m_pendingReads > 0)
        return;
    if (m_readFailed) {
        // The connection is usually failing too; its own callback may already be on the way.
        lose(SoundServerStatus::unreachable);
        return;
    }
    // Joined only now, when both lists are complete. A stream whose source is not in the list gets
    // no source name.
    for (SoundCaptureStream& stream : m_reading.captureStreams) {
        const auto source = m_sourceNames.find(m_streamSources[stream.index]);
        if (source != m_sourceNames.end())
            stream.sourceName = source->second;
    }
    m_reading.status = SoundServerStatus::ready;
    publish(std::move(m_reading));
    m_reading = SoundServerState{};
    // Something changed during the read, so what was just published may be stale already; read
    // again without waiting for the keep-alive.
    if (m_dirty) {
        m_dirty = false;
        readAll();
        return;
    }
    // Rereads even when no event comes, so a connected server that has stopped answering runs into
    // the deadline.
    m_next = Next::readAgain;
    arm(kKeepAlive);
}
