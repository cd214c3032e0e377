// The Olympus FV3000 container, its XML and the image, on files written by the tests.
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/olympus/OIRformatFile.h"
#include "formats/olympus/OlympusFV3000file.h"
#include "formats/openFileDispatcher.h"
#include "formats/tests/oirTestSupport.h"
#include "formats/tests/toldPlots.h"
#include "formats/vendor/vendorReaders.h"
#include "platform/testing/kdtest.h"

namespace {

// The same identifiers stand in kImageProperties, in the block names and before the colour table.
// They tie a channel to its pixels and colours, so a change here has to be made in the XML as
// well.
const char* const kRed = "aaaaaaaa-0000-1111-2222-000000000001";  // channel identifiers, 36 characters
const char* const kGreen = "bbbbbbbb-0000-1111-2222-000000000002";

// The XML holds several traps for the reader: a second ZSTACK axis that must not replace the
// first, channels listed against their order attribute, and a channel CHX without name or pixel
// blocks. Only Red has a pinhole and pixel lengths, and only Green has a detector entry.
const char* const kImageProperties =
    "<?xml version=\"1.0\"?><lsmimage:imageProperties>"
    "<commonimage:general><base:creationDateTime>2021-03-04T05:06:07.5+09:00</base:creationDateTime>"
    "</commonimage:general><commonimage:lsm><commonimage:laser><commonimage:id>L488</commonimage:id>"
    "<commonimage:name>LD488</commonimage:name></commonimage:laser></commonimage:lsm>"
    "<commonimage:imageInfo>"
    "<commonimage:axis><commonparam:axis>ZSTACK</commonparam:axis><commonparam:maxSize>2</commonparam:maxSize>"
    "<commonparam:step>1.5</commonparam:step></commonimage:axis>"
    "<commonimage:axis><commonparam:axis>ZSTACK</commonparam:axis><commonparam:maxSize>30</commonparam:maxSize>"
    "</commonimage:axis>"
    "<commonimage:axis><commonparam:axis>TIMELAPSE</commonparam:axis><commonparam:maxSize>3</commonparam:maxSize>"
    "</commonimage:axis>"
    "<commonphase:channel order=\"2\" id=\"bbbbbbbb-0000-1111-2222-000000000002\"><commonphase:name>Green</commonphase:name>"
    "<commonphase:imageDefinition><commonphase:bitCounts>12</commonphase:bitCounts></commonphase:imageDefinition>"
    "</commonphase:channel>"
    "<commonphase:channel order=\"1\" id=\"aaaaaaaa-0000-1111-2222-000000000001\"><commonphase:name>Red</commonphase:name>"
    "<fvCommonphase:pinholeDiameter>100</fvCommonphase:pinholeDiameter>"
    "<commonphase:imageDefinition><commonphase:bitCounts>12</commonphase:bitCounts></commonphase:imageDefinition>"
    "<commonphase:length><commonparam:x>0.5</commonparam:x><commonparam:y>0.75</commonparam:y></commonphase:length>"
    "<commonphase:pixelUnit><commonphase:x>nm</commonphase:x><commonphase:y>nm</commonphase:y></commonphase:pixelUnit>"
    "</commonphase:channel>"
    "<commonphase:channel order=\"0\" id=\"CHX\"/>"
    "</commonimage:imageInfo>"
    "<commonimage:acquisition><commonimage:imagingParam>"
    "<lsmparam:pmt detectorId=\"D1\" channelId=\"bbbbbbbb-0000-1111-2222-000000000002\"><lsmparam:voltage>550</lsmparam:voltage></lsmparam:pmt>"
    "</commonimage:imagingParam>"
    "<commonimage:configuration><lsmimage:scannerType>Galvano</lsmimage:scannerType></commonimage:configuration>"
    "<lsmimage:scannerSettings type=\"Galvano\"><lsmimage:param><lsmparam:speed><commonparam:speedInformation>"
    "<commonparam:seriesInterval>250</commonparam:seriesInterval></commonparam:speedInformation></lsmparam:speed>"
    "</lsmimage:param></lsmimage:scannerSettings>"
    "</commonimage:acquisition></lsmimage:imageProperties>";

// One piece of a 4 x 3 16-bit plane: rows first to first + rows - 1, every sample v.
std::vector<std::uint8_t> rowsOf(int rows, std::uint16_t v)
{
    std::vector<std::uint8_t> d;
    // The width is fixed at 4 samples, so 2 rows give 8 samples or 16 bytes.
    for (int k = 0; k < 4 * rows; ++k) {
        // Low byte first: 1103, which is 0x044F, is stored as 4F 04.
        d.push_back(std::uint8_t(v));
        d.push_back(std::uint8_t(v >> 8));
    }
    return d;
}

// Gives every plane its own value, from which channel, plane and time point can be read: channel
// 1, z 1, t 2 gives 1103. It is never 0, so a plane that was not filled can't pass for a loaded
// one.
std::uint16_t sampleOf(int c, int z, int t) { return std::uint16_t(1000 * c + 100 * z + t + 1); }

// Time and z are counted from 1 in the name but from 0 in the arguments, while the piece stays
// counted from 0. Channel 0, z 1, t 2, piece 1 gives "t003_0_", the Red identifier, then
// "_z002_1": 50 characters, which fit the buffer.
std::string blockName(int c, int z, int t, int piece)
{
    char b[64];
    std::snprintf(b, sizeof b, "t%03d_0_%s_z%03d_%d", t + 1, c == 0 ? kRed : kGreen, z + 1, piece);
    return b;
}

// Two channels, two planes, three time points, each plane in two pieces
// (piece 1 first in the file); time point 3 in the companion file.
void writeRecording(const std::string& folder, const std::string& frameName,
                    const std::string& imageProperties = kImageProperties)
{
    OirWriter main;
    main.marker();
    main.emptySection();
    for (int t = 0; t < 2; ++t)
        for (int z = 0; z < 2; ++z)
            for (int c = 0; c < 2; ++c) {
                // Piece 1 is the last row and is marked by adding 5000; piece 0 holds the first
                // two rows. Since piece 1 is written first, a reader that went by file order
                // instead of piece number would put the rows in the wrong places.
                main.pixelBlock(blockName(c, z, t, 1), rowsOf(1, sampleOf(c, z, t) + 5000));
                main.pixelBlock(blockName(c, z, t, 0), rowsOf(2, sampleOf(c, z, t)));
            }
    main.emptySection();
    main.fragment(OirWriter::frameProperties(4, 3, frameName));
    main.fragment(imageProperties);
    // Only Red gets a colour table, so the tests also cover a channel that has none.
    main.fragment(OirWriter::lut("FF000000FFFFFF00"), kRed);
    kdtest::writeFileBytes(folder + "/run.oir", main.bytes);

    OirWriter more;
    more.marker();
    more.emptySection();
    // The companion has a second marker and section ahead of its blocks, and it carries no XML:
    // everything that describes the image comes from run.oir.
    more.marker();
    more.emptySection();
    for (int z = 0; z < 2; ++z)
        for (int c = 0; c < 2; ++c) {
            // Here the pieces are in ascending order, unlike in the main file, so both orders are
            // read in one recording.
            more.pixelBlock(blockName(c, z, 2, 0), rowsOf(2, sampleOf(c, z, 2)));
            more.pixelBlock(blockName(c, z, 2, 1), rowsOf(1, sampleOf(c, z, 2) + 5000));
        }
    more.emptySection();
    kdtest::writeFileBytes(folder + "/run_00001", more.bytes);
    // These two files hold valid blocks, so taking either of them into the set by mistake would
    // show in the number of blocks.
    kdtest::writeFileBytes(folder + "/Run_00002", more.bytes);  // another prefix
    kdtest::writeFileBytes(folder + "/run_1", more.bytes);      // too short
}

} // namespace

