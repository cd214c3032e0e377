// The Tarn lab-format record window never writes its file and only hides on close.
#include <gtest/gtest.h>

#include "formats/vendor/TarnLabFormat.h"
#include "platform/testing/kdtest.h"

namespace {

struct WatchedTarnAd : TarnAd {
    int hidden = 0, shown = 0;
    void setVisible(bool show) override { ++(show ? shown : hidden); }
};

} // namespace

TEST(TarnLabFormat, RecordIsNeverWrittenAndClosingOnlyHidesItsWindow)
{
    const std::string file = kdtest::testPath("cell.elc");
    const std::vector<std::uint8_t> bytes(300, 0x5A);
    ASSERT_TRUE(kdtest::writeFileBytes(file, bytes));
    WatchedTarnAd record;
    record.setFilePath(file);
    EXPECT_EQ(record.saveToDataFile(2), 256);
    EXPECT_EQ(record.saveToDataFile(1), 256);
    EXPECT_EQ(record.writeBackHeader(), 256);
    EXPECT_EQ(record.saveBackHeader(false), 0);
    EXPECT_EQ(record.loadRecord(1, 1, false), 256);
    EXPECT_EQ(kdtest::readFileBytes(file), bytes);

    record.requestClose();
    record.closeOfflineRecord();
    EXPECT_EQ(record.hidden, 2);
    EXPECT_TRUE(record.canClose());
    EXPECT_TRUE(record.isRecordLoaded());
    EXPECT_STREQ(record.boardName(), "Tarn Lab");
    EXPECT_EQ(record.formatLabel(), "Tarn Lab");
    EXPECT_TRUE(record.deleteOnClose && record.isListed);
    EXPECT_EQ(record.option, 0);
}

TEST(TarnLabFormat, SimpleImageStartsAsAnEightBitSequenceOwningItsReference)
{
    TarnImageSimple image;
    EXPECT_EQ(image.pixelType_(), 1);
    EXPECT_EQ(image.reference.owner, &image);
    EXPECT_EQ(image.flag, 0);
}
