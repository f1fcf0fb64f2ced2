#include "platform/pulse/FragmentPlacer.h"
#include "platform/pulse/SteadyLatency.h"

#include <QtTest>

#include <cmath>
#include <functional>

// Capture's placement of fragments fed the way the sound server feeds it: a 10 ms block every
// 10 ms, read promptly, and a latency figure that changes only with a timing update, every
// 1.5 s. Whatever the figures or the fragment sizes do, audio that flows on must not move.
namespace {

constexpr int kRate = 48000;
constexpr std::int64_t kBlock = 480;
constexpr double kOrigin = 86400.0 * 2 + 0.654321;
constexpr double kUpdateSeconds = 1.5;
constexpr double kDelivery = 0.0004;         // a block reaches us this long after its last frame
constexpr double kSecondReadAfter = 0.00005; // the second fragment of a split block

struct Run {
    std::int64_t startSkipped = 0;  // frames dropped in the stream's first second
    std::int64_t silenceFrames = 0; // silence handed on after the first second
    std::int64_t skippedFrames = 0; // frames dropped after the first second
    double firstSkipAtSeconds = -1; // stream time of the first drop after the first second
    double latency = 0;
};

struct Feed {
    // What the last timing update before stream time t reported.
    std::function<double(double)> latencyAt = [](double) { return 0.00005; };
    // Frames of block i in its first fragment (the rest follow at once); 0 for one fragment.
    std::function<std::int64_t(int)> split = [](int) { return std::int64_t(0); };
    // Extra delay of block i's arrival.
    std::function<double(int)> delay = [](int) { return 0.0; };
};

Run record(double seconds, const Feed& feed) {
    FragmentPlacer placer(kRate);
    placer.timeline().start(kOrigin);
    placer.restartStream();
    Run run;
    const auto blocks = static_cast<int>(seconds * kRate / kBlock);
    std::int64_t delivered = 0;
    for (int i = 0; i < blocks; ++i) {
        const double streamTime = double((i + 1) * kBlock) / kRate;
        const double arrival = kOrigin + streamTime + kDelivery + feed.delay(i);
        const double latency =
            feed.latencyAt(std::floor(streamTime / kUpdateSeconds) * kUpdateSeconds);
        const std::int64_t first = feed.split(i);
        const std::int64_t parts[2] = {first, kBlock - first};
        for (int part = 0; part < 2; ++part) {
            const std::int64_t n = parts[part];
            if (n == 0)
                continue;
            // Both parts were there at the block's arrival; the second is read just after.
            const double readAt = arrival + part * kSecondReadAfter;
            const CaptureTimeline::Placement p = placer.place(readAt, n, part == 1, latency);
            if (delivered == 0) {
                delivered += n;
                continue; // the stream's first placement; nothing to compare with
            }
            delivered += n;
            if (streamTime <= 1.0) {
                run.startSkipped += p.skipFrames;
                continue;
            }
            run.silenceFrames += p.silenceFrames;
            run.skippedFrames += p.skipFrames;
            if (p.skipFrames > 0 && run.firstSkipAtSeconds < 0)
                run.firstSkipAtSeconds = streamTime;
        }
    }
    run.latency = placer.latencySeconds();
    return run;
}

} // namespace

class TestFragmentPlacer : public QObject {
    Q_OBJECT
private slots:
    void oneExcessiveUpdateMovesNothing_data();
    void oneExcessiveUpdateMovesNothing();
    void aLastingLatencyChangeIsFollowed();
    void aSplitFirstBlockSettlesAtTheStart_data();
    void aSplitFirstBlockSettlesAtTheStart();
    void finerRefinementsWhileSettlingAreAbsorbed();
    void steadyLatencyTakesAFallAtOnceAndForgetsOnReset();
};

void TestFragmentPlacer::oneExcessiveUpdateMovesNothing_data() {
    QTest::addColumn<double>("normal");
    QTest::addColumn<double>("excess");
    QTest::addColumn<int>("update"); // which update reports the excess
    // Measured on the private server under load: a null sink's monitor now and then reports
    // its configured 10 ms instead of 0, and a slow timing reply adds 2-5 ms of "transport".
    QTest::newRow("monitor reports its configured latency") << 0.00005 << 0.010 << 3;
    QTest::newRow("both at once") << 0.00005 << 0.0146 << 4;
    QTest::newRow("hardware-like source, one long reply") << 0.008 << 0.030 << 2;
    QTest::newRow("the first settled update") << 0.00005 << 0.010 << 1;
}

