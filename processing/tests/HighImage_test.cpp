// The calcium-imaging sweep image: its stored settings, the averaging of its
// sweeps, the autofluorescence subtraction and the bleach correction.
#include <QImage>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <filesystem>
#include <functional>
#include <vector>

#include "ad/AdDialogOffline.h"
#include "element/KELVFileOpenPanel.h"
#include "foundation/messageT.h"
#include "element/tests/ElOpTestSupport.h"
#include "foundation/Pref.h"
#include "foundation/tests/PrefTestSupport.h"
#include "image/sequence/SeqImageBackground.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "image/tests/DialogTesting.h"
#include "image/tests/KeptState.h"
#include "foundation/alert.h"
#include "image/document/ImageOptions.h"
#include "platform/alertHost.h"
#include "platform/byteOrder.h"
#include "platform/url.h"
#include "foundation/fileT.h"
#include "platform/qt/qtCanvas.h"
#include "processing/HighImage.h"

namespace {

using Sweep = HighImageT<SeqImageOffline>;
using PixelFn = std::function<double(std::int64_t frame, int channel, std::int64_t pixel)>;

// Pixel values of a sweep element.
struct SweepSpec {
    // append() writes type 6 as 32-bit floats and any other type as 16-bit unsigned integers.
    int width = 4, height = 3, channels = 1, type = 2;
    std::int64_t frames = 12;
    float interval = 10;  // ms a frame
    // Called for each pixel, with k counting along the rows: k = y * width + x. It has to be set
    // before append(), as calling an empty std::function throws.
    PixelFn value;
    std::string dataId, linkedAd;  // none when empty
    bool oldScsiCamera = false;     // recorded by the old SCSI CCD camera
};

// A temporary folder with one sweep file, to which append() adds elements and from which open()
// reads them back. A test keeps the SweepLocation of each element, since several share the file
// and only the position tells them apart.
class SweepFiles : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        ImageOptions::saveBackParameters = false;
        file = path("sweeps.dts");
        touch(file);
    }
    void TearDown() override
    {
        // The override is static, so a value left behind by a failed test would set the number of
        // jobs for the tests after it.
        HighImage::jobCountOverride = 0;
        TempFolder::TearDown();
    }
    // Appends one element; answers its location.
    HighImage::SweepLocation append(const SweepSpec& s, const std::string& to = std::string())
    {
        // Without a second argument the element goes to the fixture's own file; another path is
        // created on first use, so a test can spread its sweeps over several files.
        const std::string p = to.empty() ? file : to;
        if (!std::filesystem::exists(p))
            touch(p);
        BioImage out(2);
        EXPECT_EQ(out.setupFormat({1, 1}, std::uint32_t(s.type), s.width, s.height, s.channels, s.frames, 1), 0);
        // The interval is set twice: this one is the assigned interval kept with the parameters,
        // the ticks below go into the element's header. The check of one sweep against another
        // sees only the header.
        out.fixedInterval = s.interval;
        if (!s.dataId.empty())
            std::snprintf(out.data_id, sizeof out.data_id, "%s", s.dataId.c_str());
        std::snprintf(out.linkedAdId_, sizeof out.linkedAdId_, "%s", s.linkedAd.c_str());
        out.setFrameIntervalTicks(std::llround(s.interval));  // the interval the element's header holds
        if (s.oldScsiCamera) {
            out.sourceType = 1;
            std::strcpy(reinterpret_cast<char*>(out.acqParams), "EEV37");
            std::strcpy(reinterpret_cast<char*>(out.acqParams + 57), "PXL CCD Camera on SCSI");
        }
        const std::int64_t P = std::int64_t(s.width) * s.height;
        for (std::int64_t f = 0; f < out.frameCount_; ++f) {
            *out.frameTimeEntry(f) = std::int32_t(s.interval * float(f));
            for (int c = 0; c < out.frameComponents(f); ++c) {
                void* q = out.frameData(f, c, 0, 0);
                for (std::int64_t k = 0; k < P; ++k) {
                    const double v = s.value(f, c, k);
                    // Values for 16-bit sweeps are rounded to the nearest integer and have to lie
                    // within 0 to 65535; a negative or larger one would wrap.
                    if (s.type == 6)
                        static_cast<float*>(q)[k] = float(v);
                    else
                        static_cast<std::uint16_t*>(q)[k] = std::uint16_t(std::lround(v));
                }
            }
        }
        out.setFilePath(p);
        EXPECT_EQ(out.saveToDataFile(2), 0);
        // Built after the save, when fpos holds the position at which the element was written.
        return HighImage::SweepLocation{p, out.fpos, out.dataId()};
    }
    // Opens the sweep at a location as a sweep image (read plainly, nothing set to process).
    static void open(HighImage& h, const HighImage::SweepLocation& l)
    {
        // Path and position come first, because loadRecord() reads the element they name.
        h.setFilePath(l.path);
        h.fpos = l.position;
        ASSERT_EQ(h.loadRecord(1, 0, false), 0);
    }
    // Only for images of type 6, as it reads the data as floats; 16-bit frames need their own
    // cast. Missing data gives NaN, which fails any comparison with an expected value.
    static float pixel(BioImage& im, std::int64_t f, int c, std::int64_t k)
    {
        auto* q = static_cast<float*>(im.frameData(f, c, 0, 0));
        return q ? q[k] : std::nanf("");
    }
    std::string file;
};

// Frame time in ms of frame f at 10 ms a frame.
double t(std::int64_t f) { return 10.0 * double(f); }

} // namespace

// ---------------------------------------------------------------- stored settings

TEST(SweepParams, HeaderBlockDefaultsOrderAndRefusedModes)
{
    HighImage::SweepParams p;
    EXPECT_FALSE(p.processing());
    EXPECT_FALSE(HighImage::needsParamBlock(p));
    // The block's layout as the checks below use it: bleach mode at 0, autofluorescence mode at 2,
    // factor at 4, end of the first range at 8, start of the last at 12, flags at 16, headerWord
    // at 18, and the two 16-bit frame offsets at 20 and 22.
    std::uint8_t b[24] = {};
    p.packHeaderBlock(b, true);
    // Bit 0 is "fitted" and bit 7 is "not divisive", so a default block has 0x01 + 0x80 = 0x81.
    EXPECT_EQ(kv::loadLE16(b + 16), 0x0081);  // fitted, and not divisive
    EXPECT_EQ(kv::loadLE32(b + 12), 1u);      // lastRangeStart

    // 24 zero bytes: no correction, factor 0, every "off" bit clear means on.
    std::uint8_t zero[24] = {};
    ASSERT_EQ(p.unpackHeaderBlock(zero, true), 0);
    EXPECT_EQ(p.autofluoFactor, 0.0f);
    EXPECT_EQ(p.autofluoFitted, 0);
    EXPECT_EQ(p.lastRangeStart, 0);
    EXPECT_TRUE(p.useFirstRange && p.useLastRange && p.eachPixel && p.divisiveCorrection);

    // Every field in either byte order.
    HighImage::SweepParams q;
    // Each field gets a value unlike its default, so one that is not written or not read back
    // shows up.
    q.bleachMode = 5;
    q.autofluoMode = 2;
    q.autofluoFactor = 1.75f;
    q.firstRangeEnd = 9;
    q.lastRangeStart = -3;
    q.autofluoFitted = 0;
    q.markUnfitPixels = q.markUnfitAutofluo = q.keepFitResults = q.fitOnly = 1;
    q.useFirstRange = q.useLastRange = q.divisiveCorrection = q.eachPixel = 0;
    q.firstRangeStart = 300;
    q.lastRangeEndOffset = 4;
    for (bool little : {true, false}) {
        std::uint8_t x[24] = {};
        q.packHeaderBlock(x, little);
        // Bits 1 to 8: the four marks are stored as they are and the four switches inverted, so
        // marks at 1 and switches at 0 both set their bits. Bit 0 stays clear because
        // autofluoFitted is 0.
        EXPECT_EQ(kv::load16(x + 16, little), 0x1FE);
        HighImage::SweepParams r;
        ASSERT_EQ(r.unpackHeaderBlock(x, little), 0);
        EXPECT_EQ(r.bleachMode, 5);
        EXPECT_EQ(r.autofluoMode, 2);
        EXPECT_EQ(r.autofluoFactor, 1.75f);
        EXPECT_EQ(r.firstRangeEnd, 9);
        EXPECT_EQ(r.lastRangeStart, -3);
        EXPECT_EQ(r.firstRangeStart, 300);
        EXPECT_EQ(r.lastRangeEndOffset, 4);
        EXPECT_EQ(r.autofluoFitted, 0);
        EXPECT_TRUE(r.markUnfitPixels && r.markUnfitAutofluo && r.keepFitResults && r.fitOnly);
        EXPECT_FALSE(r.useFirstRange || r.useLastRange || r.divisiveCorrection || r.eachPixel);
    }
    EXPECT_EQ(std::uint8_t(0x05), [&] {
        std::uint8_t x[24] = {};
        q.packHeaderBlock(x, false);
        return x[1];  // big-endian: the low byte second
    }());

    // A mode out of range: the defaults and 256.
    std::uint8_t bad[24] = {};
    // Bleach mode 7 is refused. The range end stored next to it is valid, yet must not come
    // through: q, full of other values until now, has to be back at its defaults as a whole.
    kv::storeLE16(bad, 7);
    kv::storeLE32(bad + 8, 5);
    EXPECT_EQ(q.unpackHeaderBlock(bad, true), 256);
    EXPECT_EQ(q.bleachMode, 0);
    EXPECT_EQ(q.firstRangeEnd, 0);
    // Now the bleach mode is valid and the autofluorescence mode 3 is not, so each mode is checked
    // for itself.
    kv::storeLE16(bad, 0);
    kv::storeLE16(bad + 2, 3);
    EXPECT_EQ(q.unpackHeaderBlock(bad, true), 256);
}

TEST(SweepParams, AFrameOffsetPastSixteenBitsIsClampedNotWrapped)
{
    HighImage::SweepParams p;
    p.firstRangeStart = 70000;  // the low 16 bits would be 4464
    // Below the range as well: -2 cut to its low 16 bits would read back as 65534, while the clamp
    // gives 0.
    p.lastRangeEndOffset = -2;
    std::uint8_t b[24] = {};
    p.packHeaderBlock(b, true);
    EXPECT_EQ(kv::loadLE16(b + 20), 65535);
    EXPECT_EQ(kv::loadLE16(b + 22), 0);
}

TEST(SweepParams, TextsOfSweepSets)
{
    HighImage::SweepSet s;
    EXPECT_EQ(HighImage::sweepSetText(s), "");
    s.first.dataId = "A0001";
    EXPECT_EQ(HighImage::sweepSetText(s), "A0001");
    // The count takes in the first sweep, 1 + 2 = 3. A set of one sweep gives just its ID and an
    // empty set gives no text.
    s.further = {{"", 0, "A0002"}, {"", 0, "A0003"}};
    EXPECT_EQ(HighImage::sweepSetText(s), "averaging 3 sweeps: A0001 A0002 A0003");
}

