#include "platform/pulse/DriftResampler.h"
#include "platform/pulse/FragmentPlacer.h"
#include "platform/pulse/SteadyLatency.h"

#include <QtTest>

#include <cmath>
#include <functional>
#include <random>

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
    void driftingDevicesAreFollowedWithoutSteps();
    void resamplerKeepsTheSignal_data();
    void resamplerKeepsTheSignal();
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

namespace {

// Ten minutes of one source whose device clock runs `ppm` fast (+) or slow (-) against the host,
// in 100 ms fragments read 0.3-1.3 ms late (seeded jitter), with now and then a fragment that
// waited behind a busy moment. Where each fragment's first frame lands on the timeline, against
// where it truly belongs.
struct DriftRun {
    std::vector<double> offsets;  // per fragment, seconds, after the first second
    std::int64_t largestStep = 0; // largest silence or drop, frames, after the first second
    double driftEstimate = 0;
};

DriftRun driftRun(double ppm, unsigned seed) {
    constexpr std::int64_t kFragment = 4800;
    constexpr double kLatency = 0.0002;
    const double deviceRate = kRate * (1.0 + ppm * 1e-6);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(0.0003, 0.0013);
    FragmentPlacer placer(kRate);
    placer.timeline().start(kOrigin);
    placer.restartStream();
    DriftRun run;
    const int fragments = int(600.0 * kRate / kFragment);
    for (int i = 0; i < fragments; ++i) {
        const std::int64_t first = std::int64_t(i) * kFragment;
        const double trueStart = kOrigin + double(first) / deviceRate - kLatency;
        double arrival = kOrigin + double(first + kFragment) / deviceRate + jitter(rng);
        const bool busy = i % 97 == 50;
        if (busy)
            arrival += 0.03;
        const CaptureTimeline::Placement p = placer.place(arrival, kFragment, !busy, kLatency);
        const CaptureTimeline& t = placer.timeline();
        // The resampler hands the fragment's first frame on kDelayFrames after its place.
        const double placed =
            t.timeOfFrame(t.nextFrame() - p.outputFrames + DriftResampler::kDelayFrames);
        if (double(first) / kRate < 1.0)
            continue;
        run.largestStep = std::max({run.largestStep, p.silenceFrames, p.skipFrames});
        // The offset to hold is the one the stream settled at over its first seconds.
        if (double(first) / kRate >= CaptureTimeline::kReferenceSeconds)
            run.offsets.push_back(placed - trueStart);
    }
    run.driftEstimate = placer.timeline().driftEstimate();
    return run;
}

} // namespace

// A device clock 40 ppm fast and one 40 ppm slow, as measured on null sinks: left to a
// tolerance, each source jumped by 5 ms every two minutes, at different moments. Followed
// smoothly, neither source ever steps, and their offset stays where it started.
void TestFragmentPlacer::driftingDevicesAreFollowedWithoutSteps() {
    const DriftRun fast = driftRun(40.0, 1);
    const DriftRun slow = driftRun(-40.0, 2);
    for (const DriftRun* run : {&fast, &slow}) {
        QCOMPARE(run->largestStep, std::int64_t(0));
        const auto [lo, hi] = std::minmax_element(run->offsets.begin(), run->offsets.end());
        QVERIFY2(*hi - *lo < 0.0005, qPrintable(QString("%1 .. %2").arg(*lo).arg(*hi)));
    }
    // Each learnt its device's rate (a slow device's fragments are stretched).
    QVERIFY2(std::abs(fast.driftEstimate + 40e-6) < 5e-6,
             qPrintable(QString::number(fast.driftEstimate)));
    QVERIFY2(std::abs(slow.driftEstimate - 40e-6) < 5e-6,
             qPrintable(QString::number(slow.driftEstimate)));
    double worst = 0;
    const double startOffset = fast.offsets.front() - slow.offsets.front();
    for (std::size_t i = 0; i < std::min(fast.offsets.size(), slow.offsets.size()); ++i)
        worst = std::max(worst, std::abs(fast.offsets[i] - slow.offsets[i] - startOffset));
    QVERIFY2(worst < 0.001, qPrintable(QString::number(worst)));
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
