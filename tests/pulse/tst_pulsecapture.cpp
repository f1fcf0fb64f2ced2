#include "PulseTestSupport.h"
#include "platform/pulse/PulseMicrophoneCapture.h"
#include "platform/pulse/PulseSystemAudioCapture.h"

#include <QCoreApplication>
#include <QtTest>

#include <atomic>

// Capture against the private sound server: what is played comes back, on one continuous
// timeline per source, and both sources agree on the host clock.
class TestPulseCapture : public QObject {
    Q_OBJECT
private slots:
    void systemAudioCarriesWhatIsPlayedOnAContinuousTimeline();
    void microphoneCarriesWhatIsPlayedIntoItsFeed();
    void bothSourcesAgreeOnTheClock();
    void stoppingFromTheHandlerAndEarlyDestructionAreSafe();

private:
    static std::optional<ShareableContent> content(PulseSystemAudioCapture& capture);
};

std::optional<ShareableContent> TestPulseCapture::content(PulseSystemAudioCapture& capture) {
    std::atomic<bool> done{false};
    std::optional<ShareableContent> result;
    capture.getShareableContent([&](std::optional<ShareableContent> c, std::optional<Error>) {
        result = std::move(c);
        done = true;
    });
    for (int i = 0; i < 500 && !done; ++i)
        QTest::qWait(10);
    return result;
}

