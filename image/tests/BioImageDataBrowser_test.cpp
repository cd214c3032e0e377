/*
 * Exercises the outline that lists an image's data elements, where an element opens into frames
 * and a frame into channels. The fixture fills an image's segment list with made-up records,
 * attaches a browser and rebuilds its rows; the tests then find rows by ID and read or write their
 * cells through itemData. The last test reaches a browser through the panel's widgets instead.
 * Panel and dialog there are shared by the whole process, so it first sets the preference it
 * depends on and detaches its local image at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "foundation/tests/PrefTestSupport.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageDataBrowser.h"

namespace {

using Browser = BioImageUtilDlg::DataBrowser;

// An image whose data file lists elements; it remembers which element it was sent to.
struct FileImage : BioImage {
    FileImage() : BioImage(1) {}
    std::int64_t wentTo = -1;
    // Only records the request and reports success, so a test can tell a jump to another element
    // from a move inside the current one. While wentTo is -1, no element was asked for.
    int gotoElement(std::int64_t n) override
    {
        wentTo = n;
        return 0;
    }
};

// Adds an element with a frame table (frames, channels, sub-regions, planes) at a file position.
void addElement(BioImage& im, std::int64_t fpos, std::int64_t frames, std::int64_t channels, std::int64_t subs,
                std::int64_t planes)
{
    // The record is a 56-byte header followed by 8 bytes per frame, so 10 frames take 136 bytes.
    // What is not written below stays zero.
    auto e = std::make_unique<ElOp::SeglistRec>();
    e->item.value = fpos;
    // The size is read before the record is appended, so the IDs run E0, E1 and so on.
    e->dataId = "E" + std::to_string(im.segmentList().size());
    e->bytes.assign(std::size_t(56 + 8 * frames), 0);
    const std::int64_t counts[4] = {frames, channels, subs, planes};
    // The four counts go in as 64-bit little-endian numbers at offsets 0, 8, 16 and 24,
    // independent of the host's byte order.
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 8; ++b)
            e->bytes[std::size_t(8 * k + b)] = std::uint8_t(std::uint64_t(counts[k]) >> (8 * b));
    for (std::int64_t f = 0; f < frames; ++f) {
        const float ms = 100.0f * float(f);
        // The time is a float in the second half of the frame's 8-byte entry. Frame 4 has its
        // entry at 56 + 32 = 88, so its 400 ms land at offset 92. memcpy avoids an unaligned float
        // store.
        std::memcpy(e->bytes.data() + 56 + 8 * f + 4, &ms, 4);
    }
    im.segmentList().push_back(std::move(e));
}

struct Fixture {
    // Declared before the browser, which is given a pointer to it, so that the image is destroyed
    // last.
    FileImage im;
    Browser b;
    explicit Fixture(int elements)
    {
        for (int i = 0; i < elements; ++i)
            addElement(im, i == 0 ? ElOpInfo(&im).value : 5000 + i, 10, 2, 1, 1);
        b.setImage(&im);
        b.setupBrowser(nullptr);
        b.rebuild();
    }
    // Looks the row up from the root at each call, so tests need not hold a row pointer across a
    // rebuild.
    ListViewItem* elementRow(int i) { return b.root()->find(b.rowOfElementIndex(i)); }
    kv::Value value(std::uint64_t id, int column)
    {
        kv::Value v;
        // A failed read gives a null value, so a null result means either an empty cell or a
        // refused property.
        return b.itemData(id, column, v, false) == 0 ? v : kv::Value();
    }
    void set(std::uint64_t id, int column, int value)
    {
        kv::Value v(value);
        b.itemData(id, column, v, true);
    }
};

// Keeps the last writers handed to it, so a test can inspect what a drag would carry; the reading
// side reports an empty pasteboard.
struct CapturingPasteboard : kv::host::Pasteboard {
    kv::host::PasteboardWriters written;
    void clear() override { written.clear(); }
    void write(const kv::host::PasteboardWriters& w) override { written = w; }
    void writeImage(const kv::host::Image&, double, double) override {}
    std::vector<std::string> types() const override { return {}; }
    bool hasText() const override { return false; }
    std::string text() const override { return {}; }
    bool hasImage() const override { return false; }
    std::vector<std::uint8_t> data(const std::string&) const override { return {}; }
};

TEST(ImageDataBrowser, ElementsExpandIntoFramesAndChannelsButNotSinglePlanes)
{
    Fixture one(1);
    ListViewItem* element = one.elementRow(0);
    ASSERT_NE(element, nullptr);
    ASSERT_EQ(element->children().size(), 10u);  // the only element is expanded by the rebuild
    const std::uint64_t frame4 = element->children()[4]->itemID;
    // Labels count from one while rows count from zero, so child 4 reads "frame: 5".
    EXPECT_EQ(*one.value(frame4, kColumnDataId).asString(), "frame: 5");
    EXPECT_EQ(one.value(frame4, kItemPropertyContainer).intValue(), 1);
    one.b.itemWillExpand(frame4);
    ListViewItem* frameRow = one.b.root()->find(frame4);
    ASSERT_EQ(frameRow->children().size(), 2u);
    const std::uint64_t chan2 = frameRow->children()[1]->itemID;
    EXPECT_EQ(*one.value(chan2, kColumnDataId).asString(), "chan: 2");
    EXPECT_EQ(one.value(chan2, kItemPropertyContainer).intValue(), 0);  // sub-regions and planes have one entry
    EXPECT_TRUE(one.value(chan2, kColumnCheck).isNull());  // no box below the frame level
    // Frame 4 was given 100 * 4 = 400 ms by addElement, and the expected text comes from the same
    // formatter with milliseconds switched on.
    EXPECT_EQ(*one.value(frame4, kColumnTime).asString(), formatTimeText([] {
        TimeFormatRecord f;
        f.milliseconds = 1;
        return f;
    }(), 400));

    // With two elements neither opens by itself, until one was expanded and the list rebuilt.
    Fixture two(2);
    EXPECT_TRUE(two.elementRow(0)->children().empty());
    EXPECT_TRUE(two.elementRow(1)->children().empty());
    two.b.itemWillExpand(two.b.rowOfElementIndex(1));
    two.b.rebuild();
    EXPECT_EQ(two.elementRow(1)->children().size(), 10u);
    EXPECT_TRUE(two.elementRow(0)->children().empty());

    // Without an image nothing answers.
    Browser empty;
    kv::Value v;
    EXPECT_EQ(empty.itemData(0x10000, kColumnDataId, v, false), kErrDataBrowserPropertyNotSupported);
}

TEST(ImageDataBrowser, CheckBoxesOfFramesAndTheirElement)
{
    Fixture one(1);
    const std::uint64_t element = one.b.rowOfElementIndex(0);
    // Frame IDs are fetched through the element's current children at the time of use.
    auto frame = [&](int f) { return one.elementRow(0)->children()[std::size_t(f)]->itemID; };
    EXPECT_EQ(one.value(element, kColumnCheck).intValue(), 0);
    // Three of ten frames are checked, so the element can show neither 0 nor 1 and reports -1.
    for (int f : {0, 3, 7})
        one.set(frame(f), kColumnCheck, 1);
    EXPECT_EQ(one.value(frame(3), kColumnCheck).intValue(), 1);
    EXPECT_EQ(one.value(frame(4), kColumnCheck).intValue(), 0);
    EXPECT_EQ(one.value(element, kColumnCheck).intValue(), -1);  // mixed
    // Writing the element's box writes all its frames, which also ends the mixed state.
    one.set(element, kColumnCheck, 0);
    for (int f = 0; f < 10; ++f)
        EXPECT_EQ(one.value(frame(f), kColumnCheck).intValue(), 0) << f;
    one.set(element, kColumnCheck, 1);
    EXPECT_EQ(one.value(element, kColumnCheck).intValue(), 1);
    // Toggling a frame row and the element row.
    one.b.toggleSelectedChecks({frame(2)});
    EXPECT_EQ(one.value(frame(2), kColumnCheck).intValue(), 0);
    // Toggling an element inverts its frames one by one instead of giving them a common state:
    // frame 2 was the only clear one and becomes the only checked one.
    one.b.toggleSelectedChecks({element});
    EXPECT_EQ(one.value(frame(2), kColumnCheck).intValue(), 1);
    EXPECT_EQ(one.value(frame(5), kColumnCheck).intValue(), 0);
}

TEST(ImageDataBrowser, DragTextAndDoubleClick)
{
    Fixture two(2);
    two.b.itemWillExpand(two.b.rowOfElementIndex(0));
    const std::uint64_t f4 = two.elementRow(0)->children()[4]->itemID;
    two.b.itemWillExpand(f4);
    const std::uint64_t chan = two.b.root()->find(f4)->children()[1]->itemID;
    // After the leading 1 come zero-based element, frame and channel, here 0, 4 and 1. Levels
    // below the row stay -1, so a bare element row has -1 from the frame on.
    EXPECT_EQ(two.b.elementLocationText(chan), "1 0 4 1 -1 -1]");
    EXPECT_EQ(two.b.elementLocationText(two.b.rowOfElementIndex(1)), "1 1 -1 -1 -1 -1]");

    CapturingPasteboard pb;
    listT<std::uint64_t> rows;
    rows.appendCopy(chan);
    ASSERT_TRUE(two.b.writeDragItems(rows, &pb));
    ASSERT_EQ(pb.written.size(), 1u);
    bool found = false;
    for (const auto& [type, bytes] : pb.written[0].data)
        if (type.size() > 24 && type.substr(type.size() - 24) == ".BioImageInfo.elementLoc") {
            found = true;
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "1 0 4 1 -1 -1]");
        }
    EXPECT_TRUE(found);
    listT<std::uint64_t> missing;
    // There are only two elements, so index 7 names no row and the drag must be refused.
    missing.appendCopy(two.b.rowOfElementIndex(7));
    EXPECT_FALSE(two.b.writeDragItems(missing, &pb));

    // A frame of the current element moves the image; one of another element loads that element.
    two.im.setFrameCount(10);
    two.b.itemDoubleClicked(f4);
    EXPECT_EQ(two.im.currentFrame, 4);
    EXPECT_EQ(two.im.wentTo, -1);
    two.b.itemWillExpand(two.b.rowOfElementIndex(1));
    const std::uint64_t otherFrame = two.elementRow(1)->children()[2]->itemID;
    two.b.itemDoubleClicked(otherFrame);
    EXPECT_EQ(two.im.wentTo, 1);
    // The override of gotoElement loads nothing, so the frame stays at 4 although row 2 was
    // clicked.
    EXPECT_EQ(two.im.currentFrame, 4);
}

} // namespace


#include <QApplication>
#include <QItemSelectionModel>

#include "foundation/MyOutlineViewNS.h"
#include "foundation/Pref.h"
#include "image/document/BioImageUtilPanelNS.h"
#include "image/document/BioImageUtilSidePanelNS.h"
#include "image/lut/ColorLut.h"
#include "platform/dispatch.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

TEST(UtilPanelSidePanel, ShowsTheSubjectsElementsAndTogglesTheSelectedChecks)
{
    // Qt requires the application object before any widget is created.
    kv::qt::testing::app();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageUtilPanelNS* panel = BioImageUtilPanelNS::openWindow();
    ASSERT_NE(panel, nullptr);
    QWidget* w = panel->widget();
    MyOutlineViewNS* outline = nullptr;
    for (MyOutlineViewNS* v : w->findChildren<MyOutlineViewNS*>())
        if (v->property("tag").toInt() == 520)
            outline = v;
    ASSERT_NE(outline, nullptr);
    OwnPrefs prefs;
    // The panel is shared by every test of this process: start from its narrow form.
    Pref(kv::Value("BioImageUtilPanel_showSidePanel")).setValue(kv::Value(false));
    toggleSidePanel(*panel);
    const int narrow = w->width();

    FileImage im;
    // One channel and ten frames, matching the counts of the record added next.
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 8, 8, 1, 10, 1), 0);
    addElement(im, ElOpInfo(&im).value, 10, 1, 1, 1);
    Pref(kv::Value("BioImageUtilPanel_showSidePanel")).setValue(kv::Value(true));
    BioImageUtilDlg& dlg = BioImageUtilDlg::shared();
    dlg.setUtilPanelImage(&im, true);
    toggleSidePanel(*panel);
    EXPECT_GT(w->width(), narrow);
    EXPECT_FALSE(outline->isHidden());
    EXPECT_EQ(dlg.dataBrowser().image(), &im);
    ASSERT_EQ(outline->model()->rowCount(), 1);
    EXPECT_EQ(outline->model()->rowCount(outline->model()->index(0, 0)), 10);  // the only element, expanded

    // Tag 521 inverts the selected frame rows.
    const QModelIndex frame2 = outline->model()->index(2, 0, outline->model()->index(0, 0));
    outline->selectionModel()->select(frame2, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_TRUE(dlg.doCommand(521));
    kv::Value v;
    ASSERT_EQ(dlg.dataBrowser().itemData(outline->itemModel()->itemOf(frame2)->itemID, kColumnCheck, v, false), 0);
    EXPECT_EQ(v.intValue(), 1);

    Pref(kv::Value("BioImageUtilPanel_showSidePanel")).setValue(kv::Value(false));
    toggleSidePanel(*panel);
    EXPECT_EQ(w->width(), narrow);
    EXPECT_TRUE(outline->isHidden());
    // The dialog outlives this test but the image is a local. Both references are released first,
    // then queued work is run while the image still exists.
    dlg.setUtilPanelImage(nullptr, true);
    dlg.dropImage(&im);
    kv::dispatch::drainMainQueue();
}

} // namespace
