#pragma once

#include "platform/AssetWriter.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// Checks of written files with the ffmpeg and ffprobe tools, independent of our own decoding.
namespace WriterTestSupport {

struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
ToolResult runTool(const QString& program, const QStringList& args, int timeoutMs = 120000);

// The file decoded by ffmpeg to interleaved stereo f32le, as a player would play it.
struct Decoded {
    bool clean = false; // exit 0 and no error output
    QByteArray pcm;
    QString errors;
    std::int64_t frameCount() const { return pcm.size() / 8; }
    const float* samples() const { return reinterpret_cast<const float*>(pcm.constData()); }
};
Decoded decode(const QString& path);

// ffprobe's first stream, and the format section under "format".
QJsonObject probe(const QString& path);

// The four-character types of the file's top-level boxes, in order.
QStringList topLevelBoxes(const QString& path);

// Amplitude of `frequencyHz` in one channel of a stretch of interleaved stereo.
double toneAmplitude(const float* interleaved, std::int64_t frameCount, int channel,
                     double frequencyHz);
double rms(const float* interleaved, std::int64_t frameCount, int channel);

// Appends `frameCount` frames of `generator` from frame `first` in 1024-frame blocks (the last
// one shorter), waiting while the writer is not ready. False on a refused block or a timeout.
bool appendFrames(AssetWriterInput& input, void (*generator)(std::int64_t, std::int64_t, float*),
                  std::int64_t first, std::int64_t frameCount, std::int64_t ptsOffset = 0);

// Calls finishWriting and waits for its completion. Records what the completion saw.
struct Completion {
    bool ran = false;
    bool onCallerThread = true;
    AssetWriterStatus statusSeen = AssetWriterStatus::unknown;
};
Completion finishAndWait(AssetWriter& writer, int timeoutMs = 60000);

// A real leftover of a crash: `writerChild` (tests/writer/WriterChild.cpp) records tone into
// `finalPath` and is killed with SIGKILL once `fragments` fragments are on disk; the bytes of its
// in-progress file, cut to exactly those fragments. Empty when that fails.
QByteArray killedWriterLeftover(const QString& writerChild, const QString& finalPath,
                                int fragments);

// Top-level boxes of `bytes`: type, offset and size, in order (as far as they fit).
struct BoxSpan {
    QByteArray type;
    qint64 offset = 0;
    qint64 size = 0;
};
QList<BoxSpan> boxesOf(const QByteArray& bytes);

} // namespace WriterTestSupport
