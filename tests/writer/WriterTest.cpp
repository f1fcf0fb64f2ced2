// The FFmpeg writer end to end: real encoding, real files, checked with ffmpeg and ffprobe.
#include "WriterSignals.h"
#include "WriterTestSupport.h"
#include "platform/ffmpeg/FfmpegAssetWriterFactory.h"
#include "platform/ffmpeg/PcmBlockQueue.h"
#include "platform/ffmpeg/RecordingPaths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace WriterTestSupport;
using WriterSignals::kRate;

namespace {

// An empty writer means that starting failed. Letting the struct go without finishing leaves the
// recording abandoned, which the recovery tests use on purpose.
struct Recording {
    std::unique_ptr<AssetWriter> writer;
    std::shared_ptr<AssetWriterInput> input;
};

// Takes a writer through its opening steps in order: make the input, add it, start writing, then
// open the session. Any refusal gives an empty Recording, so callers check the writer first.
// sessionStart is the source time, in frames, that becomes time 0 of the file.
Recording startRecording(AssetWriterFactory& factory, const QString& path,
                         std::int64_t sessionStart = 0) {
    auto made = factory.makeWriter(path.toStdString());
    if (!made)
        return {};
    Recording r{std::move(*made), nullptr};
    r.input = r.writer->makeInput(AudioOutputSettings{});
    r.input->setExpectsMediaDataInRealTime(true);
    if (!r.writer->canAddInput(r.input))
        return {};
    r.writer->addInput(r.input);
    if (!r.writer->startWriting())
        return {};
    r.writer->startSessionAtSourceTime(sessionStart, kRate);
    return r;
}

// Lists hidden names too, so an in-progress file left behind shows up in the comparisons.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QByteArray md5(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// RMS of decoded minus the tone it should be, over frames [from, to) of the file.
double toneError(const Decoded& d, std::int64_t from, std::int64_t to) {
    std::vector<float> expected(static_cast<std::size_t>(to - from) * 2);
    WriterSignals::tone(from, to - from, expected.data());
    double e = 0;
    for (std::int64_t i = 0; i < 2 * (to - from); ++i) {
        // Samples are interleaved in pairs, so frame `from` begins at index 2 * from.
        const double diff = d.samples()[2 * from + i] - expected[static_cast<std::size_t>(i)];
        e += diff * diff;
    }
    return std::sqrt(e / static_cast<double>(2 * (to - from)));
}

// Asks the writer's own naming rule, so these tests follow if the pattern changes.
QString partOf(const QString& finalPath) {
    return QString::fromStdString(RecordingPaths::inProgressPath(finalPath.toStdString()));
}

// What runs short in lowSpaceFinish(): space for any audio at all, space for a second copy, or
// space even for the index at the end.
enum class LowSpace { fullBeforeFirstFragment, noRoomForCopy, noRoomForIndex };

} // namespace
Q_DECLARE_METATYPE(LowSpace)

class WriterTest : public QObject {
    Q_OBJECT
public:
    // Stays false unless main() got a mount namespace of its own; the tests that mount a small
    // disk then skip themselves.
    static inline bool s_privateMounts = false;
    static inline QString s_writerChild;

private slots:
    void initTestCase();
    void toneRoundTripMatchesFfmpeg();
    void timelineFollowsPresentationTime();
    void makeWriterRefusesTakenOrUnusablePaths_data();
    void makeWriterRefusesTakenOrUnusablePaths();
    void fullQueueIsNotReadyAndLosesNothing();
    void partBatchIsHandedOutOnStop_data();
    void partBatchIsHandedOutOnStop();
    void waitForRoomReturnsOnceThereIsRoom_data();
    void waitForRoomReturnsOnceThereIsRoom();
    void cancelAndUnstartedWritersLeaveNothing();
    void killedWriterLeavesPlayableFileThatRecoveryFinishes();
    void recoveryFinishesAbandonedAndLeavesOthersAlone();
    void diskFullKeepsCompleteFragments();
    void lowSpaceFinish_data();
    void lowSpaceFinish();
};

void WriterTest::initTestCase() {
    QVERIFY2(runTool("ffmpeg", {"-version"}).exitCode == 0, "ffmpeg is needed");
    QVERIFY2(runTool("ffprobe", {"-version"}).exitCode == 0, "ffprobe is needed");
}

