#pragma once
// Movies as the program asks about them: a movie file's tracks, its frame size,
// whether it has pictures or sound, the picture at a time and the file it came
// from; compositions (a time range cut from a movie, movies joined one after
// another) and their export to MPEG-4 or M4A files without re-encoding. The
// files are read and written with the FFmpeg libraries, kept inside the .cpp.
//
// Times are value/scale pairs as the movie classes of the original platform give
// them. A composition is an asset whose tracks are made of segments of the
// tracks of other movies.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "platform/status.h"
#include "platform/host.h"
#include "platform/url.h"

struct CMTime {
    std::int64_t value = 0;
    std::int32_t timescale = 1;
    std::uint32_t flags = 1;  // 1: valid
    std::int64_t epoch = 0;

    static CMTime fromSeconds(double seconds, std::int32_t timescale);
    double seconds() const { return timescale > 0 ? double(value) / timescale : 0; }
    bool isValid() const { return (flags & 1) != 0 && timescale > 0; }
};

enum class MovieMediaType { Video, Audio, Other };

class MovieSource;  // one opened movie file

// A stretch of a source track placed in a track: source time [start, start +
// duration) shown from `at` on.
struct MovieTrackSegment {
    std::shared_ptr<MovieSource> source;
    int stream = -1;  // the source file's stream
    CMTime start, duration, at;
};

struct MovieTrack {
    MovieMediaType mediaType = MovieMediaType::Other;
    std::int32_t trackID = 0;
    vec2<double> naturalSize;  // pictures only; the rotation is not applied
    std::vector<MovieTrackSegment> segments;
    // The end of the last segment, in seconds.
    double durationSeconds() const;
};

class MovieAsset;
using MovieAssetRef = std::shared_ptr<MovieAsset>;

// The outcome of an export, handed to the completion handler.
struct MovieExportSession {
    enum Status { Completed, Failed, Cancelled };
    Status status = Failed;
    std::string error;  // the failure's description
    kv::Url outputURL;
};

class MovieAsset {
public:
    // What the decoder may open for an asset: anything it reads, or only local
    // files (the file protocol) in the common movie containers (QuickTime and
    // MPEG-4, AVI, Matroska and WebM, MPEG program and transport streams, ASF).
    enum class OpenLimits { none, localMovieFiles };

    // Opens a movie file; none (with the reason as the pending error) when it
    // cannot be read as a movie.
    static MovieAssetRef assetWithURL(const kv::Url& url, OpenLimits limits = OpenLimits::none);
    // An empty composition.
    static MovieAssetRef mutableComposition();

    // The file the asset came from; none for a composition.
    const std::optional<kv::Url>& url() const { return url_; }
    const std::vector<MovieTrack>& tracks() const { return tracks_; }
    // The longest track, in seconds.
    double durationSeconds() const;
    CMTime duration() const;

    vec2<double> movieDimension() const;
    std::vector<const MovieTrack*> videoTracks() const;
    std::vector<const MovieTrack*> audioTracks() const;
    bool hasVideoTrack() const { return !videoTracks().empty(); }
    bool hasAudioTrack() const { return !audioTracks().empty(); }

    // The picture shown at the time, sized as movieDimension; actualTime (when
    // given) receives the time of the frame taken. None without a picture there.
    std::optional<kv::host::Image> makeImageAtTime(CMTime time, CMTime* actualTime) const;

    // Every track cut to [range.x, range.y) seconds, placed at time zero.
    MovieAssetRef mutableCompositionByTrimming(vec2<double> range) const;
    // The assets one after another on one video and one audio track.
    static MovieAssetRef mutableCompositionByConcat(const std::vector<MovieAssetRef>& assets);

    // Writes the asset without re-encoding to the target, an ".mp4" (MPEG-4) or
    // ".m4a" (sound only) file, compared exactly; any other extension answers 270
    // and touches nothing. The export runs on another thread and answers 0 at
    // once; the handler (or, without one, a line on standard error) gets the
    // outcome. The movie is written to a temporary file beside the target and
    // renamed over it only when complete. videoComposition is accepted and unused.
    kvStatus exportToURL(const kv::Url& target, const void* videoComposition,
                         std::function<void(const MovieExportSession&)> completionHandler) const;
    // The same, waiting for the outcome.
    MovieExportSession exportSynchronously(const kv::Url& target) const;

    // Composition editing: a new track and the insertion of a source track's range.
    MovieTrack* addMutableTrack(MovieMediaType type, std::int32_t preferredTrackID);
    void insertTimeRange(MovieTrack& into, const MovieTrack& source, CMTime start, CMTime duration, CMTime at);

private:
    std::optional<kv::Url> url_;
    std::vector<MovieTrack> tracks_;
};

// What a movie player shows: the asset of its current item (none without one) and
// the current time. The player window fills it; these are the program's questions.
struct MoviePlayer {
    MovieAssetRef currentItem;
    CMTime currentTime;

    // The file of the current item's asset; none without an item or for a
    // composition made in memory.
    std::optional<kv::Url> url() const;
    // The current item's picture at the current time (what copying a player view
    // copies); none without an item.
    std::optional<kv::host::Image> makeImage() const;
};