TEST(OirContainer, FileSetBlocksAxesAndXml)
{
    // testPath is used only to learn the test's folder; no file named x is needed.
    const std::string folder = std::filesystem::path(kdtest::testPath("x")).parent_path().string();
    writeRecording(folder, "XYZT");
    OIRformatFile f;
    ASSERT_EQ(f.readFileSet(folder + "/run.oir"), 0);
    // Two time points x 2 planes x 2 channels x 2 pieces give 16 blocks in run.oir, and the
    // companion adds 8.
    EXPECT_EQ(f.pixelBlocks.size(), 24u);
    EXPECT_EQ(f.piecesPerPlane, 2);
    EXPECT_EQ(f.axisX.size, 4);
    EXPECT_EQ(f.axisY.size, 3);
    EXPECT_EQ(f.axisZ.size, 2);  // the first ZSTACK larger than 1 stays
    EXPECT_EQ(f.axisT.size, 3);
    EXPECT_EQ(f.axisC.size, 2);
    EXPECT_EQ(f.axisOrder, "XYCTZ");  // the frame name puts z before t
    EXPECT_EQ(f.bitCounts, 12);
    EXPECT_EQ(f.bytesPerSample(), 2);
    EXPECT_DOUBLE_EQ(f.axisZ.step, 1.5);
    // The time step is the seriesInterval from the scanner settings whose type, Galvano, is the
    // one named in the configuration.
    EXPECT_DOUBLE_EQ(f.axisT.step, 250);
    // The XML gives 0.5 and 0.75 nm; the sizes are kept in micrometres.
    EXPECT_DOUBLE_EQ(f.pixelSizeX, 0.0005);
    EXPECT_DOUBLE_EQ(f.pixelSizeY, 0.00075);
    // The creation time ends in .5 seconds. Half of 65535 is 32767.5, and the remainder is
    // dropped.
    EXPECT_EQ(f.creationFraction, 32767);
    // CHX has order 0 and would come first if it were kept. The others are sorted by their order
    // attribute, so Red (1) precedes Green (2) although the XML lists Green first.
    ASSERT_EQ(f.channels.size(), 2u);
    EXPECT_EQ(f.channels[0]->id, kRed);
    EXPECT_EQ(f.channels[1]->name, "Green");
    ASSERT_EQ(f.channels[0]->lut.size(), 2u);
    // Each entry takes four bytes of the hex text, the first three being the colour: FF 00 00 00
    // gives red. A byte becomes the high half of a 16-bit value, so FF turns into 65280.
    EXPECT_EQ(f.channels[0]->lut[0], (std::array<unsigned short, 3>{65280, 0, 0}));
    EXPECT_EQ(f.channels[0]->lut[1], (std::array<unsigned short, 3>{65280, 65280, 65280}));
    EXPECT_TRUE(f.channels[1]->lut.empty());
    // The voltage stands in a detector entry outside the channel and is found through its
    // channelId. A channel's text names only what the file gives for it, so the pinhole appears
    // for Red alone.
    EXPECT_EQ(f.channelText(*f.channels[1], ", "), "chan[Green], detector voltage:550");
    EXPECT_EQ(f.channelText(*f.channels[0], ", "), "chan[Red], pinhole 100.0 \xC2\xB5m");

    // a plane in piece order; "XYCTZ": index ((t x Z) + z) x C + c reads t = d mod T
    std::vector<std::uint16_t> plane(12, 0);
    const std::int64_t d = 1 * 3 + 2;  // z 1, t 2 (the companion's)
    // The index is 5 x 2 + 1 = 11. Read back, 11 mod 2 is channel 1 and 11 / 2 is 5; then 5 mod 3
    // is t 2 and 5 / 3 is z 1.
    ASSERT_EQ(f.readPlane(d * 2 + 1, plane.data()), 0);
    EXPECT_EQ(plane[0], sampleOf(1, 1, 2));
    // Sample 7 ends the two rows of piece 0 and sample 8 starts piece 1, so the expected values
    // are 1103, 1103 and 6103.
    EXPECT_EQ(plane[7], sampleOf(1, 1, 2));
    EXPECT_EQ(plane[8], sampleOf(1, 1, 2) + 5000);
}

