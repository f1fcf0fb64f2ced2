// LazyAssetWriterFactory: nothing of FFmpeg in the process until a writer is made or a folder
// holds a recording to recover; then the real writer, loaded from its module.
#include "platform/ffmpegmodule/LazyAssetWriterFactory.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>

namespace {

// Looks for the library's name in this process's own memory map, so it reports what is loaded now,
// whoever loaded it. A map that cannot be opened reads as not loaded.
bool libavMapped() {
    QFile maps("/proc/self/maps");
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libavcodec");
}

// Decoded length in frames, by the ffmpeg tool; -1 when it does not decode cleanly.
qint64 decodedFrames(const QString& path) {
    QProcess p;
    // With -v error a clean decode prints nothing to stderr, which is why any text there counts as
    // a failure below.
    p.start("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-ac", "2", "-"});
    if (!p.waitForFinished(30000) || p.exitCode() != 0 || !p.readAllStandardError().isEmpty())
        return -1;
    // Each stereo frame is two 4-byte floats, so 384000 bytes are 48000 frames.
    return p.readAllStandardOutput().size() / 8;
}

// The argument is the block's absolute position in frames. It feeds both the timestamp and the
// sine phase, so consecutive blocks join without a jump.
PcmSampleBuffer toneBlock(std::int64_t frame) {
    PcmSampleBuffer b;
    b.description.sampleRateHz = 48000;
    b.description.formatID = AudioStreamDescription::kFormatLinearPCM;
    b.description.formatFlags = AudioStreamDescription::kFormatFlagIsFloat;
    b.description.bytesPerFrame = 8;
    b.description.channelsPerFrame = 2;
    b.description.bitsPerChannel = 32;
    b.frameCount = 1024;
    b.presentationTimeValue = frame;
    b.samples.resize(2048);
    for (int i = 0; i < 1024; ++i)
        b.samples[2 * i] = b.samples[2 * i + 1] = 0.3f * float(std::sin((frame + i) * 0.05));
    return b;
}

} // namespace

class TestLazyWriter : public QObject {
    Q_OBJECT

private slots:
    void loadsOnFirstWriterAndRecords();
    void missingModuleIsAnErrorNotACrash();
};

void TestLazyWriter::loadsOnFirstWriterAndRecords() {
    // Needs a process that has not loaded the codec yet, so this check must come before any test
    // that makes a writer.
    QVERIFY(!libavMapped());
    LazyAssetWriterFactory factory;
    QTemporaryDir dir;
    // A folder with nothing to recover does not load the module.
    QVERIFY(factory.recoverUnfinishedRecordings(dir.path().toStdString()).empty());
    QVERIFY(!factory.isLoaded());
    QVERIFY(!libavMapped());

    const QString path = dir.filePath("Meeting.m4a");
    auto made = factory.makeWriter(path.toStdString());
    QVERIFY2(made.ok(), made.ok() ? "" : made.error().message.c_str());
    QVERIFY(factory.isLoaded() && libavMapped());
    // The first star opens the result, the second the pointer it holds; the reference is good only
    // while made lives.
    AssetWriter& writer = **made;
    auto input = writer.makeInput(AudioOutputSettings{});
    writer.addInput(input);
    QVERIFY(writer.startWriting());
    writer.startSessionAtSourceTime(0, 48000);
    // 48000 is not a multiple of 1024, so the loop runs 47 times and appends 47 * 1024 = 48128
    // frames, the length expected at the end.
    for (std::int64_t f = 0; f < 48000; f += 1024) {
        QTRY_VERIFY_WITH_TIMEOUT(input->isReadyForMoreMediaData(), 5000);
        QVERIFY(input->appendSampleBuffer(toneBlock(f)));
    }
    input->markAsFinished();
    std::promise<void> done;
    writer.finishWriting([&] { done.set_value(); });
    // This wait runs no event loop, so the completion has to arrive from another thread or from
    // within finishWriting itself.
    QCOMPARE(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    QCOMPARE(writer.status(), AssetWriterStatus::completed);
    const qint64 frames = decodedFrames(path);
    // Allows one block of 1024 frames either way: 47104 to 49152 pass, and so the -1 of a failed
    // decode does not.
    QVERIFY2(std::abs(frames - 48128) <= 1024, qPrintable(QString::number(frames)));
}

void TestLazyWriter::missingModuleIsAnErrorNotACrash() {
    QTemporaryDir dir;
    // The folder "nowhere" is not created, so loading from this path must fail.
    LazyAssetWriterFactory factory({dir.filePath("nowhere/parlotte-ffmpeg.so").toStdString()});
    auto made = factory.makeWriter(dir.filePath("Meeting.m4a").toStdString());
    QVERIFY(!made.ok());
    QCOMPARE(QString::fromStdString(made.error().message),
             QString("The audio encoder could not be loaded: parlotte-ffmpeg.so was not found."));
    // A failed makeWriter must leave no file at the target path.
    QVERIFY(!QFile::exists(dir.filePath("Meeting.m4a")));
    // Leaves an empty, closed .part file, so recovery is asked about a folder that is not empty
    // while the module is absent; it must still return an empty list.
    QFile(dir.filePath(".Meeting.m4a.part")).open(QIODevice::WriteOnly);
    QVERIFY(factory.recoverUnfinishedRecordings(dir.path().toStdString()).empty());
}

QTEST_GUILESS_MAIN(TestLazyWriter)
#include "tst_lazy_writer.moc"
