/*
 * Holds the tracked spots of an image sequence, saves and reloads them as a block of tagged 32-bit
 * words, and draws them over the current frame. Parameters and 3-D view settings travel together
 * in one record of fixed offsets, so packing and applying that record must stay in step. Reading
 * builds a new tracker beside the old one, hands it to the image only once the block has parsed,
 * and then runs the analysis that remakes the derived data. Drawing takes its selection,
 * visibility flags and colours from the 3-D view, the drawer and the image's display ranges. Spots
 * are numbered by their position in the list, and that number picks a track's colour and its
 * printed label.
 */
#include "analysis/tracking/qdot/QDotTracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "element/ElOpFile.h"
#include "foundation/cstring.h"
#include "image/document/BioImage.h"
#include "image/lut/ColorLut.h"
#include "platform/byteOrder.h"
#include "platform/canvas.h"
#include "platform/defaults.h"
#include "platform/host.h"
#include "platform/status.h"

// ---- parameters and colours

void QdotTrackerParamT::SynCol::reset()
{
    // 16-bit RGB rows whose order carries meaning in drawOverlay: 0 synaptic, 1 extrasynaptic or
    // perisynaptic, 2 the active spot or segment, 3 the square marker on the selection.
    colors = {{{0, 65535, 0}, {0, 0, 65535}, {65535, 0, 0}, {65535, 0, 0}}};
}

// Entry 0 is kept for index -1, which drawOverlay passes for the garbage spot. Entries 1 to 22 are
// the ones the default choices cycle through. The table is built on the first call and shared from
// then on.
const std::array<QDTMaterial, 23>& QDotTrackColors::palette()
{
    auto m = [](float ar, float ag, float ab, float dr, float dg, float db, float sr, float sg, float sb, float sh) {
        return QDTMaterial{{ar, ag, ab, 1}, {dr, dg, db, 1}, {sr, sg, sb, 1}, sh};
    };
    static const std::array<QDTMaterial, 23> table = {
        m(0.02f, 0.02f, 0.02f, 0.01f, 0.01f, 0.01f, 0.4f, 0.4f, 0.4f, 10),
        m(0.0215f, 0.1745f, 0.0215f, 0.07568f, 0.61424f, 0.07568f, 0.633f, 0.727811f, 0.633f, 76.8f),
        m(0.135f, 0.2225f, 0.1575f, 0.54f, 0.89f, 0.63f, 0.316228f, 0.316228f, 0.316228f, 12.8f),
        m(0.05375f, 0.05f, 0.06625f, 0.18275f, 0.17f, 0.22525f, 0.332741f, 0.328634f, 0.346435f, 38.4f),
        m(0.25f, 0.20725f, 0.20725f, 1, 0.829f, 0.829f, 0.296648f, 0.296648f, 0.296648f, 10.24f),
        m(0.1745f, 0.01175f, 0.01175f, 0.61424f, 0.04136f, 0.04136f, 0.727811f, 0.626959f, 0.626959f, 76.8f),
        m(0.1f, 0.18725f, 0.1745f, 0.396f, 0.74151f, 0.69102f, 0.297254f, 0.30829f, 0.306678f, 12.8f),
        m(0.329412f, 0.223529f, 0.027451f, 0.780392f, 0.568627f, 0.113725f, 0.992157f, 0.941176f, 0.807843f,
          27.89744f),
        m(0.2125f, 0.1275f, 0.054f, 0.714f, 0.4284f, 0.18144f, 0.393548f, 0.271906f, 0.166721f, 25.6f),
        m(0.25f, 0.25f, 0.25f, 0.4f, 0.4f, 0.4f, 0.774597f, 0.774597f, 0.774597f, 76.8f),
        m(0.19125f, 0.0735f, 0.0225f, 0.7038f, 0.27048f, 0.0828f, 0.256777f, 0.137622f, 0.086014f, 12.8f),
        m(0.24725f, 0.1995f, 0.0745f, 0.75164f, 0.60648f, 0.22648f, 0.628281f, 0.555802f, 0.366065f, 51.2f),
        m(0.19225f, 0.19225f, 0.19225f, 0.50754f, 0.50754f, 0.50754f, 0.508273f, 0.508273f, 0.508273f, 51.2f),
        m(0, 0.1f, 0.06f, 0, 0.5098039f, 0.5098039f, 0.5019608f, 0.5019608f, 0.5019608f, 32),
        m(0, 0, 0, 0.1f, 0.35f, 0.1f, 0.45f, 0.55f, 0.45f, 32),
        m(0, 0, 0, 0.5f, 0, 0, 0.7f, 0.6f, 0.6f, 32),
        m(0, 0, 0, 0.55f, 0.55f, 0.55f, 0.7f, 0.7f, 0.7f, 32),
        m(0, 0, 0, 0.5f, 0.5f, 0, 0.6f, 0.6f, 0.5f, 32),
        m(0, 0.05f, 0.05f, 0.4f, 0.5f, 0.5f, 0.04f, 0.7f, 0.7f, 10),
        m(0, 0.05f, 0, 0.4f, 0.5f, 0.4f, 0.04f, 0.7f, 0.04f, 10),
        m(0.05f, 0, 0, 0.5f, 0.4f, 0.4f, 0.7f, 0.04f, 0.04f, 10),
        m(0.05f, 0.05f, 0.05f, 0.5f, 0.5f, 0.5f, 0.7f, 0.7f, 0.7f, 10),
        m(0.05f, 0.05f, 0, 0.5f, 0.5f, 0.4f, 0.7f, 0.7f, 0.04f, 10),
    };
    return table;
}

