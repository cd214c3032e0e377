#pragma once
// Parts of the FV1000 data-set loader: the loader step that fills an
// image's reference image from the first page of the current TIFF file or
// stream, the redraw a loader off the main thread queues, the record of one
// load's files, and the prefix test the metadata reader uses on its lines.
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "containers/listT.h"
#include "formats/olympus/PoleNode.h"
#include "formats/BioImageTiff.h"
#include "image/document/BioImage.h"

class BioImageTiffBase;

// 1 + the index of the first non-empty prefix that begins text (byte-wise,
// case-sensitive); 0 when none does. The first match wins, not the longest.
template <class... Prefixes>
std::int32_t matchingPrefixIndex(const char* text, const Prefixes*... prefixes)
{
    static_assert(sizeof...(prefixes) >= 1);
    const std::size_t n = std::strlen(text);
    std::int32_t k = 0;
    for (const char* p : {static_cast<const char*>(prefixes)...}) {
        ++k;
        const std::size_t m = std::strlen(p);
        if (m != 0 && m <= n && std::memcmp(text, p, m) == 0)
            return k;
    }
    return 0;
}

// One plane or property file of a data set (kept in lists of plain bytes): its stream (.oib) or its file
// (.oif), and the indexes its name carries (1-based; 0 when absent).
struct EachFile {
    PoleNode* node = nullptr;
    const std::string* path = nullptr;  // kept by the load's record
    std::int32_t C = 0, Z = 0, L = 0, T = 0;
    std::int32_t R = 0;  // the reference number; 0 for plane files

    EachFile() = default;
    // From a file path (.oif, root none) or an index line (.oib): the
    // indexes of the name and, when it carries one, its stream or file.
    EachFile(const std::string& nameOrLine, const std::string* filePath, PoleNode* root);
    // C, Z, L, T and R from a file name or an index line.
    void parseName(const std::string& name);
    bool hasAxis() const { return C > 0 || Z > 0 || L > 0 || T > 0; }
    bool hasSource() const { return node || path; }
};
// A property file's record and the plane's time.
struct PTYfile {
    EachFile file;
    double timeMs = 0;
};

// The files of one load. Members are destroyed in reverse order, so the root
// node with every node below it goes first, then the rectangles, the property
// files and the files; the loader keeps the record on its stack, so it is
// destroyed exactly once on every way out of a load.
struct FV1000DatasetFiles {
    bool isOib = false;
    listT<EachFile> files{0, 1000};
    listT<PTYfile> properties{0, 1000};
    listT<rectT<int>> rectangles{0, 1000};
    std::int32_t axisCounts[4] = {1, 1, 1, 1};  // C, Z, L, T
    PoleNode rootNode;
    PoleNode* indexNode = nullptr;
    std::deque<std::string> filePaths;  // the .oif files the records name
};

class OlympusFV1000file;

// The characters before the first "=", empty without one.
std::string keyBeforeEquals(const std::string& line);
// 1 when line starts with first, 2 with second, else 0 (an empty prefix never matches).
int startsWithEither(const std::string& line, const char* first, const char* second);
// The lines of a text: runs of CR and LF separate them, empty lines are skipped.
std::vector<std::string> fv1000Lines(const std::string& text);

// The .oif metadata text into the image: capture date, axes (pixel size, z
// step, line interval) and the acquisition settings text. 0.
int parseFV1000Metadata(OlympusFV1000file& image, const std::string& text);
// The time of a plane (ms) from a .pty text; none without one.
std::optional<double> scanPlaneTime(const std::string& text);
// The rectangles of a .roi text.
void scanAreaRectangles(const std::string& text, listT<rectT<int>>& list);
// A .lut file as the colour table of channel (0-3): 0, or 256 without its
// "[ColorLUTData]" table or with too short a table.
int importFV1000ColorTable(OlympusFV1000file& image, int channel, const std::vector<std::uint8_t>& bytes);

// An Olympus FV1000 data set, .oib (one compound file) or .oif (a text file
// and the folder of its planes), as one image sequence.
class OlympusFV1000file : public BioImageTiffBase {
public:
    enum : std::int32_t { formatCode = 21 };
    OlympusFV1000file();
    ~OlympusFV1000file() override;
    std::string formatName() const override { return "Olympus FV1000"; }

    // The line interval of the time axis (ms, at least 1 when set); 0 without one.
    std::int32_t lineMode = 0;
    std::int64_t totalLineCount = 0;
    void setTotalLineCount(std::int64_t n) { totalLineCount = n < 2 ? 1 : n; }
};

// Loads the data set at path into image; parameterFile, when given, is the
// image's parameter file. 0; 256 for an .oib that is no compound file or has
// no index stream, or a data set that names more planes than it holds or
// planes larger than their files; the read error of an unreadable .oif text.
int loadFV1000Dataset(OlympusFV1000file& image, const std::string& path, const ElOpFile* parameterFile);

// The loader step of the reference image's format set-up: page 0 of the image's
// TIFF reader into frame 0, channel 0 of the reference; the reader's status.
BioImage::Loader fv1000FillReferenceImage(BioImageTiffBase& image);
// Where frames placed by their scan area lie on the reference image: per axis
// scale x (binning x sub-rectangle size - origin) of the reference's record
// when it tells a scale on both axes, else the reference's own offset.
vec2<std::int32_t> fv1000RegistrationOffset(const SeqImageOffline::RefImage& reference);
// Redraws the whole image view; queued on the main queue by a loader that runs
// on another thread.
std::function<void()> fv1000RedrawBlock(BioImage& image);
