// The byte layouts of the sequences' preference records and the rules by which
// the settings are packed into them and unpacked from them. Records 2204,
// 2206 and 2207 are little-endian; 2208 and 2209 keep the machine's order.
#include "image/sequence/SeqImagePrefs.h"

#include "image/document/ImageCommands.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "foundation/PreferenceFile.h"
#include "image/document/headerBytes.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageIgor.h"
#include "image/sequence/SeqImagePicture.h"

namespace {

// The settings the program starts with, before the stored preferences replace them.
SequenceSettings startupSequenceSettings()
{
    // Only the picture options and the page arrangement come from functions; the other members
    // keep the initialisers of their declarations, such as a ROI number font size of 9.
    SequenceSettings s;
    s.picture = defaultPictureOptions();
    s.page = startupPageArrangement();
    return s;
}

} // namespace

// The layout call runs first so that the assignments below it stand whatever it puts into those
// members. Members that neither touches keep the initialisers of the type.
PageArrangement startupPageArrangement()
{
    PageArrangement a;
    defaultIgorPageLayout(a);
    a.imageFramesExported = a.pictureMode = 1;
    a.allFrames = a.pixelTimeCourses = a.rawStack = 0;
    a.placeInLayout = a.newLayoutNamedByDataId = a.commentTextBoxes = 1;
    a.commentFontSize = 12;
    return a;
}

// This is filled by a function call during program start, so a static initialiser in another
// source file must not count on its values yet.
SequenceSettings sequenceSettings = startupSequenceSettings();
PlotAnalysisSettings plotAnalysisSettings;
PasteSpecialChoice pasteSpecialChoice;
// Both names are references into the shared copied-image parameters, not copies. Reading record
// 2208 therefore changes those parameters directly, and an image copied during the run is what the
// next save writes.
std::array<std::uint8_t, 868>& copiedImageHeader = CopiedImageParams::shared.header;
bool& copiedImageHeaderValid = CopiedImageParams::shared.copied;

