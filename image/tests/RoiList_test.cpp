// The ROI list of a sequence: inserting ROIs, and ROIs as text on the pasteboard.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QRadioButton>

#include <string>
#include <vector>

#include "SeqTestSupport.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "image/tests/DialogTesting.h"
#include "platform/host.h"
#include "image/tests/KeptState.h"

namespace {

// A plot whose value tables cannot be had while fail is set.
struct FailingPlot : SeqPlot {
    using SeqPlot::SeqPlot;
    static inline bool fail = false;
    int allocateValues(bool secondSet) override { return fail ? kStatusError : SeqPlot::allocateValues(secondSet); }
};

struct Sequence {
    SeqImage seq;
    explicit Sequence(std::int64_t frames)
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, 2, 64, 64, 1, frames, 1), 0);
    }
    void add(double x, double y, double w, double h) { seq.rois().plist.appendCopy(new Roi(rectT<double>(x, y, w, h))); }
    rectT<int> rectAt(std::int64_t roi, std::int64_t frame) { return roiBoundsAtFrame(seq.roiSet, std::int32_t(roi), frame); }
};

void putText(const std::string& text)
{
    dialogtesting::installDialogHosts();
    kv::host::Pasteboard* pb = kv::host::host()->generalPasteboard();
    ASSERT_TRUE(pb);
    pb->clear();
    pb->write({kv::host::PasteboardWriter::ofText(text)});
}

std::string pasteboardText()
{
    dialogtesting::installDialogHosts();
    kv::host::Pasteboard* pb = kv::host::host()->generalPasteboard();
    return pb && pb->hasText() ? pb->text() : std::string();
}

} // namespace

TEST(InsertRoi, AppendsOrInsertsAndUndoesAFailedPlotUpdate)
{
    SeqPlot::maker = [](SeqImage& im, SeqPlot::Kind k, std::int32_t id, const char* name, double x, double y) {
        return std::make_unique<FailingPlot>(&im, k, id, name, x, y);
    };
    Sequence s(4);
    SeqPlot::maker = nullptr;
    for (int i = 0; i < 3; ++i)
        s.add(i, 0, 2, 2);
    ASSERT_EQ(s.seq.insertRoi(rectT<double>(50, 0, 3, 3), -1), 0);
    ASSERT_EQ(s.seq.rois().count(), 4);
    expectRect(s.rectAt(3, 0), 50, 0, 3, 3);
    EXPECT_TRUE(s.seq.timeCoursePlot(0)->hasValues());
    ASSERT_EQ(s.seq.insertRoi(rectT<double>(40, 0, 1, 1), 0), 0);
    expectRect(s.rectAt(0, 0), 40, 0, 1, 1);
    expectRect(s.rectAt(1, 0), 0, 0, 2, 2);  // the others moved up
    EXPECT_EQ(s.seq.activeRoiIndex(), -1);   // the caller sets the active ROI

    FailingPlot::fail = true;
    EXPECT_EQ(s.seq.insertRoi(rectT<double>(1, 1, 1, 1), 2), kStatusError);
    FailingPlot::fail = false;
    EXPECT_EQ(s.seq.rois().count(), 5);
    expectRect(s.rectAt(2, 0), 1, 0, 2, 2);
}

TEST(RoiText, CopiesBoundsFrameByFrameWhenShapesChange)
{
    keptstate::KeptUserInterface keptUi;  // the hosts installed here go again
    dialogtesting::installDialogHosts();
    Sequence s(3);
    s.add(10, 20, -5, 8);
    s.add(1.9, 2.7, 3.2, 4.99);
    s.seq.copyRoisAsText();
    EXPECT_EQ(pasteboardText(), "5\t20\t5\t8\n1\t2\t3\t4\n");

    // A second shape from frame 1 and a ROI that starts at frame 2: one block a frame.
    Roi* first = s.seq.rois().at(0);
    first->setElementAtFrame(new Roi::Element(first, 1, rectT<double>(0, 0, 7, 7)), false, 3);
    auto* late = new Roi;
    late->setElementAtFrame(new Roi::Element(late, 2, rectT<double>(3, 3, 1, 1)), false, 3);
    s.seq.rois().plist.appendCopy(late);
    EXPECT_EQ(roisAsText(s.seq), "5\t20\t5\t8\n1\t2\t3\t4\n-1000\t-1000\t1\t1\n"
                                 "0\t0\t7\t7\n1\t2\t3\t4\n-1000\t-1000\t1\t1\n"
                                 "0\t0\t7\t7\n1\t2\t3\t4\n3\t3\t1\t1\n");
}

