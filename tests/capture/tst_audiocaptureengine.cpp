/*
 * Drives a real AudioCaptureEngine from start to finished file while the sources, the writers and
 * the disk space answer are fakes. A test sets faults and preferences on a Rig, calls build(),
 * starts the engine, and pushes timed buffers into the handlers the engine registered with the
 * fake sources. The engine mixes them on its own queue and appends blocks to a fake writer, whose
 * log is read back under its mutex. Since work crosses threads, tests poll or spin the event loop
 * until a result shows up before they check it. Faults must be set before the start they are meant
 * to affect.
 */
#include "EngineFakes.h"
#include "MixerTestSupport.h"

#include "app/RecorderUIModel.h"
#include "base/NotificationCenter.h"
#include "capture/AudioCaptureEngine.h"
#include "platform/DesktopNotifications.h"
#include "platform/system/FsBookmarkService.h"
#include "platform/system/SettingsUserDefaults.h"
#include "storage/RecordingFileManager.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "support/ScopedServices.h"

using namespace enginefakes;

namespace {

// An upper limit, not a delay: the polling helpers return as soon as their condition holds, so
// only a failing test spends the full five seconds.
constexpr int kWaitMs = 5000;

// One engine over fakes, with its own folders, preferences, notification centre and alerts.
struct Rig {
    // Declared first and so destroyed last: the folder is removed after the objects that keep
    // paths inside it.
    QTemporaryDir dir;
    std::shared_ptr<SettingsUserDefaults> defaults;
    std::shared_ptr<FakeVolumeInfo> volumes = std::make_shared<FakeVolumeInfo>();
    std::shared_ptr<FakeSystemAudio> system = std::make_shared<FakeSystemAudio>();
    std::shared_ptr<FakeMicrophone> mic = std::make_shared<FakeMicrophone>();
    std::shared_ptr<FakeWriterFactory> writers = std::make_shared<FakeWriterFactory>();
    std::unique_ptr<RecordingFileManager> files;
    NotificationCenter center;
    RecorderUIModel alerts;
    QObject observer;

    // The createNote callback takes this lock before it touches noteURLs and noteResult, as the
    // callback need not run on the test's thread.
    std::mutex noteMutex;
    std::vector<QUrl> noteURLs;
    std::optional<AudioCaptureEngine::CreateNoteResult> noteResult =
        AudioCaptureEngine::CreateNoteResult{true, false};
    std::vector<QUrl> notifiedURLs;

    std::unique_ptr<AudioCaptureEngine> engine;
    std::unique_ptr<QSignalSpy> finished;
    std::unique_ptr<QSignalSpy> recording;

    Rig() {
        defaults = std::make_shared<SettingsUserDefaults>(dir.filePath("prefs.conf"));
        // The clock handed in is fixed at 09:05 on 14 March 2025, which makes file names
        // predictable and puts all recordings of one Rig in the same minute.
        files = std::make_unique<RecordingFileManager>(
            defaults, std::make_shared<FsBookmarkService>(), volumes,
            std::make_shared<FakeWorkspace>(), appSupport(),
            [] { return QDateTime(QDate(2025, 3, 14), QTime(9, 5)); });
        center.observe(AppNotification::recordingDidComplete, &observer,
                       [this](const Notification& n) {
                           notifiedURLs.push_back(n.userInfo.value("url").toUrl());
                       });
    }
    ~Rig() {
        engine.reset(); // before the fakes it uses
    }

    QString appSupport() const { return dir.filePath("Parlotte"); }
    QString defaultFolder() const { return appSupport() + "/Recordings"; }

    // Kept apart from the constructor so that a test can first change the fakes and the
    // preferences. It must run before any call that goes through engine, finished or recording,
    // which are null until then.
    void build() {
        AudioCaptureEngine::Dependencies d;
        d.systemAudio = system;
        d.microphone = mic;
        d.writers = writers;
        d.fileManager = files.get();
        d.defaults = defaults;
        d.notifications = &center;
        d.alerts = &alerts;
        d.createNote = [this](const QUrl& url, const QDateTime&) {
            std::lock_guard lock(noteMutex);
            noteURLs.push_back(url);
            return noteResult;
        };
        engine = std::make_unique<AudioCaptureEngine>(std::move(d));
        // Both spies are attached before a start is possible, so they hold the full history of the
        // engine's signals, which waitFinished() and everRecorded() rely on.
        finished =
            std::make_unique<QSignalSpy>(engine.get(), &AudioCaptureEngine::finalizationFinished);
        recording =
            std::make_unique<QSignalSpy>(engine.get(), &AudioCaptureEngine::isRecordingChanged);
    }

    // Starting is asynchronous. qWaitFor runs the event loop meanwhile, so results queued to the
    // main thread can arrive; false means the time ran out.
    bool startAndWaitRecording() {
        engine->startRecording();
        return QTest::qWaitFor([this] { return engine->isRecording(); }, kWaitMs);
    }
    // The count runs over the whole life of the Rig and is not reset by a new start. After a
    // second recording a test has to ask for 2, or the first finish would satisfy the wait at
    // once.
    bool waitFinished(int count = 1) {
        return QTest::qWaitFor([&] { return finished->count() >= count; }, kWaitMs);
    }
    // Searches the signal history rather than the present state, so a recording that started and
    // ended again before the check is still found.
    bool everRecorded() const {
        for (const auto& args : *recording)
            if (args.at(0).toBool())
                return true;
        return false;
    }