TEST(OirContainer, BlockNameIndexes)
{
    // Numbers in the names start at 1 and the indexes at 0. A name without a z part belongs to
    // plane 0, but a z part without digits is an error, -1.
    EXPECT_EQ(OIRformatFile::zIndexOf("t001_z012_0"), 11);
    EXPECT_EQ(OIRformatFile::zIndexOf("t001_0"), 0);
    EXPECT_EQ(OIRformatFile::zIndexOf("t001_zab"), -1);
    EXPECT_EQ(OIRformatFile::timeIndexOf("t004_z001"), 3);
    // A time part needs the underscore after its digits, so "t004" alone is an error, while a name
    // without a time part counts as the first time point.
    EXPECT_EQ(OIRformatFile::timeIndexOf("t004"), -1);
    EXPECT_EQ(OIRformatFile::timeIndexOf("zz"), 0);
    // Starts at -1, so that the 7 checked below can only come from the call.
    std::int64_t piece = -1;
    EXPECT_TRUE(OIRformatFile::pieceOf("a_b_7", piece));
    EXPECT_EQ(piece, 7);
    EXPECT_FALSE(OIRformatFile::pieceOf("ab", piece));
}

TEST(OirImage, OpensFromTheDispatcherAndLoadsEveryPlane)
{
    installVendorFormatReaders();
    kdtest::KeptValue<DispatcherHost> keptHost(dispatcherHost());
    // The fallback is cleared so that the file has to be opened by an installed reader.
    dispatcherHost().fallbackOpen = nullptr;
    const std::string folder = std::filesystem::path(kdtest::testPath("x")).parent_path().string();
    writeRecording(folder, "XYTZ");  // planes in the image's own order
    std::unique_ptr<BioImage> image;
    PacketLocation at(folder + "/run.oir");
    ASSERT_EQ(openFileDispatcher(at, &image, true, nullptr, true), 0) << lastErrorMessage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->formatName(), "Olympus FV3000");
    EXPECT_EQ(image->pixelType_(), kPixelU16);
    EXPECT_EQ(image->wavelengthCount, 2);
    EXPECT_EQ(image->planeCount, 2);
    EXPECT_EQ(image->frameCount(), 3);
    EXPECT_FLOAT_EQ(image->zStepUm, 1.5f);
    EXPECT_FLOAT_EQ(image->scaleBar.pixelSizeUm, 0.0005f);
    // The aspect ratio is the y length over the x length, 0.75 / 0.5.
    EXPECT_DOUBLE_EQ(image->pixelAspectRatio, 1.5);
    EXPECT_EQ(image->frameIntervalTicks, 250);
    for (int t = 0; t < 3; ++t)
        for (int z = 0; z < 2; ++z)
            for (int c = 0; c < 2; ++c) {
                // The pointer is checked with ASSERT because it is read right after. Samples 0 and
                // 11 are the first and last of the 12, one from each piece, so a plane with a
                // missing or misplaced piece fails.
                const auto* p = static_cast<const std::uint16_t*>(image->frameData(t, c, 0, z));
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(p[0], sampleOf(c, z, t)) << t << z << c;
                EXPECT_EQ(p[11], sampleOf(c, z, t) + 5000);
            }
    EXPECT_EQ(image->displayRanges[0].lutIndex, -10);
    EXPECT_EQ(image->displayRanges[1].lutIndex, 8007);
    EXPECT_EQ(image->acquisitionSettingsText(false, ";"),
              "Olympus FV3000;chan[Red];pinhole 100.0 \xC2\xB5m;chan[Green];detector voltage:550");
}

