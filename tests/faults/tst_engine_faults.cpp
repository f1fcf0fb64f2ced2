// The engine's side of recording faults, over fakes: a writer that fails mid-recording and
// free space that runs low both end the recording at once, keep what was written and say why;
// a free-space query that fails does not end it.
#include "capture/EngineFakes.h"
#include "capture/MixerTestSupport.h"

#include "app/RecorderUIModel.h"
#include "base/NotificationCenter.h"
#include "capture/AudioCaptureEngine.h"
#include "platform/ffmpeg/FfmpegAssetWriterFactory.h"
#include "platform/system/FsBookmarkService.h"
#include "platform/system/SettingsUserDefaults.h"
#include "storage/RecordingFileManager.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace enginefakes;

namespace {

// Upper bound for one polled wait. The waits below return as soon as their condition holds, so a
// passing run rarely uses it up.
constexpr int kWaitMs = 5000;

// Shared by the test, the writer and its input. The fields are atomic because finishWriting()
// changes the status on its own thread while the test reads it, and a shared_ptr holds the struct
// so the counters can still be read after the writer is gone.
struct WriterState {
    std::atomic<AssetWriterStatus> status{AssetWriterStatus::unknown};
    std::atomic<int> appended{0};
    std::atomic<int> appendedAfterFailure{0};
    // Kept apart from the status because cancelWriting() overwrites that; this flag stays set, so
    // late appends are still counted.
    std::atomic<bool> failed{false};
};

class CountingInput final : public AssetWriterInput {
public:
    explicit CountingInput(std::shared_ptr<WriterState> s) : m_state(std::move(s)) {}
    void setExpectsMediaDataInRealTime(bool) override {}
    // False before startWriting() and again once the status is failed, so a caller that asks first
    // sends nothing to a failed writer.
    bool isReadyForMoreMediaData() const override {
        return m_state->status == AssetWriterStatus::writing;
    }
    // Accepts the block even after the failure: the caller can learn of the fault only from the
    // writer's status and error, and a block sent too late shows up in the counter.
    bool appendSampleBuffer(PcmSampleBuffer) override {
        ++m_state->appended;
        if (m_state->failed)
            ++m_state->appendedAfterFailure;
        return true;
    }
    void markAsFinished() override {}

private:
    std::shared_ptr<WriterState> m_state;
};

// Fails on demand the way the FFmpeg writer does on a full disk: status failed for good, the
// error's text, and at finish the audio before the failure kept in the file.
class FailingWriter final : public AssetWriter {
public:
    FailingWriter(std::string path, std::shared_ptr<WriterState> s)
        : m_path(std::move(path)), m_state(std::move(s)) {}
    // The thread uses this object, and destroying a joinable std::thread would terminate the
    // process. The join also means that the last reference must not be dropped from inside the
    // completion, which runs on that same thread.
    ~FailingWriter() override {
        if (m_thread.joinable())
            m_thread.join();
    }
    std::string path() const override { return m_path; }
    std::shared_ptr<AssetWriterInput> makeInput(const AudioOutputSettings&) override {
        return std::make_shared<CountingInput>(m_state);
    }
    bool canAddInput(const std::shared_ptr<AssetWriterInput>&) const override { return true; }
    void addInput(std::shared_ptr<AssetWriterInput>) override {}
    bool startWriting() override {
        m_state->status = AssetWriterStatus::writing;
        return true;
    }
    void startSessionAtSourceTime(std::int64_t, std::int32_t) override {}
    AssetWriterStatus status() const override { return m_state->status; }
    // Has a value only while the status is failed. Its text is what the test expects to find after
    // "Recording stopped: " in the engine's lastError().
    std::optional<Error> error() const override {
        if (m_state->status == AssetWriterStatus::failed)
            return Error{"ffmpeg", -28, "No space left on device"};
        return std::nullopt;
    }
    void finishWriting(std::function<void()> completion) override {
        m_thread = std::thread([this, completion] {
            QFile f(QString::fromStdString(m_path));
            if (f.open(QIODevice::WriteOnly))
                f.write("kept audio");
            // A failure survives the finish. The status is settled before the completion runs, so
            // the callback can already read the final one.
            if (m_state->status != AssetWriterStatus::failed)
                m_state->status = AssetWriterStatus::completed;
            completion();
        });
    }
    void cancelWriting() override { m_state->status = AssetWriterStatus::cancelled; }

private:
    std::string m_path;
    std::shared_ptr<WriterState> m_state;
    std::thread m_thread;
};

class FailingWriterFactory final : public AssetWriterFactory {
public:
    // Handed to each writer made here, so the test can fail a writer it has no pointer to. The
    // counts would run on over a second recording; the tests make a new Rig for each one.
    std::shared_ptr<WriterState> state = std::make_shared<WriterState>();
    Result<std::unique_ptr<AssetWriter>> makeWriter(const std::string& path) override {
        return std::unique_ptr<AssetWriter>(std::make_unique<FailingWriter>(path, state));
    }
};

// An engine on fakes in a fresh temporary folder. Member order matters: the preferences and the
// file manager take their paths from dir, and the file manager also needs defaults and volumes, so
// these are declared first.
struct Rig {
    QTemporaryDir dir;
    std::shared_ptr<SettingsUserDefaults> defaults =
        std::make_shared<SettingsUserDefaults>(dir.filePath("prefs.conf"));
    std::shared_ptr<FakeVolumeInfo> volumes = std::make_shared<FakeVolumeInfo>();
    std::shared_ptr<FakeSystemAudio> system = std::make_shared<FakeSystemAudio>();
    std::shared_ptr<FakeMicrophone> mic = std::make_shared<FakeMicrophone>();
    std::shared_ptr<FailingWriterFactory> writers = std::make_shared<FailingWriterFactory>();
    // The fixed clock makes the file name predictable: 14 March 2025, 09:05 gives
    // Meeting_2025-03-14_09-05.m4a.
    RecordingFileManager files{defaults,
                               std::make_shared<FsBookmarkService>(),
                               volumes,
                               std::make_shared<FakeWorkspace>(),
                               dir.filePath("Parlotte"),
                               [] { return QDateTime(QDate(2025, 3, 14), QTime(9, 5)); }};
    NotificationCenter center;
    RecorderUIModel alerts;
    QObject observer;
    int notified = 0;
    std::unique_ptr<AudioCaptureEngine> engine;