    // Blocks of both sources from the system origin at 100 s.
    void feed(int blocks, int firstBlock = 0) {
        for (int b = firstBlock; b < firstBlock + blocks; ++b) {
            // Block 0 lies exactly on the origin; later blocks are stamped a quarter of a frame
            // late. Block 2 gets 100 + 2048.25 / 48000 s, so turning the time back into a frame
            // gives 2048 whether it is rounded down or to nearest, in spite of small
            // floating-point errors.
            const double t = 100.0 + (b * 1024 + (b ? 0.25 : 0.0)) / 48000.0;
            // The system buffer goes first because microphone audio ahead of the first system
            // buffer is dropped. The pointer is loaded atomically so that the read stays well
            // defined while another thread stores it.
            std::atomic_load(&system->stream)->handler(mixertest::constant(t, 1024, 0.3f));
            std::atomic_load(&mic->session)->handler(mixertest::constant(t, 1024, 0.1f, 1));
        }
    }
    // Counts the blocks that reached the latest writer input. The log's lock is taken before the
    // input's; code that needs both should keep this order to avoid a deadlock. Before an input
    // exists the answer is 0, so a test can poll from the start.
    std::size_t appended() {
        std::lock_guard lock(writers->log->mutex);
        if (!writers->log->lastInput)
            return 0;
        std::lock_guard inner(writers->log->lastInput->mutex);
        return writers->log->lastInput->frames.size();
    }
    QStringList recordingsOnDisk(const QString& folder) const {
        return QDir(folder).entryList({"*.m4a"}, QDir::Files);
    }
    // An empty string stands for no alert, which lets the data tables write "" for rows that
    // should show none.
    QString alertTitle() const {
        return alerts.activeAlert() ? alerts.activeAlert()->title : QString();
    }
};

} // namespace

// QtTest runs the private slots in order and calls a test once per row of the slot with the same
// name plus "_data". Each test makes its own Rig, so no folder, preference or alert carries over
// from one row to the next.
class TestAudioCaptureEngine : public QObject {
    Q_OBJECT

private slots:
    void recoveredRecordingsGetTheirNote_data();
    void recoveredRecordingsGetTheirNote();
    void recoveryNoticesAreSaidAndLogged();
    void failures_data();
    void failures();
    void finalisation_data();
    void finalisation();
    void secondCandidateWriter();
    void stopBeforeFirstSystemBuffer();
    void stopWhilePreparingNeverStartsTheStream();
    void secondStartWhileRecordingIsIgnored();
    void sameMinuteRecordingsKeepBothFiles();
    void engineReleasedDuringFinish();
    void soundServerLost_data();
    void soundServerLost();
    void buffersFromBothThreadsMixInOrder();
    void metersPublishOnlyWhileWanted();
    void silenceWatch_data();
    void silenceWatch();
    void pauseAndResume();
};

// Each row names one fault, the message the engine must leave in lastError, and the title of the
// alert. An empty title means the message is shown without an alert.
void TestAudioCaptureEngine::failures_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("lastError");
    QTest::addColumn<QString>("alert");

    const QString permission = "Permission Required";
    QTest::newRow("both file locations lack space")
        << "diskFull"
        << "Not enough disk space to record. Free some space and try again."
        << "Not Enough Space";
    QTest::newRow("both file locations: plain file-system error")
        << "fsError"
        << "/recordings: Input/output error"
        << "";
    QTest::newRow("microphone not authorized")
        << "micDenied"
        << "No microphone found. Connect one or choose it in your sound settings." << permission;
    QTest::newRow("no sound server")
        << "noServer"
        << QStringLiteral("Can\u2019t reach the sound server (PulseAudio or PipeWire).")
        << permission;
    QTest::newRow("no microphone") << "noMic"
                                   << "No microphone available."
                                   << "";
    QTest::newRow("microphone input cannot be created")
        << "micInput"
        << "Microphone input failed: Device or resource busy"
        << "";
    QTest::newRow("microphone input refused") << "micAddInput"
                                              << "Could not add microphone input."
                                              << "";
    QTest::newRow("microphone output refused") << "micAddOutput"
                                               << "Could not add microphone output."
                                               << "";
    QTest::newRow("shareable content error")
        << "contentError"
        << "Could not get shareable content: Connection refused" << permission;
    QTest::newRow("no shareable content") << "noContent"
                                          << "No shareable content returned."
                                          << "";
    QTest::newRow("no display") << "noDisplay"
                                << "No display available for system audio capture."
                                << "";
    QTest::newRow("stream output refused") << "outputRefused"
                                           << "Failed to add stream output: No such entity"
                                           << "";
    QTest::newRow("stream start error") << "startFailed"
                                        << "Stream start failed: Access denied" << permission;
    // Named with the folder and the reason; the default folder is the one refused here.
    QTest::newRow("writer setup fails") << "writer"
                                        << "Could not record in <default>: Permission denied"
                                        << "";
}