void WriterTest::toneRoundTripMatchesFfmpeg() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Meeting.m4a");
    // 480333 frames fill 469 coder frames and part of another. The last one is padded out to
    // 481280, so the decoded file may run up to 1024 frames longer than the input.
    const std::int64_t frames = 10 * kRate + 333; // not a whole number of coder frames
    FfmpegAssetWriterFactory factory;
    auto rec = startRecording(factory, path);
    QVERIFY(rec.writer);
    QCOMPARE(rec.writer->status(), AssetWriterStatus::writing);
    QVERIFY(appendFrames(*rec.input, WriterSignals::tone, 0, frames));
    rec.input->markAsFinished();
    const auto done = finishAndWait(*rec.writer);
    QVERIFY(done.ran);
    // The completion handler has to run on another thread, also when finishing goes well.
    QVERIFY(!done.onCallerThread);
    QCOMPARE(done.statusSeen, AssetWriterStatus::completed);
    QCOMPARE(rec.writer->path(), path.toStdString());
    // The listing includes hidden names, so this also proves that the in-progress name is gone.
    QCOMPARE(entries(dir.path()), QStringList{"Meeting.m4a"}); // nothing left beside it
    // A recording is private: read and write for its owner only.
    QCOMPARE(QFileInfo(path).permissions() & 0x0077, QFileDevice::Permissions());

    const auto info = probe(path);
    QCOMPARE(info.value("codec_name").toString(), QString("aac"));
    QCOMPARE(info.value("profile").toString(), QString("LC"));
    QCOMPARE(info.value("sample_rate").toString(), QString("48000"));
    QCOMPARE(info.value("channels").toInt(), 2);
    const int bitRate = info.value("bit_rate").toString().toInt();
    // A band around the 256 kbit/s that the reference below is coded with.
    QVERIFY2(bitRate > 240000 && bitRate < 270000, qPrintable(QString::number(bitRate)));
    const QStringList boxes = topLevelBoxes(path);
    QCOMPARE(boxes.value(0), QString("ftyp"));
    // With the index ahead of the audio, a player can start without reading to the end of the
    // file.
    QVERIFY2(boxes.contains("mdat") && boxes.indexOf("moov") < boxes.indexOf("mdat"),
             qPrintable(boxes.join(' ')));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Bytes 8 to 11 are the main brand, behind the size and type of the first box.
    QCOMPARE(file.read(12).mid(8, 4), QByteArray("M4A "));

    const Decoded ours = decode(path);
    QVERIFY2(ours.clean, qPrintable(ours.errors));
    // No frame of the input may be missing, and only the padding of the last coder frame may be
    // extra.
    QVERIFY2(ours.frameCount() >= frames && ours.frameCount() - frames <= 1024,
             qPrintable(QString::number(ours.frameCount() - frames)));

    // The same PCM through the ffmpeg tool with the same coder decodes to the same samples.
    const QString raw = dir.filePath("tone.raw");
    {
        std::vector<float> pcm(static_cast<std::size_t>(frames) * 2);
        WriterSignals::tone(0, frames, pcm.data());
        QFile out(raw);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char*>(pcm.data()),
                  static_cast<qint64>(pcm.size() * sizeof(float)));
    }
    const QString reference = dir.filePath("reference.m4a");
    // The same raw samples, rate, channels and bit rate go through the command line tool, so any
    // difference must come from the writer's own handling. The tool and the linked library have to
    // encode alike for this to hold.
    QCOMPARE(runTool("ffmpeg", {"-nostdin", "-v", "error", "-f", "f32le", "-ar", "48000", "-ac",
                                "2", "-i", raw, "-c:a", "aac", "-b:a", "256k", reference})
                 .exitCode,
             0);
    const Decoded theirs = decode(reference);
    QVERIFY(theirs.clean);
    // Lengths first: two different counts say more than two different hashes.
    QCOMPARE(ours.frameCount(), theirs.frameCount());
    QCOMPARE(md5(ours.pcm), md5(theirs.pcm));

    // Left carries 440 Hz, right 1000 Hz, in step with the input (priming trimmed).
    const float* second = ours.samples() + 2 * kRate;
    // The limits sit a little under the generated 0.5 and 0.3. Each channel is also checked for
    // the other's tone, which would show a swap or a mix.
    QVERIFY(toneAmplitude(second, kRate, 0, 440) > 0.45);
    QVERIFY(toneAmplitude(second, kRate, 0, 1000) < 0.01);
    QVERIFY(toneAmplitude(second, kRate, 1, 1000) > 0.27);
    QVERIFY(toneAmplitude(second, kRate, 1, 440) < 0.01);
    // Leaves out 4096 frames at each end, where the coder is still settling or the tone breaks
    // off. A lead-in that was not trimmed would shift the tone and fail here.
    QVERIFY(toneError(ours, 4096, frames - 4096) < 0.01);
}