void TestFragmentPlacer::oneExcessiveUpdateMovesNothing() {
    QFETCH(double, normal);
    QFETCH(double, excess);
    QFETCH(int, update);
    Feed feed;
    feed.latencyAt = [&](double t) {
        return std::lround(t / kUpdateSeconds) == update ? excess : normal;
    };
    const Run run = record(12.0, feed);
    // Taken as it came, the excess cut that much audio and then left as much silence.
    QCOMPARE(run.skippedFrames, 0);
    QCOMPARE(run.silenceFrames, 0);
    QCOMPARE(run.latency, normal);
}

void TestFragmentPlacer::aLastingLatencyChangeIsFollowed() {
    // The device's latency rises by 20 ms for good at 3 s: the audio after it is placed 20 ms
    // earlier, once, a few seconds later.
    Feed feed;
    feed.latencyAt = [](double t) { return t < 3.0 ? 0.002 : 0.022; };
    const Run run = record(12.0, feed);
    QCOMPARE(run.latency, 0.022);
    QCOMPARE(run.silenceFrames, 0);
    QVERIFY2(std::abs(run.skippedFrames - 960) <= 1,
             qPrintable(QString::number(run.skippedFrames)));
    QVERIFY2(run.firstSkipAtSeconds >= 3.0 + 1.5 && run.firstSkipAtSeconds <= 3.0 + 4.5,
             qPrintable(QString::number(run.firstSkipAtSeconds)));
}

void TestFragmentPlacer::aSplitFirstBlockSettlesAtTheStart_data() {
    QTest::addColumn<qint64>("firstPart");
    // The first block read as two fragments makes the first estimate late by the second
    // part's length: 4.9 ms here, just inside the timeline's 5 ms tolerance (measured: the
    // microphone's first block came as 249 + 231, 245 + 235, ... frames).
    QTest::newRow("just inside the tolerance") << qint64(245);
    QTest::newRow("half a block") << qint64(240);
    QTest::newRow("beyond the tolerance") << qint64(100);
}

void TestFragmentPlacer::aSplitFirstBlockSettlesAtTheStart() {
    QFETCH(qint64, firstPart);
    Feed feed;
    feed.split = [&](int i) { return i == 0 ? std::int64_t(firstPart) : std::int64_t(0); };
    // Five seconds on, one block comes a fifth of a millisecond sooner than ever before.
    feed.delay = [](int i) { return i == 500 ? -0.0002 : 0.0; };
    const Run run = record(8.0, feed);
    // Left absorbed, the start's correction came out at 5 s, on that block's tiny change, as a
    // 5 ms jump of audio. It belongs to the start.
    QCOMPARE(run.skippedFrames, 0);
    QCOMPARE(run.silenceFrames, 0);
    const double late = double(kBlock - firstPart) - kSecondReadAfter * kRate;
    QVERIFY2(std::abs(double(run.startSkipped) - late) <= 1.0,
             qPrintable(QString::number(run.startSkipped)));
}

void TestFragmentPlacer::finerRefinementsWhileSettlingAreAbsorbed() {
    // Arrivals come ever so slightly sooner through the first 0.8 s, 0.8 ms in all: dropping
    // a frame each time would cut the start into pieces.
    Feed feed;
    feed.delay = [](int i) { return i < 80 ? 0.0008 - i * 0.00001 : 0.0; };
    const Run run = record(4.0, feed);
    QCOMPARE(run.startSkipped, 0);
    QCOMPARE(run.skippedFrames, 0);
    QCOMPARE(run.silenceFrames, 0);
}

void TestFragmentPlacer::steadyLatencyTakesAFallAtOnceAndForgetsOnReset() {
    SteadyLatency latency;
    QCOMPARE(latency.seconds(), 0.0);
    QCOMPARE(latency.update(100.0, 0.030), 0.030);
    QCOMPARE(latency.update(100.5, 0.004), 0.004);
    QCOMPARE(latency.update(101.0, 0.030), 0.004);
    latency.reset();
    QCOMPARE(latency.seconds(), 0.0);
    // A new device's figure counts at once, higher or not.
    QCOMPARE(latency.update(101.1, 0.025), 0.025);
}

QTEST_APPLESS_MAIN(TestFragmentPlacer)
#include "tst_fragmentplacer.moc"