TEST_F(SweepFiles, TheHeaderBlockAndBlock19RoundTripThroughTheFiles)
{
    SweepSpec s;
    s.value = [](std::int64_t f, int, std::int64_t k) { return 100 + f + k; };
    const HighImage::SweepLocation a = append(s), b = append(s), c = append(s);
    const std::string other = path("other.dts");
    // One sweep lies in another file, so the stored location has to bring back the path as well as
    // the position.
    const HighImage::SweepLocation base = append(s, other);

    // A plain sweep (nothing to process) keeps its settings in the header and block 19.
    Sweep h;
    h.setFilePath(file);
    h.fpos = a.position;
    ASSERT_EQ(h.loadRecord(1, 0, false), 0);
    EXPECT_EQ(h.sourceFormat, 0);
    h.params.autofluoFactor = 0.5f;
    h.params.firstRangeEnd = 3;
    // The frame range and the sweep sets have no place in the 24 bytes of the header block; they
    // travel in block 19. The factor and the range end above go into the header.
    h.params.extImageFirstFrame = 2;
    h.params.extImageFrameCount = 3;
    h.params.baselineSweeps.first = base;
    h.params.baselineSweeps.further = {b};
    h.params.autofluoSweeps.first = c;
    h.headerWord = 0xBEEF;
    ASSERT_TRUE(h.hasExtraParams());
    // Code 1 writes to the element already at a.position, where `back` looks for it; code 2, used
    // in append(), adds a new element.
    ASSERT_EQ(h.saveToDataFile(1), 0);

    // The header's block sits at byte 816 of the image header.
    std::uint8_t record[ElOp::recordHeaderRoom] = {};
    h.packHeader(record);
    const std::uint8_t* block = record + ElOp::elementHeaderSize + HighImage::headerBlockOffset;
    EXPECT_EQ(kv::loadLE16(block + 18), 0xBEEF);
    float factor = 0;
    // The four bytes are read as an integer in file order and then copied into the float, which
    // works on a host of either byte order.
    const std::uint32_t raw = kv::loadLE32(block + 4);
    std::memcpy(&factor, &raw, 4);
    EXPECT_EQ(factor, 0.5f);

    Sweep back;
    back.setFilePath(file);
    back.fpos = a.position;
    ASSERT_EQ(back.loadRecord(1, 0, false), 0);
    EXPECT_EQ(back.params.autofluoFactor, 0.5f);
    EXPECT_EQ(back.params.firstRangeEnd, 3);
    EXPECT_EQ(back.headerWord, 0xBEEF);
    EXPECT_EQ(back.params.extImageFirstFrame, 2);
    EXPECT_EQ(back.params.extImageFrameCount, 3);
    EXPECT_TRUE(back.params.baselineSweeps.first.sameAs(base));
    EXPECT_EQ(back.params.baselineSweeps.first.dataId, base.dataId);
    ASSERT_EQ(back.params.baselineSweeps.further.size(), 1u);
    EXPECT_TRUE(back.params.baselineSweeps.further[0].sameAs(b));
    EXPECT_TRUE(back.params.autofluoSweeps.first.sameAs(c));
    EXPECT_TRUE(back.params.signalSweeps.further.empty());
    EXPECT_EQ(back.paramBlockTitle(19), "image meta information");
}

TEST_F(SweepFiles, Block19FormAndMalformedBlocks)
{
    Sweep h;
    h.setFilePath(file);
    const std::string out = path("block.prm");
    ElOpFile f(out);
    ASSERT_EQ(f.createForWriting(), 0);
    ASSERT_EQ(h.saveParamFile(f), 0);
    f.close();
    std::vector<std::uint8_t> bytes(std::filesystem::file_size(out));
    {
        ElOpFile in(out);
        ASSERT_EQ(in.openRead(), 0);
        ASSERT_EQ(in.read(bytes.size(), bytes.data()), 0);
    }
    // Block 19 comes last: version 1, 0, empty record, 0, empty record, 0, the range, empty record.
    std::size_t at = 0;
    // Each block is a 32-bit payload length, a 32-bit tag and the payload, so the walk goes on by
    // 8 plus the length. It stops at tag 19, or when fewer than 8 bytes are left, which the next
    // check catches.
    while (at + 8 <= bytes.size() && kv::loadLE32(bytes.data() + at + 4) != 19)
        at += 8 + kv::loadLE32(bytes.data() + at);
    ASSERT_LE(at + 8, bytes.size());
    const std::uint32_t n = kv::loadLE32(bytes.data() + at);
    // Block 19 has to fill the file to its last byte; anything after it would make the sizes
    // differ.
    ASSERT_EQ(bytes.size(), at + 8u + n);
    const std::uint8_t* p = bytes.data() + at + 8;
    EXPECT_EQ(kv::loadLE32(p), 1u);
    EXPECT_EQ(kv::loadLE32(p + 4), 0u);
    EXPECT_EQ(std::memcmp(p + 8, "clkp", 4), 0);
    // For an empty location this is 4 + 20 + 8 + 4 = 36 bytes, counted after the record's tag and
    // length.
    const std::uint32_t L = kv::loadLE32(p + 12);
    // An empty location: version, a file block of two empty archives, position, count 4.
    EXPECT_EQ(L, 4u + (8 + 4 + 4 + 4) + 8 + 4);
    EXPECT_EQ(std::memcmp(p + 20, "Tlif", 4), 0);
    // With L = 36 the sum is 4 + 4 + 3 * 44 + 4 + 4 + 16 = 164 bytes.
    EXPECT_EQ(n, 4 + 4 + 3 * (8 + L) + 4 + 4 + 16);

    // Hands a changed payload straight to applyParamBlock(), so no damaged file has to be written.
    // The length is set before the vector is moved away, as it would be read as that of the
    // emptied vector afterwards.
    auto apply = [&](std::vector<std::uint8_t> payload) {
        ElOp::ExtraParams::Param block;
        block.tag = 19;
        block.length = payload.size();
        block.source = std::make_shared<const std::vector<std::uint8_t>>(std::move(payload));
        return h.applyParamBlock(block, false);
    };
    std::vector<std::uint8_t> good(bytes.begin() + std::ptrdiff_t(at) + 8, bytes.end());
    EXPECT_EQ(apply(good), 0);
    std::vector<std::uint8_t> wrongTag = good;
    // Byte 8 is the first letter of the first record's tag "clkp".
    wrongTag[8] = 'x';
    EXPECT_EQ(apply(wrongTag), 256);
    // The first record runs from byte 8 to byte 51, so a payload of 30 bytes ends in the middle of
    // it.
    EXPECT_EQ(apply(std::vector<std::uint8_t>(good.begin(), good.begin() + 30)), 256);
    std::vector<std::uint8_t> lying = good;
    kv::storeLE32(lying.data() + 4, 1000000);  // a count of further sweeps far past the block
    EXPECT_EQ(apply(lying), 256);
}

// ---------------------------------------------------------------- averaging and autofluorescence

TEST_F(SweepFiles, SweepsOfAnotherFrameIntervalDoNotFit)
{
    SweepSpec s;
    s.value = [](std::int64_t f, int, std::int64_t k) { return 100 + f + k; };
    const auto a = append(s);
    auto same = append(s);
    s.interval = 20;
    auto slower = append(s);
    Sweep h;
    open(h, a);
    // 0 means the sweep fits; 2 is the answer for one with another time between frames.
    EXPECT_EQ(HighImage::checkSweepFileCompatibility(&h, &same), 0);
    EXPECT_EQ(HighImage::checkSweepFileCompatibility(&h, &slower), 2);
    // An interval the user assigned to the image (kept in its parameter file,
    // which a header read does not see) does not set it apart from its sweeps.
    h.fixedInterval = 12.5f;
    EXPECT_EQ(HighImage::checkSweepFileCompatibility(&h, &same), 0);
}

TEST_F(SweepFiles, SweepsAverageAndAnIncompatibleOneEndsTheAveraging)
{
    SweepSpec s;
    s.value = [](std::int64_t f, int, std::int64_t k) { return 10 + f + k; };
    const auto a = append(s);
    s.value = [](std::int64_t f, int, std::int64_t k) { return 20 + f + k; };
    const auto b = append(s);
    s.value = [](std::int64_t f, int, std::int64_t k) { return 60 + f + k; };
    const auto c = append(s);
    SweepSpec small = s;
    small.width = 3;
    const auto d = append(small);

    Sweep h;
    open(h, a);
    // The three sweeps differ only by the constants 10, 20 and 60, so the mean of each pixel is 30
    // + f + k.
    h.params.signalSweeps.further = {b, c};
    ASSERT_EQ(h.computeSweep(), 0);
    // The average is a float image although the stored sweeps are 16-bit; pixel() depends on that.
    EXPECT_EQ(h.pixelType_(), 6);
    EXPECT_EQ(h.frameCount(), 12);
    for (std::int64_t f : {0, 5, 11})
        for (std::int64_t k : {0, 11})
            EXPECT_FLOAT_EQ(pixel(h, f, 0, k), float(30 + f + k)) << f << " " << k;
    EXPECT_EQ(h.params.signalSweeps.further.size(), 2u);

    // The list is walked from its end: c is added, then d does not fit.
    h.params.signalSweeps.further = {d, c};
    ASSERT_EQ(h.computeSweep(), 0);
    // Only a and c went into the mean before d ended it: (10 + 60) / 2 + 4 + 2 = 41.
    EXPECT_FLOAT_EQ(pixel(h, 4, 0, 2), float((10 + 60) / 2.0 + 4 + 2));
    // One sweep that does not fit empties the list of further sweeps, including c, which had been
    // added.
    EXPECT_TRUE(h.params.signalSweeps.further.empty());
}

TEST_F(SweepFiles, TheOldScsiCamerasBlankRowsAndColumnIsZeroAfterAveraging)
{
    SweepSpec s;
    s.width = 5;
    s.height = 4;
    s.channels = 2;
    s.frames = 6;
    s.value = [](std::int64_t f, int c, std::int64_t k) { return 10 + 100 * c + f + k; };
    // The same sweep without the camera's marks serves as the control: its rows and column must
    // keep their values.
    for (const bool scsi : {false, true}) {
        s.oldScsiCamera = scsi;
        const auto a = append(s);
        const auto b = append(s);
        Sweep h;
        open(h, a);
        h.params.signalSweeps.further = {b};
        ASSERT_EQ(h.computeSweep(), 0);
        for (std::int64_t f : {0, 5})
            for (int c = 0; c < h.frameComponents(f); ++c)
                for (std::int64_t k = 0; k < 20; ++k) {
                    // In a row of 5 pixels the blank ones are k 0 to 9, the first two rows, and k
                    // 10 and 15, the first column of the other two.
                    const bool blank = scsi && (k < 2 * 5 || k % 5 == 0);
                    EXPECT_FLOAT_EQ(pixel(h, f, c, k), blank ? 0.0f : float(10 + 100 * c + f + k))
                        << scsi << " frame " << f << " channel " << c << " pixel " << k;
                }
    }
}