// Feeds the writer blocks whose times start before the session and later jump ahead, then checks
// that the file's own timeline matches the times and not the order of arrival.
void WriterTest::timelineFollowsPresentationTime() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Meeting.m4a");
    const std::int64_t sessionStart = 10 * kRate; // source time of file time 0
    const std::int64_t segment = 47 * 1024;       // about a second
    const std::int64_t gap = 71 * 1024;           // a mixer overrun skip, about 1.5 s
    FfmpegAssetWriterFactory factory;
    auto rec = startRecording(factory, path, sessionStart);
    QVERIFY(rec.writer);
    // Before the session start: dropped. Then a second of tone, the skip, another second.
    QVERIFY(appendFrames(*rec.input, WriterSignals::noise, -1024, 1024, sessionStart));
    // If the noise before it were kept, this tone would come 1024 frames late, and the comparison
    // below would fail.
    QVERIFY(appendFrames(*rec.input, WriterSignals::tone, 0, segment, sessionStart));
    // Starts at file frame 48128 + 72704 = 120832; nothing is appended for the frames in between,
    // so the writer has to supply the silence.
    QVERIFY(appendFrames(*rec.input, WriterSignals::tone, segment + gap, segment, sessionStart));
    QCOMPARE(finishAndWait(*rec.writer).statusSeen, AssetWriterStatus::completed);

    const Decoded d = decode(path);
    QVERIFY2(d.clean, qPrintable(d.errors));
    const std::int64_t total = 2 * segment + gap;
    // The total of 168960 frames includes the skipped stretch, so a file that just joined both
    // tones would be too short.
    QVERIFY2(d.frameCount() >= total && d.frameCount() - total <= 1024,
             qPrintable(QString::number(d.frameCount() - total)));
    // Both stretches of tone at their presentation time; silence in the skip.
    QVERIFY(toneError(d, 2048, segment - 2048) < 0.01);
    QVERIFY(toneError(d, segment + gap + 2048, total - 2048) < 0.01);
    // Stays 2048 frames away from the tone on both sides, where the coder smears it: from frame
    // 50176 up to 118784.
    const float* gapStart = d.samples() + 2 * (segment + 2048);
    QVERIFY(rms(gapStart, gap - 4096, 0) < 0.001);
    QVERIFY(rms(gapStart, gap - 4096, 1) < 0.001);
}

void WriterTest::makeWriterRefusesTakenOrUnusablePaths_data() {
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("message");
    QTest::newRow("existing file") << "Meeting.m4a"
                                   << "A file named “Meeting.m4a” already exists.";
    // A running recording already holds its final name, so the name counts as taken before the
    // recording is finished.
    QTest::newRow("being recorded") << "Live.m4a"
                                    << "A file named “Live.m4a” already exists.";
    // The tail is the system's own error text, so these two rows rely on untranslated messages.
    QTest::newRow("missing folder") << "gone/Meeting.m4a"
                                    << "Could not create “Meeting.m4a”: No such file or directory";
    QTest::newRow("folder is a file") << "notes.txt/Meeting.m4a"
                                      << "Could not create “Meeting.m4a”: Not a directory";
}

