/*
 * Drives the mixer with synthetic system and microphone buffers and checks the blocks that reach a
 * recording writer, along with the mixer's gains, levels and frame counters. Audio goes in through
 * handleSystemBuffer and handleMicBuffer, lands in one ring per source at the frame its time stamp
 * gives, and leaves as 1024-frame interleaved stereo blocks once both sources cover them and the
 * writer accepts them. The first system buffer after reset() fixes the time that counts as frame
 * 0, so tests that expect mixed output send it before any microphone audio.
 */
#include "MixerTestSupport.h"
#include "capture/AudioMixer.h"

#include <QTest>

#include <cfloat>
#include <cmath>
#include <limits>

using namespace mixertest;

// Independent copy of the mix formula, used to predict a block from known gains. The scaling comes
// before the limit: gains of 2.0 on two samples of 1.0 sum to 4.0, the factor halves that to 2.0,
// and the result is held at 1.0.
static float clippedMix(float gs, float system, float gm, float mic) {
    const float x = (gs * system + gm * mic) * AudioMixer::kMixFactor;
    return x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
}

// Qt Test runs each private slot as a test, and calls a slot ending in _data first to build the
// rows for its namesake. Each test makes its own writer and mixer, so no state passes from one to
// the next.
class TestAudioMixer : public QObject {
    Q_OBJECT

private slots:
    void firstBlockAndGainFigures();
    void blocksWaitForBothSources();
    void clipping_data();
    void clipping();
    void sampleDecoding_data();
    void sampleDecoding();
    void timesBeforeTheOriginAreDropped();
    void nonPcmAdvancesAndWritesSilence();
    void overrunJumpsToBlockBoundary();
    void notReadyWriterLeavesLastDrainedFrame();
    void writerSetupIsOneAttempt();
    void silentSourceSettlesAtFloor();
    void outputBlockFormat();
    void cleanRunIsBitForBit();
    void nonFiniteSamples_data();
    void nonFiniteSamples();
    void meterFigures_data();
    void meterFigures();
    void meteringLeavesTheMixAlone();
    void pauseFollowsOnWithoutAGap_data();
    void pauseFollowsOnWithoutAGap();
};

// Time of frame f after an origin, a quarter frame late so truncation lands on f exactly.
static double at(std::int64_t frame, double origin = 0.0) {
    // A quotient that rounds to just under a whole frame would otherwise truncate to the frame
    // before it. The quarter is small enough never to reach the next frame.
    return origin + (double(frame) + 0.25) / 48000.0;
}

void TestAudioMixer::firstBlockAndGainFigures() {
    RecordingWriterSide writer;
    AudioMixer mixer(writer);
    mixer.reset();
    // This buffer makes 5.0 seconds frame 0, so the microphone buffer with the same stamp also
    // starts at frame 0 and completes the first block.
    mixer.handleSystemBuffer(constant(5.0, 1024, 0.5f));
    QCOMPARE(writer.setupCalls, 0); // the microphone has not covered frame 0 yet
    mixer.handleMicBuffer(constant(5.0, 1024, 0.0f, 1));

    QCOMPARE(writer.setupCalls, 1);
    QCOMPARE(writer.blocks.size(), std::size_t(1));
    const PcmSampleBuffer& block = writer.blocks.front();
    QCOMPARE(block.presentationTimeValue, std::int64_t(0));
    QCOMPARE(block.samples.size(), std::size_t(2048));
    // 0.5 times the starting system gain 0.7 times the mix factor 0.5 is 0.175. The gain change
    // caused by this block's own level shows up only in later blocks.
    for (float s : block.samples)
        QCOMPARE(s, 0.175f);
    // Block RMS 0.5 (system) and the 0.01 floor (microphone), smoothed by 0.15.
    QCOMPARE(mixer.systemLevelRMS(), 0.2f + (0.5f - 0.2f) * 0.15f);
    // System: 0.2 + (0.5 - 0.2) * 0.15 = 0.245. The microphone is silent, so its floor is used
    // instead of 0: 0.2 + (0.01 - 0.2) * 0.15 = 0.1715.
    QVERIFY(std::fabs(mixer.systemLevelRMS() - 0.245f) < 1e-6f);
    QVERIFY(std::fabs(mixer.micLevelRMS() - 0.1715f) < 1e-6f);
    // The figure agrees with a system target of 0.14 / 0.245 = 0.5714, approached by a fifth of
    // the distance: 0.7 - 0.1286 * 0.2 = 0.6743.
    QVERIFY2(std::fabs(mixer.systemAutoGain() - 0.6743f) < 1e-4f,
             qPrintable(QString::number(mixer.systemAutoGain(), 'f', 6)));
    // Microphone target 0.2 / 0.1715 = 1.1662: gain 1.0 + 0.1662 * 0.2.
    QVERIFY(std::fabs(mixer.micAutoGain() - 1.03324f) < 1e-4f);
    // The counter is the first frame not yet mixed, so one block of frames 0 to 1023 leaves it at
    // 1024.
    QCOMPARE(mixer.lastDrainedFrame(), std::int64_t(1024));
}