TEST_F(SweepFiles, AutofluorescenceInEachMode)
{
    SweepSpec s;
    s.channels = 2;
    s.value = [](std::int64_t f, int c, std::int64_t k) { return 500 + 10 * c + f + k; };
    const auto signal = append(s);
    // An autofluorescence sweep quadratic in time, smaller than the signal.
    SweepSpec af = s;
    // Half as wide as the signal, so columns 2 and 3 have no autofluorescence pixel of their own.
    af.width = 2;
    af.type = 6;
    // Quadratic in time without noise, so a quadratic fit gives back the sweep itself; at frame 11
    // the term is 0.002 * 110² = 24.2.
    af.value = [](std::int64_t f, int c, std::int64_t k) { return 3 + c + k + 0.002 * t(f) * t(f); };
    const auto afLoc = append(af);
    SweepSpec ext;
    // Frame f holds 40 f + k, so the values subtracted later show which frames were used: 120 + k
    // for frame 3, 60 + k for the mean of 1 and 2.
    ext.channels = 2;
    ext.frames = 4;
    ext.value = [](std::int64_t f, int, std::int64_t k) { return 40 * f + k; };
    const auto extLoc = append(ext);

    // Mode 0: the fixed background values.
    {
        Sweep h;
        open(h, signal);
        h.fixedBackgroundOn = 1;
        h.backgroundValues[0] = 100;
        h.backgroundValues[1] = 7;
        ASSERT_EQ(h.computeSweep(), 0);
        EXPECT_FLOAT_EQ(pixel(h, 3, 0, 5), 500 + 3 + 5 - 100);
        EXPECT_FLOAT_EQ(pixel(h, 3, 1, 5), 510 + 3 + 5 - 7);
        EXPECT_EQ(h.backgroundValue(0), 100.0);  // no processing: the value itself
    }
    // Mode 1, raw sweep and factor 2; pixels outside it use its edge (column 1).
    const auto expectMode1 = [&](Sweep& h, double factor) {
        // Expects the signal less factor times the autofluorescence pixel of the same place and
        // frame, in both channels.
        for (std::int64_t f : {0, 4, 11})
            for (int c : {0, 1})
                for (int u : {0, 1, 3}) {
                    // Row 1 starts at k = 4 in the signal but at 2 in the narrower sweep. Column 3
                    // is cut to column 1, so signal pixel 7 is paired with autofluorescence pixel
                    // 2 + 1 = 3.
                    const std::int64_t k = 4 + u;  // row 1
                    const int ua = std::min(u, 1);
                    const double a = 3 + c + (2 + ua) + 0.002 * t(f) * t(f);
                    EXPECT_NEAR(pixel(h, f, c, k), 500 + 10 * c + f + k - factor * a, 2e-3)
                        << f << " " << c << " " << u;
                }
    };
    {
        Sweep h;
        open(h, signal);
        h.params.autofluoMode = 1;
        h.params.autofluoFitted = 0;
        h.params.autofluoFactor = 2;
        h.params.autofluoSweeps.first = afLoc;
        ASSERT_EQ(h.computeSweep(), 0);
        expectMode1(h, 2);
        // Fitted: the quadratic fits of every pixel give the same values.
        h.params.autofluoFitted = 1;
        // The factor changes along with the switch to fits, so frames left over from the first
        // run, made with factor 2, would not pass.
        h.params.autofluoFactor = 1;
        ASSERT_EQ(h.computeSweep(), 0);
        EXPECT_EQ(h.autofluoFitModel, 5);
        expectMode1(h, 1);
        // Factor 0 leaves the signal as it is.
        h.params.autofluoFactor = 0;
        ASSERT_EQ(h.computeSweep(), 0);
        EXPECT_FLOAT_EQ(pixel(h, 2, 1, 7), 510 + 2 + 7);
        EXPECT_EQ(h.backgroundValue(0), 0.0);
    }
    // Mode 2: frames 3-4 of a 4-frame file are too many; frame 3 alone is subtracted.
    {
        // The alert host is shared by the whole program, so earlier alerts are cleared before any
        // are counted.
        kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
        alerts.clear();
        alerts.setEcho(false);
        Sweep h;
        open(h, signal);
        h.params.autofluoMode = 2;
        h.params.autofluoFactor = 1;  // a header block of zeros (a plain recording) reads as factor 0
        h.params.autofluoSweeps.first = extLoc;
        // Frames count from 0 here: frame 3 is the last of the four, and a count of 2 also asks
        // for frame 4.
        h.params.extImageFirstFrame = 3;
        h.params.extImageFrameCount = 2;
        // The result is still 0: a failed subtraction is reported by an alert, and the frames stay
        // usable.
        ASSERT_EQ(h.computeSweep(), 0);
        ASSERT_EQ(alerts.records().size(), 1u);
        EXPECT_EQ(alerts.records()[0].request.message,
                  "Error occured in autofluorescence subtraction(Frame# of Autofluorescence file exceeds the actual "
                  "frame number.). The image is not properly calculated.");
        EXPECT_FLOAT_EQ(pixel(h, 6, 0, 2), 500 + 6 + 2);  // not subtracted
        h.params.extImageFrameCount = 1;
        ASSERT_EQ(h.computeSweep(), 0);
        // Frame 3 holds 40 * 3 + k, and the same plane is taken from every frame of the signal:
        // 508 - 122 = 386.
        EXPECT_FLOAT_EQ(pixel(h, 6, 0, 2), 500 + 6 + 2 - (120 + 2));
        EXPECT_FLOAT_EQ(pixel(h, 6, 1, 11), 510 + 6 + 11 - (120 + 11));
        // Two frames averaged.
        h.params.extImageFirstFrame = 1;
        // Frames 1 and 2 hold 40 + k and 80 + k, so 60 + k is subtracted.
        h.params.extImageFrameCount = 2;
        ASSERT_EQ(h.computeSweep(), 0);
        EXPECT_FLOAT_EQ(pixel(h, 6, 0, 2), 500 + 6 + 2 - (60 + 2));
        // Still the one alert of the failed run: the two good runs added none.
        EXPECT_EQ(alerts.records().size(), 1u);
        // An autofluorescence sweep never chosen: the computation says so and leaves the signal as it is.
        alerts.clear();
        h.params.autofluoMode = 1;
        h.params.autofluoSweeps.clear();
        ASSERT_EQ(h.computeSweep(), 0);
        ASSERT_EQ(alerts.records().size(), 1u);
        EXPECT_EQ(alerts.records()[0].request.message,
                  "Error occured in autofluorescence subtraction. The image is not properly calculated.");
        EXPECT_FLOAT_EQ(pixel(h, 6, 0, 2), 500 + 6 + 2);
    }
}

