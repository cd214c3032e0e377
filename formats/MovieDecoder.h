#pragma once
// Frames of a movie file at given times, decoded with the FFmpeg libraries.
// The frame at a time is the one shown then: the last frame whose
// presentation time is not after it (the first frame for times before it).
// A request ahead of the last frame decodes forward from there while no
// keyframe lies between; any other request seeks to the keyframe at or before
// the time and decodes forward to it. Times are seconds from the start of the
// presentation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct MovieFileInfo {
    double durationSeconds = 0;
    int width = 0, height = 0;          // of the first video stream
    // The video stream's own frames: as its headers state them, but only
    // those the file holds (samples whose bytes lie in its media data, within
    // its end); counted in the file when the headers do not say.
    std::int64_t frameCount = 0;
    // The frames its headers state (0 when they do not say): above frameCount
    // when the file holds fewer.
    std::int64_t statedFrameCount = 0;
    double videoSeconds = 0;            // the video stream's own duration (its frames' when counted), 0 when unknown
    // The program that wrote the file: its QuickTime software item
    // ("com.apple.quicktime.software"), else its "encoder" metadata.
    std::optional<std::string> software;
    std::optional<std::string> creationTime;  // its "creation_time" metadata (ISO 8601)
};

class MovieDecoder {
public:
    MovieDecoder();
    ~MovieDecoder();
    MovieDecoder(const MovieDecoder&) = delete;
    MovieDecoder& operator=(const MovieDecoder&) = delete;

    // Opens the file's first video stream; false (with the reason in error())
    // when it is not a movie with pictures that can be decoded.
    bool open(const std::string& path);
    bool isOpen() const;
    const MovieFileInfo& info() const { return info_; }
    const std::string& error() const { return error_; }

    // The frame shown at the time as red, green, blue, alpha bytes (width x
    // height x 4, rows from the top) and its presentation time; false when no
    // frame can be decoded.
    bool frameAt(double seconds, std::vector<std::uint8_t>& rgba, double& actualSeconds);
    // The same frame's red, green and blue as three planes of `pixels` bytes
    // each (rows from the top; planes longer than the picture keep their
    // bytes behind it); false when no frame can be decoded.
    bool framePlanesAt(double seconds, std::uint8_t* const planes[3], std::int64_t pixels, double& actualSeconds);
    // Only the presentation time of the frame at the time (no conversion).
    bool frameTimeAt(double seconds, double& actualSeconds);
    // Whether the frame at the time decodes whole and can be converted, and its
    // presentation time (nothing is converted).
    bool frameDecodesAt(double seconds, double& actualSeconds);

    // Threads of the RGBA conversions set up from now on; 0: one a
    // core (at most 16). Every count gives the same pixels.
    static inline int conversionThreads = 0;
    // The most pixels converted at a time: a larger picture is converted in
    // bands of whole rows (each with the rows around it that its pixels
    // depend on), so that no whole converted copy of it is made beside the
    // decoded frame and the caller's. Every band size gives the same pixels.
    static inline std::int64_t conversionBandPixels = std::int64_t(1) << 22;

    // The presentation time of each of the file's frames (frameCount of them,
    // in presentation order, seconds from the start), as its index gives
    // them: frame i is decoded at its own time. Empty when the index does
    // not list every frame.
    const std::vector<double>& frameStartTimes() const { return frameStarts_; }

    // How many times the decoder seeked since the file was opened.
    std::int64_t seekCount() const { return seeks_; }

private:
    struct State;
    bool decodeTo(double seconds);
    // The frame at the time converted to RGBA, band after band of rows: take
    // gets the band's first row, its row count, and its rows `stride` bytes
    // apart. False when the frame cannot be decoded or converted.
    template <class Take>
    bool convertAt(double seconds, double& actualSeconds, Take&& take);
    // The frame shown, as convertAt converts it.
    bool convertShown(void (*take)(void*, int, int, const std::uint8_t*, std::size_t), void* context);
    std::unique_ptr<State> s_;
    MovieFileInfo info_;
    std::vector<double> frameStarts_;
    std::string error_;
    std::int64_t seeks_ = 0;
};

// Seconds since 1970 of an ISO 8601 time ("2024-05-01T10:20:30.250000Z");
// none when the text is not such a time.
std::optional<double> parseIsoTime(const std::string& text);
