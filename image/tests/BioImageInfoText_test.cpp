// The information text, the memo options and the acquisition source texts.
#include <cstring>

#include <gtest/gtest.h>

#include "foundation/Pref.h"
#include "foundation/log.h"
#include "foundation/messageT.h"
#include "image/document/BioImage.h"

namespace {

// A one-frame 16-bit image of 4 x 2 pixels whose source counts ticks of 1 ms.
struct InfoImage : BioImage {
    // EXPECT_EQ rather than ASSERT_EQ, because the ASSERT macros contain a return statement that a
    // constructor does not allow.
    InfoImage() : BioImage(2) { EXPECT_EQ(setupFormat({1, 1}, 2, 4, 2, 1, 1, 1), 0); }
};

// Stores v with its high byte first, whatever the host's order: 100 becomes the bytes 0, 100.
void putBE16(std::uint8_t* b, int at, std::uint16_t v)
{
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}

} // namespace

TEST(InfoText, ExposureAndDepthItemsAndTheSeparators)
{
    InfoImage im;
    // The expected text below prints tick counts as milliseconds, which holds only while one tick
    // is 1 ms.
    ASSERT_DOUBLE_EQ(im.timeUnitMs(), 1.0);
    im.setFrameCount(3);
    im.allocateData();
    im.exposureTicks = 100;
    im.frameIntervalTicks = 200;
    MemoOutOptions o;
    const std::string text = im.infoText(&o);
    EXPECT_EQ(text.rfind("KELV format", 0), 0u) << text;
    // the exposure is glued to the item before it, the depth to " ms"
    EXPECT_NE(text.find("ratio:no divideexpose 100/200, ms16,bit,back:none,full pixel (4 2),sub register,:(0 0 3 1)"),
              std::string::npos)
        << text;
    // every item on a line of its own; unchecked items are left out
    o.memoSeparator = 3;
    // With the exposure unchecked, the depth "16" follows directly after "no divide", since it is
    // joined to whatever comes before it.
    o.showExposure = false;
    o.showDispRange = false;
    o.showAcqSettings = false;
    const std::string lines = im.infoText(&o);
    EXPECT_EQ(lines.find("expose"), std::string::npos);
    EXPECT_NE(lines.find("ratio:no divide16\nbit\nback:none\nfull pixel (4 2)\nsub register\n:(0 0 3 1)"), std::string::npos)
        << lines;
    EXPECT_EQ(lines.find(','), std::string::npos) << lines;
    EXPECT_NE(lines.back(), '\n');  // no acquisition settings: no empty item at the end
    o.memoSeparator = 7;
    EXPECT_EQ(o.separator(), '.');
}

TEST(InfoText, FrameKindRangeAndComment)
{
    InfoImage im;
    im.firstF2 = 1;
    im.setFrameCount(3);
    im.allocateData();
    im.setLoaded(true);
    im.currentFrame = 0;
    const std::string f2 = im.infoText(nullptr);
    // Only the current frame changes between the two texts: with firstF2 set, frame 0 is labelled
    // F2 and frame 1 is labelled F1.
    im.currentFrame = 1;
    const std::string f1 = im.infoText(nullptr);
    EXPECT_NE(f2.find("(F2),firstF2,ratio:no divide"), std::string::npos) << f2;
    EXPECT_NE(f1.find("(F1),firstF2"), std::string::npos) << f1;
    EXPECT_EQ(f1.find("(F2)"), std::string::npos) << f1;

    // float ranges take their decimals from the width of the range
    BioImage fl(6);
    ASSERT_EQ(fl.setupFormat({1, 1}, 6, 2, 2, 1, 1, 1), 0);
    // A range 0.004 wide is printed with five decimals, while the one 5000 wide further down gets
    // none.
    fl.displayRange->dispMin = 0.001;
    fl.displayRange->dispMax = 0.005;
    EXPECT_NE(fl.infoText(nullptr).find("disp range ,(0.00100 0.00500)"), std::string::npos) << fl.infoText(nullptr);
    fl.displayRange->dispMin = 0;
    fl.displayRange->dispMax = 5000;
    EXPECT_NE(fl.infoText(nullptr).find("(0 5000)"), std::string::npos);

    im.setComment("bath 2");
    EXPECT_NE(im.commentText().find(",comment: bath 2"), std::string::npos) << im.commentText();
    // commentText takes no options argument and follows the shared ones. The flag is set back
    // afterwards because the shared object outlives this test.
    MemoOutOptions::shared().showComment = false;
    EXPECT_EQ(im.commentText().find("comment:"), std::string::npos);
    MemoOutOptions::shared().showComment = true;
}

