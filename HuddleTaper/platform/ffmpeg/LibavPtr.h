#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <memory>
#include <string>

// Owning handles for the libav objects this folder creates; each is wrapped the moment it exists.
struct AvCodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct AvFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct AvPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct AvInputClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
// An output context whose pb, when not custom, was opened with avio_open.
struct AvOutputFree {
    void operator()(AVFormatContext* c) const {
        if (c->pb && !(c->flags & AVFMT_FLAG_CUSTOM_IO))
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct AvioContextFree {
    void operator()(AVIOContext* c) const {
        av_freep(&c->buffer);
        avio_context_free(&c);
    }
};
struct AvDictionaryFree {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextFree>;
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketFree>;
using AvInputPtr = std::unique_ptr<AVFormatContext, AvInputClose>;
using AvOutputPtr = std::unique_ptr<AVFormatContext, AvOutputFree>;
using AvioContextPtr = std::unique_ptr<AVIOContext, AvioContextFree>;

inline std::string libavErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// libav reports every failure to us as a value; its own log lines would only clutter stderr.
inline void silenceLibavLog() {
    av_log_set_level(AV_LOG_QUIET);
}

// libav paths always go through the file protocol, so no file name is read as a protocol.
inline std::string libavFileUrl(const std::string& path) {
    return "file:" + path;
}
