#include "PulseRecorder.h"

#include "MonotonicClock.h"
#include "PulseQuery.h"
#include "base/Dispatch.h"
#include "platform/pulse/PulseHandles.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {} // namespace

PulseRecorder::PulseRecorder(Config config, Handler handler)
    : m_config(std::move(config)), m_handler(std::move(handler)) {
    const auto channels = static_cast<std::uint32_t>(
        std::clamp(m_config.channelCount, 1, DriftResampler::kMaxChannels));
    m_config.channelCount = static_cast<int>(channels);
    m_description.sampleRateHz = kSampleRateHz;
    m_description.formatID = AudioStreamDescription::kFormatLinearPCM;
    m_description.formatFlags = 9; // float, packed
    m_description.bytesPerPacket = 4 * channels;
    m_description.framesPerPacket = 1;
    m_description.bytesPerFrame = 4 * channels;
    m_description.channelsPerFrame = channels;
    m_description.bitsPerChannel = 32;
    m_out.description = m_description;
    m_resampler = DriftResampler(static_cast<int>(channels));
    m_resampled.reserve(static_cast<std::size_t>(2 * kMaxFramesPerBuffer) * channels);
    m_out.data.emplace();
    m_out.data->reserve(static_cast<std::size_t>(kMaxFramesPerBuffer) *
                        m_description.bytesPerFrame);
}

PulseRecorder::~PulseRecorder() {
    if (onMainloopThread()) {
        // Cannot join the thread we are on; stop() never leaves the last owner here.
        m_stopped = true;
        (void)m_mainloop.release();
        return;
    }
    releaseHandles();
}

AudioStreamDescription PulseRecorder::description() const {
    return m_description;
}

bool PulseRecorder::isStopped() const {
    if (onMainloopThread())
        return m_stopped;
    std::lock_guard release(m_releaseMutex);
    if (!m_mainloop)
        return m_stopped;
    MainloopLock lock(m_mainloop.get());
    return m_stopped;
}

std::string PulseRecorder::attachedSource() const {
    std::lock_guard release(m_releaseMutex);
    if (!m_mainloop)
        return {};
    MainloopLock lock(m_mainloop.get());
    if (m_stopped || !m_stream || pa_stream_get_state(m_stream.get()) != PA_STREAM_READY)
        return {};
    const char* name = pa_stream_get_device_name(m_stream.get());
    return name ? name : "";
}

bool PulseRecorder::isStandingIn() const {
    std::lock_guard release(m_releaseMutex);
    if (!m_mainloop)
        return false;
    MainloopLock lock(m_mainloop.get());
    return !m_stopped && m_standingIn;
}

Result<void> PulseRecorder::start(StartCompletion completion) {
    std::lock_guard release(m_releaseMutex);
    if (m_started)
        return Error{PulseQuery::kErrorDomain, PA_ERR_BADSTATE, "Capture was already started."};
    m_started = true;

    m_mainloop.reset(pa_threaded_mainloop_new());
    if (!m_mainloop)
        return PulseQuery::makeError(PA_ERR_INTERNAL);
    m_api = pa_threaded_mainloop_get_api(m_mainloop.get());
    m_retryTimer =
        PaTimeEventPtr(m_api->time_new(m_api, nullptr, onRetryTimer, this), PaTimeEventFree{m_api});
    m_fillTimer =
        PaTimeEventPtr(m_api->time_new(m_api, nullptr, onFillTimer, this), PaTimeEventFree{m_api});
    m_startTimer =
        PaTimeEventPtr(m_api->time_new(m_api, nullptr, onStartTimer, this), PaTimeEventFree{m_api});
    m_startCompletion = std::move(completion);
    m_placer.timeline().start(monotonicSeconds());

    if (pa_threaded_mainloop_start(m_mainloop.get()) < 0) {
        m_stopped = true;
        m_startCompletion = {};
        releaseHandlesLocked();
        return PulseQuery::makeError(PA_ERR_INTERNAL);
    }
    MainloopLock lock(m_mainloop.get());
    restartTimer(m_fillTimer.get(), kFillInterval);
    restartTimer(m_startTimer.get(), kStartTimeout);
    connectContext();
    return {};
}