TEST_F(SweepFiles, TheLinkedAdRecordIsReadIntoTheSweepsAdWindow)
{
    // A/D records whose sample k is 100 i + k.
    auto writeAd = [&](const std::string& at, const std::vector<std::pair<std::string, int>>& records) {
        // Creates the file before its records are appended one by one with save code 2.
        ElOpFile(at).create();
        for (const auto& rec : records) {
            AdConv r;
            std::snprintf(r.data_id, sizeof r.data_id, "%s", rec.first.c_str());
            ASSERT_EQ(r.setChannelCount(1), 0);
            ASSERT_EQ(r.setPointCount(50), 0);
            ASSERT_EQ(r.allocateData(), 0);
            // The hundreds name the record and the rest the sample, so one sample is enough to
            // tell which record was read.
            for (int k = 0; k < 50; ++k)
                r.rawChannel(0)[k] = std::int16_t(100 * rec.second + k);
            r.setLoaded(true);
            r.setFilePath(at);
            ASSERT_EQ(r.saveToDataFile(2), 0);
        }
    };
    // The A/D file named as the sweeps' file, and one named by a series.
    writeAd(path("sweeps.dta"), {{"AD00000001", 1}, {"AD00000002", 2}, {"AD00000003", 3}});
    writeAd(path("CA0.dta"), {{"CA02a00004", 4}, {"CA02a00005", 5}});
    SweepSpec s;
    s.value = [](std::int64_t f, int, std::int64_t k) { return 100 + f + k; };
    s.dataId = "CA01x00001";
    s.linkedAd = "AD00000002";
    const auto linked = append(s);
    s.linkedAd = "AD00000009";  // in no file
    const auto missing = append(s);
    s.linkedAd = "";
    const auto unlinked = append(s);
    s.linkedAd = "CA02a00005";  // not in sweeps.dta: its series part up to "CA0" names the file
    const auto series = append(s);

    Sweep h;
    // A Sweep has its A/D window from the start, even before a record is read into it.
    ASSERT_TRUE(h.adWindow);
    struct Case {
        HighImage::SweepLocation at;
        const char* id;  // the A/D record shown; none when null
        int firstSample;
        const char* file;
    };
    // The order matters because one image goes through all the cases: a found record is followed
    // by a missing one and then by itself, and later by a sweep without a link.
    const Case cases[] = {
        {linked, "AD00000002", 200, "sweeps.dta"},
        {missing, nullptr, 0, nullptr},
        {linked, "AD00000002", 200, "sweeps.dta"},
        {unlinked, nullptr, 0, nullptr},
        {series, "CA02a00005", 500, "CA0.dta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at.position);
        open(h, c.at);
        EXPECT_TRUE(h.databuf_valid);  // the sweep loads whether or not its record is found
        if (!c.id) {
            // The record of the case before must not stay, or the plots would draw it beside a
            // sweep it does not belong to.
            EXPECT_FALSE(h.adWindow->databuf_valid);
            EXPECT_EQ(h.linkedAdRecord(false), nullptr);
            continue;
        }
        ASSERT_TRUE(h.adWindow->databuf_valid);
        EXPECT_EQ(h.linkedAdRecord(false), h.adWindow.get());  // what the plots draw
        EXPECT_EQ(h.adWindow->dataId(), c.id);
        EXPECT_EQ(h.adWindow->rawChannel(0)[3], c.firstSample + 3);
        // The file comes either from the sweep file's name, sweeps.dts giving sweeps.dta, or from
        // the record's ID, "CA02a00005" giving CA0.dta.
        EXPECT_EQ(std::filesystem::path(h.adWindow->datafile.path()).filename(), c.file);
    }
    // The record changed elsewhere with no record window open: the A/D window keeps its record.
    messageT m;
    m.code = 31065;
    h.handleMessage(&m);
    EXPECT_TRUE(h.adWindow->databuf_valid);
    // A plain HighImage has no A/D window.
    HighImage plain;
    EXPECT_FALSE(plain.adWindow);
}

// ---------------------------------------------------------------- bleach correction

namespace {

// 20 frames at 10 ms; the response lies in frames 6-11, between the two fit ranges.
bool inResponse(std::int64_t f) { return f >= 6 && f <= 11; }

// Neither stored limit belongs to its range: 6 is one past the end of the first and 11 one before
// the start of the last. That leaves out frames 6 to 11, the response, so the curves are fitted to
// the fading alone.
void setRanges(HighImage::SweepParams& p)
{
    p.firstRangeEnd = 6;   // first range 0-5
    p.lastRangeStart = 11;  // last range 12-19
    p.autofluoFactor = 1;
}

} // namespace

TEST_F(SweepFiles, BleachCorrectionOfTheFirstAndLastRanges)
{
    struct Case {
        const char* name;
        int mode;
        bool eachPixel, divisive;
        PixelFn value;
        PixelFn expected;
        // Relative: multiplied by the expected value when the pixels are compared.
        double tolerance;
    };
    // The response is added for the subtractive cases and multiplied for the divisive ones, since
    // each correction keeps just that form intact across the fading.
    const auto bump = [](std::int64_t f) { return inResponse(f) ? 50.0 : 0.0; };
    const auto gain = [](std::int64_t f) { return inResponse(f) ? 1.2 : 1.0; };
    // Frame 8 of pixel 0, at 80 ms, traced through the line cases. Subtractive: 200 - 40 + 50 =
    // 210, less the curve 160, plus its start 200, gives 250. Divisive: 160 * 1.2 = 192, divided
    // by 160 and multiplied by 200, gives 240.
    const Case cases[] = {
        {"line, subtractive", 1, true, false,
         [&](std::int64_t f, int, std::int64_t k) { return 200 + k - 0.5 * t(f) + bump(f); },
         [&](std::int64_t f, int, std::int64_t k) { return 200 + k + bump(f); }, 1e-3},
        {"line, divisive", 1, true, true,
         [&](std::int64_t f, int, std::int64_t k) { return (200 + k - 0.5 * t(f)) * gain(f); },
         [&](std::int64_t f, int, std::int64_t k) { return (200 + k) * gain(f); }, 1e-3},
        {"line on the mean", 1, false, false,
         [&](std::int64_t f, int, std::int64_t k) { return (200 + k) * (1 - 0.001 * t(f)) * gain(f); },
         [&](std::int64_t f, int, std::int64_t k) { return (200 + k) * gain(f); }, 1e-3},
        {"square, subtractive", 2, true, false,
         [&](std::int64_t f, int, std::int64_t k) { return 200 + k - 0.5 * t(f) + 0.001 * t(f) * t(f) + bump(f); },
         [&](std::int64_t f, int, std::int64_t k) { return 200 + k + bump(f); }, 1e-2},
        {"exponential, divisive", 3, true, true,
         [&](std::int64_t f, int, std::int64_t k) { return (50 + k + 150 * std::exp(-t(f) / 80)) * gain(f); },
         [&](std::int64_t f, int, std::int64_t k) { return (200 + k) * gain(f); }, 2e-2},
        {"exponential on the mean", 3, false, true,
         [&](std::int64_t f, int, std::int64_t) { return (50 + 150 * std::exp(-t(f) / 80)) * gain(f); },
         [&](std::int64_t f, int, std::int64_t) { return 200 * gain(f); }, 2e-2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SweepSpec s;
        s.type = 6;
        s.frames = 20;
        s.value = c.value;
        const auto at = append(s);
        Sweep h;
        open(h, at);
        setRanges(h.params);
        h.params.bleachMode = c.mode;
        // With eachPixel off, one curve is fitted to the frame means and scales all pixels, even
        // where divisive is off. In "line on the mean" pixel 0 of frame 8 is 200 * 0.92 * 1.2 =
        // 220.8, and 220.8 / 0.92 = 240.
        h.params.eachPixel = c.eachPixel;
        h.params.divisiveCorrection = c.divisive;
        ASSERT_EQ(h.computeSweep(), 0);
        EXPECT_TRUE(h.databuf_valid);
        for (std::int64_t f = 0; f < 20; ++f)
            for (std::int64_t k : {0, 5, 11})
                EXPECT_NEAR(pixel(h, f, 0, k), c.expected(f, 0, k), c.tolerance * c.expected(f, 0, k))
                    << f << " " << k;
        // The frames actually fitted, all four limits inclusive: S1 to E1 and S2 to L2.
        const HighImage::FitRanges r = h.fitRanges(h);
        EXPECT_EQ(r.S1, 0);
        EXPECT_EQ(r.E1, 5);
        EXPECT_EQ(r.S2, 12);
        EXPECT_EQ(r.L2, 19);
    }
}

TEST_F(SweepFiles, RangesOnOffAndOverlapping)
{
    SweepSpec s;
    s.frames = 20;
    // The pixels do not matter here, only the number of frames does.
    s.value = [](std::int64_t, int, std::int64_t) { return 1; };
    Sweep h;
    open(h, append(s));
    setRanges(h.params);
    h.params.firstRangeStart = 2;
    // Counted back from the last frame: 19 - 3 = 16.
    h.params.lastRangeEndOffset = 3;
    HighImage::FitRanges r = h.fitRanges(h);
    EXPECT_EQ(r.S1, 2);
    EXPECT_EQ(r.start, 2);
    EXPECT_EQ(r.L2, 16);
    // Overlapping: the frames from S2 up to E1 are left out.
    h.params.firstRangeEnd = 15;
    // The first range now ends at 14 and the last starts at 9, so 9 to 14 would belong to both.
    h.params.lastRangeStart = 8;
    r = h.fitRanges(h);
    // gap1 is the first frame left out and gap2 the first one used again, so 9 and 15 leave out
    // frames 9 to 14.
    EXPECT_EQ(r.gap1, 9);
    EXPECT_EQ(r.gap2, 15);
    // Only the last range.
    h.params.useFirstRange = 0;
    r = h.fitRanges(h);
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.gap1, 0);
    // Without the first range the gap starts at frame 0 and ends where the last range begins, so
    // frames 0 to 8 are left out.
    EXPECT_EQ(r.gap2, 9);
    // Only the first range: everything after it is left out.
    h.params.useFirstRange = 1;
    h.params.useLastRange = 0;
    h.params.firstRangeEnd = 6;
    r = h.fitRanges(h);
    EXPECT_EQ(r.gap1, 6);
    // The gap reaches the frame count, so no frame follows it. L2 is back at 19: the end offset of
    // 3 does not count while the last range is off.
    EXPECT_EQ(r.gap2, 20);
    EXPECT_EQ(r.L2, 19);
    h.sourceFormat = HighImage::sweepImageKind;
    h.params.bleachMode = 1;
    // The first range reads 2-5. The one switched off shows as 20-19, a start past its end, which
    // is an empty range.
    EXPECT_EQ(h.backgroundModeText(","), "none,bleachCorr:1stLast(each pixel)(linear;2-5,20-19)");
}

TEST(BleachCurves, SpecialValuesOfTheCurvesAndTheLine)
{
    double p0 = 5, p1 = 5;
    const double x[] = {1}, y[] = {2};
    // One point fixes no slope. The function then answers 1e37 and intercept 0, and both starting
    // values of 5 have to be replaced.
    HighImage::fitLine(x, y, 1, p0, p1);
    EXPECT_EQ(p1, 1e37);
    EXPECT_EQ(p0, 0);
    const double xs[] = {0, 10, 20}, ys[] = {4, 4, 4};
    HighImage::fitLine(xs, ys, 3, p0, p1);
    EXPECT_EQ(p1, 0);
    EXPECT_EQ(p0, 4);

    // Per-pixel curves: an invalid pixel is marked -1 also in the first frame.
    float plane[3] = {10, 20, 30}, ref[3] = {};
    const unsigned char valid[3] = {1, 0, 1};
    const float a0[3] = {2, 2, 0}, a1[3] = {0, 0, 0}, a2[3] = {0, 0, 0};
    // The call for the first frame fills ref with each curve's value, here a0 = 2, and leaves
    // valid pixels alone. It has to come before the calls for later frames, which scale by ref.
    HighImage::applyPixelCurves(3, plane, true, valid, ref, 4, 0, a0, a1, a2, true, true);
    EXPECT_EQ(plane[0], 10);
    EXPECT_EQ(plane[1], -1);
    EXPECT_EQ(ref[0], 2);
    // Pixel 0 becomes 10 * 2 / 2 = 10. Pixel 2 has a curve of 0, where a plain division would give
    // infinity or NaN.
    HighImage::applyPixelCurves(3, plane, false, valid, ref, 4, 5, a0, a1, a2, true, false);
    EXPECT_EQ(plane[0], 10);  // ref / curve = 1
    EXPECT_EQ(plane[2], 0);   // a curve of 0: the pixel becomes 0
}

TEST(BleachCurves, PerPixelFitsDoNotDependOnHowThePixelsAreSplit)
{
    // 1234 is not a multiple of 3, 8 or 15, so the pixels cannot be shared out evenly among the
    // jobs.
    const std::int64_t P = 1234, n = 16;
    std::vector<std::vector<float>> planes(n, std::vector<float>(P));
    std::vector<double> times(n);
    for (std::int64_t i = 0; i < n; ++i) {
        times[std::size_t(i)] = 10.0 * double(i);
        // Offset, height and time constant repeat with periods of 7, 13 and 17, so neighbouring
        // pixels need different fits.
        for (std::int64_t k = 0; k < P; ++k)
            planes[std::size_t(i)][std::size_t(k)] =
                float(20 + k % 7 + (100 + k % 13) * std::exp(-times[std::size_t(i)] / (40 + k % 17)));
    }
    // Pointers into the planes, which therefore must not be resized while the fits run.
    std::vector<const float*> values;
    for (auto& p : planes)
        values.push_back(p.data());
    struct Out {
        std::vector<unsigned char> valid;
        std::vector<float> p0, p1, p2;
    };
    auto run = [&](int jobs) {
        // Set just for this call and put back to 0 right after it, so the next run starts from the
        // default.
        HighImage::jobCountOverride = jobs;
        Out o{std::vector<unsigned char>(P), std::vector<float>(P), std::vector<float>(P), std::vector<float>(P)};
        HighImage::fitPixels(3, P, values, times, o.valid.data(), o.p0.data(), o.p1.data(), o.p2.data());
        HighImage::jobCountOverride = 0;
        return o;
    };
    const Out one = run(1);
    for (int jobs : {3, 8, 15}) {
        const Out many = run(jobs);
        // Compared exactly. A fit that started from its neighbour's result would come out slightly
        // different at the borders between jobs.
        EXPECT_EQ(many.valid, one.valid) << jobs;
        EXPECT_EQ(many.p0, one.p0) << jobs;
        EXPECT_EQ(many.p1, one.p1) << jobs;
        EXPECT_EQ(many.p2, one.p2) << jobs;
    }
    std::int64_t fitted = 0;
    for (std::int64_t k = 0; k < P; ++k)
        if (one.valid[std::size_t(k)]) {
            ++fitted;
            // The third parameter is the rate of the exponential per ms: pixel 0, with a time
            // constant of 40 ms, gives -0.025.
            EXPECT_NEAR(one.p2[std::size_t(k)], -1.0 / (40 + k % 17), 1e-4) << k;
        }
    // Comparing the runs would also pass if every fit had failed alike, so all pixels have to be
    // fitted.
    EXPECT_EQ(fitted, P);
}

TEST_F(SweepFiles, BaselineSweepCorrectionAndKeptFits)
{
    const auto gain = [](std::int64_t f) { return inResponse(f) ? 1.2 : 1.0; };
    SweepSpec s;
    s.type = 6;
    s.frames = 20;
    s.value = [&](std::int64_t f, int, std::int64_t k) { return (200 + k - 0.5 * t(f)) * gain(f); };
    const auto signal = append(s);
    // The same fading three times as bright and without the response: the correction may use only
    // the shape of the baseline, not its level.
    s.value = [&](std::int64_t f, int, std::int64_t k) { return 3 * (200 + k - 0.5 * t(f)); };
    const auto base = append(s, path("baseline.dts"));
    for (bool each : {true, false}) {
        SCOPED_TRACE(each ? "each pixel" : "on the mean");
        Sweep h;
        open(h, signal);
        setRanges(h.params);
        h.params.bleachMode = 4;
        h.params.eachPixel = each;
        h.params.divisiveCorrection = 1;
        h.params.baselineSweeps.first = base;
        ASSERT_EQ(h.computeSweep(), 0);
        EXPECT_EQ(h.baselineFitMode, 4);
        // One fit for each of the 4 * 3 pixels, or a single one for the frame mean.
        EXPECT_EQ(h.baselineFits[0].valid.count(), each ? 12 : 1);
        for (std::int64_t f : {0, 3, 7, 19})
            for (std::int64_t k : {0, 11}) {
                // On the mean the scale is the same for all pixels: 205.5 is the mean of 200 + k
                // over k 0 to 11. For pixel 0 of frame 19, at 190 ms, that gives 105 * 205.5 /
                // 110.5 = 195.3 and not 200, as this pixel fades relatively faster than the mean.
                const double want = each ? (200 + k) * gain(f) : (200 + k - 0.5 * t(f)) * gain(f) * 205.5 /
                                                                     (205.5 - 0.5 * t(f));
                EXPECT_NEAR(pixel(h, f, 0, k), want, 1e-3 * want) << f << " " << k;
            }
        h.sourceFormat = HighImage::sweepImageKind;
        EXPECT_EQ(h.backgroundModeText(","),
                  std::string("none,bleachCorr:linear (") + (each ? "each" : "all") + " pixel)(" + base.dataId + ")");
    }

    // Kept first/last fits with "fit only": stored per pixel, frames left as they are.
    Sweep h;
    open(h, signal);
    setRanges(h.params);
    h.params.bleachMode = 1;
    h.params.keepFitResults = 1;
    // The curves are fitted but the frames are not corrected, so keepFitResults is what makes the
    // run leave something behind.
    h.params.fitOnly = 1;
    ASSERT_EQ(h.computeSweep(), 0);
    ASSERT_EQ(h.baselineFits[0].p1.count(), 12);
    // Slope and intercept of pixel 4, which fades as 204 - 0.5 t. The response does not disturb
    // them, since it lies outside both ranges.
    EXPECT_NEAR(h.baselineFits[0].p1[4], -0.5, 1e-4);
    EXPECT_NEAR(h.baselineFits[0].p0[4], 204, 1e-3);
    // Frame 15 keeps its fading: 204 - 75 = 129.
    EXPECT_FLOAT_EQ(pixel(h, 15, 0, 4), float(204 - 0.5 * t(15)));
}

TEST_F(SweepFiles, AProcessedSweepIsSavedUnprocessedAndComputedAgainWhenRead)
{
    SweepSpec s;
    s.frames = 20;
    s.value = [](std::int64_t f, int, std::int64_t k) { return 1000 + k - 2 * f + (inResponse(f) ? 100 : 0); };
    const auto a = append(s);
    // Averaged with the first sweep this gives 2000 + k - 2 f, with 200 more in the response.
    s.value = [](std::int64_t f, int, std::int64_t k) { return 3000 + k - 2 * f + (inResponse(f) ? 300 : 0); };
    const auto b = append(s);
    {
        Sweep h;
        open(h, a);
        setRanges(h.params);
        h.params.bleachMode = 1;
        h.params.divisiveCorrection = 0;
        h.params.signalSweeps.further = {b};
        h.sourceFormat = HighImage::sweepImageKind;
        EXPECT_EQ(h.saveToDataFile(2), 0);  // appending a processed image writes nothing
        // Rewrites the element's settings in place. The computed frames are not stored: the
        // reading below gets them by computing again.
        ASSERT_EQ(h.saveToDataFile(1), 0);
    }
    Sweep h;
    open(h, a);
    EXPECT_EQ(h.sourceFormat, HighImage::sweepImageKind);
    EXPECT_EQ(h.formatName(), "KELV format");  // the source's, not that of a computed image
    // The stored element is 16-bit, so a float image shows that loading it computed the sweep.
    EXPECT_EQ(h.pixelType_(), 6);
    ASSERT_EQ(h.params.signalSweeps.further.size(), 1u);
    EXPECT_EQ(h.params.signalSweeps.first.dataId, a.dataId);
    EXPECT_EQ(h.dataIdText(), "averaging 2 sweeps: " + a.dataId + " " + b.dataId);
    // Pixel 3 is expected at 2003, and at 2203 in frame 8, because the line falling by 2 a frame
    // has been taken out.
    for (std::int64_t f : {0, 8, 19})
        EXPECT_NEAR(pixel(h, f, 0, 3), 2003 + (inResponse(f) ? 200 : 0), 1e-2) << f;
    // The further sweep was found again, so there is nothing to report.
    EXPECT_EQ(h.restoreParamsAfterReload(), 0);

    // A baseline that cannot be read is dropped, and the reload says so.
    h.params.bleachMode = 4;
    // There is no such file. Saving does not mind, as only the location is written.
    h.params.baselineSweeps.first = HighImage::SweepLocation{path("gone.dts"), 0, "X"};
    ASSERT_EQ(h.saveToDataFile(1), 0);
    Sweep again;
    open(again, a);
    // Loading still succeeds, as open() checks; the lost sweep shows only in the emptied location
    // and in the result of restoreParamsAfterReload().
    EXPECT_FALSE(again.params.baselineSweeps.first.namesFile());
    EXPECT_EQ(again.restoreParamsAfterReload(), 266);
    EXPECT_EQ(lastErrorMessage(), "baseline and/or autofluorescence sweeps can not be loaded properly!");
}

TEST_F(SweepFiles, AComputedSweepAppendsItsElementAsStoredAndAPlainOneItself)
{
    SweepSpec s;
    s.frames = 6;
    s.value = [](std::int64_t f, int, std::int64_t k) { return 100 + f + k; };
    const auto a = append(s);
    s.value = [](std::int64_t f, int, std::int64_t k) { return 300 + f + k; };
    const auto b = append(s);
    // The packet writer of the file formats, recording what it was handed.
    struct Call {
        // The pointer shows which of two images was written, the sweep itself or its source.
        BioImage* image;
        int type;
        std::int64_t position, first, last;
        float pixel;  // frame 2, pixel 3
    };
    std::vector<Call> calls;
    kdtest::KeptValue<std::function<int(BioImage&, fileT&, std::int64_t, std::int64_t)>> writer{
        BioImage::packetWriter()};
    // The lambda refers to the local list of calls, so it must not stay the program's writer after
    // this test has returned.
    BioImage::packetWriter() = [&](BioImage& im, fileT&, std::int64_t first, std::int64_t last) {
        // The pixel is read during the call because the source gives up its data as soon as the
        // writer is done.
        const void* q = im.frameData(2, 0, 0, 0);
        const float v = !q ? -1.0f
                        : im.pixelType_() == 6 ? static_cast<const float*>(q)[3]
                                               : float(static_cast<const std::uint16_t*>(q)[3]);
        // The position and the frame limits are recorded as they come, to show that they are
        // passed on unchanged, -1 included.
        calls.push_back({&im, im.pixelType_(), im.fpos, first, last, v});
        return 0;
    };
    fileT target(kv::fileUrl(path("out.dts")));

    Sweep h;
    open(h, a);
    ASSERT_EQ(h.appendDataPacket(target, 1, 4), 0);  // a plain sweep: the image itself
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].image, &h);
    EXPECT_EQ(calls[0].first, 1);
    EXPECT_EQ(calls[0].last, 4);

    h.params.signalSweeps.further = {b};
    h.sourceFormat = HighImage::sweepImageKind;
    ASSERT_EQ(h.computeSweep(), 0);
    // (100 + 300) / 2 + 2 + 3, the average that must not reach the file.
    ASSERT_FLOAT_EQ(pixel(h, 2, 0, 3), 205.0f);
    ASSERT_EQ(h.appendDataPacket(target, -1, -1), 0);
    ASSERT_EQ(calls.size(), 2u);
    // The source, holding the element's stored pixels (not the average), is appended and released.
    EXPECT_EQ(calls[1].image, h.source.get());
    // Type 2 and the value 100 + 2 + 3 = 105 are what the element stores, against type 6 and 205
    // in the computed image.
    EXPECT_EQ(calls[1].type, s.type);
    EXPECT_EQ(calls[1].position, a.position);
    EXPECT_EQ(calls[1].first, -1);
    EXPECT_EQ(calls[1].last, -1);
    EXPECT_FLOAT_EQ(calls[1].pixel, 105.0f);
    EXPECT_FALSE(h.source->databuf_valid);
    EXPECT_FLOAT_EQ(pixel(h, 2, 0, 3), 205.0f);  // the image keeps its computed frames

    // A writer's failure is the result; any other image kind appends nothing.
    BioImage::packetWriter() = [](BioImage&, fileT&, std::int64_t, std::int64_t) { return 37; };
    EXPECT_EQ(h.appendDataPacket(target, -1, -1), 37);
    h.sourceFormat = 5;
    // The writer still answers 37, so 256 shows that it was not called at all.
    EXPECT_EQ(h.appendDataPacket(target, -1, -1), 256);
}

