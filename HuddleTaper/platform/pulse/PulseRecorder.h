#pragma once

#include "DriftResampler.h"
#include "FragmentPlacer.h"
#include "PulseHandles.h"
#include "platform/AudioBuffer.h"
#include "platform/Result.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// One continuous capture from the sound server: a sink's monitor or a source, float32 at
// 48 kHz. It rides out everything the server does: a failed or terminated connection is made
// again (100 ms, doubling to 2 s), a stream that fails on a live connection is made again every
// 500 ms, and when it follows the server's default device it moves to the new default as soon
// as the server announces it. Every gap is stamped silence, so buffers cover the time from
// start() to stop() with no hole and no overlap.
//
// Threads: libpulse runs on the recorder's own mainloop thread; the handler and the start
// completion are called there, holding the mainloop lock (hand the buffer on; do not block).
// start() and stop() from any other thread; stop() from the handler itself only marks the end.
// Owned through a shared_ptr so a teardown started on the mainloop thread can finish elsewhere.
class PulseRecorder : public std::enable_shared_from_this<PulseRecorder> {
public:
    enum class Target { sinkMonitor, source };

    struct Config {
        Target target = Target::source;
        // Sink name (sinkMonitor) or source name (source). When it is the server's default at
        // the first connection, or empty, the recorder follows the default from then on. A
        // named device the server does not have (missing at start, unplugged) is stood in for
        // by the default until it is back, then recorded again.
        std::string device;
        int channelCount = 2;
        std::string server; // libpulse server string; empty for the default server
        std::string streamName;
    };

    using Handler = std::function<void(const AudioBuffer&)>;
    using StartCompletion = std::function<void(std::optional<Error>)>;

    static constexpr int kSampleRateHz = 48000;
    // What the server gathers before it sends, and the latency the stream asks for. A recorder
    // must never set the desktop's latency: on PipeWire a stream's request becomes its node
    // latency, and the graph runs at the smallest one. 100 ms lies above the largest quantum
    // PipeWire runs by default (2048 frames), so the graph keeps the quantum it had, and wakes
    // this thread ten times a second. On PulseAudio it only bounds the device's latency.
    static constexpr std::chrono::milliseconds kFragment{100};
    // How often the server is asked for the stream's timing while data flows.
    static constexpr std::chrono::milliseconds kTimingInterval{300};
    // Data that comes after this long without any may follow a pause of the source: where it
    // belongs is asked of the server before it is placed.
    static constexpr std::chrono::milliseconds kDeliveryGap{350};
    // How long data waits for that answer before it is placed by its arrival.
    static constexpr std::chrono::milliseconds kTimingTimeout{500};
    // Reports, each asked for as data comes, before a new stream's data is placed: one taken
    // mid-way through a server's block can be late by up to that block.
    static constexpr int kStartReports = 3;
    // How long a stop waits for what the server still gathers (up to a fragment).
    static constexpr std::chrono::milliseconds kFinishWait{200};
    static constexpr std::chrono::milliseconds kFirstReconnectDelay{100};
    static constexpr std::chrono::milliseconds kMaxReconnectDelay{2000};
    static constexpr std::chrono::milliseconds kStreamRetryDelay{500};
    static constexpr std::chrono::milliseconds kStartTimeout{2000};
    // How often silence is handed on while nothing comes; the timer is pushed back with every
    // fragment, so a flowing stream never meets it.
    static constexpr std::chrono::milliseconds kFillInterval{100};
    // Silence is handed on once the timeline lags the clock by more than this while there is no
    // stream (a lost server, a missing device): a stream that starts is placed from its start.
    static constexpr std::chrono::milliseconds kFillLag{100};
    // The same (plus two fragments) while a stream exists but delivers nothing (an idle
    // monitor, a busy machine): its data may still come, and what silence covers is lost to it.
    static constexpr std::chrono::milliseconds kStreamFillLag{600};
    static constexpr std::int64_t kMaxFramesPerBuffer = 4800;

    PulseRecorder(Config config, Handler handler);
    ~PulseRecorder();
    PulseRecorder(const PulseRecorder&) = delete;
    PulseRecorder& operator=(const PulseRecorder&) = delete;

    // Any thread but the mainloop's. Starts the timeline now and connects. The completion
    // (optional) is called once, on the mainloop thread: with no error when the first stream
    // is live, with the server's error when none is live within kStartTimeout (capture keeps
    // trying until stop). A recorder stopped before that drops the completion.
    Result<void> start(StartCompletion completion = {});
    // Any thread. When it returns no buffer will be delivered any more. Off the mainloop thread
    // it first has the mainloop thread hand on the rest of the timeline up to this moment (what
    // the server still holds, then silence), and releases the server connection before
    // returning; on the mainloop thread (from the handler) the timeline simply ends, and the
    // release runs on another thread once the current callback has returned.
    void stop();

    bool isStopped() const;
    AudioStreamDescription description() const;
    // Any thread but the mainloop's. The source a live stream records from right now; empty
    // while there is none (server away, device missing, reconnecting).
    std::string attachedSource() const;
    // Any thread but the mainloop's. True while a named device is missing and the default
    // stands in for it.
    bool isStandingIn() const;

private:
    enum class Pending { none, reconnectContext, recreateStream };