void TestAudioCaptureEngine::failures() {
    QFETCH(QString, fault);
    QFETCH(QString, lastError);
    QFETCH(QString, alert);

    Rig rig;
    using SF = MicrophoneCapture::SessionFailure;
    // Arms one fault per row, before build(). The diskFull row reports 104857599 free bytes, one
    // below 100 MiB, and the start is refused. The writer row refuses paths under the Rig's whole
    // temporary folder, which includes the default recordings folder.
    if (fault == "diskFull")
        rig.volumes->answer = std::optional<std::int64_t>(104857599);
    else if (fault == "fsError")
        rig.volumes->answer = Error{"VolumeInfo", 5, "/recordings: Input/output error"};
    else if (fault == "micDenied")
        rig.mic->authorization = MicrophoneAuthorization::denied;
    else if (fault == "noServer")
        rig.mic->authorization = MicrophoneAuthorization::serverUnreachable;
    else if (fault == "noMic")
        rig.mic->device.reset();
    else if (fault == "micInput")
        rig.mic->sessionError = {SF::inputCreationFailed, {"pulse", 16, "Device or resource busy"}};
    else if (fault == "micAddInput")
        rig.mic->sessionError = {SF::cannotAddInput, {}};
    else if (fault == "micAddOutput")
        rig.mic->sessionError = {SF::cannotAddOutput, {}};
    else if (fault == "contentError")
        rig.system->contentError = Error{"pulse", 6, "Connection refused"};
    else if (fault == "noContent")
        rig.system->returnsContent = false;
    else if (fault == "noDisplay")
        rig.system->displays.clear();
    else if (fault == "outputRefused")
        rig.system->streamAddError = Error{"pulse", 12, "No such entity"};
    else if (fault == "startFailed")
        rig.system->streamStartError = Error{"pulse", 1, "Access denied"};
    else if (fault == "writer")
        rig.writers->refusedPrefixes = {rig.dir.path().toStdString()};
    rig.build();

    // The writer is set up only when the first mixed block arrives, so this fault can't show
    // during the start. The engine first gets as far as recording, then one block from each source
    // brings the refusal. The other faults end the start itself.
    if (fault == "writer") {
        QVERIFY(rig.startAndWaitRecording());
        rig.feed(1);
    } else {
        rig.engine->startRecording();
    }
    // A failed start reports through finalizationFinished too, so the same wait serves every row.
    QVERIFY(rig.waitFinished());
    // The temporary folder has a different path in each run, so the table holds a placeholder that
    // is filled in here; rows without it pass through unchanged.
    QCOMPARE(rig.engine->lastError(), QString(lastError).replace("<default>", rig.defaultFolder()));
    QCOMPARE(rig.alertTitle(), alert);
    QVERIFY(!rig.engine->isRecording());
    QCOMPARE(rig.everRecorded(), fault == "writer");
    // created holds writers that came into being, not attempts. That is why it is empty for the
    // writer row as well, where a writer was asked for and refused.
    QVERIFY(rig.writers->log->created.empty());
    QVERIFY(rig.recordingsOnDisk(rig.defaultFolder()).isEmpty());
    // Faults that strike early leave no session or stream behind, so a null pointer is a valid
    // outcome here. Where one was made, the engine must have stopped it, and the microphone
    // session must be released as well.
    if (auto s = std::atomic_load(&rig.mic->session))
        QVERIFY(!s->running && s->released);
    if (auto s = std::atomic_load(&rig.system->stream))
        QVERIFY(!s->capturing);
    QVERIFY(rig.notifiedURLs.empty());
    QVERIFY(rig.noteURLs.empty());

    // The next start clears the message.
    QSignalSpy errors(rig.engine.get(), &AudioCaptureEngine::lastErrorChanged);
    rig.engine->startRecording();
    rig.engine->stopRecording();
    // This is the second finish of the same Rig, hence the 2.
    QVERIFY(rig.waitFinished(2));
    QVERIFY(errors.count() >= 1);
    // The fault is still armed, so a new message may follow. The check is therefore on the first
    // change, which has to be the clearing to an empty string.
    QVERIFY(errors.first().at(0).toString().isEmpty());
}

// The rows vary the note setting, the result of the note callback and the writer's final status.
// The last row fixes that a failed writer does not hold back the note.
void TestAudioCaptureEngine::finalisation_data() {
    QTest::addColumn<bool>("autoCreateNote");
    QTest::addColumn<int>("noteOutcome"); // 0 success, 1 automation denied, 2 script failed, 3 none
    QTest::addColumn<bool>("writerCompletes");
    QTest::addColumn<QString>("alert");

    QTest::newRow("autoCreateNote off") << false << 0 << true << "";
    QTest::newRow("note created") << true << 0 << true << "";
    QTest::newRow("automation denied") << true << 1 << true << "Notes Access Not Allowed";
    QTest::newRow("script failed") << true << 2 << true << "Could Not Create Note";
    QTest::newRow("no note attempt") << true << 3 << true << "";
    QTest::newRow("writer failed, note still made") << true << 0 << false << "";
}

void TestAudioCaptureEngine::finalisation() {
    QFETCH(bool, autoCreateNote);
    QFETCH(int, noteOutcome);
    QFETCH(bool, writerCompletes);
    QFETCH(QString, alert);

    Rig rig;
    rig.defaults->setBool(AudioCaptureEngine::kAutoCreateNoteKey, autoCreateNote);
    // Indexed by the noteOutcome column, so the order must match its comment: 1 picks {false,
    // true}, automation denied, and 3 picks an empty optional, for which no alert is expected.
    const std::optional<AudioCaptureEngine::CreateNoteResult> outcomes[] = {
        AudioCaptureEngine::CreateNoteResult{true, false},
        AudioCaptureEngine::CreateNoteResult{false, true},
        AudioCaptureEngine::CreateNoteResult{false, false}, std::nullopt};
    rig.noteResult = outcomes[noteOutcome];
    rig.writers->finalStatus =
        writerCompletes ? AssetWriterStatus::completed : AssetWriterStatus::failed;
    rig.build();

    QVERIFY(rig.startAndWaitRecording());
    QVERIFY(rig.engine->recordingStartDate().isValid());
    rig.feed(5);
    // feed() only hands the buffers over; mixing and appending follow on the engine's queue.
    // Waiting for five blocks before the stop gives the checks below a fixed number to compare.
    QTRY_COMPARE_WITH_TIMEOUT(rig.appended(), std::size_t(5), kWaitMs);
    rig.engine->stopRecording();
    QVERIFY(rig.waitFinished());

    const QString expectedPath = rig.defaultFolder() + "/Meeting_2025-03-14_09-05.m4a";
    const QUrl url = QUrl::fromLocalFile(expectedPath);
    QCOMPARE(rig.engine->outputURL(), url);
    QVERIFY(!rig.engine->isRecording());
    QVERIFY(!rig.engine->recordingStartDate().isValid());
    // The signal's second argument tells whether the file was completed, its first is the URL of
    // the file.
    QCOMPARE(rig.finished->first().at(1).toBool(), writerCompletes);
    QCOMPARE(rig.alertTitle(), alert);

    // Blocks were mixed on the engine queue, frames 0, 1024, ...; the writer got AAC settings.
    {
        auto input = rig.writers->log->lastInput;
        std::lock_guard lock(input->mutex);
        // Positions count from the first system buffer, not from the sources' clock: the buffer
        // stamped 100 s becomes frame 0, and each block adds 1024.
        QCOMPARE(input->frames, (std::vector<std::int64_t>{0, 1024, 2048, 3072, 4096}));
        // A set with this single name shows that every append ran on the engine's queue; one
        // append from a source's thread would add a second name.
        QCOMPARE(input->appendThreads,
                 std::set<QString>{QString::fromLatin1(AudioCaptureEngine::kQueueLabel)});
        QVERIFY(input->finished);
    }
    QCOMPARE(rig.writers->log->finishCalls.load(), 1);

    // The completion notification depends on the writer's success, while the note depends on the
    // preference alone. The fake callback stores the URL before it returns its result, so refused
    // and failed notes are listed as well.
    const std::vector<QUrl> expectedNotified =
        writerCompletes ? std::vector<QUrl>{url} : std::vector<QUrl>{};
    QCOMPARE(rig.notifiedURLs, expectedNotified);
    const std::vector<QUrl> expectedNotes =
        autoCreateNote ? std::vector<QUrl>{url} : std::vector<QUrl>{};
    QCOMPARE(rig.noteURLs, expectedNotes);

    QFile log(rig.appSupport() + "/test_log.txt");
    if (writerCompletes) {
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        // One finished recording adds exactly one line that ends in its path. With a failed writer
        // the log file is not even created.
        QCOMPARE(text.count('\n'), 1);
        QVERIFY2(text.endsWith(" " + expectedPath + "\n"), qPrintable(text));
    } else {
        QVERIFY(!log.exists());
    }
}

