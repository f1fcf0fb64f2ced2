/*
 * Takes a one-time picture of a PulseAudio server: its default device names, sinks and sources.
 * snapshot() decides by thread whether a refused connection is retried, and snapshotOnce() does
 * one attempt on a private mainloop. It connects, sends three requests and runs the loop until all
 * have answered, the deadline passes or the connection fails. The callbacks run inside those loop
 * iterations on the calling thread, so the QueryState they fill needs no lock.
 */
#include "PulseQuery.h"

#include "PulseHandles.h"
#include "base/Dispatch.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// Atomic because it may be read from any thread, though only main-thread snapshots raise it.
std::atomic<int> g_mainThreadSnapshots{0};

// Lives on the stack of snapshotOnce(), which passes its address to the callbacks. pending counts
// the requests still unanswered, and the wait ends when it reaches zero.
struct QueryState {
    PulseServerSnapshot snapshot;
    int pending = 0;
    bool failed = false;
    bool timedOut = false;
    int error = 0;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* q = static_cast<QueryState*>(userdata);
    if (info) {
        q->snapshot.defaultSinkName = info->default_sink_name ? info->default_sink_name : "";
        q->snapshot.defaultSourceName = info->default_source_name ? info->default_source_name : "";
    }
    // Lowered even when info is null, or the wait would run on to the deadline.
    --q->pending;
}

// Called once per sink with eol 0, then a last time with eol positive at the end of the list or
// negative on an error. Only that last call lowers pending, so two sinks mean three calls and one
// decrement.
void onSinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* userdata) {
    auto* q = static_cast<QueryState*>(userdata);
    if (eol < 0) {
        q->failed = true;
        q->error = pa_context_errno(c);
    }
    if (eol != 0) {
        --q->pending;
        return;
    }
    // libpulse owns these strings only for the length of the callback, so they are copied; any of
    // them may be null.
    q->snapshot.sinks.push_back({info->name ? info->name : "",
                                 info->description ? info->description : "",
                                 info->monitor_source_name ? info->monitor_source_name : ""});
}

void onSourceInfo(pa_context* c, const pa_source_info* info, int eol, void* userdata) {
    auto* q = static_cast<QueryState*>(userdata);
    if (eol < 0) {
        q->failed = true;
        q->error = pa_context_errno(c);
    }
    if (eol != 0) {
        --q->pending;
        return;
    }
    // Sources have no monitor of their own, so the third field stays empty.
    q->snapshot.sources.push_back(
        {info->name ? info->name : "", info->description ? info->description : "", ""});
}

// Only sets a flag. The timer event also wakes the blocking iteration, after which the wait loop
// sees the flag.
void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    static_cast<QueryState*>(userdata)->timedOut = true;
}

} // namespace

// The pointer refers into the sinks vector, so it is valid only while this snapshot lives and the
// vector is unchanged. An unknown name gives null.
const PulseDevice* PulseServerSnapshot::sink(const std::string& name) const {
    for (const auto& d : sinks)
        if (d.name == name)
            return &d;
    return nullptr;
}

const PulseDevice* PulseServerSnapshot::source(const std::string& name) const {
    for (const auto& d : sources)
        if (d.name == name)
            return &d;
    return nullptr;
}

namespace PulseQuery {

Error makeError(int paErrorCode) {
    const char* text = pa_strerror(paErrorCode);
    return Error{kErrorDomain, paErrorCode, text ? text : "Unknown error"};
}

int mainThreadSnapshotCount() {
    return g_mainThreadSnapshots.load();
}

namespace {
Result<PulseServerSnapshot> snapshotOnce(const std::string& server,
                                         std::chrono::milliseconds timeout);
} // namespace

Result<PulseServerSnapshot> snapshot(const std::string& server, std::chrono::milliseconds timeout) {
    if (Dispatch::isMainThread()) {
        ++g_mainThreadSnapshots;
        return snapshotOnce(server, timeout);
    }
    // A server that many clients reach at once (thirty recorders started together, a desktop
    // logging in) refuses some connections for a moment: ask again, 50 ms doubling to 200 ms,
    // for under two seconds, so that a server that is not there is still said quickly. Never on
    // the main thread, which must not wait for it at all.
    const auto giveUpAt = std::chrono::steady_clock::now() + kRefusedRetryWindow;
    auto delay = std::chrono::milliseconds(50);
    for (;;) {
        Result<PulseServerSnapshot> result = snapshotOnce(server, timeout);
        // Only a refusal is retried; success or another error returns at once. The coming delay is
        // counted in, so no sleep runs past the window, though the last attempt may still use its
        // own full timeout.
        if (result || result.error().code != PA_ERR_CONNECTIONREFUSED ||
            std::chrono::steady_clock::now() + delay > giveUpAt)
            return result;
        std::this_thread::sleep_for(delay);
        delay = std::min(delay * 2, std::chrono::milliseconds(200));
    }
}

namespace {
Result<PulseServerSnapshot> snapshotOnce(const std::string& server,
                                         std::chrono::milliseconds timeout) {
    // Declared first so that it is destroyed last: the timer and the context both use its API.
    // Likewise q outlives both, as their callbacks hold its address.
    PaMainloopPtr loop(pa_mainloop_new());
    if (!loop)
        return makeError(PA_ERR_INTERNAL);
    pa_mainloop_api* api = pa_mainloop_get_api(loop.get());

    QueryState q;
    // One deadline covers connecting and all three answers together, not each step.
    const struct timeval deadline =
        deadlineFromNow(static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
    PaTimeEventPtr timer(api->time_new(api, &deadline, onDeadline, &q), PaTimeEventFree{api});

    PaContextPtr context(pa_context_new(api, "Parlotte"));
    if (!context)
        return makeError(PA_ERR_INTERNAL);
    // Never start a server as a side effect of asking about one.
    if (pa_context_connect(context.get(), server.empty() ? nullptr : server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return makeError(pa_context_errno(context.get()));

    // Blocks until at least one event is handled; false means the loop itself failed.
    auto iterate = [&] { return pa_mainloop_iterate(loop.get(), 1, nullptr) >= 0; };

    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context.get());
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state))
            return makeError(pa_context_errno(context.get()));
        // A failed loop is reported as a timeout too.
        if (q.timedOut || !iterate())
            return makeError(PA_ERR_TIMEOUT);
    }

    // Set before the requests go out: one for the server info and one for each of the two lists.
    q.pending = 3;
    const bool sent =
        releaseOperation(pa_context_get_server_info(context.get(), onServerInfo, &q)) &&
        releaseOperation(pa_context_get_sink_info_list(context.get(), onSinkInfo, &q)) &&
        releaseOperation(pa_context_get_source_info_list(context.get(), onSourceInfo, &q));
    if (!sent)
        return makeError(pa_context_errno(context.get()));

    while (q.pending > 0) {
        // If the connection drops, the answers may not come, so the context's state is checked on
        // each turn instead of waiting for the deadline.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get())))
            return makeError(pa_context_errno(context.get()));
        if (q.timedOut || !iterate())
            return makeError(PA_ERR_TIMEOUT);
    }
    // A list that broke off midway fails the whole query, so a partial device list is not
    // returned.
    if (q.failed)
        return makeError(q.error);
    return q.snapshot;
}
} // namespace

} // namespace PulseQuery
