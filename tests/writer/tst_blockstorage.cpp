// The engine thread's part of a recording in steady state: fragments into the mixer, its blocks
// into the real writer's queue. Once the queue has gone round, each push hands back storage the
// writer thread is done with, so no block costs an allocation on this thread.
#include "WriterSignals.h"
#include "WriterTestSupport.h"
#include "capture/AudioMixer.h"
#include "capture/MixerTestSupport.h"
#include "capture/MixerWriterSide.h"
#include "platform/ffmpeg/FfmpegAssetWriterFactory.h"
#include "support/CountingAllocator.h"

#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <vector>

namespace {

class WriterSide final : public MixerWriterSide {
public:
    WriterSide(std::unique_ptr<AssetWriter> writer, std::shared_ptr<AssetWriterInput> input)
        : m_writer(std::move(writer)), m_input(std::move(input)) {}

    bool hasWriter() const override { return true; }
    bool setupWriterFromFirstMixedBlock() override { return true; }
    void writerSetupFailed() override {}
    bool isWriting() const override { return m_writer->status() == AssetWriterStatus::writing; }
    bool hasInput() const override { return true; }
    bool isReadyForMoreMediaData() const override { return m_input->isReadyForMoreMediaData(); }
    void appendSampleBuffer(PcmSampleBuffer& buffer) override {
        m_input->appendReusingStorage(buffer);
    }

    AssetWriter& writer() { return *m_writer; }

private:
    std::unique_ptr<AssetWriter> m_writer;
    std::shared_ptr<AssetWriterInput> m_input;
};

} // namespace

class TestBlockStorage : public QObject {
    Q_OBJECT

private slots:
    void mixingIntoTheWriterAllocatesNothingPerBlock();
};

void TestBlockStorage::mixingIntoTheWriterAllocatesNothingPerBlock() {
    QTemporaryDir dir;
    constexpr std::size_t kQueueBlocks = 16;
    FfmpegAssetWriterFactory factory(kQueueBlocks);
    auto made = factory.makeWriter(dir.filePath("blocks.m4a").toStdString());
    QVERIFY(made);
    std::unique_ptr<AssetWriter> writer = std::move(*made);
    std::shared_ptr<AssetWriterInput> input = writer->makeInput(AudioOutputSettings{});
    QVERIFY(writer->canAddInput(input));
    writer->addInput(input);
    QVERIFY(writer->startWriting());
    writer->startSessionAtSourceTime(0, WriterSignals::kRate);
    WriterSide side(std::move(writer), input);
    AudioMixer mixer(side);
    mixer.reset();
    mixer.setMetering(true);

    // 10 ms fragments of a tone, read in place as the engine reads its inboxes.
    constexpr std::int64_t kFragment = 480;
    constexpr std::int64_t kBlocks = 20 * kQueueBlocks;
    std::vector<float> stereo(2 * kFragment);
    std::vector<float> mono(kFragment);
    WriterSignals::tone(0, kFragment, stereo.data());
    for (std::int64_t i = 0; i < kFragment; ++i)
        mono[std::size_t(i)] = stereo[std::size_t(2 * i)];
    const AudioStreamDescription stereoFormat = mixertest::floatDescription(2),
                                 monoFormat = mixertest::floatDescription(1);
    const auto feed = [&](std::int64_t fragment) {
        // A live source never waits; here the input is faster than the coder.
        while (!input->isReadyForMoreMediaData() &&
               side.writer().status() == AssetWriterStatus::writing)
            std::this_thread::yield();
        const double t = 2.0 + (double(fragment * kFragment) + 0.001) / 48000.0;
        mixer.handleSystemBuffer(AudioBufferView{t, &stereoFormat,
                                                 reinterpret_cast<const std::byte*>(stereo.data()),
                                                 stereo.size() * 4});
        mixer.handleMicBuffer(AudioBufferView{
            t, &monoFormat, reinterpret_cast<const std::byte*>(mono.data()), mono.size() * 4});
    };
    std::int64_t fragment = 0;
    // Until the queue has gone round twice, its slots still give back empty storage.
    while (mixer.lastDrainedFrame() < 3 * std::int64_t(kQueueBlocks) * AudioMixer::kBlockFrames)
        feed(fragment++);
    const std::int64_t firstCounted = mixer.lastDrainedFrame();
    const std::size_t before = countingallocator::allocations();
    while (mixer.lastDrainedFrame() < kBlocks * AudioMixer::kBlockFrames)
        feed(fragment++);
    const std::size_t allocations = countingallocator::allocations() - before;
    const std::int64_t counted =
        (mixer.lastDrainedFrame() - firstCounted) / AudioMixer::kBlockFrames;

    QCOMPARE(side.writer().status(), AssetWriterStatus::writing);
    QVERIFY(counted >= 16 * std::int64_t(kQueueBlocks));
    QCOMPARE(allocations, std::size_t(0));
    input->markAsFinished();
    const WriterTestSupport::Completion done = WriterTestSupport::finishAndWait(side.writer());
    QVERIFY(done.ran);
    QCOMPARE(done.statusSeen, AssetWriterStatus::completed);
}

QTEST_GUILESS_MAIN(TestBlockStorage)
#include "tst_blockstorage.moc"
