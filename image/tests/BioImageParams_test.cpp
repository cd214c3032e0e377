#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "element/tests/ElOpTestSupport.h"
#include "image/document/BioImage.h"

namespace {

using Param = ElOp::ExtraParams::Param;

Param block(std::uint32_t tag, std::vector<std::uint8_t> payload)
{
    Param b;
    b.source = std::make_shared<const std::vector<std::uint8_t>>(std::move(payload));
    b.tag = tag;
    b.length = b.source->size();
    return b;
}

class ParamBlocks : public TempFolder {};

} // namespace

TEST_F(ParamBlocks, ImageBlocksRoundTripThroughTheParameterFile)
{
    BioImage out(1);
    ASSERT_EQ(out.setupFormat({1, 1}, 2, 8, 8, 1, 3, 1), 0);
    out.exp_time = 1700000000;
    out.dataIdString("PAR___0001", false);
    out.setComment("a cell");
    out.fixedInterval = 33.5f;
    out.extraValuePairs[2] = {1.5f, 0xDEADBEEF};
    out.zoomPercent = 300;
    ASSERT_TRUE(out.hasExtraParams());
    const std::string p = path("p.dtf");
    touch(p);
    out.setFilePath(p);
    ASSERT_EQ(out.saveToDataFile(2), 0);

    BioImage in(1);
    in.setFilePath(p);
    ASSERT_EQ(in.loadRecord(0, 0, false), 0);
    EXPECT_EQ(std::string(in.comment), "a cell");
    EXPECT_EQ(in.fixedInterval, 33.5f);
    EXPECT_EQ(in.extraValuePairs[2].first, 1.5f);
    EXPECT_EQ(in.extraValuePairs[2].second, 0xDEADBEEFu);
    EXPECT_EQ(in.zoomPercent, 300);
    EXPECT_EQ(in.paramBlockTitle(18), "image extra parameters");
    EXPECT_EQ(in.paramBlockTitle(10000), "event marks");
}

TEST_F(ParamBlocks, ShortAndOddBlocksApplyAsTheirRulesSay)
{
    BioImage im(1);
    im.setComment("old");
    EXPECT_EQ(im.applyParamBlock(block(4, {}), false), 0);
    EXPECT_EQ(std::string(im.comment), "");
    std::vector<std::uint8_t> text(201, 'c');
    text.back() = 0;
    im.applyParamBlock(block(4, text), false);
    EXPECT_EQ(std::string(im.comment).size(), 127u);

    // Block 18 with a count of 3 sets three pairs; 9 sets five.
    for (int count : {3, 9}) {
        std::vector<std::uint8_t> b(88, 0);
        b[24] = std::uint8_t(count);
        for (int i = 0; i < 5; ++i) {
            const float f = float(i + 1);
            std::memcpy(b.data() + 32 + 12 * i, &f, 4);
        }
        BioImage e(1);
        e.applyParamBlock(block(18, b), false);
        EXPECT_EQ(e.extraValuePairs[2].first, 3.0f);
        EXPECT_EQ(e.extraValuePairs[4].first, count == 9 ? 5.0f : 0.0f);
    }
    // A header block shorter than a header is ignored.
    im.zoomPercent = 123;
    EXPECT_EQ(im.applyParamBlock(block(1, std::vector<std::uint8_t>(100, 0xFF)), false), 0);
    EXPECT_EQ(im.zoomPercent, 123);

    // An image whose only extra is a single-frame x shift needs parameter blocks.
    BioImage shifted(1);
    EXPECT_FALSE(shifted.hasExtraParams());
    shifted.bufferSet.fixed.x = 1;
    EXPECT_TRUE(shifted.hasExtraParams());
}
