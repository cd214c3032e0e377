#include "app/textImport.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "image/sequence/SeqImage.h"
#include "platform/status.h"

namespace kv::textimport {

namespace {

constexpr std::uint32_t pixelTypeFloat = 6;

// Every value of the file is at least one digit and its comma, so a size line
// whose value count exceeds half the bytes left is not a real image: its
// allocation is refused before it is made.
bool sizesFit(std::int64_t w, std::int64_t h, std::int64_t frames, std::int64_t bytesLeft)
{
    if (w <= 0 || h <= 0 || frames <= 0 || w > INT32_MAX || h > INT32_MAX)
        return false;
    const std::int64_t most = bytesLeft / 2;
    if (w > most || h > most / w)
        return false;
    return frames <= most / (w * h);
}

std::string baseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void readImages(std::FILE* f, const std::string& name, std::int64_t fileBytes, const ImageSink& sink)
{
    int w = 0, h = 0, frames = 0;
    double pixelSize = 0, unused = 0, interval = 0;
    auto readSize = [&] {
        return std::fscanf(f, "%d,%d,%d %lf,%lf,%lf,", &w, &h, &frames, &pixelSize, &unused, &interval) >= 6;
    };
    if (!readSize())
        return;
    char u1[21], u2[21], u3[21];
    while (std::fscanf(f, "%20[^,],%20[^,],%20[^,\n\r]", u1, u2, u3) == 3) {
        const std::int64_t left = fileBytes - std::int64_t(std::ftell(f));
        if (!sizesFit(w, h, frames, left))
            return;
        auto image = std::make_unique<SeqImage>();
        const std::int64_t count = std::int64_t(w) * h * frames;
        auto loader = [f, count](BioImage& b) -> int {
            float* p = reinterpret_cast<float*>(b.frameData(0, 0, 0, 0));
            if (!p)
                return int(kStatusError);
            for (std::int64_t i = 0; i < count; ++i)
                if (std::fscanf(f, "%f,", p + i) != 1)
                    return int(kStatusError);
            return 0;
        };
        // A value that can't be read leaves the rest of the pixels as allocated.
        (void)image->setupFormat({1, 1}, pixelTypeFloat, w, h, 1, frames, 1, loader, &name);
        image->dataIdString(name.c_str(), true);
        const bool seconds = (u3[0] == 's' || u3[0] == 'S') && u3[1] == 0;
        if (seconds) {
            interval *= 1000;
            image->setFrameIntervalTicks(std::int64_t(interval / image->timeUnitMs()));
        }
        if (std::int32_t* times = image->frameTimeEntry(0))
            for (std::int64_t i = 0; i < frames; ++i)
                times[i] = std::int32_t(double(i) * interval);
        image->scaleBar.pixelSizeUm = float(pixelSize);
        sink(std::move(image));
        if (!readSize())
            return;
    }
}

bool readImageFile(const std::string& path, const ImageSink& sink)
{
    std::FILE* f = std::fopen(path.c_str(), "rt");
    if (!f)
        return false;
    struct stat st {};
    const std::int64_t bytes = fstat(fileno(f), &st) == 0 ? std::int64_t(st.st_size) : 0;
    readImages(f, baseName(path), bytes, sink);
    std::fclose(f);
    return true;
}

bool parseAutocorrelation(const std::string& text, CorrelationText& out)
{
    CorrelationText c;
    const char* p = text.c_str();
    double x = 0, y = 0;
    int used = 0;
    while (std::sscanf(p, "%lf %lf%n", &x, &y, &used) == 2) {
        c.lags.push_back(x * 1000);
        c.values.push_back(y - 1);
        // Lines end in "\r" (Mac), "\n" (Linux) or "\r\n"; the end is looked for
        // after the two numbers, so a line scanned once is never scanned again.
        const char* end = std::strpbrk(p + used, "\r\n");
        if (!end)
            break;
        p = end + 1;
    }
    if (c.lags.size() <= 3)
        return false;
    out = std::move(c);
    return true;
}

CorrelationText parseCorrelationTable(const std::string& text)
{
    CorrelationText c;
    auto numeric = [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) || ch == ',' || ch == '.' ||
                                        std::isspace(static_cast<unsigned char>(ch)); };
    std::size_t pos = 0;
    bool titled = false;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        bool heading = false;
        for (std::size_t i = pos; i < end && !heading; ++i)
            heading = !numeric(text[i]);
        if (!heading)
            break;
        if (!titled) {
            std::size_t i = pos;
            while (i < end && std::isalnum(static_cast<unsigned char>(text[i])))
                ++i;
            c.title = text.substr(pos, i - pos);
            titled = true;
        }
        pos = end < text.size() ? end + 1 : end;
    }
    const char* p = text.c_str() + pos;
    for (bool lag = true;; lag = !lag) {
        char* next = nullptr;
        const double v = std::strtod(p, &next);
        if (next == p)
            break;
        (lag ? c.lags : c.values).push_back(v);
        p = next;
    }
    if (c.lags.size() > c.values.size())
        c.lags.resize(c.values.size());
    if (c.title.empty())
        c.title = "from clipboard";
    return c;
}

}  // namespace kv::textimport
