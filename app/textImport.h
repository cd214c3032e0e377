#pragma once
// Plain text turned into documents: image sequences of float pixels from a text
// file, and the two columns of a correlation curve from the pasteboard.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SeqImage;

namespace kv::textimport {

// Reads every image of a text image file: a size line "w,h,frames size,unused,interval,",
// a unit line of three texts (only the third counts: "s" or "S" means seconds,
// anything else milliseconds) and w x h x frames values, each followed by a comma.
// A size line that yields fewer than six values, or sizes the rest of the file
// cannot hold, ends the reading. Each image goes to the sink as it is built.
using ImageSink = std::function<void(std::unique_ptr<SeqImage>)>;
void readImages(std::FILE* f, const std::string& name, std::int64_t fileBytes, const ImageSink& sink);
// Opens the file as text and reads its images; false when it can't be opened.
bool readImageFile(const std::string& path, const ImageSink& sink);

// A correlation curve read from the pasteboard, ready for a correlation window.
struct CorrelationText {
    std::vector<double> lags;    // lag times (milliseconds from the autocorrelation text)
    std::vector<double> values;  // correlation values
    std::string title;           // the curve's name
};

// Lines ending in "\r", "\n" or "\r\n", each "lag-in-seconds G+1"; the first line
// that doesn't yield two numbers ends the input. Lags become milliseconds and
// values G. Fewer than four points give nothing.
bool parseAutocorrelation(const std::string& text, CorrelationText& out);

// Optional heading lines (any character other than a digit, comma, full stop or
// white space), then numbers alternating lag and value; the lag list is cut to
// the value list's length. The title is the run of letters and digits that
// starts the first heading line, "from clipboard" when there is none.
CorrelationText parseCorrelationTable(const std::string& text);

}  // namespace kv::textimport
