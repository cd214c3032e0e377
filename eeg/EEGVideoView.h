#pragma once
// The still picture of a recording's video: the recording's folder may hold a
// video index, the recording's base name with the extension "VF2.xml", listing
// video files with their start and end times. The view shows the frame at the
// middle of the first listed video, decoded once on first drawing and kept.
//
// A listed video must lie inside the recording's folder (after following
// symbolic links) and be a regular file; the movie decoder opens it with the
// file protocol only and only as one of the common movie containers.
#include <ctime>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"

struct EEGVideoInfo {
    std::optional<std::string> url;  // the video file; none when the index names none inside the folder
    std::tm startTime{};
    std::tm endTime{};
};

// A time stamp: a calendar time and a count of 100 ns.
struct CN3Info {
    std::tm datetime{};
    int usec = 0;
    std::vector<std::uint8_t> dat;
    // The difference of the two calendar times (local time) in seconds, plus
    // (own usec - other usec) x 1e-7.
    double diffSec(const CN3Info& other) const;
};

// The index of a recording: its path without the extension, with "VF2.xml".
std::string videoIndexPathFor(const std::string& eegPath);
// A twelve-digit time text (yymmddhhmmss, years 2000-2099) as a calendar time.
std::tm videoTimeFromText(const std::string& text);
// The video file a "VideoFile" text names (backslashes are separators): inside
// the folder and a regular file; none otherwise.
std::optional<std::string> confinedVideoPath(const std::string& folder, const std::string& text);
// The entries of the index, in file order; none when there is no index or it
// has no entry.
std::optional<std::vector<EEGVideoInfo>> readVideoIndex(const std::string& eegPath);

class EEGVideoView {
public:
    // Reads the index of the recording.
    void setupWithEEGfile(const std::string& eegPath);
    const std::optional<std::vector<EEGVideoInfo>>& videoInfo() const { return videoInfo_; }
    // The picture: decoded on the first call and kept; none when there is no
    // video, it cannot be opened, has no pictures, or no frame can be had.
    const kv::host::Image* picture();
    // The frame shown at a time of the recording (seconds from its start): the
    // video's own time is that time less the video's start after the
    // recording's, when the index and the recording both give their starts,
    // else the same time; kept until another frame is asked for. None where
    // picture() has none.
    const kv::host::Image* pictureAt(double recordingSeconds, const std::optional<std::tm>& recordingStart);
    // The video time for a recording time (clamped to the video).
    double videoSecondsAt(double recordingSeconds, const std::optional<std::tm>& recordingStart) const;

private:
    std::string eegURL_;
    std::optional<std::vector<EEGVideoInfo>> videoInfo_;
    bool tried_ = false;
    std::optional<kv::host::Image> imageRef_;
    std::shared_ptr<class MovieAsset> asset_;
    std::optional<double> atSeconds_;
    std::optional<kv::host::Image> atImage_;
};
