/*
 * Sets values on one BioImage and checks that they reach another, once through a data file record
 * and once through an exported parameter file, then feeds hand-made blocks straight into
 * applyParamBlock. The reading image starts from defaults, so a value it shows must have come from
 * the file. Message 31017 drives the export, with a scripted panel host giving the answers of the
 * save panel. Each answer has to be queued before the message is handled.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "element/tests/ElOpTestSupport.h"
#include "foundation/messageT.h"
#include "image/document/BioImage.h"
#include "image/document/ImageCommands.h"
#include "platform/panels.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/unwritableTargets.h"

namespace {

using Param = ElOp::ExtraParams::Param;

// The length is taken from the stored vector, since payload has been moved from by then. The
// shared pointer keeps the bytes alive for as long as a copy of the block exists.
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
    // The saved extras depend on this answer, so it is settled before the file is involved. 33.5
    // and 1.5 are exact in binary, which lets the checks after loading use plain equality.
    ASSERT_TRUE(out.hasExtraParams());
    const std::string p = path("p.dtf");
    touch(p);
    out.setFilePath(p);
    ASSERT_EQ(out.saveToDataFile(2), 0);

    // No setupFormat here: the format comes from record 0 along with the parameters.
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

// File > Export > "Parameter file of this image segment (.kvprm)": the chosen
// file gets the image's blocks; one that cannot be written says so and leaves
// what stood at its name as it was.
TEST_F(ParamBlocks, TheParameterExportWritesTheChosenFileOrSaysWhyNot)
{
    BioImage out(1);
    ASSERT_EQ(out.setupFormat({1, 1}, 2, 8, 8, 1, 3, 1), 0);
    out.dataIdString("PAR___0002", false);
    out.zoomPercent = 250;
    out.fixedInterval = 12.5f;
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> usePanels(panels);
    messageT m;
    m.code = 31017;
    panels.choose(path("chosen.kvprm"));
    ASSERT_EQ(out.handleMessage(&m), 0) << lastErrorMessage();
    EXPECT_EQ(panels.seen().back().defaultName, "PAR___0002.kvprm");
    EXPECT_EQ(panels.seen().back().title, "Exporting Parameters");
    EXPECT_EQ(panels.seen().back().message, "Export THIS Image's parameters.");
    BioImage in(1);
    ASSERT_EQ(in.setupFormat({1, 1}, 2, 8, 8, 1, 3, 1), 0);
    const ElOpFile written(path("chosen.kvprm"));
    ASSERT_EQ(in.loadParamFile(&written, -1), 0);
    EXPECT_EQ(in.zoomPercent, 250);
    EXPECT_EQ(in.fixedInterval, 12.5f);

    // A folder of its own, so the snapshots below hold just the unwritable targets and not the
    // file exported above.
    kdtest::TempFolder targets;
    for (const kdtest::UnwritableTarget& t : kdtest::unwritableTargets(targets.dir(), "chosen.kvprm")) {
        SCOPED_TRACE(t.what);
        const auto before = kdtest::folderContents(targets.dir());
        panels.choose(t.path);
        // Empties the stored message. Otherwise text left by an earlier target would satisfy the
        // check that this export stored one.
        lastErrorMessage("", std::nullopt);
        // Declared outside the inner block so that the 16-byte file size limit ends before the
        // folder is read and compared again.
        int st;
        {
            std::optional<kdtest::FileSizeLimit> full;
            if (t.diskFull)
                full.emplace(16);
            st = out.handleMessage(&m);
        }
        EXPECT_EQ(st, kStatusMessageStored);
        EXPECT_FALSE(lastErrorMessage().empty());
        EXPECT_EQ(kdtest::folderContents(targets.dir()), before);
    }
    panels.cancel();
    EXPECT_EQ(out.handleMessage(&m), kStatusCancelled);
}

TEST_F(ParamBlocks, ShortAndOddBlocksApplyAsTheirRulesSay)
{
    BioImage im(1);
    im.setComment("old");
    EXPECT_EQ(im.applyParamBlock(block(4, {}), false), 0);
    EXPECT_EQ(std::string(im.comment), "");
    // 200 letters and a closing zero. The comment keeps 127 of them, so a longer text is cut and
    // not refused.
    std::vector<std::uint8_t> text(201, 'c');
    text.back() = 0;
    im.applyParamBlock(block(4, text), false);
    EXPECT_EQ(std::string(im.comment).size(), 127u);

    // Block 18 with a count of 3 sets three pairs; 9 sets five.
    for (int count : {3, 9}) {
        // Pair i starts at byte 32 + 12 * i, so the fifth float lies at 80 to 83, inside the 88
        // bytes. All five are filled for both counts: with a count of 3 the fifth must stay 0
        // although its bytes hold 5.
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
    // The 0xFF filling would show up in the zoom if even part of the short block were applied. The
    // status is still 0.
    EXPECT_EQ(im.applyParamBlock(block(1, std::vector<std::uint8_t>(100, 0xFF)), false), 0);
    EXPECT_EQ(im.zoomPercent, 123);

    // An image whose only extra is a single-frame x shift needs parameter blocks.
    BioImage shifted(1);
    EXPECT_FALSE(shifted.hasExtraParams());
    shifted.bufferSet.fixed.x = 1;
    EXPECT_TRUE(shifted.hasExtraParams());
}