void WriterTest::makeWriterRefusesTakenOrUnusablePaths() {
    QFETCH(QString, relativePath);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // notes.txt is there so that one row can use a plain file as if it were a folder.
    for (const char* name : {"Meeting.m4a", "notes.txt"}) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    FfmpegAssetWriterFactory factory;
    auto live = startRecording(factory, dir.filePath("Live.m4a"));
    QVERIFY(live.writer);
    // Taken while the live recording runs, so the list holds its names as well; the refused
    // attempt must neither add nor remove any.
    const QStringList before = entries(dir.path());

    auto made = factory.makeWriter(dir.filePath(relativePath).toStdString());
    QVERIFY(!made.ok());
    QCOMPARE(QString::fromStdString(made.error().message), message);
    QCOMPARE(entries(dir.path()), before);
    QFile kept(dir.filePath("Meeting.m4a"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The refusal must also leave the file that was in the way with its old contents.
    QCOMPARE(kept.readAll(), QByteArray("keep me"));
    live.writer->cancelWriting();
}

void WriterTest::fullQueueIsNotReadyAndLosesNothing() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Meeting.m4a");
    FfmpegAssetWriterFactory factory;
    auto rec = startRecording(factory, path);
    QVERIFY(rec.writer);
    // Far faster than real time: the queue fills long before the coder catches up.
    std::int64_t appended = 0;
    // The limit of 5120000 frames only keeps the loop finite if the queue never fills; the check
    // further down makes sure that it was not what ended the loop.
    while (rec.input->isReadyForMoreMediaData() && appended < 5000 * 1024) {
        QVERIFY(rec.input->appendSampleBuffer(
            WriterSignals::block(WriterSignals::noise, appended, 1024)));
        appended += 1024;
    }
    QVERIFY(!rec.input->isReadyForMoreMediaData());
    // At least a full queue of blocks must have been accepted before it said no.
    QVERIFY(appended >=
            static_cast<std::int64_t>(FfmpegAssetWriterFactory::kDefaultQueueBlocks) * 1024);
    QVERIFY(appended < 5000 * 1024);
    // Room comes back by itself as the coder takes blocks; the test just looks again for up to 30
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(rec.input->isReadyForMoreMediaData(), 30000);
    QCOMPARE(finishAndWait(*rec.writer).statusSeen, AssetWriterStatus::completed);
    const Decoded d = decode(path);
    QVERIFY(d.clean);
    // Every accepted frame is in the file, including those still queued when finishing began.
    QVERIFY2(d.frameCount() >= appended && d.frameCount() - appended <= 1024,
             qPrintable(QString::number(d.frameCount() - appended)));
}

void WriterTest::partBatchIsHandedOutOnStop_data() {
    QTest::addColumn<int>("stop");
    QTest::addColumn<int>("handedOut");
    // Passed as an int because the queue's enum is not registered as a test data type; the test
    // casts it back.
    QTest::newRow("finish drains") << int(PcmBlockQueue::Stop::finish) << 3;
    QTest::newRow("abandon drains") << int(PcmBlockQueue::Stop::abandon) << 3;
    QTest::newRow("cancel drops") << int(PcmBlockQueue::Stop::cancel) << 0;
}

// Blocks short of a batch wake nobody, but a stop still hands them out in order (or, on cancel,
// none); nothing is taken once stopped.
void WriterTest::partBatchIsHandedOutOnStop() {
    QFETCH(int, stop);
    QFETCH(int, handedOut);
    // Room for 16 blocks in batches of 8, so the three pushed below stay short of a batch.
    PcmBlockQueue queue(16, 8);
    for (int i = 0; i < 3; ++i) {
        PcmSampleBuffer block;
        // The time serves as a serial number by which the order is checked.
        block.presentationTimeValue = i;
        QVERIFY(queue.tryPush(block));
    }
    // The stop comes before the first pop. Without it, a pop on a part batch would have nothing to
    // wake it, and this single thread would hang.
    queue.requestStop(PcmBlockQueue::Stop(stop));
    PcmSampleBuffer spare;
    QVERIFY(!queue.tryPush(spare));
    PcmSampleBuffer out;
    for (int i = 0; i < handedOut; ++i) {
        // none means that a block was handed out; once the queue is drained, pop() gives the
        // reason for the stop instead.
        QCOMPARE(queue.pop(out), PcmBlockQueue::Stop::none);
        QCOMPARE(out.presentationTimeValue, std::int64_t(i));
    }
    QCOMPARE(queue.pop(out), PcmBlockQueue::Stop(stop));
}

void WriterTest::waitForRoomReturnsOnceThereIsRoom_data() {
    QTest::addColumn<bool>("stop");
    QTest::newRow("blocks taken") << false;
    QTest::newRow("stop requested") << true;
}

// A producer waiting for room on a full queue goes on once that room is there (every block it
// then pushes fits), or at a stop.
void WriterTest::waitForRoomReturnsOnceThereIsRoom() {
    QFETCH(bool, stop);
    PcmBlockQueue queue(16, 8);
    for (int i = 0; i < 16; ++i) {
        PcmSampleBuffer block;
        QVERIFY(queue.tryPush(block));
    }
    // Written by the producer thread and read only after join(), so it needs no lock.
    int pushed = 0;
    std::thread producer([&] {
        // Asks for 8 free places while all 16 are taken, so it can return only after pops or a
        // stop.
        queue.waitForRoom(8);
        for (int i = 0; i < 8; ++i) {
            PcmSampleBuffer block;
            pushed += queue.tryPush(block) ? 1 : 0;
        }
    });
    int handedOut = 0;
    PcmSampleBuffer out;
    if (stop)
        queue.requestStop(PcmBlockQueue::Stop::cancel);
    else
        for (int i = 0; i < 16; ++i)
            handedOut += queue.pop(out) == PcmBlockQueue::Stop::none ? 1 : 0;
    // If waitForRoom() missed its wake-up, the test would hang here rather than fail a comparison.
    producer.join();
    QCOMPARE(handedOut, stop ? 0 : 16);
    // After a stop the wait returns as well, but each push is refused, so the count stays 0.
    QCOMPARE(pushed, stop ? 0 : 8);
}

void WriterTest::cancelAndUnstartedWritersLeaveNothing() {
    QTemporaryDir dir;
    FfmpegAssetWriterFactory factory;
    {
        auto rec = startRecording(factory, dir.filePath("Cancelled.m4a"));
        QVERIFY(rec.writer);
        QVERIFY(appendFrames(*rec.input, WriterSignals::tone, 0, kRate));
        // Cancelling takes effect before the call returns: the status is final at once, and the
        // input refuses further blocks.
        rec.writer->cancelWriting();
        QCOMPARE(rec.writer->status(), AssetWriterStatus::cancelled);
        QVERIFY(!rec.input->isReadyForMoreMediaData());
        QVERIFY(!rec.input->appendSampleBuffer(WriterSignals::block(WriterSignals::tone, 0, 1024)));
    }
    // The writer is dropped at the end of this statement without having started, and must take its
    // files with it.
    QVERIFY(factory.makeWriter(dir.filePath("NeverStarted.m4a").toStdString()).ok());
    {
        auto made = factory.makeWriter(dir.filePath("FinishedUnstarted.m4a").toStdString());
        QVERIFY(made.ok());
        // Finishing a writer that never started still calls the handler, on another thread, and
        // reports a failure with an error set.
        const auto done = finishAndWait(**made);
        QVERIFY(done.ran);
        QVERIFY(!done.onCallerThread);
        QCOMPARE(done.statusSeen, AssetWriterStatus::failed);
        QVERIFY((*made)->error().has_value());
    }
    // Covers all three writers at once, hidden in-progress names included.
    QCOMPARE(entries(dir.path()), QStringList{});
}

// Uses a separate process, because only a real kill skips every destructor and final flush.
// Recovery is tried twice on the same file: while the child is alive, when it must keep off, and
// after its death, when it must finish the file.
void WriterTest::killedWriterLeavesPlayableFileThatRecoveryFinishes() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Meeting.m4a");
    const QString part = partOf(path);
    QProcess child;
    child.start(s_writerChild, {path, "6"});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    // Collects output until the marker is there; a child that exits or stays silent for 30 seconds
    // ends the loop, and the next check reports its errors.
    while (!said.contains("appended") && child.waitForReadyRead(30000))
        said += child.readAllStandardOutput();
    QVERIFY2(said.contains("appended"), child.readAllStandardError().constData());
    QCOMPARE(child.state(), QProcess::Running);
    // Every complete fragment is on disk and playable while the writer still runs.
    QTRY_VERIFY_WITH_TIMEOUT(decode(part).frameCount() >= 5 * kRate, 20000);

    FfmpegAssetWriterFactory factory;
    // A pass over a recording that another process still writes must neither list nor change it.
    // The child has appended everything by now and only waits, so the size can be compared.
    const qint64 sizeWhileLive = QFileInfo(part).size();
    QCOMPARE(factory.recoverUnfinishedRecordings(dir.path().toStdString()),
             std::vector<std::string>{});
    QCOMPARE(QFileInfo(part).size(), sizeWhileLive);

    // A kill cannot be caught, so the child gets no chance to tidy up.
    child.kill();
    QVERIFY(child.waitForFinished());
    const Decoded left = decode(part);
    QVERIFY2(left.clean, qPrintable(left.errors));
    // Of the 6 seconds appended at least 5 must survive; what had not yet been written out as a
    // complete fragment is lost.
    QVERIFY(left.frameCount() >= 5 * kRate);

    QCOMPARE(factory.recoverUnfinishedRecordings(dir.path().toStdString()),
             std::vector<std::string>{path.toStdString()});
    QCOMPARE(entries(dir.path()), QStringList{"Meeting.m4a"});
    const QStringList boxes = topLevelBoxes(path);
    QVERIFY2(boxes.indexOf("moov") >= 0 && boxes.indexOf("moov") < boxes.indexOf("mdat"),
             qPrintable(boxes.join(' ')));
    const Decoded finished = decode(path);
    QVERIFY2(finished.clean, qPrintable(finished.errors));
    // The fragmented file still plays the 1024 frames of coder lead-in, and the finished one does
    // not, so the two lengths differ by that much.
    QVERIFY(qAbs(finished.frameCount() - (left.frameCount() - 1024)) <= 1024);
    // A match against the tone from frame 0 shows that the lead-in was cut from the front and not
    // from the end.
    QVERIFY(toneError(finished, 4096, 4 * kRate) < 0.01);
}