void PulseRecorder::stop() {
    if (onMainloopThread()) {
        // Called back from our own handler: we already hold the lock. Nothing is delivered
        // after this; the connection is released on another thread once this callback is over.
        m_stopped = true;
        m_startCompletion = {};
        pa_threaded_mainloop_signal(m_mainloop.get(), 0); // a stop waiting elsewhere is done
        if (auto self = weak_from_this().lock())
            Dispatch::globalAsync([self] { self->releaseHandles(); });
        return;
    }
    std::lock_guard release(m_releaseMutex);
    if (!m_mainloop) {
        m_stopped = true;
        return;
    }
    {
        // The mainloop thread hands on what the server still holds, then silence up to this
        // moment, so the timeline ends at the stop rather than a fill lag before it.
        MainloopLock lock(m_mainloop.get());
        if (!m_stopped && m_fillTimer) {
            m_finishRequested = true;
            m_finishAt = monotonicSeconds();
            restartTimer(m_fillTimer.get(), std::chrono::microseconds(0));
            while (!m_stopped)
                pa_threaded_mainloop_wait(m_mainloop.get());
        }
    }
    releaseHandlesLocked();
}

void PulseRecorder::finishTimeline() {
    const bool ready = m_stream && pa_stream_get_state(m_stream.get()) == PA_STREAM_READY;
    if (ready)
        readAvailable(m_stream.get());
    // The server sends a fragment once it is gathered: what the device took in up to the stop
    // is still on its way for up to a fragment. Wait for it rather than cut it off as silence.
    const double now = monotonicSeconds();
    const bool covered =
        m_placer.hasEstimate() && !m_needAnchor && m_placer.dataEndSeconds() >= m_finishAt - 0.005;
    if (ready && !covered &&
        now - m_finishAt < std::chrono::duration<double>(kFinishWait).count()) {
        restartTimer(m_fillTimer.get(), std::chrono::milliseconds(10));
        return;
    }
    const std::int64_t frames = m_placer.timeline().silenceUntil(m_finishAt);
    if (frames > 0)
        deliverSilence(frames);
    m_stopped = true;
    m_startCompletion = {};
    pa_threaded_mainloop_signal(m_mainloop.get(), 0);
}

void PulseRecorder::releaseHandles() {
    std::lock_guard release(m_releaseMutex);
    releaseHandlesLocked();
}

void PulseRecorder::releaseHandlesLocked() {
    if (!m_mainloop)
        return;
    {
        MainloopLock lock(m_mainloop.get());
        m_stopped = true;
        m_startCompletion = {};
        m_stream.reset();
        m_context.reset();
        m_retryTimer.reset();
        m_fillTimer.reset();
        m_startTimer.reset();
    }
    // Join the thread before the pointer goes: until then a callback may still read it.
    pa_threaded_mainloop_stop(m_mainloop.get());
    m_loopThread = std::thread::id();
    m_mainloop.reset();
}

bool PulseRecorder::onMainloopThread() const {
    return m_loopThread.load() == std::this_thread::get_id();
}

void PulseRecorder::restartTimer(pa_time_event* e, std::chrono::microseconds fromNow) {
    if (!e)
        return;
    const struct timeval tv = deadlineFromNow(static_cast<pa_usec_t>(fromNow.count()));
    m_api->time_restart(e, &tv);
}

void PulseRecorder::schedule(Pending what, std::chrono::milliseconds delay) {
    if (m_stopped)
        return;
    // A new connection supersedes a new stream: it makes one anyway.
    if (m_pending == Pending::reconnectContext && what == Pending::recreateStream)
        return;
    m_pending = what;
    restartTimer(m_retryTimer.get(), delay);
}

