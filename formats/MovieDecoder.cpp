#include "formats/MovieDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>

#include <immintrin.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/dispatch.h"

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

std::int64_t framePts(const AVFrame* f)
{
    return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
}

} // namespace

struct MovieDecoder::State {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    SwsContext* sws = nullptr;
    std::unique_ptr<std::uint8_t, AlignedFree> scaled;  // what swscale writes, kScaleAlign-aligned
    std::size_t scaledBytes = 0;
    int swsWidth = -1, swsHeight = -1, swsFormat = -1;  // what sws converts
    AVPacket* pkt = nullptr;
    int stream = -1;
    AVRational tb{1, 1};
    std::int64_t start = 0;      // presentation time of the movie's start, stream units
    FrameRef cur, ahead;         // the frame shown last, and the next one when decoded
    std::int64_t curPts = 0, aheadPts = 0, lastPts = AV_NOPTS_VALUE;
    bool drained = false;        // every frame of the stream was delivered
    // The time of the first frame that decodes from the movie's start, once
    // found: later than start when the first frames are damaged. Earlier times
    // show this frame, without seeking back to look for one before it.
    std::optional<std::int64_t> firstShown;

    // The RGBA converter of pictures of this size and format, made again
    // when either changes. It converts in row slices on threads of its own,
    // beside the decoder's, each slice the rows a whole-picture conversion
    // gives.
    bool converterFor(int width, int height, int format)
    {
        if (sws && swsWidth == width && swsHeight == height && swsFormat == format)
            return true;
        sws_freeContext(sws);
        sws = sws_alloc_context();
        swsWidth = swsHeight = swsFormat = -1;
        if (!sws)
            return false;
        const std::int64_t threads = conversionThreads > 0 ? conversionThreads
                                                           : std::max(1, std::min(kv::dispatch::concurrency(), 16));
        if (av_opt_set_int(sws, "srcw", width, 0) < 0 || av_opt_set_int(sws, "srch", height, 0) < 0 ||
            av_opt_set_int(sws, "src_format", format, 0) < 0 || av_opt_set_int(sws, "dstw", width, 0) < 0 ||
            av_opt_set_int(sws, "dsth", height, 0) < 0 || av_opt_set_int(sws, "dst_format", AV_PIX_FMT_RGBA, 0) < 0 ||
            av_opt_set_int(sws, "sws_flags", SWS_BILINEAR, 0) < 0 || av_opt_set_int(sws, "threads", threads, 0) < 0 ||
            sws_init_context(sws, nullptr, nullptr) < 0) {
            sws_freeContext(sws);
            sws = nullptr;
            return false;
        }
        swsWidth = width;
        swsHeight = height;
        swsFormat = format;
        return true;
    }

    ~State()
    {
        sws_freeContext(sws);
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
    s->dec = avcodec_alloc_context3(codec);
    s->pkt = av_packet_alloc();
    if (!s->dec || !s->pkt || avcodec_parameters_to_context(s->dec, par) < 0) {
        error_ = "The movie's decoder cannot be set up.";
        return false;
    }
    s->dec->thread_count = 0;  // as many as the machine has
    if (avcodec_open2(s->dec, codec, nullptr) < 0) {
        error_ = "The movie's decoder cannot be set up.";
        return false;
    }
    s->tb = st->time_base;
    s->start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;

    info_.width = par->width;
    info_.height = par->height;
    info_.frameCount = st->nb_frames > 0 ? std::int64_t(st->nb_frames) : 0;
    if (st->duration > 0)
        info_.videoSeconds = double(st->duration) * av_q2d(s->tb);
    // What the headers state is bounded by what the file holds: a frame takes
    // at least a byte of it, and without a stated count the frames are
    // counted, their times giving the video's length. A file with none (its
    // sample tables damaged) has no picture, whatever duration it states.
    std::error_code sizeError;
    const std::uintmax_t fileBytes = std::filesystem::file_size(path, sizeError);
    if (info_.frameCount > 0 && !sizeError)
        info_.frameCount = std::int64_t(std::min<std::uintmax_t>(std::uintmax_t(info_.frameCount), fileBytes));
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

const std::uint8_t* MovieDecoder::convertAt(double seconds, double& actualSeconds, std::size_t& stride)
{
    if (!frameTimeAt(seconds, actualSeconds))
        return nullptr;
    State& s = *s_;
    const AVFrame* f = s.cur.get();
    if (f->width <= 0 || f->height <= 0 || std::int64_t(f->width) * f->height > kMaxPixels)
        return nullptr;
    if (!s.converterFor(f->width, f->height, f->format))
        return nullptr;
    const std::size_t row = std::size_t(f->width) * 4;
    stride = (row + kScaleAlign - 1) / kScaleAlign * kScaleAlign;
    const std::size_t bytes = stride * (std::size_t(f->height) + kSpareRows) + kScaleAlign;
    if (!s.scaled || s.scaledBytes < bytes) {
        s.scaled.reset(static_cast<std::uint8_t*>(::operator new(bytes, std::align_val_t(kScaleAlign), std::nothrow)));
        s.scaledBytes = s.scaled ? bytes : 0;
        if (!s.scaled)
            return nullptr;
    }
    std::uint8_t* planes[4] = {s.scaled.get(), nullptr, nullptr, nullptr};
    int strides[4] = {int(stride), 0, 0, 0};
    if (sws_scale(s.sws, f->data, f->linesize, 0, f->height, planes, strides) != f->height)
        return nullptr;
    return s.scaled.get();
}

bool MovieDecoder::frameAt(double seconds, std::vector<std::uint8_t>& rgba, double& actualSeconds)
{
    std::size_t stride = 0;
    const std::uint8_t* scaled = convertAt(seconds, actualSeconds, stride);
    if (!scaled)
        return false;
    const AVFrame* f = s_->cur.get();
    const std::size_t row = std::size_t(f->width) * 4;
    rgba.resize(row * std::size_t(f->height));
    for (int y = 0; y < f->height; ++y)
        std::memcpy(rgba.data() + std::size_t(y) * row, scaled + std::size_t(y) * stride, row);
    return true;
}

bool MovieDecoder::framePlanesAt(double seconds, std::uint8_t* const planes[3], std::int64_t pixels,
                                 double& actualSeconds)
{
    std::size_t stride = 0;
    const std::uint8_t* scaled = convertAt(seconds, actualSeconds, stride);
    if (!scaled)
        return false;
    const AVFrame* f = s_->cur.get();
    const std::int64_t w = f->width;
    const std::int64_t m = std::min<std::int64_t>(pixels, w * f->height);
    if (m <= 0)
        return true;
    // Bands of whole rows of about 64 Ki pixels on the pool's threads; the
    // last row may be cut where the planes end.
    const std::int64_t rowsPerBand = std::max<std::int64_t>(1, (std::int64_t(1) << 16) / w);
    const std::int64_t rows = (m + w - 1) / w;
    kv::dispatch::parallelFor(std::size_t((rows + rowsPerBand - 1) / rowsPerBand), [&](std::size_t j) {
        const std::int64_t y0 = std::int64_t(j) * rowsPerBand, y1 = std::min(rows, y0 + rowsPerBand);
        for (std::int64_t y = y0; y < y1; ++y) {
            const std::int64_t at = y * w, n = std::min(w, m - at);
            splitRgba(scaled + std::size_t(y) * stride, planes[0] + at, planes[1] + at, planes[2] + at, n);
        }
    });
    return true;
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