// One folder holds recordings in several states next to a live one and other programs' files. A
// single pass has to sort them out: finish three, report one as lost and not touch the rest.
void WriterTest::recoveryFinishesAbandonedAndLeavesOthersAlone() {
    QTemporaryDir dir;
    FfmpegAssetWriterFactory factory;
    const QString abandoned = dir.filePath("Abandoned.m4a");
    {
        auto rec = startRecording(factory, abandoned);
        QVERIFY(rec.writer);
        QVERIFY(appendFrames(*rec.input, WriterSignals::tone, 0, 3 * kRate));
    } // dropped without finishing
    QVERIFY(QFileInfo::exists(partOf(abandoned)));
    // Its own name already plays: a second link to the in-progress file.
    QCOMPARE(QFileInfo(abandoned).size(), QFileInfo(partOf(abandoned)).size());
    QVERIFY(decode(abandoned).clean);
    // One whose process died in the middle of writing a fragment.
    const QString torn = dir.filePath("Torn.m4a");
    {
        auto rec = startRecording(factory, torn);
        QVERIFY(rec.writer);
        QVERIFY(appendFrames(*rec.input, WriterSignals::tone, 0, 3 * kRate));
    }
    // Cuts 5000 bytes off the end, which lands in the last fragment and leaves the earlier ones
    // whole.
    QVERIFY(QFile::resize(partOf(torn), QFileInfo(partOf(torn)).size() - 5000));
    // Makes sure that the cut really did damage; otherwise the repair below would prove nothing.
    QVERIFY(!decode(partOf(torn)).clean);

    // One that ended before its first fragment: a header and no audio.
    const QString headerOnly = dir.filePath("HeaderOnly.m4a");
    {
        auto rec = startRecording(factory, headerOnly);
        QVERIFY(rec.writer);
    }
    // The header is already on disk although no audio was appended, so recovery does have a file
    // to deal with.
    QVERIFY(QFileInfo(partOf(headerOnly)).size() > 0);
    // A finished recording of ours put back under the in-progress name: its priming is trimmed
    // already, and it is not trimmed again.
    const QString plain = dir.filePath("Plain.m4a");
    {
        auto rec = startRecording(factory, plain);
        QVERIFY(rec.writer);
        QVERIFY(appendFrames(*rec.input, WriterSignals::tone, 0, kRate));
        QCOMPARE(finishAndWait(*rec.writer).statusSeen, AssetWriterStatus::completed);
    }
    const std::int64_t plainFrames = decode(plain).frameCount();
    // Moves the only name, so in this case there is no final name beside the in-progress one.
    QVERIFY(QFile::rename(plain, partOf(plain)));

    // Held by this very process and factory, so recovery must recognise its own open recordings as
    // live too.
    auto live = startRecording(factory, dir.filePath("Live.m4a"));
    QVERIFY(live.writer);
    QVERIFY(appendFrames(*live.input, WriterSignals::tone, 0, kRate));
    // Other programs' files under our name pattern stay byte for byte: fragmented AAC that we
    // did not write, text, an empty in-progress file beside an empty file of its name.
    const QString podcast = dir.filePath(".podcast.mp4.part");
    QCOMPARE(
        runTool("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=2",
                           "-c:a", "aac", "-f", "ipod", "-movflags",
                           "+empty_moov+default_base_moof", "-frag_duration", "1000000", podcast})
            .exitCode,
        0);
    QMap<QString, QByteArray> foreign{{podcast, {}},
                                      {dir.filePath(".notes.txt.part"), "not a recording"},
                                      {dir.filePath(".Empty.m4a.part"), {}},
                                      {dir.filePath("Empty.m4a"), {}}};
    // The podcast was made by the tool above and is read in to have something to compare with; the
    // other files are written from the map.
    for (auto it = foreign.begin(); it != foreign.end(); ++it) {
        QFile f(it.key());
        if (it.key() == podcast) {
            QVERIFY(f.open(QIODevice::ReadOnly));
            it.value() = f.readAll();
            // Guards against an empty podcast, which would compare equal without testing anything.
            QVERIFY(it.value().size() > 1000);
        } else {
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(it.value());
        }
    }

    std::vector<std::string> lost;
    auto recovered = factory.recoverUnfinishedRecordings(dir.path().toStdString(), lost);
    // The order in which recovery lists its files is not part of what is tested.
    std::sort(recovered.begin(), recovered.end());
    QCOMPARE(recovered, (std::vector<std::string>{abandoned.toStdString(), plain.toStdString(),
                                                  torn.toStdString()}));
    // The file without audio is told apart from the finished ones, so that a caller can say that
    // nothing was saved.
    QCOMPARE(lost, std::vector<std::string>{headerOnly.toStdString()});
    for (auto it = foreign.cbegin(); it != foreign.cend(); ++it) {
        QFile f(it.key());
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(it.key()));
        QCOMPARE(f.readAll(), it.value());
    }
    // A second trim would show as 1024 frames fewer.
    QCOMPARE(decode(plain).frameCount(), plainFrames);
    const Decoded whole = decode(abandoned);
    QVERIFY2(whole.clean, qPrintable(whole.errors));
    QVERIFY(whole.frameCount() >= 3 * kRate && whole.frameCount() - 3 * kRate <= 1024);
    QVERIFY(toneError(whole, 4096, 3 * kRate - 4096) < 0.01);
    // The torn fragment's damaged tail is left out; what came before it is all there.
    const Decoded mended = decode(torn);
    QVERIFY2(mended.clean, qPrintable(mended.errors));
    // The torn fragment costs less than a second of the three.
    QVERIFY(mended.frameCount() >= 2 * kRate && mended.frameCount() < 3 * kRate);
    // HeaderOnly is gone under both names, while the live recording still has its two and the
    // empty pair is untouched.
    QCOMPARE(
        entries(dir.path()),
        (QStringList{".Empty.m4a.part", ".Live.m4a.part", ".notes.txt.part", ".podcast.mp4.part",
                     "Abandoned.m4a", "Empty.m4a", "Live.m4a", "Plain.m4a", "Torn.m4a"}));

    // The live one was not disturbed and finishes normally; a second pass finds nothing.
    QCOMPARE(finishAndWait(*live.writer).statusSeen, AssetWriterStatus::completed);
    QVERIFY(decode(dir.filePath("Live.m4a")).frameCount() >= kRate);
    QCOMPARE(factory.recoverUnfinishedRecordings(dir.path().toStdString()),
             std::vector<std::string>{});
}