void PulseRecorder::connectContext() {
    m_resolving = false;
    m_context.reset(pa_context_new(m_api, "Parlotte"));
    if (!m_context) {
        schedule(Pending::reconnectContext, m_reconnectDelay);
        return;
    }
    pa_context_set_state_callback(m_context.get(), onContextState, this);
    // No autospawn: a recorder never starts a server. No NOFAIL: without a session bus it waits
    // for the server's name forever; our own retries cover a server that comes back.
    if (pa_context_connect(m_context.get(),
                           m_config.server.empty() ? nullptr : m_config.server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        m_lastError = pa_context_errno(m_context.get());
        schedule(Pending::reconnectContext, m_reconnectDelay);
        m_reconnectDelay = std::min(m_reconnectDelay * 2, kMaxReconnectDelay);
    }
}

void PulseRecorder::onContextState(pa_context* c, void* userdata) {
    auto* self = static_cast<PulseRecorder*>(userdata);
    if (self->m_stopped || c != self->m_context.get())
        return;
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
        self->m_reconnectDelay = kFirstReconnectDelay;
        self->m_serverLostSince.reset();
        pa_context_set_subscribe_callback(c, onSubscription, self);
        releaseOperation(
            pa_context_subscribe(c,
                                 static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                                     PA_SUBSCRIPTION_MASK_SINK |
                                                                     PA_SUBSCRIPTION_MASK_SOURCE),
                                 nullptr, nullptr));
        self->resolveDevice();
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // The server went away. The context is released by the retry, not inside its own
        // callback; the stream died with it.
        self->m_lastError = pa_context_errno(c);
        if (!self->m_serverLostSince)
            self->m_serverLostSince = std::chrono::system_clock::now();
        self->dropStream();
        self->schedule(Pending::reconnectContext, self->m_reconnectDelay);
        self->m_reconnectDelay = std::min(self->m_reconnectDelay * 2, kMaxReconnectDelay);
        break;
    default:
        break;
    }
}

void PulseRecorder::onSubscription(pa_context* c, pa_subscription_event_type_t type, uint32_t,
                                   void* userdata) {
    auto* self = static_cast<PulseRecorder*>(userdata);
    if (self->m_stopped || c != self->m_context.get())
        return;
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A changed default, or a device appearing while we wait for one.
    // While the default stands in, a new device may be the one that was missing.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER ||
        ((!self->m_stream || self->m_deviceKey.empty() || self->m_standingIn) &&
         kind == PA_SUBSCRIPTION_EVENT_NEW))
        self->resolveDevice();
}

void PulseRecorder::resolveDevice() {
    if (m_stopped || m_resolving || !m_context ||
        pa_context_get_state(m_context.get()) != PA_CONTEXT_READY)
        return;
    m_resolving = true;
    if (!releaseOperation(pa_context_get_server_info(m_context.get(), onServerInfo, this))) {
        m_resolving = false;
        schedule(Pending::recreateStream, kStreamRetryDelay);
    }
}

void PulseRecorder::onServerInfo(pa_context* c, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<PulseRecorder*>(userdata);
    if (self->m_stopped || c != self->m_context.get())
        return;
    self->m_resolving = false;
    if (!info) {
        self->schedule(Pending::recreateStream, kStreamRetryDelay);
        return;
    }
    const bool monitor = self->m_config.target == Target::sinkMonitor;
    const char* def = monitor ? info->default_sink_name : info->default_source_name;
    const std::string defaultName = def ? def : "";
    if (!self->m_followsDefault)
        self->m_followsDefault =
            self->m_config.device.empty() || self->m_config.device == defaultName;
    self->m_defaultName = defaultName;
    const std::string key = *self->m_followsDefault ? defaultName : self->m_config.device;

    if (self->m_stream && key == self->m_deviceKey)
        return; // already there
    if (key.empty()) {
        self->dropStream();
        self->schedule(Pending::recreateStream, kStreamRetryDelay);
        return;
    }
    if (!monitor && *self->m_followsDefault) {
        self->dropStream();
        self->connectStream(key, key);
        return;
    }
    // A named device is looked up first: it may be missing, and then the default stands in.
    self->lookUp(key);
}

void PulseRecorder::lookUp(const std::string& name) {
    m_lookingUp = name;
    m_resolving = true;
    pa_operation* o =
        m_config.target == Target::sinkMonitor
            ? pa_context_get_sink_info_by_name(m_context.get(), name.c_str(), onSinkInfo, this)
            : pa_context_get_source_info_by_name(m_context.get(), name.c_str(), onSourceInfo, this);
    if (!releaseOperation(o)) {
        m_resolving = false;
        schedule(Pending::recreateStream, kStreamRetryDelay);
    }
}

