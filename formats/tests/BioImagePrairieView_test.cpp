// PrairieView experiments: an XML file naming one small TIFF file per frame.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "formats/tests/tiffTestSupport.h"
#include "formats/vendor/BioImagePrairieView.h"
#include "platform/byteOrder.h"
#include "platform/status.h"

namespace {

// A 16-bit TIFF of w x h pixels, all of one value.
void writeTiff(const std::string& path, int w, int h, int value)
{
    TiffBuilder tb;
    std::vector<unsigned char> px;
    for (int i = 0; i < w * h; ++i)
        kv::appendLE16(px, std::uint16_t(value));
    const std::uint32_t at = tb.addData(px);
    tb.addDirectory({TiffBuilder::shortTag(256, std::uint32_t(w)), TiffBuilder::shortTag(257, std::uint32_t(h)),
                     TiffBuilder::shortTag(258, 16), TiffBuilder::shortTag(259, 1), TiffBuilder::longTag(273, at),
                     TiffBuilder::shortTag(277, 1), TiffBuilder::shortTag(278, std::uint32_t(h)),
                     TiffBuilder::longTag(279, std::uint32_t(px.size()))},
                    4);
    kdtest::writeFileBytes(path, tb.bytes);
}

std::string key(const char* k, const std::string& v) { return "<Key key=\"" + std::string(k) + "\" value=\"" + v + "\"/>"; }

// sequences x frames, each frame's file of value 100 x s + i; shard(s, i) gives its keys.
std::string experiment(const std::string& name, const char* type, int sequences, int framesEach, int w, int h,
                       const std::function<std::string(int, int)>& shard, const char* root = "PVScan")
{
    std::ostringstream x;
    x << "<?xml version=\"1.0\"?>\n<" << root << " version=\"5.0\">\n";
    for (int s = 0; s < sequences; ++s) {
        x << "<Sequence type=\"" << type << "\" cycle=\"" << s + 1 << "\">\n";
        for (int i = 0; i < framesEach; ++i) {
            const std::string file = name + "_" + std::to_string(s) + "_" + std::to_string(i) + ".tif";
            writeTiff(kdtest::testPath(file), w, h, 100 * s + i);
            x << "<Frame absoluteTime=\"" << 0.25 * (s * framesEach + i) << "\"><File channel=\"1\" filename=\""
              << file << "\"/><PVStateShard>" << shard(s, i) << "</PVStateShard></Frame>\n";
        }
        x << "</Sequence>\n";
    }
    x << "</" << root << ">\n";
    const std::string path = kdtest::testPath(name + ".xml");
    std::ofstream(path) << x.str();
    return path;
}

int pixel(BioImage& image, std::int64_t f, std::int64_t z, std::int64_t index = 0)
{
    return kv::loadLE16(static_cast<const std::uint8_t*>(image.frameData(f, 0, 0, z)) + 2 * index);
}

} // namespace

TEST(BioImagePrairieView, TSeriesOfSequencesIsTimePointsOfZStacks)
{
    const std::string xml = experiment("stack", "TSeries", 10, 20, 2, 2, [](int s, int i) {
        if (s != 0)
            return std::string();
        if (i == 0)
            return key("positionCurrent_ZAxis", "10") + key("micronsPerPixel_XAxis", "0.3") +
                   key("framePeriod", "0.5") + key("pmtGain_0", "700") + key("laserPower_0", "12");
        return i == 19 ? key("positionCurrent_ZAxis", "48") + key("micronsPerPixel_XAxis", "9") : std::string();
    });
    BioImagePrairieView image;
    ASSERT_EQ(image.readFile(xml), 0) << lastErrorMessage();
    EXPECT_EQ(image.frameCount(), 10);
    EXPECT_EQ(image.planeCount, 20);
    EXPECT_FLOAT_EQ(image.zStepUm, 2.0f);  // |48 - 10| / 19
    EXPECT_FLOAT_EQ(image.scaleBar.pixelSizeUm, 0.3f);
    EXPECT_EQ(image.frameIntervalTicks, std::int64_t(500 / image.timeUnitMs()));
    EXPECT_EQ(pixel(image, 0, 0), 0);
    EXPECT_EQ(pixel(image, 3, 7), 307);
    EXPECT_EQ(pixel(image, 9, 19, 3), 919);
    EXPECT_EQ(*image.frameTimeEntry(2), 10000);  // the first frame of sequence 2: 40 x 0.25 s
    EXPECT_EQ(image.acquisitionSettingsText(), "pmtGain0(700), lasetPower1(12)");
    EXPECT_EQ(image.sourceFormat, 12);
    EXPECT_EQ(image.title, "stack");
}