// The settings are switched on one after another without clearing the earlier ones, which fixes
// their precedence: a fixed value wins over the exposure flags, and those win over the first-frame
// background. expFlags is assigned, not combined, so dark frame and last ROI are never on together
// here.
TEST(InfoText, BackgroundAndRatioParameterTexts)
{
    InfoImage im;
    EXPECT_EQ(im.backgroundModeText(","), "none");
    im.frameBackgroundOn = 1;
    EXPECT_EQ(im.backgroundModeText(","), "firstFrame");
    im.expFlags = Fura2Exp::expDark;
    EXPECT_EQ(im.backgroundModeText(","), "darkFrame");
    im.expFlags = Fura2Exp::expLastRoiBackground;
    EXPECT_EQ(im.backgroundModeText(","), "lastROI");
    im.fixedBackgroundOn = 1;
    EXPECT_EQ(im.backgroundModeText(",").rfind("fixVal(", 0), 0u);
    EXPECT_EQ(im.backgroundModeText(",").find(' '), std::string::npos);  // one channel, no F2: one value

    BioImage::RatioParams r;
    r.ratioMode = 1;
    r.calcium = 2;
    EXPECT_EQ(im.ratioParamText(r), "RKapp, Fmax/Fmin: 100.00 1.00");
    r.ratioMode = 0;
    EXPECT_EQ(im.ratioParamText(r), "");  // single wavelength
    // Mode 0 gave no text for a single wavelength. With an F2 frame and calcium 1 the same mode
    // lists its parameters, and mode 6 again gives nothing.
    im.firstF2 = 1;
    r.calcium = 1;
    EXPECT_EQ(im.ratioParamText(r), "Rmin Rmax sf2/sb2 Kd visc: 0.50 10.00 10.00 135.00 1.00");
    r.ratioMode = 6;
    EXPECT_EQ(im.ratioParamText(r), "");
}

TEST(AcquisitionSource, NamesAndSettingsTexts)
{
    InfoImage im;
    // The first entry is written as std::pair so that the element type of the list can be deduced;
    // the bare braces after it convert to that type.
    for (auto [code, name] : {std::pair{0, "unknown"}, {4, "unknown"}, {5, "unknown"}, {10, "unknown"}, {24, "unknown"},
                              {1, "PVCAM"}, {16, "AOD-2P"}, {22, "AOD-2P"}, {23, "VimbaX"}, {100, "dummy camera"}})
        EXPECT_EQ(im.cameraTypeName(code), name) << code;

    // PVCAM: the same block little- and big-endian gives the same text
    im.sourceType = 1;
    std::strcpy(reinterpret_cast<char*>(im.acqParams), "EEV37");
    std::strcpy(reinterpret_cast<char*>(im.acqParams + 57), "PXL CCD Camera on SCSI");
    // 100 ns per pixel is a rate of 1000 / 100 = 10 MHz, shown as "10.000MHz". Writing just the
    // low byte is enough in little-endian order.
    im.acqParams[52] = 100;  // ns per pixel
    im.acqParams[56] = 12;
    im.acqParams[48] = 2;
    const std::string little = im.acquisitionSettingsText(false, ",");
    EXPECT_EQ(little, "PVCAM EEV37,SpeedIndex:0,10.000MHz,12bits,Gain:2");
    // Clears bytes 48 to 53 before rewriting the two values with the high byte first; otherwise
    // the old low bytes would remain. The 12 at byte 56 is left alone and must read the same in
    // both orders.
    std::memset(im.acqParams + 48, 0, 6);
    putBE16(im.acqParams, 52, 100);
    putBE16(im.acqParams, 48, 2);
    im.isIntel = false;
    EXPECT_EQ(im.acquisitionSettingsText(false, ","), little);
    EXPECT_EQ(im.legacyBlankRows(), 2);
    EXPECT_EQ(im.legacyBlankColumns(), 1);
    im.isIntel = true;

    // The block is cleared before each new source because each one lays out the same bytes in its
    // own way. The blank row count depends on this block too: it drops from 2 to 0 although
    // sourceType is still 1.
    std::memset(im.acqParams, 0, sizeof im.acqParams);
    EXPECT_EQ(im.legacyBlankRows(), 0);
    im.sourceType = 12;  // DCAM: gain -1 is left out
    // Bytes 2 and 3 together form the 16-bit value -1, which stands for no gain; byte 4 is the
    // offset of 7.
    im.acqParams[2] = 0xFF;
    im.acqParams[3] = 0xFF;
    im.acqParams[4] = 7;
    EXPECT_EQ(im.acquisitionSettingsText(false, ","), "DCAM,offset:7");

    std::memset(im.acqParams, 0, sizeof im.acqParams);
    im.sourceType = 22;  // AOD-2P without high voltages: only the magnification item
    im.acqParams[60] = 1;
    EXPECT_EQ(im.acquisitionSettingsText(false, ","), "mag high,AODtrans 0");

    // gain and offset of the other sources, always in native order
    std::memset(im.acqParams, 0, sizeof im.acqParams);
    im.sourceType = 2;
    im.acqParams[88] = 1 | 2;
    // 3.7 is expected to print as 3, so the text cuts the fraction off; rounding would give 4.
    const float gain = 3.7f;
    std::memcpy(im.acqParams + 92, &gain, 4);
    EXPECT_EQ(im.acquisitionSettingsText(false, " "), "gain: 3(auto) NU200 Gain: 1");
}

