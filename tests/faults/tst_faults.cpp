// parlotte-record through faults on the private sound server (scripts/with-sound-server): a
// kill, a disk that fills up, free space that runs low, the server dying and coming back, and
// the default microphone changing mid-recording. Lengths are decoded lengths; where audio sits
// is found by correlation with the known signals that were played.
#include "e2e/SignalAnalysis.h"
#include "support/SoundFeeder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>
#include <unistd.h>

using namespace signalanalysis;

namespace {

constexpr std::uint32_t kFarSeed = 11;
constexpr std::uint32_t kVoiceSeed = 23;
constexpr std::uint32_t kSecondVoiceSeed = 37;
// Normalised correlation at or above this: the signal is in that stretch of the file
// (measured: 0.5-0.7 for a source in the mix, below 0.05 for one that is absent).
constexpr double kPresent = 0.25;
// The sound server starts a new playback stream up to about two seconds after its client
// connects, so feeders get a head start before the recording begins.
constexpr int kFeederHeadStartMs = 2500;
// A tmpfs just above the start threshold (100 MiB), so a recording may begin on it.
constexpr const char* kSmallDisk = "110m";
constexpr qint64 kLowSpaceBytes = 50ll << 20;
// A disk fault stops the recording within this: the next fragment's write fails, or the next
// free-space check (every 2 s) finds too little.
constexpr double kStopsWithinSeconds = 3.0;

QString recorderPath() {
    return QStringLiteral(PARLOTTE_RECORD_PATH);
}

QString soundServerScript() {
    return qEnvironmentVariable("PARLOTTE_SOURCE_DIR") + "/scripts/with-sound-server";
}

QString diskFillsUpScript() {
    return qEnvironmentVariable("PARLOTTE_SOURCE_DIR") + "/tests/faults/disk-fills-up";
}

// WAVs into sinks in step, one process, paced in real time.
void play(SoundFeeder& feeder, const QList<QPair<QString, QString>>& wavToSink) {
    std::vector<SoundFeeder::Stream> streams;
    for (const auto& [wav, sink] : wavToSink)
        streams.push_back(SoundFeeder::file(wav, sink));
    feeder.start(streams);
}

void stop(SoundFeeder& feeder) {
    feeder.stop();
}

void stop(QProcess& p) {
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
}

bool pactl(const QStringList& args, QString* out = nullptr) {
    QProcess p;
    p.start("pactl", args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return false;
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    return true;
}

QString lastLine(const QByteArray& text) {
    const QStringList lines = QString::fromLocal8Bit(text).split('\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The four-character types of a file's top-level boxes.
QStringList topLevelBoxes(const QString& path) {
    QFile f(path);
    QStringList boxes;
    if (!f.open(QIODevice::ReadOnly))
        return boxes;
    while (!f.atEnd()) {
        const QByteArray header = f.read(8);
        if (header.size() < 8)
            break;
        quint64 size = (quint64(quint8(header[0])) << 24) | (quint64(quint8(header[1])) << 16) |
                       (quint64(quint8(header[2])) << 8) | quint64(quint8(header[3]));
        boxes << QString::fromLatin1(header.mid(4, 4));
        if (size == 1) {
            const QByteArray large = f.read(8);
            size = 0;
            for (char c : large)
                size = (size << 8) | quint8(c);
            size -= 8;
        }
        if (size < 8 || !f.seek(f.pos() + qint64(size) - 8))
            break;
    }
    return boxes;
}

// Best correlation of the reference in file[from, from + length) at the located offset, or one
// or two capture fragments (10 ms) either side: the capture layer may correct its timing by a
// fragment now and then.
double presence(const std::vector<float>& file, const std::vector<float>& reference, double offset,
                double from, double length) {
    double best = 0;
    for (int fragment = -2; fragment <= 2; ++fragment)
        for (int frame = -2; frame <= 2; ++frame)
            best = std::max(best, correlationAt(file, reference,
                                                offset + (fragment * 480 + frame) / double(kRate),
                                                from, length));
    return best;
}

double seconds(const Decoded& d) {
    return d.left.size() / double(kRate);
}

struct Signals {
    QTemporaryDir dir;
    std::vector<float> far = noise(kFarSeed, 20.0);
    std::vector<float> voice = noise(kVoiceSeed, 20.0);
    std::vector<float> secondVoice = noise(kSecondVoiceSeed, 20.0);
    QString farWav = dir.filePath("far.wav");
    QString voiceWav = dir.filePath("voice.wav");
    QString secondVoiceWav = dir.filePath("second-voice.wav");
    bool ready = writeWav(farWav, far, 2) && writeWav(voiceWav, voice, 1) &&
                 writeWav(secondVoiceWav, secondVoice, 1);
};

// A data folder of its own for each case, so recordings, leftovers and logs never mix.
struct Home {
    QTemporaryDir dir;
    QString data = dir.filePath("data");
    QString recordings = data + "/Parlotte/Recordings";
    QString log = data + "/Parlotte/test_log.txt";

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", data);
        return env;
    }
    QString logText() const {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

enum class Fault { killed, diskFills, spaceRunsLow, serverRestarts, serverGone };

} // namespace
Q_DECLARE_METATYPE(Fault)

class TestFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void recordingSurvives_data();
    void recordingSurvives();
    void defaultMicrophoneSwitchedMidway();

private:
    void killedThenRecovered(const Signals& s, Home& home);
    void diskTrouble(const Signals& s, Home& home, bool fills);
    void serverRestarts(const Signals& s, Home& home);
    void serverGone(const Signals& s, Home& home);
};

void TestFaults::initTestCase() {
    if (qEnvironmentVariableIsEmpty("PARLOTTE_PULSE_DIR"))
        QSKIP("needs the private sound server (scripts/with-sound-server)");
    QVERIFY(QFileInfo(recorderPath()).isExecutable());
    QVERIFY(QFileInfo(diskFillsUpScript()).isExecutable());
}

void TestFaults::recordingSurvives_data() {
    QTest::addColumn<Fault>("fault");
    QTest::newRow("kill -9, then the next start finishes it") << Fault::killed;
    QTest::newRow("disk fills up") << Fault::diskFills;
    QTest::newRow("free space runs below the threshold") << Fault::spaceRunsLow;
    QTest::newRow("sound server killed, back 3 s later") << Fault::serverRestarts;
    QTest::newRow("sound server killed at 3 s, never back") << Fault::serverGone;
}

void TestFaults::recordingSurvives() {
    QFETCH(Fault, fault);
    Signals s;
    QVERIFY(s.ready);
    Home home;
    switch (fault) {
    case Fault::killed:
        killedThenRecovered(s, home);
        break;
    case Fault::diskFills:
        diskTrouble(s, home, true);
        break;
    case Fault::spaceRunsLow:
        diskTrouble(s, home, false);
        break;
    case Fault::serverRestarts:
        serverRestarts(s, home);
        break;
    case Fault::serverGone:
        serverGone(s, home);
        break;
    }
}

void TestFaults::killedThenRecovered(const Signals& s, Home& home) {
    SoundFeeder feeder;
    QProcess recorder;
    play(feeder, {{s.farWav, "speakers"}, {s.voiceWav, "micfeed"}});
    QVERIFY(feeder.waitForStarted());
    QTest::qWait(kFeederHeadStartMs);
    recorder.setProcessEnvironment(home.environment());
    recorder.start(recorderPath(), {});
    QVERIFY(recorder.waitForStarted());
    QTest::qWait(5500);
    recorder.kill(); // SIGKILL: no finalisation at all
    QVERIFY(recorder.waitForFinished());
    stop(feeder);

    // The recording's own name already plays, up to its last fragment.
    const QStringList visible = QDir(home.recordings).entryList({"*.m4a"}, QDir::Files);
    QCOMPARE(visible.size(), 1);
    const QString path = home.recordings + "/" + visible.first();
    QCOMPARE(filesIn(home.recordings),
             (QStringList{"." + visible.first() + ".part", visible.first()}));
    const Decoded left = decode(path);
    QVERIFY2(left.ok && left.errors.isEmpty(), qPrintable(left.errors));
    QVERIFY2(seconds(left) >= 3.5, qPrintable(QString::number(seconds(left))));
    const Match voice = locate(left.left, s.voice, -1.0, 5.0);
    QVERIFY(voice.correlation >= kPresent);
    QVERIFY(presence(left.left, s.voice, voice.offsetSeconds, seconds(left) - 1.0, 0.8) >=
            kPresent);
    QVERIFY(home.logText().isEmpty());

    // The next start finishes it: log line, a regular M4A under the same name, leftover gone.
    QProcess next;
    next.setProcessEnvironment(home.environment());
    next.start(recorderPath(), {"--seconds", "1"});
    QVERIFY(next.waitForFinished(60000));
    QCOMPARE(next.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(next.readAllStandardError());
    QVERIFY2(err.contains("Finished an interrupted recording: " + path), qPrintable(err));
    const QString newRecording = lastLine(next.readAllStandardOutput());
    QVERIFY(newRecording != path && QFileInfo(newRecording).size() > 0);
    QStringList expected{visible.first(), QFileInfo(newRecording).fileName()};
    expected.sort();
    QCOMPARE(filesIn(home.recordings), expected);
    const QStringList lines = home.logText().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.first().endsWith(" " + path), qPrintable(lines.first()));
    const QStringList boxes = topLevelBoxes(path);
    QVERIFY2(!boxes.contains("moof") && boxes.indexOf("moov") < boxes.indexOf("mdat"),
             qPrintable(boxes.join(' ')));
    const Decoded finished = decode(path);
    QVERIFY2(finished.ok && finished.errors.isEmpty(), qPrintable(finished.errors));
    // The same audio, less the coder's priming that the finished file trims.
    QVERIFY2(std::fabs(seconds(finished) - (seconds(left) - 1024.0 / kRate)) <= 1024.0 / kRate,
             qPrintable(QString::number(seconds(finished))));
}

void TestFaults::diskTrouble(const Signals& s, Home& home, bool fills) {
    QVERIFY(QDir().mkpath(home.recordings));
    const QString out = home.dir.filePath("out");
    SoundFeeder feeder;
    QProcess run;
    play(feeder, {{s.farWav, "speakers"}, {s.voiceWav, "micfeed"}});
    QVERIFY(feeder.waitForStarted());
    QTest::qWait(kFeederHeadStartMs);
    // A private mount namespace: the tmpfs goes with the script.
    const QStringList unshare =
        ::geteuid() == 0 ? QStringList{"-m", "--propagation", "private"} : QStringList{"-rm"};
    run.setProcessEnvironment(home.environment());
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start("unshare", unshare + QStringList{diskFillsUpScript(), home.recordings, kSmallDisk,
                                               "4", QString::number(fills ? 0 : kLowSpaceBytes),
                                               out, recorderPath(), "--seconds", "15"});
    QVERIFY(run.waitForFinished(60000));
    stop(feeder);
    if (run.exitCode() == 77 || (run.exitCode() != 0 && !QFile::exists(out + "/rc")))
        QSKIP("cannot mount a small tmpfs in a private mount namespace here");
    QCOMPARE(run.exitCode(), 0);

    auto read = [&](const QString& name) {
        QFile f(out + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QStringList times = QString::fromLatin1(read("times")).split(' ');
    QCOMPARE(times.size(), 2);
    const double fillAt = times[1].toDouble() - times[0].toDouble(); // from the recorder's start
    const QString err = QString::fromLocal8Bit(read("stderr"));
    qInfo("disk filled %.2f s after start; recorder said: %s", fillAt, qPrintable(err.trimmed()));

    // Stopped by the fault, not by --seconds, and said why on stderr.
    QCOMPARE(read("rc").trimmed(), QByteArray("1"));
    const QString lowSpace = "Recording stopped: Not enough disk space to record. Free some space "
                             "and try again.";
    if (fills)
        QVERIFY2(err.contains("Recording stopped: "), qPrintable(err));
    else
        QVERIFY2(err.contains(lowSpace), qPrintable(err));

    // The kept file is named on stdout, sits alone in the folder, and holds the audio up to the
    // last fragment before the disk ran out.
    const QString path = lastLine(read("stdout"));
    QVERIFY2(path.startsWith(home.recordings + "/Meeting_") && path.endsWith(".m4a"),
             qPrintable(path));
    const QString name = QFileInfo(path).fileName();
    // A disk left with no room even for the index keeps the fragmented file, with a second
    // name for the start that finishes it once there is room.
    if (fills && filesIn(out + "/kept").size() == 2)
        QCOMPARE(filesIn(out + "/kept"), (QStringList{"." + name + ".unfinished", name}));
    else
        QCOMPARE(filesIn(out + "/kept"), QStringList{name});
    const Decoded d = decode(out + "/kept/" + name);
    QVERIFY2(d.ok && d.errors.isEmpty(), qPrintable(d.errors));
    qInfo("kept %.2f s", seconds(d));
    QVERIFY2(seconds(d) >= fillAt - 2.0, qPrintable(QString::number(seconds(d))));
    QVERIFY2(seconds(d) <= fillAt + kStopsWithinSeconds, qPrintable(QString::number(seconds(d))));
    const Match voice = locate(d.left, s.voice, -1.0, 5.0);
    QVERIFY(voice.correlation >= kPresent);
    QVERIFY(presence(d.left, s.voice, voice.offsetSeconds, seconds(d) - 1.0, 0.8) >= kPresent);
    // Low space still leaves room to finish the file properly, with its log line.
    if (!fills) {
        QVERIFY2(home.logText().endsWith(" " + path + "\n"), qPrintable(home.logText()));
        QVERIFY(!topLevelBoxes(out + "/kept/" + name).contains("moof"));
    }
}

void TestFaults::serverRestarts(const Signals& s, Home& home) {
    SoundFeeder feeder, secondFeeder;
    QProcess recorder;
    play(feeder, {{s.farWav, "speakers"}, {s.voiceWav, "micfeed"}});
    QVERIFY(feeder.waitForStarted());
    QTest::qWait(kFeederHeadStartMs);
    constexpr double kSeconds = 12.0;
    recorder.setProcessEnvironment(home.environment());
    recorder.start(recorderPath(), {"--seconds", QString::number(kSeconds)});
    QVERIFY(recorder.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(3000);

    QFile pidFile(qEnvironmentVariable("PARLOTTE_PULSE_DIR") + "/pulse/pid");
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const pid_t server = pid_t(pidFile.readAll().trimmed().toLong());
    QVERIFY(server > 0);
    QCOMPARE(::kill(server, SIGKILL), 0);
    QTest::qWait(3000);
    QProcess restart;
    restart.start(soundServerScript(), {"--restart"});
    QVERIFY(restart.waitForFinished(20000));
    QCOMPARE(restart.exitCode(), 0);
    const double backAt = clock.elapsed() / 1000.0;
    stop(feeder);
    play(secondFeeder, {{s.secondVoiceWav, "micfeed"}});
    QVERIFY(secondFeeder.waitForStarted());

    QVERIFY(recorder.waitForFinished(30000));
    stop(secondFeeder);
    QCOMPARE(recorder.exitCode(), 0);
    const QString path = lastLine(recorder.readAllStandardOutput());
    QCOMPARE(filesIn(home.recordings), QStringList{QFileInfo(path).fileName()});
    const Decoded d = decode(path);
    QVERIFY2(d.ok && d.errors.isEmpty(), qPrintable(d.errors));
    qInfo("server back %.2f s after start; file decodes to %.3f s", backAt, seconds(d));
    // One file as long as the recording ran: the gap became silence, nothing was lost.
    QVERIFY2(std::fabs(seconds(d) - kSeconds) <= 0.5, qPrintable(QString::number(seconds(d))));
    // The microphone before the kill, and again after the server came back (the new feeder's
    // stream takes up to two seconds to start, so it is looked for in the last two seconds).
    const std::vector<float> head(d.left.begin(), d.left.begin() + long(2.5 * kRate));
    const Match before = locate(head, s.voice, -1.0, 5.0);
    QVERIFY(before.correlation >= kPresent);
    const double tail = kSeconds - 2.0;
    const std::vector<float> last(d.left.begin() + long(tail * kRate), d.left.end());
    // File time t holds the new feeder's time t - backAt - (its start-up, 0 to 3 s).
    const Match after = locate(last, s.secondVoice, tail - backAt - 3.0, tail - backAt + 0.3);
    qInfo("second voice in the last two seconds: r %.3f (next %.3f)", after.correlation,
          after.runnerUp);
    QVERIFY(after.correlation >= kPresent && after.correlation > 2 * after.runnerUp);
}

// The server dies for good: the recording runs to its end as silence, says so on stderr once the
// server has been gone for 10 s (with the local time it went), keeps the file and exits 1.
void TestFaults::serverGone(const Signals& s, Home& home) {
    SoundFeeder feeder;
    QProcess recorder;
    play(feeder, {{s.farWav, "speakers"}, {s.voiceWav, "micfeed"}});
    QVERIFY(feeder.waitForStarted());
    QTest::qWait(kFeederHeadStartMs);
    constexpr double kSeconds = 15.0;
    recorder.setProcessEnvironment(home.environment());
    recorder.start(recorderPath(), {"--seconds", QString::number(kSeconds)});
    QVERIFY(recorder.waitForStarted());
    QTest::qWait(3000);

    QFile pidFile(qEnvironmentVariable("PARLOTTE_PULSE_DIR") + "/pulse/pid");
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const pid_t server = pid_t(pidFile.readAll().trimmed().toLong());
    QVERIFY(server > 0);
    const QDateTime killedAt = QDateTime::currentDateTime();
    QCOMPARE(::kill(server, SIGKILL), 0);
    auto restore = qScopeGuard([] {
        QProcess restart;
        restart.start(soundServerScript(), {"--restart"});
        restart.waitForFinished(20000);
    });

    QVERIFY(recorder.waitForFinished(40000));
    stop(feeder);
    const QString err = QString::fromLocal8Bit(recorder.readAllStandardError());
    QCOMPARE(recorder.exitCode(), 1);
    const QRegularExpression said(
        QString::fromUtf8(
            "^Sound server lost \u2014 recording silence since (\\d\\d):(\\d\\d):(\\d\\d)$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = said.match(err);
    QVERIFY2(m.hasMatch(), qPrintable(err));
    QCOMPARE(err.count(said), 1); // said once, not again at the end
    const QTime lost(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int off = killedAt.time().secsTo(lost);
    QVERIFY2(off >= -1 && off <= 1, qPrintable(lost.toString() + " vs " + killedAt.toString()));

    // The recording is kept whole: silence from the kill on, its path last on stdout.
    const QString path = lastLine(recorder.readAllStandardOutput());
    QCOMPARE(filesIn(home.recordings), QStringList{QFileInfo(path).fileName()});
    const Decoded d = decode(path);
    QVERIFY2(d.ok && d.errors.isEmpty(), qPrintable(d.errors));
    qInfo("file decodes to %.3f s; stderr: %s", seconds(d), qPrintable(err.trimmed()));
    QVERIFY2(std::fabs(seconds(d) - kSeconds) <= 0.5, qPrintable(QString::number(seconds(d))));
    const std::vector<float> head(d.left.begin(), d.left.begin() + long(2.5 * kRate));
    QVERIFY(locate(head, s.voice, -1.0, 5.0).correlation >= kPresent);
    QVERIFY(home.logText().contains(path));
}

void TestFaults::defaultMicrophoneSwitchedMidway() {
    Signals s;
    QVERIFY(s.ready);
    Home home;
    QString sinkModule, sourceModule;
    QVERIFY(pactl({"load-module", "module-null-sink", "sink_name=micfeed2", "rate=48000"},
                  &sinkModule));
    auto unload = qScopeGuard([&] {
        pactl({"set-default-source", "mic"});
        if (!sourceModule.isEmpty())
            pactl({"unload-module", sourceModule});
        pactl({"unload-module", sinkModule});
    });
    QVERIFY(
        pactl({"load-module", "module-remap-source", "source_name=mic2", "master=micfeed2.monitor"},
              &sourceModule));

    // One voice into each microphone, in step; the recording starts on the first.
    SoundFeeder feeder;
    QProcess recorder;
    play(feeder, {{s.voiceWav, "micfeed"}, {s.secondVoiceWav, "micfeed2"}});
    QVERIFY(feeder.waitForStarted());
    QTest::qWait(kFeederHeadStartMs);
    constexpr double kSeconds = 9.0;
    recorder.setProcessEnvironment(home.environment());
    recorder.start(recorderPath(), {"--seconds", QString::number(kSeconds)});
    QVERIFY(recorder.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(4000);
    QVERIFY(pactl({"set-default-source", "mic2"}));
    // An upper bound of the switch on the file's clock, which starts a little after the process.
    const double switchedBy = clock.elapsed() / 1000.0;
    QVERIFY(recorder.waitForFinished(30000));
    stop(feeder);
    QCOMPARE(recorder.exitCode(), 0);

    const QString path = lastLine(recorder.readAllStandardOutput());
    QCOMPARE(filesIn(home.recordings), QStringList{QFileInfo(path).fileName()});
    const Decoded d = decode(path);
    QVERIFY2(d.ok && d.errors.isEmpty(), qPrintable(d.errors));
    QVERIFY2(std::fabs(seconds(d) - kSeconds) <= 0.5, qPrintable(QString::number(seconds(d))));

    // Each voice's place on the file's clock, found where it must be heard: the first in the
    // second before the switch, the second well after it. (A feeder that stalls under load
    // shifts its signal, so each is found close to where it is measured.)
    auto locateIn = [&d](const std::vector<float>& reference, double from, double to) {
        const std::vector<float> stretch(d.left.begin() + long(from * kRate),
                                         d.left.begin() + long(to * kRate));
        // On the stretch, file time t holds reference time t + offset + from.
        Match m = locate(stretch, reference, from - 1.0, from + 5.0);
        m.offsetSeconds -= from;
        return m;
    };
    const double anchor = switchedBy - 1.3;
    const Match first = locateIn(s.voice, anchor, switchedBy - 0.3);
    const Match second = locateIn(s.secondVoice, switchedBy + 2.5, seconds(d));
    qInfo("first voice at offset %.3f s (r %.3f), second at %.3f s (r %.3f)", first.offsetSeconds,
          first.correlation, second.offsetSeconds, second.correlation);
    QVERIFY(first.correlation >= kPresent && second.correlation >= kPresent);

    // In 0.2 s windows: the first voice until the switch, the second from at most two seconds
    // after it.
    constexpr double kStep = 0.1, kWindow = 0.2;
    double firstEnds = anchor;
    while (firstEnds + kWindow <= seconds(d) &&
           presence(d.left, s.voice, first.offsetSeconds, firstEnds, kWindow) >= kPresent)
        firstEnds += kStep;
    firstEnds += kWindow - kStep;
    double secondBegins = -1;
    for (double t = std::max(0.0, firstEnds - 1.0); t + kWindow <= seconds(d); t += kStep)
        if (presence(d.left, s.secondVoice, second.offsetSeconds, t, kWindow) >= kPresent) {
            secondBegins = t;
            break;
        }
    qInfo("switched by %.2f s; first voice until %.2f s, second from %.2f s", switchedBy, firstEnds,
          secondBegins);
    QVERIFY2(firstEnds >= switchedBy - 1.0 && firstEnds <= switchedBy + 0.3,
             qPrintable(QString::number(firstEnds)));
    QVERIFY2(secondBegins >= 0 && secondBegins - firstEnds <= 2.0,
             qPrintable(QString::number(secondBegins)));
    QVERIFY2(secondBegins <= switchedBy + 2.0, qPrintable(QString::number(secondBegins)));
    // From then on the second voice is in every second of the file: it carried on in one file.
    for (double t = secondBegins + 0.5; t + 1.0 <= seconds(d); t += 1.0) {
        const std::vector<float> oneSecond(d.left.begin() + long(t * kRate),
                                           d.left.begin() + long((t + 1.0) * kRate));
        const Match m = locate(oneSecond, s.secondVoice, second.offsetSeconds + t - 0.15,
                               second.offsetSeconds + t + 0.15);
        QVERIFY2(m.correlation >= kPresent,
                 qPrintable(QString("at %1 s: r %2").arg(t).arg(m.correlation)));
    }
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
