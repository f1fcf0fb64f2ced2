#include "platform/pulse/DriftResampler.h"
#include "platform/pulse/FragmentPlacer.h"

#include <QtTest>

#include <cmath>
#include <functional>
#include <random>

// Capture's placement of fragments fed the way the sound server feeds it: 100 ms fragments, and a
// timing report every third one that says where the device stood. Whatever the machine or the
// reports do, audio that flows on must not move, and a device on the host's clock must never be
// resampled.
namespace {

constexpr int kRate = 48000;
constexpr std::int64_t kFragment = 4800;
constexpr double kOrigin = 86400.0 * 2 + 0.654321;

struct Feed {
    double ppm = 0; // the device clock against the host's (+ fast)
    // How late report i is: its position is the device's this long before its time.
    std::function<double(int)> reportLag = [](int) { return 0.0002; };
    // Reported positions come in blocks of this many frames (PipeWire's quantum), 0 for none.
    std::int64_t block = 0;
    // The device produces nothing from pauseAt for pauseSeconds (stream seconds), unannounced.
    double pauseAt = -1;
    double pauseSeconds = 0;
};

struct Run {
    std::int64_t silenceFrames = 0; // handed on after the first 3 s
    std::int64_t skippedFrames = 0;
    std::int64_t resampledFragments = 0; // fragments whose length changed
    double worstError = 0;               // placement against the truth, seconds, after 3 s
    double largestSpread = 0;            // max - min of the error after 10 s
    double driftEstimate = 0;
};

Run record(double seconds, const Feed& feed, unsigned seed = 1) {
    FragmentPlacer placer(kRate);
    placer.timeline().start(kOrigin);
    placer.restartStream();
    std::mt19937 rng(seed);
    const double deviceRate = kRate * (1.0 + feed.ppm * 1e-6);
    Run run;
    double lo = 1e9, hi = -1e9;
    const int fragments = int(seconds * kRate / kFragment);
    double paused = 0; // host seconds the device has been paused so far
    for (int i = 0; i < fragments; ++i) {
        const std::int64_t first = std::int64_t(i) * kFragment;
        double streamSeconds = double(first) / deviceRate;
        if (feed.pauseAt >= 0 && streamSeconds >= feed.pauseAt)
            paused = feed.pauseSeconds;
        // Host time of this fragment's first frame at the device, and when it was whole.
        const double trueStart = kOrigin + streamSeconds + paused;
        const double whole = trueStart + double(kFragment) / deviceRate;
        const bool anchor = i == 0 || (paused > 0 && feed.pauseAt >= 0 &&
                                       std::abs(streamSeconds - feed.pauseAt) < 0.05);
        if (anchor || i % 3 == 0) {
            const double lag = anchor ? 0.0002 : feed.reportLag(i);
            double position = (whole - lag - kOrigin - paused) * deviceRate;
            double host = whole + 0.0001;
            if (feed.block > 0) {
                // Asked for right after a read, which comes just after the graph's cycle.
                position = std::floor(position / double(feed.block)) * double(feed.block);
                host = kOrigin + paused + position / deviceRate + feed.reportLag(i) + 0.0001;
            }
            placer.addReport(host, position, anchor);
        }
        const CaptureTimeline::Placement p = placer.place(kFragment);
        const CaptureTimeline& t = placer.timeline();
        const double placed =
            t.timeOfFrame(t.nextFrame() - p.outputFrames + DriftResampler::kDelayFrames);
        if (whole - kOrigin < 3.0)
            continue;
        run.silenceFrames += p.silenceFrames;
        run.skippedFrames += p.skipFrames;
        run.resampledFragments += p.outputFrames != kFragment - p.skipFrames;
        const double error = placed - trueStart;
        run.worstError = std::max(run.worstError, std::abs(error));
        if (whole - kOrigin >= 10.0) {
            lo = std::min(lo, error);
            hi = std::max(hi, error);
        }
    }
    run.largestSpread = hi - lo;
    run.driftEstimate = placer.timeline().driftEstimate();
    return run;
}

} // namespace

class TestFragmentPlacer : public QObject {
    Q_OBJECT
private slots:
    void aBusyMachineMovesNothing_data();
    void aBusyMachineMovesNothing();
    void aSilentPauseOfTheSourceIsSilenceNotLoss();
    void driftingDevicesAreFollowedWithoutSteps();
    void resamplerKeepsTheSignal_data();
    void resamplerKeepsTheSignal();
};

void TestFragmentPlacer::aBusyMachineMovesNothing_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("bound"); // placement against the truth, seconds
    QTest::newRow("prompt reports") << 0 << 0.0005;
    QTest::newRow("reports late by up to 10 ms") << 1 << 0.003;
    QTest::newRow("a report 400 ms late now and then") << 2 << 0.0005;
    QTest::newRow("positions in 2048-frame blocks") << 3 << 0.003;
    QTest::newRow("one report a whole 100 ms early") << 4 << 0.0005;
}