void TestAudioMixer::blocksWaitForBothSources() {
    RecordingWriterSide writer;
    AudioMixer mixer(writer);
    mixer.reset();
    mixer.handleSystemBuffer(constant(1.0, 512, 0.5f));
    QCOMPARE(writer.setupCalls, 0);
    // Half a block from one source does not count as the first buffer received.
    QVERIFY(!mixer.hasReceivedFirstBuffer());

    mixer.handleSystemBuffer(constant(at(512, 1.0), 512, 0.5f));
    // The two system fragments of 512 frames now join into a full block, and the microphone covers
    // the same 1024 frames, so exactly one block is due.
    mixer.handleMicBuffer(constant(1.0, 1024, 0.1f));
    QCOMPARE(writer.blocks.size(), std::size_t(1));
    mixer.handleSystemBuffer(constant(at(1024, 1.0), 1024, 0.5f));
    QCOMPARE(writer.blocks.size(), std::size_t(1));
    mixer.handleMicBuffer(constant(at(1024, 1.0), 1023, 0.1f));
    QCOMPARE(writer.blocks.size(), std::size_t(1)); // microphone one frame short of 2048
    // The single frame 2047 closes the block of frames 1024 to 2047. An off-by-one in the coverage
    // check would have released that block one call earlier.
    mixer.handleMicBuffer(constant(at(2047, 1.0), 1, 0.1f));
    QCOMPARE(writer.blocks.size(), std::size_t(2));
    QCOMPARE(writer.blocks[1].presentationTimeValue, std::int64_t(1024));
}

void TestAudioMixer::clipping_data() {
    QTest::addColumn<float>("system");
    QTest::addColumn<float>("mic");
    QTest::addColumn<float>("expected");
    QTest::newRow("2.0 clips to 1.0") << 1.0f << 1.0f << 1.0f;
    QTest::newRow("-2.0 clips to -1.0") << -1.0f << -1.0f << -1.0f;
    QTest::newRow("within range stays") << 0.25f << 0.25f << 0.5f;
}

void TestAudioMixer::clipping() {
    QFETCH(float, system);
    QFETCH(float, mic);
    QFETCH(float, expected);
    RecordingWriterSide writer;
    AudioMixer mixer(writer);
    mixer.reset();
    // The starting gains of 0.7 and 1.0 could not reach the limit: full scale on both sources
    // gives (0.7 + 1.0) * 0.5 = 0.85. Gains of 2.0 double that path's input enough to need
    // clipping.
    mixer.setGains(2.0f, 2.0f);
    mixer.handleSystemBuffer(constant(0.0, 1024, system));
    mixer.handleMicBuffer(constant(0.0, 1024, mic, 1));
    QCOMPARE(writer.blocks.size(), std::size_t(1));
    QCOMPARE(writer.blocks[0].samples[0], expected);
    // Samples are interleaved, so index 0 is the left side of frame 0 and index 2047 the right
    // side of frame 1023. Both ends of the block and both channels are covered.
    QCOMPARE(writer.blocks[0].samples[2047], expected);
}

// What lands in a ring for one frame of a given source format.
void TestAudioMixer::sampleDecoding_data() {
    // The frame column holds raw sample values for both formats; for int16 they are whole numbers
    // that the test casts. Dividing by 32768 gives the expected floats, so -32768 becomes -1.0 and
    // 16384 becomes 0.5.
    QTest::addColumn<bool>("intoSystem");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QList<float>>("frame");
    QTest::addColumn<float>("left");
    QTest::addColumn<float>("right");

    QTest::newRow("16-bit -32768 and 16384")
        << true << "int16" << 2 << QList<float>{-32768, 16384} << -1.0f << 0.5f;
    QTest::newRow("mono system: right = left")
        << true << "float" << 1 << QList<float>{0.3f} << 0.3f << 0.3f;
    QTest::newRow("system: third channel ignored")
        << true << "float" << 3 << QList<float>{0.1f, 0.2f, 0.9f} << 0.1f << 0.2f;
    QTest::newRow("system: no channels is silence")
        << true << "float" << 0 << QList<float>{} << 0.0f << 0.0f;
    QTest::newRow("stereo mic: first channel both sides")
        << false << "float" << 2 << QList<float>{0.3f, 0.9f} << 0.3f << 0.3f;
    // The second channel holds -32768 so that mixing the channels, or taking the wrong one, would
    // give something other than 0.5.
    QTest::newRow("16-bit mic") << false << "int16" << 2 << QList<float>{16384, -32768} << 0.5f
                                << 0.5f;
}

