#include "platform/pulse/CaptureTimeline.h"
#include "platform/pulse/StreamClock.h"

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
    void streamClockIgnoresLateReports();
    void streamClockNeedsTwoEarlyReports();
    void streamClockRestartsOnALateAnchorOnly();
    void streamClockFollowsDrift();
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

// Reports every 300 ms of a stream whose frame 0 was at the device at kOrigin: late by 0..30 ms
// at random (a server whose queue lags its device), now and then 400 ms late (a stalled server).
void TestCaptureTimeline::streamClockIgnoresLateReports() {
    StreamClock clock(kRate);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> late(0.0, 0.030);
    double worst = 0;
    for (int i = 0; i < 400; ++i) {
        const double host = kOrigin + 0.3 * (i + 1);
        double lag = 0.0002 + (i % 3 == 0 ? 0.0 : late(rng));
        if (i % 50 == 25)
            lag += 0.4;
        const double position = (host - lag - kOrigin) * kRate;
        QCOMPARE(clock.addReport(host, position, false), i == 0);
        if (i > 10)
            worst = std::max(worst, std::abs(clock.originSeconds() - kOrigin));
    }
    QVERIFY2(worst < 0.0005, qPrintable(QString::number(worst)));
    QVERIFY(std::abs(clock.timeOfFrame(48000) - (kOrigin + 1.0)) < 0.001);
}

// Reports that say the stream runs early are the dangerous ones: one report of a device's whole
// configured latency moved everything after it. Two in a row are a lasting change.
void TestCaptureTimeline::streamClockNeedsTwoEarlyReports() {
    StreamClock clock(kRate);
    auto report = [&](int i, double early) {
        const double host = kOrigin + 0.3 * (i + 1);
        clock.addReport(host, (host + early - kOrigin) * kRate, false);
    };
    for (int i = 0; i < 10; ++i)
        report(i, 0.0);
    report(10, 0.1);
    report(11, 0.0);
    QVERIFY(std::abs(clock.originSeconds() - kOrigin) < 1e-9);
    report(12, 0.02);
    report(13, 0.02);
    QVERIFY(std::abs(clock.originSeconds() - (kOrigin - 0.02)) < 1e-9);
}

// A source that stops producing without a word (an idle monitor) and carries on with its frame
// count: only an anchor, asked for once data comes back, may move the stream later.
void TestCaptureTimeline::streamClockRestartsOnALateAnchorOnly() {
    StreamClock clock(kRate);
    for (int i = 0; i < 10; ++i) {
        const double host = kOrigin + 0.3 * (i + 1);
        clock.addReport(host, (host - kOrigin) * kRate, false);
    }
    const double position = 3.0 * kRate; // stopped at 3 s, back at 5 s
    QCOMPARE(clock.addReport(kOrigin + 5.0, position, false), false);
    QVERIFY(std::abs(clock.originSeconds() - kOrigin) < 1e-9);
    QCOMPARE(clock.addReport(kOrigin + 5.0, position, true), true);
    QVERIFY(std::abs(clock.originSeconds() - (kOrigin + 2.0)) < 1e-9);
    // An anchor that agrees with the estimate changes nothing.
    QCOMPARE(clock.addReport(kOrigin + 5.3, position + 0.3 * kRate, true), false);
}

void TestCaptureTimeline::streamClockFollowsDrift() {
    // A device clock 100 ppm slow against the host: its position falls ever further behind.
    StreamClock clock(kRate);
    for (int i = 0; i < 200; ++i) { // 60 s
        const double host = kOrigin + 0.3 * (i + 1);
        clock.addReport(host, (host - kOrigin) / (1 + 100e-6) * kRate, false);
    }
    const double host = kOrigin + 60.0;
    const double truth = host - 60.0 / (1 + 100e-6);
    // The estimate lags the drift by at most its window (10 s x 100 ppm = 1 ms).
    QVERIFY2(std::abs(clock.originSeconds() - truth) < 0.0011,
             qPrintable(QString::number(clock.originSeconds() - truth)));
}

QTEST_APPLESS_MAIN(TestCaptureTimeline)
#include "tst_capturetimeline.moc"