namespace {

using kv::load16;
using kv::load32;
using kv::store16;
using kv::store32;

// A record's fields, little-endian.
struct Out {
    // The buffer is borrowed and its length is unknown here, so whoever builds an Out or In must
    // supply a record that reaches the last offset used. Floats sit at offsets such as 18 and 26,
    // which are not multiples of four, so a record cannot simply be overlaid with a struct.
    std::uint8_t* b;
    // Just the low 16 bits are stored. A value of -1 becomes 0xFFFF and comes back as -1 through
    // In::i16, but 70000 would come back as 4464, so fields written this way have to stay within
    // -32768 to 32767.
    void i16(int at, std::int32_t v) const { store16(b + at, std::uint16_t(v), true); }
    void u16(int at, std::uint16_t v) const { store16(b + at, v, true); }
    void f32(int at, double v) const
    {
        // Settings held as double are narrowed to float, so a value such as 0.1 does not compare
        // equal to the original after a save and a load. The memcpy moves the bit pattern without
        // breaking the aliasing rules.
        const float f = float(v);
        std::uint32_t w;
        std::memcpy(&w, &f, 4);
        store32(b + at, w, true);
    }
    void pair(int at, const double (&p)[2]) const
    {
        f32(at, p[0]);
        f32(at + 4, p[1]);
    }
};
struct In {
    const std::uint8_t* b;
    std::int32_t i16(int at) const { return std::int16_t(load16(b + at, true)); }
    std::uint16_t u16(int at) const { return load16(b + at, true); }
    // Switches stored as a whole 16-bit word count as on for whatever nonzero value the word
    // holds, and reach the settings as 0 or 1.
    bool on(int at) const { return i16(at) != 0; }
    float f32(int at) const
    {
        const std::uint32_t w = load32(b + at, true);
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    void pair(int at, double (&p)[2]) const
    {
        p[0] = f32(at);
        p[1] = f32(at + 4);
    }
};

// Bits of a flag word, each bound to a switch.
struct Bit {
    // The pointer is borrowed from the settings or from a local, so a list of these must be used
    // up while its target is alive. One list serves both directions, which keeps the writer and
    // the reader of a word in step.
    int bit;
    std::uint8_t* flag;
};
// A nonzero switch sets its bit, and positions absent from the list stay 0. With bits 0 and 3 on,
// the result is 1 + 8 = 9.
std::uint16_t pack(const std::vector<Bit>& bits)
{
    std::uint16_t w = 0;
    for (const Bit& b : bits)
        if (*b.flag)
            w |= std::uint16_t(1u << b.bit);
    return w;
}
// Listed switches are overwritten with exactly 0 or 1; bits of the word that have no entry are
// ignored, so their meaning must be handled by the caller.
void unpack(std::uint16_t w, const std::vector<Bit>& bits)
{
    for (const Bit& b : bits)
        *b.flag = (w >> b.bit) & 1;
}

// This is the word at offset 0. The positions are the file format: moving an entry changes the
// meaning of preferences already saved. The two keep switches arrive as parameters because they
// belong to SeqImage and not to the settings.
std::vector<Bit> flagWordA(SequenceSettings& s, std::uint8_t& keepRois, std::uint8_t& keepColors)
{
    PictureOptions& p = s.picture;
    return {{0, &p.fullFrame},          {1, &p.activeRoiOnly},      {2, &p.includeRois},
            {3, &p.actualPixelSize},    {4, &p.channel1},           {5, &p.channel2},
            {6, &s.flagA6},             {7, &keepRois},             {8, &keepColors},
            {9, &s.showLinkedAdSweep},  {10, &s.roiShapeFixed},     {11, &s.flagA11},
            {12, &s.showRoiNumbers},    {13, &p.visibleAreaOnly},   {14, &s.flashActiveRoiInPlots},
            {15, &p.channel3}};
}

// This is the word at offset 30, which continues the picture options of the word at offset 0.
// Channel 4 ends up here because all 16 bits of the first word are taken.
std::vector<Bit> flagWordB(SequenceSettings& s)
{
    PictureOptions& p = s.picture;
    return {{0, &p.plotRaw1},   {1, &p.plotRaw2},       {2, &p.plotRatio},      {3, &p.plotRatioF2},
            {4, &p.view3D},     {5, &p.omitImage},      {6, &s.layoutPopupTag2}, {7, &s.layoutCheckBox},
            {8, &p.plotRaw3},   {9, &p.plotRatioF3},    {10, &p.linkedImage},   {11, &p.igorGraphs},
            {12, &p.plotRaw4},  {13, &p.plotRatioF4},   {14, &p.plotRatioF3F4}, {15, &p.channel4}};
}

// The word at offset 6 is full, so the remaining four analysis options go to a second word at
// offset 266, built by the next function.
std::vector<Bit> roiAnalysisWord1(RoiAnalysisOptions& r)
{
    return {{0, &r.tag5Option},   {1, &r.tag6Option},  {2, &r.tag7Option},    {3, &r.tag8Option},
            {4, &r.pixelN},       {5, &r.channelF1},   {6, &r.channelF2},     {7, &r.channelRatio},
            {8, &r.mean},         {9, &r.stdev},       {10, &r.rms},          {11, &r.lineFit},
            {12, &r.tag22Option}, {13, &r.tag23Option}, {14, &r.lineSegments}, {15, &r.maxIntensity}};
}
std::vector<Bit> roiAnalysisWord2(RoiAnalysisOptions& r)
{
    return {{0, &r.channelF3}, {1, &r.channelF4}, {2, &r.allZSlices}, {3, &r.median}};
}

// The plot switches are not in index order: index 0 is at bit 8, index 3 at bit 14 and index 5 at
// bit 12. Bit 11 is left out because it holds the picture mode inverted, which a plain binding
// cannot express, and the eighth plot switch travels in the word at offset 4.
std::vector<Bit> pageWord(PageArrangement& a)
{
    return {{0, &a.plotSwitches[1]},     {1, &a.plotSwitches[2]},       {2, &a.plotSwitches[4]},
            {3, &a.ninthPlotSwitch},     {4, &a.placeInLayout},         {5, &a.imageFramesExported},
            {6, &a.switchAfterDataId},   {7, &a.commentTextBoxes},      {8, &a.plotSwitches[0]},
            {9, &a.newLayoutNamedByDataId}, {10, &a.switchAfterComments}, {12, &a.plotSwitches[5]},
            {13, &a.allFrames},          {14, &a.plotSwitches[3]},      {15, &a.plotSwitches[6]}};
}


// Zero and negative widths become 1, so a record filled with zeros still gives visible lines.
// There is no upper limit.
int clampLineWidth(std::int32_t v) { return v < 2 ? 1 : v; }

} // namespace

// ---------------------------------------------------------------- record 2204

void packPageArrangement(std::uint8_t* record)
{
    // Only the page's own offsets are written and nothing is cleared, so the record has to be
    // zeroed beforehand, as packSequencePrefs does.
    PageArrangement& a = sequenceSettings.page;
    const Out o{record};
    std::uint16_t w = pack(pageWord(a));
    if (!a.pictureMode)
        w |= 1u << 11;  // stored inverted
    o.u16(2, w);
    o.u16(4, std::uint16_t((a.pixelTimeCourses ? 1 : 0) | (a.plotSwitches[7] ? 2 : 0)));
    o.i16(8, a.value);
    o.f32(18, a.sizes[0]);
    o.f32(22, a.sizes[1]);
    o.i16(26, a.commentFontSize);
    // Each rectangle is stored as four floats, the smaller corner first, so a negative size is
    // normalised on the way out: origin 10 with width -4 is saved as 6 and 10. Eight rectangles of
    // 16 bytes fill offsets 32 to 159, right up to the trailing values.
    for (int i = 0; i < 8; ++i) {
        const rectT<double>& r = a.rects[i];
        const double x2 = r.o.x + r.s.x, y2 = r.o.y + r.s.y;
        o.f32(32 + 16 * i, std::min(r.o.x, x2));
        o.f32(36 + 16 * i, std::min(r.o.y, y2));
        o.f32(40 + 16 * i, std::max(r.o.x, x2));
        o.f32(44 + 16 * i, std::max(r.o.y, y2));
    }
    o.i16(160, a.trailingA);
    // The 64-bit value is saved as the low 16 bits of each of its 32-bit halves, the lower half
    // here and the upper half at 166. It survives a round trip when each half fits a signed 16-bit
    // number.
    o.i16(162, std::int32_t(a.trailingC & 0xFFFF));
    o.i16(164, a.trailingB);
    o.i16(166, std::int32_t((a.trailingC >> 32) & 0xFFFF));
}

void unpackPageArrangement(const std::uint8_t* record)
{
    PageArrangement& a = sequenceSettings.page;
    const In in{record};
    const std::uint16_t w = in.u16(2);
    unpack(w, pageWord(a));
    // A clear bit means picture mode on, so a zeroed record selects it.
    a.pictureMode = (w >> 11) & 1 ? 0 : 1;
    a.pixelTimeCourses = in.u16(4) & 1;
    a.plotSwitches[7] = (in.u16(4) >> 1) & 1;
    a.value = in.i16(8);
    // The lower limit keeps a zeroed or negative size from reaching the layout; a stored 0 is read
    // as 0.1.
    a.sizes[0] = std::max(in.f32(18), 0.1f);
    a.sizes[1] = std::max(in.f32(22), 0.1f);
    // Zero or a negative number counts as not stored and leaves the current size alone; a stored
    // 100 becomes 72.
    if (const std::int32_t size = in.i16(26); size > 0)
        a.commentFontSize = std::min(size, 72);
    for (int i = 0; i < 8; ++i) {
        // The corners are sorted again on reading, so a record with exchanged edges still yields a
        // nonnegative width and height.
        const double l = in.f32(32 + 16 * i), t = in.f32(36 + 16 * i);
        const double r = in.f32(40 + 16 * i), b = in.f32(44 + 16 * i);
        a.rects[i] = rectT<double>(std::min(l, r), std::min(t, b), std::fabs(l - r), std::fabs(t - b));
        a.rects[i].adjustX();
        a.rects[i].adjustY();
    }
    a.trailingA = in.i16(160);
    a.trailingB = in.i16(164);
    // Each half is sign-extended from 16 to 32 bits and then masked, so that a negative low half
    // does not spill into the high one. A stored 0xFFFE gives 0xFFFFFFFE in its half, which is -2
    // again.
    const std::uint64_t low = std::uint64_t(std::int64_t(in.i16(162))) & 0xFFFFFFFFu;
    const std::uint64_t high = std::uint64_t(std::int64_t(in.i16(166))) & 0xFFFFFFFFu;
    a.trailingC = std::int64_t(low | (high << 32));
}

void packSequencePrefs(std::uint8_t* record)
{
    // Clearing comes before packPageArrangement, which would otherwise lose its fields. It also
    // gives the offsets that no setting uses a fixed value of zero.
    std::memset(record, 0, sequencePrefsSize);
    SequenceSettings& s = sequenceSettings;
    packPageArrangement(record);
    const Out o{record};
    std::uint8_t keepRois = SeqImage::keepRoisOnReload, keepColors = SeqImage::keepRoiColorsOnReload;
    o.u16(0, pack(flagWordA(s, keepRois, keepColors)));
    o.u16(6, pack(roiAnalysisWord1(s.roiAnalysis)));
    // The three-way choice needs two bits: bit 2 for the second option, bit 3 for the third, and
    // neither for the first. The else keeps both from being set together. Bit 4 stays 0.
    const LineCompressSettings& lc = s.lineCompress;
    std::uint16_t lw = std::uint16_t((lc.first ? 1 : 0) | (lc.second ? 2 : 0));
    if (lc.choice[1])
        lw |= 4;
    else if (lc.choice[2])
        lw |= 8;
    lw |= std::uint16_t((lc.afterChoice ? 32 : 0) | (lc.next ? 256 : 0) | (lc.later[0] ? 64 : 0) |
                        (lc.later[1] ? 128 : 0));
    o.u16(10, lw);
    o.i16(12, lc.value1);
    o.i16(14, s.highlightShape);
    o.i16(16, lc.value2);
    o.i16(28, s.roiNumberFontSize);
    o.u16(30, pack(flagWordB(s)));
    o.i16(168, s.roiLineWidth);
    o.i16(170, s.plotLineWidths[0]);
    o.i16(172, s.plotLineWidths[1]);
    o.i16(184, s.plotLineValues[0]);
    o.i16(186, s.plotLineValues[1]);
    o.i16(188, s.plotLineTag7);
    o.i16(190, s.plotLineTag8);
    o.i16(208, s.clickPlaceRoiSize.x);
    o.i16(210, s.clickPlaceRoiSize.y);
    // The fifteen switches are spread over three words: the first at 212, five in the bits at 214,
    // and indices 4 to 12 in the word at 264. The second switch is stored inverted, so a zero bit
    // reads as on.
    const Fft3DSettings& f = s.fft3D;
    o.i16(212, f.switches[0]);
    o.u16(214, std::uint16_t((f.switches[1] ? 0 : 1) | (f.switches[2] ? 2 : 0) | (f.switches[13] ? 4 : 0) |
                             (f.switches[14] ? 8 : 0) | (f.switches[3] ? 16 : 0)));
    for (int i = 0; i < 6; ++i)
        o.pair(216 + 8 * i, f.pairs[i]);
    std::uint16_t fw = 0;
    for (int k = 0; k < 9; ++k)
        if (f.switches[4 + k])
            fw |= std::uint16_t(1u << k);
    o.u16(264, fw);
    o.u16(266, pack(roiAnalysisWord2(s.roiAnalysis)));
    // The mode takes bits 3 and 4, and the clamp keeps it from running into other bits. With the
    // first switch on, the second off and mode 2, the word is 1 + 16 = 17.
    const int mode = std::clamp(s.correlationMode, 1, 3);
    o.u16(276, std::uint16_t((s.correlationFirst ? 1 : 0) | (s.correlationSecond ? 4 : 0) | (mode << 3)));
}

int unpackSequencePrefs(const std::uint8_t* record)
{
    // The global settings are overwritten field by field and the answer is 0 in all cases. The
    // highest field read is the word at offset 276, so the record must be at least 278 bytes long.
    SequenceSettings& s = sequenceSettings;
    unpackPageArrangement(record);
    const In in{record};
    // Plain bytes stand in for the two SeqImage members, because a Bit can point only at a byte.
    // They are copied over after the word has been unpacked.
    std::uint8_t keepRois = 0, keepColors = 0;
    unpack(in.u16(0), flagWordA(s, keepRois, keepColors));
    SeqImage::keepRoisOnReload = keepRois;
    SeqImage::keepRoiColorsOnReload = keepColors;
    unpack(in.u16(6), roiAnalysisWord1(s.roiAnalysis));
    LineCompressSettings& lc = s.lineCompress;
    const std::uint16_t lw = in.u16(10);
    lc.first = lw & 1;
    lc.second = (lw >> 1) & 1;
    lc.choice[1] = (lw >> 2) & 1;
    // Bit 2 wins if both are set, and the first option is derived from the absence of the others,
    // so exactly one of the three is on whatever the word holds.
    lc.choice[2] = !lc.choice[1] && ((lw >> 3) & 1);
    lc.choice[0] = !lc.choice[1] && !lc.choice[2];
    lc.afterChoice = (lw >> 5) & 1;
    lc.next = (lw >> 8) & 1;
    lc.later[0] = (lw >> 6) & 1;
    lc.later[1] = (lw >> 7) & 1;
    lc.value1 = in.i16(12);
    s.highlightShape = in.i16(14);
    lc.value2 = in.i16(16);
    const std::int32_t font = in.i16(28);
    // Zero means not stored and gives the default of 9. Other values are limited to 5 to 100, so 3
    // and -3 become 5, and 250 becomes 100.
    s.roiNumberFontSize = font == 0 ? 9 : font <= 5 ? 5 : std::min(font, 100);
    unpack(in.u16(30), flagWordB(s));
    s.roiLineWidth = clampLineWidth(in.i16(168));
    s.plotLineWidths[0] = clampLineWidth(in.i16(170));
    s.plotLineWidths[1] = clampLineWidth(in.i16(172));
    // Two zeros together count as not stored and keep the current pair, which is 70 and 95 at the
    // start. One nonzero value is enough for both to be taken.
    if (in.i16(184) != 0 || in.i16(186) != 0) {
        s.plotLineValues[0] = in.i16(184);
        s.plotLineValues[1] = in.i16(186);
    }
    s.plotLineTag7 = in.on(188);
    s.plotLineTag8 = in.on(190);
    // The width alone decides whether a size was stored; the height is then taken as it is.
    if (in.i16(208) != 0)
        s.clickPlaceRoiSize = {in.i16(208), in.i16(210)};
    Fft3DSettings& f = s.fft3D;
    f.switches[0] = in.on(212);
    const std::uint16_t fb = in.u16(214);
    f.switches[1] = (fb & 1) ? 0 : 1;
    f.switches[2] = (fb >> 1) & 1;
    f.switches[13] = (fb >> 2) & 1;
    f.switches[14] = (fb >> 3) & 1;
    f.switches[3] = (fb >> 4) & 1;
    for (int i = 0; i < 6; ++i)
        in.pair(216 + 8 * i, f.pairs[i]);
    const std::uint16_t fw = in.u16(264);
    for (int k = 0; k < 9; ++k)
        f.switches[4 + k] = (fw >> k) & 1;
    unpack(in.u16(266), roiAnalysisWord2(s.roiAnalysis));
    const std::uint16_t c = in.u16(276);
    s.correlationFirst = c & 1;
    s.correlationSecond = (c >> 2) & 1;
    // Two bits can hold 0, which is no valid mode, so it is raised to 1.
    s.correlationMode = std::max(1, (c >> 3) & 3);
    return 0;
}

// ---------------------------------------------------------------- record 2207

void packPlotAnalysisSettings(std::uint8_t* record)
{
    // The last field ends at offset 145 of 178 bytes; clearing first makes the remaining 32 bytes
    // zero. The fields follow the layout of the record, not the order of the struct, so the reader
    // must name the same offsets.
    std::memset(record, 0, plotAnalysisPrefsSize);
    const PlotAnalysisSettings& p = plotAnalysisSettings;
    const Out o{record};
    o.i16(0, p.s1);
    o.i16(2, p.s4);
    std::memcpy(record + 4, p.v3, 8);
    std::memcpy(record + 12, p.v6, 8);
    o.i16(20, p.s7[0]);
    o.i16(22, p.s7[1]);
    o.i16(24, p.s13);
    o.pair(26, p.p14);
    o.pair(34, p.p2);
    o.pair(42, p.p5);
    o.i16(50, p.s18);
    o.pair(52, p.p20);
    o.i16(60, p.i19);
    o.pair(62, p.p22);
    for (int i = 0; i < 4; ++i)
        o.i16(70 + 2 * i, p.s21[i]);
    o.i16(78, p.s25);
    o.pair(80, p.p26);
    o.i16(88, p.s15);
    o.pair(90, p.p16);
    o.pair(98, p.p24);
    for (int i = 0; i < 4; ++i)
        o.i16(106 + 2 * i, p.s23[i]);
    o.i16(114, p.s27);
    o.f32(116, p.f17);
    o.i16(120, p.s7[2]);
    o.f32(122, p.d8);
    o.i16(126, p.s9);
    o.i16(128, p.s11);
    o.pair(130, p.p10);
    o.pair(138, p.p12);
}

int unpackPlotAnalysisSettings(const std::uint8_t* record)
{
    PlotAnalysisSettings& p = plotAnalysisSettings;
    const In in{record};
    p.s1 = in.on(0);
    p.s4 = in.on(2);
    std::memcpy(p.v3, record + 4, 8);
    std::memcpy(p.v6, record + 12, 8);
    p.s7[0] = in.on(20);
    p.s7[1] = in.on(22);
    p.s13 = in.on(24);
    in.pair(26, p.p14);
    in.pair(34, p.p2);
    in.pair(42, p.p5);
    p.s18 = in.on(50);
    in.pair(52, p.p20);
    // This one is a number and not a switch, so it is read with its value instead of being reduced
    // to 0 or 1.
    p.i19 = in.i16(60);
    in.pair(62, p.p22);
    for (int i = 0; i < 4; ++i)
        p.s21[i] = in.on(70 + 2 * i);
    p.s25 = in.on(78);
    in.pair(80, p.p26);
    p.s15 = in.on(88);
    in.pair(90, p.p16);
    in.pair(98, p.p24);
    for (int i = 0; i < 4; ++i)
        p.s23[i] = in.on(106 + 2 * i);
    p.s27 = in.on(114);
    p.f17 = in.f32(116);
    // The third switch and settings 8 to 12 only when their four values are all set.
    if (in.f32(130) != 0 && in.f32(134) != 0 && in.f32(138) != 0 && in.f32(142) != 0) {
        p.s7[2] = in.on(120);
        p.d8 = in.f32(122);
        p.s9 = in.on(126);
        p.s11 = in.on(128);
        in.pair(130, p.p10);
        in.pair(138, p.p12);
    }
    return 0;
}

// ---------------------------------------------------------------- records 2206, 2208, 2209

void packRoiColorDefaults(std::uint8_t* record)
{
    // Twenty colours of three 16-bit components fill the 120 bytes exactly; the last colour starts
    // at 114. Changing the number of colours means changing roiColorPrefsSize too.
    for (int i = 0; i < 20; ++i) {
        const RGBColor& c = SeqImage::defaultRoiColors[std::size_t(i)];
        store16(record + 6 * i, c.red, true);
        store16(record + 6 * i + 2, c.green, true);
        store16(record + 6 * i + 4, c.blue, true);
    }
}

void unpackRoiColorDefaults(const std::uint8_t* record)
{
    for (int i = 0; i < 20; ++i)
        SeqImage::defaultRoiColors[std::size_t(i)] =
            RGBColor{load16(record + 6 * i, true), load16(record + 6 * i + 2, true), load16(record + 6 * i + 4, true)};
}

void packPasteSpecialChoice(std::uint8_t* record)
{
    // The flags are stored whole, not reduced to 0 or 1, with the same byte-order argument as the
    // fields of the other records. The carried bytes follow at 64 unchanged, which makes 164 in
    // total.
    for (int i = 0; i < 16; ++i)
        store32(record + 4 * i, std::uint32_t(pasteSpecialChoice.flags[i]), true);
    std::memcpy(record + 64, pasteSpecialChoice.carried, 100);
}

void unpackPasteSpecialChoice(const std::uint8_t* record)
{
    for (int i = 0; i < 16; ++i)
        pasteSpecialChoice.flags[i] = std::int32_t(load32(record + 4 * i, true));
    std::memcpy(pasteSpecialChoice.carried, record + 64, 100);
}

// ---------------------------------------------------------------- registration

void addSequencePreferenceRecords()
{
    // The size, the packer and the unpacker are captured by value because the record is handed
    // over and its callbacks run after this function has returned.
    auto fixed = [](std::int16_t id, std::size_t size, void (*packer)(std::uint8_t*),
                    std::function<void(const std::uint8_t*)> unpacker) {
        PreferenceRecord r;
        r.id = id;
        r.size = size;
        r.rule = PrefRecordRule::ZeroExtendOrCut;
        r.write = [size, packer](kv::Bytes& block) {
            // The block is brought to its full length and zeroed before packing, since the packers
            // write through a bare pointer and cannot grow it.
            block.assign(size, 0);
            packer(block.data());
            return true;
        };
        r.read = [unpacker](const kv::Bytes& block) { unpacker(block.data()); };
        addPreferenceRecord(std::move(r));
    };
    fixed(2204, sequencePrefsSize, packSequencePrefs, [](const std::uint8_t* b) { unpackSequencePrefs(b); });
    fixed(2206, roiColorPrefsSize, packRoiColorDefaults, unpackRoiColorDefaults);
    fixed(2207, plotAnalysisPrefsSize, packPlotAnalysisSettings,
          [](const std::uint8_t* b) { unpackPlotAnalysisSettings(b); });

    // The copied image header is written at every save (zeros while nothing was
    // ever copied); reading it sets the copy again. An all-zero record is no
    // header, so it leaves "paste special" with nothing to paste.
    PreferenceRecord header;
    header.id = 2208;
    header.size = copiedHeaderPrefsSize;
    header.write = [](kv::Bytes& block) {
        block.assign(copiedImageHeader.begin(), copiedImageHeader.end());
        return true;
    };
    header.read = [](const kv::Bytes& block) {
        // The test is also true for an empty block, which then never reaches the copy below.
        // Returning early leaves the header and its flag as they were; it does not clear them.
        if (std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; }))
            return;
        // A fixed 868 bytes are copied, so the block has to be that long. The flag is set after
        // the copy, once the header is in place.
        std::memcpy(copiedImageHeader.data(), block.data(), copiedHeaderPrefsSize);
        copiedImageHeaderValid = true;
    };
    addPreferenceRecord(std::move(header));
    fixed(2209, pasteSpecialPrefsSize, packPasteSpecialChoice, unpackPasteSpecialChoice);
}
