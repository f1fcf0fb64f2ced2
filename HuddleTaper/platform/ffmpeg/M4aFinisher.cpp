#include "platform/ffmpeg/M4aFinisher.h"

#include "platform/ffmpeg/DecodedAudio.h"
#include "platform/ffmpeg/LibavPtr.h"
#include "platform/ffmpeg/PosixFile.h"
#include "platform/ffmpeg/RecordingPaths.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

Error remuxError(int code) {
    return Error{"ffmpeg", code, "Could not finish the recording: " + libavErrorText(code)};
}

// The remuxed file must decode cleanly to the fragmented file's audio minus the trimmed
// priming; one packet less is allowed for a damaged tail the remux left out.
bool matches(const DecodedAudio& fragmented, const DecodedAudio& remuxed, int priming) {
    if (remuxed.errorCount != 0 || remuxed.frameCount > fragmented.frameCount)
        return false;
    const std::int64_t expected = std::max<std::int64_t>(fragmented.frameCount - priming, 0);
    return remuxed.frameCount + 1024 >= expected;
}

// When the writer knows what it wrote, the remuxed file is checked against that, and the
// fragmented file need not be decoded as well (a second full decode, ~2 CPU s per hour).
bool matchesWritten(const DecodedAudio& remuxed, std::int64_t writtenFrames) {
    return remuxed.errorCount == 0 && remuxed.frameCount <= writtenFrames + 1024 &&
           remuxed.frameCount + 1024 >= writtenFrames;
}

} // namespace

Result<void> M4aFinisher::remux(const std::string& from, const std::string& to,
                                int primingFrameCount,
                                std::optional<std::int64_t> exactFrameCount) {
    AVFormatContext* rawIn = nullptr;
    if (int r = avformat_open_input(&rawIn, libavFileUrl(from).c_str(), nullptr, nullptr); r < 0)
        return remuxError(r);
    AvInputPtr input(rawIn);
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        return remuxError(index);
    AVStream* inStream = input->streams[index];

    // Claim the name first: never write over something that appeared there.
    {
        UniqueFd claim(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!claim.valid())
            return PosixFile::osError(errno);
    }
    AVFormatContext* rawOut = nullptr;
    const std::string url = libavFileUrl(to);
    if (int r = avformat_alloc_output_context2(&rawOut, nullptr, "ipod", url.c_str()); r < 0)
        return remuxError(r);
    AvOutputPtr output(rawOut);
    AVStream* outStream = avformat_new_stream(output.get(), nullptr);
    if (!outStream)
        return remuxError(AVERROR(ENOMEM));
    if (int r = avcodec_parameters_copy(outStream->codecpar, inStream->codecpar); r < 0)
        return remuxError(r);
    outStream->codecpar->codec_tag = 0;
    outStream->time_base = inStream->time_base;
    if (int r = avio_open(&output->pb, url.c_str(), AVIO_FLAG_WRITE); r < 0)
        return remuxError(r);

    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int header = avformat_write_header(output.get(), &options);
    av_dict_free(&options);
    if (header < 0)
        return remuxError(header);

    const AVRational sampleTime{
        1, inStream->codecpar->sample_rate > 0 ? inStream->codecpar->sample_rate : 48000};
    // Starting the track at minus the priming makes the muxer write an edit list that skips it.
    const std::int64_t priming = av_rescale_q(primingFrameCount, sampleTime, inStream->time_base);
    AvPacketPtr held(av_packet_alloc());
    AvPacketPtr packet(av_packet_alloc());
    if (!held || !packet)
        return remuxError(AVERROR(ENOMEM));
    bool holding = false;
    auto writeHeld = [&]() -> int {
        av_packet_rescale_ts(held.get(), inStream->time_base, outStream->time_base);
        const int r = av_write_frame(output.get(), held.get());
        av_packet_unref(held.get());
        holding = false;
        return r;
    };
    for (;;) {
        const int r = av_read_frame(input.get(), packet.get());
        if (r < 0)
            break; // the end, or a damaged tail: keep what was read
        if (packet->stream_index != index || (packet->flags & AV_PKT_FLAG_CORRUPT)) {
            av_packet_unref(packet.get());
            continue;
        }
        packet->stream_index = 0;
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= priming;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= priming;
        packet->pos = -1;
        if (holding) {
            // Fragments do not carry each sample's duration; the next start gives it.
            if (held->duration <= 0 && packet->pts != AV_NOPTS_VALUE && held->pts != AV_NOPTS_VALUE)
                held->duration = packet->pts - held->pts;
            if (int w = writeHeld(); w < 0)
                return remuxError(w);
        }
        av_packet_move_ref(held.get(), packet.get());
        holding = true;
    }
    if (holding) {
        // A sample without a duration would fall outside the edit list and never be played.
        if (held->duration <= 0)
            held->duration = av_rescale_q(
                inStream->codecpar->frame_size > 0 ? inStream->codecpar->frame_size : 1024,
                sampleTime, inStream->time_base);
        // The last coder frame is only partly audio; end the track on the frames written.
        if (exactFrameCount && held->pts != AV_NOPTS_VALUE) {
            const std::int64_t end =
                av_rescale_q(*exactFrameCount, sampleTime, inStream->time_base);
            const std::int64_t duration = end - held->pts;
            if (duration > 0 && duration <= held->duration)
                held->duration = duration;
        }
        if (int w = writeHeld(); w < 0)
            return remuxError(w);
    }
    if (int r = av_write_trailer(output.get()); r < 0)
        return remuxError(r);
    if (int r = avio_closep(&output->pb); r < 0)
        return remuxError(r);
    return {};
}

