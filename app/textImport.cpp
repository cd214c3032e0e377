#include "app/textImport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "image/sequence/SeqImage.h"
#include "foundation/stringf.h"
#include "platform/fileIO.h"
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

// The line (from 1) of the first character that is no white space at or after
// offset, counted from the start of the file; the file's place is kept.
std::int64_t lineAt(std::FILE* f, long offset)
{
    const long kept = std::ftell(f);
    std::int64_t line = 1;
    std::rewind(f);
    int ch = 0;
    for (long at = 0; (ch = std::fgetc(f)) != EOF; ++at) {
        if (at >= offset && !std::isspace(ch))
            break;
        if (ch == '\n')
            ++line;
    }
    std::fseek(f, kept, SEEK_SET);
    return line;
}

// The text at the file's place up to the next comma or white space (at most
// 20 characters), for naming a value that is not a number.
std::string wordAt(std::FILE* f)
{
    std::string word;
    int ch = 0;
    while ((ch = std::fgetc(f)) != EOF && std::isspace(ch)) {
    }
    while (ch != EOF && ch != ',' && !std::isspace(ch) && word.size() < 20) {
        word.push_back(char(ch));
        ch = std::fgetc(f);
    }
    return word;
}

}  // namespace

kvStatus readImages(std::FILE* f, const std::string& name, std::int64_t fileBytes, const ImageSink& sink)
{
    int w = 0, h = 0, frames = 0;
    double pixelSize = 0, unused = 0, interval = 0;
    auto readSize = [&] {
        return std::fscanf(f, "%d,%d,%d %lf,%lf,%lf,", &w, &h, &frames, &pixelSize, &unused, &interval) >= 6;
    };
    int made = 0;
    long headAt = 0;  // where the size line of the image being read starts
    auto noImage = [&] {
        if (made > 0) {
            // A later image whose head does not read is said as the first is;
            // the images before it stay. White space alone ends the file.
            std::fseek(f, headAt, SEEK_SET);
            int ch = 0;
            while ((ch = std::fgetc(f)) != EOF && std::isspace(ch)) {
            }
            if (ch == EOF)
                return kStatusOK;
            const long from = std::ftell(f) - 1;
            std::string head(1, char(ch));
            while ((ch = std::fgetc(f)) != EOF && ch != '\n' && ch != '\r' && head.size() < 40)
                head.push_back(char(ch));
            return errorf("Image %d of \"%@\" is not read: its head on line %ld, \"%@\", is not a size line "
                          "\"width,height,frames pixel size,0,frame interval,\" followed by a line of three units.",
                          made + 1, name, lineAt(f, from), head);
        }
        return errorf("\"%@\" holds no image data as text: it must begin with a size line \"width,height,frames "
                      "pixel size,0,frame interval,\" and a line of three units, then the pixel values, each "
                      "followed by a comma.",
                      name);
    };
    if (!readSize())
        return noImage();
    char u1[21], u2[21], u3[21];
    while (std::fscanf(f, "%20[^,],%20[^,],%20[^,\n\r]", u1, u2, u3) == 3) {
        const std::int64_t left = fileBytes - std::int64_t(std::ftell(f));
        if (!sizesFit(w, h, frames, left)) {
            // A later image of sizes the rest of the file cannot hold is cut.
            if (made > 0 && w > 0 && h > 0 && frames > 0)
                return errorf("\"%@\" is cut short: image %d asks for %d x %d pixels in %d frames from line %ld "
                              "on, but the rest of the file cannot hold their values.",
                              name, made + 1, w, h, frames, lineAt(f, std::ftell(f)));
            return noImage();
        }
        const bool seconds = (u3[0] == 's' || u3[0] == 'S') && u3[1] == 0;
        const double intervalMs = seconds ? interval * 1000 : interval;
        // Frame times are whole milliseconds of 32 bits: an interval whose
        // frames can't all be given one (not a number, infinite, or too long)
        // ends the reading before the image is made.
        if (!(std::fabs(intervalMs) * double(std::max(frames - 1, 1)) <= double(INT32_MAX)))
            return errorf("Image %d of \"%@\" is not read: its frame interval, %g %s, is no time its frames can "
                          "be given.",
                          made + 1, name, interval, seconds ? "s" : "ms");
        if (!(std::fabs(pixelSize) <= double(std::numeric_limits<float>::max())))
            return errorf("Image %d of \"%@\" is not read: its pixel size, %g, is no size.", made + 1, name,
                          pixelSize);
        auto image = std::make_unique<SeqImage>();
        const std::int64_t count = std::int64_t(w) * h * frames;
        const long valuesFrom = std::ftell(f);
        const int number = made + 1;
        auto loader = [&, count](BioImage& b) -> int {
            float* p = reinterpret_cast<float*>(b.frameData(0, 0, 0, 0));
            if (!p)
                return int(kStatusError);
            for (std::int64_t i = 0; i < count; ++i) {
                const long at = std::ftell(f);
                const int got = std::fscanf(f, "%f,", p + i);
                if (got == 1)
                    continue;
                // The pixels after it would stay zero: no image is made.
                if (got == EOF)
                    return int(errorf("\"%@\" is cut short: image %d asks for %ld values (%d x %d pixels in %d "
                                      "frames) from line %ld on, but the file ends after %ld of them.",
                                      name, number, count, w, h, frames, lineAt(f, valuesFrom), i));
                std::fseek(f, at, SEEK_SET);
                const std::int64_t line = lineAt(f, at);
                return int(errorf("\"%@\" is not read: value %ld of the %ld of image %d, \"%@\" on line %ld, is "
                                  "not a number.",
                                  name, i + 1, count, number, wordAt(f), line));
            }
            return 0;
        };
        // A value that can't be read, or pixel memory that can't be had, ends
        // the reading there; the images before it stay.
        if (const int st = image->setupFormat({1, 1}, pixelTypeFloat, w, h, 1, frames, 1, loader, &name))
            return st == int(kStatusMessageStored) ? kStatusMessageStored : errorf("Image %d of \"%@\" is not read: "
                                                                                   "there is no memory for its %d x "
                                                                                   "%d pixels in %d frames.",
                                                                                   number, name, w, h, frames);
        image->dataIdString(name.c_str(), true);
        if (seconds) {
            const double ticks = intervalMs / image->timeUnitMs();
            if (std::fabs(ticks) < 9e18)
                image->setFrameIntervalTicks(std::int64_t(ticks));
        }
        if (std::int32_t* times = image->frameTimeEntry(0))
            for (std::int64_t i = 0; i < frames; ++i)
                times[i] = std::int32_t(double(i) * intervalMs);
        image->scaleBar.pixelSizeUm = float(pixelSize);
        sink(std::move(image));
        ++made;
        headAt = std::ftell(f);
        if (!readSize())
            return noImage();
    }
    return noImage();
}

