// OME-XML pixel records: plane index arithmetic, TiffData and Plane entries,
// units, prefixed elements and descriptions that lie about their counts.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <utility>

#include "formats/OMEXMLPixel.h"
#include "image/document/BioImage.h"

namespace {

std::string ome(const std::string& pixelsAttributes, const std::string& children = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\">"
           "<Image ID=\"Image:0\"><Pixels " +
           pixelsAttributes + ">" + children + "</Pixels></Image></OME>";
}

const OMEXMLPixel& only(const refsT<OMEXMLPixel>& records)
{
    EXPECT_EQ(records.count(), 1);
    return *records.at(0);
}

} // namespace

TEST(OMEXMLPixel, PlaneRecordsLieAtTheirIndexAndLaterEntriesWin)
{
    refsT<OMEXMLPixel> records;
    ASSERT_EQ(readOMEXMLPixels(records, ome("SizeC=\"2\" SizeT=\"3\" SizeZ=\"4\"",
                                            "<TiffData FirstC=\"1\" FirstT=\"2\" FirstZ=\"3\" IFD=\"5\"/>"
                                            "<TiffData FirstC=\"1\" FirstT=\"2\" FirstZ=\"3\" IFD=\"23\"/>"
                                            "<TiffData FirstC=\"2\" IFD=\"7\"/>"
                                            "<TiffData FirstC=\"0\" FirstT=\"1\" FirstZ=\"0\" IFD=\"9\"/>")),
              0);
    const OMEXMLPixel& r = only(records);
    ASSERT_EQ(r.planes.count(), 24);
    // (z x T + t) x C + c = (3 x 3 + 2) x 2 + 1
    EXPECT_EQ(r.planes.data()[23].directory, 23);
    EXPECT_EQ(r.planes.data()[23].tiffDataIndex, 1);
    EXPECT_EQ(r.plane(0, 1, 0)->directory, 9);
    EXPECT_EQ(r.plane(0, 1, 0)->tiffDataIndex, 3);
    // FirstC 2 is outside the two channels: that entry sets nothing
    for (std::int64_t i = 0; i < 24; ++i)
        if (i != 23 && i != 2) {
            EXPECT_EQ(r.planes.data()[i].directory, 0) << i;
        }
    EXPECT_EQ(r.plane(2, 0, 0), nullptr);
}

TEST(OMEXMLPixel, TiffDataCoversItsPlaneCountInTheDimensionOrder)
{
    struct Case {
        const char* order;
        const char* tiffData;
        // directory expected at (c, t, z) for the cube C2 T3 Z4, -1: untouched (0)
        std::function<std::int64_t(int c, int t, int z)> directory;
    };
    const Case cases[] = {
        // tifffile: one entry for every plane
        {"XYZCT", "<TiffData IFD=\"0\" PlaneCount=\"24\"/>", [](int c, int t, int z) { return z + 4 * (c + 2 * t); }},
        {"XYCZT", "<TiffData IFD=\"0\" PlaneCount=\"24\"/>", [](int c, int t, int z) { return c + 2 * (z + 4 * t); }},
        // no IFD and no PlaneCount: every plane, from directory 0
        {"XYCTZ", "<TiffData/>", [](int c, int t, int z) { return c + 2 * (t + 3 * z); }},
        // an IFD without PlaneCount: that one plane
        {"XYZCT", "<TiffData FirstT=\"1\" IFD=\"30\"/>",
         [](int c, int t, int z) { return c == 0 && t == 1 && z == 0 ? 30 : 0; }},
        // PlaneCount from a later first plane, stopping at the end of the cube
        {"XYZTC", "<TiffData FirstC=\"1\" FirstT=\"2\" FirstZ=\"2\" IFD=\"100\" PlaneCount=\"50\"/>",
         [](int c, int t, int z) { return c == 1 && t == 2 && z >= 2 ? 100 + (z - 2) : 0; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.order) + " " + k.tiffData);
        refsT<OMEXMLPixel> records;
        ASSERT_EQ(readOMEXMLPixels(records, ome(std::string("DimensionOrder=\"") + k.order +
                                                    "\" SizeC=\"2\" SizeT=\"3\" SizeZ=\"4\"",
                                                k.tiffData)),
                  0);
        const OMEXMLPixel& r = only(records);
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < 3; ++t)
                for (int z = 0; z < 4; ++z)
                    EXPECT_EQ(r.plane(c, t, z)->directory, k.directory(c, t, z)) << c << t << z;
    }
}

