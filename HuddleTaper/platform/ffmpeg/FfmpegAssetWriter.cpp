/*
 * Drives one EncodingSession and owns the thread that runs it. The calls go makeInput, addInput,
 * startWriting, then finishWriting or cancelWriting; most of them just pass on to the session. The
 * thread holds its own reference to the session, so a recording being finished can outlive the
 * writer object.
 */
#include "platform/ffmpeg/FfmpegAssetWriter.h"

#include "platform/ffmpeg/EncodingSession.h"
#include "platform/ffmpeg/FfmpegAssetWriterInput.h"

namespace {
bool supported(const AudioOutputSettings& s) {
    return s.formatID == AudioOutputSettings::kFormatMPEG4AAC && s.sampleRateHz > 0 &&
           (s.channelCount == 1 || s.channelCount == 2) && s.encoderBitRate > 0;
}
} // namespace

FfmpegAssetWriter::FfmpegAssetWriter(std::string finalPath, std::string partPath, UniqueFd partFd,
                                     std::size_t queueBlocks)
    : m_session(std::make_shared<EncodingSession>(std::move(finalPath), std::move(partPath),
                                                  std::move(partFd), queueBlocks)) {}

// With no thread left, the files are discarded unless cancelling already removed them; this covers
// a failed start too. A thread that is finishing, or that is running this destructor itself, is
// detached, since a thread cannot join itself. Otherwise the destructor blocks until the file is
// closed for recovery.
FfmpegAssetWriter::~FfmpegAssetWriter() {
    if (!m_thread.joinable()) {
        if (m_session->status() != AssetWriterStatus::cancelled)
            m_session->discardFiles(); // never started: nothing was recorded
        return;
    }
    if (m_session->finishRequested() || m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
        return;
    }
    m_session->requestStop(PcmBlockQueue::Stop::abandon);
    m_thread.join();
}

std::string FfmpegAssetWriter::path() const {
    return m_session->path();
}

std::shared_ptr<AssetWriterInput>
FfmpegAssetWriter::makeInput(const AudioOutputSettings& settings) {
    return std::make_shared<FfmpegAssetWriterInput>(m_session, settings);
}

// A null input or one of another class fails the cast, and one made by another writer has a
// different session.
bool FfmpegAssetWriter::canAddInput(const std::shared_ptr<AssetWriterInput>& input) const {
    const auto* ours = dynamic_cast<const FfmpegAssetWriterInput*>(input.get());
    return ours && ours->session() == m_session.get() && !m_input &&
           m_session->status() == AssetWriterStatus::unknown && supported(ours->settings());
}

void FfmpegAssetWriter::addInput(std::shared_ptr<AssetWriterInput> input) {
    if (canAddInput(input))
        m_input = std::move(input);
}

bool FfmpegAssetWriter::startWriting() {
    if (!m_input || m_thread.joinable())
        return false;
    // The cast holds because addInput() stores only inputs that passed the dynamic_cast in
    // canAddInput().
    const auto& settings = static_cast<const FfmpegAssetWriterInput&>(*m_input).settings();
    if (!m_session->start(settings))
        return false;
    m_thread = std::thread([session = m_session] { session->run(); });
    return true;
}

void FfmpegAssetWriter::startSessionAtSourceTime(std::int64_t value, std::int32_t timeScale) {
    m_session->setSessionStart(value, timeScale);
}

AssetWriterStatus FfmpegAssetWriter::status() const {
    return m_session->status();
}

std::optional<Error> FfmpegAssetWriter::error() const {
    return m_session->error();
}

// The completion is dropped after a cancel or an earlier finish. After a failed start the session
// still cleans up and keeps the start error.
void FfmpegAssetWriter::finishWriting(std::function<void()> completion) {
    if (m_session->status() == AssetWriterStatus::cancelled ||
        !m_session->requestFinish(std::move(completion)))
        return;
    // A writer that never started still reports on its own thread.
    if (!m_thread.joinable())
        m_thread = std::thread([session = m_session] { session->run(); });
}

void FfmpegAssetWriter::cancelWriting() {
    if (m_session->finishRequested())
        return; // the recording is being kept; its completion will run
    if (m_thread.joinable()) {
        m_session->requestStop(PcmBlockQueue::Stop::cancel);
        // Joining makes sure the files are gone on return; on the writer thread itself the removal
        // happens only once run() gets the stop.
        if (m_thread.get_id() != std::this_thread::get_id())
            m_thread.join();
        return;
    }
    if (m_session->status() != AssetWriterStatus::cancelled)
        m_session->cancelNow();
}