// Byte 0 serves negative indices and bytes 1 to 99 serve the tracks, cycling through palette
// entries 1 to 22: i = 21 gives 22 and i = 22 starts again at 1.
QDotTrackColors::QDotTrackColors()
{
    choices[0] = 0;
    for (int i = 0; i < 99; ++i)
        choices[std::size_t(1 + i)] = std::uint8_t(i % 22 + 1);
}

namespace {

// A flat colour for a lit material: for each channel the largest of ambient, diffuse and specular,
// scaled to 16 bits. Palette entry 0 has 0.4 specular as its largest, which gives 26214.
// Components must stay within 0 to 1 to fit the result.
std::array<std::uint16_t, 3> paletteColor(const QDTMaterial& m)
{
    std::array<std::uint16_t, 3> c{};
    for (int k = 0; k < 3; ++k)
        c[std::size_t(k)] = std::uint16_t(std::max({m.ambient[k], m.diffuse[k], m.specular[k]}) * 65535.0f);
    return c;
}

// Track numbers wrap after 99, so track 98 uses byte 99 and track 99 uses byte 1 again. The choice
// bytes can come from a stored record, so a value above 22 is held at the last palette entry
// instead of indexing past the table.
const QDTMaterial& paletteEntry(const QDotTrackColors& colors, std::int64_t index)
{
    const std::size_t byte = index < 0 ? 0 : std::size_t(1 + index % 99);
    return QDotTrackColors::palette()[std::min<std::size_t>(colors.choices[byte], 22)];
}

spotT* spotAtIndex(const QDotTrackerT* tracker, std::int64_t index)
{
    if (!tracker || index < 0)
        return nullptr;
    return tracker->spots.atChecked(index);
}

}  // namespace

// Mode 0 colours by track number. Other modes place the spot's D between dLow and dHigh, bend it
// by gamma and look the result up in a colour table. Index -1 takes palette entry 0 in those modes
// as well.
std::array<std::uint16_t, 3> QDotTrackColors::colorOf(std::int64_t index) const
{
    if (mode == 0 || index == -1)
        return paletteColor(mode == 0 ? paletteEntry(*this, index) : palette()[0]);
    const spotT* s = spotAtIndex(view ? view->tracker : nullptr, index);
    // A missing view, tracker or spot counts as D = 0 rather than as an error.
    const double D = s ? double(s->D) : 0.0;
    // With dLow 0, dHigh 2, D 0.5 and gamma 1, t is 0.25 and the table entry is 64. Equal limits
    // would divide by zero, so they give t = 0.
    const double t = dHigh == dLow ? 0.0 : (D - dLow) / (dHigh - dLow);
    const double u = std::pow(t, gamma == 0 ? 1.0 : 1.0 / gamma);
    // A D below dLow makes t negative, and a fractional power of that is NaN. It has to be caught
    // before the conversion to int, which is undefined for NaN; D above the range ends at entry
    // 255.
    const int k = std::isnan(u) ? 0 : int(std::clamp(256.0 * u, 0.0, 255.0));
    // one table kept for the last LUT index asked for
    static std::int16_t cachedIndex = -32768;
    // These statics are shared by every QDotTrackColors object, so two views with different tables
    // make the cache reload in turn.
    static ColorLutRef cached;
    if (!cached || cachedIndex != lutIndex) {
        // A table index the program does not have reads as the default table.
        cached = ColorLut::lutOfIndex(lutIndex, nullptr);
        if (!cached)
            cached = ColorLut::defaultLut();
        // The requested index is remembered even when the default table stood in for it, so a
        // missing table is not searched for again at the next spot.
        cachedIndex = lutIndex;
    }
    if (!cached)
        return {0, 0, 0};
    const ColorLut::Entry e = cached->rgbU16(k);
    return {e.x, e.y, e.z};
}

// Mode 0 hands back the palette material with its own lighting. Otherwise the flat colour from
// colorOf becomes the diffuse part, and about 30 percent of it serves as ambient and specular:
// 65535 gives 19660 / 65535.
QDTMaterial QDotTrackColors::materialOf(std::int64_t index) const
{
    if (mode == 0)
        return paletteEntry(*this, index);
    if (index == -1)
        return palette()[0];
    const std::array<std::uint16_t, 3> c = colorOf(index);
    QDTMaterial m{};
    for (int k = 0; k < 3; ++k) {
        m.ambient[k] = float(std::trunc(0.3 * c[std::size_t(k)])) / 65535.0f;
        m.diffuse[k] = float(c[std::size_t(k)]) / 65535.0f;
        m.specular[k] = m.ambient[k];
    }
    m.ambient[3] = m.diffuse[3] = m.specular[3] = 1;
    m.shininess = 0.3f;
    return m;
}

// ---- the 3-D view

// ---- the result object

