/*
 * Decodes an audio file from start to end just to count what comes out; the samples themselves are
 * dropped. Packets are read one by one, those of the chosen stream go to the decoder, and the
 * decoder is emptied after each. Failures before the read loop return an Error, while later ones
 * only raise errorCount and leave the counts so far in the result.
 */
#include "platform/ffmpeg/DecodedAudio.h"

#include "platform/ffmpeg/LibavPtr.h"

Result<DecodedAudio> DecodedAudio::decodeFile(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (int r = avformat_open_input(&raw, libavFileUrl(path).c_str(), nullptr, nullptr); r < 0)
        return Error{"ffmpeg", r, libavErrorText(r)};
    // On failure avformat_open_input leaves nothing to close, so ownership is taken only after it
    // succeeded.
    AvInputPtr input(raw);
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        return Error{"ffmpeg", index, "The file holds no audio."};
    const AVCodecParameters* par = input->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        return Error{"ffmpeg", AVERROR_DECODER_NOT_FOUND, "The file's audio cannot be decoded."};
    AvCodecContextPtr decoder(avcodec_alloc_context3(codec));
    AvPacketPtr packet(av_packet_alloc());
    AvFramePtr frame(av_frame_alloc());
    if (!decoder || !packet || !frame)
        return Error{"ffmpeg", AVERROR(ENOMEM), libavErrorText(AVERROR(ENOMEM))};
    if (int r = avcodec_parameters_to_context(decoder.get(), par); r < 0)
        return Error{"ffmpeg", r, libavErrorText(r)};
    decoder->pkt_timebase = input->streams[index]->time_base;
    if (int r = avcodec_open2(decoder.get(), codec, nullptr); r < 0)
        return Error{"ffmpeg", r, libavErrorText(r)};

    DecodedAudio result;
    result.codecName = codec->name;
    result.sampleRateHz = par->sample_rate;
    result.channelCount = par->ch_layout.nb_channels;
    // EAGAIN means the decoder wants the next packet and EOF that it is drained; other negative
    // results count as one error.
    auto receiveAll = [&] {
        for (;;) {
            const int r = avcodec_receive_frame(decoder.get(), frame.get());
            if (r < 0) {
                if (r != AVERROR(EAGAIN) && r != AVERROR_EOF)
                    ++result.errorCount;
                return;
            }
            // nb_samples counts per channel: a stereo frame of 1024 adds 1024, not 2048.
            result.frameCount += frame->nb_samples;
            av_frame_unref(frame.get());
        }
    };
    for (;;) {
        const int r = av_read_frame(input.get(), packet.get());
        if (r < 0) {
            if (r != AVERROR_EOF)
                ++result.errorCount;
            break;
        }
        if (packet->stream_index == index) {
            ++result.packetCount;
            if (avcodec_send_packet(decoder.get(), packet.get()) < 0)
                ++result.errorCount;
            receiveAll();
        }
        av_packet_unref(packet.get());
    }
    // The null packet starts draining; without it, frames the decoder still holds would be missing
    // from the count.
    avcodec_send_packet(decoder.get(), nullptr);
    receiveAll();
    return result;
}
