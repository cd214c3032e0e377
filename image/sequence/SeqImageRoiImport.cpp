// ROIs brought in from files: the ROI shapes and colours of an image parameter
// file, and polygon ROIs from a text file of "x,y" pairs, one ROI a line.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "image/sequence/SeqImage.h"
#include "platform/status.h"

namespace {

// At most this many polygon ROIs come from one text file: every ROI gets its
// column in each time-course table, so a file of millions of lines would
// otherwise ask for tables no machine holds.
constexpr std::int64_t kMaxPolygonRois = 10000;

bool isPunctuation(unsigned char c)
{
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

std::int64_t saturatingTimes(std::int64_t a, std::int64_t b)
{
    const long double p = static_cast<long double>(a) * static_cast<long double>(b);
    if (p > INT32_MAX)
        return INT32_MAX;
    if (p < INT32_MIN)
        return INT32_MIN;
    return a * b;
}

} // namespace

// The integers of one line, in pairs: punctuation (the minus sign too) is
// skipped, digits make a number (saturating at the 32-bit limit), and any other
// character ends the line's reading.
std::vector<vec2<int>> polygonLineVertices(const char* p, const char* end)
{
    std::vector<vec2<int>> vertices;
    std::int64_t pending = 0;
    bool havePending = false;
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (isPunctuation(c)) {
            ++p;
            continue;
        }
        if (c < '0' || c > '9')
            break;
        std::int64_t v = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            v = std::min<std::int64_t>(INT32_MAX, v * 10 + (*p - '0'));
            ++p;
        }
        if (havePending) {
            vertices.push_back({int(pending), int(v)});
            havePending = false;
        } else {
            pending = v;
            havePending = true;
        }
    }
    return vertices;
}

int SeqImage::importPolygonRoisFromText(const std::string& text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    const int bx = std::max(1, binning.x), by = std::max(1, binning.y);
    std::int64_t added = 0;
    while (p < end && added < kMaxPolygonRois) {
        const char* eol = p;
        while (eol < end && *eol != '\n' && *eol != '\r')
            ++eol;
        const std::vector<vec2<int>> pairs = polygonLineVertices(p, eol);
        p = eol < end ? eol + 1 : end;
        if (pairs.size() < 3)
            continue;
        listT<vec2<double>> vertices(0, 1000);
        for (const vec2<int>& v : pairs)
            vertices.appendCopy(vec2<double>{double(saturatingTimes(v.x, bx)), double(saturatingTimes(v.y, by))});
        if (rois().appendCopy(Roi(vertices, 0)))
            ++added;
    }
    updateTimeCoursePlots();
    refreshAfterDataChange();
    return 0;
}

int SeqImage::importRoisFromParamData(std::shared_ptr<const std::vector<std::uint8_t>> bytes, bool* served)
{
    ParamList blocks;
    ElOp::parseExternalParamBlocks(blocks, bytes, this, false);
    auto first = [&blocks](std::uint32_t tag) -> const ExtraParams::Param* {
        for (const ExtraParams::Param& b : blocks)
            if (b.tag == tag && !b.enclosing && !b.identifier.isString())
                return &b;
        return nullptr;
    };
    bool needShapes = true, needColors = true;
    const ExtraParams::Param* header = first(1);
    if (const ExtraParams::Param* perFrame = first(blockShapeFrames); perFrame && header) {
        BioImage scratch(1);
        if (scratch.applyParamBlock(*header, true) == 0 && scratch.frameCount() == frameCount() &&
            applyParamBlock(*perFrame, true) == 0)
            needShapes = false;
    }
    if (needShapes)
        if (const ExtraParams::Param* b = first(blockShapes); b && applyParamBlock(*b, true) == 0)
            needShapes = false;
    if (needShapes)
        if (const ExtraParams::Param* b = first(blockShapeUniform); b && applyParamBlock(*b, true) == 0)
            needShapes = false;
    if (const ExtraParams::Param* b = first(blockColor); b && applyParamBlock(*b, true) == 0)
        needColors = false;
    bool took = !needShapes || !needColors;
    if ((needShapes || needColors) && header) {
        for (const ExtraParams::Param& e : blocks) {
            if (e.enclosing != header || !e.identifier.isString())
                continue;
            const std::string key = *e.identifier.asString();
            const bool shapes = key == "ROIshape" || key == "ROIshapes";
            if ((shapes && needShapes) || (key == "ROIcolor" && needColors))
                if (applyHeaderRoiEntry(header->payload(), header->length, header->littleEndian, shapes) == 0)
                    took = true;
        }
    }
    if (served)
        *served = took;
    refreshAfterDataChange();
    ElOp::freeExternalParamBlocks(blocks);
    return 0;
}