namespace {

// Appends each write, so a report logged in several pieces can be compared as one string.
struct LogCollector : kv::log::Sink {
    std::string text;
    void write(std::string_view t) override { text += t; }
};

} // namespace

TEST(LengthMeasure, LogsPointsAngleAndTotalLength)
{
    // A private store keeps the angle preference out of the shared one. It has to be current
    // before the Pref below is set.
    PrefStore store;
    PrefStore* shared = PrefStore::current();
    PrefStore::setCurrent(&store);
    Pref(kv::Value("BioImage_positionLengthMeasure_showAngle")).setValue(kv::Value(true));
    LogCollector log;
    kv::log::Sink* previous = kv::log::setSink(&log);
    InfoImage im;
    BioImage::PositionLengthMeasure& m = im.lengthMeasure;
    // The report prints the last two arguments of each point; the first two, ten times larger
    // here, do not appear. From (0, 0) over (3, 0) to (3, 4) the segments are 3 and 4 long, 7.0 in
    // total, with a right angle at the middle point.
    m.addPoint(0, 0, 0, 0);
    m.addPoint(30, 0, 3, 0);
    m.addPoint(30, 40, 3, 4);
    m.finish();
    // The sink and the store are locals of this test, so both must be replaced by the previous
    // ones before they go out of scope.
    kv::log::setSink(previous);
    PrefStore::setCurrent(shared);
    EXPECT_EQ(log.text, "\n0.0\t0.0\tpix\n3.0\t0.0\tpix\n3.0\t4.0\tpix\n90.0°\ntotal length: 7.0 pix\n");
    // finish clears the points and the total, so the next measurement starts from nothing.
    EXPECT_EQ(m.reportedPoints.count(), 0);
    EXPECT_EQ(m.totalLength, 0);
}

// ---- the memo options dialog and the sparse mark dialog, on the offscreen host

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include "foundation/wincNS.h"
#include "image/document/BioImageNS.h"
#include "image/tests/DialogTesting.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "image/tests/KeptState.h"

namespace {
using namespace dialogtesting;

// Prepares the offscreen Qt host, the dialog host, the directory of the dialog descriptions and
// the default controller before each test. The keptUi member is constructed before SetUp runs and
// destroyed after the test body, so it spans all of these installations.
struct ImageDialogs : ::testing::Test {
    keptstate::KeptUserInterface keptUi;
    void SetUp() override
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        wincNS::installAsDefaultController();
    }
};

constexpr const char* kMemo = "DialogBioImageMemoOutOption";
constexpr const char* kSparse = "DialogSparseImageParam";

