#pragma once
// MovieWriter: an H.264 video track in a QuickTime (.mov) file, written with
// the FFmpeg libraries (kept inside the .cpp). Frames are 8-bit RGB pictures
// appended at presentation times in milliseconds; every frame keeps its
// duration (up to the next frame, the last one up to the end time), so the
// movie shows each frame exactly from its time on and the last is not lost.
// The file is written beside the target and replaces it only when finished.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

class fileT;

class MovieWriter {
public:
    MovieWriter();
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Metadata items written with the next start (in the movie's metadata
    // keys, as QuickTime players read them), and the video track's time scale
    // (0: the muxer's choice).
    void setMetadata(const std::string& key, const std::string& value) { metadata_.emplace_back(key, value); }
    void setTrackTimeScale(int scale) { trackTimeScale_ = scale; }

    // Starts a movie of the frame size at target; 256 when no H.264 encoder or
    // file can be had (with a message stored when FFmpeg tells why); 266 with
    // the reason stored for frames larger than H.264 holds (8192 x 4320).
    kvStatus start(fileT& target, int width, int height);
    // The longest a frame may last, in milliseconds: a sample of the movie's
    // track lasts at most 2^31 - 1 units of its time scale (the muxer's
    // choice, known once started); 0 before a start.
    std::int64_t longestFrameMs() const;
    // Appends a picture (width x height x 3 bytes, rows from the top) shown from
    // ms on; times must increase.
    kvStatus append(const std::uint8_t* rgb, std::int64_t ms);
    // Ends the movie at endMs and replaces the target; without a call (or on a
    // failure) nothing is left at the target but what was there before.
    kvStatus finish(std::int64_t endMs);

private:
    struct State;
    std::unique_ptr<State> s_;
    std::vector<std::pair<std::string, std::string>> metadata_;
    int trackTimeScale_ = 0;
};
