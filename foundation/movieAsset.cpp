#include "foundation/movieAsset.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include "platform/appleDouble.h"
#include "platform/dispatch.h"
#include "platform/status.h"

// One opened movie file: its path and what the tracks need of its streams.
class MovieSource {
public:
    std::string path;
    bool limited = false;  // opened as a local movie file only
    struct Stream {
        AVRational timeBase{1, 1};
        std::int64_t startTime = 0;  // in timeBase units; the file's first time
    };
    std::vector<Stream> streams;
};

namespace {

constexpr std::int32_t kNanoScale = 1000000000;

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using FormatRef = std::unique_ptr<AVFormatContext, FormatCloser>;

struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketRef = std::unique_ptr<AVPacket, PacketCloser>;

std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The demuxers a limited opening may use, by the names FFmpeg gives them.
constexpr const char* kMovieContainers = "mov,mp4,m4a,3gp,3g2,mj2,avi,matroska,webm,mpeg,mpegts,asf";

FormatRef openInput(const std::string& path, std::string* error = nullptr, bool limited = false)
{
    AVFormatContext* c = nullptr;
    AVDictionary* options = nullptr;
    if (limited) {
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        av_dict_set(&options, "format_whitelist", kMovieContainers, 0);
    }
    int r = avformat_open_input(&c, path.c_str(), nullptr, limited ? &options : nullptr);
    av_dict_free(&options);
    if (r < 0) {
        if (error)
            *error = avError(r);
        return nullptr;
    }
    FormatRef ref(c);
    if ((r = avformat_find_stream_info(c, nullptr)) < 0) {
        if (error)
            *error = avError(r);
        return nullptr;
    }
    return ref;
}

double streamSeconds(const MovieSource& s, int stream, std::int64_t ts)
{
    const auto& st = s.streams[static_cast<std::size_t>(stream)];
    return double(ts - st.startTime) * av_q2d(st.timeBase);
}

std::int64_t streamTime(const MovieSource& s, int stream, double seconds)
{
    const auto& st = s.streams[static_cast<std::size_t>(stream)];
    return st.startTime + std::llround(seconds / av_q2d(st.timeBase));
}

} // namespace

CMTime CMTime::fromSeconds(double seconds, std::int32_t timescale)
{
    CMTime t;
    t.timescale = timescale;
    t.value = std::llround(seconds * timescale);
    return t;
}

double MovieTrack::durationSeconds() const
{
    double end = 0;
    for (const auto& s : segments)
        end = std::max(end, s.at.seconds() + s.duration.seconds());
    return end;
}

// ---- opening ----

MovieAssetRef MovieAsset::assetWithURL(const kv::Url& url, OpenLimits limits)
{
    const bool limited = limits == OpenLimits::localMovieFiles;
    std::optional<std::string> path = kv::filePathOfUrl(url);
    if (!path) {
        errorf("The movie \"%@\" is not a local file.", url);
        return nullptr;
    }
    std::string error;
    FormatRef in = openInput(*path, &error, limited);
    if (!in) {
        errorf("The movie \"%@\" cannot be read (%@).", *path, error);
        return nullptr;
    }
    auto source = std::make_shared<MovieSource>();
    source->path = *path;
    source->limited = limited;
    auto asset = std::make_shared<MovieAsset>();
    asset->url_ = url;
    const double fileSeconds = in->duration > 0 ? double(in->duration) / AV_TIME_BASE : 0;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* st = in->streams[i];
        MovieSource::Stream info;
        info.timeBase = st->time_base;
        info.startTime = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
        source->streams.push_back(info);
    }
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* st = in->streams[i];
        MovieTrack track;
        const AVMediaType type = st->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            track.mediaType = MovieMediaType::Video;
        else if (type == AVMEDIA_TYPE_AUDIO)
            track.mediaType = MovieMediaType::Audio;
        track.trackID = st->id > 0 ? st->id : static_cast<std::int32_t>(i + 1);
        if (track.mediaType == MovieMediaType::Video)
            track.naturalSize = {double(st->codecpar->width), double(st->codecpar->height)};
        const double seconds = st->duration > 0 ? double(st->duration) * av_q2d(st->time_base) : fileSeconds;
        const std::int32_t scale = st->time_base.num == 1 ? st->time_base.den : kNanoScale;
        MovieTrackSegment seg;
        seg.source = source;
        seg.stream = static_cast<int>(i);
        seg.start = CMTime::fromSeconds(0, scale);
        seg.duration = CMTime::fromSeconds(seconds, scale);
        seg.at = CMTime::fromSeconds(0, scale);
        track.segments.push_back(seg);
        asset->tracks_.push_back(std::move(track));
    }
    return asset;
}