// The pixel width is the x length; the aspect ratio is y over x, and stays 1
// for square pixels unless both lengths are given.
TEST(OirImage, PixelLengthsGiveThePixelWidthAndAspectRatio)
{
    installVendorFormatReaders();
    kdtest::KeptValue<DispatcherHost> keptHost(dispatcherHost());
    dispatcherHost().fallbackOpen = nullptr;
    const std::string folder = std::filesystem::path(kdtest::testPath("x")).parent_path().string();
    const std::string full = kImageProperties, from = "<commonphase:length>", to = "</commonphase:length>";
    // Only Red has a length element, so the first match is the one that the image's pixel size
    // comes from.
    const std::size_t a = full.find(from), b = full.find(to);
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos);
    // Each case replaces the contents of Red's length element. In the first, y 0.25 over x 0.5
    // gives 0.5; in the last, a y of 0 counts like a missing one and leaves the ratio at 1.
    struct Case {
        const char* lengths;
        float width;
        double aspect;
    } cases[] = {
        {"<commonparam:x>0.5</commonparam:x><commonparam:y>0.25</commonparam:y>", 0.0005f, 0.5},
        {"<commonparam:x>0.5</commonparam:x>", 0.0005f, 1.0},
        {"<commonparam:y>0.25</commonparam:y>", 0.0f, 1.0},  // no width: nothing to scale
        {"<commonparam:x>0.5</commonparam:x><commonparam:y>0</commonparam:y>", 0.0005f, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lengths);
        // The first part ends after the opening tag and the last part starts with the closing tag,
        // so only the lengths between them change. Every case overwrites the same files.
        writeRecording(folder, "XYTZ", full.substr(0, a + from.size()) + c.lengths + full.substr(b));
        std::unique_ptr<BioImage> image;
        PacketLocation at(folder + "/run.oir");
        ASSERT_EQ(openFileDispatcher(at, &image, true, nullptr, true), 0) << lastErrorMessage();
        ASSERT_TRUE(image);
        EXPECT_FLOAT_EQ(image->scaleBar.pixelSizeUm, c.width);
        EXPECT_DOUBLE_EQ(image->pixelAspectRatio, c.aspect);
    }
}

