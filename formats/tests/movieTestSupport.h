#pragma once
// Movies made by the ffmpeg command for the movie tests and benchmarks, and
// the frame times ffprobe reads from them.
#include <cstdint>
#include <string>
#include <vector>

namespace movietest {

// Whether the ffmpeg and ffprobe commands are installed.
bool haveFfmpeg();
// Runs ffmpeg with the arguments (after "-y -v error"); true when it succeeded.
bool ffmpeg(const std::vector<std::string>& args);
// A movie of frames of one grey level each, frame k at luma 20 + 7 k, encoded
// losslessly by libx264 with B-frames and a keyframe every gop frames.
bool greyStepMovie(const std::string& path, int frames, const std::string& rate, int gop = 6,
                   const std::vector<std::string>& extra = {});
// The red value a frame of that movie decodes to, and the frame a red value shows.
int greyStepIndex(int red);
// The presentation times (seconds) of the video frames, in presentation order.
std::vector<double> ffprobeFrameTimes(const std::string& path);
// ffmpeg's own decoding of every frame of the movie's first video stream, in
// presentation order, each as RGBA bytes (w x h x 4); none when it fails.
std::vector<std::vector<std::uint8_t>> ffmpegRgbaFrames(const std::string& path, int w, int h);
// The frame shown at a time: the last one starting at or before it.
int frameShownAt(const std::vector<double>& times, double t);

} // namespace movietest