kvStatus readImageFile(const std::string& path, const ImageSink& sink)
{
    // A named pipe or a device would keep the open waiting for a writer.
    const int fd = kv::openRegularFile(path, O_RDONLY);
    if (fd < 0)
        return kv::notAFileRefused(path);
    std::FILE* f = ::fdopen(fd, "r");
    if (!f) {
        ::close(fd);
        return kv::notAFileRefused(path);
    }
    struct stat st {};
    const std::int64_t bytes = fstat(fd, &st) == 0 ? std::int64_t(st.st_size) : 0;
    const kvStatus result = readImages(f, baseName(path), bytes, sink);
    std::fclose(f);
    return result;
}

namespace {

// The line (from 1) of the text at which position lies: "\r", "\n" and "\r\n" each end one.
int lineAt(const std::string& text, std::size_t position)
{
    int line = 1;
    for (std::size_t i = 0; i < position && i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++line;
    return line;
}

// A number as the text writes it (white space before it passed over, cut to
// 20 characters), and the line it is on.
std::string writtenNumber(const std::string& text, const char* written, const char* writtenEnd, int& line)
{
    while (written < writtenEnd && std::isspace(static_cast<unsigned char>(*written)))
        ++written;
    std::string shown(written, std::size_t(writtenEnd - written));
    if (shown.size() > 24)
        shown = shown.substr(0, 20) + "...";
    line = lineAt(text, std::size_t(written - text.c_str()));
    return shown;
}

// A lag the lag axis can show (a finite time above zero, also once turned into
// milliseconds by toMs), or the refusal naming the line and the lag as written.
kvStatus checkLag(double lag, double toMs, const std::string& text, const char* written, const char* writtenEnd)
{
    const double ms = lag * toMs;
    if (std::isfinite(ms) && ms > 0)
        return kStatusOK;
    int line = 0;
    const std::string shown = writtenNumber(text, written, writtenEnd, line);
    if (std::isfinite(lag) && lag > 0)
        return errorf("Line %d of the clipboard's text gives the lag %@ s, which is too long to be held in "
                      "milliseconds (beyond 1.8e308): the curve is not opened.",
                      line, shown);
    return errorf("Line %d of the clipboard's text gives the lag %@, which is not a finite time above zero: the curve "
                  "is not opened.",
                  line, shown);
}

// A correlation value a curve can be fitted to (a finite number), or the
// refusal naming the line and the value as written.
kvStatus checkG(double g, const std::string& text, const char* written, const char* writtenEnd)
{
    if (std::isfinite(g))
        return kStatusOK;
    int line = 0;
    const std::string shown = writtenNumber(text, written, writtenEnd, line);
    return errorf("Line %d of the clipboard's text gives the correlation value %@, which is not a finite number: the "
                  "curve is not opened.",
                  line, shown);
}

}  // namespace

kvStatus parseAutocorrelation(const std::string& text, CorrelationText& out)
{
    CorrelationText c;
    const char* p = text.c_str();
    for (;;) {
        // The two numbers as "%lf %lf" reads them; strtod looks no further than
        // each number, so every line is read once.
        char* afterLag = nullptr;
        const double x = std::strtod(p, &afterLag);
        if (afterLag == p)
            break;
        char* afterValue = nullptr;
        const double y = std::strtod(afterLag, &afterValue);
        if (afterValue == afterLag)
            break;
        if (const kvStatus st = checkLag(x, 1000, text, p, afterLag); st != 0)
            return st;
        if (const kvStatus st = checkG(y - 1, text, afterLag, afterValue); st != 0)
            return st;
        c.lags.push_back(x * 1000);
        c.values.push_back(y - 1);
        // Lines end in "\r" (Mac), "\n" (Linux) or "\r\n"; the end is looked for
        // after the two numbers, so a line scanned once is never scanned again.
        const char* end = std::strpbrk(afterValue, "\r\n");
        if (!end)
            break;
        p = end + 1;
    }
    if (c.lags.size() <= 3)
        return errorf("The clipboard holds no auto correlation curve. Copy at least four lines, each a lag time "
                      "[sec] and G+1 separated by a space.");
    out = std::move(c);
    return kStatusOK;
}

namespace {

bool isSeparator(char ch) { return ch == ',' || std::isspace(static_cast<unsigned char>(ch)); }

// Whether [from, to) holds nothing but numbers, as strtod reads them, apart
// from one another by white space and commas.
bool onlyNumbers(const char* from, const char* to)
{
    const char* p = from;
    while (p < to) {
        if (isSeparator(*p)) {
            ++p;
            continue;
        }
        char* next = nullptr;
        std::strtod(p, &next);
        if (next == p || next > to || (next < to && !isSeparator(*next)))
            return false;
        p = next;
    }
    return true;
}

}  // namespace

namespace {

// One data line of a table: where it starts, its line number and the numbers
// it holds, up to the first text that is no number.
struct TableLine {
    const char* start = nullptr;
    int line = 0;
    std::vector<double> values;
    std::vector<const char*> at, after;  // where each number is written
    bool endsInText = false;             // a text that is no number follows the numbers
};

// The lines from p on, each with the numbers strtod reads from it (apart by
// blanks, tabs and commas); blank lines are passed over, and the lines end
// with the first one in which a text that is no number follows.
std::vector<TableLine> tableLines(const std::string& text, const char* p)
{
    std::vector<TableLine> lines;
    const char* const end = text.c_str() + text.size();
    int line = lineAt(text, std::size_t(p - text.c_str()));
    for (; p < end; ++line) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n')
            ++lineEnd;
        TableLine l;
        l.start = p;
        l.line = line;
        const char* q = p;
        for (;;) {
            while (q < lineEnd && (*q == ',' || *q == ' ' || *q == '\t' || *q == '\f' || *q == '\v'))
                ++q;
            if (q >= lineEnd)
                break;
            char* next = nullptr;
            const double v = std::strtod(q, &next);
            if (next == q) {
                l.endsInText = true;
                break;
            }
            l.values.push_back(v);
            l.at.push_back(q);
            l.after.push_back(next);
            q = next;
        }
        const bool stop = l.endsInText;
        if (!l.values.empty() || stop)
            lines.push_back(std::move(l));
        if (stop)
            break;
        p = lineEnd;
        if (p < end && *p == '\r')
            ++p;
        if (p < end && *p == '\n')
            ++p;
    }
    return lines;
}

// The columns of a table whose data lines hold the same count of numbers,
// three or more: lag and G from the first two. 0 with the curve in c and what
// was left out in its note; 266 with the reason stored for a line of another
// count or a lag the axis can't show.
kvStatus readTableColumns(const std::string& text, std::vector<TableLine>& lines, CorrelationText& c)
{
    // A footer line of text alone ends the table.
    if (!lines.empty() && lines.back().values.empty())
        lines.pop_back();
    const std::size_t columns = lines.front().values.size();
    for (const TableLine& l : lines)
        if (l.values.size() != columns)
            return errorf("Line %d of the clipboard's text holds %ld number%s where line %d holds %ld: a table of "
                          "lag and G must hold as many numbers in every line. The curve is not opened.",
                          l.line, long(l.values.size()), l.values.size() == 1 ? "" : "s", lines.front().line,
                          long(columns));
    for (const TableLine& l : lines) {
        if (const kvStatus st = checkLag(l.values[0], 1, text, l.at[0], l.after[0]); st != 0)
            return st;
        if (const kvStatus st = checkG(l.values[1], text, l.at[1], l.after[1]); st != 0)
            return st;
        c.lags.push_back(l.values[0]);
        c.values.push_back(l.values[1]);
    }
    c.note = columns == 3 ? std::string("The clipboard's table has 3 columns: lag and G are read from the first two, "
                                        "column 3 is left out.")
                          : stringf("The clipboard's table has %ld columns: lag and G are read from the first two, "
                                    "columns 3 to %ld are left out.",
                                    long(columns), long(columns));
    return kStatusOK;
}

}  // namespace