void TestAudioMixer::sampleDecoding() {
    QFETCH(bool, intoSystem);
    QFETCH(QString, format);
    QFETCH(int, channels);
    QFETCH(QList<float>, frame);
    QFETCH(float, left);
    QFETCH(float, right);

    AudioBuffer buffer;
    if (format == QLatin1String("int16")) {
        std::vector<std::int16_t> samples;
        for (float v : frame)
            samples.push_back(std::int16_t(v));
        buffer = int16Buffer(2.0, samples, std::uint32_t(channels));
    } else if (channels == 0) {
        // The buffer is built with one real channel of 0.7 and only then described as having none.
        // The ring must therefore show 0.0 because of the description, not because there was no
        // data to read.
        buffer = constant(2.0, 1, 0.7f, 1);
        buffer.description->channelsPerFrame = 0;
    } else {
        buffer = floatBuffer(2.0, 1, std::uint32_t(channels),
                             [&frame](std::int64_t, int c) { return frame[c]; });
    }
    RecordingWriterSide writer;
    AudioMixer mixer(writer);
    mixer.reset();
    // A microphone buffer is ignored until a system buffer has set the origin, so the microphone
    // rows send one silent system frame first. One frame is far short of a block, so nothing is
    // mixed here.
    mixer.handleSystemBuffer(intoSystem ? buffer : constant(2.0, 1, 0.0f));
    if (!intoSystem)
        mixer.handleMicBuffer(buffer);
    const FloatRing* ring = intoSystem ? mixer.systemRing() : mixer.micRing();
    QCOMPARE(ring->left(0), left);
    QCOMPARE(ring->right(0), right);
    // The latest frame is an exclusive end: a single frame written at 0 gives 1. The zero-channel
    // row must advance as well.
    QCOMPARE(intoSystem ? mixer.latestSystemFrame() : mixer.latestMicFrame(), std::int64_t(1));
}

void TestAudioMixer::timesBeforeTheOriginAreDropped() {
    RecordingWriterSide writer;
    AudioMixer mixer(writer);
    mixer.reset();
    mixer.handleMicBuffer(constant(9.0, 1024, 0.4f, 1)); // before any system buffer: ignored
    QVERIFY(!mixer.sessionStartPTS());
    QCOMPARE(mixer.latestMicFrame(), std::int64_t(0));

    mixer.handleSystemBuffer(constant(10.0, 1024, 0.5f));
    QCOMPARE(*mixer.sessionStartPTS(), 10.0);
    // The stamp is 0.01 s, or 480 frames, before the origin, so 1568 of the 2048 frames lie after
    // it. They are dropped too: an early buffer is not trimmed to the part that would fit.
    mixer.handleMicBuffer(constant(9.99, 2048, 0.4f, 1)); // starts before the origin: all dropped
    QCOMPARE(mixer.latestMicFrame(), std::int64_t(0));
    QCOMPARE(mixer.micRing()->left(0), 0.0f);
    QCOMPARE(writer.setupCalls, 0);

    // Frames 100 to 109 are written, which puts the exclusive end at 110. Nothing was written to
    // frames 0 to 99, and they read as silence rather than being closed up.
    mixer.handleMicBuffer(constant(at(100, 10.0), 10, 0.4f, 1));
    QCOMPARE(mixer.latestMicFrame(), std::int64_t(110));
    QCOMPARE(mixer.micRing()->left(100), 0.4f);
    QCOMPARE(mixer.micRing()->left(99), 0.0f);
}