    // realWriters: record through them instead of the failing fakes.
    explicit Rig(std::shared_ptr<AssetWriterFactory> realWriters = nullptr) {
        center.observe(AppNotification::recordingDidComplete, &observer,
                       [this](const Notification&) { ++notified; });
        AudioCaptureEngine::Dependencies d;
        d.systemAudio = system;
        d.microphone = mic;
        // With real writers passed in, the fake factory is never asked, so the counters in
        // writers->state stay at zero and say nothing about the recording.
        d.writers = realWriters ? realWriters : writers;
        // The file manager, the notification center and the alerts go in as plain pointers to
        // members of this Rig, which must therefore outlive the engine.
        d.fileManager = &files;
        d.defaults = defaults;
        d.notifications = &center;
        d.alerts = &alerts;
        d.createNote = [](const QUrl&, const QDateTime&) {
            return std::optional<AudioCaptureEngine::CreateNoteResult>{};
        };
        engine = std::make_unique<AudioCaptureEngine>(std::move(d));
    }
    // The engine goes first, while everything it points to still exists.
    ~Rig() { engine.reset(); }

    // Call only while recording, when the stream and the session exist. Blocks last 1024 / 48000
    // s, about 21.3 ms, and firstBlock continues the timeline: feed(5, 0) ends with the block at
    // 100.085 s and feed(3, 5) goes on at 100.107 s without a gap.
    void feed(int blocks, int firstBlock) {
        for (int b = firstBlock; b < firstBlock + blocks; ++b) {
            const double t = 100.0 + b * 1024 / 48000.0;
            std::atomic_load(&system->stream)->handler(mixertest::constant(t, 1024, 0.3f));
            std::atomic_load(&mic->session)->handler(mixertest::constant(t, 1024, 0.1f, 1));
        }
    }
};

enum class Fault { writerFails, spaceRunsLow, spaceQueryFails };

} // namespace
// Lets Fault travel through the data table as a QVariant. The macro specializes a Qt template, so
// it stands outside the anonymous namespace.
Q_DECLARE_METATYPE(Fault)

