#pragma once
// Where the movies of the 3-D windows go: an H.264 QuickTime file in the
// user's private temporary folder, created exclusively under its own name (a
// name already taken gets a counter), written frame by frame at the recorded
// times and removed again when the movie is cancelled.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/status.h"

// The frames of one movie as the 3-D windows hand them over. Every append
// waits until the writer has taken the frame: no frame is dropped.
class MovieFrameSink {
public:
    virtual ~MovieFrameSink() = default;
    virtual kvStatus start(const std::string& path, int width, int height) = 0;
    // 8-bit RGB rows from the top, shown from ms on (times increase).
    virtual kvStatus append(const std::uint8_t* rgb, int width, int height, std::int64_t ms) = 0;
    virtual kvStatus finish(std::int64_t endMs) = 0;
};

// The sink over the program's movie writer; frames of another size than the
// first are scaled to it.
std::unique_ptr<MovieFrameSink> makeMovieWriterSink();

// Creates the empty file name in the user's temporary folder (mode 0600,
// failing when it exists) and answers its path; when the name is taken,
// "stem_2.mov", "stem_3.mov" ... are tried. Empty with errno set when the
// folder is refused or no name is free.
std::string createMovieFile(const std::string& name);

class BioImage;
// Opens a finished movie in a movie window, with the image's pasteboard item
// for dragging it out; installed by the movie window (none: nothing opens).
std::function<void(const std::string& path, BioImage* image)>& movieWindowMaker();