QDotTrackerT::QDotTrackerT(SeqImageQdotTracker* img) : image(img)
{
    // The view receives this object's address, so a tracker must stay where it was created.
    // readQdotTrackerBlock respects this by building it on the heap and moving only the owning
    // pointer.
    view3D = std::make_unique<QDotTracker3D>(img, this);
}

// The window closes and the view goes first, while the spots still exist, because the view's
// colours reach the spots through the tracker. garbageSpot points into the spots list and is
// dropped before that list is emptied.
QDotTrackerT::~QDotTrackerT()
{
    if (view3D)
        view3D->closeWindow();
    lasso.clear();
    view3D.reset();
    previewObjets.clear();
    garbageSpot = nullptr;
    spots.clear();
}

// The returned pointer refers to the element inside the list. The block reader keeps one as
// garbageSpot while it appends further spots, so elements must not move when the list grows.
// Callers treat null as out of memory.
spotT* QDotTrackerT::appendSpot(linkListT<spotT>& list) { return list.addNew(); }

segmentT* QDotTrackerT::appendSegment(linkListT<segmentT>& list) { return list.addNew(); }

namespace {

// The view's settings start right after the 16-bit method at 92 and must end before the colours at
// 326, which leaves them 232 bytes.
constexpr std::size_t viewBlockAt = 94;

void putI32(std::uint8_t* r, std::size_t at, std::int32_t v) { kv::storeLE32(r + at, std::uint32_t(v)); }
// The float's bits go through an integer by memcpy, so byte order can be handled without reading
// one type through a pointer to another.
void putF32(std::uint8_t* r, std::size_t at, float v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    kv::storeLE32(r + at, u);
}
std::int32_t getI32(const std::uint8_t* r, std::size_t at, bool little) { return std::int32_t(kv::load32(r + at, little)); }
float getF32(const std::uint8_t* r, std::size_t at, bool little)
{
    const std::uint32_t u = kv::load32(r + at, little);
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

}  // namespace

// Writes the settings little-endian at fixed offsets that applyParamRecord reads back. A changed
// offset or width here needs the same change there, and blocks already saved would then be
// misread.
void QDotTrackerT::packParamRecord(std::uint8_t* r)
{
    // Clearing first gives the gaps, such as bytes 52 to 55 and 78 to 91, a defined value. It also
    // leaves the view's fields zero when there is no view, and the reader takes several zeros as
    // "not stored".
    std::memset(r, 0, recordSize);
    const QdotTrackerParamT& p = param;
    putI32(r, 0, p.fitPoints);
    putI32(r, 4, p.pointsPerEstimate);
    putI32(r, 8, p.lagLimit);
    putF32(r, 12, p.initialD);
    putF32(r, 16, p.priorWeight);
    putF32(r, 20, p.pixelWidth);
    putF32(r, 24, p.frameInterval);
    putI32(r, 28, p.autoThreshold ? 1 : 0);
    putF32(r, 32, p.threshold);
    putI32(r, 36, p.maxFrameGap);
    putF32(r, 40, p.numericalAperture);
    putF32(r, 44, p.wavelength);
    putI32(r, 48, p.synapticDistance);
    putI32(r, 56, p.permissibleFraction);
    putF32(r, 60, p.thresholdUsed);
    // The order of these seven must match the pointer array in applyParamRecord, since they are
    // stored by position alone.
    const std::int16_t settings[7] = {p.synCol.lutIndex,           p.synCol.unknownValue,
                                      p.synCol.extrasynapticValue, p.synCol.bandValueAsExtra,
                                      p.synCol.bandValueAsSynaptic, p.synCol.bandValueAsPeri,
                                      p.synCol.synapticValue};
    for (int i = 0; i < 7; ++i)
        kv::storeLE16(r + 64 + 2 * i, std::uint16_t(settings[i]));
    kv::storeLE16(r + 92, std::uint16_t(p.dMethod));
    if (view3D)
        view3D->storeViewParams(r + viewBlockAt);
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 3; ++k)
            kv::storeLE16(r + 326 + 6 * c + 2 * k, p.synCol.colors[std::size_t(c)][std::size_t(k)]);
    if (view3D) {
        const QDotTrackColors& tc = view3D->colors;
        std::memcpy(r + 350, tc.choices.data(), 100);
        kv::storeLE16(r + 450, std::uint16_t(tc.mode));
        // Widened to 64 bits with its sign. The reader takes just the low 16 bits, which restore
        // the same number, negative ones included.
        kv::storeLE64(r + 452, std::uint64_t(std::int64_t(tc.lutIndex)));
        putF32(r, 460, float(tc.dLow));
        putF32(r, 464, float(tc.dHigh));
        putF32(r, 468, float(tc.gamma));
    }
}

