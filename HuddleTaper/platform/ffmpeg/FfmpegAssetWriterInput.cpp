/*
 * Forwards the input's queue calls to a shared EncodingSession and buffers nothing itself.
 */
#include "platform/ffmpeg/FfmpegAssetWriterInput.h"

#include "platform/ffmpeg/EncodingSession.h"

// Shared ownership keeps the session alive as long as this input.
FfmpegAssetWriterInput::FfmpegAssetWriterInput(std::shared_ptr<EncodingSession> session,
                                               AudioOutputSettings settings)
    : m_session(std::move(session)), m_settings(settings) {}

bool FfmpegAssetWriterInput::isReadyForMoreMediaData() const {
    return m_session->isReadyForMoreMediaData();
}

bool FfmpegAssetWriterInput::appendSampleBuffer(PcmSampleBuffer buffer) {
    // `buffer` is this call's own object, so storage the session swaps into it never reaches the
    // caller, unlike in appendReusingStorage.
    return m_session->append(buffer);
}

bool FfmpegAssetWriterInput::appendReusingStorage(PcmSampleBuffer& buffer) {
    return m_session->append(buffer);
}

void FfmpegAssetWriterInput::waitForRoom(std::size_t blocks) {
    m_session->waitForRoom(blocks);
}

std::size_t FfmpegAssetWriterInput::queueCapacity() const {
    return m_session->queueCapacity();
}

void FfmpegAssetWriterInput::markAsFinished() {
    m_session->markInputFinished();
}