// The custom folder is the first choice and the default folder the second. The custom one exists
// but its writer is refused, so the recording must move on without an error.
void TestAudioCaptureEngine::secondCandidateWriter() {
    Rig rig;
    const QString custom = rig.dir.filePath("custom");
    QVERIFY(QDir().mkpath(custom));
    rig.files->setCustomRecordingsDirectory(QUrl::fromLocalFile(custom));
    rig.defaults->setBool(AudioCaptureEngine::kAutoCreateNoteKey, true);
    rig.writers->refusedPrefixes = {custom.toStdString()};
    rig.build();

    QVERIFY(rig.startAndWaitRecording());
    const QString first = custom + "/Meeting_2025-03-14_09-05.m4a";
    // Until the first mixed block asks for a writer, outputURL still names the first choice; the
    // refusal shows only after feed().
    QCOMPARE(rig.engine->outputURL(), QUrl::fromLocalFile(first));
    rig.feed(2);
    QTRY_COMPARE_WITH_TIMEOUT(rig.appended(), std::size_t(2), kWaitMs);
    rig.engine->stopRecording();
    QVERIFY(rig.waitFinished());

    const QUrl second = QUrl::fromLocalFile(rig.defaultFolder() + "/Meeting_2025-03-14_09-05.m4a");
    // Both paths in this order prove that the custom folder was tried first and the fallback was
    // tried once.
    QCOMPARE(rig.writers->log->attempted,
             (std::vector<std::string>{first.toStdString(), second.toLocalFile().toStdString()}));
    QCOMPARE(rig.engine->outputURL(), second);
    // The notification, the note and the finish signal must all carry the path that was really
    // written, not the one announced at the start.
    QCOMPARE(rig.notifiedURLs, std::vector<QUrl>{second});
    QCOMPARE(rig.noteURLs, std::vector<QUrl>{second});
    QCOMPARE(rig.finished->first().at(0).toUrl(), second);
    QVERIFY(rig.engine->lastError().isEmpty());
}

void TestAudioCaptureEngine::stopBeforeFirstSystemBuffer() {
    Rig rig;
    rig.defaults->setBool(AudioCaptureEngine::kAutoCreateNoteKey, true);
    rig.build();
    QVERIFY(rig.startAndWaitRecording());
    // Microphone buffers before the first system buffer are ignored: no writer yet.
    std::atomic_load(&rig.mic->session)->handler(mixertest::constant(100.0, 4096, 0.2f, 1));
    rig.engine->stopRecording();
    QVERIFY(rig.waitFinished());
    QVERIFY(!rig.engine->isRecording());
    // The finish reports false because there is no file, yet lastError stays empty: stopping
    // before any sound is not treated as a failure.
    QCOMPARE(rig.finished->first().at(1).toBool(), false);
    QVERIFY(rig.writers->log->attempted.empty());
    QVERIFY(rig.notifiedURLs.empty());
    QVERIFY(rig.noteURLs.empty());
    QVERIFY(rig.engine->lastError().isEmpty());
    // The stream did start, so it has to be stopped, and exactly once.
    QCOMPARE(std::atomic_load(&rig.system->stream)->stopCalls.load(), 1);
}

void TestAudioCaptureEngine::stopWhilePreparingNeverStartsTheStream() {
    Rig rig;
    // The fake keeps back its answer about shareable content, which holds the engine in the middle
    // of its preparation.
    rig.system->holdContent = true;
    rig.build();
    rig.engine->startRecording();
    // The microphone session is made before the content answer is needed. Waiting for it makes
    // sure that the stop below falls within the preparation and not before it.
    QTRY_COMPARE_WITH_TIMEOUT(rig.mic->sessionsMade.load(), 1, kWaitMs);
    rig.engine->stopRecording();
    QVERIFY(rig.waitFinished());
    QVERIFY(!std::atomic_load(&rig.mic->session)->running);

    rig.system->release(); // the late answer must not start a recording nobody can stop
    // The second stop yields another finish to wait for. Checking right after release() could pass
    // merely because the late answer had not been handled yet.
    rig.engine->stopRecording();
    QVERIFY(rig.waitFinished(2));
    QCOMPARE(rig.system->streamsMade.load(), 0);
    QVERIFY(!rig.everRecorded());
}