// ---------------------------------------------------------------- marks in the plots

namespace {

// Draws as its base class does but first notes each fill, text and stroke, so a test can check
// numbers and not pixels.
struct MarkCanvas : kv::QtImageCanvas {
    using QtImageCanvas::QtImageCanvas;
    void fillRect(const kv::CanvasRect& r) override
    {
        // The colour is part of the canvas state and may be another by the next call, so it is
        // noted together with the rectangle.
        fills.push_back({r, fillColor()});
        QtImageCanvas::fillRect(r);
    }
    void drawText(kv::CanvasPoint at, std::string_view text) override
    {
        // Copied into a string, since the view need not outlive the call.
        texts.emplace_back(text);
        QtImageCanvas::drawText(at, text);
    }
    void strokePath(const kv::CanvasPath& path) override
    {
        // front() of an empty path would be undefined, so such a path is passed on without a note.
        if (!path.elements().empty())
            strokes.push_back({path.elements().front().p[0], strokeColor()});
        QtImageCanvas::strokePath(path);
    }
    std::vector<std::pair<kv::CanvasRect, kv::Color>> fills;
    std::vector<std::string> texts;
    std::vector<std::pair<kv::CanvasPoint, kv::Color>> strokes;  // each stroke's first point and colour
};

} // namespace

