#include "platform/pulse/ArrivalClock.h"
#include "platform/pulse/CaptureTimeline.h"

#include <QtTest>

#include <cmath>
#include <random>

namespace {
constexpr int kRate = 48000;
constexpr double kOrigin = 86400.0 * 3 + 0.123456; // a few days of uptime
double frames(double f) {
    return f / kRate;
}
} // namespace

class TestCaptureTimeline : public QObject {
    Q_OBJECT
private slots:
    void placement_data();
    void placement();
    void silenceFillsUpToTheClockOnly();
    void readersTruncatingLandOnTheFrame();
    void arrivalClockIgnoresLateArrivals();
    void arrivalClockRestartsAfterASilentStop();
    void arrivalClockFollowsDrift();
};

// Each row: a fragment of 480 frames after a first one placed at the origin; where the
// second one's estimate lands relative to the timeline's end, and what is made of it.
void TestCaptureTimeline::placement_data() {
    QTest::addColumn<double>("offsetFrames");
    QTest::addColumn<bool>("afterFiller");
    QTest::addColumn<qint64>("silence");
    QTest::addColumn<qint64>("skip");

    QTest::newRow("seamless") << 0.0 << false << qint64(0) << qint64(0);
    QTest::newRow("jitter within tolerance is absorbed")
        << 200.0 << false << qint64(0) << qint64(0);
    QTest::newRow("early jitter is absorbed") << -200.0 << false << qint64(0) << qint64(0);
    QTest::newRow("gap becomes silence") << 2400.0 << false << qint64(2400) << qint64(0);
    QTest::newRow("overlap is dropped") << -300.0 << false << qint64(0) << qint64(300);
    QTest::newRow("fully covered data is dropped") << -5000.0 << false << qint64(0) << qint64(480);
    // After silence was handed on, real data goes exactly where it belongs.
    QTest::newRow("after silence, small gap") << 30.0 << true << qint64(30) << qint64(0);
    QTest::newRow("after silence, small overlap") << -30.0 << true << qint64(0) << qint64(30);
}

void TestCaptureTimeline::placement() {
    QFETCH(double, offsetFrames);
    QFETCH(bool, afterFiller);
    QFETCH(qint64, silence);
    QFETCH(qint64, skip);

    CaptureTimeline t(kRate);
    t.start(kOrigin);
    auto first = t.place(t.nextTime(), 480);
    QCOMPARE(first.silenceFrames, 0);
    QCOMPARE(first.skipFrames, 0);
    if (afterFiller)
        QVERIFY(t.silenceUntil(t.nextTime() + frames(1000)) == 1000);

    const std::int64_t before = t.nextFrame();
    auto p = t.place(t.nextTime() + frames(offsetFrames), 480);
    QCOMPARE(p.silenceFrames, silence);
    QCOMPARE(p.skipFrames, skip);
    // Whatever happened, the timeline grew by exactly what was handed on; data that was not
    // stepped over is stretched or squeezed by a frame at most.
    QCOMPARE(t.nextFrame(), before + silence + p.outputFrames);
    QVERIFY(std::abs(p.outputFrames - (480 - skip)) <= ((silence || skip) ? 0 : 1));
}

void TestCaptureTimeline::silenceFillsUpToTheClockOnly() {
    CaptureTimeline t(kRate);
    t.start(kOrigin);
    const double origin = t.timeOfFrame(0);
    QVERIFY(std::abs(origin - kOrigin) <= 0.5 / kRate); // on the frame grid
    QCOMPARE(t.silenceUntil(origin - 1.0), 0);          // never backwards
    QCOMPARE(t.silenceUntil(origin + 0.1), 4800);
    QCOMPARE(t.silenceUntil(origin + 0.1), 0); // already covered
    QCOMPARE(t.nextFrame(), 4800);
    // Data for a range already covered by silence never replays it.
    auto p = t.place(origin + 0.05, 4800);
    QCOMPARE(p.skipFrames, 2400);
    QCOMPARE(t.nextFrame(), 4800 + 2400);
}

void TestCaptureTimeline::readersTruncatingLandOnTheFrame() {
    // The mixer computes trunc((t - t0) * 48000) with t0 the first buffer's time.
    for (double origin : {kOrigin, 12345.678901, 999999.000001}) {
        CaptureTimeline t(kRate);
        t.start(origin);
        const double t0 = t.timeOfFrame(0);
        for (std::int64_t k = 0; k < 48000 * 120; k += 479) {
            const double f = (t.timeOfFrame(k) - t0) * 48000.0;
            QVERIFY2(static_cast<std::int64_t>(f) == k, qPrintable(QString::number(k)));
        }
    }
}

void TestCaptureTimeline::arrivalClockIgnoresLateArrivals() {
    // Fragments of 480 frames whose true start is known; arrivals late by 0..8 ms at random,
    // with a few long stalls whose backlog then arrives at once.
    ArrivalClock clock(kRate);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(0.0, 0.008);
    const double streamStart = kOrigin;
    double worst = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t first = std::int64_t(i) * 480;
        const double trueEnd = streamStart + frames(double(first + 480));
        double arrival = trueEnd + 0.0005 + jitter(rng);
        bool fresh = true;
        if (i % 200 == 150) {
            arrival += 0.06; // stall: this and the next two arrive together
            fresh = false;
        }
        const double start = clock.place(arrival, first, 480, fresh);
        if (i > 20)
            worst = std::max(worst, std::abs(start - (streamStart + frames(double(first)))));
    }
    // Within a millisecond of the truth (the minimum delivery delay is 0.5 ms).
    QVERIFY2(worst < 0.001, qPrintable(QString::number(worst)));
}

void TestCaptureTimeline::arrivalClockRestartsAfterASilentStop() {
    ArrivalClock clock(kRate);
    for (int i = 0; i < 50; ++i)
        clock.place(kOrigin + frames(480.0 * (i + 1)), 480 * i, 480, true);
    // The source stops producing for half a second, then carries on with its frame count.
    const std::int64_t first = 480 * 50;
    const double resumed = kOrigin + frames(double(first + 480)) + 0.5;
    const double start = clock.place(resumed, first, 480, true);
    QVERIFY(std::abs(start - (resumed - frames(480))) < 1e-6);
}

void TestCaptureTimeline::arrivalClockFollowsDrift() {
    // A device clock 100 ppm slow against the host: its frames arrive ever later.
    ArrivalClock clock(kRate);
    double last = 0;
    for (int i = 0; i < 3000; ++i) { // 30 s
        const std::int64_t first = std::int64_t(i) * 480;
        const double trueStart = kOrigin + frames(double(first)) * (1 + 100e-6);
        const double trueEnd = kOrigin + frames(double(first + 480)) * (1 + 100e-6);
        last = clock.place(trueEnd + 0.001, first, 480, true) - trueStart;
    }
    // The estimate lags the drift by at most its window (2 s × 100 ppm = 0.2 ms) plus delay.
    QVERIFY2(std::abs(last - 0.001) < 0.0005, qPrintable(QString::number(last)));
}

QTEST_APPLESS_MAIN(TestCaptureTimeline)
#include "tst_capturetimeline.moc"