void TestAudioCaptureEngine::secondStartWhileRecordingIsIgnored() {
    Rig rig;
    rig.build();
    QVERIFY(rig.startAndWaitRecording());
    rig.feed(2);
    QTRY_COMPARE_WITH_TIMEOUT(rig.appended(), std::size_t(2), kWaitMs);
    rig.engine->startRecording();
    // Carries on with blocks 2 and 3 on the same time line. Had the second start begun a new
    // recording, a second session, stream or writer would show in the counts below, and the
    // positions would not run on from 2048.
    rig.feed(2, 2);
    QTRY_COMPARE_WITH_TIMEOUT(rig.appended(), std::size_t(4), kWaitMs);
    rig.engine->stopRecording();
    QVERIFY(rig.waitFinished());
    QCOMPARE(rig.mic->sessionsMade.load(), 1);
    QCOMPARE(rig.system->streamsMade.load(), 1);
    QCOMPARE(rig.writers->log->created.size(), std::size_t(1));
    std::lock_guard lock(rig.writers->log->lastInput->mutex);
    QCOMPARE(rig.writers->log->lastInput->frames, (std::vector<std::int64_t>{0, 1024, 2048, 3072}));
}

void TestAudioCaptureEngine::sameMinuteRecordingsKeepBothFiles() {
    Rig rig;
    rig.build();
    // Both rounds fall in the same minute of the fixed clock, so the second file name collides
    // with the first and needs a suffix.
    for (int i = 0; i < 2; ++i) {
        QVERIFY(rig.startAndWaitRecording());
        rig.feed(1);
        QTRY_COMPARE_WITH_TIMEOUT(rig.appended(), std::size_t(1), kWaitMs);
        rig.engine->stopRecording();
        QVERIFY(rig.waitFinished(i + 1));
    }
    // The directory listing is sorted by name, and '-' sorts before '.', so the suffixed file
    // comes first although it was recorded second. The notified URLs below are in order of
    // recording.
    QCOMPARE(rig.recordingsOnDisk(rig.defaultFolder()),
             (QStringList{"Meeting_2025-03-14_09-05-2.m4a", "Meeting_2025-03-14_09-05.m4a"}));
    QCOMPARE(rig.notifiedURLs.size(), std::size_t(2));
    QCOMPARE(rig.notifiedURLs[1].fileName(), QString("Meeting_2025-03-14_09-05-2.m4a"));
}

void TestAudioCaptureEngine::recoveredRecordingsGetTheirNote_data() {
    QTest::addColumn<bool>("autoCreateNote");
    QTest::newRow("Auto-create Note on") << true;
    QTest::newRow("Auto-create Note off") << false;
}

void TestAudioCaptureEngine::recoveredRecordingsGetTheirNote() {
    QFETCH(bool, autoCreateNote);
    Rig rig;
    rig.defaults->setBool(AudioCaptureEngine::kAutoCreateNoteKey, autoCreateNote);
    QDir().mkpath(rig.defaultFolder());
    const QString path = rig.defaultFolder() + "/Meeting_2025-03-14_09-00-00.m4a";
    // Creates an empty file; the temporary QFile closes it at the end of the statement.
    QFile(path).open(QIODevice::WriteOnly);
    // The fake factory reports this path as left over from an interrupted run, which is what the
    // engine's recovery picks up.
    rig.writers->unfinished = {path.toStdString()};
    rig.build();
    QSignalSpy recovered(rig.engine.get(), &AudioCaptureEngine::recoveryFinished);
    rig.engine->recoverUnfinishedRecordings();
    QVERIFY(recovered.wait(kWaitMs));
    // The signal lists the recovered file whatever the preference says; only the note depends on
    // autoCreateNote.
    QCOMPARE(recovered.first().at(0).toStringList(), QStringList{path});
    std::lock_guard lock(rig.noteMutex);
    QCOMPARE(rig.noteURLs,
             autoCreateNote ? std::vector<QUrl>{QUrl::fromLocalFile(path)} : std::vector<QUrl>{});
}

// What recovery could not keep is said (signal, popover alert, log line); a notice about a file
// left where it is only the first time it is met.
void TestAudioCaptureEngine::recoveryNoticesAreSaidAndLogged() {
    Rig rig;
    QDir().mkpath(rig.defaultFolder());
    const QString path = rig.defaultFolder() + "/Meeting_2025-03-14_09-00.m4a";
    const QString planted = rig.defaultFolder() + "/.Meeting_2025-03-14_10-00.m4a.part";
    const QString damage = "Recovered 3.9 s of an interrupted recording; 1.0 s was damaged.";
    const QString alone = "Left \u201C.Meeting_2025-03-14_10-00.m4a.part\u201D alone.";
    rig.writers->unfinished = {path.toStdString()};
    // The third field decides about repetition. The damage notice leaves it empty and is told in
    // every run; the other carries an identifying text, and the engine stays silent when it meets
    // the same one again.
    rig.writers->notices = {{path.toStdString(), damage.toStdString(), {}},
                            {planted.toStdString(), alone.toStdString(), "owner 1:2 planted"}};
    rig.build();
    QSignalSpy said(rig.engine.get(), &AudioCaptureEngine::recoveryNotice);
    QSignalSpy recovered(rig.engine.get(), &AudioCaptureEngine::recoveryFinished);
    rig.engine->recoverUnfinishedRecordings();
    QVERIFY(recovered.wait(kWaitMs));
    QCOMPARE(said.size(), 2);
    QCOMPARE(said.at(0).at(0).toString(), damage);
    QCOMPARE(said.at(1).at(0).toString(), alone);
    QVERIFY(rig.alerts.activeAlert().has_value());
    // Both messages share one alert, joined by a line break in the order in which they were
    // signalled.
    QCOMPARE(rig.alerts.activeAlert()->message, damage + "\n" + alone);

    // The next start names the planted file no more.
    rig.alerts.clearActiveAlert();
    said.clear();
    rig.engine->recoverUnfinishedRecordings();
    // wait() looks for an emission after this call, so the recovered spy needs no clearing, unlike
    // said, whose total is compared.
    QVERIFY(recovered.wait(kWaitMs));
    QCOMPARE(said.size(), 1);
    QCOMPARE(said.at(0).at(0).toString(), damage);

    QFile log(rig.appSupport() + "/test_log.txt");
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    // Three lines come from the first run (the recovered path, then the two notices) and one from
    // the second, where just the damage notice is repeated.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].endsWith(" " + path), qPrintable(lines[0]));
    QVERIFY2(lines[1].endsWith(" " + damage + " " + path), qPrintable(lines[1]));
    QVERIFY2(lines[2].endsWith(" " + alone + " " + planted), qPrintable(lines[2]));
    QVERIFY2(lines[3].endsWith(" " + damage + " " + path), qPrintable(lines[3]));
}