// Despite its name, native is passed on as the "little" argument of the loaders: true means the
// record's words are little-endian.
void QDotTrackerT::applyParamRecord(const std::uint8_t* r, bool native)
{
    QdotTrackerParamT& p = param;
    p.initialD = getF32(r, 12, native);
    p.priorWeight = getF32(r, 16, native);
    p.pixelWidth = getF32(r, 20, native);
    p.frameInterval = getF32(r, 24, native);
    p.autoThreshold = getI32(r, 28, native) != 0;
    p.threshold = getF32(r, 32, native);
    p.maxFrameGap = getI32(r, 36, native);
    p.numericalAperture = getF32(r, 40, native);
    p.wavelength = getF32(r, 44, native);
    p.synapticDistance = getI32(r, 48, native);
    p.permissibleFraction = getI32(r, 56, native);
    p.thresholdUsed = getF32(r, 60, native);
    // A zero table index marks a record without these seven settings, so the current values stay
    // instead of being overwritten with zeros.
    if (kv::load16(r + 64, native) != 0) {
        std::int16_t* settings[7] = {&p.synCol.lutIndex,           &p.synCol.unknownValue,
                                     &p.synCol.extrasynapticValue, &p.synCol.bandValueAsExtra,
                                     &p.synCol.bandValueAsSynaptic, &p.synCol.bandValueAsPeri,
                                     &p.synCol.synapticValue};
        for (int i = 0; i < 7; ++i)
            *settings[i] = std::int16_t(kv::load16(r + 64 + 2 * i, native));
    }
    const std::uint16_t method = kv::load16(r + 92, native);
    // A stored method of 0 means none was recorded and becomes 200.
    p.dMethod = method == 0 ? 200 : method;
    if (view3D)
        view3D->restoreViewParams(r + viewBlockAt, native);
    bool anyColor = false;
    // Looks at the first two colours only, six words in all. If both are black the colours count
    // as not stored and the defaults come back, even if the third or fourth is set. Byte order
    // does not matter for a test against zero.
    for (int i = 0; i < 6; ++i)
        anyColor = anyColor || kv::loadLE16(r + 326 + 2 * i) != 0;
    if (anyColor) {
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 3; ++k)
                p.synCol.colors[std::size_t(c)][std::size_t(k)] = kv::load16(r + 326 + 6 * c + 2 * k, native);
    } else {
        p.synCol.reset();
    }
    if (view3D) {
        // the track colour settings are taken as stored
        QDotTrackColors& tc = view3D->colors;
        // Byte 351 is the choice for the first track, which the constructor sets to 1. Zero there
        // means no choices were stored, and the default cycle is kept.
        if (r[351] != 0)
            std::memcpy(tc.choices.data(), r + 350, 100);
        tc.mode = std::int32_t(kv::loadLE16(r + 450));
        tc.lutIndex = std::int16_t(kv::loadLE16(r + 452));
        tc.dLow = double(getF32(r, 460, true));
        tc.dHigh = double(getF32(r, 464, true));
        tc.gamma = double(getF32(r, 468, true));
    }
}

// One record for the whole program, zero until it is filled. It has the layout of packParamRecord,
// and callers get a reference they can write through.
QDotTrackerT::Record& qdotDefaultParams()
{
    static QDotTrackerT::Record record{};
    return record;
}

// Tests the first word of the record, which packParamRecord fills with fitPoints. A record that
// was never filled holds 0 there and so does not count as valid.
bool qdotDefaultParamsValid() { return std::int32_t(kv::loadLE32(qdotDefaultParams().data())) > 0; }

// Data of another size is ignored and the previous defaults stay in place.
void qdotDefaultParamsFromResource(const std::uint8_t* data, std::size_t size)
{
    if (data && size == QDotTrackerT::recordSize)
        std::memcpy(qdotDefaultParams().data(), data, size);
}

std::vector<std::uint8_t> qdotDefaultParamsToResource()
{
    return std::vector<std::uint8_t>(qdotDefaultParams().begin(), qdotDefaultParams().end());
}

// ---- block 13

int QDotTrackerT::writeBlock(ElOpFile& f)
{
    const std::vector<std::uint8_t> out = blockBytes();
    return f.write(out.size(), out.data());
}

// The layout is length, block type, version 2, then tag 1 with the record and tag 2 with the spot
// count. A spot is tag 3, optional tags 4 and 7, then tag 5 with its chunk count; a chunk is tag
// 6, a point count and 12 bytes per point. Everything is little-endian.
std::vector<std::uint8_t> QDotTrackerT::blockBytes()
{
    std::vector<std::uint8_t> out;
    kv::appendLE32(out, 0);  // the length, patched below
    kv::appendLE32(out, SeqImageQdotTracker::blockQdotTrackerResults);
    kv::appendLE32(out, 2);
    kv::appendLE32(out, 1);
    kv::appendLE32(out, recordSize);
    Record record;
    packParamRecord(record.data());
    out.insert(out.end(), record.begin(), record.end());
    kv::appendLE32(out, 2);
    kv::appendLE32(out, std::uint32_t(spots.count()));
    for (auto* n = spots.head; n; n = n->next) {
        const spotT& s = n->value;
        kv::appendLE32(out, 3);
        // Tags 4 and 7 have to come before tag 5, because the reader leaves the spot as soon as
        // its chunks are read.
        if (&s == garbageSpot) {
            kv::appendLE32(out, 4);
            kv::appendLE32(out, std::uint32_t(-1));
        }
        if (s.verified)
            kv::appendLE32(out, 7);
        kv::appendLE32(out, 5);
        kv::appendLE32(out, std::uint32_t(s.chunks.count()));
        for (auto* c = s.chunks.head; c; c = c->next) {
            const listT<CoordT>& pts = c->value.points;
            kv::appendLE32(out, 6);
            kv::appendLE32(out, std::uint32_t(pts.count()));
            for (std::int64_t i = 0; i < pts.count(); ++i) {
                const CoordT& q = *pts.at(i);
                std::uint32_t u;
                std::memcpy(&u, &q.x, 4);
                kv::appendLE32(out, u);
                std::memcpy(&u, &q.y, 4);
                kv::appendLE32(out, u);
                kv::appendLE32(out, std::uint32_t(q.frame));
            }
        }
    }
    // The length leaves out itself and the block type, 8 bytes in all. A tracker without spots
    // takes 28 bytes plus the record, so its length reads recordSize + 20.
    kv::storeLE32(out.data(), std::uint32_t(out.size() - 8));
    return out;
}