MovieAssetRef MovieAsset::mutableComposition()
{
    return std::make_shared<MovieAsset>();
}

double MovieAsset::durationSeconds() const
{
    double d = 0;
    for (const auto& t : tracks_)
        d = std::max(d, t.durationSeconds());
    return d;
}

CMTime MovieAsset::duration() const
{
    return CMTime::fromSeconds(durationSeconds(), kNanoScale);
}

std::vector<const MovieTrack*> MovieAsset::videoTracks() const
{
    std::vector<const MovieTrack*> v;
    for (const auto& t : tracks_)
        if (t.mediaType == MovieMediaType::Video)
            v.push_back(&t);
    return v;
}

std::vector<const MovieTrack*> MovieAsset::audioTracks() const
{
    std::vector<const MovieTrack*> v;
    for (const auto& t : tracks_)
        if (t.mediaType == MovieMediaType::Audio)
            v.push_back(&t);
    return v;
}

vec2<double> MovieAsset::movieDimension() const
{
    auto v = videoTracks();
    return v.empty() ? vec2<double>{0, 0} : v.front()->naturalSize;
}

// ---- editing ----

MovieTrack* MovieAsset::addMutableTrack(MovieMediaType type, std::int32_t preferredTrackID)
{
    std::int32_t id = preferredTrackID;
    auto taken = [&](std::int32_t i) {
        return std::any_of(tracks_.begin(), tracks_.end(), [&](const MovieTrack& t) { return t.trackID == i; });
    };
    if (id <= 0 || taken(id))
        for (id = 1; taken(id); ++id) {
        }
    MovieTrack t;
    t.mediaType = type;
    t.trackID = id;
    tracks_.push_back(std::move(t));
    return &tracks_.back();
}

void MovieAsset::insertTimeRange(MovieTrack& into, const MovieTrack& source, CMTime start, CMTime duration, CMTime at)
{
    const double from = start.seconds(), to = from + duration.seconds(), place = at.seconds();
    if (into.naturalSize.x == 0 && into.naturalSize.y == 0)
        into.naturalSize = source.naturalSize;
    for (const MovieTrackSegment& s : source.segments) {
        // The part of the segment that falls into [from, to) of the source track.
        const double segFrom = s.at.seconds(), segTo = segFrom + s.duration.seconds();
        const double a = std::max(from, segFrom), b = std::min(to, segTo);
        if (b <= a)
            continue;
        MovieTrackSegment piece = s;
        piece.start = CMTime::fromSeconds(s.start.seconds() + (a - segFrom), kNanoScale);
        piece.duration = CMTime::fromSeconds(b - a, kNanoScale);
        piece.at = CMTime::fromSeconds(place + (a - from), kNanoScale);
        into.segments.push_back(piece);
    }
}

MovieAssetRef MovieAsset::mutableCompositionByTrimming(vec2<double> range) const
{
    auto comp = mutableComposition();
    const CMTime start = CMTime::fromSeconds(range.x, kNanoScale);
    const CMTime length = CMTime::fromSeconds(range.y - range.x, kNanoScale);
    for (const MovieTrack& t : tracks_) {
        MovieTrack* into = comp->addMutableTrack(t.mediaType, t.trackID);
        comp->insertTimeRange(*into, t, start, length, CMTime::fromSeconds(0, kNanoScale));
    }
    return comp;
}

MovieAssetRef MovieAsset::mutableCompositionByConcat(const std::vector<MovieAssetRef>& assets)
{
    auto comp = mutableComposition();
    int video = -1, audio = -1;  // indexes of the composition's two tracks
    double cursor = 0;
    for (const MovieAssetRef& a : assets) {
        if (!a)
            continue;
        const double length = a->durationSeconds();
        const CMTime zero = CMTime::fromSeconds(0, kNanoScale), range = CMTime::fromSeconds(length, kNanoScale);
        const CMTime at = CMTime::fromSeconds(cursor, kNanoScale);
        if (auto v = a->videoTracks(); !v.empty()) {
            if (video < 0) {
                comp->addMutableTrack(MovieMediaType::Video, 0);
                video = static_cast<int>(comp->tracks_.size()) - 1;
            }
            comp->insertTimeRange(comp->tracks_[video], *v.front(), zero, range, at);
        }
        if (auto s = a->audioTracks(); !s.empty()) {
            if (audio < 0) {
                comp->addMutableTrack(MovieMediaType::Audio, 0);
                audio = static_cast<int>(comp->tracks_.size()) - 1;
            }
            comp->insertTimeRange(comp->tracks_[audio], *s.front(), zero, range, at);
        }
        cursor += length;
    }
    return comp;
}