void PulseRecorder::lookUpFailed() {
    const bool namedMissing = !m_followsDefault.value_or(true) && m_lookingUp == m_config.device &&
                              !m_defaultName.empty() && m_defaultName != m_config.device;
    if (!namedMissing) {
        schedule(Pending::recreateStream, kStreamRetryDelay);
        return;
    }
    m_standingIn = true;
    if (m_stream && m_deviceKey == m_defaultName)
        return; // already standing in
    dropStream();
    lookUp(m_defaultName);
}

void PulseRecorder::onSinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseRecorder*>(userdata);
    if (self->m_stopped || c != self->m_context.get())
        return;
    if (eol > 0 && !self->m_resolving)
        return; // end of a list that already delivered its entry
    self->m_resolving = false;
    if (eol != 0 || !info || !info->monitor_source_name) {
        self->m_lastError = eol < 0 ? pa_context_errno(c) : PA_ERR_NOENTITY;
        self->lookUpFailed();
        return;
    }
    self->deviceResolved(info->monitor_source_name, info->name);
}

void PulseRecorder::onSourceInfo(pa_context* c, const pa_source_info* info, int eol,
                                 void* userdata) {
    auto* self = static_cast<PulseRecorder*>(userdata);
    if (self->m_stopped || c != self->m_context.get())
        return;
    if (eol > 0 && !self->m_resolving)
        return;
    self->m_resolving = false;
    if (eol != 0 || !info) {
        self->m_lastError = eol < 0 ? pa_context_errno(c) : PA_ERR_NOENTITY;
        self->lookUpFailed();
        return;
    }
    self->deviceResolved(info->name, info->name);
}

// The looked-up device answered: record from `sourceName` (its monitor, for a sink), unless the
// stream already records that device.
void PulseRecorder::deviceResolved(const char* sourceName, const char* deviceKey) {
    m_standingIn = m_lookingUp != m_config.device && !m_followsDefault.value_or(true);
    if (m_stream && m_deviceKey == deviceKey)
        return;
    connectStream(sourceName, deviceKey);
}

void PulseRecorder::connectStream(const std::string& sourceName, const std::string& deviceKey) {
    dropStream();
    pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kSampleRateHz,
                          static_cast<std::uint8_t>(m_config.channelCount)};
    m_stream.reset(pa_stream_new(m_context.get(), m_config.streamName.c_str(), &format, nullptr));
    if (!m_stream) {
        m_lastError = pa_context_errno(m_context.get());
        schedule(Pending::recreateStream, kStreamRetryDelay);
        return;
    }
    pa_stream* s = m_stream.get();
    pa_stream_set_state_callback(s, onStreamState, this);
    pa_stream_set_read_callback(s, onStreamRead, this);
    pa_stream_set_overflow_callback(s, onStreamDiscontinuity, this);
    pa_stream_set_suspended_callback(s, onStreamDiscontinuity, this);
    pa_stream_set_moved_callback(s, onStreamDiscontinuity, this);

    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr); // server defaults for everything but the fragment
    attr.fragsize = static_cast<std::uint32_t>(
        pa_usec_to_bytes(std::chrono::microseconds(kFragment).count(), &format));
    // Room for seconds of a busy machine: what overflows the server's queue is lost.
    attr.maxlength = static_cast<std::uint32_t>(pa_usec_to_bytes(4'000'000, &format));
    // A named device is recorded or nothing is: when it goes the server would move the stream
    // to its default, so we ask it not to and wait for the device instead. Following the
    // default, a move is welcome (and the new default is picked up anyway).
    // Timing is asked for by the reads themselves (requestTiming), right after a fragment came:
    // on PipeWire that is just after the graph's cycle, where a report is sharpest.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (!m_followsDefault.value_or(true))
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(s, sourceName.c_str(), &attr, flags) < 0) {
        m_lastError = pa_context_errno(m_context.get());
        m_stream.reset();
        schedule(Pending::recreateStream, kStreamRetryDelay);
        return;
    }
    m_deviceKey = deviceKey;
    m_totalFrames = 0;
    restartPlacement();
}

void PulseRecorder::dropStream() {
    m_stream.reset();
    m_deviceKey.clear();
    m_findingHidden = false;
    m_hiddenSink = PA_INVALID_INDEX;
    m_hiddenLatencyUsec = 0;
    m_requestCount = 0; // a dropped stream answers nothing more
}

