/*
 * Helpers for checking written media files from tests. One group runs external tools and turns
 * their output into decoded PCM or stream metadata, another walks the box structure of a file or
 * byte buffer, and a third measures tone level and RMS in interleaved stereo floats. The rest
 * drives a writer: appending generated blocks, waiting for completion, or killing a child process
 * mid-write and returning what it left on disk. Failures come back as default, empty or false
 * results, so callers must check them.
 */
#include "WriterTestSupport.h"

#include "WriterSignals.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <QtEndian>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

namespace WriterTestSupport {

ToolResult runTool(const QString& program, const QStringList& args, int timeoutMs) {
    QProcess p;
    p.start(program, args);
    ToolResult r;
    if (!p.waitForStarted(10000))
        return r;
    // Closing stdin gives a tool that reads it end-of-file instead of leaving it waiting until the
    // timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crashed process has no meaningful exit code, so it is reported as -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

Decoded decode(const QString& path) {
    const auto r =
        runTool("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-ac", "2", "-"});
    Decoded d;
    // With "-v error" a good run prints nothing, so text on stderr counts as failure even when the
    // exit code is 0.
    d.clean = r.exitCode == 0 && r.err.trimmed().isEmpty();
    d.pcm = r.out;
    d.errors = QString::fromUtf8(r.err);
    return d;
}

QJsonObject probe(const QString& path) {
    const auto r =
        runTool("ffprobe", {"-v", "error", "-show_streams", "-show_format", "-of", "json", path});
    const auto doc = QJsonDocument::fromJson(r.out).object();
    // Keeps the first stream alone; the container data is then nested in it under "format".
    QJsonObject stream = doc.value("streams").toArray().first().toObject();
    stream.insert("format", doc.value("format"));
    return stream;
}

QStringList topLevelBoxes(const QString& path) {
    QFile f(path);
    QStringList boxes;
    if (!f.open(QIODevice::ReadOnly))
        return boxes;
    qint64 at = 0;
    const qint64 end = f.size();
    while (at + 8 <= end) {
        f.seek(at);
        const QByteArray head = f.read(16);
        quint64 size = qFromBigEndian<quint32>(head.constData());
        const QString type = QString::fromLatin1(head.mid(4, 4));
        // A 32-bit size of 1 means the real size is in the 8 bytes after the type; 0 means the box
        // runs to the end of the file.
        if (size == 1 && head.size() == 16)
            size = qFromBigEndian<quint64>(head.constData() + 8);
        else if (size == 0)
            size = end - at;
        // The type is recorded before the size check, so a box with a bad size still appears as
        // the last entry.
        boxes << type;
        if (size < 8)
            break;
        at += static_cast<qint64>(size);
    }
    return boxes;
}

// Correlates one channel with a cosine and a sine, so the tone's phase does not matter. Over whole
// cycles, a sine of amplitude 0.5 gives re = 0 and im = 0.25n, and 2 * 0.25n / n returns 0.5.
double toneAmplitude(const float* x, std::int64_t n, int channel, double frequencyHz) {
    double re = 0, im = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double phase = 2 * M_PI * frequencyHz * static_cast<double>(i) / WriterSignals::kRate;
        re += x[2 * i + channel] * std::cos(phase);
        im += x[2 * i + channel] * std::sin(phase);
    }
    return n ? 2 * std::hypot(re, im) / static_cast<double>(n) : 0;
}

double rms(const float* x, std::int64_t n, int channel) {
    double e = 0;
    for (std::int64_t i = 0; i < n; ++i)
        e += static_cast<double>(x[2 * i + channel]) * x[2 * i + channel];
    return n ? std::sqrt(e / static_cast<double>(n)) : 0;
}

bool appendFrames(AssetWriterInput& input, void (*generator)(std::int64_t, std::int64_t, float*),
                  std::int64_t first, std::int64_t frameCount, std::int64_t ptsOffset) {
    for (std::int64_t done = 0; done < frameCount;) {
        // The 30 seconds apply to each block, not to the whole call.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!input.isReadyForMoreMediaData()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::int64_t n = std::min(WriterSignals::kBlockFrames, frameCount - done);
        // ptsOffset shifts the timestamp but not the generator position, so a gap can be made
        // without changing the signal.
        if (!input.appendSampleBuffer(
                WriterSignals::block(generator, first + done, n, first + done + ptsOffset)))
            return false;
        done += n;
    }
    return true;
}

Completion finishAndWait(AssetWriter& writer, int timeoutMs) {
    // The callback shares ownership of the promise, so one that arrives after the timeout still
    // has a valid object to set. The writer is captured by reference and must outlive the
    // callback.
    auto promise = std::make_shared<std::promise<Completion>>();
    auto future = promise->get_future();
    const auto caller = std::this_thread::get_id();
    writer.finishWriting([promise, &writer, caller] {
        promise->set_value(Completion{true, std::this_thread::get_id() == caller, writer.status()});
    });
    if (future.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready)
        return Completion{};
    return future.get();
}

QList<BoxSpan> boxesOf(const QByteArray& bytes) {
    QList<BoxSpan> boxes;
    qint64 at = 0;
    while (at + 8 <= bytes.size()) {
        const qint64 size = qFromBigEndian<quint32>(bytes.constData() + at);
        // Stops at a box that is cut short, so each returned span lies fully inside the buffer.
        // Sizes 0 and 1 also end the walk here, unlike in topLevelBoxes.
        if (size < 8 || size > bytes.size() - at)
            break;
        boxes.append({bytes.mid(at + 4, 4), at, size});
        at += size;
    }
    return boxes;
}

QByteArray killedWriterLeftover(const QString& writerChild, const QString& finalPath,
                                int fragments) {
    // For example, "/tmp/a.mp4" gives "/tmp/.a.mp4.part".
    const QString part =
        QFileInfo(finalPath).absolutePath() + "/." + QFileInfo(finalPath).fileName() + ".part";
    QProcess child;
    child.start(writerChild, {finalPath, QString::number(fragments + 0.5)});
    if (!child.waitForStarted())
        return {};
    // Whole fragments are on disk once as many mdat boxes fit in the file.
    auto whole = [&]() -> qint64 {
        // Reopened on every poll because the child is still writing; fragments must be at least 1
        // for the count to match.
        QFile f(part);
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray bytes = f.readAll();
        int mdats = 0;
        for (const BoxSpan& box : boxesOf(bytes))
            if (box.type == "mdat" && ++mdats == fragments)
                return box.offset + box.size;
        return -1;
    };
    qint64 end = -1;
    for (int waited = 0; waited < 60000 && end < 0; waited += 20) {
        QThread::msleep(20);
        end = whole();
    }
    child.kill();
    child.waitForFinished();
    QFile f(part);
    if (end < 0 || !f.open(QIODevice::ReadOnly))
        return {};
    // The child may have written more before the kill took effect, so the data is cut right after
    // the last requested mdat.
    return f.readAll().left(end);
}

} // namespace WriterTestSupport
