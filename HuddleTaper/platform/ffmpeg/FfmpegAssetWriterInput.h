#pragma once

#include "platform/AssetWriter.h"

#include <cstddef>
#include <memory>

class EncodingSession;

// The one audio input of an FfmpegAssetWriter. Engine queue only; never blocks: a block is
// handed to the writer's queue, and refused (false) while that queue is full.
class FfmpegAssetWriterInput : public AssetWriterInput {
public:
    FfmpegAssetWriterInput(std::shared_ptr<EncodingSession> session, AudioOutputSettings settings);

    void setExpectsMediaDataInRealTime(bool realTime) override { m_realTime = realTime; }
    bool isReadyForMoreMediaData() const override;
    bool appendSampleBuffer(PcmSampleBuffer buffer) override;
    // The queue's slot gives back what the writer thread last finished with.
    bool appendReusingStorage(PcmSampleBuffer& buffer) override;
    void markAsFinished() override;
    // For a source that can wait (a file read faster than real time), never the engine queue:
    // returns once the writer's queue has room for `blocks` more, or the writer stops.
    void waitForRoom(std::size_t blocks);
    std::size_t queueCapacity() const;

    const AudioOutputSettings& settings() const { return m_settings; }
    const EncodingSession* session() const { return m_session.get(); }

private:
    std::shared_ptr<EncodingSession> m_session;
    AudioOutputSettings m_settings;
    bool m_realTime = false; // the queue is sized for real time either way
};