TEST(OirImage, CutOrLyingFilesGiveTheirMessage)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        kvStatus status;
        // Left empty where the status is not kStatusMessageStored, since no text is compared then.
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"no marker", std::vector<std::uint8_t>(64, 1), kStatusFileIO, ""});
    {
        OirWriter w;  // a block whose data length passes the end of the file
        w.marker();
        w.emptySection();
        w.pixelBlock(blockName(0, 0, 0, 0), rowsOf(3, 1));
        // The block ends with the length word, a zero word and 24 bytes of samples, so size - 32
        // is the length's lowest byte and + 3 its highest. 24 becomes 0x7F000018. This must come
        // before anything else is appended, because the position is counted from the end.
        w.bytes[w.bytes.size() - 24 - 8 + 3] = 0x7F;  // the length word's high byte: about 2 GB
        w.emptySection();
        w.fragment(OirWriter::frameProperties(4, 3, "XY"));
        w.fragment(kImageProperties);
        cases.push_back({"block past the end", w.bytes, kStatusMessageStored, "holds no image"});
    }
    {
        OirWriter w;  // 100000 x 100000 samples described, one small block stored
        w.marker();
        w.emptySection();
        w.pixelBlock(blockName(0, 0, 0, 0), rowsOf(3, 1));
        w.emptySection();
        // At two bytes a sample, one such plane would need 20 GB, while the file holds 24 bytes of
        // pixels.
        w.fragment(OirWriter::frameProperties(100000, 100000, "XY"));
        w.fragment(kImageProperties);
        cases.push_back({"sizes the blocks cannot fill", w.bytes, kStatusMessageStored,
                         "smaller than the image it describes"});
    }
    {
        OirWriter w;  // a whole recording cut after its pixel block: its description is gone
        w.marker();
        w.emptySection();
        w.pixelBlock(blockName(0, 0, 0, 0), rowsOf(3, 1));
        w.emptySection();
        const std::size_t pixelsEnd = w.bytes.size();
        w.fragment(OirWriter::frameProperties(4, 3, "XY"));
        w.fragment(kImageProperties);
        // Half of the XML stays. The short frame properties come first and survive whole, while
        // the much longer image properties lose their end, although their length word still
        // promises all of it.
        w.bytes.resize(pixelsEnd + (w.bytes.size() - pixelsEnd) / 2);
        cases.push_back({"cut in half", w.bytes, kStatusMessageStored,
                         "bad.oir\" is cut or damaged: the description of its image is missing."});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case uses the same file name, because the last message is expected to quote it.
        const std::string path = kdtest::testPath("bad.oir");
        ASSERT_TRUE(kdtest::writeFileBytes(path, c.bytes));
        OlympusFV3000file image;
        EXPECT_EQ(image.loadOirFile(path, nullptr), c.status);
        if (c.status == kStatusMessageStored)
            EXPECT_NE(lastErrorMessage().find(c.message), std::string::npos) << lastErrorMessage();
    }
}

TEST(OirImage, RoisThatCameWithTheImageTellItsPlotsAfterTheLoad)
{
    const std::string folder = std::filesystem::path(kdtest::testPath("x")).parent_path().string();
    writeRecording(folder, "XYTZ");
    ToldPlots plots;
    {
        OlympusFV3000file image;
        ASSERT_EQ(image.loadOirFile(folder + "/run.oir", nullptr), 0);
        // Without ROIs the load must not notify any plot.
        EXPECT_EQ(ToldPlots::told(image), 0);  // no ROIs: the plots are left alone
    }
    OlympusFV3000file image;
    // The ROI is added before the load, so that it is already there when the load finishes.
    image.rois().appendCopy(Roi(rectT<double>(1, 1, 2, 1)));
    // Rules out a comparison of 0 with 0 at the end: there must be plots to tell.
    ASSERT_GT(image.plots.count(), 0);
    ASSERT_EQ(image.loadOirFile(folder + "/run.oir", nullptr), 0);
    EXPECT_EQ(ToldPlots::told(image), int(image.plots.count()));
}
