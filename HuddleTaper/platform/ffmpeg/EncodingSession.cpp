/*
 * Turns queued PCM blocks into a fragmented file on a writer thread, then into the finished
 * recording. append() checks and queues blocks, run() pops them, process() lays them on the file's
 * timeline, and encoded packets reach the muxer through the encoder's sink. start() must return
 * before the thread runs, because the coder, the muxer and m_failed are shared without a lock. The
 * stop reason popped from the queue picks how the recording ends: finished, cancelled or left for
 * recovery.
 */
#include "platform/ffmpeg/EncodingSession.h"

#include "platform/ffmpeg/M4aFinisher.h"
#include "platform/ffmpeg/RecordingPaths.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/mathematics.h>
}

EncodingSession::EncodingSession(std::string finalPath, std::string partPath, UniqueFd partFd,
                                 std::size_t queueBlocks)
    : m_partPath(std::move(partPath)), m_queue(queueBlocks), m_finalPath(std::move(finalPath)),
      m_partFd(std::move(partFd)) {}

bool EncodingSession::start(const AudioOutputSettings& settings) {
    if (status() != AssetWriterStatus::unknown)
        return false;
    m_settings = settings;
    // The sink looks m_muxer up when it is called, so the muxer, which needs the encoder's
    // context, can be opened afterwards.
    auto encoder = AacEncoder::open(
        settings, [this](AVPacket& packet) { return m_muxer->writePacket(packet); });
    if (!encoder) {
        fail(encoder.error());
        return false;
    }
    m_encoder = std::move(*encoder);
    m_primingFrameCount = m_encoder->primingFrameCount();
    auto muxer = FragmentedMp4Muxer::open(m_partFd.get(), m_encoder->context(),
                                          RecordingPaths::markFor(path()));
    if (!muxer) {
        fail(muxer.error());
        return false;
    }
    m_muxer = std::move(*muxer);
    m_headerWritten = true;
    // The new names must survive a crash too, or recovery has nothing to find.
    PosixFile::fsyncDirectoryOf(m_partPath);
    // Stored last: append() accepts blocks only in this state, so everything they need is set up
    // by then.
    m_status.store(AssetWriterStatus::writing, std::memory_order_release);
    return true;
}

// Converts the start to frames at the output rate: value 500 at time scale 1000 and 48000 Hz gives
// frame 24000.
void EncodingSession::setSessionStart(std::int64_t value, std::int32_t timeScale) {
    if (timeScale <= 0)
        return;
    // The frame goes in before the flag, so process() cannot see the flag set and still read the
    // old frame.
    m_sessionStartFrame.store(av_rescale(value, m_settings.sampleRateHz, timeScale));
    m_sessionStartSet.store(true);
}

bool EncodingSession::isReadyForMoreMediaData() const {
    return status() == AssetWriterStatus::writing && !m_inputFinished.load() &&
           !m_finishRequested.load() && !m_queue.isFull();
}

bool EncodingSession::append(PcmSampleBuffer& block) {
    if (status() != AssetWriterStatus::writing || m_inputFinished.load() ||
        m_finishRequested.load())
        return false;
    const auto& d = block.description;
    const int channels = d.channelsPerFrame ? static_cast<int>(d.channelsPerFrame) : 2;
    const bool floatPcm =
        d.formatID == 0 || (d.formatID == AudioStreamDescription::kFormatLinearPCM &&
                            (d.formatFlags & AudioStreamDescription::kFormatFlagIsFloat));
    // Only the rate we encode at: nothing here resamples.
    const bool rateOk = d.sampleRateHz == 0 || d.sampleRateHz == m_settings.sampleRateHz;
    // process() relies on these checks: it divides by timeScale and indexes samples by frame and
    // channel. With channelsPerFrame 0 both assume stereo, so 480 frames need at least 960
    // samples.
    if (!floatPcm || !rateOk || block.timeScale <= 0 || block.frameCount < 0 ||
        block.samples.size() < static_cast<std::size_t>(block.frameCount) * channels)
        return false;
    return m_queue.tryPush(block);
}

bool EncodingSession::requestFinish(std::function<void()> completion) {
    // The exchange lets one caller through; a later one gets false and its completion is dropped.
    // The completion is stored before the stop request, as the writer thread may take it right
    // after.
    if (m_finishRequested.exchange(true))
        return false;
    m_completion = std::move(completion);
    m_queue.requestStop(PcmBlockQueue::Stop::finish);
    return true;
}

std::optional<Error> EncodingSession::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

std::string EncodingSession::path() const {
    std::lock_guard lock(m_mutex);
    return m_finalPath;
}

// The first error is kept and later ones are dropped. The status changes after the error is
// stored, so whoever reads failed also finds the reason.
void EncodingSession::fail(Error error) {
    m_failed = true;
    {
        std::lock_guard lock(m_mutex);
        if (!m_error)
            m_error = std::move(error);
    }
    m_status.store(AssetWriterStatus::failed, std::memory_order_release);
}

void EncodingSession::setFinalStatus(AssetWriterStatus status) {
    if (m_failed)
        status = AssetWriterStatus::failed;
    m_status.store(status, std::memory_order_release);
}

void EncodingSession::run() {
    m_writerThread = std::this_thread::get_id();
    // Linux takes at most 15 characters here, which this name uses up; a longer one would be
    // refused.
    pthread_setname_np(pthread_self(), "ht-asset-writer");
    PcmSampleBuffer block;
    for (;;) {
        switch (m_queue.pop(block)) {
        case PcmBlockQueue::Stop::none:
            process(block);
            continue;
        case PcmBlockQueue::Stop::finish:
            finishOnThread();
            return;
        case PcmBlockQueue::Stop::cancel:
            cancelNow();
            return;
        case PcmBlockQueue::Stop::abandon:
            closeAbandoned();
            return;
        }
    }
}