void TestPulseCapture::systemAudioCarriesWhatIsPlayedOnAContinuousTimeline() {
    PulseSystemAudioCapture capture;
    const auto c = content(capture);
    QVERIFY(c);
    QVERIFY(c->displays.size() >= 2);
    QCOMPARE(c->displays.front().identifier, std::string("speakers")); // the default first
    QCOMPARE(c->displays.front().name, std::string("Speakers"));

    BufferLog log;
    auto stream = capture.makeStream(c->displays.front(), {});
    QVERIFY(stream->addAudioOutput([&](AudioBuffer b) { log.add(b); }).ok());
    std::atomic<bool> started{false};
    std::optional<Error> startError;
    const double startTime = monotonicSeconds();
    stream->startCapture([&](std::optional<Error> e) {
        startError = e;
        started = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(started, 3000);
    QVERIFY(!startError);

    // A second of an idle sink first: its monitor delivers nothing, the stream must not care.
    runFor(1000);
    {
        Player tone("sine=frequency=1000:sample_rate=48000:duration=1.5", {"speakers"});
        QVERIFY(tone.waitStarted());
        QVERIFY(tone.waitFinished(10000));
    }
    runFor(500);
    const double stopTime = monotonicSeconds();
    std::atomic<bool> stopped{false};
    stream->stopCapture([&](std::optional<Error> e) {
        QVERIFY(!e);
        stopped = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(stopped, 3000);
    const std::size_t atStop = log.count();
    runFor(200);
    QCOMPARE(log.count(), atStop); // nothing after the stop completion

    const AudioStreamDescription d = log.description();
    QCOMPARE(d.sampleRateHz, 48000.0);
    QCOMPARE(d.formatID, AudioStreamDescription::kFormatLinearPCM);
    QCOMPARE(d.formatFlags, 9u);
    QCOMPARE(d.bytesPerPacket, 8u);
    QCOMPARE(d.framesPerPacket, 1u);
    QCOMPARE(d.bytesPerFrame, 8u);
    QCOMPARE(d.channelsPerFrame, 2u);
    QCOMPARE(d.bitsPerChannel, 32u);

    const auto buffers = log.snapshot();
    QCOMPARE(timelineFault(buffers), QString());
    // The timeline runs from the start of capture to its stop.
    QVERIFY2(std::abs(buffers.front().stamp - startTime) < 0.005,
             qPrintable(QString::number(buffers.front().stamp - startTime)));
    // A monitor's audio counts when its sink plays it: what the sink rendered ahead (up to the
    // 100 ms latency capture asks for, plus a quantum on PipeWire) is handed on with the rest.
    const double tail = stopTime - endOf(buffers);
    QVERIFY2(tail > -0.15 && tail < 0.015, qPrintable(QString::number(tail)));
    // Silent or idle, the far side never holds the timeline back from the clock by more than
    // the fill lag: an idle monitor delivers nothing, and its silence comes 0.8 s behind, so
    // that data a busy moment delayed is never overtaken by it.
    double worstLag = 0;
    for (const CapturedBuffer& b : buffers)
        worstLag = std::max(worstLag, b.arrival - (b.stamp + b.firstChannel.size() / 48000.0));
    QVERIFY2(worstLag < 0.85, qPrintable(QString::number(worstLag)));
    const double heard = toneSeconds(buffers, 1000, 0.125);
    QVERIFY2(std::abs(heard - 1.5) < 0.06, qPrintable(QString::number(heard)));
}

void TestPulseCapture::microphoneCarriesWhatIsPlayedIntoItsFeed() {
    PulseMicrophoneCapture mic;
    QCOMPARE(mic.authorizationStatus(), MicrophoneAuthorization::authorized);
    const auto device = mic.defaultDevice();
    QVERIFY(device);
    QCOMPARE(device->identifier, std::string("mic"));
    QCOMPARE(device->name, std::string("Microphone"));

    BufferLog log;
    auto made = mic.makeSession(*device, [&](AudioBuffer b) { log.add(b); });
    QVERIFY(std::holds_alternative<std::unique_ptr<MicrophoneSession>>(made));
    auto session = std::move(std::get<std::unique_ptr<MicrophoneSession>>(made));
    const double startTime = monotonicSeconds();
    session->startRunning();
    QVERIFY(waitLive(log));
    {
        Player voice("sine=frequency=440:sample_rate=48000:duration=1", {"micfeed"});
        QVERIFY(voice.waitStarted());
        QVERIFY(voice.waitFinished(10000));
    }
    runFor(300);
    session->stopRunning();
    const std::size_t atStop = log.count();
    runFor(200);
    QCOMPARE(log.count(), atStop); // stopRunning returned: nothing more

    const AudioStreamDescription d = log.description();
    QCOMPARE(d.channelsPerFrame, 1u);
    QCOMPARE(d.bytesPerFrame, 4u);
    QCOMPARE(d.formatFlags, 9u);
    const auto buffers = log.snapshot();
    QCOMPARE(timelineFault(buffers), QString());
    QVERIFY(std::abs(buffers.front().stamp - startTime) < 0.005);
    // The test microphone is a remap of an idle null sink's monitor: when the player starts, the
    // sink goes from rendering a few ms ahead to a whole 100 ms block ahead, which the remap
    // cannot report, and that much of the tone's start is dropped as already covered.
    const double heard = toneSeconds(buffers, 440, 0.125);
    QVERIFY2(heard > 0.85 && heard < 1.06, qPrintable(QString::number(heard)));

    // A stopped session starts again on a fresh timeline.
    BufferLog again;
    auto made2 = mic.makeSession(*device, [&](AudioBuffer b) { again.add(b); });
    auto session2 = std::move(std::get<std::unique_ptr<MicrophoneSession>>(made2));
    session2->startRunning();
    session2->stopRunning();
    session2->startRunning();
    QTRY_VERIFY_WITH_TIMEOUT(again.count() > 5, 3000);
    session2.reset();
}

void TestPulseCapture::bothSourcesAgreeOnTheClock() {
    PulseSystemAudioCapture capture;
    const auto c = content(capture);
    QVERIFY(c);
    // A microphone on the far side's own monitor: both sources then carry the very same samples
    // at the same instants, so any offset between them is the stamping's. (A remap source on
    // that monitor hands each block on one block, 10 ms, later and reports no latency for it:
    // the server cannot tell, so neither can the stamps.)
    BufferLog system, microphone;
    auto stream = capture.makeStream(c->displays.front(), {});
    QVERIFY(stream->addAudioOutput([&](AudioBuffer b) { system.add(b); }).ok());
    PulseMicrophoneCapture mic;
    auto made = mic.makeSession({"speakers.monitor", "Monitor of Speakers"},
                                [&](AudioBuffer b) { microphone.add(b); });
    auto session = std::move(std::get<std::unique_ptr<MicrophoneSession>>(made));

    std::atomic<bool> started{false};
    session->startRunning();
    stream->startCapture([&](std::optional<Error>) { started = true; });
    QTRY_VERIFY_WITH_TIMEOUT(started, 3000);
    QVERIFY(waitLive(system));
    QVERIFY(waitLive(microphone));
    {
        Player noise("anoisesrc=d=2:c=white:r=48000:a=0.3", {"speakers"});
        QVERIFY(noise.waitStarted());
        QVERIFY(noise.waitFinished(10000));
    }
    runFor(300);
    session->stopRunning();
    std::atomic<bool> stopped{false};
    stream->stopCapture([&](std::optional<Error>) { stopped = true; });
    QTRY_VERIFY_WITH_TIMEOUT(stopped, 3000);

    const auto sys = system.snapshot();
    const auto mc = microphone.snapshot();
    QCOMPARE(timelineFault(sys), QString());
    QCOMPARE(timelineFault(mc), QString());

    // Stamps are the host clock: a monitor's audio is stamped when its sink plays it, after it
    // reached us by at most the sink's latency (one 100 ms block here), and not long before it
    // arrived (a 100 ms fragment is gathered before it is sent).
    for (const auto* log : {&sys, &mc}) {
        for (const CapturedBuffer& b : *log) {
            if (b.silent)
                continue;
            const double lag = b.arrival - (b.stamp + b.firstChannel.size() / 48000.0);
            QVERIFY2(lag > -0.106 && lag < 0.25, qPrintable(QString::number(lag)));
        }
    }

    // Cross-correlate one second from the middle of the noise, by host time.
    const std::vector<float> s = flatten(sys);
    const std::vector<float> m = flatten(mc);
    std::size_t noiseStart = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::abs(s[i]) > 0.05) {
            noiseStart = i;
            break;
        }
    QVERIFY(noiseStart > 0);
    const std::size_t from = noiseStart + 24000;
    const double t = sys.front().stamp + from / 48000.0;
    const auto micFrom = static_cast<std::int64_t>(std::llround((t - mc.front().stamp) * 48000.0));
    const int maxLag = 2400; // ±50 ms
    QVERIFY(micFrom > maxLag && std::size_t(micFrom + 48000 + maxLag) < m.size());
    QVERIFY(from + 48000 < s.size());
    int bestLag = 0;
    double best = -1;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double acc = 0;
        for (std::size_t i = 0; i < 48000; ++i)
            acc += double(s[from + i]) * m[std::size_t(micFrom + lag) + i];
        if (acc > best) {
            best = acc;
            bestLag = lag;
        }
    }
    const double offsetMs = bestLag / 48.0;
    qInfo("microphone relative to system audio: %+.2f ms", offsetMs);
    QVERIFY2(std::abs(offsetMs) < 1.0, qPrintable(QString::number(offsetMs)));
}

void TestPulseCapture::stoppingFromTheHandlerAndEarlyDestructionAreSafe() {
    PulseSystemAudioCapture capture;
    const auto c = content(capture);
    QVERIFY(c);

    // Destroyed right after starting, before the server answered.
    for (int i = 0; i < 5; ++i) {
        auto stream = capture.makeStream(c->displays.front(), {});
        QVERIFY(stream->addAudioOutput([](AudioBuffer) {}).ok());
        stream->startCapture([](std::optional<Error>) {});
    }

    // Stopped, then released, from inside its own handler.
    std::unique_ptr<SystemAudioStream> stream = capture.makeStream(c->displays.front(), {});
    std::atomic<int> delivered{0};
    std::atomic<bool> stopped{false};
    SystemAudioStream* raw = stream.get();
    QVERIFY(raw->addAudioOutput([&](AudioBuffer) {
                   if (++delivered == 3)
                       raw->stopCapture([&](std::optional<Error>) { stopped = true; });
               })
                .ok());
    raw->startCapture([](std::optional<Error>) {});
    QTRY_VERIFY_WITH_TIMEOUT(stopped, 3000);
    runFor(100);
    QCOMPARE(delivered.load(), 3);
    stream.reset();

    std::unique_ptr<MicrophoneSession> session;
    std::atomic<int> micDelivered{0};
    PulseMicrophoneCapture mic;
    auto made = mic.makeSession(*mic.defaultDevice(), [&](AudioBuffer) {
        if (++micDelivered == 2)
            session.reset(); // released from its own handler
    });
    session = std::move(std::get<std::unique_ptr<MicrophoneSession>>(made));
    session->startRunning();
    QTRY_VERIFY_WITH_TIMEOUT(micDelivered >= 2, 3000);
    runFor(100);
    QCOMPARE(micDelivered.load(), 2);
}

QTEST_GUILESS_MAIN(TestPulseCapture)
#include "tst_pulsecapture.moc"