// ---- the picture at a time ----

std::optional<kv::host::Image> MovieAsset::makeImageAtTime(CMTime time, CMTime* actualTime) const
{
    auto v = videoTracks();
    if (v.empty())
        return std::nullopt;
    const double t = time.seconds();
    const MovieTrackSegment* seg = nullptr;
    for (const auto& s : v.front()->segments)
        if (t >= s.at.seconds() && t < s.at.seconds() + s.duration.seconds())
            seg = &s;
    if (!seg)
        return std::nullopt;
    FormatRef in = openInput(seg->source->path, nullptr, seg->source->limited);
    if (!in)
        return std::nullopt;
    const AVStream* st = in->streams[seg->stream];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        return std::nullopt;
    std::unique_ptr<AVCodecContext, CodecCloser> dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0 || avcodec_open2(dec.get(), codec, nullptr) < 0)
        return std::nullopt;

    const double sourceSeconds = seg->start.seconds() + (t - seg->at.seconds());
    const std::int64_t target = streamTime(*seg->source, seg->stream, sourceSeconds);
    av_seek_frame(in.get(), seg->stream, target, AVSEEK_FLAG_BACKWARD);

    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc()), chosen(av_frame_alloc());
    PacketRef pkt(av_packet_alloc());
    bool have = false, done = false, flushing = false;
    while (!done) {
        if (!flushing) {
            int r = av_read_frame(in.get(), pkt.get());
            if (r < 0) {
                flushing = true;
                avcodec_send_packet(dec.get(), nullptr);
            } else {
                if (pkt->stream_index == seg->stream)
                    avcodec_send_packet(dec.get(), pkt.get());
                av_packet_unref(pkt.get());
            }
        }
        // The last frame at or before the time, or the first one after it when
        // the stream starts later.
        while (avcodec_receive_frame(dec.get(), frame.get()) == 0) {
            const std::int64_t pts = frame->best_effort_timestamp;
            if (have && pts != AV_NOPTS_VALUE && pts > target) {
                done = true;
                av_frame_unref(frame.get());
                break;
            }
            av_frame_unref(chosen.get());
            av_frame_move_ref(chosen.get(), frame.get());
            have = true;
            if (pts != AV_NOPTS_VALUE && pts >= target) {
                done = true;
                break;
            }
        }
        if (flushing && !done)
            done = true;
    }
    if (!have || chosen->width <= 0 || chosen->height <= 0)
        return std::nullopt;

    kv::host::Image image;
    image.width = chosen->width;
    image.height = chosen->height;
    const vec2<double> size = movieDimension();
    image.pointWidth = size.x;
    image.pointHeight = size.y;
    image.rgba.resize(std::size_t(image.width) * image.height * 4);
    SwsContext* sws = sws_getContext(chosen->width, chosen->height, AVPixelFormat(chosen->format), image.width,
                                     image.height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws)
        return std::nullopt;
    std::uint8_t* planes[4] = {image.rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {image.width * 4, 0, 0, 0};
    sws_scale(sws, chosen->data, chosen->linesize, 0, chosen->height, planes, strides);
    sws_freeContext(sws);
    if (actualTime) {
        const std::int64_t pts = chosen->best_effort_timestamp == AV_NOPTS_VALUE ? target : chosen->best_effort_timestamp;
        const double taken = streamSeconds(*seg->source, seg->stream, pts) - seg->start.seconds() + seg->at.seconds();
        *actualTime = CMTime::fromSeconds(taken, time.timescale > 0 ? time.timescale : kNanoScale);
    }
    return image;
}

// ---- export ----

namespace {

// Reads the packets of one output track, segment after segment, with their
// times moved to the track's timeline (in the output stream's time base).
class TrackReader {
public:
    TrackReader(const MovieTrack& track, AVStream* out) : track_(track), out_(out) {}

