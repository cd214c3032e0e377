// The movie reader of layout movie elements: the program's own decoder gives
// a movie's size and the frame at a player's time (for printing, PDF export
// and drag pictures). The last few movies asked for stay open.
#include "app/programHooks.h"

#include <list>
#include <memory>
#include <string>
#include <utility>

#include "formats/MovieDecoder.h"
#include "layout/LayoutElement.h"

namespace {

constexpr std::size_t kOpenMovies = 4;

// The decoder of a movie, opened on first use and kept among the last few.
MovieDecoder* decoderOf(const std::string& path, std::string* fault)
{
    static std::list<std::pair<std::string, std::unique_ptr<MovieDecoder>>> open;
    for (auto i = open.begin(); i != open.end(); ++i)
        if (i->first == path) {
            open.splice(open.begin(), open, i);
            return open.front().second.get();
        }
    auto d = std::make_unique<MovieDecoder>();
    if (!d->open(path)) {
        if (fault)
            *fault = d->error();
        return nullptr;
    }
    open.emplace_front(path, std::move(d));
    if (open.size() > kOpenMovies)
        open.pop_back();
    return open.front().second.get();
}

} // namespace

void installLayoutMovieReader()
{
    LayoutMovieReader& r = layoutMovieReader();
    r.movieSize = [](const std::string& path, kv::CanvasSize& size, std::string& fault) {
        MovieDecoder* d = decoderOf(path, &fault);
        if (!d)
            return false;
        const MovieFileInfo& info = d->info();
        if (info.width <= 0 || info.height <= 0) {
            fault = "The movie has no pictures that can be decoded.";
            return false;
        }
        size = {double(info.width), double(info.height)};
        return true;
    };
    r.frameAt = [](const std::string& path, double seconds) -> LayoutImage {
        MovieDecoder* d = decoderOf(path, nullptr);
        if (!d)
            return nullptr;
        auto image = std::make_shared<kv::host::Image>();
        double actual = 0;
        if (!d->frameAt(seconds, image->rgba, actual))
            return nullptr;
        image->width = d->info().width;
        image->height = d->info().height;
        image->pointWidth = image->width;
        image->pointHeight = image->height;
        return image;
    };
}