void TestAudioMixer::nonPcmAdvancesAndWritesSilence() {
    RecordingWriterSide writer;
    AudioMixer mixer(writer);
    mixer.reset();
    mixer.handleSystemBuffer(constant(0.0, 1024, 0.5f));
    // Same start as the buffer before but twice as long, so it both overwrites frames 0 to 1023
    // and extends the source to 2048. Its payload is 0.9, which would appear in the ring if the
    // bytes were read as PCM.
    AudioBuffer encoded = constant(0.0, 2048, 0.9f);
    encoded.description->formatID = kFormatAAC;
    mixer.handleSystemBuffer(encoded);
    // The position has to advance even without usable samples, since a block waits for both
    // sources and a source that stood still would hold back the mix.
    QCOMPARE(mixer.latestSystemFrame(), std::int64_t(2048));
    QCOMPARE(mixer.systemRing()->left(10), 0.0f); // the earlier 0.5 was overwritten by silence
    QCOMPARE(mixer.systemRing()->right(2047), 0.0f);
}

void TestAudioMixer::overrunJumpsToBlockBoundary() {
    RecordingWriterSide writer;
    writer.ready = false;
    AudioMixer mixer(writer);
    mixer.reset();
    // 100000 frames from each source while the writer takes nothing.
    for (std::int64_t start = 0; start < 100000; start += 10000) {
        mixer.handleSystemBuffer(constant(at(start), 10000, 0.5f));
        mixer.handleMicBuffer(constant(at(start), 10000, 0.2f, 1));
    }
    // The drain position moves although no block was delivered: frames that the ring no longer
    // holds are given up. Rounding down to 27 * 1024 = 27648 keeps later blocks on the 1024-frame
    // grid.
    QVERIFY(writer.blocks.empty());
    // oldest = 100000 - 72000 = 28000, low ten bits cleared.
    QCOMPARE(mixer.lastDrainedFrame(), std::int64_t(27648));

    writer.ready = true;
    // Frame 99999 has already been sent, so this adds no new audio and serves only to start a
    // drain.
    mixer.handleMicBuffer(constant(at(99999), 1, 0.2f, 1)); // any buffer drains
    // 72352 frames are waiting, which is 70 whole blocks with 672 frames left over for a later
    // one.
    QCOMPARE(writer.blocks.size(), std::size_t(70));        // (100000 - 27648) / 1024
    QCOMPARE(writer.blocks.front().presentationTimeValue, std::int64_t(27648));
    QCOMPARE(writer.blocks.back().presentationTimeValue, std::int64_t(27648 + 69 * 1024));
    QCOMPARE(mixer.lastDrainedFrame() % 1024, std::int64_t(0));
}

void TestAudioMixer::notReadyWriterLeavesLastDrainedFrame() {
    RecordingWriterSide writer;
    AudioMixer mixer(writer);
    mixer.reset();
    mixer.handleSystemBuffer(constant(0.0, 2048, 0.5f));
    mixer.handleMicBuffer(constant(0.0, 1024, 0.1f, 1));
    QCOMPARE(mixer.lastDrainedFrame(), std::int64_t(1024));
    writer.ready = false;
    // The microphone now reaches 5120 and the system 2048, so the block at 1024 is due. Only the
    // writer holds it back, and the position must stay put or that audio would be lost.
    mixer.handleMicBuffer(constant(at(1024), 4096, 0.1f, 1));
    QCOMPARE(mixer.lastDrainedFrame(), std::int64_t(1024));
    QCOMPARE(writer.blocks.size(), std::size_t(1));
    writer.ready = true;
    // The system now reaches 3072, so two blocks are due at once, at 1024 and at 2048.
    mixer.handleSystemBuffer(constant(at(2048), 1024, 0.5f));
    QCOMPARE(writer.blocks.size(), std::size_t(3)); // the held frames follow once it is ready
    QCOMPARE(writer.blocks[2].presentationTimeValue, std::int64_t(2048));

    writer.writing = false; // a writer that is not writing takes nothing either
    // Both sources now reach 5120, so two more blocks are complete; the position stays at 3072
    // because of the writer alone.
    mixer.handleSystemBuffer(constant(at(3072), 2048, 0.5f));
    QCOMPARE(mixer.lastDrainedFrame(), std::int64_t(3072));
}