TEST_F(SweepFiles, FitRangesAreBandsInThePlotsAndInIgor)
{
    SweepSpec s;
    s.frames = 20;
    s.value = [](std::int64_t, int, std::int64_t) { return 1; };
    Sweep h;
    open(h, append(s));
    setRanges(h.params);
    h.params.bleachMode = 2;
    h.fixedInterval = 10;  // the frame interval: a band ends one interval after its last frame
    QImage img(200, 100, QImage::Format_ARGB32_Premultiplied);
    MarkCanvas c(img);
    // 0 to 200 ms over 200 points; frames 10 ms apart.
    h.drawPlotBackground(c, kv::CanvasRect{0, 0, 200, 100}, 0, 200, true);
    ASSERT_EQ(c.fills.size(), 2u);
    EXPECT_DOUBLE_EQ(c.fills[0].first.x, 0);
    // The range ends with frame 5 at 50 ms, plus one interval of 10 ms; the plot has one point for
    // each ms.
    EXPECT_DOUBLE_EQ(c.fills[0].first.width, 60);  // frames 0-5, up to one frame after frame 5
    EXPECT_DOUBLE_EQ(c.fills[1].first.x, 120);
    // From 120 to 190 ms, the time of frame 19 itself: the last frame adds no interval here.
    EXPECT_DOUBLE_EQ(c.fills[1].first.width, 70);  // frames 12-19
    EXPECT_DOUBLE_EQ(c.fills[1].first.height, 100);
    EXPECT_DOUBLE_EQ(c.fills[0].second.red, 52224 / 65535.0);
    EXPECT_TRUE(c.texts.empty());
    // The same limits in seconds, 60 ms as 0.06, and the full height in relative coordinates from
    // 1 to 0. The colour is the one of the bands, written in 16-bit parts.
    EXPECT_EQ(h.plotMarksIgorText(),
              "SetDrawLayer UserBack;SetDrawEnv xcoord=bottom,ycoord=prel,fillfgc=(52224,65535,26112),linethick=0,"
              "fillpat=3;drawRect 0,1,0.06,0;SetDrawEnv xcoord=bottom,ycoord=prel,fillfgc=(52224,65535,26112),"
              "linethick=0,fillpat=3;drawRect 0.12,1,0.19,0;SetDrawLayer UserFront");

    // Only the last range; the time axis in ms.
    h.params.useFirstRange = 0;
    h.plotTimeUnit = -1;
    EXPECT_EQ(h.plotMarksIgorText(),
              "SetDrawLayer UserBack;SetDrawEnv xcoord=bottom,ycoord=prel,fillfgc=(52224,65535,26112),linethick=0,"
              "fillpat=3;drawRect 120,1,190,0;SetDrawLayer UserFront");
    // Fitted only, the fits not kept: the note.
    h.params.fitOnly = 1;
    c.fills.clear();
    h.drawPlotBackground(c, kv::CanvasRect{0, 0, 200, 100}, 0, 200, true);
    // The band of the last range is still drawn; the note comes in addition to it.
    EXPECT_EQ(c.fills.size(), 1u);
    EXPECT_EQ(c.texts, std::vector<std::string>{"No bleach correction"});

    // Baseline modes and no correction: no bands and nothing for Igor.
    for (int mode : {0, 5}) {
        // The first range is switched on again as well, so the missing bands are due to the mode
        // and not to the range switches.
        h.params.bleachMode = mode;
        h.params.useFirstRange = 1;
        EXPECT_EQ(h.plotMarksIgorText(), "") << mode;
        c.fills.clear();
        h.drawPlotBackground(c, kv::CanvasRect{0, 0, 200, 100}, 0, 200, true);
        EXPECT_TRUE(c.fills.empty()) << mode;
    }
    EXPECT_EQ(h.sendPlotMarksToIgor(true), 0);  // nothing to send
}

TEST_F(SweepFiles, KeptFitsAreDrawnAsOneCurvePerRoi)
{
    // Pixel k of the 4 x 3 sweep fades from 200 + k by 0.5 a ms.
    SweepSpec s;
    s.type = 6;
    s.frames = 20;
    s.value = [](std::int64_t f, int, std::int64_t k) { return 200 + k - 0.5 * t(f); };
    Sweep h;
    open(h, append(s));
    setRanges(h.params);
    h.params.bleachMode = 1;
    h.params.keepFitResults = 1;
    h.params.fitOnly = 1;
    ASSERT_EQ(h.computeSweep(), 0);
    // The ROIs are chosen so that their means are easy to work out: pixels 0 and 1 start at 200.5
    // on average, pixels 6, 7, 10 and 11 at 208.5.
    ASSERT_EQ(h.addRectRoi(rectT<double>(0, 0, 2, 1)), 0);    // pixels 0, 1
    ASSERT_EQ(h.addRectRoi(rectT<double>(2, 1, 2, 2)), 0);    // pixels 6, 7, 10, 11
    ASSERT_EQ(h.addRectRoi(rectT<double>(10, 10, 2, 2)), 0);  // outside the image: drawn at 0
    // The mean of the fitted curves in each ROI at 50 ms, by which time every pixel has lost 25.
    const auto means = h.fittedRoiMeans(0, 50);
    ASSERT_TRUE(means);
    ASSERT_EQ(means->size(), 3u);
    EXPECT_NEAR((*means)[0], 200.5 - 25, 1e-3);
    EXPECT_NEAR((*means)[1], 208.5 - 25, 1e-3);
    // A ROI without pixels keeps its entry, so the means stay in step with the ROI numbers.
    EXPECT_EQ((*means)[2], 0);
    // A pixel whose fit failed is left out of its ROI's mean.
    h.baselineFits[0].valid[0] = 0;
    // Only pixel 1 is left in the ROI: 201 - 25 = 176.
    EXPECT_NEAR((*h.fittedRoiMeans(0, 50))[0], 201 - 25, 1e-3);
    // Put back before the curves are drawn, which use the same fits.
    h.baselineFits[0].valid[0] = 1;

    // Drawn every second point across the plot, each ROI in its colour.
    QImage img(200, 100, QImage::Format_ARGB32_Premultiplied);
    MarkCanvas c(img);
    h.drawPlotCurves(c, kv::CanvasRect{0, 0, 200, 100}, 0, 200, 0, 100, 300, true);
    // Points at x = 0, 2 and so on to 200 make 101 steps, each with one stroke per ROI, so ROI r
    // at step n is stroke 3 n + r.
    ASSERT_EQ(c.strokes.size(), 101u * 3);
    EXPECT_DOUBLE_EQ(c.strokes[0].first.x, 0);
    // The plot shows 100 to 300 on a height of 100 with y pointing down: 200.5 lies at 100 - 100.5
    // / 2 = 49.75.
    EXPECT_NEAR(c.strokes[0].first.y, 100 - (200.5 - 100) * 100 / 200, 1e-3);
    EXPECT_NEAR(c.strokes[3 * 50 + 1].first.y, 100 - (208.5 - 50 - 100) * 100 / 200, 1e-3);  // x 100: 100 ms
    EXPECT_DOUBLE_EQ(c.strokes[3 * 50 + 1].first.x, 100);
    // The mean 0 is below the plotted range and comes out at y = 150, under the rectangle:
    // drawPlotCurves() passes the point on as it is.
    EXPECT_NEAR(c.strokes[2].first.y, 100 + 100 * 100 / 200, 1e-3);  // the mean 0
    for (int r = 0; r < 3; ++r) {
        const kv::Color want = h.roiColor(r), got = c.strokes[std::size_t(r)].second;
        EXPECT_DOUBLE_EQ(got.red, want.red);
        EXPECT_DOUBLE_EQ(got.green, want.green);
        EXPECT_DOUBLE_EQ(got.blue, want.blue);
    }

    // No curves: not the first two channel plots, drawing off, a channel
    // without fits, fits of another shape than the settings ask for, fits not
    // kept, or no bleach correction.
    const auto drawn = [&](int channel, bool flag) {
        // Cleared first, so the size is the number of strokes of this call alone.
        c.strokes.clear();
        h.drawPlotCurves(c, kv::CanvasRect{0, 0, 200, 100}, 0, 200, channel, 100, 300, flag);
        return c.strokes.size();
    };
    EXPECT_EQ(drawn(-1, true), 0u);
    EXPECT_EQ(drawn(0, false), 0u);
    EXPECT_EQ(drawn(1, true), 0u);
    // The kept fits hold 12 pixels while the setting now asks for one fit on the mean; drawing
    // them would mix up the two shapes.
    h.params.eachPixel = 0;
    EXPECT_EQ(drawn(0, true), 0u);
    h.params.eachPixel = 1;
    h.params.bleachMode = 2;  // square fits need a third parameter per pixel: kept as zeros, so drawn
    EXPECT_EQ(drawn(0, true), 303u);
    h.params.keepFitResults = 0;
    EXPECT_EQ(drawn(0, true), 0u);
    h.params.keepFitResults = 1;
    h.params.bleachMode = 0;
    EXPECT_EQ(drawn(0, true), 0u);

    // Fitted on the frame mean: one fit for every pixel of every ROI.
    h.params.bleachMode = 1;
    // Computed again so that the kept fits match the changed setting.
    h.params.eachPixel = 0;
    ASSERT_EQ(h.computeSweep(), 0);
    const auto onMean = h.fittedRoiMeans(0, 0);
    ASSERT_TRUE(onMean);
    // 205.5 is the mean over the whole frame and the same for each ROI, where the pixel fits gave
    // 200.5 and 208.5.
    EXPECT_NEAR((*onMean)[0], 205.5, 1e-3);
    EXPECT_NEAR((*onMean)[1], 205.5, 1e-3);
}

// ---------------------------------------------------------------- the parameter dialog

namespace {

constexpr const char* kSweepDialog = "DialogHighImageBleachParam";

// Answers "(none)" for a missing field, which tells it apart from a field that is empty.
std::string fieldText(const char* name)
{
    auto* e = dialogtesting::child<QLineEdit>(kSweepDialog, name);
    return e ? e->text().toStdString() : std::string("(none)");
}

bool shown(const char* name)
{
    // isHidden() asks about the widget itself, so a field counts as shown even if its parents are
    // not on the screen at that moment.
    auto* w = dialogtesting::child<QWidget>(kSweepDialog, name);
    return w && !w->isHidden();
}

// Answers the program's file chooser: each queued choice in turn, then Cancel.
// A runner that lists the chosen file also keeps the rows the panel lists.
struct PanelAnswers {
    // Used up in the order they were added. An empty entry, like running out of entries, stands
    // for Cancel.
    std::vector<std::optional<FileOpenPanelChoice>> answers;
    std::vector<std::vector<std::int64_t>> listed;  // per panel run: the positions listed
    bool list = false;
    // Counts each opening of the chooser, also those beyond the last answer, so a test can tell
    // that none came unexpectedly.
    std::size_t asked = 0;
    PanelAnswers()
    {
        // The runner holds a pointer to this object, so the destructor has to take it out again
        // before the object is gone.
        setFileOpenPanelRunner([this](KELVFileOpenPanel& panel, const FileOpenPanelRequest&) {
            std::optional<FileOpenPanelChoice> a = asked < answers.size() ? answers[asked] : std::nullopt;
            ++asked;
            if (list && a && !a->paths.empty()) {
                // Selecting the file starts the listing, which goes on in the background; the rows
                // can be compared only when it is complete.
                panel.selectionDidChange(a->paths.front());
                // A time limit keeps a listing that does not finish from hanging the test: after
                // 20 seconds the rows found so far are taken.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!panel.listComplete() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::vector<std::int64_t> rows;
                for (std::int64_t r = 0; r < panel.rowCount(); ++r)
                    rows.push_back(panel.rowPosition(r));
                listed.push_back(rows);
            }
            return a;
        });
    }
    ~PanelAnswers() { setFileOpenPanelRunner(nullptr); }
    void choose(const HighImage::SweepLocation& l) { answers.push_back(FileOpenPanelChoice{{l.path}, {l.position}, false}); }
    // Several elements of one file in a single answer, in the order given.
    void chooseRows(const std::string& path, std::vector<std::int64_t> rows)
    {
        answers.push_back(FileOpenPanelChoice{{path}, std::move(rows), false});
    }
};

// Adds to the sweep files what the parameter dialog needs: the dialog hosts, an alert host emptied
// before and after each test, and a prepared file chooser. The steps are queued first, then the
// call that opens the dialog runs them.
class SweepDialog : public SweepFiles {
protected:
    void SetUp() override
    {
        SweepFiles::SetUp();
        dialogtesting::installDialogHosts();
        kv::HeadlessAlertHost::shared().clear();
        kv::HeadlessAlertHost::shared().setEcho(false);
    }
    void TearDown() override
    {
        kv::HeadlessAlertHost::shared().clear();
        SweepFiles::TearDown();
    }
    // The messages in the order they were shown, so a test checks both their wording and their
    // sequence.
    static std::vector<std::string> alertTexts()
    {
        std::vector<std::string> out;
        for (const auto& r : kv::HeadlessAlertHost::shared().records())
            out.push_back(r.request.message);
        return out;
    }
    keptstate::KeptUserInterface keptUi;
    OwnPrefs prefs;
    PanelAnswers panels;
};

} // namespace