TEST(BioImagePrairieView, TimedSeriesAndLineScans)
{
    BioImagePrairieView timed;
    ASSERT_EQ(timed.readFile(experiment("timed", "TSeries Timed Element", 1, 5, 3, 2,
                                        [](int, int) { return std::string(); })),
              0);
    EXPECT_EQ(timed.frameCount(), 5);
    EXPECT_EQ(timed.planeCount, 1);
    EXPECT_EQ(*timed.frameTimeEntry(3), 750);
    EXPECT_EQ(pixel(timed, 4, 0), 4);

    // Each line-scan frame holds its sequence's four files, one below the other,
    // and its interval is four periods of a part.
    BioImagePrairieView lines;
    ASSERT_EQ(lines.readFile(experiment("lines", "Linescan", 2, 4, 3, 1,
                                        [](int s, int i) {
                                            return s == 0 && i == 0 ? key("framePeriod", "0.125") : std::string();
                                        })),
              0);
    EXPECT_EQ(lines.frameCount(), 2);
    EXPECT_TRUE(lines.isLineScan());
    EXPECT_EQ(lines.sensorRect.s.y, 4);
    EXPECT_EQ(lines.frameIntervalTicks, std::int64_t(500 / lines.timeUnitMs()));
    for (int part = 0; part < 4; ++part)
        EXPECT_EQ(pixel(lines, 1, 0, 3 * part), 100 + part);
}

TEST(BioImagePrairieView, FilesThatAreNotExperimentsOrLeadElsewhereAreRefused)
{
    auto none = [](int, int) { return std::string(); };
    BioImagePrairieView a, b, c, d, e;
    EXPECT_EQ(a.readFile(experiment("other", "TSeries", 1, 2, 2, 2, none, "OtherRoot")), 256);
    const std::string notXml = kdtest::testPath("broken.xml");
    std::ofstream(notXml) << "<PVScan><Sequence";
    EXPECT_EQ(b.readFile(notXml), 256);
    EXPECT_EQ(c.readFile(kdtest::testPath("stack.txt")), 270);
    // A property list saved as ".xml" is told as one.
    const std::string plist = kdtest::testPath("settings.xml");
    std::ofstream(plist) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                            "<key>a</key><integer>1</integer>\n</dict>\n</plist>\n";
    BioImagePrairieView p;
    EXPECT_EQ(p.readFile(plist), 266);
    EXPECT_EQ(lastErrorMessage(),
              "The file is a property list, not a PrairieView scan: only PrairieView scans open from \".xml\" files.");

    const std::string outside = kdtest::testPath("outside.xml");
    std::ofstream(outside) << "<PVScan><Sequence type=\"TSeries\"><Frame><File filename=\"../x.tif\"/></Frame>"
                              "</Sequence></PVScan>";
    EXPECT_EQ(d.readFile(outside), 266);
    EXPECT_EQ(lastErrorMessage(), "The file \"../x.tif\" that \"outside.xml\" names cannot be read: it does not exist.");

    // A frame file that is a named pipe, or a link to a file of another
    // folder, is no frame file: refused at once, not waited on.
    {
        const std::string piped = experiment("piped", "TSeries", 1, 2, 2, 2, none);
        std::filesystem::remove(kdtest::testPath("piped_0_1.tif"));
        kdtest::NamedPipe pipe(kdtest::testPath("piped_0_1.tif"));
        ASSERT_TRUE(pipe.made());
        const auto start = std::chrono::steady_clock::now();
        BioImagePrairieView p;
        EXPECT_EQ(p.readFile(piped), 266);
        EXPECT_EQ(lastErrorMessage(),
                  "The file \"piped_0_1.tif\" that \"piped.xml\" names cannot be read: it is a pipe, not a file.");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
    kdtest::TempFolder elsewhere;
    const std::string linked = experiment("linked", "TSeries", 1, 2, 2, 2, none);
    writeTiff(elsewhere.path("other.tif"), 2, 2, 7);
    std::filesystem::remove(kdtest::testPath("linked_0_1.tif"));
    std::filesystem::create_symlink(elsewhere.path("other.tif"), kdtest::testPath("linked_0_1.tif"));
    BioImagePrairieView l;
    EXPECT_EQ(l.readFile(linked), 266);

    // A later page larger than the first would not fit its frame.
    const std::string grown = experiment("grown", "TSeries", 1, 2, 2, 2, none);
    writeTiff(kdtest::testPath("grown_0_1.tif"), 4, 4, 1);
    EXPECT_EQ(e.readFile(grown), 256);
}