// An engine that is not the process's own can go while its writer finishes: the finish
// completion, on the writer's thread, must not reach into the writer or the engine.
void TestAudioCaptureEngine::engineReleasedDuringFinish() {
    Rig rig;
    // The gate keeps the fake writer's finish from completing until the test opens it, which
    // leaves room to destroy the engine in between.
    rig.writers->finishGate = std::make_shared<Gate>();
    rig.writers->detaches = true;
    rig.build();
    QVERIFY(rig.startAndWaitRecording());
    rig.feed(3);
    QTRY_COMPARE_WITH_TIMEOUT(rig.appended(), std::size_t(3), kWaitMs);
    rig.engine->stopRecording();
    // Once finish has been called the writer is at the gate. Releasing the engine before this
    // point would not test a finish in progress.
    QTRY_COMPARE_WITH_TIMEOUT(rig.writers->log->finishCalls.load(), 1, kWaitMs);

    // The spies go with the engine, so the completion can't be seen through its signals. The log's
    // completionsRun, which outlives the engine, is polled instead.
    rig.finished.reset();
    rig.recording.reset();
    rig.engine.reset(); // releases the writer, whose thread is still finishing
    rig.writers->finishGate->release();
    QTRY_COMPARE_WITH_TIMEOUT(rig.writers->log->completionsRun.load(), 1, kWaitMs);
    QCOMPARE(rig.writers->log->touchedFromCompletion.load(), 0);

    // With the engine alive the finish still reports the writer's status and path.
    Rig live;
    live.build();
    QVERIFY(live.startAndWaitRecording());
    live.feed(2);
    QTRY_COMPARE_WITH_TIMEOUT(live.appended(), std::size_t(2), kWaitMs);
    live.engine->stopRecording();
    QVERIFY(live.waitFinished());
    QVERIFY(live.finished->first().at(1).toBool());
    QCOMPARE(live.writers->log->touchedFromCompletion.load(), 0);
}

// Each source delivers from a thread of its own, as the capture does; the blocks come out whole
// and in order.
void TestAudioCaptureEngine::buffersFromBothThreadsMixInOrder() {
    Rig rig;
    rig.build();
    QVERIFY(rig.startAndWaitRecording());
    constexpr int kBlocks = 60;
    auto deliver = [&](bool system) {
        // The system thread starts at block 1 because block 0 is delivered below, before the
        // threads exist. The microphone thread delivers all 60, so both sources cover the same
        // span.
        for (int b = system ? 1 : 0; b < kBlocks; ++b) {
            const double t = 100.0 + (b * 1024 + (b ? 0.25 : 0.0)) / 48000.0;
            if (system)
                std::atomic_load(&rig.system->stream)->handler(mixertest::constant(t, 1024, 0.3f));
            else
                std::atomic_load(&rig.mic->session)->handler(mixertest::constant(t, 1024, 0.1f, 1));
        }
    };
    // The first system buffer sets the clock; microphone audio before it would be dropped.
    std::atomic_load(&rig.system->stream)->handler(mixertest::constant(100.0, 1024, 0.3f));
    std::thread system(deliver, true);
    std::thread mic(deliver, false);
    // Joining only proves that the buffers were handed over; the blocks are still being mixed, so
    // the count is polled afterwards.
    system.join();
    mic.join();
    QTRY_COMPARE_WITH_TIMEOUT(rig.appended(), std::size_t(kBlocks), kWaitMs);
    {
        auto input = rig.writers->log->lastInput;
        std::lock_guard lock(input->mutex);
        // Block b must start at b * 1024, up to 59 * 1024 = 60416 for the last. A lost, doubled or
        // swapped block would break the sequence at its index.
        for (int b = 0; b < kBlocks; ++b)
            QCOMPARE(input->frames[std::size_t(b)], std::int64_t(b) * 1024);
    }
    rig.engine->stopRecording();
    QVERIFY(rig.waitFinished());
}

// The limit is ten seconds of lost audio, so 9.5 s lies just under it and 11 s over it. The last
// row ends the recording with the server still gone.
void TestAudioCaptureEngine::soundServerLost_data() {
    QTest::addColumn<double>("goneSeconds");
    QTest::addColumn<bool>("comesBack");
    QTest::newRow("gone 9.5 s: nothing said") << 9.5 << true;
    QTest::newRow("gone 11 s, then back: said, then cleared") << 11.0 << true;
    QTest::newRow("gone for good: still said at the end") << 11.0 << false;
}