void PulseRecorder::onStreamState(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseRecorder*>(userdata);
    self->m_loopThread = std::this_thread::get_id();
    if (self->m_stopped || s != self->m_stream.get())
        return;
    switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY:
        self->findHiddenLatency(s);
        self->finishStart(std::nullopt);
        break;
    case PA_STREAM_FAILED:
        // A device that went away while the server stays: try again on a timer. When the
        // connection itself failed, its own callback takes over.
        self->m_lastError = pa_context_errno(pa_stream_get_context(s));
        if (self->m_context && pa_context_get_state(self->m_context.get()) == PA_CONTEXT_READY) {
            self->m_deviceKey.clear();
            self->schedule(Pending::recreateStream, kStreamRetryDelay);
        }
        break;
    default:
        break;
    }
}

void PulseRecorder::onStreamDiscontinuity(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseRecorder*>(userdata);
    if (self->m_stopped || s != self->m_stream.get())
        return;
    // Lost, paused or moved audio: the stream's frame count no longer maps to the clock.
    self->restartPlacement();
}

void PulseRecorder::onRetryTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                                 void* userdata) {
    auto* self = static_cast<PulseRecorder*>(userdata);
    if (self->m_stopped)
        return;
    const Pending what = self->m_pending;
    self->m_pending = Pending::none;
    if (what == Pending::reconnectContext) {
        self->dropStream();
        self->connectContext();
    } else if (what == Pending::recreateStream) {
        self->dropStream();
        self->resolveDevice();
    }
}

void PulseRecorder::onStartTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                                 void* userdata) {
    auto* self = static_cast<PulseRecorder*>(userdata);
    self->m_loopThread = std::this_thread::get_id();
    if (self->m_stopped)
        return;
    self->finishStart(
        PulseQuery::makeError(self->m_lastError ? self->m_lastError : PA_ERR_TIMEOUT));
}

void PulseRecorder::finishStart(std::optional<Error> error) {
    if (m_startTimer)
        m_api->time_restart(m_startTimer.get(), nullptr);
    if (!m_startCompletion)
        return;
    auto completion = std::move(m_startCompletion);
    m_startCompletion = {};
    completion(std::move(error));
}

void PulseRecorder::onStreamRead(pa_stream* s, size_t, void* userdata) {
    auto* self = static_cast<PulseRecorder*>(userdata);
    self->m_loopThread = std::this_thread::get_id();
    if (self->m_stopped || s != self->m_stream.get())
        return;
    self->readAvailable(s);
}

void PulseRecorder::readAvailable(pa_stream* s) {
    const double now = monotonicSeconds();
    if (pa_stream_readable_size(s) > 0 && !m_needAnchor &&
        now - m_lastDataAt > std::chrono::duration<double>(kDeliveryGap).count()) {
        m_needAnchor = true;
        m_anchorReports = 0;
        m_anchorReportsWanted = 1;
    }
    if (m_needAnchor && pa_stream_readable_size(s) > 0) {
        if (m_findingHidden)
            return; // its reports mean little until then
        // Placed only once the server has said where the stream stands now.
        if (!m_anchorRequested)
            requestTiming(s, true);
        if (m_anchorRequested)
            return;
        anchorByArrival(s);
    }
    const std::size_t bytesPerFrame = m_description.bytesPerFrame;
    std::vector<float> zeros;
    bool read = false;
    while (!m_stopped && !m_needAnchor && pa_stream_readable_size(s) > 0) {
        const void* data = nullptr;
        std::size_t nbytes = 0;
        if (pa_stream_peek(s, &data, &nbytes) < 0 || nbytes == 0)
            break;
        const auto frames = static_cast<std::int64_t>(nbytes / bytesPerFrame);
        const float* samples = static_cast<const float*>(data);
        if (!data) {
            // A hole in the server's buffer: its length of silence keeps the count right.
            zeros.assign(static_cast<std::size_t>(frames) * m_config.channelCount, 0.0f);
            samples = zeros.data();
        }
        m_totalFrames += frames;
        read = true;
        const CaptureTimeline::Placement placement = m_placer.place(frames);

        if (frames > 0)
            deliverData(samples, frames, placement);
        pa_stream_drop(s);
    }
    if (read) {
        m_lastDataAt = now;
        if (m_requestCount == 0 &&
            now - m_timingRequestedAt >= std::chrono::duration<double>(kTimingInterval).count())
            requestTiming(s, false);
    }
    // Data flows: the filler need not look before this data is a fill lag old.
    if (!m_finishRequested && !m_stopped)
        restartTimer(m_fillTimer.get(), std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::chrono::duration<double>(fillLagSeconds())));
}

