// Call detection on the private sound server: a stand-in call program (parecord on the
// microphone) opens and closes its stream; the detector, fed by the app's own subscribed server
// connection, offers within a second, and a recording it started stops a minute after the call
// ends (time through the scheduler seam). Our own stream and an ignored program give nothing.
#include "app/CallDetector.h"
#include "platform/pulse/PulseRecorder.h"
#include "platform/pulse/PulseSoundServer.h"
#include "platform/system/SettingsUserDefaults.h"
#include "support/FakeNotifications.h"
#include "support/ManualScheduler.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// parecord recording the default microphone into nothing, under the given program name.
class CallProgram {
public:
    explicit CallProgram(const QString& name) {
        m_process.start("parecord", {"--device=mic", "--property=application.name=" + name,
                                     "--file-format=wav", "/dev/null"});
    }
    ~CallProgram() { hangUp(); }
    bool started() { return m_process.waitForStarted(5000); }
    void hangUp() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
};

bool hasStreamNamed(const SoundServerState& state, const QString& name) {
    for (const SoundCaptureStream& s : state.captureStreams)
        if (QString::fromStdString(s.applicationName) == name)
            return true;
    return false;
}

} // namespace

class TestCallDetectionLive : public QObject {
    Q_OBJECT

    struct Fixture {
        QTemporaryDir dir;
        std::shared_ptr<SettingsUserDefaults> defaults =
            std::make_shared<SettingsUserDefaults>(dir.filePath("prefs.conf"));
        std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
        std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
        PulseSoundServer server;
        bool recording = false;
        int stops = 0;
        std::unique_ptr<CallDetector> detector;
        int subscription = 0;
        SoundServerState seen; // the last state the detector was given

        Fixture() {
            CallDetector::Recorder r;
            r.isRecording = [this] { return recording; };
            r.startRecording = [this] {
                recording = true;
                detector->recordingChanged(true);
            };
            r.stopRecording = [this] {
                ++stops;
                recording = false;
                detector->recordingChanged(false);
            };
            detector = std::make_unique<CallDetector>(defaults, scheduler, notifications, r);
            subscription = server.subscribe([this](const SoundServerState& s) {
                detector->update(s);
                seen = s;
            });
            server.start();
        }
        ~Fixture() { server.unsubscribe(subscription); }
        bool waitReady() {
            return QTest::qWaitFor(
                [&] { return server.state().status == SoundServerStatus::ready; }, 5000);
        }
    };

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("PARLOTTE_PULSE_DIR"))
            QSKIP("needs the private sound server (scripts/with-sound-server)");
        if (QStandardPaths::findExecutable("parecord").isEmpty())
            QSKIP("needs parecord (pulseaudio-utils) as the stand-in call program");
    }

    void callOpensAndCloses_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("ignored");
        QTest::newRow("call program") << "Stand-in Call" << false;
        QTest::newRow("ignored program") << "Stand-in Call" << true;
    }

    void callOpensAndCloses() {
        QFETCH(QString, program);
        QFETCH(bool, ignored);
        Fixture f;
        if (ignored)
            CallDetector::setIgnoredApps(*f.defaults, {"Other", program.toLower()});
        QVERIFY(f.waitReady());

        QElapsedTimer sinceOpen;
        sinceOpen.start();
        CallProgram call(program);
        QVERIFY(call.started());
        QVERIFY(QTest::qWaitFor([&] { return hasStreamNamed(f.seen, program); }, 5000));
        if (ignored) {
            QVERIFY(!f.detector->offeredApp());
            QVERIFY(f.notifications->shown.empty());
            return;
        }
        QVERIFY(QTest::qWaitFor([&] { return f.detector->offeredApp().has_value(); }, 5000));
        const qint64 offerMs = sinceOpen.elapsed();
        qInfo("offer %lld ms after the call program started", offerMs);
        QVERIFY2(offerMs < 1000, qPrintable(QString::number(offerMs)));
        QCOMPARE(*f.detector->offeredApp(), program);
        QCOMPARE(int(f.notifications->shown.size()), 1);

        // "Record" on the notification; the call ends; a minute later the recording stops.
        f.notifications->answer("record");
        QVERIFY(f.recording);
        QCOMPARE(f.detector->followedApp().value_or(QString()), program);
        QElapsedTimer sinceClose;
        sinceClose.start();
        call.hangUp();
        QVERIFY(QTest::qWaitFor([&] { return !hasStreamNamed(f.seen, program); }, 5000));
        const auto noticedAfter = std::chrono::milliseconds(sinceClose.elapsed());
        qInfo("the closed stream was noticed after %lld ms", qint64(noticedAfter.count()));
        QCOMPARE(f.scheduler->pendingCount(), 1);
        f.scheduler->advance(58s);
        QCOMPARE(f.stops, 0);
        f.scheduler->advance(2s);
        QCOMPARE(f.stops, 1);
        // From the real close to the stop: the minute on the scheduler plus how long the server
        // took to say the stream was gone.
        const auto stopAfterClose = noticedAfter + f.scheduler->now();
        qInfo("stop %lld ms after the stream closed", qint64(stopAfterClose.count()));
        QVERIFY(stopAfterClose >= 58s && stopAfterClose <= 62s);
    }

    // Our own recording stream on the microphone is never a call.
    void ownStreamIsNoCall() {
        Fixture f;
        QVERIFY(f.waitReady());
        PulseRecorder::Config config;
        config.target = PulseRecorder::Target::source;
        config.channelCount = 1;
        config.streamName = "own stream test";
        auto recorder = std::make_shared<PulseRecorder>(config, [](AudioBuffer) {});
        QVERIFY(recorder->start().ok());
        // Besides it, only the server's own remap stream (no program) reads the microphone.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::any_of(f.seen.captureStreams.cbegin(), f.seen.captureStreams.cend(),
                                   [](const SoundCaptureStream& s) { return s.isOwn; });
            },
            5000));
        recorder->stop();
        QVERIFY(!f.detector->offeredApp());
        QVERIFY(f.notifications->shown.empty());
    }
};

QTEST_GUILESS_MAIN(TestCallDetectionLive)
#include "tst_call_detection_live.moc"