void TestAudioMixer::writerSetupIsOneAttempt() {
    RecordingWriterSide writer;
    writer.setupSucceeds = false;
    AudioMixer mixer(writer);
    mixer.reset();
    mixer.handleSystemBuffer(constant(0.0, 4096, 0.5f));
    mixer.handleMicBuffer(constant(0.0, 4096, 0.5f, 1));
    // Makes a further drain happen after the failed setup. The call count must stay at 1, with no
    // block written and no frame counted as drained.
    mixer.handleMicBuffer(constant(at(4096), 1024, 0.5f, 1));
    QCOMPARE(writer.setupCalls, 1);
    QCOMPARE(writer.setupFailures, 1);
    QVERIFY(writer.blocks.empty());
    QCOMPARE(mixer.lastDrainedFrame(), std::int64_t(0));

    mixer.tearDown();
    QVERIFY(!mixer.hasRings());
    QCOMPARE(mixer.systemAutoGain(), 0.7f);
    mixer.handleSystemBuffer(constant(0.5, 1024, 0.5f)); // after teardown: nothing happens
    QCOMPARE(writer.setupCalls, 1);
}

void TestAudioMixer::silentSourceSettlesAtFloor() {
    RecordingWriterSide writer;
    AudioMixer mixer(writer);
    mixer.reset();
    mixer.handleSystemBuffer(constant(0.0, 1024, 0.0f));
    mixer.handleMicBuffer(constant(0.0, 1024, 0.9f, 1));
    // 400 blocks leave no trace of the starting values: each block keeps 0.85 of the old distance
    // to the target level, and 0.85 to the power 400 is practically zero.
    for (std::int64_t f = 1024; f < 1024 * 400; f += 1024) {
        mixer.handleSystemBuffer(constant(at(f), 1024, 0.0f));
        mixer.handleMicBuffer(constant(at(f), 1024, 0.9f, 1));
    }
    QCOMPARE(writer.blocks.size(), std::size_t(400));
    QVERIFY(std::fabs(mixer.systemLevelRMS() - 0.01f) < 1e-4f);
    // The floor of 0.01 keeps the gain's division away from zero, and the limit of 2.0 stops
    // silence from driving the gain up without end. The microphone meets the lower limit, since
    // 0.2 / 0.9 = 0.222 is raised to 0.25.
    QVERIFY(std::fabs(mixer.systemAutoGain() - 2.0f) < 1e-4f);
    QVERIFY(std::fabs(mixer.micAutoGain() - 0.25f) < 1e-4f); // level 0.9: target floor 0.25
}

void TestAudioMixer::outputBlockFormat() {
    RecordingWriterSide writer;
    AudioMixer mixer(writer);
    mixer.reset();
    mixer.handleSystemBuffer(constant(0.0, 1024, 0.5f));
    mixer.handleMicBuffer(constant(0.0, 1024, 0.5f, 1));
    QCOMPARE(writer.blocks.size(), std::size_t(1));
    const PcmSampleBuffer& b = writer.blocks[0];
    QCOMPARE(b.frameCount, std::int64_t(1024));
    QCOMPARE(b.timeScale, 48000);
    QCOMPARE(b.description.sampleRateHz, 48000.0);
    QCOMPARE(b.description.formatID, AudioStreamDescription::kFormatLinearPCM);
    QCOMPARE(b.description.formatFlags, 9u);
    // Two interleaved 32-bit channels make 8 bytes a frame, and with one frame per packet the
    // packet has the same size.
    QCOMPARE(b.description.bytesPerFrame, 8u);
    QCOMPARE(b.description.bytesPerPacket, 8u);
    QCOMPARE(b.description.framesPerPacket, 1u);
    QCOMPARE(b.description.channelsPerFrame, 2u);
    QCOMPARE(b.description.bitsPerChannel, 32u);
    // With no samples there is no buffer to return, so the result tests as false.
    QVERIFY(!AudioMixer::createPCMSampleBuffer({}, 0));
}