void PulseRecorder::requestTiming(pa_stream* s, bool anchor) {
    if (m_requestCount == m_requests.size())
        return;
    if (!releaseOperation(pa_stream_update_timing_info(s, onTimingInfo, this)))
        return;
    m_requests[(m_requestHead + m_requestCount) % m_requests.size()] = {anchor, m_epoch};
    ++m_requestCount;
    m_timingRequestedAt = monotonicSeconds();
    if (m_hiddenSink != PA_INVALID_INDEX && m_context)
        releaseOperation(pa_context_get_sink_info_by_index(m_context.get(), m_hiddenSink,
                                                           onHiddenSinkInfo, this));
    if (anchor) {
        m_anchorRequested = true;
        m_anchorRequestedAt = m_timingRequestedAt;
    }
}

void PulseRecorder::onTimingInfo(pa_stream* s, int success, void* userdata) {
    auto* self = static_cast<PulseRecorder*>(userdata);
    self->m_loopThread = std::this_thread::get_id();
    if (self->m_stopped || s != self->m_stream.get() || self->m_requestCount == 0)
        return;
    const TimingRequest request = self->m_requests[self->m_requestHead];
    self->m_requestHead = (self->m_requestHead + 1) % self->m_requests.size();
    --self->m_requestCount;
    if (request.epoch != self->m_epoch)
        return; // asked before the placement restarted
    const pa_timing_info* ti = success ? pa_stream_get_timing_info(s) : nullptr;
    if (request.anchor)
        self->m_anchorRequested = false;
    if (ti && !ti->read_index_corrupt && !ti->write_index_corrupt) {
        // The report's time is the server's wall clock when it answered; the same moment on
        // the host clock is that much before now.
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        const double wallNow =
            static_cast<double>(wall.tv_sec) + static_cast<double>(wall.tv_nsec) * 1e-9;
        const double reportWall = static_cast<double>(ti->timestamp.tv_sec) +
                                  static_cast<double>(ti->timestamp.tv_usec) * 1e-6;
        const double host = monotonicSeconds() - std::max(0.0, wallNow - reportWall);
        const double bytesPerFrame = self->m_description.bytesPerFrame;
        // Frames the server has queued that we have not read, plus what the device holds, less
        // what a monitored sink has rendered ahead and still has to play: the position the
        // device stood at then. A sink renders in blocks, so without the last part its monitor
        // would run ahead of the clock by a block whenever a player starts.
        const double queued = static_cast<double>(ti->write_index - ti->read_index) / bytesPerFrame;
        const double deviceFrames =
            (static_cast<double>(ti->source_usec) - static_cast<double>(ti->sink_usec) -
             static_cast<double>(self->m_hiddenLatencyUsec)) *
            1e-6 * kSampleRateHz;
        const double position = static_cast<double>(self->m_totalFrames - self->m_placementBase) +
                                queued + deviceFrames;
        // Only the first of a new stream's reports may start its estimate again.
        self->m_placer.addReport(host, position, request.anchor && self->m_anchorReports == 0);
        if (request.anchor && ++self->m_anchorReports >= self->m_anchorReportsWanted) {
            self->m_needAnchor = false;
            self->m_lastDataAt = monotonicSeconds(); // the data waiting is placed by it
        }
    } else if (request.anchor) {
        self->anchorByArrival(s);
    }
    if (!self->m_needAnchor && pa_stream_readable_size(s) > 0)
        self->readAvailable(s);
}