void EncodingSession::process(PcmSampleBuffer& block) {
    assert(std::this_thread::get_id() == m_writerThread);
    // After a failure the blocks are still popped but dropped, so the thread lives on until a stop
    // request arrives.
    if (m_failed || !m_encoder)
        return;
    const int channels = block.description.channelsPerFrame
                             ? static_cast<int>(block.description.channelsPerFrame)
                             : 2;
    const std::int64_t frames = block.frameCount;
    const std::int64_t pts =
        av_rescale(block.presentationTimeValue, m_settings.sampleRateHz, block.timeScale);
    // Without an explicit session start, the first block's own time becomes frame 0 of the file.
    if (!m_sessionStartSet.load()) {
        m_sessionStartFrame.store(pts);
        m_sessionStartSet.store(true);
    }
    const std::int64_t at = pts - m_sessionStartFrame.load();

    // The file's timeline is the presentation timeline: a jump forward (the mixer skipping
    // after an overrun) becomes silence, a step back or time before the session is dropped.
    if (at > m_nextFrame) {
        if (auto r = m_encoder->writeSilence(at - m_nextFrame); !r)
            return fail(r.error());
        m_nextFrame = at;
    }
    // Frames of this block that the file already covers. With m_nextFrame 960, a block at 720 of
    // 480 frames skips 240, writes the other 240 and moves m_nextFrame to 1200. A block wholly in
    // the past leaves m_nextFrame alone.
    const std::int64_t skip = m_nextFrame - at;
    if (skip >= frames)
        return;
    if (auto r = m_encoder->write(block.samples.data() + skip * channels, channels, frames - skip);
        !r)
        return fail(r.error());
    m_nextFrame = at + frames;
}

void EncodingSession::finishOnThread() {
    assert(std::this_thread::get_id() == m_writerThread);
    std::optional<M4aFinisher::Written> written;
    bool holdsAudio = false;
    if (m_encoder && !m_failed) {
        // The flush comes first because its last packets still go through the sink into the muxer.
        // The totals are filled in only when both steps succeed; otherwise the finisher gets none.
        auto flushed = m_encoder->flush();
        if (flushed)
            flushed = m_muxer->finish();
        if (flushed)
            written = M4aFinisher::Written{m_muxer->packetCount(), m_muxer->payloadBytes(),
                                           m_encoder->frameCount()};
        else
            fail(flushed.error());
    }
    // Must be read before the muxer is reset. After a failure, only durable bytes beyond the
    // header count as audio.
    if (m_muxer)
        holdsAudio = written ? written->packetCount > 0
                             : m_muxer->durableByteCount() > m_muxer->headerByteCount();
    m_muxer.reset();
    m_encoder.reset();

    if (!m_headerWritten || !holdsAudio) {
        // Nothing was recorded (stopped before the first fragment, or the disk was full by
        // then): no file is kept, and the reason stays the error.
        discardFiles();
        {
            // Cleared only after discardFiles(), which still needs the path to find the
            // placeholder.
            std::lock_guard lock(m_mutex);
            m_finalPath.clear();
        }
        if (!m_failed)
            fail(Error{"parlotte", ENODATA, "No audio was recorded."});
    } else {
        // Also after a write error: every complete fragment is kept as a playable file.
        auto finished = M4aFinisher::finish(m_partPath, path(), m_primingFrameCount, written,
                                            RecordingPaths::markFor(path()));
        if (finished) {
            std::lock_guard lock(m_mutex);
            // The finisher reports the path it used, and path() follows it.
            m_finalPath = finished->path;
        } else {
            fail(finished.error());
        }
    }
    m_partFd.reset(); // releases the lock
    // The final status is set before the completion runs, so the callback can read it. A failed
    // status may show earlier, while the files are still being worked on; the completion marks the
    // end.
    setFinalStatus(AssetWriterStatus::completed);
    if (m_completion)
        std::exchange(m_completion, nullptr)();
}

void EncodingSession::closeAbandoned() {
    assert(std::this_thread::get_id() == m_writerThread);
    // Nobody will finish this recording now: close the fragmented file properly and leave it
    // for recovery.
    if (m_encoder && !m_failed) {
        auto flushed = m_encoder->flush();
        if (flushed)
            flushed = m_muxer->finish();
        if (!flushed)
            fail(flushed.error());
    }
    m_muxer.reset();
    m_encoder.reset();
    // Closed last, so the lock is held until the file is complete. No completion runs here and no
    // final status is set.
    m_partFd.reset();
}

void EncodingSession::cancelNow() {
    m_muxer.reset();
    m_encoder.reset();
    const std::string finalPath = path();
    // The final name is tested against the part file, so this comes before the part file is
    // unlinked. A file there that is not our placeholder stays.
    if (PosixFile::isPlaceholder(finalPath, m_partPath))
        ::unlink(finalPath.c_str());
    ::unlink(m_partPath.c_str());
    m_partFd.reset();
    m_status.store(AssetWriterStatus::cancelled, std::memory_order_release);
}

// Removes the files as cancelNow() does but leaves the status alone, so finishOnThread() can still
// report its error.
void EncodingSession::discardFiles() {
    const std::string finalPath = path();
    if (PosixFile::isPlaceholder(finalPath, m_partPath))
        ::unlink(finalPath.c_str());
    ::unlink(m_partPath.c_str());
    m_partFd.reset();
}