// Records onto a tiny disk until it is full. The writer has to fail with the system's reason,
// accept nothing more, and leave under the final name a file that plays.
void WriterTest::diskFullKeepsCompleteFragments() {
    if (!s_privateMounts)
        QSKIP("no private mount namespace here (needs root or unprivileged user namespaces)");
    QTemporaryDir dir;
    const QString disk = dir.filePath("disk");
    QVERIFY(QDir().mkpath(disk));
    if (::mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", 0, "size=400k") != 0)
        QSKIP("cannot mount a small tmpfs here");
    // Runs on every way out, including a failed check. It is declared after dir and before the
    // writer, so the writer is gone first, then the disk, and only then the folder.
    auto unmount = qScopeGuard([&] { ::umount2(disk.toLocal8Bit().constData(), MNT_DETACH); });

    const QString path = disk + "/Meeting.m4a";
    FfmpegAssetWriterFactory factory;
    auto rec = startRecording(factory, path);
    QVERIFY(rec.writer);
    // Noise keeps the coder at its full rate (~32 KB/s): 400 KiB hold about 12 s.
    std::int64_t appended = 0;
    // The failure happens while the queue is being worked off, so it is seen by polling the
    // status. The limit of 60 seconds of audio ends the loop if no failure ever comes.
    while (rec.writer->status() == AssetWriterStatus::writing && appended < 60 * kRate) {
        if (!rec.input->isReadyForMoreMediaData()) {
            QTest::qWait(1);
            continue;
        }
        rec.input->appendSampleBuffer(WriterSignals::block(WriterSignals::noise, appended, 1024));
        appended += 1024;
    }
    QCOMPARE(rec.writer->status(), AssetWriterStatus::failed);
    QVERIFY(rec.writer->error().has_value());
    QCOMPARE(QString::fromStdString(rec.writer->error()->message),
             QString("No space left on device"));
    QVERIFY(!rec.input->isReadyForMoreMediaData());

    // Finishing after a failure must still call the handler, with the failure unchanged.
    const auto done = finishAndWait(*rec.writer);
    QVERIFY(done.ran);
    QCOMPARE(done.statusSeen, AssetWriterStatus::failed);
    // The in-progress name is gone, so there is nothing here for a later recovery to pick up.
    QCOMPARE(entries(disk), QStringList{"Meeting.m4a"});
    const Decoded d = decode(path);
    QVERIFY2(d.clean, qPrintable(d.errors));
    QVERIFY2(d.frameCount() >= 8 * kRate, qPrintable(QString::number(d.frameCount())));
    // The file cannot hold more than was handed in, apart from the last coder frame.
    QVERIFY(d.frameCount() <= appended + 1024);
}

void WriterTest::lowSpaceFinish_data() {
    QTest::addColumn<LowSpace>("fault");
    QTest::newRow("disk full before the first fragment: nothing kept")
        << LowSpace::fullBeforeFirstFragment;
    QTest::newRow("no room for a copy: finished in place") << LowSpace::noRoomForCopy;
    QTest::newRow("no room for the index: kept fragmented, a later start finishes it")
        << LowSpace::noRoomForIndex;
}

// Sets up one shortage a row, finishes the recording under it and checks which files remain. In
// the last case the shortage is then lifted and recovery completes the work, after which both
// surviving cases share the final checks.
void WriterTest::lowSpaceFinish() {
    QFETCH(LowSpace, fault);
    if (!s_privateMounts)
        QSKIP("no private mount namespace here (needs root or unprivileged user namespaces)");
    QTemporaryDir dir;
    const QString disk = dir.filePath("disk");
    QVERIFY(QDir().mkpath(disk));
    // Far less than a copy needs (the recording and a megabyte), enough for the index.
    if (::mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", 0, "size=600k") != 0)
        QSKIP("cannot mount a small tmpfs here");
    auto unmount = qScopeGuard([&] { ::umount2(disk.toLocal8Bit().constData(), MNT_DETACH); });
    // Writes pages until the disk takes no more. The flush matters: a single page fits into
    // QFile's buffer, so write() alone would not notice the full disk.
    auto fillUp = [&] {
        QFile filler(disk + "/filler");
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray page(4096, 'x');
        while (filler.write(page) == page.size() && filler.flush()) {
        }
        return true;
    };

    const QString path = disk + "/Meeting.m4a";
    FfmpegAssetWriterFactory factory;
    auto rec = startRecording(factory, path);
    QVERIFY(rec.writer);
    if (fault == LowSpace::fullBeforeFirstFragment) {
        // Filled after the start, so the header is already written and the first fragment is what
        // fails.
        QVERIFY(fillUp());
        // The result is not checked, because the writer may fail before all of it is accepted.
        appendFrames(*rec.input, WriterSignals::noise, 0, 3 * kRate);
        const auto done = finishAndWait(*rec.writer);
        QCOMPARE(done.statusSeen, AssetWriterStatus::failed);
        QCOMPARE(QString::fromStdString(rec.writer->error()->message),
                 QString("No space left on device"));
        // Nothing that holds no audio is left, and the writer names no file.
        QCOMPARE(entries(disk), QStringList{"filler"});
        QCOMPARE(rec.writer->path(), std::string());
        return;
    }

    // 8 seconds of noise at about 32 KB/s come to some 256 KB: it fits on the 600 KiB disk, but
    // with a second copy and a spare megabyte it would not.
    const std::int64_t frames = 8 * kRate + 300;
    QVERIFY(appendFrames(*rec.input, WriterSignals::noise, 0, frames));
    struct rlimit before {};
    ::getrlimit(RLIMIT_FSIZE, &before);
    if (fault == LowSpace::noRoomForIndex) {
        // A file-size limit below the recording: neither a copy nor an appended index fits.
        std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered, so the old one can be put back without privileges. With
        // SIGXFSZ ignored, a write past the limit returns an error instead of ending the process.
        struct rlimit small = before;
        small.rlim_cur = 64 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    // The limit has to hold while the file is being finished, and it is lifted right afterwards so
    // that the later recovery can write.
    const auto done = finishAndWait(*rec.writer);
    ::setrlimit(RLIMIT_FSIZE, &before);
    // Under the limit the last fragment cannot be written either: the writer failed, and
    // still keeps what it wrote.
    QCOMPARE(done.statusSeen, fault == LowSpace::noRoomForIndex ? AssetWriterStatus::failed
                                                                : AssetWriterStatus::completed);
    // Even the failed writer names its file, because audio was kept.
    QCOMPARE(rec.writer->path(), path.toStdString());

    if (fault == LowSpace::noRoomForIndex) {
        // The hidden .unfinished name is what a later start finds; the final name plays in the
        // meantime, still in fragments.
        QCOMPARE(entries(disk), (QStringList{".Meeting.m4a.unfinished", "Meeting.m4a"}));
        const Decoded kept = decode(path);
        QVERIFY2(kept.clean, qPrintable(kept.errors));
        QVERIFY(topLevelBoxes(path).contains("moof"));
        // Once there is room, a later start finishes it; it was listed when it was kept, so
        // it is not listed again.
        std::vector<std::string> lost;
        // Recovery does its work here although it reports nothing; the checks below show that the
        // file has changed.
        QCOMPARE(factory.recoverUnfinishedRecordings(disk.toStdString(), lost),
                 std::vector<std::string>{});
        QVERIFY(lost.empty());
    }
    QCOMPARE(entries(disk), QStringList{"Meeting.m4a"});
    const QStringList boxes = topLevelBoxes(path);
    // Whichever way it was finished, the result is a plain file with one index and no fragments.
    QVERIFY2(boxes.contains("moov") && !boxes.contains("moof"), qPrintable(boxes.join(' ')));
    const Decoded d = decode(path);
    QVERIFY2(d.clean, qPrintable(d.errors));
    // All of it (the decoder plays the last coder frame whole), or, under the limit that also
    // stopped the writer, what it wrote until then.
    if (fault == LowSpace::noRoomForCopy)
        QVERIFY(d.frameCount() >= frames && d.frameCount() - frames <= 1024);
    else
        QVERIFY2(d.frameCount() >= kRate && d.frameCount() < frames,
                 qPrintable(QString::number(d.frameCount())));
    // The sample description survived the rewriting, so other tools still recognise the audio.
    QCOMPARE(probe(path).value("codec_name").toString(), QString("aac"));
}

// Before Qt starts any thread: a mount namespace of our own, so the disk-full case can mount
// a small tmpfs that vanishes with the process.
static bool enterPrivateMountNamespace() {
    // An ordinary user may not mount, so a user namespace is made as well, in which this user
    // counts as root. Root needs only the mount namespace.
    if (::geteuid() != 0) {
        // Read before unshare(): until the maps are written, the new namespace does not show the
        // real ids.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        // A new user namespace is refused to a process with more than one thread, so main() calls
        // this before it creates the Qt application.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        auto writeFile = [](const char* file, const QByteArray& text) {
            QFile f(file);
            return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
        };
        // The kernel lets an ordinary user write gid_map only after setgroups has been denied, so
        // the order is fixed. With uid 1000 the map reads "0 1000 1": one id, root inside, 1000
        // outside.
        if (!writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
            return false;
    } else if (::unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    // Mounts can be shared with the namespace they were copied from; making the whole tree private
    // keeps the test disks out of the rest of the system.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The helper beside this binary, found before the namespace changes what paths resolve to
// (inside a chroot without /proc, /proc/self/exe is gone).
static QString helperBeside(const char* argv0) {
    char resolved[PATH_MAX];
    // Tries the running binary's own link first and falls back to the name it was started by; if
    // both fail, the path is empty and the child cannot be started.
    if (::realpath("/proc/self/exe", resolved) || ::realpath(argv0, resolved))
        return QFileInfo(QString::fromLocal8Bit(resolved)).absolutePath() + "/writer_child";
    return {};
}

int main(int argc, char** argv) {
    // The order counts: the helper's path is resolved first, then the namespace is entered while
    // there is one thread, and the Qt application comes last.
    WriterTest::s_writerChild = helperBeside(argv[0]);
    WriterTest::s_privateMounts = enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    WriterTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WriterTest.moc"