class TestEngineFaults : public QObject {
    Q_OBJECT

private slots:
    void faultWhileRecording_data();
    void faultWhileRecording();
    void badSampleRecordsToTheEnd_data();
    void badSampleRecordsToTheEnd();
};

void TestEngineFaults::faultWhileRecording_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("lastError"); // empty: the recording carries on
    // The flag expected as second argument of finalizationFinished. Low space leaves the writer
    // healthy, so that recording still completes; a failed writer's does not.
    QTest::addColumn<bool>("completed");

    QTest::newRow("writer fails (disk full)")
        << Fault::writerFails << "Recording stopped: No space left on device" << false;
    QTest::newRow("free space below the start threshold")
        << Fault::spaceRunsLow
        << "Recording stopped: Not enough disk space to record. Free some space and try again."
        << true;
    QTest::newRow("free space cannot be read") << Fault::spaceQueryFails << QString() << true;
}

void TestEngineFaults::faultWhileRecording() {
    QFETCH(Fault, fault);
    QFETCH(QString, lastError);
    QFETCH(bool, completed);

    Rig rig;
    QSignalSpy finished(rig.engine.get(), &AudioCaptureEngine::finalizationFinished);
    rig.engine->startRecording();
    QTRY_VERIFY_WITH_TIMEOUT(rig.engine->isRecording(), kWaitMs);
    rig.feed(5, 0);
    // Five block pairs give five appends. Waiting for all of them means the fault strikes in
    // mid-recording with nothing fed earlier still on its way.
    QTRY_COMPARE_WITH_TIMEOUT(rig.writers->state->appended.load(), 5, kWaitMs);

    switch (fault) {
    case Fault::writerFails:
        // Set before the status, so no append that follows the status change can escape the count.
        rig.writers->state->failed = true;
        rig.writers->state->status = AssetWriterStatus::failed;
        rig.feed(3, 5); // the next drain notices
        break;
    case Fault::spaceRunsLow: {
        std::lock_guard lock(rig.volumes->mutex);
        // Exactly the threshold, so the row also pins the boundary: reaching it must already end
        // the recording.
        rig.volumes->answer =
            std::optional<std::int64_t>(RecordingFileManager::kFreeBytesThreshold);
        break;
    }
    case Fault::spaceQueryFails: {
        std::lock_guard lock(rig.volumes->mutex);
        rig.volumes->answer = Error{"posix", 5, "Input/output error"};
        break;
    }
    }

    // Two intervals, so at least one periodic check falls inside the wait wherever in its cycle
    // the fault was set.
    const auto checkWindow = AudioCaptureEngine::kFreeSpaceCheckInterval * 2;
    // That nothing happens can only be shown by letting the whole window pass. The test then stops
    // the recording itself, so the checks below hold for every row.
    if (lastError.isEmpty()) {
        QTest::qWait(int(checkWindow.count()));
        QVERIFY(rig.engine->isRecording());
        QVERIFY(rig.engine->lastError().isEmpty());
        QCOMPARE(finished.count(), 0);
        rig.engine->stopRecording();
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, int(checkWindow.count()) + kWaitMs);
    QCOMPARE(rig.engine->lastError(), lastError);
    QVERIFY(!rig.engine->isRecording());
    // Stopped as a whole: the microphone and the stream, once each.
    QVERIFY(!std::atomic_load(&rig.mic->session)->running);
    QCOMPARE(std::atomic_load(&rig.system->stream)->stopCalls.load(), 1);
    // The three blocks fed after the failure must not have reached the input.
    QCOMPARE(rig.writers->state->appendedAfterFailure.load(), 0);

    // What was written is kept where the engine says.
    const QString path = rig.dir.filePath("Parlotte/Recordings/Meeting_2025-03-14_09-05.m4a");
    QCOMPARE(finished.first().at(0).toUrl(), QUrl::fromLocalFile(path));
    QCOMPARE(finished.first().at(1).toBool(), completed);
    QVERIFY(QFileInfo(path).size() > 0);
    // A finished recording is announced and logged even when a fault ended it.
    QTRY_COMPARE_WITH_TIMEOUT(rig.notified, completed ? 1 : 0, kWaitMs);
    // The folder is new for each Rig, so a log found here can only come from this recording.
    QCOMPARE(QFileInfo::exists(rig.dir.filePath("Parlotte/test_log.txt")), completed);
}