Result<M4aFinisher::Finished> M4aFinisher::finish(const std::string& partPath,
                                                  const std::string& finalPath,
                                                  int primingFrameCount,
                                                  std::optional<std::int64_t> exactFrameCount) {
    // What cannot be read as audio is left where it is: nothing is placed or deleted. A file
    // this process just wrote (its frame count known) is not decoded here.
    std::optional<DecodedAudio> fragmented;
    if (!exactFrameCount) {
        auto decoded = DecodedAudio::decodeFile(partPath);
        if (!decoded)
            return decoded.error();
        fragmented = *decoded;
    }

    const std::string temp = RecordingPaths::finishingPath(finalPath);
    ::unlink(temp.c_str()); // an unverified copy from an earlier attempt
    auto made = remux(partPath, temp, primingFrameCount, exactFrameCount);
    if (made.ok() && PosixFile::fsyncPath(temp).ok()) {
        auto remuxed = DecodedAudio::decodeFile(temp);
        if (remuxed.ok() && (fragmented ? matches(*fragmented, *remuxed, primingFrameCount)
                                        : matchesWritten(*remuxed, *exactFrameCount))) {
            auto placed = PosixFile::placeRecording(temp, finalPath, partPath);
            if (placed.ok()) {
                // Until the rename is on disk the fragmented file stays; recovery knows a
                // leftover whose finished file is already in place.
                if (PosixFile::fsyncDirectoryOf(finalPath).ok()) {
                    ::unlink(partPath.c_str());
                    PosixFile::fsyncDirectoryOf(finalPath);
                }
                return Finished{*placed, true, remuxed->frameCount};
            }
        }
    }
    ::unlink(temp.c_str());

    // Keep the fragmented file as the recording.
    if (!fragmented) {
        auto decoded = DecodedAudio::decodeFile(partPath);
        if (!decoded)
            return decoded.error();
        fragmented = *decoded;
    }
    if (auto synced = PosixFile::fsyncPath(partPath); !synced)
        return synced.error();
    auto placed = PosixFile::placeRecording(partPath, finalPath, partPath);
    if (!placed)
        return placed.error();
    PosixFile::fsyncDirectoryOf(finalPath);
    return Finished{*placed, false, fragmented->frameCount};
}
