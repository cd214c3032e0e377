// The FV1000 loader's prefix test, its record of files, its reference-image
// loader step and its redraw block.
#include <gtest/gtest.h>

#include "formats/BioImageTiff.h"
#include "formats/tests/tiffTestSupport.h"
#include "formats/olympus/fv1000Loader.h"

TEST(FV1000Loader, PrefixTestAnswersTheFirstMatchingPrefix)
{
    struct Case {
        const char* text;
        const char* p[5];
        std::int32_t three, five;  // the answer over the first three prefixes, over all five
    };
    const Case cases[] = {
        {"ScanMode=1", {"Scan", "ScanMode", "x", "y", "z"}, 1, 1},       // first wins, not the longest
        {"", {"", "a", "b", "c", "d"}, 0, 0},                              // empty text
        {"abc", {"", "ab", "x", "y", "z"}, 2, 2},                          // an empty prefix never matches
        {"ab", {"abc", "x", "y", "z", "w"}, 0, 0},                         // one byte longer than the text
        {"Emission", {"emission", "EMISSION", "x", "y", "z"}, 0, 0},       // letter case counts
        {"CH Name=Ch1", {"a", "b", "c", "d", "CH Name"}, 0, 5},            // only prefix 5
        {"BF 1", {"x", "BF ", "y", "z", "BF"}, 2, 2},                      // 2 and 5 match: 2
        {"Confocal=1", {"x", "y", "Confocal=", "z", "w"}, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(matchingPrefixIndex(c.text, c.p[0], c.p[1], c.p[2]), c.three);
        EXPECT_EQ(matchingPrefixIndex(c.text, c.p[0], c.p[1], c.p[2], c.p[3], c.p[4]), c.five);
    }
    EXPECT_EQ(matchingPrefixIndex("LaserWavelength=488", "Integration", "Transmissivity", "LaserWavelength",
                                  "ScanDirection", "ScanMode", "SequentialMode", "ZoomValue"),
              3);
}

namespace {

int nodesDestroyed = 0;
struct CountedNode : PoleNode {
    ~CountedNode() override { ++nodesDestroyed; }
};

int loadThatFailsAfterFilling()
{
    FV1000DatasetFiles record;
    EachFile plane;
    plane.C = 1;
    record.files.appendCopy(plane);
    record.properties.appendCopy(PTYfile{plane, 2});
    record.rectangles.appendCopy(rectT<int>(0, 0, 4, 4));
    auto child = std::make_unique<CountedNode>();
    child->children.push_back(std::make_unique<CountedNode>());
    record.rootNode.children.push_back(std::move(child));
    return 256;
}

} // namespace

TEST(FV1000Loader, RecordStartsWithUnitAxisCountsAndFreesEveryNodeOnceOnFailure)
{
    FV1000DatasetFiles fresh;
    for (std::int32_t n : fresh.axisCounts)
        EXPECT_EQ(n, 1);
    EXPECT_EQ(fresh.files.count(), 0);
    nodesDestroyed = 0;
    EXPECT_EQ(loadThatFailsAfterFilling(), 256);
    EXPECT_EQ(nodesDestroyed, 2);
}

namespace {

struct RedrawCounter : BioImageTiffBase {
    RedrawCounter() : BioImage(1) {}
    int redraws = 0;
    const windowRect* lastRect = reinterpret_cast<const windowRect*>(1);
    void setNeedsDisplayInRect(const windowRect* r) override
    {
        ++redraws;
        lastRect = r;
    }
};

} // namespace

TEST(FV1000Loader, ReferenceLoaderReadsPageZeroAndRedrawCoversTheWholeView)
{
    // A 3 x 2 8-bit page.
    TiffBuilder tb;
    const std::uint32_t pixels = tb.addData({1, 2, 3, 4, 5, 6});
    tb.addDirectory({TiffBuilder::shortTag(256, 3), TiffBuilder::shortTag(257, 2), TiffBuilder::shortTag(258, 8),
                     TiffBuilder::shortTag(259, 1), TiffBuilder::longTag(273, pixels), TiffBuilder::shortTag(277, 1),
                     TiffBuilder::shortTag(278, 2), TiffBuilder::longTag(279, 6)},
                    4);
    const std::string file = kdtest::testPath("ref.tif");
    ASSERT_TRUE(kdtest::writeFileBytes(file, tb.bytes));

    RedrawCounter image;
    ASSERT_EQ(image.tiff.open(file), 0);
    ASSERT_EQ(image.reference.setupFormat({1, 1}, 1, 3, 2, 1, 1, 1, fv1000FillReferenceImage(image)), 0);
    const auto* p = static_cast<const unsigned char*>(image.reference.frameData(0, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(p, p + 6), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));

    image.tiff.close();  // the reader's failure is the step's status
    EXPECT_NE(image.reference.setupFormat({1, 1}, 1, 3, 2, 1, 1, 1, fv1000FillReferenceImage(image)), 0);

    fv1000RedrawBlock(image)();
    EXPECT_EQ(image.redraws, 1);
    EXPECT_EQ(image.lastRect, nullptr);
}

// ---- side files

#include <cmath>
#include <ctime>
#include <filesystem>

#include "formats/openFileDispatcher.h"
#include "formats/tests/compoundFileWriter.h"
#include "formats/tests/toldPlots.h"
#include "formats/vendor/vendorReaders.h"
#include "foundation/messageT.h"
#include "image/sequence/SeqPlot.h"
#include "image/lut/ColorLut.h"
#include "platform/byteOrder.h"

TEST(FV1000SideFiles, PlaneNamesGiveTheirIndexes)
{
    struct Case {
        const char* name;
        std::int32_t C, Z, L, T, R;
    };
    const Case cases[] = {
        {"scan_C001Z002.tif", 1, 2, 0, 0, 0},
        {"scanC001Z002.tif", 0, 0, 0, 0, 0},   // no underscore
        {"scan_C1Z2.tif", 1, 0, 0, 0, 0},      // moves on by 4 characters
        {"s_C002Z003L004T005.tif", 2, 3, 4, 5, 0},
        {"s_C001X009T002.tif", 1, 0, 0, 2, 0},  // other letters are read and ignored
        {"s_C002-R001.tif", 2, 0, 0, 0, 1},
        {"Stream00003=s_C001T002.tif", 1, 0, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EachFile e;
        e.parseName(c.name);
        EXPECT_EQ(e.C, c.C);
        EXPECT_EQ(e.Z, c.Z);
        EXPECT_EQ(e.L, c.L);
        EXPECT_EQ(e.T, c.T);
        EXPECT_EQ(e.R, c.R);
    }
    EXPECT_EQ(keyBeforeEquals("Stream00003=a.tif"), "Stream00003");
    EXPECT_EQ(keyBeforeEquals("no equals"), "");
    EXPECT_EQ(startsWithEither("ImageCaputreDate=x", "ImageCaptureDate=", "ImageCaputreDate="), 2);
    EXPECT_EQ(startsWithEither("x", "", ""), 0);
}

TEST(FV1000SideFiles, MetadataAxesDateAndSettings)
{
    OlympusFV1000file image;
    parseFV1000Metadata(image, "[Axis 0 Parameters Common]\r\nAxisCode=\"X\"\r\nStartPosition=0\r\n"
                               "EndPosition=212.13\r\nMaxSize=512\r\nPixUnit=\"um\"\r\n"
                               "[Axis 3 Parameters Common]\r\nAxisCode=\"Z\"\r\nInterval=500\r\nPixUnit=\"nm\"\n\n"
                               "[Axis 4 Parameters Common]\r\nAxisCode=\"T\"\r\nInterval=0\r\nPixUnit=\"ms\"\r\n"
                               "[Axis 5 Parameters Common]\r\n"
                               "ImageCaputreDate='2012-03-04 05:06:07'\r\nImageCaptureDate+MilliSec=500\r\n"
                               "ScanMode=\"XYZ\"\r\nEmission=520\r\nOther=1\r\n");
    EXPECT_FLOAT_EQ(image.scaleBar.pixelSizeUm, float(212.13 / 512));
    EXPECT_FLOAT_EQ(image.zStepUm, 0.5f);
    EXPECT_EQ(image.lineMode, 0);  // a T interval of 0 changes nothing
    std::tm tm{};
    tm.tm_year = 112, tm.tm_mon = 2, tm.tm_mday = 4, tm.tm_hour = 5, tm.tm_min = 6, tm.tm_sec = 7, tm.tm_isdst = 0;
    EXPECT_EQ(image.exp_time, std::int32_t(std::mktime(&tm)));
    EXPECT_EQ(image.exp_time_subsec, 32767);
    EXPECT_EQ(image.acquisitionText.value_or(""), "ScanMode=\"XYZ\" Emission=520 ");

    // values after the last axis header are never applied; a T interval in ms sets the line count
    OlympusFV1000file other;
    parseFV1000Metadata(other, "[Axis 0 Parameters Common]\nAxisCode=\"T\"\nInterval=40\nPixUnit=\"ms\"\n"
                               "[Axis 1 Parameters Common]\nAxisCode=\"X\"\nEndPosition=100\nMaxSize=10\n"
                               "PixUnit=\"um\"\n");
    EXPECT_EQ(other.lineMode, 1);
    EXPECT_EQ(other.totalLineCount, 40);
    EXPECT_EQ(other.scaleBar.pixelSizeUm, 0);
}

TEST(FV1000SideFiles, PlaneTimesAndScanAreas)
{
    EXPECT_EQ(scanPlaneTime("AbsPositionValue=5\nAbsPositionUnitName=\"ms\"\nAbsPositionValue=12.5\n"
                            "AbsPositionValue=99\n"),
              12.5);
    EXPECT_FALSE(scanPlaneTime("AbsPositionUnitName=\"um\"\nAbsPositionValue=12.5\n").has_value());
    EXPECT_FALSE(scanPlaneTime("").has_value());

    listT<rectT<int>> r;
    scanAreaRectangles("X=10,19\r\n\r\nY=5,14\r\nX=19,10\r\nY=5,14\r\nX=1,2\r\nZ=3\r\n", r);
    ASSERT_EQ(r.count(), 2);
    EXPECT_EQ(r[0].o.x, 10);
    EXPECT_EQ(r[0].o.y, 5);
    EXPECT_EQ(r[0].s.x, 10);
    EXPECT_EQ(r[0].s.y, 10);
    EXPECT_EQ(r[1].o.x, 11);
    EXPECT_EQ(r[1].s.x, 8);
}

namespace {

// A .lut file: a UTF-16 header with the parameters, then the table of 65536 entries.
std::vector<std::uint8_t> lutFile(const std::string& header, std::uint32_t entry, bool marker = true,
                                  std::size_t tableBytes = 262144)
{
    std::vector<std::uint8_t> b = CompoundFileWriter::utf16(header + (marker ? "[ColorLUTData]\r\n" : ""));
    b.erase(b.begin(), b.begin() + 2);  // the table files carry no mark
    for (std::size_t i = 0; i < tableBytes / 4; ++i)
        kv::appendLE32(b, entry);
    return b;
}

} // namespace

TEST(FV1000SideFiles, ColourTables)
{
    OlympusFV1000file image;
    // red: a ramp that reaches 65535 at 255; green all 0 (all parameters 0); blue clamped
    const std::string header = "[Red]\r\nBrightness=0\r\nContrast=100\r\nHiLight=65536\r\nShadow=0\r\nGamma=7\r\n"
                               "[Blue]\r\nBrightness=-5\r\nContrast=10\r\nHiLight=100\r\nShadow=0\r\n";
    ASSERT_EQ(importFV1000ColorTable(image, 1, lutFile(header, 0x00FF80FF)), 0);
    ASSERT_EQ(image.ownLuts.size(), 1u);
    const ColorLutRef lut = image.ownLuts[0];
    EXPECT_EQ(lut->name, "fv1000[2]");
    EXPECT_EQ(lut->index, -9);
    EXPECT_EQ(image.displayRanges[1].lutIndex, -9);
    const ColorLut::Entry e = lut->rgbU16(0);
    EXPECT_EQ(e.x, 65535);  // (255 x 100 / 255) x 65536 / 65536 = 100, then (100 - 0) x 65535 / 100
    EXPECT_EQ(e.y, 0);
    EXPECT_EQ(e.z, 65535);

    EXPECT_EQ(importFV1000ColorTable(image, 0, lutFile("", 0)), 0);  // all parameters 0: black
    EXPECT_EQ(image.ownLuts.back()->rgbU16(255).x, 0);
    EXPECT_EQ(importFV1000ColorTable(image, 0, lutFile(header, 0, false)), 256);
    EXPECT_EQ(importFV1000ColorTable(image, 0, lutFile(header, 0, true, 262136)), 256);
    EXPECT_EQ(image.ownLuts.size(), 2u);
}

// ---- whole data sets

namespace {

using TB = TiffBuilder;

// One plane of width x 3 pixels of the given bits (8 or 16), every byte v; 8-bit 4 x 3 unless told.
std::vector<unsigned char> planeTiff(unsigned char v, std::uint16_t width = 4, std::uint16_t bits = 8)
{
    TB tb;
    const std::uint32_t n = std::uint32_t(width) * 3 * (bits / 8);
    const std::uint32_t pixels = tb.addData(std::vector<unsigned char>(n, v));
    tb.addDirectory({TB::shortTag(256, width), TB::shortTag(257, 3), TB::shortTag(258, bits), TB::shortTag(259, 1),
                     TB::longTag(273, pixels), TB::shortTag(277, 1), TB::shortTag(278, 3), TB::longTag(279, n)},
                    4);
    return tb.bytes;
}

std::string planeName(int c, int z, int t)
{
    char b[64];
    std::snprintf(b, sizeof b, "run_C%03dZ%03dT%03d.tif", c, z, t);
    return b;
}

unsigned char planeValue(int c, int z, int t) { return static_cast<unsigned char>(100 * (c - 1) + 10 * (z - 1) + t); }

std::string pty(double ms)
{
    return "[Acquisition Parameters Common]\r\nAbsPositionUnitName=\"ms\"\r\nAbsPositionValue=" + std::to_string(ms) +
           "\r\n";
}

const char* const kOif = "[Axis 0 Parameters Common]\r\nAxisCode=\"X\"\r\nStartPosition=0\r\nEndPosition=8\r\n"
                         "MaxSize=4\r\nPixUnit=\"um\"\r\n[Axis 1 Parameters Common]\r\nScanMode=\"XYZT\"\r\n";

std::unique_ptr<BioImage> dispatch(const std::string& path, kvStatus& status)
{
    installVendorFormatReaders();
    std::unique_ptr<BioImage> slot;
    PacketLocation location(path);
    status = openFileDispatcher(location, &slot, true, nullptr, true);
    return slot;
}

void expectDataSet(BioImage& image)
{
    EXPECT_EQ(image.formatName(), "Olympus FV1000");
    EXPECT_EQ(image.wavelengthCount, 2);
    EXPECT_EQ(image.planeCount, 2);
    EXPECT_EQ(image.frameCount(), 3);
    for (int t = 1; t <= 3; ++t)
        for (int z = 1; z <= 2; ++z)
            for (int c = 1; c <= 2; ++c) {
                const auto* p = static_cast<const unsigned char*>(image.frameData(t - 1, c - 1, 0, z - 1));
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(p[0], planeValue(c, z, t)) << c << z << t;
                EXPECT_EQ(p[11], planeValue(c, z, t));
            }
    EXPECT_FLOAT_EQ(image.scaleBar.pixelSizeUm, 2.0f);
    EXPECT_EQ(image.displayRanges[0].lutIndex, 8005);
    EXPECT_EQ(image.displayRanges[1].lutIndex, 8007);
    // frame times from the property files
    EXPECT_EQ(*image.frameTimeEntry(1), 250);
    EXPECT_EQ(*image.frameTimeEntry(2), 500);
}

} // namespace

TEST(FV1000Dataset, OifFolderOpensFromTheDispatcher)
{
    kdtest::KeptValue<DispatcherHost> keptHost(dispatcherHost());
    dispatcherHost().fallbackOpen = nullptr;
    const std::string oif = kdtest::testPath("run.oif");
    ASSERT_TRUE(kdtest::writeFileBytes(oif, CompoundFileWriter::utf16(kOif)));
    const std::string folder = oif + ".files";
    std::filesystem::create_directory(folder);
    for (int t = 1; t <= 3; ++t) {
        for (int z = 1; z <= 2; ++z)
            for (int c = 1; c <= 2; ++c)
                ASSERT_TRUE(kdtest::writeFileBytes(folder + "/" + planeName(c, z, t), planeTiff(planeValue(c, z, t))));
        char n[64];
        std::snprintf(n, sizeof n, "/run_C001Z001T%03d.pty", t);
        kdtest::writeFileBytes(folder + n, CompoundFileWriter::utf16(pty(250.0 * (t - 1))));
    }
    kdtest::writeFileBytes(folder + "/notes_X.tif", planeTiff(1));  // no axis in the name: ignored
    kvStatus st = 0;
    std::unique_ptr<BioImage> image = dispatch(oif, st);
    ASSERT_EQ(st, 0) << lastErrorMessage();
    ASSERT_TRUE(image);
    expectDataSet(*image);
}

TEST(FV1000Dataset, RoisThatCameWithTheImageTellItsPlotsAfterTheLoad)
{
    const std::string oif = kdtest::testPath("rois.oif");
    ASSERT_TRUE(kdtest::writeFileBytes(oif, CompoundFileWriter::utf16(kOif)));
    const std::string folder = oif + ".files";
    std::filesystem::create_directory(folder);
    for (int t = 1; t <= 3; ++t)
        for (int z = 1; z <= 2; ++z)
            for (int c = 1; c <= 2; ++c)
                ASSERT_TRUE(kdtest::writeFileBytes(folder + "/" + planeName(c, z, t), planeTiff(planeValue(c, z, t))));
    ToldPlots plots;
    {
        OlympusFV1000file image;
        ASSERT_EQ(loadFV1000Dataset(image, oif, nullptr), 0);
        EXPECT_EQ(ToldPlots::told(image), 0);  // no ROIs: the plots are left alone
    }
    OlympusFV1000file image;
    image.rois().appendCopy(Roi(rectT<double>(1, 1, 2, 1)));
    ASSERT_GT(image.plots.count(), 0);
    ASSERT_EQ(loadFV1000Dataset(image, oif, nullptr), 0);
    EXPECT_EQ(ToldPlots::told(image), int(image.plots.count()));
}

namespace {

// The same data set as one compound file; plane streams Stream00001 ... in
// (t, z, c) order, the index listing all but the planes left out.
std::vector<std::uint8_t> oibFile(const std::vector<int>& leftOut = {}, const std::string& lutStream = "")
{
    CompoundFileWriter w;
    const int storage = w.addStorage("Storage00001");
    std::string index = "[OibSaveInfo]\r\n";
    int n = 0;
    for (int t = 1; t <= 3; ++t)
        for (int z = 1; z <= 2; ++z)
            for (int c = 1; c <= 2; ++c) {
                ++n;
                char name[32];
                std::snprintf(name, sizeof name, "Stream%05d", n);
                w.addStream(name, planeTiff(planeValue(c, z, t)), storage);
                if (std::find(leftOut.begin(), leftOut.end(), n) == leftOut.end())
                    index += std::string(name) + "=" + planeName(c, z, t) + "\r\n";
            }
    for (int t = 1; t <= 3; ++t) {
        char name[32], file[64];
        std::snprintf(name, sizeof name, "Stream%05d", 100 + t);
        std::snprintf(file, sizeof file, "run_C001Z001T%03d.pty", t);
        w.addStream(name, CompoundFileWriter::utf16(pty(250.0 * (t - 1))), storage);
        index += std::string(name) + "=" + file + "\r\n";
    }
    w.addStream("Stream00200", CompoundFileWriter::utf16(kOif), storage);
    index += "Stream00200=run.oif\r\n";
    if (!lutStream.empty()) {
        w.addStream("Stream00201", std::vector<std::uint8_t>(lutStream.begin(), lutStream.end()), storage);
        index += "Stream00201=run_LUT1.lut\r\n";
    }
    w.addStream("OibInfo.txt", CompoundFileWriter::utf16(index));
    return w.bytes();
}

} // namespace

TEST(FV1000Dataset, OibOpensFromTheDispatcherAndFillsPlanesTheIndexLeavesOut)
{
    kdtest::KeptValue<DispatcherHost> keptHost(dispatcherHost());
    dispatcherHost().fallbackOpen = nullptr;
    const std::string path = kdtest::testPath("run.oib");
    // the regularly numbered plane 7 (t 2, z 2, c 1) is not in the index
    ASSERT_TRUE(kdtest::writeFileBytes(path, oibFile({7})));
    kvStatus st = 0;
    std::unique_ptr<BioImage> image = dispatch(path, st);
    ASSERT_EQ(st, 0) << lastErrorMessage();
    ASSERT_TRUE(image);
    expectDataSet(*image);
}

TEST(FV1000Dataset, FailuresAreReportedNotIgnored)
{
    kdtest::KeptValue<DispatcherHost> keptHost(dispatcherHost());
    dispatcherHost().fallbackOpen = nullptr;
    // a colour table without its table: the data set opens and the problem is kept
    const std::string path = kdtest::testPath("lut.oib");
    ASSERT_TRUE(kdtest::writeFileBytes(path, oibFile({}, "no table here")));
    OlympusFV1000file image;
    ASSERT_EQ(loadFV1000Dataset(image, path, nullptr), 0);
    ASSERT_EQ(image.loadProblems.size(), 1u);
    EXPECT_NE(image.loadProblems[0].find("run_LUT1.lut"), std::string::npos);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    CompoundFileWriter noIndex;
    noIndex.addStream("Stream00001", planeTiff(1));
    CompoundFileWriter lying;  // one plane, an index naming 999 x 999 planes
    lying.addStream("Stream00001", planeTiff(1));
    lying.addStream("OibInfo.txt", CompoundFileWriter::utf16("[OibSaveInfo]\r\nStream00001=a_C999Z999.tif\r\n"));
    CompoundFileWriter broken;  // a plane that is no TIFF
    broken.addStream("Stream00001", std::vector<std::uint8_t>(100, 7));
    broken.addStream("OibInfo.txt", CompoundFileWriter::utf16("[OibSaveInfo]\r\nStream00001=a_C001.tif\r\n"));
    std::vector<Case> cases;
    cases.push_back({"not a compound file", std::vector<std::uint8_t>(2000, 1), "is not an Olympus .oib data set"});
    cases.push_back({"no index", noIndex.bytes(), "has no index of its data set"});
    cases.push_back({"more planes than streams", lying.bytes(), "names more planes than it holds"});
    cases.push_back({"no readable plane", broken.bytes(), "No plane of the data set"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = kdtest::testPath("bad.oib");
        ASSERT_TRUE(kdtest::writeFileBytes(p, c.bytes));
        kvStatus st = 0;
        EXPECT_FALSE(dispatch(p, st));
        EXPECT_EQ(st, kStatusMessageStored);
        EXPECT_NE(lastErrorMessage().find(c.message), std::string::npos) << lastErrorMessage();
    }
}

namespace {

// Writes an .oib of one storage holding the given plane streams, each listed in
// the index under its file name, and answers its path.
struct IndexedStream {
    std::string name, file;
    std::vector<unsigned char> bytes;
};
std::string writeIndexedOib(const std::string& oibName, const std::vector<IndexedStream>& streams)
{
    CompoundFileWriter w;
    const int storage = w.addStorage("Storage00001");
    std::string index = "[OibSaveInfo]\r\n";
    for (const IndexedStream& st : streams) {
        w.addStream(st.name, st.bytes, storage);
        index += st.name + "=" + st.file + "\r\n";
    }
    w.addStream("OibInfo.txt", CompoundFileWriter::utf16(index));
    const std::string path = kdtest::testPath(oibName);
    EXPECT_TRUE(kdtest::writeFileBytes(path, w.bytes()));
    return path;
}

} // namespace

TEST(FV1000Dataset, EachPlaneTakesTheFirstRecordInIndexOrderThatFitsIt)
{
    // One channel, 2 z planes, 2 frames; a record without z or frame stands
    // for any, and the earliest record that fits a plane is its plane.
    struct Record {
        const char* file;
        unsigned char value;
    } records[] = {
        {"run_C001T001.tif", 11},      // every z of frame 1
        {"run_C001Z002T001.tif", 21},  // z 2 of frame 1, after the one above
        {"run_C001Z002.tif", 31},      // z 2 of every frame
        {"run_C001Z001T002.tif", 41},
    };
    std::vector<IndexedStream> streams;
    for (const Record& r : records)
        streams.push_back({"Plane" + std::to_string(r.value), r.file, planeTiff(r.value)});
    const std::string path = writeIndexedOib("order.oib", streams);
    OlympusFV1000file image;
    ASSERT_EQ(loadFV1000Dataset(image, path, nullptr), 0) << lastErrorMessage();
    ASSERT_EQ(image.planeCount, 2);
    ASSERT_EQ(image.frameCount(), 2);
    const unsigned char expected[2][2] = {{11, 11}, {41, 31}};  // [frame][z]
    for (int t = 0; t < 2; ++t)
        for (int z = 0; z < 2; ++z) {
            const auto* p = static_cast<const unsigned char*>(image.frameData(t, 0, 0, z));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p[0], expected[t][z]) << "frame " << t << " z " << z;
        }
}

TEST(FV1000Dataset, PlanesUnlikeTheFirstOrUnreadableAreReportedAndLeftEmpty)
{
    // channel 1 sets the image up (4 x 3, 8-bit); channel 2 is wider, channel
    // 3 deeper, channel 4 no TIFF, channel 5 like the first
    const std::vector<std::vector<unsigned char>> planes = {planeTiff(11), planeTiff(22, 5), planeTiff(33, 4, 16),
                                                            std::vector<unsigned char>(64, 7), planeTiff(55)};
    std::vector<IndexedStream> streams;
    for (std::size_t i = 0; i < planes.size(); ++i)
        streams.push_back({"Stream0000" + std::to_string(i + 1), "p_C00" + std::to_string(i + 1) + ".tif", planes[i]});
    const std::string path = writeIndexedOib("unlike.oib", streams);
    OlympusFV1000file image;
    ASSERT_EQ(loadFV1000Dataset(image, path, nullptr), 0) << lastErrorMessage();
    ASSERT_EQ(image.wavelengthCount, 5);
    EXPECT_EQ(image.loadProblems,
              (std::vector<std::string>{"the plane Storage00001/Stream00002 differs in size or depth from the first (256)",
                                        "the plane Storage00001/Stream00003 differs in size or depth from the first (256)",
                                        "the plane Storage00001/Stream00004 could not be read (256)"}));
    const unsigned char expected[] = {11, 0, 0, 0, 55};
    for (int c = 0; c < 5; ++c) {
        const auto* p = static_cast<const unsigned char*>(image.frameData(0, c, 0, 0));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], expected[c]) << "channel " << c + 1;
        EXPECT_EQ(p[11], expected[c]) << "channel " << c + 1;
    }
}