namespace {

constexpr std::int64_t kRunFrames = 200 * 1024;
// 480 does not divide 1024, so blocks are put together from parts of several fragments. Nor does
// it divide kRunFrames: 427 fragments carry 204960 frames, and the last 160 stay unmixed beyond
// the 200 blocks.
constexpr std::int64_t kFragmentFrames = 480;

// Two tones near the gain control's steady state (RMS 0.2 each), with a little noise so every
// bit of the arithmetic matters, delivered in 10 ms fragments.
float systemSample(std::int64_t frame, int channel) {
    // The noise depends only on the frame and channel, so every run gets identical input. The
    // unsigned multiplication wraps by definition, which makes it repeatable.
    std::uint32_t x = std::uint32_t(frame * 2 + channel) * 2654435761u;
    x ^= x >> 13;
    const float noise = float(x & 0xffff) / 65536.0f - 0.5f;
    // The channel number shifts the phase by one radian, so left and right differ and swapped
    // channels would change the result. The noise adds at most 0.005 either way.
    return 0.28f * float(std::sin(2.0 * M_PI * 440.0 * double(frame) / 48000.0 + channel)) +
           0.01f * noise;
}
float micSample(std::int64_t frame) {
    return 0.28f * float(std::sin(2.0 * M_PI * 297.0 * double(frame) / 48000.0));
}

// Frames count from 0, so the default of -1 matches none and gives a clean run.
struct BadSample {
    bool inSystem = true;
    std::int64_t frame = -1;
    float value = 0.0f;
};

// The mixer is built on a reference to the writer, and members are constructed in the order they
// are declared, so the writer has to stay above the mixer.
struct MixRun {
    RecordingWriterSide writer;
    AudioMixer mixer{writer};
    explicit MixRun(const BadSample& bad = {});
};

MixRun::MixRun(const BadSample& bad) {
    mixer.reset();
    for (std::int64_t start = 0; start < kRunFrames; start += kFragmentFrames) {
        // The first stamp becomes the origin, so it is exactly 3.0; the quarter frame in the later
        // stamps then counts from that value.
        const double t = start == 0 ? 3.0 : at(start, 3.0);
        mixer.handleSystemBuffer(floatBuffer(t, kFragmentFrames, 2, [&](std::int64_t i, int c) {
            const std::int64_t f = start + i;
            // A bad system sample goes into both channels of its frame.
            return bad.inSystem && f == bad.frame ? bad.value : systemSample(f, c);
        }));
        mixer.handleMicBuffer(floatBuffer(t, kFragmentFrames, 1, [&](std::int64_t i, int) {
            const std::int64_t f = start + i;
            return !bad.inSystem && f == bad.frame ? bad.value : micSample(f);
        }));
    }
}

// FNV-1a step over one 32-bit word: each byte is XORed in before the multiplication. Bytes are
// taken by shifting, lowest first, so the host's byte order does not affect the hash.
std::uint64_t fnv(std::uint64_t h, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        h ^= (word >> (8 * i)) & 0xff;
        h *= 1099511628211ull;
    }
    return h;
}
// QCOMPARE on floats allows a small relative difference, so exact checks compare the bit patterns.
// Copying the bytes avoids reading a float through a pointer of another type.
std::uint32_t bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

} // namespace

// Pins the arithmetic of a clean run: every output sample and the final levels and gains, bit
// for bit, as the mixer has always computed them.
void TestAudioMixer::cleanRunIsBitForBit() {
    const MixRun run;
    const std::vector<PcmSampleBuffer>& blocks = run.writer.blocks;
    QCOMPARE(blocks.size(), std::size_t(kRunFrames / 1024));
    // The pinned hash depends on this start value and on the order in which values are fed in:
    // each block's time, then its samples, then the four final figures.
    std::uint64_t h = 1469598103934665603ull;
    for (const PcmSampleBuffer& b : blocks) {
        h = fnv(h, std::uint32_t(b.presentationTimeValue));
        for (float s : b.samples)
            h = fnv(h, bits(s));
    }
    for (float v : {run.mixer.systemLevelRMS(), run.mixer.micLevelRMS(), run.mixer.systemAutoGain(),
                    run.mixer.micAutoGain()})
        h = fnv(h, bits(v));
    // A mismatch shows that some bit changed, not which one. Any change to the sample functions,
    // the fragment size or the run length also changes this value.
    QCOMPARE(QString::number(h, 16), QStringLiteral("17b3be1a495eddb4"));
}

void TestAudioMixer::nonFiniteSamples_data() {
    mixertest::addBadSampleRows();
}

