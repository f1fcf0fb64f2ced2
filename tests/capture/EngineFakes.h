/*
 * Lets a test play the microphone, the system sound and the file writer while the engine runs on
 * its own threads. The test sets plain fields on the capture and factory fakes, which are read
 * without a lock and so should be set before the engine gets to them. Each object they make leaves
 * a shared state or log behind, through which the test calls the stored buffer handler and reads
 * flags and counters even after the object is gone. A writer's finish runs on its own thread: it
 * waits for the gate if there is one, writes the file, sets the status and then calls the
 * completion.
 */
#pragma once

#include "support/FakeVolumeInfo.h"
#include "support/FakeWorkspace.h"
#include <utility>

#include "base/Dispatch.h"
#include "platform/AssetWriter.h"
#include "platform/MicrophoneCapture.h"
#include "platform/SystemAudioCapture.h"
#include "platform/VolumeInfo.h"
#include "platform/Workspace.h"

#include <QFile>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

// Fakes of the capture and writer services. Completions come from other threads, as the real
// ones do; buffers are pushed by the test.
namespace enginefakes {

using ::FakeVolumeInfo;
using ::FakeWorkspace;

// What a test sees of a session; outlives the session, which the engine releases at stop.
struct FakeMicSessionState {
    MicrophoneCapture::BufferHandler handler;
    std::atomic<bool> running{false};
    std::atomic<bool> released{false};
};

class FakeMicSession final : public MicrophoneSession {
public:
    explicit FakeMicSession(std::shared_ptr<FakeMicSessionState> s) : state(std::move(s)) {}
    // Tells a test that the engine let go of the session, not merely that it stopped it.
    ~FakeMicSession() override { state->released = true; }
    void startRunning() override { state->running = true; }
    void stopRunning() override { state->running = false; }
    std::shared_ptr<FakeMicSessionState> state;
};

class FakeMicrophone final : public MicrophoneCapture {
public:
    MicrophoneAuthorization authorization = MicrophoneAuthorization::authorized;
    std::optional<MicrophoneDevice> device = MicrophoneDevice{"mic", "Microphone"};
    std::optional<SessionError> sessionError;
    // Written with atomic_store, so a test on another thread should read it with atomic_load; a
    // plain read would be a race.
    std::shared_ptr<FakeMicSessionState> session; // the latest; set on the engine queue
    std::atomic<int> sessionsMade{0};

    MicrophoneAuthorization authorizationStatus() override { return authorization; }
    std::optional<MicrophoneDevice> defaultDevice() override { return device; }
    std::variant<std::unique_ptr<MicrophoneSession>, SessionError>
    makeSession(const MicrophoneDevice&, BufferHandler handler) override {
        if (sessionError)
            return *sessionError;
        auto state = std::make_shared<FakeMicSessionState>();
        // The handler is stored before the state is published, and the count rises last. A test
        // that waits for sessionsMade therefore finds a session whose handler is ready to call.
        state->handler = std::move(handler);
        std::atomic_store(&session, state);
        ++sessionsMade;
        return std::unique_ptr<MicrophoneSession>(std::make_unique<FakeMicSession>(state));
    }
};

struct FakeStreamState {
    SystemAudioStream::BufferHandler handler;
    std::atomic<bool> capturing{false};
    std::atomic<int> stopCalls{0};
};

class FakeStream final : public SystemAudioStream {
public:
    // When set, addAudioOutput() fails before it stores the handler, so there is nothing to push
    // buffers into.
    std::optional<Error> addError;
    std::optional<Error> startError;
    std::shared_ptr<FakeStreamState> state = std::make_shared<FakeStreamState>();

    Result<void> addAudioOutput(BufferHandler h) override {
        if (addError)
            return *addError;
        state->handler = std::move(h);
        return {};
    }
    void startCapture(Completion completion) override {
        // Copied so that the queued completion does not depend on the stream, which may be gone
        // when it runs.
        const auto error = startError;
        if (!error)
            state->capturing = true;
        Dispatch::globalAsync([completion, error] { completion(error); });
    }
    // Counts repeated stops too and never reports an error. The handler stays in place, so a test
    // can still push a buffer that arrives after the stop.
    void stopCapture(Completion completion) override {
        ++state->stopCalls;
        state->capturing = false;
        Dispatch::globalAsync([completion] { completion(std::nullopt); });
    }
};

class FakeSystemAudio final : public SystemAudioCapture {
public:
    std::optional<Error> contentError;
    // False with no contentError gives a completion that carries neither content nor an error.
    bool returnsContent = true;
    std::vector<CaptureDisplay> displays{{"speakers", "Speakers"}};
    std::optional<Error> streamAddError;
    std::optional<Error> streamStartError;
    // When set, the content completion waits until release() is called.
    bool holdContent = false;
    std::mutex mutex;
    ContentCompletion held;
    std::shared_ptr<FakeStreamState> stream; // the latest; set on the engine queue
    std::atomic<int> streamsMade{0};