TEST(RoiText, NumbersAreReadUntilTheFirstThatIsNot)
{
    const struct {
        const char* text;
        std::vector<float> numbers;
    } cases[] = {
        {"1 2\t3\n4 5", {1, 2, 3, 4, 5}},
        {"ROI 1 2 3 4", {}},            // a header word first: nothing is read
        {"1.5 -2e1 x 3", {1.5f, -20}},  // the word ends the reading
        {"1 2 inf 4", {1, 2}},          // no rectangle holds an infinity
        {"7 nan 1 1", {7}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numbersOfRoiText(c.text), c.numbers) << c.text;
}

TEST(RoiText, RecordsBecomeRoisInEitherLayoutAndPerFrame)
{
    Sequence s(5);
    s.add(0, 0, 1, 1);
    // Five numbers: one ROI of the first four.
    ASSERT_EQ(s.seq.pasteRoisFromRecords({1, 2, 3, 4, 5}, {}), 0);
    ASSERT_EQ(s.seq.rois().count(), 1);
    expectRect(s.rectAt(0, 0), 1, 2, 3, 4);
    // Left, top, right, bottom.
    ASSERT_EQ(s.seq.pasteRoisFromRecords({10, 20, 30, 50}, {true, false}), 0);
    expectRect(s.seq.rois().at(0)->elements.at(0)->rect, 10, 20, 20, 30);
    // Coordinates beyond 32 bits saturate.
    ASSERT_EQ(s.seq.pasteRoisFromRecords({3e10f, -3e10f, 1, 1}, {}), 0);
    expectRect(s.rectAt(0, 0), 2147483647, -2147483648.0, 1, 1);

    // Ten records over five frames: two ROIs following records 1-2, 3-4, ...; copied back the same ten lines.
    std::vector<float> numbers;
    std::string lines;
    for (int f = 0; f < 5; ++f)
        for (int j = 0; j < 2; ++j) {
            const int x = 10 * j + f, y = f % 2, w = 2 + j, h = 3;
            numbers.insert(numbers.end(), {float(x) + 0.5f, float(y), float(w), float(h)});
            lines += std::to_string(x) + "\t" + std::to_string(y) + "\t" + std::to_string(w) + "\t" +
                     std::to_string(h) + "\n";
        }
    ASSERT_EQ(s.seq.pasteRoisFromRecords(numbers, {false, true}), 0);
    ASSERT_EQ(s.seq.rois().count(), 2);
    expectRect(s.rectAt(1, 3), 13, 1, 3, 3);
    EXPECT_EQ(roisAsText(s.seq), lines);

    // A ROI that stays in place and grows from frame to frame: each frame keeps its own size.
    std::vector<float> growing;
    for (int f = 0; f < 5; ++f)
        growing.insert(growing.end(), {4, 6, float(2 + f), 3});
    ASSERT_EQ(s.seq.pasteRoisFromRecords(growing, {false, true}), 0);
    ASSERT_EQ(s.seq.rois().count(), 1);
    for (int f = 0; f < 5; ++f) {
        SCOPED_TRACE(f);
        expectRect(s.rectAt(0, f), 4, 6, 2 + f, 3);
    }
}

TEST(RoiText, PasteAsksForTheLayoutOrReportsMissingNumbers)
{
    keptstate::KeptUserInterface keptUi;  // the hosts installed here go again
    Sequence s(5);
    s.add(0, 0, 1, 1);
    putText("1 2 3");
    EXPECT_EQ(s.seq.pasteRoisFromText(), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "No text data in the clipboard for ROI");
    EXPECT_EQ(s.seq.rois().count(), 1);

    // The dialog: the per-frame box is off and disabled for fewer records than twice the frames.
    dialogtesting::installDialogHosts();
    installSeqImageDialogs();
    putText("10 20 30 50");
    bool boxEnabled = true;
    dialogtesting::soonSteps("DialogSeqImageRoiImportFormat",
                             {[&] {
                                  auto* box = dialogtesting::child<QCheckBox>("DialogSeqImageRoiImportFormat",
                                                                              "perFrame");
                                  ASSERT_TRUE(box);
                                  boxEnabled = box->isEnabled() || box->isChecked();
                                  dialogtesting::child<QRadioButton>("DialogSeqImageRoiImportFormat", "ltrbCell")
                                      ->click();
                              },
                              [] { dialogtesting::click("DialogSeqImageRoiImportFormat", "ok"); }});
    ASSERT_EQ(s.seq.pasteRoisFromText(), 0);
    EXPECT_FALSE(boxEnabled);
    ASSERT_EQ(s.seq.rois().count(), 1);
    expectRect(s.seq.rois().at(0)->elements.at(0)->rect, 10, 20, 20, 30);
    EXPECT_TRUE(SeqImage::roiImportFormat.leftTopRightBottom);  // remembered

    // The box is offered from twice as many records as frames on: 9 records over 5 frames no, 10 yes.
    for (const auto& [records, offered] : {std::pair{9, false}, std::pair{10, true}}) {
        SCOPED_TRACE(records);
        std::string text;
        for (int r = 0; r < records; ++r)
            text += "1 2 3 4\n";
        putText(text);
        bool enabled = !offered;
        dialogtesting::soonSteps("DialogSeqImageRoiImportFormat",
                                 {[&] {
                                      auto* box = dialogtesting::child<QCheckBox>("DialogSeqImageRoiImportFormat",
                                                                                  "perFrame");
                                      ASSERT_TRUE(box);
                                      enabled = box->isEnabled();
                                  },
                                  [] { dialogtesting::click("DialogSeqImageRoiImportFormat", "cancel"); }});
        EXPECT_EQ(s.seq.pasteRoisFromText(), kStatusCancelled);
        EXPECT_EQ(enabled, offered);
    }

    // Cancel changes nothing.
    putText("1 1 1 1");
    dialogtesting::soonSteps("DialogSeqImageRoiImportFormat",
                             {[] { dialogtesting::click("DialogSeqImageRoiImportFormat", "cancel"); }});
    EXPECT_EQ(s.seq.pasteRoisFromText(), kStatusCancelled);
    expectRect(s.seq.rois().at(0)->elements.at(0)->rect, 10, 20, 20, 30);
    SeqImage::roiImportFormat = {};
}