TEST_F(SweepDialog, FieldsShowTheSettingsAndOkStoresThemAndComputesTheSweep)
{
    using namespace dialogtesting;
    SweepSpec s;
    s.frames = 20;
    s.value = [](std::int64_t f, int, std::int64_t k) { return 1000 + k - 2 * f; };
    const auto a = append(s), b = append(s);
    SweepSpec other = s;
    other.width = 5;  // another frame rectangle
    const auto wide = append(other);
    Sweep h;
    open(h, a);
    h.params.signalSweeps.first = a;
    // Of the two further sweeps only b has the frame rectangle of a.
    h.params.signalSweeps.further = {b, wide};
    h.params.firstRangeEnd = 4;
    h.params.lastRangeStart = 14;
    h.params.autofluoFactor = 0.5f;
    h.fixedBackgroundOn = 1;
    *h.backgroundValues.at(0) = 12.25;
    h.ratioLevels[0] = 7;

    std::vector<std::string> texts;
    bool fixedShown = false, secondFixedShown = true, secondThresholdShown = true, rangesShownBefore = true;
    bool rangesShownAfter = false;
    soonSteps(kSweepDialog,
              {[&] {
                   for (const char* f : {"firstRangeStart", "firstRangeEnd", "lastRangeStart", "lastRangeEnd",
                                         "autofluoFactor", "fixed1", "threshold1", "extFirstFrame", "extFrameCount"})
                       texts.push_back(fieldText(f));
                   texts.push_back(child<QLabel>(kSweepDialog, "signalAveraging")->text().toStdString());
                   texts.push_back(child<QLabel>(kSweepDialog, "signalId")->text().toStdString());
                   fixedShown = shown("fixed1");
                   secondFixedShown = shown("fixed2");
                   secondThresholdShown = shown("threshold2");
                   // No bleach correction is set yet, so the range fields are hidden; the click on
                   // the linear mode brings them up, which the next step sees.
                   rangesShownBefore = shown("firstRangeStart");
                   click(kSweepDialog, "bleachLinear");
               },
               [&] {
                   rangesShownAfter = shown("firstRangeStart") && shown("lastRangeEnd");
                   // The fields count from 1 and the settings from 0, so 3, 6 and 13 are stored as
                   // 2, 5 and 12. The end of the last range is stored as its distance from the 20
                   // frames: 19 gives 1.
                   typeInto(kSweepDialog, "firstRangeStart", "3");
                   typeInto(kSweepDialog, "firstRangeEnd", "6");
                   typeInto(kSweepDialog, "lastRangeStart", "13");
                   typeInto(kSweepDialog, "lastRangeEnd", "19");
                   typeInto(kSweepDialog, "autofluoFactor", "many");  // not a number: kept
                   typeInto(kSweepDialog, "threshold1", "25");
                   click(kSweepDialog, "bgNone");
               },
               [&] { click(kSweepDialog, "ok"); }});
    EXPECT_EQ(h.editSweepParams(), 0);
    // The sweep of another frame rectangle was dropped before the dialog showed.
    EXPECT_EQ(texts, (std::vector<std::string>{"1", "5", "15", "20", "0.50", "12.2", "7", "1", "1",
                                               "averaging 2 sweeps", a.dataId.substr(0, 10)}));
    EXPECT_TRUE(fixedShown);
    // The sweep has one channel, so the second fixed value and the second threshold have no place.
    EXPECT_FALSE(secondFixedShown);
    EXPECT_FALSE(secondThresholdShown);
    EXPECT_FALSE(rangesShownBefore);
    EXPECT_TRUE(rangesShownAfter);
    // Each default is the opposite of the expected value, so a key that was not written would
    // fail.
    EXPECT_EQ(Global{kv::Value("BioImageCrosstalkEnable")}.boolForKey(true), false);
    EXPECT_EQ(Global{kv::Value("BioImageCaConcCrosstalk2var")}.boolForKey(false), true);

    EXPECT_EQ(h.params.bleachMode, 1);
    EXPECT_EQ(h.params.firstRangeStart, 2);
    EXPECT_EQ(h.params.firstRangeEnd, 5);
    EXPECT_EQ(h.params.lastRangeStart, 12);
    EXPECT_EQ(h.params.lastRangeEndOffset, 1);
    // The text "many" left the factor at its old value and did not turn it into 0.
    EXPECT_EQ(h.params.autofluoFactor, 0.5f);
    ASSERT_EQ(h.params.signalSweeps.further.size(), 1u);
    EXPECT_TRUE(h.params.signalSweeps.further[0].sameAs(b));
    EXPECT_EQ(backgroundMode(h), int(bgNone));
    EXPECT_EQ(h.ratioLevels[0], 25);
    EXPECT_TRUE(h.isModified());
    // Computed again: the float sweep with the bleaching line taken out.
    EXPECT_EQ(h.sourceFormat, HighImage::sweepImageKind);
    // Without the correction frame 10 would be 16 below frame 2: 983 against 999.
    EXPECT_NEAR(pixel(h, 10, 0, 3), pixel(h, 2, 0, 3), 1e-2);
}

TEST_F(SweepDialog, CancelKeepsEverythingButTheCrosstalkAndABaselineModeNeedsABaseline)
{
    using namespace dialogtesting;
    SweepSpec s;
    s.value = [](std::int64_t f, int, std::int64_t k) { return 100 + f + k; };
    const auto a = append(s);
    Sweep h;
    open(h, a);
    h.params.signalSweeps.first = a;
    h.params.bleachMode = 2;
    h.fixedBackgroundOn = 1;
    h.bleedThroughOn = 0;
    const HighImage::SweepParams before = h.params;
    std::uint8_t blockBefore[24] = {}, blockAfter[24] = {};
    // Packed to bytes so that all the header settings can be compared at once with memcmp.
    before.packHeaderBlock(blockBefore, true);

    bool squareStillOn = false;
    // A first dialog cancelled untouched; the second one below changes settings before its Cancel.
    soonSteps(kSweepDialog, {[&] { click(kSweepDialog, "cancel"); }});
    EXPECT_EQ(h.editSweepParams(), 257);
    soonSteps(kSweepDialog, {[&] { click(kSweepDialog, "baselineExp"); },
                             [&] {
                                 // No baseline sweep: the mode stays.
                                 squareStillOn = child<QAbstractButton>(kSweepDialog, "bleachSquare")->isChecked();
                                 click(kSweepDialog, "bleachExp");
                             },
                             [&] { typeInto(kSweepDialog, "firstRangeEnd", "9"); },
                             [&] { click(kSweepDialog, "bgLastRoi"); },
                             [&] { click(kSweepDialog, "crosstalk"); },
                             [&] { click(kSweepDialog, "cancel"); }});
    // The sequence's background command opens this dialog for a sweep image.
    EXPECT_EQ(backgroundPrefDialog(h), 0);
    // The fixture's chooser has no answers here, so the click for a baseline ended in Cancel and
    // the square mode had to stay selected.
    EXPECT_TRUE(squareStillOn);
    h.params.packHeaderBlock(blockAfter, true);
    EXPECT_EQ(0, std::memcmp(blockBefore, blockAfter, 24));
    // The click on the last-ROI background was undone by Cancel, while the crosstalk switch below
    // was not.
    EXPECT_EQ(backgroundMode(h), int(bgFixedValues));
    EXPECT_EQ(h.bleedThroughOn, 1);  // acts at once
}