    // The answer is settled at the time of the call, so changing the fields while it is held has
    // no effect on it. Only one completion is held: a second call replaces the first, which then
    // never runs.
    void getShareableContent(ContentCompletion completion) override {
        std::optional<ShareableContent> content;
        if (returnsContent && !contentError)
            content = ShareableContent{displays};
        if (holdContent) {
            std::lock_guard lock(mutex);
            // The two arguments only satisfy the signature; the real answer is in the capture.
            held = [completion, content, error = contentError](auto, auto) {
                completion(content, error);
            };
            return;
        }
        Dispatch::globalAsync(
            [completion, content, error = contentError] { completion(content, error); });
    }
    void release() {
        ContentCompletion c;
        {
            std::lock_guard lock(mutex);
            // Taken out under the lock but called after it, since a completion that asks for
            // content again would otherwise lock the same mutex twice. It runs on the thread that
            // calls release(), not on the global queue.
            c = std::move(held);
        }
        if (c)
            c(std::nullopt, std::nullopt);
    }
    std::unique_ptr<SystemAudioStream> makeStream(const CaptureDisplay&,
                                                  const SystemAudioStreamConfiguration&) override {
        auto s = std::make_unique<FakeStream>();
        // The errors are copied into the new stream, so a later change affects only the streams
        // made after it.
        s->addError = streamAddError;
        s->startError = streamStartError;
        // Published before addAudioOutput() has run, so unlike a microphone session, a stream that
        // has been counted may not have a handler yet.
        std::atomic_store(&stream, s->state);
        ++streamsMade;
        return s;
    }
};

class FakeInput final : public AssetWriterInput {
public:
    std::atomic<bool> ready{true};
    std::atomic<bool> finished{false};
    std::mutex mutex;
    std::vector<std::int64_t> frames;
    // Names of the threads that appended; a single entry shows that all buffers came through
    // threads of one name.
    std::set<QString> appendThreads;

    void setExpectsMediaDataInRealTime(bool) override {}
    bool isReadyForMoreMediaData() const override { return ready; }
    // Keeps only the start time of each buffer, in order of arrival. It accepts buffers even when
    // not ready, so a caller that ignores readiness shows up in frames.
    bool appendSampleBuffer(PcmSampleBuffer buffer) override {
        std::lock_guard lock(mutex);
        frames.push_back(buffer.presentationTimeValue);
        appendThreads.insert(QThread::currentThread()->objectName());
        return true;
    }
    void markAsFinished() override { finished = true; }
};

// Holds a writer's finish until opened.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    // Never closes again, so one release() also lets through the writers that finish later.
    bool open = false;
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        // The condition covers a release that came before the wait as well as a wakeup without
        // cause.
        cv.wait(lock, [this] { return open; });
    }
};

// Shared by all writers of one factory and by their finish threads, so it lasts as long as the
// last of them.
struct WriterLog {
    std::mutex mutex;
    // A refused path appears here but not in created, which shows the order in which folders were
    // tried.
    std::vector<std::string> attempted;
    std::vector<std::string> created;
    std::shared_ptr<FakeInput> lastInput;
    std::atomic<int> finishCalls{0};
    std::atomic<int> completionsRun{0};
    // Calls into a writer from its own finish completion: the writer may be gone by then.
    std::atomic<int> touchedFromCompletion{0};
};

// Per thread, so a call that the engine makes from its own queue while a completion runs is not
// counted.
inline thread_local bool t_inWriterCompletion = false;