// One bad sample, anywhere in either source: the mix stays finite and around that sample it is
// the clean mix; the levels and gains come back to where the clean run has them.
void TestAudioMixer::nonFiniteSamples() {
    QFETCH(bool, inSystem);
    QFETCH(float, value);
    // Frame 51533, well inside block 50: there are clean blocks before it to compare exactly, and
    // 149 blocks after it for the gains to settle.
    const std::int64_t badFrame = 50 * 1024 + 333;
    const MixRun cleanRun;
    const MixRun badRun({inSystem, badFrame, value});
    const std::vector<PcmSampleBuffer>& clean = cleanRun.writer.blocks;
    const std::vector<PcmSampleBuffer>& blocks = badRun.writer.blocks;
    const AudioMixer& mixer = badRun.mixer;

    QCOMPARE(blocks.size(), clean.size());
    double worst = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        QCOMPARE(blocks[b].presentationTimeValue, clean[b].presentationTimeValue);
        for (std::size_t i = 0; i < blocks[b].samples.size(); ++i) {
            const float s = blocks[b].samples[i];
            QVERIFY2(std::isfinite(s), qPrintable(QString("block %1 sample %2").arg(b).arg(i)));
            // Two samples make a frame, so sample 667 of block 50 belongs to frame 50 * 1024 +
            // 333, the bad one.
            const std::int64_t frame = blocks[b].presentationTimeValue + std::int64_t(i / 2);
            // This includes the first 333 frames of the bad sample's own block, so the bad value
            // must not affect the gain applied earlier in that block. At the bad frame itself only
            // a finite result is asked for.
            if (frame < badFrame)
                QCOMPARE(bits(s), bits(clean[b].samples[i])); // untouched before it
            else if (frame != badFrame)
                worst = std::max(worst, std::fabs(double(s) - double(clean[b].samples[i])));
        }
    }
    // After it only the gains may differ a little, and they settle back.
    QVERIFY2(worst < 0.01, qPrintable(QString::number(worst)));
    QVERIFY(std::isfinite(mixer.systemLevelRMS()) && std::isfinite(mixer.micLevelRMS()));
    QVERIFY(std::fabs(mixer.systemAutoGain() - cleanRun.mixer.systemAutoGain()) < 1e-4f);
    QVERIFY(std::fabs(mixer.micAutoGain() - cleanRun.mixer.micAutoGain()) < 1e-4f);
}

// A 1 kHz tone takes 48 frames per period, so its crest falls on a sample, at frame 12, and the
// measured peak equals the amplitude.
static AudioBuffer sine(double time, std::int64_t frames, double amplitude,
                        std::uint32_t channels) {
    return floatBuffer(time, frames, channels, [=](std::int64_t f, int) {
        return float(amplitude * std::sin(2.0 * M_PI * 1000.0 * double(f) / 48000.0));
    });
}

void TestAudioMixer::meterFigures_data() {
    QTest::addColumn<double>("systemAmplitude");
    QTest::addColumn<double>("micAmplitude");
    QTest::addColumn<float>("systemPeak");
    QTest::addColumn<float>("systemRMS");
    QTest::addColumn<float>("micPeak");
    QTest::addColumn<float>("micRMS");
    // A sine's RMS is 3 dB below its peak.
    QTest::newRow("-6 dBFS sine, -20 dBFS sine")
        << 0.5012 << 0.1 << -6.0f << -9.01f << -20.0f << -23.01f;
    QTest::newRow("full scale, silence")
        << 1.0 << 0.0 << 0.0f << -3.01f << SourceLevel::kFloorDbfs << SourceLevel::kFloorDbfs;
}

// The meters read the mixer's own per-source figures: peak and RMS over the blocks since the
// last reading, in dBFS.
void TestAudioMixer::meterFigures() {
    QFETCH(double, systemAmplitude);
    QFETCH(double, micAmplitude);
    QFETCH(float, systemPeak);
    QFETCH(float, systemRMS);
    QFETCH(float, micPeak);
    QFETCH(float, micRMS);
    RecordingWriterSide writer;
    AudioMixer mixer(writer);
    mixer.reset();
    // Has to come before the audio, because blocks are metered as they are mixed and only while
    // metering is on.
    mixer.setMetering(true);
    mixer.handleSystemBuffer(sine(at(0), 4800, systemAmplitude, 2));
    mixer.handleMicBuffer(sine(at(0), 4800, micAmplitude, 1));
    // 4800 frames give four whole blocks; the other 704 are not mixed yet and so do not count in
    // the 4096 metered frames.
    QCOMPARE(writer.blocks.size(), std::size_t(4));
    const LevelTotals totals = mixer.takeLevels();
    QCOMPARE(totals.frames, std::int64_t(4096));
    const SourceLevels levels = totals.levels();
    // The allowance is needed because 4096 frames hold 85.33 periods of the tone, so the RMS is
    // slightly off the ideal figure.
    const auto check = [](float actual, float expected) {
        return std::fabs(actual - expected) < 0.05f ||
               (expected == SourceLevel::kFloorDbfs && actual == expected);
    };
    // The figures are taken before the gain: with the starting system gain of 0.7 applied, this
    // peak would read about -9.1 dBFS instead of -6.
    QVERIFY2(check(levels.system.peakDbfs, systemPeak),
             qPrintable(QString::number(levels.system.peakDbfs)));
    QVERIFY2(check(levels.system.rmsDbfs, systemRMS),
             qPrintable(QString::number(levels.system.rmsDbfs)));
    QVERIFY2(check(levels.microphone.peakDbfs, micPeak),
             qPrintable(QString::number(levels.microphone.peakDbfs)));
    QVERIFY2(check(levels.microphone.rmsDbfs, micRMS),
             qPrintable(QString::number(levels.microphone.rmsDbfs)));
    // The next reading starts empty.
    QCOMPARE(mixer.takeLevels().frames, std::int64_t(0));
}

