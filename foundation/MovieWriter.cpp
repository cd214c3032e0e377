#include "foundation/MovieWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "foundation/ReplacingFile.h"

struct MovieWriter::State {
    ReplacingFile file;
    AVFormatContext* oc = nullptr;
    AVCodecContext* enc = nullptr;
    AVStream* stream = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int width = 0, height = 0;      // of the pictures
    int evenW = 0, evenH = 0;       // of the movie (4:2:0 needs even sizes)
    std::vector<std::uint8_t> padded;
    bool pending = false;           // frame holds a picture not yet encoded
    std::int64_t pendingMs = 0;
    std::map<std::int64_t, std::int64_t> durations;  // presentation time -> duration, both in ms
    bool headerWritten = false;

    ~State()
    {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&enc);
        if (oc) {
            if (oc->pb)
                avio_closep(&oc->pb);
            avformat_free_context(oc);
        }
    }

    kvStatus failure(int av, const char* what)
    {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(av, text, sizeof text);
        return errorf("The movie could not be written (%s: %s).", what, text);
    }

    // Writes the encoder's finished packets, each with its frame's duration.
    kvStatus drain()
    {
        for (;;) {
            const int r = avcodec_receive_packet(enc, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return 0;
            if (r < 0)
                return failure(r, "encoding");
            auto d = durations.find(packet->pts);
            packet->duration = d != durations.end() ? d->second : 0;
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int w = av_interleaved_write_frame(oc, packet);
            av_packet_unref(packet);
            if (w < 0)
                return failure(w, "writing");
        }
    }

    kvStatus encodePending(std::int64_t durationMs)
    {
        if (!pending)
            return 0;
        pending = false;
        frame->pts = pendingMs;
        durations[pendingMs] = std::max<std::int64_t>(durationMs, 1);
        const int r = avcodec_send_frame(enc, frame);
        if (r < 0)
            return failure(r, "encoding");
        return drain();
    }
};

MovieWriter::MovieWriter() = default;
MovieWriter::~MovieWriter() = default;

