// The FFmpeg functions the program's movie readers and writers call, bound on
// first use. The program is not linked with FFmpeg's libraries: loading them
// (and the hundred codec libraries they bring) at every start would cost more
// than the rest of the start together, and only movies need them. Each
// function here has the name and type FFmpeg's headers declare; the first
// call of any of them opens libavutil, libavcodec, libavformat and libswscale
// (the versions the headers belong to), and each function finds its own entry
// in its library once. Where the libraries cannot be opened, every function
// answers as FFmpeg does on failure (null, or AVERROR(ENOSYS)), so a movie
// then fails to open or to be written with the program's usual message.
#include <array>
#include <cerrno>
#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/version.h>
#include <libswscale/swscale.h>
#include <libswscale/version.h>
}

namespace {

enum Library { kAvUtil, kAvCodec, kAvFormat, kSwScale, kLibraries };

void* library(Library which)
{
    static const std::array<void*, kLibraries> handles = [] {
        static const char* const names[kLibraries] = {
            "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
            "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
            "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
            "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
        };
        std::array<void*, kLibraries> h{};
        for (int i = 0; i < kLibraries; ++i)
            h[std::size_t(i)] = ::dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
        return h;
    }();
    return handles[std::size_t(which)];
}

void* entry(Library which, const char* name)
{
    void* h = library(which);
    return h ? ::dlsym(h, name) : nullptr;
}

} // namespace