TEST(OMEXMLPixel, PlanesTakeTheirTimesAndTheFirstNamedUnitGoesToThePixels)
{
    refsT<OMEXMLPixel> records;
    ASSERT_EQ(readOMEXMLPixels(records, ome("SizeC=\"1\" SizeT=\"3\" SizeZ=\"1\"",
                                            "<Plane TheT=\"0\" DeltaT=\"0\"/>"
                                            "<Plane TheT=\"1\" DeltaT=\"1.5\" PositionX=\"3.25\"/>"
                                            "<Plane TheT=\"2\" DeltaT=\"3\" DeltaTUnit=\"ms\" PositionY=\"-2\"/>"
                                            "<Plane TheT=\"7\" DeltaT=\"9\" DeltaTUnit=\"s\"/>")),
              0);
    const OMEXMLPixel& r = only(records);
    EXPECT_EQ(*r.attributes.get("DeltaTUnit").asString(), "ms");
    EXPECT_FALSE(r.attributes.contains("PositionXUnit"));
    EXPECT_DOUBLE_EQ(r.plane(0, 1, 0)->deltaT, 1.5);
    EXPECT_DOUBLE_EQ(r.plane(0, 1, 0)->positionX, 3.25);
    EXPECT_DOUBLE_EQ(r.plane(0, 2, 0)->deltaT, 3);
    EXPECT_DOUBLE_EQ(r.plane(0, 2, 0)->positionY, -2);
}

TEST(OMEXMLPixel, AttributesSetTheImageInTheirUnits)
{
    struct Case {
        const char* attributes;
        float pixelUm, zStepUm;
        std::int64_t intervalMs;
    };
    // the image starts with pixel width 7, z step 9 and interval 4
    const Case cases[] = {
        {"PhysicalSizeX=\"0.5\" PhysicalSizeXUnit=\"nm\"", 0.0005f, 9, 4},
        {"PhysicalSizeX=\"0.5\"", 0.5f, 9, 4},  // no unit: micrometres
        {"PhysicalSizeX=\"0.5\" PhysicalSizeXUnit=\"pc\" PhysicalSizeZ=\"2\" PhysicalSizeZUnit=\"mm\"", 7, 2000, 4},
        {"PhysicalSizeX=\"-1\" PhysicalSizeZ=\"1.2\" PhysicalSizeZUnit=\"\xC2\xB5m\"", 7, 1.2f, 4},
        {"TimeIncrement=\"0.0004\" TimeIncrementUnit=\"s\"", 7, 9, 1},
        {"TimeIncrement=\"2.5\"", 7, 9, 2500},  // no unit: seconds
        {"TimeIncrement=\"0.5\" TimeIncrementUnit=\"min\"", 7, 9, 30000},
        {"TimeIncrement=\"250\" TimeIncrementUnit=\"\xC2\xB5s\"", 7, 9, 1},
        {"TimeIncrement=\"3\" TimeIncrementUnit=\"fortnight\"", 7, 9, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.attributes);
        refsT<OMEXMLPixel> records;
        ASSERT_EQ(readOMEXMLPixels(records, ome(std::string("SizeX=\"6\" SizeY=\"5\" SizeC=\"2\" SizeT=\"3\" ") +
                                                k.attributes)),
                  0);
        BioImage image(kPixelU16);
        image.scaleBar.pixelSizeUm = 7;
        image.zStepUm = 9;
        image.setFrameIntervalTicks(4);
        image.currentZ = 3;
        OMEXMLPixel::applyToImage(only(records), image);
        EXPECT_FLOAT_EQ(image.scaleBar.pixelSizeUm, k.pixelUm);
        EXPECT_FLOAT_EQ(image.zStepUm, k.zStepUm);
        EXPECT_EQ(image.frameIntervalTicks, k.intervalMs);
        EXPECT_EQ(image.sensorRect.s.x, 6);
        EXPECT_EQ(image.subRect(0).s.y, 5);
        EXPECT_EQ(image.wavelengthCount, 2);
        EXPECT_EQ(image.frameCount(), 3);
        EXPECT_EQ(image.planeCount, 1);  // no SizeZ
        EXPECT_EQ(image.currentZ, 0);
    }
}

