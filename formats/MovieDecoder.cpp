#include "formats/MovieDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <type_traits>
#include <utility>

#include <immintrin.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/dispatch.h"
#include "platform/format.h"
#include "platform/qt/pictures/pictureReadingLimit.h"

namespace {

// Pictures of more pixels than this are refused rather than converted.
constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;
// Requests at most this far ahead of the frame shown decode on without a
// seek: a seek empties the decoder's pipeline, which costs more than the few
// frames it would skip.
constexpr double kForwardSeconds = 1.0;

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FrameRef = std::unique_ptr<AVFrame, FrameFree>;

// swscale's vector code stores whole blocks of pixels, also past the end of a
// row and of the picture; it writes into a buffer of FFmpeg's own alignment, a
// stride rounded up to it and spare rows below the picture.
constexpr int kScaleAlign = 64;
constexpr int kSpareRows = 2;

struct AlignedFree {
    void operator()(std::uint8_t* p) const { ::operator delete(p, std::align_val_t(kScaleAlign)); }
};

// Red, green and blue of n RGBA pixels into three planes.
void splitRgbaScalar(const std::uint8_t* __restrict s, std::uint8_t* __restrict r, std::uint8_t* __restrict g,
                     std::uint8_t* __restrict b, std::int64_t n)
{
    for (std::int64_t k = 0; k < n; ++k, s += 4) {
        r[k] = s[0];
        g[k] = s[1];
        b[k] = s[2];
    }
}

// Sixteen pixels a step: each 4-pixel vector is shuffled into its reds,
// greens, blues and alphas, and the four are transposed.
__attribute__((target("ssse3"))) void splitRgbaSsse3(const std::uint8_t* s, std::uint8_t* r, std::uint8_t* g,
                                                     std::uint8_t* b, std::int64_t n)
{
    const __m128i order = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    std::int64_t k = 0;
    for (; k + 16 <= n; k += 16, s += 64) {
        const __m128i v0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), order);
        const __m128i v1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)), order);
        const __m128i v2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32)), order);
        const __m128i v3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48)), order);
        const __m128i lo01 = _mm_unpacklo_epi32(v0, v1), hi01 = _mm_unpackhi_epi32(v0, v1);
        const __m128i lo23 = _mm_unpacklo_epi32(v2, v3), hi23 = _mm_unpackhi_epi32(v2, v3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + k), _mm_unpacklo_epi64(lo01, lo23));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g + k), _mm_unpackhi_epi64(lo01, lo23));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + k), _mm_unpacklo_epi64(hi01, hi23));
    }
    splitRgbaScalar(s, r + k, g + k, b + k, n - k);
}

void splitRgba(const std::uint8_t* s, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::int64_t n)
{
    static const bool vector = __builtin_cpu_supports("ssse3");
    if (vector)
        splitRgbaSsse3(s, r, g, b, n);
    else
        splitRgbaScalar(s, r, g, b, n);
}

// Whether a file of fileBytes can hold a picture of width x height in the
// pixel format (the bits a coded sample states when the format gives none):
// as the picture road judges a picture file, with the RGBA copy the program
// converts it to as its decoded size.
bool frameJustified(int width, int height, int format, int codedBits, std::int64_t fileBytes)
{
    const std::int64_t pixels = std::int64_t(width) * height;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(format));
    int bits = d ? av_get_bits_per_pixel(d) : 0;
    if (bits <= 0)
        bits = codedBits > 0 ? codedBits : 8;
    return kv::qt::pictureJustifiedBy(pixels * 4, pixels * bits / 8, fileBytes);
}

std::int64_t framePts(const AVFrame* f)
{
    return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
}

} // namespace

