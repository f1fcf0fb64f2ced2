#include "MixerTestSupport.h"
#include "capture/AudioMixer.h"

#include <QTest>

#include <cmath>

using namespace mixertest;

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
};

// Time of frame f after an origin, a quarter frame late so truncation lands on f exactly.
static double at(std::int64_t frame, double origin = 0.0) {
    return origin + (double(frame) + 0.25) / 48000.0;
}

void TestAudioMixer::firstBlockAndGainFigures() {
    RecordingWriterSide writer;
    AudioMixer mixer(writer);
    mixer.reset();
    mixer.handleSystemBuffer(constant(5.0, 1024, 0.5f));
    QCOMPARE(writer.setupCalls, 0); // the microphone has not covered frame 0 yet
    mixer.handleMicBuffer(constant(5.0, 1024, 0.0f, 1));

    QCOMPARE(writer.setupCalls, 1);
    QCOMPARE(writer.blocks.size(), std::size_t(1));
    const PcmSampleBuffer& block = writer.blocks.front();
    QCOMPARE(block.presentationTimeValue, std::int64_t(0));
    QCOMPARE(block.samples.size(), std::size_t(2048));
    for (float s : block.samples)
        QCOMPARE(s, 0.175f);
    // Block RMS 0.5 (system) and the 0.01 floor (microphone), smoothed by 0.15.
    QCOMPARE(mixer.systemLevelRMS(), 0.2f + (0.5f - 0.2f) * 0.15f);
    QVERIFY(std::fabs(mixer.systemLevelRMS() - 0.245f) < 1e-6f);
    QVERIFY(std::fabs(mixer.micLevelRMS() - 0.1715f) < 1e-6f);
    QVERIFY2(std::fabs(mixer.systemAutoGain() - 0.6743f) < 1e-4f,
             qPrintable(QString::number(mixer.systemAutoGain(), 'f', 6)));
    // Microphone target 0.2 / 0.1715 = 1.1662: gain 1.0 + 0.1662 * 0.2.
    QVERIFY(std::fabs(mixer.micAutoGain() - 1.03324f) < 1e-4f);
    QCOMPARE(mixer.lastDrainedFrame(), std::int64_t(1024));
}

void TestAudioMixer::blocksWaitForBothSources() {
    RecordingWriterSide writer;
    AudioMixer mixer(writer);
    mixer.reset();
    mixer.handleSystemBuffer(constant(1.0, 512, 0.5f));
    QCOMPARE(writer.setupCalls, 0);
    QVERIFY(!mixer.hasReceivedFirstBuffer());

    mixer.handleSystemBuffer(constant(at(512, 1.0), 512, 0.5f));
    mixer.handleMicBuffer(constant(1.0, 1024, 0.1f));
    QCOMPARE(writer.blocks.size(), std::size_t(1));
    mixer.handleSystemBuffer(constant(at(1024, 1.0), 1024, 0.5f));
    QCOMPARE(writer.blocks.size(), std::size_t(1));
    mixer.handleMicBuffer(constant(at(1024, 1.0), 1023, 0.1f));
    QCOMPARE(writer.blocks.size(), std::size_t(1)); // microphone one frame short of 2048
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
    mixer.setGains(2.0f, 2.0f);
    mixer.handleSystemBuffer(constant(0.0, 1024, system));
    mixer.handleMicBuffer(constant(0.0, 1024, mic, 1));
    QCOMPARE(writer.blocks.size(), std::size_t(1));
    QCOMPARE(writer.blocks[0].samples[0], expected);
    QCOMPARE(writer.blocks[0].samples[2047], expected);
}

// What lands in a ring for one frame of a given source format.
void TestAudioMixer::sampleDecoding_data() {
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
        buffer = constant(2.0, 1, 0.7f, 1);
        buffer.description->channelsPerFrame = 0;
    } else {
        buffer = floatBuffer(2.0, 1, std::uint32_t(channels),
                             [&frame](std::int64_t, int c) { return frame[c]; });
    }
    RecordingWriterSide writer;
    AudioMixer mixer(writer);
    mixer.reset();
    mixer.handleSystemBuffer(intoSystem ? buffer : constant(2.0, 1, 0.0f));
    if (!intoSystem)
        mixer.handleMicBuffer(buffer);
    const FloatRing* ring = intoSystem ? mixer.systemRing() : mixer.micRing();
    QCOMPARE(ring->left(0), left);
    QCOMPARE(ring->right(0), right);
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
    mixer.handleMicBuffer(constant(9.99, 2048, 0.4f, 1)); // starts before the origin: all dropped
    QCOMPARE(mixer.latestMicFrame(), std::int64_t(0));
    QCOMPARE(mixer.micRing()->left(0), 0.0f);
    QCOMPARE(writer.setupCalls, 0);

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
    AudioBuffer encoded = constant(0.0, 2048, 0.9f);
    encoded.description->formatID = kFormatAAC;
    mixer.handleSystemBuffer(encoded);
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
    QVERIFY(writer.blocks.empty());
    // oldest = 100000 - 72000 = 28000, low ten bits cleared.
    QCOMPARE(mixer.lastDrainedFrame(), std::int64_t(27648));

    writer.ready = true;
    mixer.handleMicBuffer(constant(at(99999), 1, 0.2f, 1)); // any buffer drains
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
    mixer.handleMicBuffer(constant(at(1024), 4096, 0.1f, 1));
    QCOMPARE(mixer.lastDrainedFrame(), std::int64_t(1024));
    QCOMPARE(writer.blocks.size(), std::size_t(1));
    writer.ready = true;
    mixer.handleSystemBuffer(constant(at(2048), 1024, 0.5f));
    QCOMPARE(writer.blocks.size(), std::size_t(3)); // the held frames follow once it is ready
    QCOMPARE(writer.blocks[2].presentationTimeValue, std::int64_t(2048));

    writer.writing = false; // a writer that is not writing takes nothing either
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
    for (std::int64_t f = 1024; f < 1024 * 400; f += 1024) {
        mixer.handleSystemBuffer(constant(at(f), 1024, 0.0f));
        mixer.handleMicBuffer(constant(at(f), 1024, 0.9f, 1));
    }
    QCOMPARE(writer.blocks.size(), std::size_t(400));
    QVERIFY(std::fabs(mixer.systemLevelRMS() - 0.01f) < 1e-4f);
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
    QCOMPARE(b.description.bytesPerFrame, 8u);
    QCOMPARE(b.description.bytesPerPacket, 8u);
    QCOMPARE(b.description.framesPerPacket, 1u);
    QCOMPARE(b.description.channelsPerFrame, 2u);
    QCOMPARE(b.description.bitsPerChannel, 32u);
    QVERIFY(!AudioMixer::createPCMSampleBuffer({}, 0));
}

QTEST_APPLESS_MAIN(TestAudioMixer)
#include "tst_audiomixer.moc"