TEST(FV1000Dataset, TheScanAreaPlacesTheFramesOnTheReferenceImage)
{
    // One 4 x 3 plane; a reference plane when asked; a scan area of 4 x 3 at (10, 5) or of another size.
    struct Case {
        const char* name;
        bool reference;
        const char* area;
        vec2<std::int32_t> scale, origin, ownOffset;
        rectT<int> frame;
        vec2<std::int32_t> offset;
    } cases[] = {
        {"noreference", false, "X=10,13\r\nY=5,7\r\n", {0, 0}, {0, 0}, {0, 0}, {0, 0, 4, 3}, {0, 0}},
        {"ownoffset", true, "X=10,13\r\nY=5,7\r\n", {0, 0}, {0, 0}, {7, 9}, {10, 5, 4, 3}, {7, 9}},
        {"scaled", true, "X=1,2\r\nY=1,2\r\nX=10,13\r\nY=5,7\r\n", {2, 3}, {1, 2}, {7, 9}, {10, 5, 4, 3}, {6, 3}},
        {"othersize", true, "X=10,12\r\nY=5,7\r\n", {2, 3}, {1, 2}, {7, 9}, {0, 0, 4, 3}, {0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string oif = kdtest::testPath(std::string(k.name) + ".oif");
        ASSERT_TRUE(kdtest::writeFileBytes(oif, CompoundFileWriter::utf16(kOif)));
        const std::string folder = oif + ".files";
        std::filesystem::create_directory(folder);
        ASSERT_TRUE(kdtest::writeFileBytes(folder + "/" + planeName(1, 1, 1), planeTiff(5)));
        if (k.reference)
            ASSERT_TRUE(kdtest::writeFileBytes(folder + "/run_C001-R001.tif", planeTiff(9)));
        ASSERT_TRUE(kdtest::writeFileBytes(folder + "/area.roi", CompoundFileWriter::utf16(k.area)));
        OlympusFV1000file image;
        image.reference.referenceScale = k.scale;
        image.reference.referenceOrigin = k.origin;
        image.reference.registrationOffset = k.ownOffset;
        ASSERT_EQ(loadFV1000Dataset(image, oif, nullptr), 0) << lastErrorMessage();
        EXPECT_EQ(image.reference.databuf_valid, k.reference);
        for (const rectT<int>& r : {image.frameRect(), image.subRect(0)}) {
            EXPECT_EQ(r.o, k.frame.o);
            EXPECT_EQ(r.s, k.frame.s);
        }
        EXPECT_EQ(image.registrationOffset, k.offset);
        const auto* p = static_cast<const unsigned char*>(image.frameData(0, 0, 0, 0));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[11], 5);
    }
}

TEST(FV1000Dataset, PlaneStreamsInWholeSectorsDecodeExactlyAndFailuresKeepTheirOrder)
{
    // Three 64 x 48 planes of 16-bit samples (each stream in 512-byte
    // sectors), the second's pixels in two strips, the third compressed in a
    // way the reader refuses; then the same file cut inside the second plane's
    // pixels.
    auto plane = [](int c) {
        std::vector<unsigned char> px(64 * 48 * 2);
        for (std::size_t i = 0; i < px.size(); ++i)
            px[i] = static_cast<unsigned char>(i * 13 + i / 97 + c * 71);
        return px;
    };
    // the directory first, as the microscope writes it, then the pixels
    auto planeStream = [&](int c, int compression = 1) {
        const std::vector<unsigned char> px = plane(c);
        const std::uint32_t strips = c == 1 ? 1 : 2, half = std::uint32_t(px.size() / 2);
        const std::uint32_t arrays = 8 + 2 + 8 * 12 + 4, pixels = arrays + (strips == 2 ? 16 : 0);
        std::vector<unsigned char> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
        auto put16 = [&](std::uint32_t v) { kv::appendLE16(b, std::uint16_t(v)); };
        auto put32 = [&](std::uint32_t v) { kv::appendLE32(b, v); };
        auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
            put16(tag), put16(type), put32(count);
            type == 3 && count == 1 ? (put16(value), put16(0)) : put32(value);
        };
        put16(8);
        entry(256, 3, 1, 64);
        entry(257, 3, 1, 48);
        entry(258, 3, 1, 16);
        entry(259, 3, 1, std::uint32_t(compression));
        entry(273, 4, strips, strips == 1 ? pixels : arrays);
        entry(277, 3, 1, 1);
        entry(278, 3, 1, 48 / strips);
        entry(279, 4, strips, strips == 1 ? std::uint32_t(px.size()) : arrays + 8);
        put32(0);
        if (strips == 2) {
            put32(pixels), put32(pixels + half);
            put32(half), put32(half);
        }
        b.insert(b.end(), px.begin(), px.end());
        return b;
    };
    CompoundFileWriter w;
    const int storage = w.addStorage("Storage00001");
    w.addStream("Stream00001", planeStream(1), storage);
    w.addStream("Stream00003", planeStream(3, 6), storage);  // a compression the reader does not decode
    w.addStream("Stream00002", planeStream(2), storage);
    w.addStream("OibInfo.txt", CompoundFileWriter::utf16("[OibSaveInfo]\r\nStream00001=s_C001.tif\r\n"
                                                         "Stream00002=s_C002.tif\r\nStream00003=s_C003.tif\r\n"));
    std::vector<std::uint8_t> file = w.bytes();
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "whole");
        if (cut)
            file.resize(file.size() - 3000);  // the last stream is the second plane
        const std::string path = kdtest::testPath(cut ? "cut.oib" : "whole.oib");
        ASSERT_TRUE(kdtest::writeFileBytes(path, file));
        OlympusFV1000file image;
        ASSERT_EQ(loadFV1000Dataset(image, path, nullptr), 0) << lastErrorMessage();
        ASSERT_EQ(image.wavelengthCount, 3);
        for (int c = 1; c <= 3; ++c) {
            const auto* p = static_cast<const unsigned char*>(image.frameData(0, c - 1, 0, 0));
            ASSERT_NE(p, nullptr);
            const std::vector<unsigned char> got(p, p + 64 * 48 * 2);
            if ((cut && c == 2) || c == 3) {
                EXPECT_EQ(got, std::vector<unsigned char>(got.size(), 0));
            } else {
                EXPECT_EQ(got, plane(c)) << c;
            }
        }
        // in the order of the planes, whichever step found them
        std::vector<std::string> expected;
        if (cut)
            expected.push_back("the plane Storage00001/Stream00002 could not be read (256)");  // strips past its end
        expected.push_back("the plane Storage00001/Stream00003 could not be decoded (266)");
        EXPECT_EQ(image.loadProblems, expected);
    }
}
