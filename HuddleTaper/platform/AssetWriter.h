#pragma once

#include "AudioBuffer.h"
#include "Result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Settings of the single audio track.
struct AudioOutputSettings {
    static constexpr std::uint32_t kFormatMPEG4AAC = 0x61616320; // 'aac '
    std::uint32_t formatID = kFormatMPEG4AAC;
    int sampleRateHz = 48000;
    int channelCount = 2;
    int encoderBitRate = 256000;
};

// A block of interleaved PCM with its presentation time in time-scale units.
struct PcmSampleBuffer {
    AudioStreamDescription description;
    std::vector<float> samples; // interleaved, frameCount * channels
    std::int64_t frameCount = 0;
    std::int64_t presentationTimeValue = 0;
    std::int32_t timeScale = 48000;
};

enum class AssetWriterStatus { unknown, writing, completed, failed, cancelled };

// The writer's one input. Engine queue only; never blocks.
class AssetWriterInput {
public:
    virtual ~AssetWriterInput() = default;
    virtual void setExpectsMediaDataInRealTime(bool realTime) = 0;
    // False while the writer's queue is full.
    virtual bool isReadyForMoreMediaData() const = 0;
    virtual bool appendSampleBuffer(PcmSampleBuffer buffer) = 0;
    // The same for a caller that fills block after block: on return `buffer` holds the storage
    // of a block the writer is done with, or is empty, so the next block needs no allocation.
    virtual bool appendReusingStorage(PcmSampleBuffer& buffer) {
        const bool appended = appendSampleBuffer(std::move(buffer));
        buffer = PcmSampleBuffer{};
        return appended;
    }
    virtual void markAsFinished() = 0;
};

// Encodes into one file. Created for a path that must not exist yet. The engine queue drives it;
// status(), error() and path() may be read from any thread. After finishWriting, path() is
// where the recording ended up (a writer may have to move it to a free name).
class AssetWriter {
public:
    virtual ~AssetWriter() = default;
    virtual std::string path() const = 0;
    virtual std::shared_ptr<AssetWriterInput> makeInput(const AudioOutputSettings& settings) = 0;
    virtual bool canAddInput(const std::shared_ptr<AssetWriterInput>& input) const = 0;
    virtual void addInput(std::shared_ptr<AssetWriterInput> input) = 0;
    virtual bool startWriting() = 0;
    virtual void startSessionAtSourceTime(std::int64_t value, std::int32_t timeScale) = 0;
    virtual AssetWriterStatus status() const = 0;
    virtual std::optional<Error> error() const = 0;
    // Completion runs once, on the writer's own thread, after the final status is set.
    virtual void finishWriting(std::function<void()> completion) = 0;
    virtual void cancelWriting() = 0;
};

// What recovery did in one folder.
struct RecoveryReport {
    std::vector<std::string> finished; // recordings finished, each to be logged
    std::vector<std::string> lost;     // leftovers that held no audio and were removed
    // What recovery has to say: audio it could not keep, a leftover it moved aside, a file it
    // left alone. One sentence or two, already naming the file where that matters.
    struct Notice {
        std::string path;    // the recording or file it is about
        std::string message; // the text shown and logged
        // When not empty: the notice is about a file that stays where it is, and is said only
        // the first time this key (the file's identity) is met.
        std::string onceKey;
    };
    std::vector<Notice> notices;
};

class AssetWriterFactory {
public:
    virtual ~AssetWriterFactory() = default;
    // Fails when the file exists already or cannot be created.
    virtual Result<std::unique_ptr<AssetWriter>> makeWriter(const std::string& path) = 0;

    // Finishes the recordings that a process left unfinished in `folder` (it crashed or was
    // killed while writing), exactly as finishWriting would, and returns the paths of the
    // finished files. Only the user's own files that carry the writer's mark are touched;
    // recordings that a live writer still holds are left alone, and nothing is deleted before
    // its replacement has been verified. Leftovers that provably hold no audio are removed and
    // listed in `lost`; damaged ones keep every whole fragment, and one that cannot be
    // finished is moved aside once, never deleted.
    // Blocking (it reads each file's index, about a second of file reads per hour of audio):
    // call it off the main thread and the engine queue.
    virtual std::vector<std::string> recoverUnfinishedRecordings(const std::string& folder,
                                                                 std::vector<std::string>& lost) {
        (void)lost;
        return recoverUnfinishedRecordings(folder);
    }
    virtual std::vector<std::string> recoverUnfinishedRecordings(const std::string& folder) {
        (void)folder;
        return {};
    }
    // As above, with what could not be kept or was left alone said in `notices`.
    virtual RecoveryReport recoverLeftovers(const std::string& folder) {
        RecoveryReport report;
        report.finished = recoverUnfinishedRecordings(folder, report.lost);
        return report;
    }
};
