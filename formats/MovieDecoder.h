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
    // The video stream's own frames: as its headers state them, but no more
    // than the file's bytes; counted in the file when the headers do not say.
    std::int64_t frameCount = 0;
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

    // Threads of the RGBA conversions set up from now on; 0: one a
    // core (at most 16). Every count gives the same pixels.
    static inline int conversionThreads = 0;

    // How many times the decoder seeked since the file was opened.
    std::int64_t seekCount() const { return seeks_; }

private:
    struct State;
    bool decodeTo(double seconds);
    // The frame at the time converted to RGBA rows `stride` bytes apart; none
    // when it cannot be decoded or converted.
    const std::uint8_t* convertAt(double seconds, double& actualSeconds, std::size_t& stride);
    std::unique_ptr<State> s_;
    MovieFileInfo info_;
    std::string error_;
    std::int64_t seeks_ = 0;
};

// Seconds since 1970 of an ISO 8601 time ("2024-05-01T10:20:30.250000Z");
// none when the text is not such a time.
std::optional<double> parseIsoTime(const std::string& text);
