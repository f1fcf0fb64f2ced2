#pragma once

#include "platform/AssetWriter.h"
#include "platform/ffmpeg/AacEncoder.h"
#include "platform/ffmpeg/FragmentedMp4Muxer.h"
#include "platform/ffmpeg/PcmBlockQueue.h"
#include "platform/ffmpeg/PosixFile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// One recording being written: the block queue, the coder, the fragmented file and its
// finishing. Shared by FfmpegAssetWriter, its input and the writer thread, which runs run().
// The engine queue pushes blocks and requests; everything else happens on the writer thread.
class EncodingSession {
public:
    // `partFd` is the open, flock-ed in-progress file; `finalPath` holds our placeholder.
    EncodingSession(std::string finalPath, std::string partPath, UniqueFd partFd,
                    std::size_t queueBlocks);

    // Engine queue, before the thread runs: opens the coder and writes the file's header.
    bool start(const AudioOutputSettings& settings);
    // Engine queue.
    void setSessionStart(std::int64_t value, std::int32_t timeScale);
    bool append(PcmSampleBuffer& block);
    // For a source that can wait, never the engine queue: see PcmBlockQueue::waitForRoom.
    void waitForRoom(std::size_t blocks) { m_queue.waitForRoom(blocks); }
    std::size_t queueCapacity() const { return m_queue.capacity(); }
    void markInputFinished() { m_inputFinished.store(true); }
    // Engine queue. Returns false when a finish or cancel was requested already.
    bool requestFinish(std::function<void()> completion);
    void requestStop(PcmBlockQueue::Stop reason) { m_queue.requestStop(reason); }
    bool finishRequested() const { return m_finishRequested.load(); }
    // Any thread, when no writer thread runs: removes the (empty) files of a recording that
    // never started.
    void discardFiles();
    void cancelNow();

    // Any thread.
    bool isReadyForMoreMediaData() const;
    AssetWriterStatus status() const { return m_status.load(std::memory_order_acquire); }
    std::optional<Error> error() const;
    std::string path() const;
    const AudioOutputSettings& settings() const { return m_settings; }

    // Writer thread.
    void run();

private:
    void process(PcmSampleBuffer& block);
    void fail(Error error);
    void finishOnThread();
    void closeAbandoned();
    void setFinalStatus(AssetWriterStatus status);

    const std::string m_partPath;
    PcmBlockQueue m_queue;
    AudioOutputSettings m_settings;

    mutable std::mutex m_mutex; // guards m_error and m_finalPath
    std::optional<Error> m_error;
    std::string m_finalPath;
    std::function<void()> m_completion;

    std::atomic<AssetWriterStatus> m_status{AssetWriterStatus::unknown};
    std::atomic<bool> m_inputFinished{false};
    std::atomic<bool> m_finishRequested{false};
    std::atomic<bool> m_sessionStartSet{false};
    std::atomic<std::int64_t> m_sessionStartFrame{0};

    // Writer thread (and start(), before the thread exists).
    std::thread::id m_writerThread;
    UniqueFd m_partFd;
    std::unique_ptr<FragmentedMp4Muxer> m_muxer;
    std::unique_ptr<AacEncoder> m_encoder;
    bool m_headerWritten = false;
    bool m_failed = false;
    std::int64_t m_nextFrame = 0;
    int m_primingFrameCount = 1024;
};