// Returns false for a button that does not exist as well as for one that is off. A negated check
// therefore proves little alone; the tests pair it with a positive one.
bool checked(const char* dialog, const char* name)
{
    auto* b = child<QAbstractButton>(dialog, name);
    return b && b->isChecked();
}

// An image that notes the sparse-settings message addressed to it.
struct NotedImage : InfoImage {
    int noted = 0;
    int handleMessage(messageT* m) override
    {
        // param1 carries the address of the image concerned, so announcements about another image
        // are not counted. The message is passed on in either case, and a null one goes straight
        // to the base class.
        if (m && m->code == 31281 && m->param1 == std::int64_t(reinterpret_cast<std::intptr_t>(this)))
            ++noted;
        return InfoImage::handleMessage(m);
    }
};

} // namespace

TEST_F(ImageDialogs, MemoOptionsShowReadBackAndKeepTheirRules)
{
    MemoOutOptions& o = MemoOutOptions::shared();
    // The dialog edits the shared options, so the test starts from the defaults and puts them back
    // at the end; otherwise earlier or later tests could interfere.
    o = MemoOutOptions{};
    bool commaFirst = false, tabAlone = false, detailEnabled = false, acqOffAfterDetail = false;
    // The steps are handed over before the dialog opens, because the call that opens it returns
    // only once it is closed. What they see is kept in flags and checked afterwards. Clicks and
    // the checks of their effect are in separate steps, so the dialog can handle a click in
    // between.
    soonSteps(kMemo, {[&] {
                   commaFirst = checked(kMemo, "separator23") && !checked(kMemo, "separator21");
                   detailEnabled = child<QWidget>(kMemo, "item29")->isEnabled();
                   click(kMemo, "separator21");  // tab
               },
               [&] { click(kMemo, "item5"); },  // data id off
               [&] {
                   tabAlone = checked(kMemo, "separator21") && !checked(kMemo, "separator23");
                   click(kMemo, "item29");  // detail on turns the acquisition item off
               },
               [&] {
                   // Turning the detail on also disables its own box; the second run below gets it
                   // back through item19.
                   acqOffAfterDetail = !checked(kMemo, "item19") && !child<QWidget>(kMemo, "item29")->isEnabled();
                   click(kMemo, "ok");
               }});
    EXPECT_EQ(BioImage::memoOutOptionDialog(), 0);
    EXPECT_TRUE(commaFirst);
    EXPECT_TRUE(detailEnabled);
    EXPECT_TRUE(tabAlone);
    EXPECT_TRUE(acqOffAfterDetail);
    // The tab button, separator21, is stored as 2.
    EXPECT_EQ(o.memoSeparator, 2);
    EXPECT_FALSE(o.showDataId);
    EXPECT_FALSE(o.showAcqSettings);
    EXPECT_TRUE(o.acqDetail);
    EXPECT_TRUE(o.showTime);
    EXPECT_TRUE(o.dateWithTime);  // not in the dialog

    // clicking the acquisition item turns the detail off again; Cancel keeps everything
    bool detailOff = false;
    // The dialog opens with what the first run stored: detail on, acquisition item off.
    soonSteps(kMemo, {[&] { click(kMemo, "item19"); },
               [&] {
                   detailOff = !checked(kMemo, "item29") && child<QWidget>(kMemo, "item29")->isEnabled();
                   click(kMemo, "item6");
               },
               [&] { click(kMemo, "separator4"); },
               [&] { click(kMemo, "cancel"); }});
    // Cancel returns 257 where OK returned 0. The changed separator, time item and acquisition
    // item must all be dropped, so edits may reach the options only through OK.
    EXPECT_EQ(BioImage::memoOutOptionDialog(), 257);
    EXPECT_TRUE(detailOff);
    EXPECT_EQ(o.memoSeparator, 2);
    EXPECT_TRUE(o.showTime);
    EXPECT_FALSE(o.showAcqSettings);

    // An image window's Edit > "Log format..." (30048): enabled, and the same dialog.
    InfoImage im;
    messageT query;
    // The query carries the command it asks about in param1; the answer 0 means the menu item is
    // enabled.
    query.code = msgMenuQuery;
    query.param1 = msgLogFormat;
    EXPECT_EQ(im.handleMessage(&query), 0);
    soonSteps(kMemo, {[&] { click(kMemo, "item6"); }, [&] { click(kMemo, "ok"); }});
    messageT logFormat;
    logFormat.code = msgLogFormat;
    EXPECT_EQ(im.handleMessage(&logFormat), 0);
    // The time item was switched off through the menu command, which shows that it edits the same
    // shared options as the direct call.
    EXPECT_FALSE(o.showTime);
    o = MemoOutOptions{};
}