// A function of library `lib` that answers `failure` when it cannot be found.
#define KD_AV_FUNCTION(lib, result, failure, name, params, args)                          \
    result name params                                                                    \
    {                                                                                     \
        using Function = result(*) params;                                                \
        static const Function f = reinterpret_cast<Function>(entry(lib, #name));          \
        return f ? f args : failure;                                                      \
    }
// The same for a function without a result.
#define KD_AV_PROCEDURE(lib, name, params, args)                                          \
    void name params                                                                      \
    {                                                                                     \
        using Function = void(*) params;                                                  \
        static const Function f = reinterpret_cast<Function>(entry(lib, #name));          \
        if (f)                                                                            \
            f args;                                                                       \
    }

constexpr int kNoLibrary = AVERROR(ENOSYS);

extern "C" {

// ---- libavutil
KD_AV_FUNCTION(kAvUtil, int, kNoLibrary, av_compare_ts,
               (int64_t ts_a, AVRational tb_a, int64_t ts_b, AVRational tb_b), (ts_a, tb_a, ts_b, tb_b))
KD_AV_FUNCTION(kAvUtil, AVDictionaryEntry*, nullptr, av_dict_get,
               (const AVDictionary* m, const char* key, const AVDictionaryEntry* prev, int flags),
               (m, key, prev, flags))
KD_AV_FUNCTION(kAvUtil, int, kNoLibrary, av_dict_set, (AVDictionary** pm, const char* key, const char* value, int flags),
               (pm, key, value, flags))
KD_AV_PROCEDURE(kAvUtil, av_dict_free, (AVDictionary** m), (m))
KD_AV_FUNCTION(kAvUtil, AVFrame*, nullptr, av_frame_alloc, (void), ())
KD_AV_PROCEDURE(kAvUtil, av_frame_free, (AVFrame** frame), (frame))
KD_AV_FUNCTION(kAvUtil, int, kNoLibrary, av_frame_get_buffer, (AVFrame* frame, int align), (frame, align))
KD_AV_FUNCTION(kAvUtil, int, kNoLibrary, av_frame_make_writable, (AVFrame* frame), (frame))
KD_AV_PROCEDURE(kAvUtil, av_frame_move_ref, (AVFrame* dst, AVFrame* src), (dst, src))
KD_AV_PROCEDURE(kAvUtil, av_frame_unref, (AVFrame* frame), (frame))
KD_AV_FUNCTION(kAvUtil, int, 0, av_get_bits_per_pixel, (const AVPixFmtDescriptor* pixdesc), (pixdesc))
KD_AV_FUNCTION(kAvUtil, int, AV_LOG_QUIET, av_log_get_level, (void), ())
KD_AV_PROCEDURE(kAvUtil, av_log_set_level, (int level), (level))
KD_AV_FUNCTION(kAvUtil, int, kNoLibrary, av_opt_set, (void* obj, const char* name, const char* val, int search_flags),
               (obj, name, val, search_flags))
KD_AV_FUNCTION(kAvUtil, int, kNoLibrary, av_opt_set_int, (void* obj, const char* name, int64_t val, int search_flags),
               (obj, name, val, search_flags))
KD_AV_FUNCTION(kAvUtil, const AVPixFmtDescriptor*, nullptr, av_pix_fmt_desc_get, (enum AVPixelFormat pix_fmt),
               (pix_fmt))
KD_AV_FUNCTION(kAvUtil, int64_t, 0, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))
KD_AV_FUNCTION(kAvUtil, int, kNoLibrary, av_strerror, (int errnum, char* errbuf, size_t errbuf_size),
               (errnum, errbuf, errbuf_size))

// ---- libavcodec
KD_AV_FUNCTION(kAvCodec, AVPacket*, nullptr, av_packet_alloc, (void), ())
KD_AV_PROCEDURE(kAvCodec, av_packet_free, (AVPacket** pkt), (pkt))
KD_AV_PROCEDURE(kAvCodec, av_packet_rescale_ts, (AVPacket* pkt, AVRational tb_src, AVRational tb_dst),
                (pkt, tb_src, tb_dst))
KD_AV_PROCEDURE(kAvCodec, av_packet_unref, (AVPacket* pkt), (pkt))
KD_AV_FUNCTION(kAvCodec, AVCodecContext*, nullptr, avcodec_alloc_context3, (const AVCodec* codec), (codec))
KD_AV_FUNCTION(kAvCodec, const AVCodec*, nullptr, avcodec_find_decoder, (enum AVCodecID id), (id))
KD_AV_FUNCTION(kAvCodec, const AVCodec*, nullptr, avcodec_find_encoder, (enum AVCodecID id), (id))
KD_AV_PROCEDURE(kAvCodec, avcodec_flush_buffers, (AVCodecContext* avctx), (avctx))
KD_AV_PROCEDURE(kAvCodec, avcodec_free_context, (AVCodecContext** avctx), (avctx))
KD_AV_FUNCTION(kAvCodec, int, kNoLibrary, avcodec_open2,
               (AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options), (avctx, codec, options))
KD_AV_FUNCTION(kAvCodec, int, kNoLibrary, avcodec_parameters_copy,
               (AVCodecParameters* dst, const AVCodecParameters* src), (dst, src))
KD_AV_FUNCTION(kAvCodec, int, kNoLibrary, avcodec_parameters_from_context,
               (AVCodecParameters* par, const AVCodecContext* codec), (par, codec))
KD_AV_FUNCTION(kAvCodec, int, kNoLibrary, avcodec_parameters_to_context,
               (AVCodecContext* codec, const AVCodecParameters* par), (codec, par))
KD_AV_FUNCTION(kAvCodec, int, kNoLibrary, avcodec_receive_frame, (AVCodecContext* avctx, AVFrame* frame),
               (avctx, frame))
KD_AV_FUNCTION(kAvCodec, int, kNoLibrary, avcodec_receive_packet, (AVCodecContext* avctx, AVPacket* avpkt),
               (avctx, avpkt))
KD_AV_FUNCTION(kAvCodec, int, kNoLibrary, avcodec_send_frame, (AVCodecContext* avctx, const AVFrame* frame),
               (avctx, frame))
KD_AV_FUNCTION(kAvCodec, int, kNoLibrary, avcodec_send_packet, (AVCodecContext* avctx, const AVPacket* avpkt),
               (avctx, avpkt))

// ---- libavformat
KD_AV_FUNCTION(kAvFormat, int, kNoLibrary, av_find_best_stream,
               (AVFormatContext* ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
                const AVCodec** decoder_ret, int flags),
               (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags))
KD_AV_FUNCTION(kAvFormat, int, -1, av_index_search_timestamp, (AVStream* st, int64_t timestamp, int flags),
               (st, timestamp, flags))
KD_AV_FUNCTION(kAvFormat, int, kNoLibrary, av_interleaved_write_frame, (AVFormatContext* s, AVPacket* pkt), (s, pkt))
KD_AV_FUNCTION(kAvFormat, int, kNoLibrary, av_read_frame, (AVFormatContext* s, AVPacket* pkt), (s, pkt))
KD_AV_FUNCTION(kAvFormat, int, kNoLibrary, av_seek_frame,
               (AVFormatContext* s, int stream_index, int64_t timestamp, int flags), (s, stream_index, timestamp, flags))
KD_AV_FUNCTION(kAvFormat, int, kNoLibrary, av_write_trailer, (AVFormatContext* s), (s))
KD_AV_FUNCTION(kAvFormat, int, kNoLibrary, avformat_alloc_output_context2,
               (AVFormatContext** ctx, const AVOutputFormat* oformat, const char* format_name, const char* filename),
               (ctx, oformat, format_name, filename))
KD_AV_PROCEDURE(kAvFormat, avformat_close_input, (AVFormatContext** s), (s))
KD_AV_FUNCTION(kAvFormat, int, kNoLibrary, avformat_find_stream_info, (AVFormatContext* ic, AVDictionary** options),
               (ic, options))
KD_AV_PROCEDURE(kAvFormat, avformat_free_context, (AVFormatContext* s), (s))
KD_AV_FUNCTION(kAvFormat, const AVIndexEntry*, nullptr, avformat_index_get_entry, (AVStream* st, int idx), (st, idx))
KD_AV_FUNCTION(kAvFormat, int, 0, avformat_index_get_entries_count, (const AVStream* st), (st))
KD_AV_FUNCTION(kAvFormat, AVStream*, nullptr, avformat_new_stream, (AVFormatContext* s, const AVCodec* c), (s, c))
KD_AV_FUNCTION(kAvFormat, int, kNoLibrary, avformat_open_input,
               (AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
               (ps, url, fmt, options))
KD_AV_FUNCTION(kAvFormat, int, kNoLibrary, avformat_write_header, (AVFormatContext* s, AVDictionary** options),
               (s, options))
KD_AV_FUNCTION(kAvFormat, int, kNoLibrary, avio_closep, (AVIOContext** s), (s))
KD_AV_FUNCTION(kAvFormat, int, kNoLibrary, avio_open, (AVIOContext** s, const char* url, int flags), (s, url, flags))

// ---- libswscale
KD_AV_FUNCTION(kSwScale, struct SwsContext*, nullptr, sws_alloc_context, (void), ())
KD_AV_FUNCTION(kSwScale, int, kNoLibrary, sws_init_context,
               (struct SwsContext* sws_context, SwsFilter* srcFilter, SwsFilter* dstFilter),
               (sws_context, srcFilter, dstFilter))
KD_AV_PROCEDURE(kSwScale, sws_freeContext, (struct SwsContext* swsContext), (swsContext))
KD_AV_FUNCTION(kSwScale, struct SwsContext*, nullptr, sws_getCachedContext,
               (struct SwsContext* context, int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
                enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
                const double* param),
               (context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
KD_AV_FUNCTION(kSwScale, struct SwsContext*, nullptr, sws_getContext,
               (int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH, enum AVPixelFormat dstFormat,
                int flags, SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param),
               (srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
KD_AV_FUNCTION(kSwScale, int, 0, sws_isSupportedInput, (enum AVPixelFormat pix_fmt), (pix_fmt))
KD_AV_FUNCTION(kSwScale, int, kNoLibrary, sws_scale,
               (struct SwsContext* c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
                int srcSliceH, uint8_t* const dst[], const int dstStride[]),
               (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride))

} // extern "C"
