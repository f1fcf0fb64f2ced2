#include "PulseTestSupport.h"
#include "platform/pulse/PulseMicrophoneSession.h"
#include "platform/pulse/PulseQuery.h"
#include "platform/pulse/PulseSystemAudioStream.h"

#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <functional>
#include <future>

// Capture follows the server: a restart, a new default sink or source. The consumer sees one
// unbroken timeline throughout.
class TestPulseFaults : public QObject {
    Q_OBJECT
private slots:
    void serverRestartKeepsOneTimeline();
    void captureFollowsTheDefaultDevice_data();
    void captureFollowsTheDefaultDevice();
    void aStreamWhoseDeviceWentAwayIsMadeAgain();
    void aQueryRidesOutARefusingServer();
};

namespace {

// Polls until pred holds; returns the seconds it took, or a negative value on timeout.
double secondsUntil(const std::function<bool()>& pred, int timeoutMs) {
    const double start = monotonicSeconds();
    for (;;) {
        if (pred())
            return monotonicSeconds() - start;
        if (monotonicSeconds() - start > timeoutMs / 1000.0)
            return -1;
        QTest::qWait(10);
    }
}

bool runScript(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    return p.waitForFinished(15000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

void TestPulseFaults::serverRestartKeepsOneTimeline() {
    BufferLog system, microphone;
    PulseSystemAudioStream stream("speakers", {}, {});
    QVERIFY(stream.addAudioOutput([&](AudioBuffer b) { system.add(b); }).ok());
    PulseMicrophoneSession session("mic", {}, [&](AudioBuffer b) { microphone.add(b); });
    const double startTime = monotonicSeconds();
    std::atomic<bool> started{false};
    stream.startCapture([&](std::optional<Error> e) { started = !e; });
    session.startRunning();
    QTRY_VERIFY_WITH_TIMEOUT(started, 3000);
    QVERIFY(waitLive(system));
    QVERIFY(waitLive(microphone));

    // The server dies. Both sources carry on with silence on the same clock.
    QVERIFY(runScript(soundScript(), {"--stop"}));
    QVERIFY(secondsUntil(
                [&] { return stream.attachedSource().empty() && session.attachedSource().empty(); },
                3000) >= 0);
    const std::size_t systemBefore = system.count(), micBefore = microphone.count();
    runFor(1000);
    // A second of silence, at least most of it (it is handed on a little behind the clock),
    // every buffer marked as standing in for the lost server.
    for (const auto& [frames, lost] :
         {system.framesFrom(systemBefore), microphone.framesFrom(micBefore)}) {
        QVERIFY2(frames > 36000, qPrintable(QString::number(frames)));
        QVERIFY(lost);
    }

    // It comes back: both re-attach within two seconds of the server answering again.
    QVERIFY(runScript(soundScript(), {"--restart"}));
    const double systemBack =
        secondsUntil([&] { return stream.attachedSource() == "speakers.monitor"; }, 4000);
    const double micBack = secondsUntil([&] { return session.attachedSource() == "mic"; }, 4000);
    qInfo("re-attached after the restart: system audio %.3f s, microphone within %.3f s",
          systemBack, systemBack + micBack);
    QVERIFY(systemBack >= 0 && systemBack < 2.0);
    QVERIFY(micBack >= 0 && systemBack + micBack < 2.0);

    // And what is played now is captured again.
    QVERIFY(waitLive(system));
    QVERIFY(waitLive(microphone));
    const double playedAt = monotonicSeconds();
    {
        Player tones("sine=frequency=1000:sample_rate=48000:duration=1[out0];"
                     "sine=frequency=440:sample_rate=48000:duration=1[out1]",
                     {"speakers", "micfeed"});
        QVERIFY(tones.waitStarted());
        QVERIFY(tones.waitFinished(10000));
    }
    runFor(200);
    const double stopTime = monotonicSeconds();
    session.stopRunning();
    std::atomic<bool> stopped{false};
    stream.stopCapture([&](std::optional<Error>) { stopped = true; });
    QTRY_VERIFY_WITH_TIMEOUT(stopped, 3000);

    for (const BufferLog* log : {&system, &microphone}) {
        const auto buffers = log->snapshot();
        QCOMPARE(timelineFault(buffers), QString());
        QVERIFY(std::abs(buffers.front().stamp - startTime) < 0.005);
        // A monitor's sink may have rendered ahead of the stop: up to its latency (100 ms) on
        // PulseAudio, up to a fragment and a quantum on PipeWire.
        const double tail = stopTime - endOf(buffers);
        QVERIFY2(tail > -0.15 && tail < 0.015, qPrintable(QString::number(tail)));
    }
    const auto sys = system.snapshot();
    const auto mic = microphone.snapshot();
    QVERIFY(firstToneTime(sys, 1000, 0.125, playedAt) > 0);
    QVERIFY(firstToneTime(mic, 440, 0.125, playedAt) > 0);
}

void TestPulseFaults::captureFollowsTheDefaultDevice_data() {
    QTest::addColumn<bool>("sink");
    QTest::newRow("default source changes") << false;
    QTest::newRow("default sink changes") << true;
}

void TestPulseFaults::captureFollowsTheDefaultDevice() {
    QFETCH(bool, sink);

    // A second device fed by its own null sink; each device plays its own tone.
    QStringList modules;
    auto cleanup = qScopeGuard([&] {
        pactl({"set-default-sink", "speakers"});
        pactl({"set-default-source", "mic"});
        for (auto it = modules.crbegin(); it != modules.crend(); ++it)
            pactl({"unload-module", *it});
    });
    bool ok = false;
    const QString feed = sink ? "speakers2" : "micfeed2";
    modules << pactl({"load-module", "module-null-sink", "sink_name=" + feed, "rate=48000"}, &ok);
    QVERIFY(ok);
    if (!sink) {
        modules << pactl(
            {"load-module", "module-remap-source", "source_name=mic2", "master=micfeed2.monitor"},
            &ok);
        QVERIFY(ok);
    }
    const QString oldFeed = sink ? "speakers" : "micfeed";
    Player tones("sine=frequency=440:sample_rate=48000:duration=8[out0];"
                 "sine=frequency=1000:sample_rate=48000:duration=8[out1]",
                 {oldFeed, feed});
    QVERIFY(tones.waitStarted());

    BufferLog log;
    std::unique_ptr<PulseSystemAudioStream> stream;
    std::unique_ptr<PulseMicrophoneSession> session;
    std::function<std::string()> attached;
    if (sink) {
        stream = std::make_unique<PulseSystemAudioStream>("speakers",
                                                          SystemAudioStreamConfiguration{}, "");
        QVERIFY(stream->addAudioOutput([&](AudioBuffer b) { log.add(b); }).ok());
        stream->startCapture({});
        attached = [&] { return stream->attachedSource(); };
    } else {
        session =
            std::make_unique<PulseMicrophoneSession>("mic", "", [&](AudioBuffer b) { log.add(b); });
        session->startRunning();
        attached = [&] { return session->attachedSource(); };
    }
    QVERIFY(waitLive(log));
    runFor(2000); // past the new null sink's own start-up sleep
    QVERIFY(firstToneTime(log.snapshot(), 440, 0.125) > 0);

    const double switchedAt = monotonicSeconds();
    pactl({sink ? "set-default-sink" : "set-default-source", sink ? feed : "mic2"}, &ok);
    QVERIFY(ok);
    const std::string target = sink ? "speakers2.monitor" : "mic2";
    const double attachedAfter = secondsUntil([&] { return attached() == target; }, 3000);
    QVERIFY(attachedAfter >= 0);
    double heardAfter = -1;
    secondsUntil(
        [&] {
            const double t = firstToneTime(log.snapshot(), 1000, 0.125, switchedAt);
            heardAfter = t > 0 ? t - switchedAt : -1;
            return heardAfter >= 0;
        },
        3000);
    qInfo("re-attached to the new default after %.3f s; its audio starts %.3f s after the switch",
          attachedAfter, heardAfter);
    QVERIFY(heardAfter >= 0 && heardAfter < 2.0);
    runFor(500);

    if (session)
        session->stopRunning();
    if (stream) {
        std::atomic<bool> stopped{false};
        stream->stopCapture([&](std::optional<Error>) { stopped = true; });
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 3000);
    }
    const auto buffers = log.snapshot();
    QCOMPARE(timelineFault(buffers), QString());
    // The new device is heard to the end. (The old source is no longer heard; the old sink's
    // player, though, is moved to the new default sink by the server itself.)
    const std::vector<float> s = flatten(buffers);
    const std::size_t tailFrom = s.size() - 14400;
    QVERIFY(toneAmplitude(s, tailFrom, 14400, 1000) > 0.06);
    if (!sink)
        QVERIFY(toneAmplitude(s, tailFrom, 14400, 440) < 0.01);
}

void TestPulseFaults::aStreamWhoseDeviceWentAwayIsMadeAgain() {
    // A named source that is not the default: the session stays with it.
    bool ok = false;
    const QString sinkModule =
        pactl({"load-module", "module-null-sink", "sink_name=spare", "rate=48000"}, &ok);
    QVERIFY(ok);
    const QStringList remap{"load-module", "module-remap-source", "source_name=sparemic",
                            "master=spare.monitor"};
    QString sourceModule = pactl(remap, &ok);
    QVERIFY(ok);
    auto cleanup = qScopeGuard([&] {
        pactl({"unload-module", sourceModule});
        pactl({"unload-module", sinkModule});
    });

    BufferLog log;
    PulseMicrophoneSession session("sparemic", {}, [&](AudioBuffer b) { log.add(b); });
    session.startRunning();
    QVERIFY(secondsUntil([&] { return session.attachedSource() == "sparemic"; }, 3000) >= 0);

    // The device goes while the server stays: the default stands in, the session goes on.
    pactl({"unload-module", sourceModule}, &ok);
    QVERIFY(ok);
    QVERIFY(secondsUntil([&] { return session.attachedSource() == "mic"; }, 2000) >= 0);
    const std::size_t before = log.count();
    runFor(1200);
    // It goes on: the idle stand-in's silence comes, a fill lag behind the clock.
    QVERIFY2(log.framesFrom(before).first > 12000,
             qPrintable(QString::number(log.framesFrom(before).first)));
    QCOMPARE(session.attachedSource(), std::string("mic"));

    sourceModule = pactl(remap, &ok);
    QVERIFY(ok);
    const double back = secondsUntil([&] { return session.attachedSource() == "sparemic"; }, 3000);
    qInfo("a named source that came back was recorded again after %.3f s", back);
    QVERIFY(back >= 0 && back < 1.0);
    session.stopRunning();
    QCOMPARE(timelineFault(log.snapshot()), QString());
}

// Thirty recorders started together: the server refuses some of them for a moment. A query off
// the main thread asks again rather than failing on the first refusal.
void TestPulseFaults::aQueryRidesOutARefusingServer() {
    QVERIFY(runScript(soundScript(), {"--stop"}));
    auto restore = qScopeGuard([] { runScript(soundScript(), {"--restart"}); });
    auto query = std::async(std::launch::async, [] { return PulseQuery::snapshot(""); });
    QTest::qWait(100);
    QVERIFY(runScript(soundScript(), {"--restart"}));
    restore.dismiss();
    const Result<PulseServerSnapshot> snapshot = query.get();
    QVERIFY2(snapshot, snapshot ? "" : snapshot.error().message.c_str());
}

QTEST_GUILESS_MAIN(TestPulseFaults)
#include "tst_pulsefaults.moc"
