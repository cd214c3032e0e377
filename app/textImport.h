#pragma once
// Plain text turned into documents: image sequences of float pixels from a text
// file, and the two columns of a correlation curve from the pasteboard.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

class SeqImage;

namespace kv::textimport {

// Reads every image of a text image file: a size line "w,h,frames size,unused,interval,",
// a unit line of three texts (only the third counts: "s" or "S" means seconds,
// anything else milliseconds) and w x h x frames values, each followed by a comma.
// A size line that yields fewer than six values, or sizes the rest of the file
// cannot hold, ends the reading; after an image, anything but white space that
// does not read as the next image is said, naming that image (the images before
// it stay). Each image goes to the sink as it is built.
// 0 when an image was read; 266 with the reason stored when none was (the text
// is not in this form), or when a size line gives a frame interval that its
// frame times can't hold or a pixel size that is no size (not a number,
// infinite, too large), or when an image's values end before its size line's
// count or one of them is not a number (naming the line): the reading ends
// there, the images before it stay.
using ImageSink = std::function<void(std::unique_ptr<SeqImage>)>;
kvStatus readImages(std::FILE* f, const std::string& name, std::int64_t fileBytes, const ImageSink& sink);
// Opens the file as text and reads its images, as readImages answers; 266 with
// the reason stored when it is no regular file (a pipe is not waited on) or
// can't be opened.
kvStatus readImageFile(const std::string& path, const ImageSink& sink);

// A correlation curve read from the pasteboard, ready for a correlation window.
struct CorrelationText {
    std::vector<double> lags;    // lag times (milliseconds from the autocorrelation text)
    std::vector<double> values;  // correlation values
    std::string title;           // the curve's name
    std::string note;            // what of the text was left out, for the log; empty when nothing was
};

// Lines ending in "\r", "\n" or "\r\n", each "lag-in-seconds G+1"; the first line
// that doesn't yield two numbers ends the input. Lags become milliseconds and
// values G. 0 with the curve in out; 266 with the reason stored for fewer than
// four points, or for a lag that is no finite time above zero (the lag axis is
// logarithmic), naming its line.
kvStatus parseAutocorrelation(const std::string& text, CorrelationText& out);

// Optional heading lines (lines holding anything but numbers as strtod reads
// them, apart by white space and commas), then numbers alternating lag and
// value; the lag list is cut to the value list's length. Data lines of three
// or more numbers (two lines at least) are the rows of a table instead, as
// correlators export lag, G and standard deviations: lag and G are its first
// two columns, and the note says which columns were left out; a table whose
// lines hold different counts is refused, naming the first line that differs.
// The title is the run of letters and digits that starts the first heading
// line, "from clipboard" when there is none. 0 with the curve in out; 266 with
// the reason stored when no pair of numbers follows, or for a lag that is no
// finite time above zero.
kvStatus parseCorrelationTable(const std::string& text, CorrelationText& out);

}  // namespace kv::textimport