void TestEngineFaults::badSampleRecordsToTheEnd_data() {
    // These rows must supply the columns inSystem and value, which the test fetches by name.
    mixertest::addBadSampleRows();
}

// One bad sample from a source, through the engine into the real AAC writer: the recording goes
// on to its stop and finishes, with nothing reported.
void TestEngineFaults::badSampleRecordsToTheEnd() {
    QFETCH(bool, inSystem);
    QFETCH(float, value);
    Rig rig(std::make_shared<FfmpegAssetWriterFactory>());
    QSignalSpy finished(rig.engine.get(), &AudioCaptureEngine::finalizationFinished);
    rig.engine->startRecording();
    QTRY_VERIFY_WITH_TIMEOUT(rig.engine->isRecording(), kWaitMs);

    constexpr int kBlocks = 100; // 2.1 s
    // Frame 17 of block 10, about 0.21 s in: inside a block and well after the start.
    constexpr std::int64_t kBadFrame = 10 * 1024 + 17;
    for (int b = 0; b < kBlocks; ++b) {
        // From block 1 on, each timestamp lies a quarter of a frame, about 5 µs, past the
        // whole-frame grid. The shift is constant and does not add up.
        const double t = 100.0 + (b * 1024 + (b ? 0.25 : 0.0)) / 48000.0;
        // Counts frames from the start of the recording, so the sine runs on smoothly across
        // blocks. Only the chosen source gets the bad value, in each of its channels. Both returns
        // must be float for the lambda's type to be deduced.
        auto tone = [&](bool system, std::int64_t i) {
            const std::int64_t f = b * 1024 + i;
            if (system == inSystem && f == kBadFrame)
                return value;
            return 0.3f * float(std::sin(2.0 * M_PI * (system ? 440.0 : 300.0) * f / 48000.0));
        };
        std::atomic_load(&rig.system->stream)
            ->handler(mixertest::floatBuffer(t, 1024, 2,
                                             [&](std::int64_t i, int) { return tone(true, i); }));
        std::atomic_load(&rig.mic->session)
            ->handler(mixertest::floatBuffer(t, 1024, 1,
                                             [&](std::int64_t i, int) { return tone(false, i); }));
    }
    // A block the encoder refused would leave the writer failed, and the finish would say so.
    rig.engine->stopRecording();
    // The blocks were fed as fast as the loop ran, not in real time, so much of the encoding may
    // still lie ahead at the stop; hence the longer limit.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 3 * kWaitMs);
    QCOMPARE(rig.engine->lastError(), QString());
    QVERIFY(finished.first().at(1).toBool());
    const QString path = finished.first().at(0).toUrl().toLocalFile();
    // Audio that ended at the bad sample would need some 375 kbit/s to reach this size; the full
    // 2.1 s need only about 38.
    QVERIFY(QFileInfo(path).size() > 10000);
}

// No display is needed, but the waits and queued signals need the event loop of a
// QCoreApplication.
QTEST_GUILESS_MAIN(TestEngineFaults)
#include "tst_engine_faults.moc"
