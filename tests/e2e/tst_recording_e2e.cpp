#include "SignalAnalysis.h"
#include "support/SoundFeeder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <tuple>

using namespace signalanalysis;

// parlotte-record on the private sound server (scripts/with-sound-server): known noise signals
// go into "speakers" (the far side) and "micfeed" (the microphone), and the decoded file must
// hold both, each where it belongs in time.
namespace {

constexpr std::uint32_t kFarSeed = 11;
constexpr std::uint32_t kVoiceSeed = 23;
// A source counts as present in a stretch of the file when the normalised correlation with
// its reference, at the recording's offset, is at least this (measured: 0.5-0.7 for a source
// in the mix, below 0.05 for one that is absent).
constexpr double kPresent = 0.25;

QString recorderPath() {
    return QStringLiteral(PARLOTTE_RECORD_PATH);
}

QString recordingsFolder() {
    return qEnvironmentVariable("XDG_DATA_HOME") + "/Parlotte/Recordings";
}

double probeDuration(const QString& path, QString* codecLine) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries",
                            "stream=codec_name,sample_rate,channels:format=duration", "-of",
                            "compact=p=0:nk=1", path});
    probe.waitForFinished(30000);
    const QStringList lines =
        QString::fromLocal8Bit(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    if (lines.size() < 2)
        return -1;
    *codecLine = lines[0];
    return lines[1].toDouble();
}

struct Fixture {
    QTemporaryDir dir;
    std::vector<float> far = noise(kFarSeed, 14.0);
    std::vector<float> voice = noise(kVoiceSeed, 14.0);
    QString farWav = dir.filePath("far.wav");
    QString voiceWav = dir.filePath("voice.wav");
    // Both stereo: the player reads both in packets of the same length, so the two streams
    // fill their queues and start playing at the same moment.
    bool ready = writeWav(farWav, far, 2) && writeWav(voiceWav, voice, 2);
};

// For a failure report: where each second of the file best matches the reference.
void describe(const char* what, const std::vector<float>& file, const std::vector<float>& reference,
              double minOffset, double maxOffset) {
    const int whole = int(double(file.size()) / kRate);
    for (int s = 0; s < whole; ++s) {
        const std::vector<float> second(file.begin() + s * kRate, file.begin() + (s + 1) * kRate);
        const Match m = locate(second, reference, minOffset + s, maxOffset + s);
        qInfo("%s second %d: best offset %.4f s (r %.3f)", what, s, m.offsetSeconds - s,
              m.correlation);
    }
}

QList<int> range(int from, int to) {
    QList<int> r;
    for (int i = from; i < to; ++i)
        r << i;
    return r;
}

} // namespace

class TestRecordingEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void bothSourcesInTheirPlace_data();
    void bothSourcesInTheirPlace();
    void microphoneWhileTheFarSideIsSilent();
    void killedRecordingKeepsItsAudio();
};

void TestRecordingEndToEnd::initTestCase() {
    if (qEnvironmentVariableIsEmpty("PARLOTTE_PULSE_DIR"))
        QSKIP("needs the private sound server (scripts/with-sound-server)");
    QVERIFY(QFileInfo(recorderPath()).isExecutable());
}

// The sound server starts a new playback stream up to about two seconds after its client
// connects, so feeders get a head start before the recording begins.
constexpr int kFeederHeadStartMs = 2500;
// How far apart the two sources may land on the mixer's clock when played in step. The test
// microphone is a remap of a null sink's monitor, which holds back a block it does not report:
// measured 21-24 ms on PulseAudio (the null sink's own monitor as the microphone: 0.3 ms). On
// PipeWire each null sink is a driver of its own, so "in step" is only as good as one quantum
// (42.7 ms at 2048 frames): the two monitors themselves land 18.5 ms apart, the remap 19-28 ms.
constexpr double kAlignment = 0.030;