// Meters on or off, the same blocks reach the writer bit for bit, and nothing is gathered while
// they are off.
void TestAudioMixer::meteringLeavesTheMixAlone() {
    RecordingWriterSide plain, metered;
    AudioMixer a(plain), b(metered);
    a.reset();
    b.reset();
    b.setMetering(true);
    for (AudioMixer* m : {&a, &b}) {
        m->handleSystemBuffer(sine(at(0), 20480, 0.7, 2));
        m->handleMicBuffer(sine(at(0), 20480, 0.05, 1));
    }
    QCOMPARE(a.levelTotals().frames, std::int64_t(0));
    // levelTotals reads without emptying, unlike takeLevels. 20480 frames are exactly 20 blocks,
    // so none are left over.
    QCOMPARE(b.levelTotals().frames, std::int64_t(20480));
    QCOMPARE(plain.blocks.size(), metered.blocks.size());
    for (std::size_t i = 0; i < plain.blocks.size(); ++i)
        QVERIFY(std::memcmp(plain.blocks[i].samples.data(), metered.blocks[i].samples.data(),
                            plain.blocks[i].samples.size() * sizeof(float)) == 0);
    QCOMPARE(a.systemAutoGain(), b.systemAutoGain());
    // Switching metering off also discards what was gathered, so a later reading does not include
    // old audio.
    b.setMetering(false);
    QCOMPARE(b.levelTotals().frames, std::int64_t(0));
}

void TestAudioMixer::pauseFollowsOnWithoutAGap_data() {
    QTest::addColumn<std::int64_t>("micLead");
    QTest::newRow("sources level") << std::int64_t(0);
    QTest::newRow("microphone ahead by 600 frames") << std::int64_t(600);
}

// After a pause the sources' stamps are seconds later; the blocks go on from the frame where the
// pause began, hold only audio from after it, and the gains are where they were.
void TestAudioMixer::pauseFollowsOnWithoutAGap() {
    QFETCH(std::int64_t, micLead);
    RecordingWriterSide writer;
    AudioMixer mixer(writer);
    mixer.reset();
    mixer.handleSystemBuffer(constant(at(0), 4096, 0.4f));
    // With a lead of 600 the ring still holds frames 4096 to 4695 at 0.2 when the pause begins.
    // They are old audio and must not turn up in the next block.
    mixer.handleMicBuffer(constant(at(0), 4096 + micLead, 0.2f, 1));
    QCOMPARE(writer.blocks.size(), std::size_t(4));
    const float systemGain = mixer.systemAutoGain();
    const float micGain = mixer.micAutoGain();
    mixer.pause();
    QVERIFY(mixer.isPaused());
    // Five seconds later, new audio from both.
    const std::int64_t later = 4096 + 5 * 48000;
    // The microphone comes first here, unlike at the start of a run: after a pause either source
    // may resume the mixer. The stamps are for frame 244096, yet the audio has to continue at
    // frame 4096.
    mixer.handleMicBuffer(constant(at(later), 4096, 0.1f, 1));
    mixer.handleSystemBuffer(constant(at(later), 4096, 0.3f));
    QVERIFY(!mixer.isPaused());
    QCOMPARE(writer.blocks.size(), std::size_t(8));
    for (std::size_t i = 0; i < writer.blocks.size(); ++i)
        QCOMPARE(writer.blocks[i].presentationTimeValue, std::int64_t(i) * 1024);
    // The first block after the pause mixes only the new audio, at the gains from before it.
    const float expected = clippedMix(systemGain, 0.3f, micGain, 0.1f);
    // All 2048 samples are checked because leftover microphone audio would spoil only the first
    // 600 frames. Later blocks are not compared, as the gains start moving again after this one.
    for (float s : writer.blocks[4].samples)
        QCOMPARE(s, expected);
}

// No application object is created, as the tests need no event loop. The class is declared in a
// source file, so its moc output has to be included below it.
QTEST_APPLESS_MAIN(TestAudioMixer)
#include "tst_audiomixer.moc"