kvStatus parseCorrelationTable(const std::string& text, CorrelationText& out)
{
    CorrelationText c;
    std::size_t pos = 0;
    bool titled = false;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        if (onlyNumbers(text.c_str() + pos, text.c_str() + end))
            break;
        if (!titled) {
            std::size_t i = pos;
            while (i < end && std::isalnum(static_cast<unsigned char>(text[i])))
                ++i;
            c.title = text.substr(pos, i - pos);
            titled = true;
        }
        // "\r\n" ends one line.
        pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    const char* p = text.c_str() + std::min(pos, text.size());
    // Lines of three or more numbers are the rows of a table (lag, G and the
    // correlator's other columns); two numbers a line, or fewer, are pairs
    // read one number after another, across the lines.
    std::vector<TableLine> lines = tableLines(text, p);
    const bool table = std::count_if(lines.begin(), lines.end(), [](const TableLine& l) {
                           return !l.values.empty();
                       }) >= 2 &&
                       std::any_of(lines.begin(), lines.end(), [](const TableLine& l) { return l.values.size() >= 3; });
    if (table) {
        if (const kvStatus st = readTableColumns(text, lines, c); st != 0)
            return st;
        if (c.title.empty())
            c.title = "from clipboard";
        out = std::move(c);
        return kStatusOK;
    }
    for (bool lag = true;; lag = !lag) {
        while (*p == ',')
            ++p;
        char* next = nullptr;
        const double v = std::strtod(p, &next);
        if (next == p)
            break;
        if (const kvStatus st = lag ? checkLag(v, 1, text, p, next) : checkG(v, text, p, next); st != 0)
            return st;
        (lag ? c.lags : c.values).push_back(v);
        p = next;
        while (*p != 0 && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
    }
    if (c.lags.size() > c.values.size())
        c.lags.resize(c.values.size());
    if (c.values.empty())
        return errorf("The clipboard holds no correlation curve. Copy pairs of tau [msec] and G separated by spaces "
                      "or new lines, under a line with the curve's name if you like.");
    if (c.title.empty())
        c.title = "from clipboard";
    out = std::move(c);
    return kStatusOK;
}

}  // namespace kv::textimport