// A virtual source over a sink's monitor (PulseAudio's remap and similar filters) reports its
// master's latency, which for a monitor is 0, while its audio was rendered ahead by the sink. The
// sink renders a block of its configured latency at a time; right after one, where the stream
// clock's lowest bound lies, the block ahead is that whole latency. Asked for with every timing
// report, since it follows the sink's other clients.
void PulseRecorder::findHiddenLatency(pa_stream* s) {
    m_hiddenSink = PA_INVALID_INDEX;
    m_hiddenLatencyUsec = 0;
    const char* name = pa_stream_get_device_name(s);
    if (m_config.target != Target::source || !name || !m_context)
        return;
    m_findingHidden = releaseOperation(
        pa_context_get_source_info_by_name(m_context.get(), name, onAttachedSourceInfo, this));
    m_findingHiddenSince = monotonicSeconds();
}

void PulseRecorder::hiddenLatencyFound() {
    if (!m_findingHidden)
        return;
    m_findingHidden = false;
    if (m_stream && pa_stream_get_state(m_stream.get()) == PA_STREAM_READY)
        readAvailable(m_stream.get());
}

void PulseRecorder::onAttachedSourceInfo(pa_context* c, const pa_source_info* info, int eol,
                                         void* userdata) {
    auto* self = static_cast<PulseRecorder*>(userdata);
    if (self->m_stopped || c != self->m_context.get() || !self->m_findingHidden || eol > 0)
        return;
    const char* master =
        info ? pa_proplist_gets(info->proplist, PA_PROP_DEVICE_MASTER_DEVICE) : nullptr;
    if (!master ||
        !releaseOperation(pa_context_get_source_info_by_name(c, master, onMasterSourceInfo, self)))
        self->hiddenLatencyFound();
}

void PulseRecorder::onMasterSourceInfo(pa_context* c, const pa_source_info* info, int eol,
                                       void* userdata) {
    auto* self = static_cast<PulseRecorder*>(userdata);
    if (self->m_stopped || c != self->m_context.get() || !self->m_findingHidden || eol > 0)
        return;
    if (!info || info->monitor_of_sink == PA_INVALID_INDEX ||
        !releaseOperation(
            pa_context_get_sink_info_by_index(c, info->monitor_of_sink, onHiddenSinkInfo, self))) {
        self->hiddenLatencyFound();
        return;
    }
    self->m_hiddenSink = info->monitor_of_sink;
}

void PulseRecorder::onHiddenSinkInfo(pa_context* c, const pa_sink_info* info, int eol,
                                     void* userdata) {
    auto* self = static_cast<PulseRecorder*>(userdata);
    if (self->m_stopped || c != self->m_context.get() || eol > 0)
        return;
    if (info && info->index == self->m_hiddenSink)
        self->m_hiddenLatencyUsec = info->configured_latency;
    self->hiddenLatencyFound();
}

void PulseRecorder::anchorByArrival(pa_stream* s) {
    // What waits was there by now: an upper bound, like every report.
    const double waiting =
        static_cast<double>(pa_stream_readable_size(s)) / m_description.bytesPerFrame;
    m_placer.addReport(monotonicSeconds(),
                       static_cast<double>(m_totalFrames - m_placementBase) + waiting,
                       m_anchorReports == 0);
    m_needAnchor = false;
    m_anchorRequested = false;
    m_lastDataAt = monotonicSeconds();
}

void PulseRecorder::restartPlacement() {
    m_placer.restartStream();
    m_resampler.reset();
    ++m_epoch;
    m_placementBase = m_totalFrames;
    m_needAnchor = true;
    m_anchorRequested = false;
    m_anchorReports = 0;
    m_anchorReportsWanted = kStartReports;
}