    // The next packet; false at the end, and false with the reason in error when
    // a movie cannot be read.
    bool next(AVPacket* pkt, std::string& error)
    {
        for (;;) {
            if (!in_ && !openSegment(error))
                return false;
            if (!in_)
                return false;  // no more segments
            int r = av_read_frame(in_.get(), pkt);
            if (r < 0) {
                in_.reset();
                ++segment_;
                continue;
            }
            const MovieTrackSegment& s = track_.segments[segment_];
            if (pkt->stream_index != s.stream || pkt->pts == AV_NOPTS_VALUE) {
                av_packet_unref(pkt);
                continue;
            }
            if (first_ == AV_NOPTS_VALUE) {
                // The cut starts at the sync frame at or before the range's start.
                if (!(pkt->flags & AV_PKT_FLAG_KEY) && pkt->pts < end_) {
                    av_packet_unref(pkt);
                    continue;
                }
                first_ = pkt->pts;
            }
            if (pkt->pts >= end_) {
                av_packet_unref(pkt);
                in_.reset();
                ++segment_;
                continue;
            }
            const AVRational inTb = in_->streams[s.stream]->time_base;
            const std::int64_t place = av_rescale_q(std::llround(s.at.seconds() * 1e6), AVRational{1, 1000000},
                                                    out_->time_base);
            const std::int64_t dtsIn = pkt->dts == AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            pkt->pts = av_rescale_q(pkt->pts - first_, inTb, out_->time_base) + place;
            pkt->dts = av_rescale_q(dtsIn - first_, inTb, out_->time_base) + place;
            pkt->duration = av_rescale_q(pkt->duration > 0 ? pkt->duration : defaultDuration_, inTb, out_->time_base);
            if (lastDts_ != AV_NOPTS_VALUE && pkt->dts <= lastDts_)
                pkt->dts = lastDts_ + 1;
            if (pkt->pts < pkt->dts)
                pkt->pts = pkt->dts;
            lastDts_ = pkt->dts;
            pkt->stream_index = out_->index;
            pkt->pos = -1;
            return true;
        }
    }

private:
    bool openSegment(std::string& error)
    {
        if (segment_ >= track_.segments.size())
            return true;
        const MovieTrackSegment& s = track_.segments[segment_];
        in_ = openInput(s.source->path, &error, s.source->limited);
        if (!in_)
            return false;
        const AVStream* st = in_->streams[s.stream];
        const std::int64_t start = streamTime(*s.source, s.stream, s.start.seconds());
        end_ = streamTime(*s.source, s.stream, s.start.seconds() + s.duration.seconds());
        const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        defaultDuration_ = rate.num > 0 ? std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), st->time_base)) : 1;
        av_seek_frame(in_.get(), s.stream, start, AVSEEK_FLAG_BACKWARD);
        first_ = AV_NOPTS_VALUE;
        return true;
    }

    const MovieTrack& track_;
    AVStream* out_;
    FormatRef in_;
    std::size_t segment_ = 0;
    std::int64_t first_ = AV_NOPTS_VALUE, end_ = 0, defaultDuration_ = 1, lastDts_ = AV_NOPTS_VALUE;
};