struct MovieDecoder::State {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    // The RGBA converters of pictures of one width and format, one for each
    // height of source rows a band is converted from.
    std::map<int, SwsContext*> sws;
    std::unique_ptr<std::uint8_t, AlignedFree> scaled;  // what swscale writes, kScaleAlign-aligned
    std::size_t scaledBytes = 0;
    int swsWidth = -1, swsFormat = -1;  // what the converters convert
    AVPacket* pkt = nullptr;
    int stream = -1;
    AVRational tb{1, 1};
    std::int64_t start = 0;      // presentation time of the movie's start, stream units
    std::int64_t fileBytes = 0;  // the file's size
    FrameRef cur, ahead;         // the frame shown last, and the next one when decoded
    std::int64_t curPts = 0, aheadPts = 0, lastPts = AV_NOPTS_VALUE;
    bool drained = false;        // every frame of the stream was delivered
    // The time of the first frame that decodes from the movie's start, once
    // found: later than start when the first frames are damaged. Earlier times
    // show this frame, without seeking back to look for one before it.
    std::optional<std::int64_t> firstShown;

    void freeConverters()
    {
        for (auto& entry : sws)
            sws_freeContext(entry.second);
        sws.clear();
    }

    // The RGBA converter of pictures of this width and format and rows source
    // rows, made once for each (all made again when the width or the format
    // changes). It converts in row slices on threads of its own, beside the
    // decoder's, each slice the rows a whole-picture conversion gives.
    SwsContext* converterFor(int width, int rows, int format)
    {
        if (swsWidth != width || swsFormat != format) {
            freeConverters();
            swsWidth = width;
            swsFormat = format;
        }
        if (auto found = sws.find(rows); found != sws.end())
            return found->second;
        SwsContext* c = sws_alloc_context();
        if (!c)
            return nullptr;
        const std::int64_t threads = conversionThreads > 0 ? conversionThreads
                                                           : std::max(1, std::min(kv::dispatch::concurrency(), 16));
        if (av_opt_set_int(c, "srcw", width, 0) < 0 || av_opt_set_int(c, "srch", rows, 0) < 0 ||
            av_opt_set_int(c, "src_format", format, 0) < 0 || av_opt_set_int(c, "dstw", width, 0) < 0 ||
            av_opt_set_int(c, "dsth", rows, 0) < 0 || av_opt_set_int(c, "dst_format", AV_PIX_FMT_RGBA, 0) < 0 ||
            av_opt_set_int(c, "sws_flags", SWS_BILINEAR, 0) < 0 || av_opt_set_int(c, "threads", threads, 0) < 0 ||
            sws_init_context(c, nullptr, nullptr) < 0) {
            sws_freeContext(c);
            return nullptr;
        }
        sws.emplace(rows, c);
        return c;
    }

    ~State()
    {
        freeConverters();
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }

    // The next frame in presentation order; none after the last.
    FrameRef next()
    {
        FrameRef f(av_frame_alloc());
        if (!f)
            return nullptr;
        for (;;) {
            const int r = avcodec_receive_frame(dec, f.get());
            if (r == 0 && (f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT) != 0)) {
                // A picture its decoder reports damaged is not shown, as a
                // damaged picture file is not.
                av_frame_unref(f.get());
                continue;
            }
            if (r == 0) {
                std::int64_t p = framePts(f.get());
                if (p == AV_NOPTS_VALUE)
                    p = lastPts == AV_NOPTS_VALUE ? start : lastPts + 1;
                f->best_effort_timestamp = p;
                lastPts = p;
                return f;
            }
            if (r != AVERROR(EAGAIN))
                return nullptr;
            const int rd = av_read_frame(fmt, pkt);
            if (rd < 0) {
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            if (pkt->stream_index == stream)
                avcodec_send_packet(dec, pkt);
            av_packet_unref(pkt);
        }
    }