TEST(OMEXMLPixel, PrefixedElementsAreFoundByTheirLocalName)
{
    const std::string text =
        "<?xml version=\"1.0\"?><ome:OME xmlns:ome=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\">"
        "<ome:Image><ome:Pixels SizeC=\"1\" SizeT=\"2\" SizeZ=\"1\">"
        "<ome:TiffData FirstT=\"1\" IFD=\"4\"><ome:UUID FileName=\"b.ome.tif\">urn:uuid:1</ome:UUID></ome:TiffData>"
        "<ome:Plane TheT=\"1\" DeltaT=\"2\"/></ome:Pixels></ome:Image></ome:OME>";
    refsT<OMEXMLPixel> records;
    ASSERT_EQ(readOMEXMLPixels(records, text), 0);
    const OMEXMLPixel& r = only(records);
    // children stay under their written names, and are still read
    EXPECT_TRUE(r.attributes.contains("ome:TiffData"));
    EXPECT_EQ(r.plane(0, 1, 0)->directory, 4);
    EXPECT_DOUBLE_EQ(r.plane(0, 1, 0)->deltaT, 2);
    EXPECT_EQ(r.tiffDataFileName(0), "b.ome.tif");
}

TEST(OMEXMLPixel, TextsWithoutRecordsAndCountsBeyondTheFilesAreRefused)
{
    refsT<OMEXMLPixel> records;
    for (const char* text : {"", "<?xml version=\"1.0\"?><OME><Image/></OME>", "<OME><Pixels SizeC=\"1\"></OME>",
                             "ImageJ=1.53t\nimages=3\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(readOMEXMLPixels(records, text), 256);
        EXPECT_EQ(records.count(), 0);
    }

    // Counts whose product overflows, or that need more directories than the
    // files hold, leave the record without planes (nothing is allocated).
    OMEPlaneBound bound;
    bound.directories = [](const std::string& name) -> std::int64_t { return name.empty() ? 10 : 6; };
    struct Case {
        const char* pixels;
        const char* tiffData;
        bool valid;
        std::string refused = {};
    };
    const Case cases[] = {
        {"SizeC=\"4294967296\" SizeT=\"4294967296\" SizeZ=\"4\"", "", false},
        {"SizeC=\"-2\" SizeT=\"3\" SizeZ=\"1\"", "", false, "SizeC=\"-2\""},
        // counts are whole numbers above 0; a missing SizeZ is one plane
        {"SizeC=\"0\" SizeT=\"3\" SizeZ=\"1\"", "", false, "SizeC=\"0\""},
        {"SizeC=\"0x10\" SizeT=\"3\" SizeZ=\"1\"", "", false, "SizeC=\"0x10\""},
        {"SizeC=\"1\" SizeT=\"3 4\" SizeZ=\"1\"", "", false, "SizeT=\"3 4\""},
        {"SizeC=\"1\" SizeZ=\"1\"", "", false, "SizeT=\"\""},
        {"SizeC=\" 1 \" SizeT=\"+3\"", "<TiffData/>", true},
        {"SizeC=\"1\" SizeT=\"11\" SizeZ=\"1\"", "<TiffData/>", false},
        {"SizeC=\"1\" SizeT=\"10\" SizeZ=\"1\"", "<TiffData/>", true},
        // a second file of the set adds its directories
        {"SizeC=\"1\" SizeT=\"16\" SizeZ=\"1\"",
         "<TiffData IFD=\"0\"/><TiffData FirstT=\"10\" IFD=\"0\" PlaneCount=\"6\"><UUID FileName=\"p2.tif\">u</UUID></TiffData>",
         true},
        {"SizeC=\"1\" SizeT=\"17\" SizeZ=\"1\"",
         "<TiffData IFD=\"0\"/><TiffData FirstT=\"10\" IFD=\"0\"><UUID FileName=\"p2.tif\">u</UUID></TiffData>", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pixels);
        ASSERT_EQ(readOMEXMLPixels(records, ome(k.pixels, k.tiffData), &bound), 0);
        EXPECT_EQ(only(records).valid, k.valid);
        EXPECT_EQ(only(records).refusedCount, k.refused);
        if (!k.valid) {
            EXPECT_EQ(only(records).planes.data(), nullptr);
        }
    }
}

TEST(OMEXMLPixel, ElementsBecomeNestedDictionaries)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<Pixels SizeC=\"2\">lead<Channel ID=\"c0\"/><Channel ID=\"c1\"/><Channel ID=\"c2\"/>"
                                "<LightPath/><UUID FileName=\"a.tif\">urn:1</UUID><Note>plain</Note></Pixels>"));
    const kv::Value d = xmlElementDictionary(doc.first_child());
    EXPECT_EQ(*d.get("SizeC").asString(), "2");
    ASSERT_TRUE(d.get("Channel").isArray());
    EXPECT_EQ(d.get("Channel").size(), 3u);
    EXPECT_EQ(*d.get("Channel").at(2).get("ID").asString(), "c2");
    EXPECT_EQ(*d.get("LightPath").get("LightPath").asString(), "");
    EXPECT_EQ(*d.get("UUID").get("text").asString(), "urn:1");
    EXPECT_EQ(*d.get("Note").get("Note").asString(), "plain");
    // the element's whole text, its children's included
    EXPECT_EQ(*d.get("text").asString(), "leadurn:1plain");
}

