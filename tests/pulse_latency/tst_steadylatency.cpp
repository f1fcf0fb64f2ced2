#include "platform/pulse/ArrivalClock.h"
#include "platform/pulse/CaptureTimeline.h"
#include "platform/pulse/SteadyLatency.h"

#include <QtTest>

#include <cmath>
#include <functional>

// The capture layer's stamping (arrival clock, latency, timeline) fed the way the sound server
// feeds it: 10 ms fragments arriving promptly and a latency figure that changes only with a
// timing update, every 1.5 s. A figure that jumps for one update must move no audio.
namespace {

constexpr int kRate = 48000;
constexpr std::int64_t kFragment = 480;
constexpr double kOrigin = 86400.0 * 2 + 0.654321;
constexpr double kUpdateSeconds = 1.5;

struct Run {
    std::int64_t silenceFrames = 0; // handed on as silence after the first fragment
    std::int64_t skippedFrames = 0; // real frames dropped after the first fragment
    double lastLatency = 0;
    double firstSkipAtSeconds = -1; // stream time of the first skip
};

// latencyAt(t): what the last timing update before stream time t reported.
Run record(double seconds, const std::function<double(double)>& latencyAt) {
    ArrivalClock clock(kRate);
    CaptureTimeline timeline(kRate);
    SteadyLatency latency;
    timeline.start(kOrigin);
    Run run;
    const auto fragments = static_cast<int>(seconds * kRate / kFragment);
    for (int i = 0; i < fragments; ++i) {
        const std::int64_t first = std::int64_t(i) * kFragment;
        const double streamTime = double(first + kFragment) / kRate;
        const double arrival = kOrigin + streamTime + 0.0004;
        const double update = std::floor(streamTime / kUpdateSeconds) * kUpdateSeconds;
        run.lastLatency = latency.update(arrival, latencyAt(update));
        const double start = clock.place(arrival, first, kFragment, true) - run.lastLatency;
        const CaptureTimeline::Placement p = timeline.place(start, kFragment);
        if (i == 0)
            continue;
        run.silenceFrames += p.silenceFrames;
        run.skippedFrames += p.skipFrames;
        if (p.skipFrames > 0 && run.firstSkipAtSeconds < 0)
            run.firstSkipAtSeconds = streamTime;
    }
    return run;
}

} // namespace

class TestSteadyLatency : public QObject {
    Q_OBJECT
private slots:
    void oneExcessiveUpdateMovesNothing_data();
    void oneExcessiveUpdateMovesNothing();
    void aLastingChangeIsFollowed();
    void aFallIsTakenAtOnce();
    void resetForgets();
};

void TestSteadyLatency::oneExcessiveUpdateMovesNothing_data() {
    QTest::addColumn<double>("normal");
    QTest::addColumn<double>("excess");
    QTest::addColumn<int>("update"); // which update reports the excess
    // Measured on the private server under load: a null sink's monitor now and then reports
    // its configured 10 ms instead of 0 (and a slow timing reply adds 2-5 ms of "transport").
    QTest::newRow("monitor reports its configured latency") << 0.00005 << 0.010 << 3;
    QTest::newRow("both at once") << 0.00005 << 0.0146 << 4;
    QTest::newRow("hardware-like source, one long reply") << 0.008 << 0.030 << 2;
    QTest::newRow("the very first settled update") << 0.00005 << 0.010 << 1;
}

void TestSteadyLatency::oneExcessiveUpdateMovesNothing() {
    QFETCH(double, normal);
    QFETCH(double, excess);
    QFETCH(int, update);
    const Run run = record(12.0, [&](double t) {
        return std::lround(t / kUpdateSeconds) == update ? excess : normal;
    });
    // Taken as it came, the excess cut that much audio and then left as much silence.
    QCOMPARE(run.skippedFrames, 0);
    QCOMPARE(run.silenceFrames, 0);
    QCOMPARE(run.lastLatency, normal);
}

void TestSteadyLatency::aLastingChangeIsFollowed() {
    // The device's latency rises by 20 ms for good at 3 s: the audio after it is placed 20 ms
    // earlier, once, a few seconds later.
    const Run run = record(12.0, [](double t) { return t < 3.0 ? 0.002 : 0.022; });
    QCOMPARE(run.lastLatency, 0.022);
    QCOMPARE(run.silenceFrames, 0);
    QVERIFY2(std::abs(run.skippedFrames - 960) <= 1,
             qPrintable(QString::number(run.skippedFrames)));
    QVERIFY2(run.firstSkipAtSeconds >= 3.0 + 1.5 && run.firstSkipAtSeconds <= 3.0 + 4.5,
             qPrintable(QString::number(run.firstSkipAtSeconds)));
}

void TestSteadyLatency::aFallIsTakenAtOnce() {
    SteadyLatency latency;
    QCOMPARE(latency.seconds(), 0.0);
    QCOMPARE(latency.update(100.0, 0.030), 0.030);
    QCOMPARE(latency.update(100.5, 0.004), 0.004);
    QCOMPARE(latency.update(101.0, 0.030), 0.004);
}

void TestSteadyLatency::resetForgets() {
    SteadyLatency latency;
    latency.update(100.0, 0.001);
    latency.reset();
    QCOMPARE(latency.seconds(), 0.0);
    // A new device's figure counts at once, higher or not.
    QCOMPARE(latency.update(100.1, 0.025), 0.025);
}

QTEST_APPLESS_MAIN(TestSteadyLatency)
#include "tst_steadylatency.moc"