    void seekTo(std::int64_t ts)
    {
        av_seek_frame(fmt, stream, ts, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(dec);
        cur.reset();
        ahead.reset();
        lastPts = AV_NOPTS_VALUE;
        drained = false;
    }

    // The timestamp of the keyframe at or before ts; none without an index.
    std::optional<std::int64_t> keyframeBefore(std::int64_t ts) const
    {
        AVStream* st = fmt->streams[stream];
        const int i = av_index_search_timestamp(st, ts, AVSEEK_FLAG_BACKWARD);
        if (i < 0)
            return std::nullopt;
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        return e ? std::optional<std::int64_t>(e->timestamp) : std::nullopt;
    }
};

// The video packets of a stream in a file read through (nothing decoded) and
// the presentation time just after the last of them: what the file holds when
// its headers give no frame count. Packets without bytes hold no picture. A
// context of its own, so that the decoding one stays at the file's start.
struct PacketCount {
    std::int64_t frames = 0;
    std::int64_t end = AV_NOPTS_VALUE;
};

PacketCount countVideoPackets(const std::string& path, int stream)
{
    PacketCount c;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return c;
    AVPacket* pkt = av_packet_alloc();
    if (pkt && avformat_find_stream_info(fmt, nullptr) >= 0 && stream < int(fmt->nb_streams)) {
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == stream && pkt->size > 0) {
                ++c.frames;
                const std::int64_t at = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
                if (at != AV_NOPTS_VALUE) {
                    const std::int64_t next = at + std::max<std::int64_t>(pkt->duration, 0);
                    c.end = c.end == AV_NOPTS_VALUE ? next : std::max(c.end, next);
                }
            }
            av_packet_unref(pkt);
        }
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return c;
}

// The byte ranges of the media data atoms ("mdat") of a QuickTime or MP4
// file, read from its top-level atoms; none when those do not parse as atoms
// to the file's end (then nothing is known of where its samples lie).
std::vector<std::pair<std::int64_t, std::int64_t>> mediaDataRanges(const std::string& path, std::int64_t fileBytes)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::ifstream in(path, std::ios::binary);
    std::int64_t at = 0;
    for (int atoms = 0; in && at + 8 <= fileBytes && atoms < 100000; ++atoms) {
        unsigned char head[16];
        in.seekg(at);
        if (!in.read(reinterpret_cast<char*>(head), 8))
            return {};
        std::int64_t size = std::int64_t(head[0]) << 24 | std::int64_t(head[1]) << 16 | head[2] << 8 | head[3];
        std::int64_t header = 8;
        if (size == 1) {  // a 64-bit size follows the type
            if (!in.read(reinterpret_cast<char*>(head + 8), 8))
                return {};
            size = 0;
            for (int k = 8; k < 16; ++k)
                size = size << 8 | head[k];
            header = 16;
        } else if (size == 0) {  // to the file's end
            size = fileBytes - at;
        }
        if (size < header || size > fileBytes - at)
            return {};
        if (std::memcmp(head + 4, "mdat", 4) == 0)
            ranges.emplace_back(at + header, at + size);
        at += size;
    }
    return at == fileBytes ? ranges : std::vector<std::pair<std::int64_t, std::int64_t>>{};
}

// The samples of a stream's index that its file holds: those whose bytes lie
// within the file, and, where the file's media data atoms are known, inside
// one of them (sample tables can point past the pictures, into the movie's
// own headers). The second: the stream time the first sample not held starts
// at (none when every one is held).
std::pair<std::int64_t, std::int64_t> heldSamples(AVStream* st, std::int64_t fileBytes,
                                                  const std::vector<std::pair<std::int64_t, std::int64_t>>& media)
{
    const int n = avformat_index_get_entries_count(st);
    std::int64_t held = 0, missingFrom = AV_NOPTS_VALUE;
    for (int i = 0; i < n; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (!e)
            continue;
        const std::int64_t end = e->pos + std::max(0, e->size);
        bool in = e->pos >= 0 && end <= fileBytes;
        if (in && !media.empty())
            in = std::any_of(media.begin(), media.end(),
                             [&](const auto& r) { return e->pos >= r.first && end <= r.second; });
        if (in)
            ++held;
        else if (missingFrom == AV_NOPTS_VALUE || e->timestamp < missingFrom)
            missingFrom = e->timestamp;
    }
    return {held, missingFrom};
}


MovieDecoder::MovieDecoder() = default;
MovieDecoder::~MovieDecoder() = default;

bool MovieDecoder::isOpen() const
{
    return s_ != nullptr;
}

