#pragma once

#include "capture/AudioMixer.h"
#include "capture/MixerWriterSide.h"
#include "capture/SilenceWatch.h"
#include "capture/SourceLevels.h"
#include "notes/NoteIntegrator.h"
#include "platform/AssetWriter.h"
#include "platform/MicrophoneCapture.h"
#include "platform/SystemAudioCapture.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class NotificationCenter;
class RecorderUIModel;
class RecordingFileManager;
class SerialQueue;
class UserDefaults;

// Records one meeting: the microphone and the system audio into the mixer, the mixer into an
// AssetWriter, and finalisation (log line, recordingDidComplete, optional note).
//
// Threads: the published properties are written and read on the main thread only. Everything
// else belongs to the engine queue (a serial queue labelled kQueueLabel): start, stop, both
// sources' buffers, the mixer and the writer appends. The capture threads copy each buffer into
// a per-source FragmentInbox and wake the engine queue once for whatever has gathered; platform
// completions (content, stream start and stop, writer finish) hop onto the engine queue before
// touching any field; note creation runs on a pool thread so nothing on the engine queue waits.
//
// A recording ends only when asked to, or when its file can no longer grow: a writer that fails
// (a full disk) or free space below the start threshold stops it at once, keeps what was
// written and publishes lastError "Recording stopped: " + the reason. A sound server that is
// gone does not end it: the sources hand on silence, and once that has lasted
// kServerLostReportDelay lastError says so until the server is back.
class AudioCaptureEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(
        QDateTime recordingStartDate READ recordingStartDate NOTIFY recordingStartDateChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QUrl outputURL READ outputURL NOTIFY outputURLChanged)
    Q_PROPERTY(QString storageNotice READ storageNotice NOTIFY storageNoticeChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(QString silenceNotice READ silenceNotice NOTIFY silenceNoticeChanged)

public:
    static constexpr const char* kQueueLabel = "quillwork.huddle-taper.audio-capture";
    static constexpr std::string_view kAutoCreateNoteKey = "quillwork.huddle-taper.autoCreateNote";
    static constexpr const char* kStoppedPrefix = "Recording stopped: ";
    // How often the recording's folder is checked for free space while recording.
    static constexpr std::chrono::milliseconds kFreeSpaceCheckInterval{2000};
    // How long the sources may record silence for a missing sound server before it is reported.
    static constexpr std::chrono::seconds kServerLostReportDelay{10};
    // Followed by the local time the server went, hh:mm:ss.
    static constexpr const char* kServerLostPrefix =
        "Sound server lost \u2014 recording silence since ";
    // Mixed frames per meter reading while meters are wanted: about 15 readings a second.
    static constexpr std::int64_t kMeterFrames = AudioMixer::kSampleRateHz / 15;
    static constexpr const char* kMicSilentLine = "Your microphone has been silent for 30 seconds.";
    static constexpr const char* kSystemSilentLine = "No system audio for 30 seconds.";

    using CreateNoteResult = NoteIntegrator::CreateNoteResult;
    // Any thread but the main one; may block while the note is made.
    using NoteCreator = std::function<std::optional<CreateNoteResult>(const QUrl& url,
                                                                      const QDateTime& recordedAt)>;

    struct Dependencies {
        std::shared_ptr<SystemAudioCapture> systemAudio;
        std::shared_ptr<MicrophoneCapture> microphone;
        std::shared_ptr<AssetWriterFactory> writers;
        RecordingFileManager* fileManager = nullptr; // must outlive the engine
        std::shared_ptr<UserDefaults> defaults;
        NoteCreator createNote;
        NotificationCenter* notifications = nullptr; // null: NotificationCenter::defaultCenter()
        RecorderUIModel* alerts = nullptr;           // null: RecorderUIModel::shared()
    };

    // Main thread. The process instance the composition root installed.
    static AudioCaptureEngine& shared();
    // The composition root only, once, before the first shared().
    static void installShared(AudioCaptureEngine* instance);

    // Main thread.
    explicit AudioCaptureEngine(Dependencies dependencies, QObject* parent = nullptr);
    // Main thread. Waits for blocks already running on the engine queue.
    ~AudioCaptureEngine() override;

    // Main thread.
    bool isRecording() const { return m_isRecording; }
    // Invalid when absent.
    QDateTime recordingStartDate() const { return m_recordingStartDate; }
    // Empty when absent.
    QString lastError() const { return m_lastError; }
    // The current or latest recording's file; empty when none.
    QUrl outputURL() const { return m_outputURL; }
    // Set when the current recording went to the default folder instead of the chosen one
    // ("Recording to the default folder: <folder> is not writable."); empty otherwise.
    QString storageNotice() const { return m_storageNotice; }
    bool isPaused() const { return m_isPaused; }
    // While paused: when the pause began; invalid otherwise.
    QDateTime pausedSince() const { return m_pausedSince; }
    // The current recording's finished pauses, in milliseconds; the elapsed time leaves them out.
    qint64 pausedMilliseconds() const { return m_pausedMilliseconds; }
    // The latest meter reading (all at the floor when none).
    SourceLevels levels() const { return m_levels; }
    // One line per source that has been silent for 30 s and still is; empty otherwise.
    QString silenceNotice() const { return m_silenceNotice; }

    // Any thread. The popover sets this while it shows: only then are meter figures gathered
    // and published (levelsChanged, about 15 times a second while recording).
    void setMetersWanted(bool wanted);
    bool metersWanted() const { return m_metersWanted.load(std::memory_order_relaxed); }

    // Any thread; each returns at once and does its work on the engine queue.
    void startRecording();
    void stopRecording();
    // Any thread; each returns at once. While paused nothing is written and the sources' audio
    // is dropped; the file goes on after the pause without a gap. Ignored unless recording
    // (pause) or paused (resume).
    void pauseRecording();
    void resumeRecording();
    // Any thread; returns at once. Finishes, on a pool thread, the recordings that a process
    // left unfinished (it crashed or was killed) in the current and the default recordings
    // folder, each with its log line, then emits recoveryFinished. Recordings still being
    // written are left alone. What could not be kept is said (recoveryNotice, the popover's
    // alert, a line in the log).
    void recoverUnfinishedRecordings();

    const char* queueLabel() const;

signals:
    void isRecordingChanged(bool isRecording);
    void recordingStartDateChanged(const QDateTime& date);
    void lastErrorChanged(const QString& lastError);
    void outputURLChanged(const QUrl& url);
    void storageNoticeChanged(const QString& notice);
    // Also sent when the paused time changes.
    void isPausedChanged(bool isPaused);
    void levelsChanged(const SourceLevels& levels);
    void silenceNoticeChanged(const QString& notice);
    // Main thread, once per start: the engine is idle again, after the notification and the
    // note. url is where the writer left the recording (empty when no writer was made);
    // completed is true when that writer finished it. A writer that failed may still have kept
    // the audio written before its failure at url.
    void finalizationFinished(const QUrl& url, bool completed);
    // Main thread, just before finalizationFinished, when the automatic note for the
    // recording could not be made.
    void noteCreationFailed(bool automationDenied);
    // Main thread, before recoveryFinished: a recording left unfinished that held no audio (it
    // ended before its first second was written) and was removed, not logged.
    void interruptedRecordingLost(const QString& path);
    // Main thread, before recoveryFinished: what recovery has to say (audio of a recording it
    // could not keep, a leftover it moved aside, a file it left alone), each once; the popover's
    // alert says the same.
    void recoveryNotice(const QString& message);
    // Main thread, after recoverUnfinishedRecordings: the recordings it finished.
    void recoveryFinished(const QStringList& paths);

private:
    class WriterSide;
    struct WeakRef;
    struct Inboxes;

    // Where one recording is: every engine-queue step checks it instead of a set of flags.
    enum class State {
        idle,
        preparing,      // sources being set up; the writer may already exist
        recording,      // the stream runs
        paused,         // the stream runs; its audio is dropped
        faulted,        // a writer failure was noticed; its stop is queued
        stoppingStream, // waiting for the stream's last buffer
        finishing,      // waiting for the writer's finish
    };

    // What the engine knows of one source's sound server. Engine queue.
    struct ServerWatch {
        std::optional<double> lostAtSeconds; // stamp of the first silence for a lost server
        std::chrono::system_clock::time_point lostSince;
        bool lostLongEnough = false;
    };

    WeakRef weakRef() const;
    // Any thread. The handler a source delivers into: copies into the inbox, wakes the queue.
    std::function<void(const AudioBuffer&)> inboxHandler(bool system) const;

    // Engine queue.
    void performStartRecording();
    bool startMicCapture();
    void startSystemCapture(std::uint64_t startId);
    void drainInboxes(const std::shared_ptr<Inboxes>& inboxes);
    void watchServer(ServerWatch& watch,
                     const std::optional<std::chrono::system_clock::time_point>& lostSince,
                     double startSeconds, std::int64_t frameCount);
    void publishServerState();
    void publishMeterAndSilence();
    void performPause(double atSeconds);
    void performResume(double atSeconds);
    void handleShareableContent(std::uint64_t startId, std::optional<ShareableContent> content,
                                std::optional<Error> error);
    void handleStreamStarted(std::uint64_t startId, std::optional<Error> error);
    void performStopRecording();
    void handleStreamStopped();
    void tearDownMixer();
    void finalizeWriter();
    void handleWriterFinished(std::uint64_t recordingId, bool autoCreateNote);
    bool setupWriterAndInputFromFirstMixedBlock();
    // Claims `candidate`, or the next free name beside it when another recorder took it.
    std::unique_ptr<AssetWriter> claimWriter(QString& candidate, std::optional<Error>& failure);
    void failStart(const QString& message);
    // Faults while capturing: each ends the recording with "Recording stopped: " + reason.
    void noticeWriterFailed();
    void handleWriterFailed(std::uint64_t recordingId);
    void scheduleFreeSpaceCheck(std::uint64_t recordingId);
    void checkFreeSpace(std::uint64_t recordingId);
    bool isCapturingInto(std::uint64_t recordingId) const;
    void stopForFault(const QString& reason);
    bool onQueue() const;

    // Any thread; each posts one block to the main queue.
    void setRecordingOnMain(bool recording, const QDateTime& startDate = {});
    void setErrorOnMain(const QString& message);
    void clearErrorOnMain();
    // Adds a sentence to the current error (or starts one).
    void appendErrorOnMain(const QString& message);
    // Clears lastError only while it still reads `message`.
    void clearErrorOnMain(const QString& message);
    void setOutputURLOnMain(const QUrl& url);
    void setStorageNoticeOnMain(const QString& notice);
    void finishedOnMain(const QUrl& url, bool completed);
    void raiseAlertOnMain(void (RecorderUIModel::*show)());
    void setPausedOnMain(bool paused);
    void setLevelsOnMain(const SourceLevels& levels);
    void setSilenceOnMain(bool micSilent, bool systemSilent);
    // Main thread.
    void applySilence(bool micSilent, bool systemSilent);

    Dependencies m_deps;
    QPointer<AudioCaptureEngine> m_self;

    // Main thread.
    bool m_isRecording = false;
    QDateTime m_recordingStartDate;
    QString m_lastError;
    QUrl m_outputURL;
    QString m_storageNotice;
    bool m_isPaused = false;
    QDateTime m_pausedSince;
    qint64 m_pausedMilliseconds = 0;
    SourceLevels m_levels;
    QString m_silenceNotice;
    bool m_micSilentShown = false;
    bool m_systemSilentShown = false;

    // Any thread.
    std::atomic<bool> m_metersWanted{false};

    // Engine queue.
    std::unique_ptr<SystemAudioStream> m_stream;
    std::unique_ptr<MicrophoneSession> m_captureSession;
    std::unique_ptr<AssetWriter> m_assetWriter;
    std::shared_ptr<AssetWriterInput> m_writerInput;
    std::optional<QString> m_outputPath;
    QString m_writerSetupError; // why the last writer could not be made, naming the folder
    std::optional<CaptureDisplay> m_contentFilter;
    std::optional<SystemAudioStreamConfiguration> m_streamConfiguration;
    std::unique_ptr<WriterSide> m_writerSide;
    std::unique_ptr<AudioMixer> m_mixer;
    State m_state = State::idle;
    // Counts recordings; completions and timers carry the one they belong to, late ones do
    // nothing.
    std::uint64_t m_recordingId = 0;
    // The current recording's inboxes; a late buffer of an earlier one lands in its own.
    std::shared_ptr<Inboxes> m_inboxes;
    ServerWatch m_systemServer;
    ServerWatch m_micServer;
    QString m_serverLostMessage; // published while not empty
    bool m_micSilent = false;    // as last published
    bool m_systemSilent = false;

    // Last: handlers on other threads hold these weakly.
    std::shared_ptr<void> m_life;
    std::shared_ptr<SerialQueue> m_queue;
};
