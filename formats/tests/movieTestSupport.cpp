#include "formats/tests/movieTestSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace movietest {

bool haveFfmpeg()
{
    return kdtest::runChild({"/usr/bin/ffmpeg", "-version"}).exitCode == 0 &&
           kdtest::runChild({"/usr/bin/ffprobe", "-version"}).exitCode == 0;
}

bool ffmpeg(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-y", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kdtest::runChild(argv).exitCode == 0;
}

bool greyStepMovie(const std::string& path, int frames, const std::string& rate, int gop,
                   const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=" + rate,
                                     "-frames:v", std::to_string(frames),
                                     "-vf", "geq=lum='20+7*N':cb=128:cr=128",
                                     "-c:v", "libx264", "-qp", "0", "-bf", "2", "-g", std::to_string(gop),
                                     "-pix_fmt", "yuv420p"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    return ffmpeg(args);
}

int greyStepIndex(int red)
{
    // Limited-range luma to full-range red: (Y - 16) x 255 / 219.
    return int(std::lround(((red * 219.0 / 255.0) + 16 - 20) / 7.0));
}

std::vector<double> ffprobeFrameTimes(const std::string& path)
{
    // Whole timestamps and the time base, as the printed times are rounded.
    const kdtest::ChildRun base = kdtest::runChild({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                                                    "-show_entries", "stream=time_base", "-of", "csv=p=0", path});
    long num = 0, den = 0;
    if (std::sscanf(base.out.c_str(), "%ld/%ld", &num, &den) != 2 || num <= 0 || den <= 0)
        return {};
    const kdtest::ChildRun r = kdtest::runChild({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                                                 "-show_entries", "frame=pts", "-of", "csv=p=0", path});
    std::vector<double> times;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            times.push_back(double(std::strtoll(line.c_str(), nullptr, 10)) * double(num) / double(den));
    return times;
}

std::vector<std::vector<std::uint8_t>> ffmpegRgbaFrames(const std::string& path, int w, int h)
{
    const std::string out = path + ".ffmpeg.rgba";
    std::vector<std::vector<std::uint8_t>> frames;
    // ffmpeg ends with a failure where a packet does not decode, after
    // writing the frames that do.
    ffmpeg({"-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-sws_flags", "bilinear", "-f", "rawvideo",
            "-pix_fmt", "rgba", out});
    const std::vector<std::uint8_t> bytes = kdtest::readFileBytes(out);
    std::remove(out.c_str());
    const std::size_t frame = std::size_t(w) * std::size_t(h) * 4;
    for (std::size_t at = 0; frame > 0 && at + frame <= bytes.size(); at += frame)
        frames.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + frame));
    return frames;
}

int frameShownAt(const std::vector<double>& times, double t)
{
    int k = 0;
    for (int i = 0; i < int(times.size()); ++i)
        if (times[std::size_t(i)] <= t + 1e-9)
            k = i;
    return k;
}

} // namespace movietest