// The seconds [s, s + 1) of the file in which the reference is present within kAlignment of
// the offset (the capture layer may correct its timing by a fragment now and then).
QList<int> presentSeconds(const std::vector<float>& file, const std::vector<float>& reference,
                          double offset) {
    QList<int> present;
    const int whole = int(double(file.size()) / kRate);
    for (int sec = 0; sec < whole; ++sec) {
        const std::vector<float> second(file.begin() + sec * kRate,
                                        file.begin() + (sec + 1) * kRate);
        const Match m =
            locate(second, reference, offset + sec - kAlignment, offset + sec + kAlignment);
        if (m.correlation >= kPresent)
            present << sec;
    }
    return present;
}

void TestRecordingEndToEnd::bothSourcesInTheirPlace_data() {
    QTest::addColumn<int>("busyLoops"); // sharing the recorder's one core
    QTest::addColumn<bool>("stopped");  // the recorder held still, twice
    QTest::newRow("quiet machine") << 0 << false;
    QTest::newRow("held still for 0.4 s, twice") << 0 << true;
    QTest::newRow("one core shared with three busy loops") << 3 << false;
}

// Played into both sources at once, recorded for 5 s: each source where it was played, from the
// file's first tenth of a second to its end, however busy the machine is.
void TestRecordingEndToEnd::bothSourcesInTheirPlace() {
    QFETCH(int, busyLoops);
    QFETCH(bool, stopped);
    Fixture fx;
    QVERIFY(fx.ready);
    SoundFeeder feeder;
    QProcess recorder;
    feeder.start(
        {SoundFeeder::file(fx.farWav, "speakers"), SoundFeeder::file(fx.voiceWav, "micfeed")});
    QVERIFY(feeder.waitForStarted());
    QTest::qWait(kFeederHeadStartMs);
    // The recorder confined to one core that busy loops share with it: its threads get a
    // fraction of a core, late and in bursts, whatever the machine has.
    std::vector<std::unique_ptr<QProcess>> loops;
    for (int i = 0; i < busyLoops; ++i) {
        loops.push_back(std::make_unique<QProcess>());
        loops.back()->start("taskset", {"-c", "0", "sh", "-c", "while :; do :; done"});
        QVERIFY(loops.back()->waitForStarted());
    }
    auto stopLoops = qScopeGuard([&] {
        for (auto& loop : loops) {
            loop->kill();
            loop->waitForFinished();
        }
    });
    if (busyLoops > 0)
        recorder.start("taskset", {"-c", "0", recorderPath(), "--seconds", "5"});
    else
        recorder.start(recorderPath(), {"--seconds", "5"});
    QVERIFY(recorder.waitForStarted());
    if (stopped) {
        // Delivery delayed on purpose: nothing of the process runs for 0.4 s, twice.
        for (int waitMs : {1500, 1100}) {
            QTest::qWait(waitMs);
            ::kill(pid_t(recorder.processId()), SIGSTOP);
            QTest::qWait(400);
            ::kill(pid_t(recorder.processId()), SIGCONT);
        }
    }
    QVERIFY(recorder.waitForFinished(30000));
    stopLoops.dismiss();
    for (auto& loop : loops) {
        loop->kill();
        loop->waitForFinished();
    }
    QCOMPARE(recorder.exitCode(), 0);
    const QStringList out =
        QString::fromLocal8Bit(recorder.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(!out.isEmpty());
    const QString path = out.last();
    QVERIFY2(path.startsWith(recordingsFolder() + "/Meeting_") && path.endsWith(".m4a"),
             qPrintable(path));
    feeder.stop();

    QString codec;
    const double duration = probeDuration(path, &codec);
    QCOMPARE(codec, QString("aac|48000|2"));
    QVERIFY2(std::fabs(duration - 5.0) <= 0.15, qPrintable(QString::number(duration)));

    const Decoded d = decode(path);
    QVERIFY2(d.ok && d.errors.isEmpty(), qPrintable(d.errors));
    const double decodedSeconds = d.left.size() / double(kRate);
    QVERIFY2(std::fabs(decodedSeconds - 5.0) <= 0.15, qPrintable(QString::number(decodedSeconds)));

    // Where each signal sits: file time t holds signal time t + offset. The signals were
    // flowing before the recording began, so the offset is positive and below the head start.
    const Match far = locate(d.left, fx.far, -1.0, 5.0);
    const Match voice = locate(d.left, fx.voice, -1.0, 5.0);
    qInfo("far offset %.4f s (r %.3f, next %.3f); voice offset %.4f s (r %.3f, next %.3f)",
          far.offsetSeconds, far.correlation, far.runnerUp, voice.offsetSeconds, voice.correlation,
          voice.runnerUp);
    if (far.correlation < kPresent || voice.correlation < kPresent) {
        describe("far", d.left, fx.far, -1.0, 5.0);
        describe("voice", d.left, fx.voice, -1.0, 5.0);
    }
    const bool quiet = busyLoops == 0 && !stopped;
    QVERIFY(far.correlation >= kPresent);
    QVERIFY(voice.correlation >= kPresent);
    // One clean offset on a quiet machine. Starved or held still, a source may be placed again
    // by a few milliseconds once (its first report came late), which splits its peak: what
    // must hold there is that every second sits within the alignment of that one offset.
    if (quiet) {
        QVERIFY(far.correlation > 4 * far.runnerUp);
        QVERIFY(voice.correlation > 4 * voice.runnerUp);
    }
    QVERIFY2(far.offsetSeconds > 0 && far.offsetSeconds < kFeederHeadStartMs / 1000.0 + 0.5,
             qPrintable(QString::number(far.offsetSeconds)));
    // Played in step, so both must sit at the same place on the mixer's clock.
    QVERIFY2(std::fabs(far.offsetSeconds - voice.offsetSeconds) <= kAlignment,
             qPrintable(QString::number(far.offsetSeconds - voice.offsetSeconds)));
    // Both run through the whole file at that one offset: no gap, no jump.
    const QList<int> whole = range(0, int(decodedSeconds));
    QCOMPARE(presentSeconds(d.left, fx.far, far.offsetSeconds), whole);
    QCOMPARE(presentSeconds(d.left, fx.voice, voice.offsetSeconds), whole);
    // Already playing when the recording started, so there from its first tenth of a second
    // (a starved recorder takes longer than that to reach the server at all).
    if (!quiet)
        return;
    for (const auto& [what, signal, offset] :
         {std::tuple{"far", &fx.far, far.offsetSeconds},
          std::tuple{"voice", &fx.voice, voice.offsetSeconds}}) {
        const double r = correlationAt(d.left, *signal, offset, 0.1, 0.4);
        QVERIFY2(r >= kPresent, qPrintable(QString("%1: r %2 in 0.1-0.5 s").arg(what).arg(r)));
    }
}

void TestRecordingEndToEnd::microphoneWhileTheFarSideIsSilent() {
    Fixture fx;
    QVERIFY(fx.ready);
    SoundFeeder voiceFeed, farFeed;
    QProcess recorder;
    voiceFeed.start({SoundFeeder::file(fx.voiceWav, "micfeed")});
    QVERIFY(voiceFeed.waitForStarted());
    QTest::qWait(kFeederHeadStartMs);
    recorder.start(recorderPath(), {"--seconds", "9"});
    // Nothing plays into the speakers for the first five seconds: their monitor is idle.
    QTest::qWait(5000);
    farFeed.start({SoundFeeder::file(fx.farWav, "speakers")});
    QVERIFY(recorder.waitForFinished(30000));
    QCOMPARE(recorder.exitCode(), 0);
    const QString path = QString::fromLocal8Bit(recorder.readAllStandardOutput())
                             .split('\n', Qt::SkipEmptyParts)
                             .last();
    voiceFeed.stop();
    farFeed.stop();

    QString codec;
    const double duration = probeDuration(path, &codec);
    QVERIFY2(std::fabs(duration - 9.0) <= 0.2, qPrintable(QString::number(duration)));
    const Decoded d = decode(path);
    QVERIFY2(d.ok && d.errors.isEmpty(), qPrintable(d.errors));

    const Match voice = locate(d.left, fx.voice, -1.0, 5.0);
    qInfo("voice offset %.4f s (r %.3f, next %.3f)", voice.offsetSeconds, voice.correlation,
          voice.runnerUp);
    // The microphone is there from the file's first second to its last, at one offset: the
    // silent far side neither held it back nor shifted it when the far side began.
    const int seconds = int(d.left.size() / kRate);
    const QList<int> voiceSeconds = presentSeconds(d.left, fx.voice, voice.offsetSeconds);
    if (voiceSeconds != range(0, seconds) || voice.correlation <= 4 * voice.runnerUp)
        describe("voice", d.left, fx.voice, -1.0, 5.0);
    QVERIFY(voice.correlation >= kPresent && voice.correlation > 4 * voice.runnerUp);
    QVERIFY(voice.offsetSeconds > 0);
    QCOMPARE(voiceSeconds, range(0, seconds));

    // The far side enters about five seconds in (plus the server's start-up of its stream).
    // Located on the file's last two seconds, where it must be whatever its start-up took.
    const double tail = seconds - 2;
    const std::vector<float> lastSeconds(d.left.begin() + long(tail * kRate), d.left.end());
    Match far = locate(lastSeconds, fx.far, -0.5, tail - 4.0);
    far.offsetSeconds -= tail;
    const double farEntersAt = -far.offsetSeconds; // file time of the far signal's start
    qInfo("far enters at %.3f s (r %.3f, next %.3f)", farEntersAt, far.correlation, far.runnerUp);
    // Absent before it entered, present in every whole second after; the second it entered in
    // may count either way.
    QList<int> farSeconds = presentSeconds(d.left, fx.far, far.offsetSeconds);
    const int entrySecond = int(std::floor(farEntersAt));
    if (!farSeconds.isEmpty() && farSeconds.first() == entrySecond && entrySecond < farEntersAt)
        farSeconds.removeFirst();
    const QList<int> afterEntry = range(int(std::ceil(farEntersAt)), seconds);
    if (far.correlation < kPresent || farSeconds != afterEntry)
        describe("far", d.left, fx.far, -9.0, 1.0);
    // A looser margin here: the server may place the first fragments of a starting stream
    // slightly apart before its timing settles.
    QVERIFY(far.correlation >= kPresent && far.correlation > 2 * far.runnerUp);
    QVERIFY2(farEntersAt >= 4.5 && farEntersAt <= 8.0, qPrintable(QString::number(farEntersAt)));
    QCOMPARE(farSeconds, afterEntry);
}

void TestRecordingEndToEnd::killedRecordingKeepsItsAudio() {
    Fixture fx;
    QVERIFY(fx.ready);
    const QStringList before =
        QDir(recordingsFolder()).entryList({"*.part", "*.m4a"}, QDir::Files | QDir::Hidden);
    SoundFeeder feeder;
    QProcess recorder;
    feeder.start(
        {SoundFeeder::file(fx.farWav, "speakers"), SoundFeeder::file(fx.voiceWav, "micfeed")});
    QVERIFY(feeder.waitForStarted());
    recorder.start(recorderPath(), {});
    QVERIFY(recorder.waitForStarted());
    QTest::qWait(5500);
    recorder.kill(); // SIGKILL: no finalisation at all
    QVERIFY(recorder.waitForFinished());
    feeder.stop();

    QStringList left =
        QDir(recordingsFolder()).entryList({"*.part", "*.m4a"}, QDir::Files | QDir::Hidden);
    for (const QString& earlier : before)
        left.removeAll(earlier);
    QString best;
    double longest = 0;
    for (const QString& name : left) {
        const Decoded d = decode(recordingsFolder() + "/" + name);
        const double length = d.left.size() / double(kRate);
        qInfo("left behind: %s, decodes to %.2f s%s", qPrintable(name), length,
              d.errors.isEmpty() ? "" : qPrintable(", errors: " + d.errors));
        if (d.ok && d.errors.isEmpty() && length > longest) {
            longest = length;
            best = name;
        }
    }
    QVERIFY2(!best.isEmpty(), qPrintable(left.join(", ")));
    QVERIFY2(longest >= 3.5, qPrintable(QString::number(longest)));
}

QTEST_GUILESS_MAIN(TestRecordingEndToEnd)
#include "tst_recording_e2e.moc"
