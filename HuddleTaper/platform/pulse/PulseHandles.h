#pragma once

#include <pulse/pulseaudio.h>

#include <memory>

// Owners for libpulse handles. Contexts and streams are disconnected before their last unref,
// with their callbacks cleared first so nothing calls back into an owner that is going away.
// With a threaded mainloop running, reset these only while holding its lock.

struct PaThreadedMainloopFree {
    void operator()(pa_threaded_mainloop* m) const {
        pa_threaded_mainloop_stop(m);
        pa_threaded_mainloop_free(m);
    }
};
using PaThreadedMainloopPtr = std::unique_ptr<pa_threaded_mainloop, PaThreadedMainloopFree>;

struct PaMainloopFree {
    void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
using PaMainloopPtr = std::unique_ptr<pa_mainloop, PaMainloopFree>;

struct PaContextRelease {
    void operator()(pa_context* c) const {
        pa_context_set_state_callback(c, nullptr, nullptr);
        pa_context_set_subscribe_callback(c, nullptr, nullptr);
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
using PaContextPtr = std::unique_ptr<pa_context, PaContextRelease>;

struct PaStreamRelease {
    void operator()(pa_stream* s) const {
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_set_overflow_callback(s, nullptr, nullptr);
        pa_stream_set_suspended_callback(s, nullptr, nullptr);
        pa_stream_set_moved_callback(s, nullptr, nullptr);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY || state == PA_STREAM_CREATING)
            pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
};
using PaStreamPtr = std::unique_ptr<pa_stream, PaStreamRelease>;

struct PaOperationUnref {
    void operator()(pa_operation* o) const { pa_operation_unref(o); }
};
using PaOperationPtr = std::unique_ptr<pa_operation, PaOperationUnref>;

// Time events belong to a mainloop API; freeing one needs that API.
struct PaTimeEventFree {
    pa_mainloop_api* api = nullptr;
    void operator()(pa_time_event* e) const { api->time_free(e); }
};
using PaTimeEventPtr = std::unique_ptr<pa_time_event, PaTimeEventFree>;

// A timer deadline `fromNow` ahead. The mainloop turns it into a monotonic deadline when the
// event is (re)started, so a later wall-clock step does not move it.
inline struct timeval deadlineFromNow(pa_usec_t fromNow) {
    struct timeval tv {};
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, fromNow);
    return tv;
}

// Fire-and-forget requests: the callback carries the answer, the handle is released at once.
inline bool releaseOperation(pa_operation* o) {
    PaOperationPtr owned(o);
    return owned != nullptr;
}

// Scoped lock of a threaded mainloop, for calls from outside its thread.
class MainloopLock {
public:
    explicit MainloopLock(pa_threaded_mainloop* m) : m_m(m) { pa_threaded_mainloop_lock(m_m); }
    ~MainloopLock() { pa_threaded_mainloop_unlock(m_m); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* m_m;
};