TEST(OMEXMLPixel, NamesAndUnitsOfTheModel)
{
    const std::pair<const char*, const char*> names[] = {
        {"part2.ome.tif", "part2.ome.tif"}, {"../other/part2.ome.tif", "part2.ome.tif"},
        {"/etc/passwd", "passwd"},          {"C:\\data\\p.tif", "p.tif"},
        {"..", ""},                         {"sub/..", ""},
        {"", ""},                           {"dir/", ""},
    };
    for (const auto& [in, out] : names)
        EXPECT_EQ(plainFileName(in), out) << in;
    EXPECT_EQ(indexOfString("mm", {"\xC2\xB5m", "um", "cm", "mm", "nm"}), 4);
    EXPECT_EQ(indexOfString("pm", {"\xC2\xB5m", "um"}), 0);
    // Milliseconds per time unit and micrometres per length unit; 0 for the unknown.
    const std::pair<const char*, double> times[] = {{"s", 1000},      {"sec", 1000},      {"ms", 1},
                                                    {"\xC2\xB5s", 0.001}, {"us", 0.001},      {"ns", 0.000001},
                                                    {"min", 60000},   {"h", 0},           {"S", 0}};
    for (const auto& [unit, factor] : times)
        EXPECT_DOUBLE_EQ(omeTimeUnitFactorMs(unit), factor) << unit;
    const std::pair<const char*, double> lengths[] = {
        {"\xC2\xB5m", 1}, {"um", 1}, {"cm", 10000}, {"mm", 1000}, {"nm", 0.001}, {"pm", 0}, {"m", 0}};
    for (const auto& [unit, factor] : lengths)
        EXPECT_DOUBLE_EQ(omeLengthUnitFactorUm(unit), factor) << unit;
}