// Forty seconds of a device on the host's clock: never a step, never a resampled fragment, no
// drift learnt, each fragment where it belongs.
void TestFragmentPlacer::aBusyMachineMovesNothing() {
    QFETCH(int, kind);
    QFETCH(double, bound);
    Feed feed;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> late(0.0, 0.010);
    if (kind == 1)
        feed.reportLag = [&](int) { return 0.0002 + late(rng); };
    if (kind == 2)
        feed.reportLag = [](int i) { return i % 30 == 15 ? 0.4 : 0.0002; };
    if (kind == 3) {
        feed.block = 2048;
        feed.reportLag = [&](int) { return late(rng) * 0.2; };
    }
    if (kind == 4)
        feed.reportLag = [](int i) { return i == 60 ? -0.1 : 0.0002; };
    const Run run = record(40.0, feed);
    QCOMPARE(run.silenceFrames, 0);
    QCOMPARE(run.skippedFrames, 0);
    QCOMPARE(run.resampledFragments, 0);
    QCOMPARE(run.driftEstimate, 0.0);
    QVERIFY2(run.worstError < bound, qPrintable(QString::number(run.worstError)));
}

// The far side's monitor stops for two seconds (nothing plays) and carries on with its frame
// count: the pause becomes silence, and the audio after it lands where it was played.
void TestFragmentPlacer::aSilentPauseOfTheSourceIsSilenceNotLoss() {
    Feed feed;
    feed.pauseAt = 5.0;
    feed.pauseSeconds = 2.0;
    const Run run = record(12.0, feed);
    QVERIFY2(std::abs(run.silenceFrames - 2 * kRate) <= 2,
             qPrintable(QString::number(run.silenceFrames)));
    QCOMPARE(run.skippedFrames, 0);
    QVERIFY2(run.worstError < 0.0005, qPrintable(QString::number(run.worstError)));
}

// A device clock 40 ppm fast and one 40 ppm slow, as measured on real devices: left to a
// tolerance, each source jumped by 5 ms every two minutes. Followed smoothly once it leaves the
// dead band, neither ever steps, and each stays within the band of where it started.
void TestFragmentPlacer::driftingDevicesAreFollowedWithoutSteps() {
    for (double ppm : {40.0, -40.0}) {
        Feed feed;
        feed.ppm = ppm;
        std::mt19937 rng(ppm > 0 ? 1 : 2);
        std::uniform_real_distribution<double> late(0.0, 0.002);
        feed.reportLag = [&](int) { return 0.0002 + late(rng); };
        const Run run = record(600.0, feed);
        QCOMPARE(run.silenceFrames, 0);
        QCOMPARE(run.skippedFrames, 0);
        QVERIFY2(run.largestSpread < CaptureTimeline::kDeadBandSeconds + 0.001,
                 qPrintable(QString::number(run.largestSpread)));
        // It learnt its device's rate (a slow device's fragments are stretched).
        QVERIFY2(std::abs(run.driftEstimate + ppm * 1e-6) < 5e-6,
                 qPrintable(QString::number(run.driftEstimate)));
    }
}

void TestFragmentPlacer::resamplerKeepsTheSignal_data() {
    QTest::addColumn<double>("frequency");
    QTest::addColumn<int>("extraEvery"); // one fragment in this many gains (or loses) a frame
    QTest::addColumn<int>("sign");
    QTest::newRow("unchanged length") << 1000.0 << 0 << 0;
    QTest::newRow("stretched, 1 kHz") << 1000.0 << 5 << 1;
    QTest::newRow("squeezed, 1 kHz") << 1000.0 << 5 << -1;
    QTest::newRow("stretched, 5 kHz") << 5000.0 << 3 << 1;
}

// A tone through fragments of 480 frames that become 479-481: it comes out as the same tone at
// the stretched positions, continuous across every boundary; an unchanged length copies exactly.
void TestFragmentPlacer::resamplerKeepsTheSignal() {
    QFETCH(double, frequency);
    QFETCH(int, extraEvery);
    QFETCH(int, sign);
    DriftResampler resampler(2);
    constexpr std::int64_t kIn = 480;
    std::vector<float> all; // every input sample so far
    std::vector<float> out((kIn + 1) * 2);
    double worst = 0;
    for (int fragment = 0; fragment < 400; ++fragment) {
        const std::int64_t inFrame = std::int64_t(fragment) * kIn;
        for (std::int64_t i = 0; i < kIn; ++i)
            for (int c = 0; c < 2; ++c)
                all.push_back(
                    0.5f * float(std::sin(2 * M_PI * frequency * double(inFrame + i) / kRate + c)));
        const std::int64_t outFrames =
            kIn + ((extraEvery && fragment % extraEvery == 0) ? sign : 0);
        resampler.process(all.data() + inFrame * 2, kIn, out.data(), outFrames);
        const double step = double(kIn) / double(outFrames);
        for (std::int64_t k = 0; k < outFrames; ++k) {
            const double at = double(inFrame) + double(k) * step - DriftResampler::kDelayFrames;
            if (at < 3)
                continue; // reaches back before the first frame, which was silence
            for (int c = 0; c < 2; ++c) {
                const float got = out[std::size_t(k * 2 + c)];
                if (!extraEvery)
                    QCOMPARE(got, all[std::size_t(std::llround(at)) * 2 + std::size_t(c)]);
                const double expected = 0.5 * std::sin(2 * M_PI * frequency * at / kRate + c);
                worst = std::max(worst, std::abs(double(got) - expected));
            }
        }
    }
    // At least 65 dB below the tone.
    QVERIFY2(worst < 0.00028, qPrintable(QString::number(worst)));
}

QTEST_APPLESS_MAIN(TestFragmentPlacer)
#include "tst_fragmentplacer.moc"