void PulseRecorder::deliverData(const float* samples, std::int64_t frameCount,
                                const CaptureTimeline::Placement& p) {
    const CaptureTimeline& timeline = m_placer.timeline();
    const std::int64_t kept = frameCount - p.skipFrames;
    std::int64_t frame = timeline.nextFrame() - p.outputFrames - p.silenceFrames;
    for (std::int64_t left = p.silenceFrames; left > 0;) {
        const std::int64_t n = std::min(left, kMaxFramesPerBuffer);
        handOn(timeline.timeOfFrame(frame), nullptr, n);
        frame += n;
        left -= n;
    }
    if (p.silenceFrames > 0)
        m_resampler.reset();
    if (kept <= 0 || p.outputFrames <= 0)
        return;
    // The kept frames, stretched or squeezed to what the timeline made of them. The buffer only
    // grows when a fragment is longer than any before.
    const auto channels = static_cast<std::size_t>(m_config.channelCount);
    m_resampled.resize(static_cast<std::size_t>(p.outputFrames) * channels);
    m_resampler.process(samples + p.skipFrames * m_config.channelCount, kept, m_resampled.data(),
                        p.outputFrames);
    const float* at = m_resampled.data();
    std::int64_t left = p.outputFrames;
    // Finishing: what the device took in after the stop is not part of the recording.
    if (m_finishRequested)
        left = std::clamp<std::int64_t>(timeline.frameAt(m_finishAt) - frame, 0, left);
    for (; left > 0 && !m_stopped;) {
        const std::int64_t n = std::min(left, kMaxFramesPerBuffer);
        handOn(timeline.timeOfFrame(frame), at, n);
        at += n * m_config.channelCount;
        frame += n;
        left -= n;
    }
}

void PulseRecorder::deliverSilence(std::int64_t frameCount) {
    m_resampler.reset();
    const CaptureTimeline& timeline = m_placer.timeline();
    std::int64_t frame = timeline.nextFrame() - frameCount;
    for (std::int64_t left = frameCount; left > 0 && !m_stopped;) {
        const std::int64_t n = std::min(left, kMaxFramesPerBuffer);
        handOn(timeline.timeOfFrame(frame), nullptr, n);
        frame += n;
        left -= n;
    }
}

void PulseRecorder::handOn(double stampSeconds, const float* samples, std::int64_t frameCount) {
    if (m_stopped || !m_handler)
        return;
    // One buffer, reused: its capacity covers kMaxFramesPerBuffer, so nothing is allocated here.
    const std::size_t bytes = static_cast<std::size_t>(frameCount) * m_description.bytesPerFrame;
    std::vector<std::byte>& data = *m_out.data;
    data.resize(bytes);
    if (samples)
        std::memcpy(data.data(), samples, bytes);
    else
        std::memset(data.data(), 0, bytes);
    m_out.presentationTimeSeconds = stampSeconds;
    m_out.serverLostSince = samples ? std::nullopt : m_serverLostSince;
    m_handler(m_out);
}

void PulseRecorder::onFillTimer(pa_mainloop_api*, pa_time_event* e, const struct timeval*,
                                void* userdata) {
    auto* self = static_cast<PulseRecorder*>(userdata);
    self->m_loopThread = std::this_thread::get_id();
    if (self->m_stopped)
        return;
    if (self->m_finishRequested) {
        self->finishTimeline();
        return;
    }
    pa_stream* s = self->m_stream.get();
    if (s && pa_stream_get_state(s) == PA_STREAM_READY) {
        // An answer that never comes does not hold the data back for ever.
        if (self->m_findingHidden && monotonicSeconds() - self->m_findingHiddenSince >
                                         std::chrono::duration<double>(kTimingTimeout).count())
            self->hiddenLatencyFound();
        if (self->m_needAnchor && self->m_anchorRequested &&
            monotonicSeconds() - self->m_anchorRequestedAt >
                std::chrono::duration<double>(kTimingTimeout).count() &&
            pa_stream_readable_size(s) > 0)
            self->anchorByArrival(s);
        // Whatever waits is placed before any silence could cover it.
        self->readAvailable(s);
    }
    self->fillGap();
    self->restartTimer(e, kFillInterval);
}

double PulseRecorder::fillLagSeconds() const {
    const bool streaming = m_stream && pa_stream_get_state(m_stream.get()) == PA_STREAM_READY;
    if (!streaming)
        return std::chrono::duration<double>(kFillLag).count();
    return std::chrono::duration<double>(kStreamFillLag).count() +
           2 * std::chrono::duration<double>(kFragment).count();
}

void PulseRecorder::fillGap() {
    // Whatever the server is doing, time moves on: hand on silence up to a little behind now,
    // far enough behind that audio of a flowing stream is never overtaken.
    const std::int64_t frames =
        m_placer.timeline().silenceUntil(monotonicSeconds() - fillLagSeconds());
    if (frames > 0)
        deliverSilence(frames);
}