TEST_F(ImageDialogs, SparseMarkSettingsAreStoredWithinTheirRangeAndAnnounced)
{
    BioImageNS::install();
    NotedImage im;
    const std::string title = "sparse";
    ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    bool onShown = false, onlyOff = false;
    std::string sizeShown;
    soonSteps(kSparse, {[&] {
                   onShown = checked(kSparse, "marksOn") && !checked(kSparse, "marksOff");
                   sizeShown = child<QLineEdit>(kSparse, "markSize")->text().toStdString();
                   click(kSparse, "marksOff");
               },
               [&] {
                   onlyOff = checked(kSparse, "marksOff") && !checked(kSparse, "marksOn");
                   // One value below and one above the accepted range: 0 is raised to 1 and 300 is
                   // lowered to 256.
                   child<QLineEdit>(kSparse, "markSize")->setText("0");
                   child<QLineEdit>(kSparse, "lineWidth")->setText("300");
                   click(kSparse, "ok");
               }});
    messageT m{};
    m.code = 31280;
    EXPECT_EQ(im.handleMessage(&m), 0);
    EXPECT_TRUE(onShown);
    EXPECT_EQ(sizeShown, "5");
    EXPECT_TRUE(onlyOff);
    EXPECT_EQ(im.sparseMarksOn, 0);
    EXPECT_EQ(im.sparseMarkSize, 1);  // 0 becomes 1
    EXPECT_EQ(im.sparseMarkLineWidth, 256);
    // OK announces the change once. The cancelled run below must leave this count at 1, along with
    // the stored settings.
    EXPECT_EQ(im.noted, 1);

    soonSteps(kSparse, {[&] {
                   child<QLineEdit>(kSparse, "markSize")->setText("9");
                   click(kSparse, "marksOn");
               },
               [&] { click(kSparse, "cancel"); }});
    // Opened directly this time, so the dialog's own result shows: 257 for Cancel.
    EXPECT_EQ(im.sparseImageParamDialog(im.window()), 257);
    EXPECT_EQ(im.sparseMarksOn, 0);
    EXPECT_EQ(im.sparseMarkSize, 1);
    EXPECT_EQ(im.noted, 1);
    im.close();
}

TEST_F(ImageDialogs, TheMeasurementShowsItsLabelInTheImageViewWhileItRuns)
{
    // Installed before the window opens, because the test needs the window's controller to be a
    // BioImageNS to reach its image view.
    BioImageNS::install();
    InfoImage im;
    const std::string title = "measure";
    ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    auto* controller = dynamic_cast<BioImageNS*>(im.controller());
    ASSERT_NE(controller, nullptr);
    // Looks the label up by name each time instead of keeping a pointer, which would dangle once
    // finish has removed the widget.
    auto label = [&] { return controller->imageView()->findChild<QWidget*>("lengthMeasureLabel"); };
    LogCollector log;
    // finish writes its report to the log, so it is collected here, and the previous sink is put
    // back before the local one goes away.
    kv::log::Sink* previous = kv::log::setSink(&log);
    im.lengthMeasure.addPoint(0, 0, 0, 0);
    ASSERT_NE(label(), nullptr);
    EXPECT_EQ(label()->size(), QSize(50, 20));
    im.lengthMeasure.addPoint(10, 0, 1, 0);
    // The second point must reuse the label that the first one created.
    EXPECT_EQ(controller->imageView()->findChildren<QWidget*>("lengthMeasureLabel").size(), 1);
    im.lengthMeasure.finish();
    kv::log::setSink(previous);
    // The label has to be gone from the view as soon as finish has returned; no events are
    // processed in between.
    EXPECT_EQ(label(), nullptr);
    im.close();
}
