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
    record.files.appendCopy(EachFile{1});
    record.properties.appendCopy(PTYfile{2});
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