// Writes a small file at finish, from a thread of its own, like the real writer. With
// `detaches`, its destructor leaves that thread running, as the real one does.
class FakeWriter final : public AssetWriter {
public:
    FakeWriter(std::string path, std::shared_ptr<WriterLog> log, AssetWriterStatus finalStatus,
               std::shared_ptr<Gate> finishGate = nullptr, bool detaches = false)
        : m_path(std::move(path)), m_log(std::move(log)), m_finalStatus(finalStatus),
          m_finishGate(std::move(finishGate)), m_detaches(detaches) {}
    // Destroying a thread that is still joinable ends the program, so it must be joined or
    // detached. Joining waits for the finish, and with a closed gate that means until the gate is
    // released.
    ~FakeWriter() override {
        if (m_thread.joinable()) {
            if (m_detaches)
                m_thread.detach();
            else
                m_thread.join();
        }
    }
    std::string path() const override {
        if (t_inWriterCompletion)
            ++m_log->touchedFromCompletion;
        return m_path;
    }
    std::shared_ptr<AssetWriterInput> makeInput(const AudioOutputSettings& s) override {
        settings = s;
        return std::make_shared<FakeInput>();
    }
    bool canAddInput(const std::shared_ptr<AssetWriterInput>&) const override { return true; }
    void addInput(std::shared_ptr<AssetWriterInput> input) override {
        std::lock_guard lock(m_log->mutex);
        // The cast relies on the input having come from makeInput().
        m_log->lastInput = std::static_pointer_cast<FakeInput>(input);
    }
    bool startWriting() override {
        *m_status = AssetWriterStatus::writing;
        return true;
    }
    void startSessionAtSourceTime(std::int64_t value, std::int32_t scale) override {
        sessionStart = {value, scale};
    }
    AssetWriterStatus status() const override {
        if (t_inWriterCompletion)
            ++m_log->touchedFromCompletion;
        return *m_status;
    }
    std::optional<Error> error() const override { return std::nullopt; }
    // To be called once per writer: assigning over a thread that is still joinable ends the
    // program.
    void finishWriting(std::function<void()> completion) override {
        ++m_log->finishCalls;
        // Only shared state in the thread: with `detaches` it may outlive this object.
        m_thread = std::thread([path = m_path, log = m_log, finalStatus = m_finalStatus,
                                status = m_status, gate = m_finishGate, completion] {
            if (gate)
                gate->wait();
            if (finalStatus == AssetWriterStatus::completed) {
                // The file is closed at the end of this block, so it is complete before the status
                // changes and the completion runs. Any other final status leaves no file.
                QFile f(QString::fromStdString(path));
                if (f.open(QIODevice::WriteOnly))
                    f.write("m4a");
            }
            *status = finalStatus;
            t_inWriterCompletion = true;
            completion();
            t_inWriterCompletion = false;
            // Rises after the completion has returned, so a test that waits for it knows that the
            // callback is over.
            ++log->completionsRun;
        });
    }
    void cancelWriting() override { *m_status = AssetWriterStatus::cancelled; }

    AudioOutputSettings settings;
    // The scale of 0 marks a session that was never started.
    std::pair<std::int64_t, std::int32_t> sessionStart{-1, 0};

private:
    std::string m_path;
    std::shared_ptr<WriterLog> m_log;
    AssetWriterStatus m_finalStatus;
    std::shared_ptr<Gate> m_finishGate;
    bool m_detaches = false;
    std::shared_ptr<std::atomic<AssetWriterStatus>> m_status =
        std::make_shared<std::atomic<AssetWriterStatus>>(AssetWriterStatus::unknown);
    std::thread m_thread;
};

class FakeWriterFactory final : public AssetWriterFactory {
public:
    std::shared_ptr<WriterLog> log = std::make_shared<WriterLog>();
    std::set<std::string> refusedPrefixes; // paths starting with one of these fail
    AssetWriterStatus finalStatus = AssetWriterStatus::completed;
    std::shared_ptr<Gate> finishGate; // set: every finish waits for it
    bool detaches = false;
    std::vector<std::string> unfinished; // what recoverUnfinishedRecordings "finishes"

    std::vector<std::string> recoverUnfinishedRecordings(const std::string&) override {
        // Empties the list, so a second recovery pass finds nothing left to finish, while the
        // notices are repeated.
        return std::exchange(unfinished, {});
    }
    // Said at every pass, as the real factory names a file it leaves alone.
    std::vector<RecoveryReport::Notice> notices;
    RecoveryReport recoverLeftovers(const std::string& folder) override {
        RecoveryReport report;
        report.finished = recoverUnfinishedRecordings(folder);
        report.notices = notices;
        return report;
    }

    Result<std::unique_ptr<AssetWriter>> makeWriter(const std::string& path) override {
        std::lock_guard lock(log->mutex);
        log->attempted.push_back(path);
        for (const auto& prefix : refusedPrefixes)
            if (path.rfind(prefix, 0) == 0)
                return Error{"FakeWriter", 13, "Permission denied"};
        log->created.push_back(path);
        return std::unique_ptr<AssetWriter>(
            std::make_unique<FakeWriter>(path, log, finalStatus, finishGate, detaches));
    }
};

} // namespace enginefakes