MovieExportSession writeMovie(const std::vector<MovieTrack>& tracks, const std::string& target, bool soundOnly)
{
    MovieExportSession session;
    session.outputURL = kv::fileUrl(target);
    auto fail = [&](std::string why) {
        session.status = MovieExportSession::Failed;
        session.error = std::move(why);
        return session;
    };
    std::vector<const MovieTrack*> chosen;
    for (const MovieTrack& t : tracks)
        if (!t.segments.empty() && (t.mediaType == MovieMediaType::Audio ||
                                    (!soundOnly && t.mediaType == MovieMediaType::Video)))
            chosen.push_back(&t);
    if (chosen.empty())
        return fail("The movie has no track that the file type can hold.");

    // Written beside the target and renamed over it only when complete.
    std::string temporary;
    int fd = kv::forks::createTemporaryBeside(target, temporary);
    if (fd < 0)  // refused with its sentence (a pipe nobody reads, a locked file, ...), or not writable
        return fail(errno == kv::kErrnoMessageStored ? lastErrorMessage()
                                                     : "The file \"" + target + "\" cannot be written.");
    ::close(fd);
    auto discard = [&](std::string why) {
        ::unlink(temporary.c_str());
        return fail(std::move(why));
    };

    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, soundOnly ? "ipod" : "mp4", temporary.c_str()) < 0 || !raw)
        return discard("The movie writer cannot be made.");
    struct OutCloser {
        void operator()(AVFormatContext* c) const
        {
            if (c->pb)
                avio_closep(&c->pb);
            avformat_free_context(c);
        }
    };
    std::unique_ptr<AVFormatContext, OutCloser> out(raw);

    std::vector<std::unique_ptr<TrackReader>> readers;
    for (const MovieTrack* t : chosen) {
        FormatRef probe = openInput(t->segments.front().source->path);
        if (!probe)
            return discard("A movie of the composition cannot be read.");
        const AVStream* src = probe->streams[t->segments.front().stream];
        for (const MovieTrackSegment& s : t->segments) {
            FormatRef other = openInput(s.source->path);
            if (!other || other->streams[s.stream]->codecpar->codec_id != src->codecpar->codec_id)
                return discard("The movies of the composition are coded differently and cannot be joined unchanged.");
        }
        AVStream* st = avformat_new_stream(out.get(), nullptr);
        if (!st || avcodec_parameters_copy(st->codecpar, src->codecpar) < 0)
            return discard("The movie writer cannot take a track.");
        st->codecpar->codec_tag = 0;
        st->time_base = src->time_base;
        st->id = t->trackID;
    }
    if (int r = avio_open(&out->pb, temporary.c_str(), AVIO_FLAG_WRITE); r < 0)
        return discard(avError(r));
    if (int r = avformat_write_header(out.get(), nullptr); r < 0)
        return discard(avError(r));
    for (std::size_t i = 0; i < chosen.size(); ++i)
        readers.push_back(std::make_unique<TrackReader>(*chosen[i], out->streams[i]));

    // Interleaved by time: always the track whose next packet comes first.
    std::vector<PacketRef> pending(readers.size());
    std::string error;
    for (std::size_t i = 0; i < readers.size(); ++i) {
        pending[i].reset(av_packet_alloc());
        if (!readers[i]->next(pending[i].get(), error))
            pending[i].reset();
        if (!error.empty())
            return discard(error);
    }
    for (;;) {
        int pick = -1;
        for (std::size_t i = 0; i < pending.size(); ++i)
            if (pending[i] && (pick < 0 || av_compare_ts(pending[i]->dts, out->streams[i]->time_base,
                                                          pending[pick]->dts, out->streams[pick]->time_base) < 0))
                pick = static_cast<int>(i);
        if (pick < 0)
            break;
        if (int r = av_interleaved_write_frame(out.get(), pending[pick].get()); r < 0)
            return discard(avError(r));
        if (!readers[pick]->next(pending[pick].get(), error))
            pending[pick].reset();
        if (!error.empty())
            return discard(error);
    }
    if (int r = av_write_trailer(out.get()); r < 0)
        return discard(avError(r));
    if (avio_closep(&out->pb) < 0)
        return discard("The movie file cannot be completed.");
    if (const int e = kv::forks::replaceWithTemporary(temporary, target); e != 0)
        return discard(e == kv::kErrnoMessageStored ? lastErrorMessage() : "The movie file cannot be put in place.");
    session.status = MovieExportSession::Completed;
    return session;
}

} // namespace

MovieExportSession MovieAsset::exportSynchronously(const kv::Url& target) const
{
    MovieExportSession session;
    session.outputURL = target;
    std::optional<std::string> path = kv::filePathOfUrl(target);
    const std::string ext = path ? kv::pathExtensionOf(*path) : std::string();
    if (!path || (ext != "mp4" && ext != "m4a")) {
        session.error = "The file type is not supported.";
        return session;
    }
    return writeMovie(tracks_, *path, ext == "m4a");
}

kvStatus MovieAsset::exportToURL(const kv::Url& target, const void*,
                                 std::function<void(const MovieExportSession&)> completionHandler) const
{
    std::optional<std::string> path = kv::filePathOfUrl(target);
    const std::string ext = path ? kv::pathExtensionOf(*path) : std::string();
    if (!path || (ext != "mp4" && ext != "m4a"))
        return kStatusNotSupported;
    std::vector<MovieTrack> tracks = tracks_;  // the export keeps what it needs
    kv::dispatch::globalAsync([tracks = std::move(tracks), p = *path, soundOnly = ext == "m4a",
                               handler = std::move(completionHandler)] {
        MovieExportSession session = writeMovie(tracks, p, soundOnly);
        if (handler)
            handler(session);
        else if (session.status == MovieExportSession::Failed)
            std::fprintf(stderr, "Export failed: %s\n", session.error.c_str());
        else if (session.status == MovieExportSession::Completed)
            std::fprintf(stderr, "Completed.\n");
    });
    return 0;
}

std::optional<kv::Url> MoviePlayer::url() const
{
    return currentItem ? currentItem->url() : std::nullopt;
}

std::optional<kv::host::Image> MoviePlayer::makeImage() const
{
    return currentItem ? currentItem->makeImageAtTime(currentTime, nullptr) : std::nullopt;
}
