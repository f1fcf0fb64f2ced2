#pragma once

#include "platform/Result.h"
#include "platform/ffmpeg/LibavPtr.h"

#include <cstdint>
#include <memory>
#include <string>

// Writes AAC packets into an M4A of one-second fragments (empty moov, moof+mdat per second)
// through our own file descriptor, and makes each fragment durable (fdatasync) once written:
// a crash loses at most the fragment in progress. The first write error (a full disk) is final,
// as it is for the muxer: the file is cut back to its last complete fragment. Writer thread only.
class FragmentedMp4Muxer {
public:
    static constexpr std::int64_t kFragmentDurationMicroseconds = 1'000'000;

    // `fd` is open for writing at offset 0 and stays owned by the caller. Writes the header,
    // with `mark` in its metadata (see RecordingPaths::markFor).
    static Result<std::unique_ptr<FragmentedMp4Muxer>> open(int fd, const AVCodecContext& encoder,
                                                            const std::string& mark);
    ~FragmentedMp4Muxer();

    // `packet` carries times in the encoder's time base; it is left unreferenced.
    Result<void> writePacket(AVPacket& packet);
    // Writes the last fragment and the trailer.
    Result<void> finish();

    // Bytes of the file that are complete fragments and on disk.
    std::int64_t durableByteCount() const { return m_durableSize; }
    // Bytes of the header alone: a file no longer than that holds no audio.
    std::int64_t headerByteCount() const { return m_headerSize; }
    // Packets handed to the muxer and their bytes.
    std::int64_t packetCount() const { return m_packetCount; }
    std::int64_t payloadBytes() const { return m_payloadBytes; }

private:
    explicit FragmentedMp4Muxer(int fd);
    static int writeCallback(void* opaque, std::uint8_t* data, int size);
    static std::int64_t seekCallback(void* opaque, std::int64_t offset, int whence);
    // Called after each muxer call: syncs what it wrote, or on failure cuts the file back.
    Result<void> settle(int libavResult, const char* what);

    int m_fd;
    AvioContextPtr m_io; // outlives m_format, which points at it
    AvOutputPtr m_format;
    AVRational m_encoderTimeBase{1, 48000};
    std::int64_t m_position = 0;
    std::int64_t m_size = 0;
    std::int64_t m_durableSize = 0;
    std::int64_t m_headerSize = 0;
    std::int64_t m_packetCount = 0;
    std::int64_t m_payloadBytes = 0;
    int m_writeErrno = 0;
    bool m_failed = false;
};