// The sources hand on silence marked with the moment their server went. Ten seconds of it on
// the recording's own clock, and lastError says so; audio again, and it clears. The recording
// never stops for it.
void TestAudioCaptureEngine::soundServerLost() {
    QFETCH(double, goneSeconds);
    QFETCH(bool, comesBack);
    Rig rig;
    rig.build();
    QVERIFY(rig.startAndWaitRecording());
    // Set three minutes back so that the message must show the moment carried by the buffers; the
    // time at which the engine noticed the loss would give a different text.
    const auto lostAt = std::chrono::system_clock::now() - std::chrono::minutes(3);
    constexpr std::int64_t kChunk = 24000; // half a second
    std::int64_t frame = 0;
    // frame lives outside the lambda, so successive calls continue one time line. The loop moves
    // in half seconds: 2.0 s gives 4 chunks, 9.5 s gives 19 and 11 s gives 22.
    auto feedFor = [&](double seconds, bool lost) {
        const std::int64_t end = frame + std::int64_t(seconds * 48000);
        for (; frame < end; frame += kChunk) {
            const double t = 100.0 + (double(frame) + (frame ? 0.25 : 0.0)) / 48000.0;
            AudioBuffer system = mixertest::constant(t, kChunk, lost ? 0.0f : 0.3f);
            AudioBuffer mic = mixertest::constant(t, kChunk, lost ? 0.0f : 0.1f, 1);
            // Silence alone does not mean a lost server; this mark does. Both sources carry the
            // same moment.
            if (lost)
                system.serverLostSince = mic.serverLostSince = lostAt;
            std::atomic_load(&rig.system->stream)->handler(system);
            std::atomic_load(&rig.mic->session)->handler(mic);
            // One chunk at a time through the inboxes.
            const auto blocks = std::size_t((frame + kChunk) / 1024);
            if (!QTest::qWaitFor([&] { return rig.appended() >= blocks; }, kWaitMs))
                return false;
        }
        return true;
    };
    QVERIFY(feedFor(2.0, false));
    QVERIFY(feedFor(goneSeconds, true));
    const QString said =
        QString::fromUtf8("Sound server lost \u2014 recording silence since ") +
        QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(lostAt.time_since_epoch())
                .count())
            .toString("HH:mm:ss");
    const QString expected = goneSeconds >= 10.0 ? said : QString();
    QTRY_COMPARE_WITH_TIMEOUT(rig.engine->lastError(), expected, kWaitMs);
    QVERIFY(rig.engine->isRecording());
    if (comesBack) {
        // One second of unmarked audio is enough to clear the message.
        QVERIFY(feedFor(1.0, false));
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine->lastError(), QString(), kWaitMs);
    }
    rig.engine->stopRecording();
    QVERIFY(rig.waitFinished());
    QVERIFY(rig.finished->first().at(1).toBool());
    // Stopping does not wipe the message by itself: it remains if the server never came back.
    QCOMPARE(rig.engine->lastError(), comesBack ? QString() : said);
}

namespace {

// Records what the engine shows on the desktop.
class FakeNotifications final : public DesktopNotifications {
public:
    std::vector<std::string> shown;     // bodies
    std::vector<std::string> withdrawn; // tags
    void show(const Notification& n, ActionHandler) override { shown.push_back(n.body); }
    void withdraw(const std::string& tag) override { withdrawn.push_back(tag); }
};

// Both sources' audio from the system origin at 100 s, half a second per chunk, each chunk
// mixed before the next goes in; each source holds one constant value.
bool feedSeconds(Rig& rig, std::int64_t& frame, double seconds, float systemValue, float micValue,
                 double stampOffset = 0.0) {
    constexpr std::int64_t kChunk = 24000;
    const std::int64_t end = frame + std::int64_t(seconds * 48000);
    for (; frame < end; frame += kChunk) {
        // A chunk of 24000 frames holds more than 23 blocks, so at least one new block is due for
        // each chunk. False means that none came in time.
        const std::size_t before = rig.appended();
        const double t = 100.0 + stampOffset + (double(frame) + (frame ? 0.25 : 0.0)) / 48000.0;
        std::atomic_load(&rig.system->stream)->handler(mixertest::constant(t, kChunk, systemValue));
        std::atomic_load(&rig.mic->session)->handler(mixertest::constant(t, kChunk, micValue, 1));
        if (!QTest::qWaitFor([&] { return rig.appended() > before; }, kWaitMs))
            return false;
    }
    return true;
}

} // namespace

// Meter readings reach the main thread only while they are wanted, about 15 a second of audio.
void TestAudioCaptureEngine::metersPublishOnlyWhileWanted() {
    Rig rig;
    rig.build();
    QSignalSpy readings(rig.engine.get(), &AudioCaptureEngine::levelsChanged);
    QVERIFY(rig.startAndWaitRecording());
    std::int64_t frame = 0;
    QVERIFY(feedSeconds(rig, frame, 2.0, 0.5f, 0.1f));
    // Delivers signals that may still be queued to the main thread; without it a reading sent by
    // mistake could be missed and the zero would prove nothing.
    QCoreApplication::processEvents();
    QCOMPARE(readings.count(), 0);

    rig.engine->setMetersWanted(true);
    QVERIFY(feedSeconds(rig, frame, 2.0, 0.5f, 0.1f));
    // One reading per drain at most; each chunk here is its own drain.
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= 4, kWaitMs);
    const SourceLevels levels = rig.engine->levels();
    // A constant signal has equal peak and RMS levels: 20 * log10(0.5) is about -6.02 dBFS for the
    // system source, and 20 * log10(0.1) is -20 dBFS for the microphone.
    QVERIFY(std::fabs(levels.system.peakDbfs - -6.02f) < 0.05f);
    QVERIFY(std::fabs(levels.microphone.rmsDbfs - -20.0f) < 0.05f);

    rig.engine->setMetersWanted(false);
    QVERIFY(feedSeconds(rig, frame, 0.5, 0.5f, 0.1f)); // the drain that notices
    QTest::qWait(50);
    // The baseline is taken after one more chunk and a short wait, because a reading may still be
    // on its way when the meters are switched off. From here on the count must stand still.
    const int seen = readings.count();
    QVERIFY(feedSeconds(rig, frame, 2.0, 0.5f, 0.1f));
    QTest::qWait(50);
    QCOMPARE(readings.count(), seen);
    rig.engine->stopRecording();
    QVERIFY(rig.waitFinished());
}