namespace {

// Words of a block in its byte order, with the bytes left.
struct BlockReader {
    const std::uint8_t* p;
    std::size_t left;
    bool little;
    // On failure neither v nor the position changes, so callers can report an error without
    // undoing anything.
    bool word(std::uint32_t& v)
    {
        if (left < 4)
            return false;
        v = kv::load32(p, little);
        p += 4;
        left -= 4;
        return true;
    }
    bool f32(float& v)
    {
        std::uint32_t u;
        if (!word(u))
            return false;
        std::memcpy(&v, &u, 4);
        return true;
    }
};

}  // namespace

// The payload starts at the version word, after the length and type. Returns 0 on success,
// kStatusError for a malformed block, -108 when a list cannot grow, or the status of a failed
// point append. A null payload counts as empty and so fails at the version.
int readQdotTrackerBlock(SeqImageQdotTracker& image, const std::uint8_t* payload, std::size_t length, bool native)
{
    BlockReader in{payload, payload ? length : 0, native};
    std::uint32_t version = 0;
    if (!in.word(version))
        return kStatusError;
    // Compared as signed, so versions below 2, and words with the top bit set, are passed over
    // without an error and the image keeps its result. Only the remaining values above 2 are
    // refused.
    if (std::int32_t(version) < 2)
        return 0;
    if (version > 2)
        return kStatusError;
    // The result is built aside and takes the place of the image's only when
    // the whole block reads: a block cut short or with counts beyond its bytes
    // leaves the image as it was.
    auto made = std::make_unique<QDotTrackerT>(&image);
    QDotTrackerT& t = *made;
    // A tag is useful only with data behind it, so a single word left at the end is ignored.
    while (in.left > 4) {
        std::uint32_t tag = 0;
        in.word(tag);
        if (tag == 1) {
            std::uint32_t size = 0;
            if (!in.word(size))
                return kStatusError;
            if (size == QDotTrackerT::recordSize) {
                if (in.left < QDotTrackerT::recordSize)
                    return kStatusError;
                t.applyParamRecord(in.p, native);
                in.p += QDotTrackerT::recordSize;
                in.left -= QDotTrackerT::recordSize;
            }
        } else if (tag == 2) {
            std::uint32_t N = 0;
            if (!in.word(N))
                return kStatusError;
            // The block of a tracker without spots ends right after its count, so running out of
            // bytes here is a normal end.
            if (in.left < 4)
                break;
            // The product is taken in 64 bits. In 32 bits a count of 0x40000001 would wrap to 4
            // bytes and pass the check.
            if (std::uint64_t(N) * 4 > in.left)
                return kStatusError;  // each spot takes a word at least
            while (in.left >= 4 && std::uint64_t(t.spots.count()) < N) {
                std::uint32_t w = 0;
                in.word(w);
                // Words other than 3 are stepped over, so the scan moves forward until the next
                // spot begins.
                if (w != 3)
                    continue;
                spotT* s = QDotTrackerT::appendSpot(t.spots);
                if (!s)
                    return -108;
                bool chunksRead = false;
                while (!chunksRead && in.left >= 4) {
                    std::uint32_t a = 0;
                    in.word(a);
                    if (a == 4) {
                        std::uint32_t g = 0;
                        if (in.word(g) && std::int32_t(g) == -1)
                            t.garbageSpot = s;
                    } else if (a == 7) {
                        s->verified = true;
                    } else if (a == 5) {
                        chunksRead = true;
                        std::uint32_t M = 0;
                        if (!in.word(M))
                            return kStatusError;
                        if (std::uint64_t(M) * 8 > in.left)
                            return kStatusError;  // a chunk is its tag and its count at least
                        for (std::uint32_t c = 0; c < M; ++c) {
                            std::uint32_t six = 0, P = 0;
                            if (!in.word(six) || six != 6)
                                return kStatusError;
                            segmentT* seg = QDotTrackerT::appendSegment(s->chunks);
                            if (!seg)
                                return -108;
                            if (!in.word(P))
                                return kStatusError;
                            // Checked before any point is appended, so a false count cannot make
                            // the list grow beyond what the bytes can supply.
                            if (std::uint64_t(P) * 12 > in.left)
                                return kStatusError;
                            for (std::uint32_t k = 0; k < P && in.left >= 4; ++k) {
                                CoordT q;
                                std::uint32_t fr = 0;
                                if (!in.f32(q.x) || !in.f32(q.y) || !in.word(fr))
                                    return kStatusError;
                                q.frame = std::int32_t(fr);
                                if (std::int64_t st = seg->points.appendCopy(q))
                                    return int(st);
                            }
                        }
                    }
                }
            }
        }
    }
    // Only ownership moves; the object stays at its address. The reference t, the view's pointer
    // to the tracker and garbageSpot therefore remain valid for the analysis that follows.
    image.trackerResult = std::move(made);
    // the points' lists, classes and D are not stored: the analysis makes them again
    t.analyse();
    return 0;
}