    static void onContextState(pa_context* c, void* userdata);
    static void onSubscription(pa_context* c, pa_subscription_event_type_t type, uint32_t index,
                               void* userdata);
    static void onServerInfo(pa_context* c, const pa_server_info* info, void* userdata);
    static void onSinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* userdata);
    static void onSourceInfo(pa_context* c, const pa_source_info* info, int eol, void* userdata);
    static void onStreamState(pa_stream* s, void* userdata);
    static void onStreamRead(pa_stream* s, size_t nbytes, void* userdata);
    static void onStreamDiscontinuity(pa_stream* s, void* userdata);
    static void onTimingInfo(pa_stream* s, int success, void* userdata);
    static void onAttachedSourceInfo(pa_context* c, const pa_source_info* info, int eol,
                                     void* userdata);
    static void onMasterSourceInfo(pa_context* c, const pa_source_info* info, int eol,
                                   void* userdata);
    static void onHiddenSinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* userdata);

    static void onRetryTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void*);
    static void onFillTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void*);
    static void onStartTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void*);

    // All below: mainloop thread, or another thread holding the mainloop lock.
    void connectContext();
    void resolveDevice();
    void connectStream(const std::string& sourceName, const std::string& deviceKey);
    void deviceResolved(const char* sourceName, const char* deviceKey);
    // Looks the device up; a named device that is missing falls back to the default.
    void lookUp(const std::string& name);
    void lookUpFailed();
    void dropStream();
    void schedule(Pending what, std::chrono::milliseconds delay);
    void readAvailable(pa_stream* s);
    // Asks the server for the stream's timing; an anchor is read before the data waiting.
    void requestTiming(pa_stream* s, bool anchor);
    // The stream's position now, as frames of this placement, from its arrival: for when the
    // server gives no timing.
    void anchorByArrival(pa_stream* s);
    // Looks for a block the attached source holds back without reporting it.
    void findHiddenLatency(pa_stream* s);
    void hiddenLatencyFound();

    void restartPlacement();
    void deliverData(const float* samples, std::int64_t frameCount,
                     const CaptureTimeline::Placement& placement);
    void deliverSilence(std::int64_t frameCount);
    void handOn(double stampSeconds, const float* samples, std::int64_t frameCount);
    void fillGap();
    // How far behind the clock silence is handed on: a flowing stream is never overtaken.
    double fillLagSeconds() const;
    void finishTimeline();
    void finishStart(std::optional<Error> error);
    void restartTimer(pa_time_event* e, std::chrono::microseconds fromNow);
    void releaseHandles();
    void releaseHandlesLocked(); // m_releaseMutex held
    // True inside our callbacks. Noted by each callback that can reach the owner's code, so it
    // needs no handle that another thread might be releasing.
    bool onMainloopThread() const;

    Config m_config;
    Handler m_handler;
    AudioStreamDescription m_description;

    // Serialises start, stop and release between the owner's threads and a release that a stop
    // from the handler left to a pool thread. Never taken on the mainloop thread.
    mutable std::mutex m_releaseMutex;
    PaThreadedMainloopPtr m_mainloop;
    std::atomic<std::thread::id> m_loopThread{};
    pa_mainloop_api* m_api = nullptr;
    PaTimeEventPtr m_retryTimer;
    PaTimeEventPtr m_fillTimer;
    PaTimeEventPtr m_startTimer;
    PaContextPtr m_context;
    PaStreamPtr m_stream;

    bool m_started = false;
    bool m_stopped = false;
    bool m_finishRequested = false;
    std::optional<bool> m_followsDefault;
    std::string m_deviceKey; // sink or source the current stream belongs to
    bool m_resolving = false;
    std::string m_defaultName; // the server's default, as last read
    std::string m_lookingUp;   // the device whose info was asked for
    bool m_standingIn = false;
    Pending m_pending = Pending::none;
    std::chrono::milliseconds m_reconnectDelay = kFirstReconnectDelay;
    int m_lastError = 0;
    StartCompletion m_startCompletion;

    FragmentPlacer m_placer{kSampleRateHz};
    // Timing requests in flight on the current stream, answered in order: whether each is an
    // anchor, and the placement it belongs to (a restart makes older answers meaningless).
    struct TimingRequest {
        bool anchor = false;
        std::uint64_t epoch = 0;
    };
    std::array<TimingRequest, 8> m_requests{};
    std::size_t m_requestHead = 0;
    std::size_t m_requestCount = 0;
    std::uint64_t m_epoch = 0;
    bool m_needAnchor = true;
    bool m_anchorRequested = false;
    int m_anchorReports = 0; // answers to the anchor requests so far
    int m_anchorReportsWanted = kStartReports;
    double m_timingRequestedAt = 0; // host seconds of the last request
    double m_anchorRequestedAt = 0;
    double m_lastDataAt = 0;          // host seconds of the last read
    std::int64_t m_totalFrames = 0;   // frames read from the current stream
    std::int64_t m_placementBase = 0; // m_totalFrames when the placement restarted
    double m_finishAt = 0;            // host seconds of the stop being finished
    bool m_findingHidden = false;
    double m_findingHiddenSince = 0;
    std::uint32_t m_hiddenSink = 0xffffffffu; // PA_INVALID_INDEX: none
    std::uint64_t m_hiddenLatencyUsec = 0;

    // Since when the connection to the server is lost; marks the silence handed on meanwhile.
    std::optional<std::chrono::system_clock::time_point> m_serverLostSince;
    AudioBuffer m_out; // what the handler gets, reused for every buffer
    DriftResampler m_resampler{1};
    std::vector<float> m_resampled; // the current fragment after the resampler
};