kvStatus MovieWriter::start(fileT& target, int width, int height)
{
    s_ = std::make_unique<State>();
    State& s = *s_;
    if (width < 1 || height < 1)
        return kStatusError;
    // H.264's largest frames (level 6.2): 139264 macroblocks of 16 x 16
    // pixels, 8192 x 4320 pixels, and at most 1055 macroblocks a side. The
    // encoder would take larger ones and the memory they need, but no player
    // shows them.
    constexpr std::int64_t mostMacroblocks = 139264, mostSide = 1055;
    const std::int64_t across = (std::int64_t(width) + 15) / 16, down = (std::int64_t(height) + 15) / 16;
    if (across * down > mostMacroblocks || across > mostSide || down > mostSide)
        return errorf("The movie cannot be written: its frames would be %@ x %@ pixels, more than an H.264 movie "
                      "holds (at most 8192 x 4320 pixels, or 16880 pixels a side). Export it at a lower zoom.",
                      width, height);
    if (kvStatus st = s.file.open(target))
        return st;
    const std::string& path = s.file.temporaryPath();
    s.width = width;
    s.height = height;
    s.evenW = (width + 1) & ~1;
    s.evenH = (height + 1) & ~1;
    // The encoder's report of its settings is not for the user.
    if (av_log_get_level() > AV_LOG_WARNING)
        av_log_set_level(AV_LOG_WARNING);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec)
        return errorf("The movie could not be written (no H.264 encoder).");
    int r = avformat_alloc_output_context2(&s.oc, nullptr, "mov", path.c_str());
    if (r < 0 || !s.oc)
        return s.failure(r, "container");
    s.stream = avformat_new_stream(s.oc, nullptr);
    s.enc = avcodec_alloc_context3(codec);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.stream || !s.enc || !s.frame || !s.packet)
        return kMacMemFullErr;
    s.enc->width = s.evenW;
    s.enc->height = s.evenH;
    s.enc->pix_fmt = AV_PIX_FMT_YUV420P;
    s.enc->time_base = AVRational{1, 1000};
    s.enc->gop_size = 12;
    s.enc->max_b_frames = 0;  // presentation order is decoding order
    if (s.oc->oformat->flags & AVFMT_GLOBALHEADER)
        s.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(s.enc->priv_data, "preset", "medium", 0);
    av_opt_set(s.enc->priv_data, "crf", "18", 0);
    if ((r = avcodec_open2(s.enc, codec, nullptr)) < 0)
        return s.failure(r, "encoder");
    s.stream->time_base = s.enc->time_base;
    if ((r = avcodec_parameters_from_context(s.stream->codecpar, s.enc)) < 0)
        return s.failure(r, "encoder");
    if ((r = avio_open(&s.oc->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
        return s.failure(r, "file");
    if (!metadata_.empty()) {
        av_opt_set(s.oc->priv_data, "movflags", "use_metadata_tags", 0);
        for (const auto& [key, value] : metadata_)
            av_dict_set(&s.oc->metadata, key.c_str(), value.c_str(), 0);
    }
    if (trackTimeScale_ > 0)
        av_opt_set_int(s.oc->priv_data, "video_track_timescale", trackTimeScale_, 0);
    if ((r = avformat_write_header(s.oc, nullptr)) < 0)
        return s.failure(r, "header");
    s.headerWritten = true;
    s.frame->format = AV_PIX_FMT_YUV420P;
    s.frame->width = s.evenW;
    s.frame->height = s.evenH;
    if ((r = av_frame_get_buffer(s.frame, 0)) < 0)
        return s.failure(r, "picture");
    s.sws = sws_getContext(s.evenW, s.evenH, AV_PIX_FMT_RGB24, s.evenW, s.evenH, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                           nullptr, nullptr, nullptr);
    if (!s.sws)
        return kStatusError;
    s.padded.assign(std::size_t(s.evenW) * s.evenH * 3, 0);
    return 0;
}

std::int64_t MovieWriter::longestFrameMs() const
{
    if (!s_ || !s_->headerWritten || !s_->stream || s_->stream->time_base.num <= 0 || s_->stream->time_base.den <= 0)
        return 0;
    const AVRational unit = s_->stream->time_base;
    return std::int64_t(INT32_MAX) * unit.num * 1000 / unit.den;
}

kvStatus MovieWriter::append(const std::uint8_t* rgb, std::int64_t ms)
{
    if (!s_ || !s_->headerWritten)
        return kStatusError;
    State& s = *s_;
    if (s.pending && ms <= s.pendingMs)
        ms = s.pendingMs + 1;  // two frames never share a time
    if (kvStatus st = s.encodePending(ms - s.pendingMs))
        return st;
    // An odd width or height is made even by repeating the last column or row.
    for (int y = 0; y < s.evenH; ++y) {
        const std::uint8_t* from = rgb + std::size_t(std::min(y, s.height - 1)) * s.width * 3;
        std::uint8_t* to = s.padded.data() + std::size_t(y) * s.evenW * 3;
        std::memcpy(to, from, std::size_t(s.width) * 3);
        if (s.evenW > s.width)
            std::memcpy(to + s.width * 3, from + (s.width - 1) * 3, 3);
    }
    if (int r = av_frame_make_writable(s.frame); r < 0)
        return s.failure(r, "picture");
    const std::uint8_t* src[1] = {s.padded.data()};
    const int srcStride[1] = {s.evenW * 3};
    sws_scale(s.sws, src, srcStride, 0, s.evenH, s.frame->data, s.frame->linesize);
    s.pending = true;
    s.pendingMs = ms;
    return 0;
}

kvStatus MovieWriter::finish(std::int64_t endMs)
{
    if (!s_ || !s_->headerWritten)
        return kStatusError;
    State& s = *s_;
    if (kvStatus st = s.encodePending(endMs - s.pendingMs))
        return st;
    int r = avcodec_send_frame(s.enc, nullptr);
    if (r < 0)
        return s.failure(r, "encoding");
    if (kvStatus st = s.drain())
        return st;
    if ((r = av_write_trailer(s.oc)) < 0)
        return s.failure(r, "trailer");
    if ((r = avio_closep(&s.oc->pb)) < 0)
        return s.failure(r, "file");
    s.headerWritten = false;
    return s.file.commit(0, 0);
}