void TestAudioCaptureEngine::silenceWatch_data() {
    // Steps "seconds:system:mic" with 0 for silence; after each, the lines shown.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<int>("notifications");
    const QString mic = QString::fromUtf8(AudioCaptureEngine::kMicSilentLine);
    const QString sys = QString::fromUtf8(AudioCaptureEngine::kSystemSilentLine);
    // 29 s and 31 s lie on either side of the 30 s limit. Without sound there is no line before it
    // and one line after it.
    QTest::newRow("microphone muted 29 s: nothing")
        << QStringList{"29:1:0"} << QStringList{""} << 0;
    QTest::newRow("microphone muted 31 s, then speaks")
        << QStringList{"31:1:0", "1:1:1"} << QStringList{mic, ""} << 1;
    // The line stays up for as long as the silence lasts, while the notification is sent once: 61
    // s in one stretch still count as 1.
    QTest::newRow("no system audio 31 s, once for a long stretch")
        << QStringList{"31:0:1", "30:0:1"} << QStringList{sys, sys} << 1;
    // Each source is watched separately, which gives two notifications, and the popover shows the
    // microphone's line first.
    QTest::newRow("both silent") << QStringList{"31:0:0"} << QStringList{mic + "\n" + sys} << 2;
    // One second of sound ends the first stretch, so the second counts from zero and is announced
    // anew. The column holds the total over all steps.
    QTest::newRow("a second stretch is told again")
        << QStringList{"31:1:0", "1:1:1", "31:1:0"} << QStringList{mic, "", mic} << 2;
}

// A source quiet for 30 s of recorded audio gets a desktop notification and a popover line, once
// per stretch; sound clears the line. The recording goes on.
void TestAudioCaptureEngine::silenceWatch() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, notices);
    QFETCH(int, notifications);
    // Declared before the Rig, so the replaced service outlives the engine that reports to it.
    ScopedServices scoped;
    auto desktop = std::make_shared<FakeNotifications>();
    scoped->notifications = desktop;
    Rig rig;
    rig.build();
    QVERIFY(rig.startAndWaitRecording());
    std::int64_t frame = 0;
    for (int i = 0; i < steps.size(); ++i) {
        const QStringList parts = steps[i].split(':');
        // Below -60 dBFS reads as silence: -70 dBFS of noise floor is silence too.
        const float quiet = 0.0003f;
        // The system source's silence is a faint signal, 20 * log10(0.0003) or about -70.5 dBFS,
        // while the microphone's is exact zero. Both kinds have to count as silent.
        QVERIFY(feedSeconds(rig, frame, parts[0].toDouble(), parts[1] == "0" ? quiet : 0.3f,
                            parts[2] == "0" ? 0.0f : 0.1f));
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine->silenceNotice(), notices[i], kWaitMs);
    }
    QCOMPARE(int(desktop->shown.size()), notifications);
    QVERIFY(rig.engine->isRecording());
    rig.engine->stopRecording();
    QVERIFY(rig.waitFinished());
    // Stopping clears the line even when the last step ended in silence.
    QCOMPARE(rig.engine->silenceNotice(), QString());
}

// While paused nothing is written and the sources' audio is dropped; after it the blocks follow on
// from where they were, and the paused time is kept out of the elapsed time.
void TestAudioCaptureEngine::pauseAndResume() {
    Rig rig;
    rig.build();
    QSignalSpy paused(rig.engine.get(), &AudioCaptureEngine::isPausedChanged);
    rig.engine->pauseRecording(); // not recording: nothing
    QVERIFY(rig.startAndWaitRecording());
    std::int64_t frame = 0;
    QVERIFY(feedSeconds(rig, frame, 1.0, 0.3f, 0.1f));
    rig.engine->pauseRecording();
    // The pause takes effect on the engine's side some time after the call, so audio sent before
    // this point could still be written.
    QTRY_VERIFY_WITH_TIMEOUT(rig.engine->isPaused(), kWaitMs);
    QVERIFY(rig.engine->pausedSince().isValid());
    // Gives the paused time a known lower bound of 20 ms for the check after resuming, and lets
    // blocks still being mixed arrive before they are counted.
    QTest::qWait(20);
    const std::size_t before = rig.appended();
    for (int i = 0; i < 10; ++i) { // five seconds of audio that must not reach the file
        const double t = 100.0 + (double(frame) + 0.25) / 48000.0;
        std::atomic_load(&rig.system->stream)->handler(mixertest::constant(t, 24000, 0.9f));
        std::atomic_load(&rig.mic->session)->handler(mixertest::constant(t, 24000, 0.9f, 1));
        // The sources' clock runs on during the pause. With 1 s before it and 5 s dropped, frame
        // reaches 288000, so the first buffer after resuming is stamped about 106 s.
        frame += 24000;
    }
    // Nothing is expected to happen, so there is no condition to poll; the short wait gives a
    // wrongly accepted buffer time to appear.
    QTest::qWait(50);
    QCOMPARE(rig.appended(), before);
    rig.engine->resumeRecording();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.engine->isPaused(), kWaitMs);
    QVERIFY(rig.engine->pausedMilliseconds() >= 20);
    QVERIFY(feedSeconds(rig, frame, 1.0, 0.3f, 0.1f));
    {
        auto input = rig.writers->log->lastInput;
        std::lock_guard lock(input->mutex);
        // The five dropped seconds must leave no gap: the positions stay multiples of 1024 in
        // sequence although the stamps jumped by 240000 frames.
        for (std::size_t b = 0; b < input->frames.size(); ++b)
            QCOMPARE(input->frames[b], std::int64_t(b) * 1024);
    }
    // One change for the pause and one for the resume, so the early pauseRecording() before the
    // start sent no signal.
    QCOMPARE(paused.count(), 2);
    rig.engine->stopRecording();
    QVERIFY(rig.waitFinished());
    // Stopping resets the pause state, so the next recording starts with no paused time.
    QVERIFY(!rig.engine->isPaused());
    QCOMPARE(rig.engine->pausedMilliseconds(), qint64(0));
}

QTEST_MAIN(TestAudioCaptureEngine)
#include "tst_audiocaptureengine.moc"