bool MovieDecoder::open(const std::string& path)
{
    s_.reset();
    info_ = {};
    frameStarts_.clear();
    error_.clear();
    auto s = std::make_unique<State>();
    if (avformat_open_input(&s->fmt, path.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(s->fmt, nullptr) < 0) {
        error_ = "The file is not a movie that can be read.";
        return false;
    }
    const AVCodec* codec = nullptr;
    s->stream = av_find_best_stream(s->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (s->stream < 0 || !codec) {
        error_ = "The movie has no pictures that can be decoded.";
        return false;
    }
    AVStream* st = s->fmt->streams[s->stream];
    const AVCodecParameters* par = st->codecpar;
    if (par->width <= 0 || par->height <= 0 || std::int64_t(par->width) * par->height > kMaxPixels) {
        error_ = "The movie's pictures are too large.";
        return false;
    }
    std::error_code sizeError;
    const std::uintmax_t fileBytes = std::filesystem::file_size(path, sizeError);
    s->fileBytes = sizeError ? INT64_MAX : std::int64_t(std::min<std::uintmax_t>(fileBytes, std::uintmax_t(INT64_MAX)));
    // A picture size the file's bytes cannot hold is not believed, as on the
    // road of picture files: a decoder may give a whole frame for a sample of
    // a few bytes.
    if (!sizeError && !frameJustified(par->width, par->height, par->format, par->bits_per_coded_sample, s->fileBytes)) {
        error_ = kv::format("The movie's pictures are %@ x %@ pixels, more than its %@ bytes can hold.", par->width,
                            par->height, s->fileBytes);
        return false;
    }
    s->dec = avcodec_alloc_context3(codec);
    s->pkt = av_packet_alloc();
    if (!s->dec || !s->pkt || avcodec_parameters_to_context(s->dec, par) < 0) {
        error_ = "The movie's decoder cannot be set up.";
        return false;
    }
    s->dec->thread_count = 0;  // as many as the machine has
    // A picture its decoder finds damaged is refused, not concealed.
    s->dec->err_recognition |= AV_EF_EXPLODE;
    if (avcodec_open2(s->dec, codec, nullptr) < 0) {
        error_ = "The movie's decoder cannot be set up.";
        return false;
    }
    s->tb = st->time_base;
    s->start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;

    info_.width = par->width;
    info_.height = par->height;
    info_.frameCount = st->nb_frames > 0 ? std::int64_t(st->nb_frames) : 0;
    info_.statedFrameCount = info_.frameCount;
    if (st->duration > 0)
        info_.videoSeconds = double(st->duration) * av_q2d(s->tb);
    // What the headers state is bounded by what the file holds: the samples of
    // a QuickTime or MP4 file's tables that lie in its media data, else, where
    // the index lists fewer than stated, the pictures read through the file;
    // and a frame takes at least a byte of it. The video then ends where the
    // first missing frame would start. Without a stated count the frames are
    // counted, their times giving the video's length. A file with none (its
    // sample tables damaged) has no picture, whatever duration it states.
    if (info_.frameCount > 0) {
        std::int64_t held = info_.frameCount, endsAt = AV_NOPTS_VALUE;
        const int indexed = avformat_index_get_entries_count(st);
        if (std::strncmp(s->fmt->iformat->name, "mov,", 4) == 0 && indexed > 0 && !sizeError) {
            const auto found = heldSamples(st, s->fileBytes, mediaDataRanges(path, s->fileBytes));
            held = found.first;
            endsAt = found.second;
        } else if (indexed < info_.frameCount) {
            const PacketCount found = countVideoPackets(path, s->stream);
            held = found.frames;
            endsAt = found.end;
        }
        if (!sizeError)
            held = std::min(held, s->fileBytes);
        if (held < info_.frameCount) {
            info_.frameCount = held;
            if (held > 0 && endsAt != AV_NOPTS_VALUE && endsAt > s->start)
                info_.videoSeconds = double(endsAt - s->start) * av_q2d(s->tb);
        }
        if (info_.frameCount == 0) {
            error_ = "The movie has no pictures that can be decoded.";
            return false;
        }
    }
    if (info_.frameCount == 0) {
        const PacketCount found = countVideoPackets(path, s->stream);
        if (found.frames == 0) {
            error_ = "The movie has no pictures that can be decoded.";
            return false;
        }
        info_.frameCount = found.frames;
        if (found.end != AV_NOPTS_VALUE && found.end > s->start)
            info_.videoSeconds = double(found.end - s->start) * av_q2d(s->tb);
    }
    // The frames' own times from the index, where it lists them all (entries
    // in decoding order, by decoding time: sorted, and moved to start where
    // the pictures start, as decoders that reorder pictures start decoding
    // before the first is shown).
    if (const int indexed = avformat_index_get_entries_count(st); indexed >= info_.frameCount) {
        std::vector<std::int64_t> times;
        times.reserve(std::size_t(indexed));
        for (int i = 0; i < indexed; ++i)
            if (const AVIndexEntry* e = avformat_index_get_entry(st, i); e && !(e->flags & AVINDEX_DISCARD_FRAME))
                times.push_back(e->timestamp);
        if (std::int64_t(times.size()) >= info_.frameCount) {
            std::sort(times.begin(), times.end());
            frameStarts_.resize(std::size_t(info_.frameCount));
            for (std::size_t k = 0; k < frameStarts_.size(); ++k)
                frameStarts_[k] = double(times[k] - times[0]) * av_q2d(s->tb);
        }
    }
    if (s->fmt->duration > 0)
        info_.durationSeconds = double(s->fmt->duration) / AV_TIME_BASE;
    else if (st->duration > 0)
        info_.durationSeconds = double(st->duration) * av_q2d(s->tb);
    if (const AVDictionaryEntry* e = av_dict_get(s->fmt->metadata, "com.apple.quicktime.software", nullptr, 0))
        info_.software = e->value;
    else if (const AVDictionaryEntry* e2 = av_dict_get(s->fmt->metadata, "encoder", nullptr, 0))
        info_.software = e2->value;
    if (const AVDictionaryEntry* e = av_dict_get(s->fmt->metadata, "creation_time", nullptr, 0))
        info_.creationTime = e->value;
    s_ = std::move(s);
    return true;
}

bool MovieDecoder::decodeTo(double seconds)
{
    if (!s_)
        return false;
    State& s = *s_;
    // The stream time of the request; a hair of slack keeps a time given in
    // whole milliseconds on the frame that starts at it.
    const double units = seconds / av_q2d(s.tb);
    std::int64_t target = s.start + std::int64_t(std::floor(units + 1e-6));
    if (s.firstShown)
        target = std::max(target, *s.firstShown);

    if (s.cur && s.curPts <= target && (s.ahead ? target < s.aheadPts : s.drained))
        return true;
    bool forward = s.cur && s.curPts <= target;
    if (forward && double(target - s.curPts) * av_q2d(s.tb) > kForwardSeconds) {
        // Far ahead with a keyframe after the frame shown: seeking is quicker
        // than decoding every frame on to it.
        const std::optional<std::int64_t> key = s.keyframeBefore(target);
        if (key && *key > s.curPts)
            forward = false;
    }
    if (!forward) {
        // Indexes may give decoding times: a keyframe found may show after the
        // time asked for, so go back keyframe by keyframe until one does not.
        // The seek goes back before the keyframe it found, and to the start
        // once two seeks gave the same frame (the frames between do not decode).
        std::int64_t seekTs = target;
        std::optional<std::int64_t> shownBefore;
        for (int attempt = 0; attempt < 16; ++attempt) {
            ++seeks_;
            s.seekTo(seekTs);
            FrameRef f = s.next();
            if (!f)
                return false;
            const std::int64_t p = framePts(f.get());
            s.cur = std::move(f);
            s.curPts = p;
            if (seekTs <= s.start) {
                s.firstShown = p;
                break;
            }
            if (p <= target || (s.firstShown && p <= *s.firstShown))
                break;
            std::int64_t back = std::min(seekTs, p) - 1;
            if (const std::optional<std::int64_t> key = s.keyframeBefore(seekTs))
                back = std::min(back, *key - 1);
            seekTs = shownBefore == p ? s.start : std::max(back, s.start);
            shownBefore = p;
        }
    } else if (s.ahead && s.aheadPts <= target) {
        s.cur = std::move(s.ahead);
        s.curPts = s.aheadPts;
    }
    s.ahead.reset();
    while (!s.drained && s.curPts <= target) {
        FrameRef f = s.next();
        if (!f) {
            s.drained = true;
            break;
        }
        const std::int64_t p = framePts(f.get());
        if (p <= target) {
            s.cur = std::move(f);
            s.curPts = p;
        } else {
            s.ahead = std::move(f);
            s.aheadPts = p;
            break;
        }
    }
    return s.cur != nullptr;
}

bool MovieDecoder::frameTimeAt(double seconds, double& actualSeconds)
{
    if (!decodeTo(seconds))
        return false;
    actualSeconds = double(s_->curPts - s_->start) * av_q2d(s_->tb);
    return true;
}

bool MovieDecoder::frameDecodesAt(double seconds, double& actualSeconds)
{
    if (!frameTimeAt(seconds, actualSeconds))
        return false;
    const AVFrame* f = s_->cur.get();
    return f->width > 0 && f->height > 0 && std::int64_t(f->width) * f->height <= kMaxPixels &&
           frameJustified(f->width, f->height, f->format, 0, s_->fileBytes) &&
           sws_isSupportedInput(AVPixelFormat(f->format)) > 0;
}

bool MovieDecoder::convertShown(void (*take)(void*, int, int, const std::uint8_t*, std::size_t), void* context)
{
    State& s = *s_;
    const AVFrame* f = s.cur.get();
    const int w = f->width, h = f->height;
    if (w <= 0 || h <= 0 || std::int64_t(w) * h > kMaxPixels || !frameJustified(w, h, f->format, 0, s.fileBytes))
        return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL))
        return false;
    // Bands of whole rows, a multiple of 16 each (the chroma rows and the
    // dither pattern fall on each band as on the whole picture); each is
    // converted with the 16 rows above and below it that the converter's
    // filters reach, so that its rows are those of the whole picture.
    constexpr int kMargin = 16;
    const std::int64_t most = std::max<std::int64_t>(conversionBandPixels, 1);
    int band = h;
    if (std::int64_t(w) * h > most)
        band = int(std::clamp<std::int64_t>(most / w / 16 * 16, 16, h));
    const std::size_t row = std::size_t(w) * 4;
    const std::size_t stride = (row + kScaleAlign - 1) / kScaleAlign * kScaleAlign;
    const int mostRows = band < h ? std::min(h, band + 2 * kMargin) : h;
    const std::size_t bytes = stride * (std::size_t(mostRows) + kSpareRows) + kScaleAlign;
    if (!s.scaled || s.scaledBytes < bytes) {
        s.scaled.reset();
        s.scaledBytes = 0;
        s.scaled.reset(static_cast<std::uint8_t*>(::operator new(bytes, std::align_val_t(kScaleAlign), std::nothrow)));
        if (!s.scaled)
            return false;
        s.scaledBytes = bytes;
    } else if (s.scaledBytes > 2 * bytes) {
        // A large buffer of an earlier picture is not kept for a small one.
        s.scaled.reset(static_cast<std::uint8_t*>(::operator new(bytes, std::align_val_t(kScaleAlign), std::nothrow)));
        s.scaledBytes = s.scaled ? bytes : 0;
        if (!s.scaled)
            return false;
    }
    // Which planes hold chroma rows (fewer of them than of the picture's); a
    // palette is no plane of rows.
    bool chromaPlane[AV_NUM_DATA_POINTERS] = {};
    if (!(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3) {
        chromaPlane[desc->comp[1].plane] = true;
        chromaPlane[desc->comp[2].plane] = true;
    }
    const bool palette = (desc->flags & AV_PIX_FMT_FLAG_PAL) != 0;
    for (int y0 = 0; y0 < h; y0 += band) {
        const int y1 = std::min(h, y0 + band);
        const int s0 = band < h ? std::max(0, y0 - kMargin) : 0;
        const int s1 = band < h ? std::min(h, y1 + kMargin) : h;
        SwsContext* c = s.converterFor(w, s1 - s0, f->format);
        if (!c)
            return false;
        const std::uint8_t* src[AV_NUM_DATA_POINTERS] = {};
        int srcStride[AV_NUM_DATA_POINTERS] = {};
        for (int p = 0; p < AV_NUM_DATA_POINTERS; ++p) {
            src[p] = f->data[p];
            srcStride[p] = f->linesize[p];
            if (!f->data[p] || (palette && p == 1))
                continue;
            const int rows = chromaPlane[p] ? s0 >> desc->log2_chroma_h : s0;
            src[p] = f->data[p] + std::ptrdiff_t(rows) * f->linesize[p];
        }
        std::uint8_t* planes[4] = {s.scaled.get(), nullptr, nullptr, nullptr};
        int strides[4] = {int(stride), 0, 0, 0};
        if (sws_scale(c, src, srcStride, 0, s1 - s0, planes, strides) != s1 - s0)
            return false;
        take(context, y0, y1 - y0, s.scaled.get() + std::size_t(y0 - s0) * stride, stride);
    }
    return true;
}

template <class Take>
bool MovieDecoder::convertAt(double seconds, double& actualSeconds, Take&& take)
{
    if (!frameTimeAt(seconds, actualSeconds))
        return false;
    using T = std::remove_reference_t<Take>;
    return convertShown(
        [](void* context, int y0, int rows, const std::uint8_t* rgba, std::size_t stride) {
            (*static_cast<T*>(context))(y0, rows, rgba, stride);
        },
        &take);
}

bool MovieDecoder::frameAt(double seconds, std::vector<std::uint8_t>& rgba, double& actualSeconds)
try {
    if (!frameTimeAt(seconds, actualSeconds))
        return false;
    const AVFrame* f = s_->cur.get();
    if (f->width <= 0 || f->height <= 0 || std::int64_t(f->width) * f->height > kMaxPixels)
        return false;
    const std::size_t row = std::size_t(f->width) * 4;
    rgba.resize(row * std::size_t(f->height));
    return convertAt(seconds, actualSeconds, [&](int y0, int rows, const std::uint8_t* band, std::size_t stride) {
        for (int y = 0; y < rows; ++y)
            std::memcpy(rgba.data() + std::size_t(y0 + y) * row, band + std::size_t(y) * stride, row);
    });
} catch (const std::bad_alloc&) {
    // The picture does not fit in the memory at hand.
    rgba.clear();
    rgba.shrink_to_fit();
    return false;
}

bool MovieDecoder::framePlanesAt(double seconds, std::uint8_t* const planes[3], std::int64_t pixels,
                                 double& actualSeconds)
{
    if (!frameTimeAt(seconds, actualSeconds))
        return false;
    const std::int64_t w = s_->cur->width;
    const std::int64_t m = std::min<std::int64_t>(pixels, w * s_->cur->height);
    if (m <= 0)
        return true;
    return convertAt(seconds, actualSeconds, [&](int y0, int rows, const std::uint8_t* band, std::size_t stride) {
        // Bands of whole rows of about 64 Ki pixels on the pool's threads; the
        // last row may be cut where the planes end.
        const std::int64_t rowsPerBand = std::max<std::int64_t>(1, (std::int64_t(1) << 16) / w);
        const std::int64_t first = y0, last = std::min<std::int64_t>(y0 + rows, (m + w - 1) / w);
        if (last <= first)
            return;
        const std::int64_t jobs = (last - first + rowsPerBand - 1) / rowsPerBand;
        kv::dispatch::parallelFor(std::size_t(jobs), [&](std::size_t j) {
            const std::int64_t a = first + std::int64_t(j) * rowsPerBand, b = std::min(last, a + rowsPerBand);
            for (std::int64_t y = a; y < b; ++y) {
                const std::int64_t at = y * w, n = std::min(w, m - at);
                splitRgba(band + std::size_t(y - first) * stride, planes[0] + at, planes[1] + at, planes[2] + at, n);
            }
        });
    });
}

std::optional<double> parseIsoTime(const std::string& text)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, n = 0;
    double sec = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf%n", &y, &mo, &d, &h, &mi, &sec, &n) < 6 || mo < 1 ||
        mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec < 0 || sec >= 61)
        return std::nullopt;
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    double offset = 0;  // seconds east of UTC given by the text; "Z" or none is UTC
    const char* rest = text.c_str() + n;
    int oh = 0, om = 0;
    if ((*rest == '+' || *rest == '-') && std::sscanf(rest + 1, "%2d:%2d", &oh, &om) >= 1)
        offset = (*rest == '-' ? -1 : 1) * (oh * 3600.0 + om * 60.0);
    return double(timegm(&t)) + sec - offset;
}