// ---- what the sequence asks of its result

bool QDotTrackerT::drawsRawForRatio() const { return view3D && view3D->colourByD; }

// A query shared by the whole program that can be assigned through the returned reference. Until
// it is set it is empty, and drawOverlay then takes Geneva as available.
std::function<bool(const std::string&)>& QDotTrackerT::fontFamilyAvailable()
{
    static std::function<bool(const std::string&)> query;
    return query;
}

// Tells who decides on the picture and the synapse overlay. The drawer does while its window is
// open, a synapse map exists and the window's content holds the show-image control; otherwise the
// 3-D view's flags count.
bool QDotTrackerT::drawerSwitches()
{
    kv::host::View* content = drawer.hasWindow() && hasSynapseMap() ? contentViewOf(drawer.window()) : nullptr;
    return content && content->viewWithTag(DrawerT::tagShowImage);
}

bool QDotTrackerT::showsImage()
{
    if (drawerSwitches())
        return drawer.isItemChecked(DrawerT::tagShowImage);
    // Without a view the picture is shown, while overlaysSynapseImage answers no in the same
    // situation.
    return !view3D || view3D->showImage;
}

bool QDotTrackerT::overlaysSynapseImage()
{
    if (drawerSwitches())
        return drawer.itemDoubleValue(DrawerT::tagOverlaySynapse) != 0;
    return view3D && view3D->showSynapseImage;
}

bool QDotTrackerT::drawsSpotNumbers()
{
    return drawer.hasWindow() && drawer.itemDoubleValue(DrawerT::tagSpotNumbers) != 0;
}

int QDotTrackerT::drawSynapseImage(const rectT<int>& source, const rectT<double>& dest, const rectT<double>* dirty)
{
    if (!hasSynapseMap() || !synapseImage || !overlaysSynapseImage())
        return 0;
    // Drawing mode 37: the map's colours in difference with the picture under them.
    return synapseImage->drawPixelsInRect(0, source, dest, dirty, 37);
}

int QDotTrackerT::showView()
{
    return view3D ? view3D->showWindow(nullptr) : 0;
}

namespace {

kv::Color colorOf16(const std::array<std::uint16_t, 3>& c)
{
    return kv::Color::rgb(c[0] / 65535.0, c[1] / 65535.0, c[2] / 65535.0);
}

// The overlay's mapping of frame pixels into the view.
struct OverlayMap {
    double sx0, sy0, sw, sh, dx0, dy0, dw, dh;
    // The source in frame pixels of the binned frame, both rectangles spanning
    // from the smaller corner (a negative size counts back from the origin);
    // points are not rounded to whole pixels.
    OverlayMap(const rectT<int>& source, const rectT<double>& dest, vec2<std::int32_t> bin)
    {
        // A binning of 0 or less counts as 1, which keeps the divisions below defined.
        const double bx = std::max(1, bin.x), by = std::max(1, bin.y);
        sx0 = std::min(source.o.x, source.o.x + source.s.x) / bx;
        sy0 = std::min(source.o.y, source.o.y + source.s.y) / by;
        sw = std::abs(double(source.s.x)) / bx;
        sh = std::abs(double(source.s.y)) / by;
        dx0 = std::min(dest.o.x, dest.o.x + dest.s.x);
        dy0 = std::min(dest.o.y, dest.o.y + dest.s.y);
        dw = std::abs(dest.s.x);
        dh = std::abs(dest.s.y);
    }
    // With a source 512 pixels wide at binning 2, sw is 256; drawn 512 wide from 0, frame x 64
    // lands at 128. A source without width or height maps to the corner of the destination instead
    // of dividing by zero.
    kv::CanvasPoint map(double x, double y) const
    {
        return {sw == 0 ? dx0 : (x - sx0) * dw / sw + dx0, sh == 0 ? dy0 : (y - sy0) * dh / sh + dy0};
    }
};

}  // namespace

