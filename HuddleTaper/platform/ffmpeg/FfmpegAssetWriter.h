#pragma once

#include "platform/AssetWriter.h"

#include <memory>
#include <thread>

class EncodingSession;
class UniqueFd;

// AAC-LC in M4A with FFmpeg, encoded on the writer's own thread behind a bounded queue.
// While recording the audio goes to a fragmented file beside the final path (see
// RecordingPaths), durable up to its last one-second fragment; finishWriting turns it into a
// regular M4A at path(). The engine queue drives it; status(), error() and path() may be read
// from any thread.
//
// Destroying it without finishWriting or cancelWriting closes the fragmented file and leaves it
// for FfmpegAssetWriterFactory::recoverUnfinishedRecordings. Once finishWriting was called the
// writer thread completes the file on its own, even when this object is gone.
class FfmpegAssetWriter : public AssetWriter {
public:
    FfmpegAssetWriter(std::string finalPath, std::string partPath, UniqueFd partFd,
                      std::size_t queueBlocks);
    ~FfmpegAssetWriter() override;

    std::string path() const override;
    std::shared_ptr<AssetWriterInput> makeInput(const AudioOutputSettings& settings) override;
    bool canAddInput(const std::shared_ptr<AssetWriterInput>& input) const override;
    void addInput(std::shared_ptr<AssetWriterInput> input) override;
    bool startWriting() override;
    void startSessionAtSourceTime(std::int64_t value, std::int32_t timeScale) override;
    AssetWriterStatus status() const override;
    std::optional<Error> error() const override;
    void finishWriting(std::function<void()> completion) override;
    // Blocks until the writer thread has stopped and the files are removed.
    void cancelWriting() override;

private:
    std::shared_ptr<EncodingSession> m_session;
    std::shared_ptr<AssetWriterInput> m_input;
    std::thread m_thread;
};