TEST_F(SweepDialog, TheSweepChoosersShowSweepFilesAndListOnlyFittingElements)
{
    const std::uint32_t image = BioImage::imageFileType;
    // A file passes by its extension in upper or lower case, by the image file type, or by being a
    // folder. The same .tif is refused without the type, and "dts" without a dot is a name and not
    // an extension.
    struct Case {
        const char* path;
        bool notFolder;
        std::uint32_t type;
        bool shown;
    } cases[] = {{"/d/a.dts", true, 0, true},  {"/d/B.DTF", true, 0, true},   {"/d/c.tif", true, image, true},
                 {"/d/c.tif", true, 0, false}, {"/d/e.dta", true, 0, false},  {"/d/folder", false, 0, true},
                 {"/d/dts", true, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(HighImage::sweepFileFilter(c.path, c.notFolder, c.type, 0), c.shown) << c.path;

    SweepSpec s;
    s.value = [](std::int64_t f, int, std::int64_t k) { return 100 + f + k; };
    const auto a = append(s), b = append(s);
    // Each variant breaks just one condition: the rectangle, the number of frames or the number of
    // channels.
    SweepSpec wide = s, slow = s, two = s;
    wide.width = 5;
    slow.frames = 13;  // another frame layout
    two.channels = 2;
    const auto w = append(wide), sl = append(slow), tw = append(two);
    // Only lends its format to the comparison, so the chooser can tell which elements fit.
    SeqImageOffline reference(false);
    reference.setFilePath(a.path);
    reference.fpos = a.position;
    ASSERT_EQ(reference.readFromDataFile(1, 0, false), 0);

    panels.list = true;
    struct Run {
        // rect admits another frame rectangle and timing another frame layout. Neither admits
        // another number of channels, so the two-channel element is listed only without a
        // reference.
        bool withReference, rect, timing;
        std::vector<std::int64_t> listed;
    } runs[] = {{false, false, false, {a.position, b.position, w.position, sl.position, tw.position}},
                {true, false, false, {a.position, b.position}},
                {true, true, false, {a.position, b.position, w.position}},
                {true, false, true, {a.position, b.position, sl.position}},
                {true, true, true, {a.position, b.position, w.position, sl.position}}};
    for (const Run& r : runs) {
        // The same fitting element is chosen in each run, so the runs differ only in the rows
        // listed.
        panels.choose(b);
        HighImage::SweepLocation out;
        ASSERT_EQ(HighImage::chooseSweepFile(out, r.withReference ? &reference : nullptr, r.rect, r.timing), 0);
        EXPECT_TRUE(out.sameAs(b));
        // The panel has been opened once in each run so far and has listed its rows each time.
        ASSERT_EQ(panels.listed.size(), panels.asked);
        EXPECT_EQ(panels.listed.back(), r.listed) << r.withReference << r.rect << r.timing;
    }
    // Several rows of one file; Cancel appends nothing.
    panels.chooseRows(file, {b.position, w.position});
    // Starts with one entry, since the chosen sweeps have to be added behind those already in the
    // list.
    std::vector<HighImage::SweepLocation> many{a};
    ASSERT_EQ(HighImage::chooseSweepFiles(many, nullptr, false, false), 0);
    ASSERT_EQ(many.size(), 3u);
    EXPECT_TRUE(many[1].sameAs(b));
    EXPECT_TRUE(many[2].sameAs(w));
    // The queue is used up, so both choosers now get Cancel: 257, with the location and the list
    // left as they were.
    HighImage::SweepLocation kept = a;
    EXPECT_EQ(HighImage::chooseSweepFile(kept, nullptr, false, false), 257);
    EXPECT_EQ(HighImage::chooseSweepFiles(many, nullptr, false, false), 257);
    EXPECT_TRUE(kept.sameAs(a));
    EXPECT_EQ(many.size(), 3u);
}

TEST_F(SweepDialog, ItsButtonsChooseSweepsAndRefuseThoseThatDoNotFit)
{
    using namespace dialogtesting;
    SweepSpec s;
    s.value = [](std::int64_t f, int, std::int64_t k) { return 100 + f + k; };
    const auto a = append(s), b = append(s);
    SweepSpec wide = s, slow = s;
    wide.width = 5;
    slow.frames = 13;  // another frame layout
    const auto w = append(wide), sl = append(slow);
    const std::string notes = path("notes.txt");
    touch(notes);
    Sweep h;
    open(h, a);
    h.params.signalSweeps.first = a;

    // The answers are taken in the order of the clicks below: a click moved to another place would
    // get the wrong sweep.
    panels.choose(w);   // baseline of another rectangle: refused, the mode stays
    panels.choose(b);   // then a fitting one sets the exponential baseline mode
    panels.choose(sl);  // autofluorescence of other timing: refused in sweep mode
    panels.choose(sl);  // accepted as an external image
    panels.choose(w);   // another rectangle: the question, answered Cancel
    panels.chooseRows(file, {b.position, w.position});  // averaging: the wide one is refused
    panels.choose(HighImage::SweepLocation{notes, 0, ""});  // not a data file
    bool bleachNoneAfterRefusal = false;
    soonSteps(kSweepDialog,
              {[&] { click(kSweepDialog, "baselineExp"); },
               [&] {
                   bleachNoneAfterRefusal = child<QAbstractButton>(kSweepDialog, "bleachNone")->isChecked();
                   click(kSweepDialog, "baselineExp");
               },
               [&] { click(kSweepDialog, "bgAutofluo"); },
               [&] { click(kSweepDialog, "bgExternal"); },
               [&] {
                   // Queued before the click, because the question is asked and answered while the
                   // click is being handled.
                   kv::HeadlessAlertHost::shared().pushResponse(kv::kAlertSecondButtonReturn);
                   click(kSweepDialog, "chooseAutofluo");
               },
               [&] { click(kSweepDialog, "addSignal"); },
               [&] { click(kSweepDialog, "chooseSignal"); },
               [&] { click(kSweepDialog, "cancel"); }});
    // The dialog run edits this copy and leaves the changes in it even on Cancel, which is why the
    // checks below can read them after 257. Dropping or taking them is up to the caller, as
    // editSweepParams() does.
    HighImage::SweepParams edit = h.params;
    bool referenceChosen = false;
    HighImage::SweepDialogContext c;
    c.fixedValues.assign(4, 0.0);
    c.lastRegular = 11;
    EXPECT_EQ(h.runSweepParamDialog(edit, referenceChosen, c), 257);
    // One opening for each of the seven answers: no button opened a second panel.
    EXPECT_EQ(panels.asked, 7u);
    EXPECT_TRUE(bleachNoneAfterRefusal);
    // In order: the wide baseline, the slower autofluorescence sweep, the question about the wide
    // one, the wide sweep for the average, and the text file.
    EXPECT_EQ(alertTexts(), (std::vector<std::string>{
                                "Data format of sweeps.dts is incompatible!", "Data format of sweeps.dts is incompatible!",
                                "The format of autofluorescent file is not compatible. Use it anyway?",
                                "Data format incompatible! (sweeps.dts)", "File is not valid!"}));
    // The first click left the mode at none; only the second, with a sweep that fits, set the
    // exponential baseline.
    EXPECT_EQ(edit.bleachMode, 6);
    EXPECT_TRUE(edit.baselineSweeps.first.sameAs(b));
    EXPECT_TRUE(edit.autofluoSweeps.first.sameAs(sl));
    // Of the two rows chosen together b was kept and the wide one refused, so one misfit does not
    // lose the others.
    ASSERT_EQ(edit.signalSweeps.further.size(), 1u);
    EXPECT_TRUE(edit.signalSweeps.further[0].sameAs(b));
    EXPECT_TRUE(edit.signalSweeps.first.sameAs(a));
}

TEST_F(SweepDialog, AnotherSignalSweepAsksBeforeDroppingTheBaselineAndOkReadsIt)
{
    using namespace dialogtesting;
    SweepSpec s;
    s.value = [](std::int64_t f, int, std::int64_t k) { return 100 + f + k; };
    const auto a = append(s), base = append(s);
    s.value = [](std::int64_t f, int, std::int64_t k) { return 300 + f + k; };
    const auto b = append(s);
    SweepSpec wide = s;
    wide.width = 5;
    const auto w = append(wide);
    Sweep h;
    open(h, a);
    h.params.signalSweeps.first = a;
    h.params.bleachMode = 5;
    h.params.baselineSweeps.first = base;

    panels.choose(w);  // asks; Cancel keeps everything
    panels.choose(w);  // asks; OK takes it and drops the baseline
    panels.choose(b);  // and back to a sweep of the first format
    soonSteps(kSweepDialog, {[&] {
                                 // Only the first question has a prepared answer, the second
                                 // button. The next one is left to the host's own answer, which
                                 // accepts.
                                 kv::HeadlessAlertHost::shared().pushResponse(kv::kAlertSecondButtonReturn);
                                 click(kSweepDialog, "chooseSignal");
                             },
                             [&] { click(kSweepDialog, "chooseSignal"); },
                             [&] { click(kSweepDialog, "chooseSignal"); },
                             [&] { click(kSweepDialog, "ok"); }});
    EXPECT_EQ(h.editSweepParams(), 0);
    // Two questions for three choices: when the third sweep was chosen, the baseline had already
    // been dropped and nothing was left to compare.
    EXPECT_EQ(alertTexts(), (std::vector<std::string>(2, "The format differs from that of Baseline. Cancel Baseline?")));
    EXPECT_EQ(h.params.bleachMode, 0);
    EXPECT_FALSE(h.params.baselineSweeps.first.namesFile());
    // OK read the chosen element into the image.
    EXPECT_EQ(h.fpos, b.position);
    EXPECT_EQ(h.dataId(), b.dataId);
    // With the baseline mode gone there is nothing to compute, so the image holds the element's
    // own 16-bit pixels.
    ASSERT_EQ(h.pixelType_(), 2);
    EXPECT_EQ(static_cast<std::uint16_t*>(h.frameData(4, 0, 0, 0))[2], 300 + 4 + 2);
}

TEST_F(SweepDialog, SwitchingProcessingOffReadsTheElementsOwnPixels)
{
    using namespace dialogtesting;
    SweepSpec s;
    s.frames = 20;
    s.value = [](std::int64_t f, int, std::int64_t k) { return 1000 + k - 2 * f; };
    const auto a = append(s);
    Sweep h;
    open(h, a);
    h.params.signalSweeps.first = a;
    h.params.bleachMode = 1;
    setRanges(h.params);
    ASSERT_EQ(h.computeSweep(), 0);
    // Marks the image as a computed one, as loading a processed sweep does, so switching off has
    // something to undo.
    h.sourceFormat = HighImage::sweepImageKind;
    ASSERT_EQ(h.pixelType_(), 6);
    soonSteps(kSweepDialog, {[&] { click(kSweepDialog, "bleachNone"); },
                             [&] { typeInto(kSweepDialog, "threshold1", "33"); },
                             [&] { click(kSweepDialog, "bgNone"); },
                             [&] { click(kSweepDialog, "ok"); }});
    EXPECT_EQ(h.editSweepParams(), 0);
    EXPECT_EQ(h.sourceFormat, 0);
    // Back to 16 bits: the frames were read again from the file, as the computed floats no longer
    // hold the stored values.
    EXPECT_EQ(h.pixelType_(), 2);
    EXPECT_TRUE(h.databuf_valid);
    EXPECT_EQ(h.params.bleachMode, 0);
    EXPECT_EQ(h.ratioLevels[0], 33);  // the settings just made outlive the read
    EXPECT_EQ(backgroundMode(h), int(bgNone));
    for (std::int64_t f : {0, 7})
        EXPECT_EQ(static_cast<std::uint16_t*>(h.frameData(f, 0, 0, 0))[5], 1000 + 5 - 2 * f);
}

TEST_F(SweepDialog, OkReadsTheReferenceChosenAndClosesOneNotChosen)
{
    using namespace dialogtesting;
    SweepSpec s;
    s.value = [](std::int64_t f, int, std::int64_t k) { return 100 + f + k; };
    const auto a = append(s);
    s.value = [](std::int64_t f, int, std::int64_t k) { return 500 + f + k; };
    const auto first = append(s, path("reference.dts"));
    s.value = [](std::int64_t f, int, std::int64_t k) { return 700 + f + k; };
    const auto second = append(s, path("reference.dts"));
    Sweep h;
    open(h, a);
    h.params.signalSweeps.first = a;
    // The reference belongs to the sweep, and this pointer is used through all four dialogs, so
    // the sweep has to keep the same object.
    BioImage* ref = h.referenceImage();
    ASSERT_TRUE(ref);
    // Pixel 2 of frame 3, or -1 without data. The two references differ by 200, so the value tells
    // which element was read.
    auto refPixel = [&] {
        const void* q = ref->databuf_valid ? ref->frameData(3, 0, 0, 0) : nullptr;
        return q ? int(static_cast<const std::uint16_t*>(q)[2]) : -1;
    };

    // No reference yet: one chosen in the dialog is read on OK.
    ASSERT_FALSE(ref->databuf_valid);
    panels.choose(first);
    soonSteps(kSweepDialog, {[&] { click(kSweepDialog, "chooseReference"); }, [&] { click(kSweepDialog, "ok"); }});
    ASSERT_EQ(h.editSweepParams(), 0);
    EXPECT_EQ(ref->fpos, first.position);
    EXPECT_EQ(refPixel(), 500 + 3 + 2);

    // A reference in use stays chosen: OK reads it again from its file, here
    // another element chosen meanwhile.
    panels.choose(second);
    soonSteps(kSweepDialog, {[&] { click(kSweepDialog, "chooseReference"); }, [&] { click(kSweepDialog, "ok"); }});
    ASSERT_EQ(h.editSweepParams(), 0);
    // The position has to follow the new choice too, since both references lie in the same file.
    EXPECT_EQ(ref->fpos, second.position);
    EXPECT_EQ(refPixel(), 700 + 3 + 2);

    // Cancel after choosing points the reference back and reads nothing.
    panels.choose(first);
    soonSteps(kSweepDialog, {[&] { click(kSweepDialog, "chooseReference"); }, [&] { click(kSweepDialog, "cancel"); }});
    EXPECT_EQ(h.editSweepParams(), 257);
    // Both the position and the pixels are checked: a reference pointed back but already read anew
    // would pass the first check only.
    EXPECT_EQ(ref->fpos, second.position);
    EXPECT_EQ(refPixel(), 700 + 3 + 2);

    // A reference that holds no data and is not chosen: OK leaves it without data.
    ref->releaseData();
    soonSteps(kSweepDialog, {[&] { click(kSweepDialog, "ok"); }});
    ASSERT_EQ(h.editSweepParams(), 0);
    // Pressing OK must not load a reference merely because the sweep still has a location for it.
    EXPECT_FALSE(ref->databuf_valid);
}