// Draws the tracks in layers: other spots, the active spot, the selection marker, the active
// point, then the lasso. During a preview only the detected objects are circled. Without a canvas
// or image nothing happens, and both later exits restore the saved canvas state.
int QDotTrackerT::drawOverlay(const rectT<int>& source, const rectT<double>& dest)
{
    kv::Canvas* cp = kv::currentCGContext();
    if (!cp || !image)
        return 0;
    kv::Canvas& c = *cp;
    const OverlayMap m(source, dest, image->binning);
    c.saveState();
    const kv::Color previewRed = kv::Color::rgb(61440 / 65535.0, 0, 0);
    if (previewing) {
        c.setStrokeColor(previewRed);
        c.setLineWidth(1);
        for (std::int64_t i = 0; i < previewObjets.count(); ++i) {
            const Objet& o = *previewObjets.at(i);
            const kv::CanvasPoint p = m.map(o.x, o.y);
            kv::CanvasPath path;
            path.addEllipse(kv::CanvasRect{p.x - 5, p.y - 5, 10, 10});
            c.strokePath(path);
        }
        c.restoreState();
        return 0;
    }
    QDotTracker3D& v = *view3D;
    // "Selected only" turns verified spots on whatever their own switch says, so a verified active
    // spot is not hidden by it.
    const bool showVerified = v.showOnlySelected || v.verifiedShown;
    const bool showUnverified = v.unverifiedShown;
    QDotBrowserT& selection = selectionSource();
    spotT* activeSpot = selection.activeSpot;
    segmentT* activeSegment = selection.activeSegment;
    const CoordT* activePoint = selection.activePoint;
    const kv::Value lw = kv::Defaults::standard()->value("QdotTrackerOptions_linethickness");
    // A preference that is absent or not a number reads as 0, and anything below 1 is raised to 1.
    const double lineWidth = std::max(1.0, lw.isNumber() ? lw.doubleValue() : 0.0);
    const std::int64_t current = image->currentFrame;
    // Colour by D: the table of the image's second display record over the D
    // range of its first.
    const bool byD = v.colourByD;
    ColorLutRef dLut;
    double dLow = 0, dHigh = 0;
    if (byD) {
        const std::int16_t index = image->displayRanges[1].lutIndex;
        dLut = ColorLut::lutOfIndex(index == 0 ? 8000 : index, image->ownLuts.empty() ? nullptr : &image->ownLuts);
        dLow = image->displayRanges[0].dispMin;
        dHigh = image->displayRanges[0].dispMax;
    }
    auto colorOfD = [&](double d) {
        // Unlike colorOf, this scales by 255 and uses no gamma: halfway through the range gives
        // 127.5, cut to 127. Values outside the range take the first or last entry.
        const int k = dHigh == dLow ? 0 : int(std::clamp(std::trunc((d - dLow) * 255 / (dHigh - dLow)), 0.0, 255.0));
        if (!dLut)
            return kv::Color::rgb(0, 0, 0);
        const ColorLut::Entry e = dLut->rgbU16(k);
        return colorOf16({e.x, e.y, e.z});
    };
    std::vector<double> pointD;
    // The track numbers: Geneva 9, else Helvetica 12, else the text's default
    // font; the text's default colour (black).
    const bool numbers = drawsSpotNumbers();
    kv::TextAttributes labelAttributes;
    const auto& hasFamily = fontFamilyAvailable();
    if (!hasFamily || hasFamily("Geneva"))
        labelAttributes.font = kv::Font{"Geneva", 9};
    else if (hasFamily("Helvetica"))
        labelAttributes.font = kv::Font{"Helvetica", 12};
    // drawSpot only notes where the marker goes. It is painted after the spots so that no track
    // covers it.
    bool haveMarker = false;
    kv::CanvasPoint marker{0, 0};
    auto drawSpot = [&](spotT& s, std::int64_t number) {
        // With a synapse map only verified spots; "selected only" keeps the 3-D browser's active spot.
        const bool drawn = (hasSynapseMap() ? s.verified : (s.verified ? showVerified : showUnverified)) &&
                           (!v.showOnlySelected || &s == v.browser.activeSpot);
        const bool garbage = &s == garbageSpot;
        const kv::Color spotColor = colorOf16(v.colors.colorOf(garbage ? -1 : number));
        // Stretches are used once the spot has them; until then the chunks stand in.
        linkListT<segmentT>& segments = s.stretches.count() > 0 ? s.stretches : s.chunks;
        // The D at every point of the spot's all-points list, from the point on.
        const std::int64_t n = s.points.count();
        if (byD) {
            // Each estimate looks ahead over at most pointsPerEstimate points, and fewer near the
            // end: with 10 points and an estimate length of 5, point 8 uses 2. The buffer is
            // refilled for each spot.
            pointD.assign(std::size_t(n), 0.0);
            for (std::int64_t j = 0; j < n; ++j)
                pointD[std::size_t(j)] = double(diffusionOf(
                    *this, s.points.at(j), std::min<std::int64_t>(param.pointsPerEstimate, n - j), nullptr));
        }
        // Returns the D of the first point in that frame, or 0 if there is none. It may be called
        // only when colouring by D, since pointD is not filled for this spot otherwise.
        auto dAtFrame = [&](std::int32_t frame) {
            for (std::int64_t j = 0; j < n; ++j)
                if (s.points.at(j)->frame == frame)
                    return pointD[std::size_t(j)];
            return 0.0;
        };
        // The smallest mapped x and y of the spot's points, drawn or not.
        double minX = 1879048192, minY = 1879048192;
        // The colour is settled in order: the selection wins, then D, then the location class of
        // the segment's last point, and finally the track colour. When a segment is active, the
        // rest of its spot is not highlighted.
        auto drawSegment = [&](segmentT& seg) {
            if (seg.points.count() == 0)
                return;
            kv::Color color = spotColor;
            if (&seg == activeSegment || (&s == activeSpot && !activeSegment))
                color = colorOf16(param.synCol.colors[2]);
            else if (byD)
                color = colorOfD(dAtFrame(seg.points.at(0)->frame));
            else if (const CoordT* last = seg.points.last()) {
                if (last->locationClass & qdotClassSynaptic)
                    color = colorOf16(param.synCol.colors[0]);
                else if (last->locationClass & (qdotClassExtrasynaptic | qdotClassPerisynaptic))
                    color = colorOf16(param.synCol.colors[1]);
            }
            kv::CanvasPath path;
            for (std::int64_t i = seg.points.count() - 1; i >= 0; --i) {
                const CoordT& q = *seg.points.at(i);
                const kv::CanvasPoint p = m.map(q.x, q.y);
                // The label corner and the marker are taken before the age test, so they stay put
                // while the recent-frames window moves.
                minX = std::min(minX, p.x);
                minY = std::min(minY, p.y);
                if (&seg == activeSegment && i == 0) {
                    marker = p;
                    haveMarker = true;
                }
                // At frame 100 with recentFrames 10, frames 91 to 100 are drawn; 90 has age 10 and
                // 101 has age -1, so both are left out. The garbage spot's points never enter the
                // path.
                const std::int64_t age = current - q.frame;
                if (garbage || (image->showRecentOnly && (age < 0 || age >= image->recentFrames)))
                    continue;
                if (path.isEmpty())
                    path.moveTo(p.x, p.y);
                else
                    path.lineTo(p.x, p.y);
            }
            if (drawn && !path.isEmpty()) {
                c.setStrokeColor(color);
                c.setLineWidth(lineWidth);
                c.strokePath(path);
            }
        };
        for (auto* n = segments.head; n; n = n->next)
            if (&n->value != activeSegment)
                drawSegment(n->value);
        // A second pass puts the active segment over its neighbours where they cross.
        for (auto* n = segments.head; n; n = n->next)
            if (&n->value == activeSegment)
                drawSegment(n->value);
        // The number left of and below the spot's top-left point; a spot
        // without points puts it far outside the view.
        if (drawn && numbers) {
            const kv::AttributedString label(stringf("%d", int(number + 1)), labelAttributes);
            const kv::CanvasSize size = c.measureAttributedString(label);
            c.drawAttributedString(label, kv::CanvasRect{minX - 2 - size.width, minY + 12, 0, size.height});
        }
        // With a whole spot selected, the marker goes to the first point of its first chunk that
        // has points, even when the lines were drawn from stretches.
        if (&s == activeSpot && !activeSegment)
            for (auto* n = s.chunks.head; n; n = n->next)
                if (n->value.points.count() > 0) {
                    const CoordT& q = *n->value.points.at(0);
                    marker = m.map(q.x, q.y);
                    haveMarker = true;
                    break;
                }
    };
    std::int64_t number = 0, activeNumber = -1;
    // The counter advances in the loop header, so the active spot still uses up its number when it
    // is skipped. It is drawn after the loop, over the others, with the colour and label of its
    // place in the list.
    for (auto* n = spots.head; n; n = n->next, ++number) {
        if (&n->value == activeSpot) {
            activeNumber = number;
            continue;
        }
        drawSpot(n->value, number);
    }
    // activeNumber stays -1 when the active spot is not in this list, and then it is not drawn.
    if (activeSpot && activeNumber >= 0)
        drawSpot(*activeSpot, activeNumber);
    if (haveMarker) {
        c.setFillColor(colorOf16(param.synCol.colors[3]));
        c.fillRect(kv::CanvasRect{marker.x - 2.5, marker.y - 2.5, 5, 5});
    }
    // The square appears only in the frame the point belongs to. Its rectangle in view coordinates
    // is left on the image; in other frames that rectangle is parked at -100, -100.
    if (activePoint && activePoint->frame == current) {
        const kv::CanvasPoint p = m.map(activePoint->x, activePoint->y);
        image->activePointMarker = rectT<double>(p.x - 2.5, p.y - 2.5, 5, 5);
        c.setFillColor(kv::Color::rgb(2048 / 65535.0, 2048 / 65535.0, 1));
        c.fillRect(kv::CanvasRect{p.x - 2.5, p.y - 2.5, 5, 5});
    } else {
        image->activePointMarker = rectT<double>(-100, -100, 1, 1);
    }
    if (lasso.count() > 0) {
        kv::CanvasPath path;
        // The lasso is held in frame pixels and mapped like the tracks. The line is left open,
        // with no stroke from the last point back to the first.
        for (std::int64_t i = 0; i < lasso.count(); ++i) {
            const kv::CanvasPoint p = m.map(lasso.at(i)->x, lasso.at(i)->y);
            if (i == 0)
                path.moveTo(p.x, p.y);
            else
                path.lineTo(p.x, p.y);
        }
        c.setStrokeColor(kv::Color::rgb(1, 0, 0));
        c.setLineWidth(1);
        c.strokePath(path);
    }
    c.restoreState();
    return 0;
}

// Uses the image's own interval only for more than one frame and a value above 0 and up to 100000
// ms; otherwise the caller's value is returned. 50 ticks of 2 ms give 100.
float qdotStartingFrameInterval(const BioImage& image, float otherwise)
{
    const double ms = double(image.frameIntervalTicks) * image.timeUnitMs();
    // The dialog's field takes 0 to 100000 ms.
    return image.frameCount() > 1 && ms > 0 && ms <= 100000 ? float(ms) : otherwise;
}
