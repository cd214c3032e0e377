/*
 * Passes frames to a MovieWriter and finds a free file name for each movie. createMovieFile makes
 * the empty file first; its path then goes to start of a sink from makeMovieWriterSink, which
 * fixes the size that later frames are brought to, and finish ends the movie. movieWindowMaker
 * holds one function shared by the whole program, empty until a caller assigns it.
 */
#include "volume/display/Display3DMovie.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/MovieWriter.h"
#include "foundation/fileT.h"
#include "platform/tempFolder.h"
#include "platform/url.h"

namespace {

class WriterSink : public MovieFrameSink {
public:
    kvStatus start(const std::string& path, int width, int height) override
    {
        target_ = std::make_unique<fileT>(kv::fileUrl(path));
        w_ = width;
        h_ = height;
        return writer_.start(*target_, width, height);
    }
    kvStatus append(const std::uint8_t* rgb, int width, int height, std::int64_t ms) override
    {
        if (width == w_ && height == h_)
            return writer_.append(rgb, ms);
        // Nearest-neighbour scaling to the movie's size (a view resized while recording).
        scaled_.assign(std::size_t(w_) * std::size_t(h_) * 3, 0);
        if (width > 0 && height > 0)
            for (int y = 0; y < h_; ++y)
                for (int x = 0; x < w_; ++x) {
                    // With 300 columns coming in and 200 in the movie, x = 199 reads column 199 *
                    // 300 / 200 = 298. As x stays below w_, sx stays below width.
                    const std::size_t sx = std::size_t(x) * std::size_t(width) / std::size_t(w_);
                    const std::size_t sy = std::size_t(y) * std::size_t(height) / std::size_t(h_);
                    for (int c = 0; c < 3; ++c)
                        scaled_[(std::size_t(y) * std::size_t(w_) + std::size_t(x)) * 3 + std::size_t(c)] =
                            rgb[(sy * std::size_t(width) + sx) * 3 + std::size_t(c)];
                }
        return writer_.append(scaled_.data(), ms);
    }
    kvStatus finish(std::int64_t endMs) override { return writer_.finish(endMs); }

private:
    MovieWriter writer_;
    std::unique_ptr<fileT> target_;
    int w_ = 0, h_ = 0;
    std::vector<std::uint8_t> scaled_;
};

} // namespace

std::unique_ptr<MovieFrameSink> makeMovieWriterSink()
{
    return std::make_unique<WriterSink>();
}

std::function<void(const std::string&, BioImage*)>& movieWindowMaker()
{
    static std::function<void(const std::string&, BioImage*)> maker;
    return maker;
}

std::string createMovieFile(const std::string& name)
{
    const std::string folder = kv::userTemporaryFolder();
    if (folder.empty() || name.empty() || name.find('/') != std::string::npos)
        return {};
    // Only the last dot splits the name: "a.b.mov" is tried next as "a.b_2.mov".
    const std::string::size_type dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    for (int n = 1; n < 10000; ++n) {
        const std::string path = folder + "/" + (n == 1 ? name : stem + "_" + std::to_string(n) + ext);
        // O_EXCL makes the test for a taken name and the creation one step, so two callers cannot
        // get the same path.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name moves on to the next number; another error ends the search with errno
        // as open left it.
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}
