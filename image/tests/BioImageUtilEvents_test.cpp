// The utility panel's controls acting on a test image, its pop-up menus and
// channel switches, and the image window's tool panel.
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "image/document/BioImage.h"
#include "image/document/FlimImage.h"
#include "image/document/BioImageToolPanel.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/BioImageUtilMenus.h"
#include "image/document/ImageOptionFlags.h"
#include "image/document/ImageOptions.h"
#include "image/document/UtilPanelFlim.h"
#include "image/document/FlimHist.h"
#include "image/lut/ColorLut.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "image/tests/KeptState.h"

namespace {

// An image of a data file with five elements, stepping without a file.
class ElementImage : public BioImage {
public:
    // The value 99 sets this image apart from a plain BioImage(1), whose sourceFormat a later test
    // asserts to be 0. The navigation test expects 257 here although no fpos is ever set.
    ElementImage() : BioImage(1) { sourceFormat = 99; }
    std::int64_t element = 2;
    std::int64_t elementCount() const override { return 5; }
    std::int64_t currentElementIndex() override { return element; }
    int gotoElement(std::int64_t n) override
    {
        // Valid indices are 0 to 4. A refused index returns the non-zero 261 before element is
        // written, so a failed jump leaves the position as it was.
        if (n < 0 || n >= 5)
            return 261;
        element = n;
        return 0;
    }
    // Direction 0 goes back and any other value goes forward. The step goes through gotoElement,
    // so stepping off either end gets 261 and moves nothing: from element 4 forward asks for 5 and
    // stays at 4.
    int stepElement(int direction) override { return gotoElement(element + (direction == 0 ? -1 : 1)); }
};

// Panel, hooks and preference pointer outlive a single test, so the fixture replaces them and puts
// them back. TearDown runs first, while all members still exist; then the members are destroyed in
// reverse order, im before the kept hooks.
class PanelEvents : public testing::Test {
protected:
    // Must live as long as it is the current store. TearDown puts previousPrefs back before this
    // member is destroyed.
    PrefStore prefs;
    PrefStore* previousPrefs = nullptr;
    BioImageUtilDlg& panel = BioImageUtilDlg::shared();
    // The shared panel's hooks go back to what an open panel window installed.
    kdtest::KeptValue<std::function<double(int)>> keptFields{panel.fieldValue};
    // This hook is reached through a function that returns a reference, unlike the plain static
    // members below; tests assign to the result of the call.
    kdtest::KeptValue<std::function<int(BioImage&)>> keptLayout{BioImageUtilDlg::addToFrontLayout()};
    kdtest::KeptValue<decltype(BioImageUtilDlg::imageHasDependants)> keptDependants{BioImageUtilDlg::imageHasDependants};
    kdtest::KeptValue<decltype(BioImageUtilDlg::runTextInputDialog)> keptTextInput{BioImageUtilDlg::runTextInputDialog};
    kdtest::KeptValue<decltype(BioImageUtilDlg::runOutlierDialog)> keptOutlier{BioImageUtilDlg::runOutlierDialog};
    // Stands in for the text fields of the panel, keyed by control tag. Reading goes through
    // operator[], so a tag that a test never set reads as 0.
    std::map<int, double> fields;
    BioImage im{1};

    void SetUp() override
    {
        // The thread is declared the main one before the queue is drained on it. This first drain
        // takes out work that an earlier test may have left, before the new preferences and fields
        // are in place.
        kv::dispatch::setMainThread();
        kv::dispatch::drainMainQueue();
        previousPrefs = PrefStore::current();
        PrefStore::setCurrent(&prefs);
        panel.fieldValue = [this](int tag) { return fields[tag]; };
    }
    void TearDown() override
    {
        // The shared panel outlives im, so it has to let go of the image before the fixture
        // destroys it. The drain after that runs while the test's own preferences are still
        // current.
        panel.dropImage(&im);
        kv::dispatch::drainMainQueue();
        PrefStore::setCurrent(previousPrefs);
    }
    void make(BioImage& image, int channels, int frames, int planes)
    {
        // A failed ASSERT in a helper returns from the helper alone, so the calling test would
        // still go on with its next line. The last three arguments are channels, frames and
        // planes, and the picture is 8 by 8.
        ASSERT_EQ(image.setupFormat({1, 1}, 1, 8, 8, channels, frames, planes), 0);
        // Events read their values through the panel, so the image is made its current one, and
        // the drain lets work queued by that finish before the test acts.
        panel.setUtilPanelImage(&image, false);
        kv::dispatch::drainMainQueue();
    }
    // Runs a tag and tells whether it asked the image to be rendered again.
    bool redrawn(BioImage& image, int tag)
    {
        // Cleared first so that a render request left by an earlier step cannot be taken for one
        // from this tag. The tag must also be reported as handled, whether or not it redraws.
        image.needsRender = 0;
        EXPECT_EQ(image.doUtilDialogEvent(tag), 1) << tag;
        return image.needsRender.load() != 0;
    }
};

// Images of the program's own kind step through the records of their data
// file; a picture read from elsewhere has no record position and no elements,
// whatever number its data id (a file name) seems to carry.
TEST_F(PanelEvents, OnlyRecordsOfADataFileShowTheElementNavigation)
{
    struct Case {
        const char* dataId;
        std::int64_t fpos;
        int navigation;
    };
    // The result is a set of bits: 1 stands for back and 256 for forward, so 257 is both. The same
    // data id gives 0 at position -1 and 257 at position 0, which shows that 0 counts as a real
    // record position and that the id does not decide.
    for (const Case& c : {Case{"olympus_SI", -1, 0}, Case{"20240501a001", -1, 0}, Case{"20240501a001", 0, 257},
                          Case{"20240501a001", 4096, 257}}) {
        BioImage picture(1);
        ASSERT_EQ(picture.sourceFormat, 0);
        std::snprintf(picture.data_id, sizeof picture.data_id, "%s", c.dataId);
        picture.fpos = c.fpos;
        EXPECT_EQ(elementNavigation(picture), c.navigation) << c.dataId << " at " << c.fpos;
    }
}

TEST_F(PanelEvents, ElementButtonsStepAndJump)
{
    ElementImage e;
    make(e, 1, 1, 1);
    EXPECT_EQ(elementNavigation(e), 257);
    EXPECT_EQ(e.doUtilDialogEvent(21), 1);  // next element: handled, one on
    EXPECT_EQ(e.element, 3);
    EXPECT_EQ(e.doUtilDialogEvent(22), 1);
    EXPECT_EQ(e.element, 2);
    // 2100 jumps to the last element, 5 - 1 = 4, and 2101 below to the first, whatever the current
    // position is.
    EXPECT_EQ(e.doUtilDialogEvent(2100), 1);
    EXPECT_EQ(e.element, 4);
    EXPECT_EQ(elementNavigation(e), 1);  // only back from the last one
    EXPECT_EQ(e.doUtilDialogEvent(2101), 1);
    EXPECT_EQ(e.element, 0);
    fields[19] = 4;  // the element field shows index + 1
    EXPECT_EQ(e.doUtilDialogEvent(19), 1);
    EXPECT_EQ(e.element, 3);
    // TearDown drops im and no other image, so a local image given to the panel must be dropped
    // here before it goes out of scope.
    panel.dropImage(&e);
}

TEST_F(PanelEvents, FrameSpanZModeAndLevelAndLambdaFields)
{
    make(im, 1, 6, 4);
    struct {
        double value;
        // With 6 frames the span is held to 1 .. 6: 0 is raised to 1, 3 is kept and 99 is cut to
        // 6.
        int span;
    } spans[] = {{0, 1}, {3, 3}, {99, 6}};
    for (const auto& c : spans) {
        fields[32] = c.value;
        EXPECT_EQ(im.doUtilDialogEvent(32), 1);
        EXPECT_EQ(im.averageCount, c.span) << c.value;
    }
    fields[46] = 9;  // the z count is clamped to the planes
    EXPECT_EQ(im.doUtilDialogEvent(46), 1);
    EXPECT_EQ(zCountOfMode(im), 4);
    // The 4 entered above belongs to mode 0. After the switch to mode 1 the count reads 1, so the
    // entry did not reach the second mode.
    fields[45] = 1;  // the other z mode keeps its own count
    EXPECT_EQ(im.doUtilDialogEvent(45), 1);
    EXPECT_EQ(im.planeWindowSelector, 1);
    EXPECT_EQ(zCountOfMode(im), 1);

    // Level 2 and the lambda second values redraw only once their first value is set.
    fields[2004] = 7;
    // No redraw does not mean that the entry is lost: the 7 is stored at once, as the next check
    // shows.
    EXPECT_FALSE(redrawn(im, 2004));
    EXPECT_EQ(levelValues(im).second, 7u);
    fields[2003] = 12.5;
    EXPECT_TRUE(redrawn(im, 2003));
    // The value is the same 7 as before. The redraw now depends on the first value being set, not
    // on the second one having changed.
    EXPECT_TRUE(redrawn(im, 2004));
    fields[2006] = 3;
    EXPECT_FALSE(redrawn(im, 2006));
    fields[2005] = 440;
    EXPECT_TRUE(redrawn(im, 2005));
    EXPECT_TRUE(redrawn(im, 2006));
    // The flag picks one of two separate lambda pairs. The fields wrote to the pair for true, and
    // the other one still holds 0.
    EXPECT_EQ(lambdaPair(im, true).first, 440);
    EXPECT_EQ(lambdaPair(im, false).first, 0);
}

TEST_F(PanelEvents, DisplayModeAndPlaneFieldThroughTheMailbox)
{
    make(im, 2, 1, 5);
    fields[15] = 5;
    EXPECT_EQ(im.doUtilDialogEvent(15), 1);
    EXPECT_EQ(im.displayMode(), 5);
    // The field counts planes from 1, so 4 means currentZ 3. The event returns before the plane
    // has necessarily changed, hence the loop below.
    fields[42] = 4;
    EXPECT_EQ(im.doUtilDialogEvent(42), 1);
    // The plane change arrives through the main queue, which nobody else drains in a test. The
    // loop stops as soon as the plane is there and gives up after 200 rounds of at least 2 ms, so
    // a lost message fails the check instead of hanging.
    for (int i = 0; i < 200 && im.currentZ != 3; ++i) {
        kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(im.currentZ, 3);
}

TEST_F(PanelEvents, DisplayRangeEntryRules)
{
    make(im, 1, 1, 1);
    struct {
        // Entered are display minimum and maximum (a, b), then LUT minimum and maximum (c, d). The
        // LUT range must end up enclosing the display range: for 10, 40, 50, 0 the LUT maximum
        // becomes 50 + 1 = 51, and the LUT minimum drops from 50 to 10.
        double a, b, c, d;
        double dispMin, dispMax, lutMin, lutMax;
        bool inverted;
    } cases[] = {
        {10, 200, 0, 255, 10, 200, 0, 255, false},
        {200, 10, 0, 255, 10, 200, 0, 255, true},   // reversed: swapped, inversion flips
        {10, 200, 50, 20, 10, 200, 10, 200, false}, // LUT max below LUT min: c + 1, or the display max
        {10, 40, 5, 5, 10, 40, 5, 40, false},
        {10, 40, 50, 0, 10, 40, 10, 51, false},
    };
    for (const auto& c : cases) {
        // Each case starts from the same state. Inversion is flipped rather than set, so without
        // this the reversed case would carry over into the ones after it.
        im.displayRange->inverted = false;
        im.displayRange->rangeMin = 0;
        im.displayRange->rangeMax = 255;
        applyDispMinMaxEntry(im, c.a, c.b, c.c, c.d);
        const DisplayRangeRecord& r = *im.displayRange;
        EXPECT_EQ(r.dispMin, c.dispMin);
        EXPECT_EQ(r.dispMax, c.dispMax);
        EXPECT_EQ(r.rangeMin, c.lutMin) << c.a << " " << c.c;
        EXPECT_EQ(r.rangeMax, c.lutMax) << c.a << " " << c.d;
        EXPECT_EQ(r.inverted, c.inverted);
    }
    BioImage f{6};
    ASSERT_EQ(f.setupFormat({1, 1}, 6, 4, 4, 1, 1, 1), 0);
    f.displayRange->setDisplayRange(0, 0.5);
    EXPECT_EQ(dispMinMaxSlideEdit(f).format, "%.3f");  // 3 - trunc(log10 0.5) = 3
    // log10 of 2000 is about 3.3, truncated to 3, which leaves 3 - 3 = 0 decimals.
    f.displayRange->setDisplayRange(0, 2000);
    EXPECT_EQ(dispMinMaxSlideEdit(f).format, "%.0f");
    const BioImageUtilDlg::SlideEditSettings s16 = dispMinMaxSlideEdit(im);
    EXPECT_TRUE(s16.isInteger);
    // The last case above left the LUT range of im at 10 .. 51, yet the limit is 255, so it does
    // not come from the entered range.
    EXPECT_EQ(s16.maxValue, 255);
}

TEST_F(PanelEvents, FlimControlsActOnlyOnLifetimeImages)
{
    // The fields below set the shared binning and fit method; later tests get them back as they were.
    kdtest::KeptValue<std::int32_t> keptBinning{UtilPanelFlim::binning};
    kdtest::KeptValue<std::int32_t> keptMethod{ImageOptions::flimFitMethod};
    make(im, 1, 1, 1);
    fields[306] = 40;
    EXPECT_EQ(im.doUtilDialogEvent(306), 1);
    EXPECT_EQ(im.flimStore, nullptr);  // no lifetime data: the fit range is not touched
    // Binning is a shared setting, so the entry is clamped from 50 to 20 and stored even when the
    // image has no lifetime data; just the redraw is left out.
    fields[304] = 50;
    EXPECT_FALSE(redrawn(im, 304));
    EXPECT_EQ(UtilPanelFlim::binning, 20);  // binning 1 .. 20

    // Field 306 still holds 40. The same event that did nothing above now reaches the fit range,
    // because the image has a lifetime store.
    im.flimStore = std::make_shared<FlimImage>();
    EXPECT_EQ(im.doUtilDialogEvent(306), 1);
    EXPECT_EQ(UtilPanelFlim::fitRange(im).x, 40);
    EXPECT_TRUE(UtilPanelFlim::fitRangeSet(im));
    int dependants = 0;
    // Counts how often the program asks about dependants, and answers no each time.
    BioImageUtilDlg::imageHasDependants = [&](BioImage&) {
        ++dependants;
        return false;
    };
    fields[305] = 2;
    EXPECT_FALSE(redrawn(im, 305));  // the FLIM update redraws only in the ratio display mode
    EXPECT_EQ(ImageOptions::flimFitMethod, 2);
    // The method goes to two places, the shared variable and the preference, and both must agree.
    EXPECT_EQ(Pref(kv::Value("FlimFitMethod")).intValue(0), 2);
    im.wavelengthCount = 1;
    ASSERT_EQ(im.setDisplayMode(3, false), 0);
    // Same tag and same value as in the first half; the ratio display mode is what now brings the
    // redraw.
    EXPECT_TRUE(redrawn(im, 304));
    // One call in total for the 305 and 304 events since the hook was set.
    EXPECT_EQ(dependants, 1);
    EXPECT_TRUE(redrawn(im, 308));
    im.flimStore.reset();
}

TEST_F(PanelEvents, OptionSwitchStatesFollowTheKeepSwitch)
{
    make(im, 1, 1, 1);
    // These two are process-wide and kept by hand. The body uses EXPECT, which does not leave the
    // function on failure, so the restoring lines at the end are reached.
    const bool keep = BioImage::globalKeepOnReload;
    const std::uint32_t parts = BioImage::globalKeepOptions;
    auto state = [](int tag) { return BioImageUtilDlg::optionSwitchState(tag); };
    ImageOptionFlags::set(ImageOptionFlags::KeepParamsAmongSegments, false);
    ImageOptionFlags::set(ImageOptionFlags::KeepAllParams, true);
    // KeepAllParams is on, but 502 shows as off because it needs both flags and
    // KeepParamsAmongSegments is off.
    EXPECT_FALSE(state(502).on);  // 502 shows 501 and 502
    EXPECT_FALSE(state(502).enabled);
    EXPECT_FALSE(state(504).enabled);
    EXPECT_EQ(im.doUtilDialogEvent(501), 1);
    EXPECT_TRUE(ImageOptionFlags::isOn(ImageOptionFlags::KeepParamsAmongSegments));
    EXPECT_TRUE(state(502).on && state(502).enabled);
    EXPECT_FALSE(state(503).enabled);  // all parameters kept: the parts are not offered
    // Each event toggles its flag. This one turns KeepAllParams off, and that is what makes the
    // separate parts 503 to 508 available.
    EXPECT_EQ(im.doUtilDialogEvent(502), 1);
    EXPECT_TRUE(state(503).enabled && state(508).enabled);
    EXPECT_FALSE(state(503).on);
    EXPECT_EQ(im.doUtilDialogEvent(503), 1);
    EXPECT_TRUE(state(503).on);
    EXPECT_EQ(im.doUtilDialogEvent(503), 1);
    BioImage::globalKeepOnReload = keep;
    BioImage::globalKeepOptions = parts;
}

TEST_F(PanelEvents, FramesGoToTheLayoutUntilItRefuses)
{
    make(im, 1, 5, 1);
    std::vector<std::int64_t> sent;
    BioImageUtilDlg::addToFrontLayout() = [&](BioImage& image) {
        sent.push_back(image.currentFrame);
        // The size is taken after the push: the first two frames get 0 and the third gets 256, the
        // refusal. The refused frame is therefore in the list too.
        return sent.size() < 3 ? 0 : 256;
    };
    im.setCurrentFrame(1, false);
    EXPECT_EQ(framesToLayout(im, 2), 0);
    EXPECT_EQ(sent, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(im.currentFrame, 2);  // not restored
    // Starts at frame 2, where the previous call ended. That is the third send, so the refusal
    // ends the run at once and its code is handed back to the caller.
    EXPECT_EQ(framesToLayout(im, 5), 256);
    EXPECT_EQ(sent.size(), 3u);
    // Emptying the list also resets the hook, which counts by its size, so two more frames are
    // accepted.
    sent.clear();
    im.setCurrentFrame(3, false);
    EXPECT_EQ(framesToLayout(im, 9), 0);  // stops quietly after the last frame
    EXPECT_EQ(sent, (std::vector<std::int64_t>{3, 4}));
}

TEST_F(PanelEvents, SlideEditRangesFollowTheImage)
{
    make(im, 1, 7, 3);
    // The limits are the counts themselves, 7 frames and 3 planes, because these fields number
    // from 1.
    EXPECT_EQ(BioImageUtilDlg::slideEditSettings(1, im)->maxValue, 7);
    EXPECT_EQ(BioImageUtilDlg::slideEditSettings(42, im)->maxValue, 3);
    const auto zoom = BioImageUtilDlg::slideEditSettings(8, im);
    // The result may be empty, so it is asserted before it is dereferenced. The 20 zoom values
    // have indices 0 to 19.
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->valueCount, 20);
    EXPECT_EQ(zoom->values[19], 3000);
    // Tag 2003 has no settings that depend on the image; they come from the fixed table instead.
    // The two lookups are separate, and one being empty says nothing about the other.
    EXPECT_FALSE(BioImageUtilDlg::slideEditSettings(2003, im));
    EXPECT_EQ(BioImageUtilDlg::fixedSlideEditSettings(2003)->format, "%.0f");
    EXPECT_FALSE(BioImageUtilDlg::fixedSlideEditSettings(2003)->isInteger);
    EXPECT_EQ(BioImageUtilDlg::fixedSlideEditSettings(304)->maxValue, 20);
}

// ---------------------------------------------------------------- menus and switches

std::vector<std::string> titles(const std::vector<UtilMenuItem>& items)
{
    std::vector<std::string> out;
    // Separators become "-", so that one comparison checks their places along with the titles and
    // the order.
    for (const UtilMenuItem& i : items)
        out.push_back(i.separator ? "-" : i.title);
    return out;
}

TEST_F(PanelEvents, FilterMenuAndKernelSize)
{
    make(im, 1, 1, 1);
    // An empty value stands for a preference that was never set. It must be written before the
    // menu is built, since building the menu stores the default.
    Pref(kv::Value("BioImageInterpolatePixels")).setValue(kv::Value());
    std::vector<UtilMenuItem> items = filterMenuItems(im);
    EXPECT_EQ(titles(items), (std::vector<std::string>{"none", "smooth 3x3", "gaussian 3x3", "gaussian NxN...",
                                                       "mean 3x3", "mean NxN...", "median 3x3", "median 5x5",
                                                       "sharpen 3x3", "-", "remove outlier...",
                                                       "interpolate screen pixels"}));
    EXPECT_TRUE(items.back().checked);  // never set: on, and stored so
    // The fallback is the opposite of the expected value, so true can come from nothing but the
    // stored preference. The check after 31099 does the same with a fallback of true.
    EXPECT_TRUE(Pref(kv::Value("BioImageInterpolatePixels")).boolForKey(false));

    struct {
        const char* answer;
        // Sizes are held to 4 .. 128: "3" is raised to 4, "500" cut to 128, and text that is no
        // number gives 4.
        int size;
    } sizes[] = {{"3", 4}, {"500", 128}, {"7", 7}, {"x", 4}, {"5", 5}};
    for (const auto& s : sizes)
        EXPECT_EQ(kernelSizeFromAnswer(s.answer), s.size) << s.answer;

    std::string asked;
    BioImageUtilDlg::runTextInputDialog = [&](const std::string& prompt, const std::string& text) {
        asked = prompt + "|" + text;
        return std::optional<std::string>("500");
    };
    // Below the smallest size, so the dialog must offer 4 instead of the stored 3.
    im.displayFilterSize = 3;
    EXPECT_TRUE(popupFilterAction(im, 10));
    EXPECT_EQ(asked, "n of nxn?|4");
    EXPECT_EQ(im.displayFilter, 10);
    EXPECT_EQ(im.displayFilterSize, 128);
    EXPECT_EQ(filterMenuItems(im)[3].title, "gaussian 128x128...");
    // Filter 8 asks for a size as well. An empty optional means Cancel, and then neither the
    // filter nor its size may change.
    BioImageUtilDlg::runTextInputDialog = [](const std::string&, const std::string&) { return std::nullopt; };
    EXPECT_FALSE(popupFilterAction(im, 8));  // cancelled: unchanged
    EXPECT_EQ(im.displayFilter, 10);
    BioImageUtilDlg::runTextInputDialog = nullptr;

    im.needsRender = 0;
    EXPECT_FALSE(popupFilterAction(im, 10));  // the current filter again: nothing, no redraw
    EXPECT_EQ(im.needsRender.load(), 0);
    EXPECT_TRUE(popupFilterAction(im, 6));
    EXPECT_EQ(im.displayFilter, 6);

    im.outlierFilters[0].radius = 2;  // outlier removal on: chosen again it goes off without a dialog
    int dialogs = 0;
    // The comma counts the call and then returns 2, the answer for Cancel.
    BioImageUtilDlg::runOutlierDialog = [&] { return ++dialogs, 2; };
    EXPECT_TRUE(popupFilterAction(im, 100));
    EXPECT_EQ(im.outlierFilters[0].radius, 0);
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(popupFilterAction(im, 100));  // off: radius 1 and the dialog; Cancel keeps 1
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(im.outlierFilters[0].radius, 1);
    BioImageUtilDlg::runOutlierDialog = nullptr;

    // 31099 toggles the interpolation preference, which was on, and returns false because the
    // filter itself stays the same.
    EXPECT_FALSE(popupFilterAction(im, 31099));
    EXPECT_FALSE(Pref(kv::Value("BioImageInterpolatePixels")).boolForKey(true));
    Pref(kv::Value("BioImageInterpolatePixels")).setValue(kv::Value(false));
}

TEST_F(PanelEvents, LutMenuListsTheImagesUsersAndBuiltInTables)
{
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    ColorLut::reloadAppProper();
    // The tables are given as b, a and expected in the menu as a, b, so the menu does not keep the
    // order of the list.
    ColorLut::setLutsUserPref({std::make_shared<ColorLut>("user b", 9002), std::make_shared<ColorLut>("user a", 9001)});
    make(im, 1, 1, 1);
    im.ownLuts = {std::make_shared<ColorLut>("own", 9100)};
    // front() needs at least one built-in table, so the resource folder is set and the tables are
    // reloaded before this.
    const std::int16_t builtIn = ColorLut::lutsAppProper().front()->index;
    popupLutAction(im, builtIn);
    EXPECT_EQ(im.displayRange->lutIndex, builtIn);
    const std::vector<UtilMenuItem> items = lutMenuItems(im);
    const std::vector<std::string> t = titles(items);
    // Six leading entries, at least one built-in table, a separator and the edit entry make 9. The
    // assertion comes first because the checks below index from both ends.
    ASSERT_GE(t.size(), 9u);
    EXPECT_EQ((std::vector<std::string>(t.begin(), t.begin() + 6)),
              (std::vector<std::string>{"LUT", "own", "-", "user a", "user b", "-"}));
    EXPECT_EQ(t[t.size() - 2], "-");
    EXPECT_EQ(t.back(), "edit LUT..");
    int checked = 0;
    for (const UtilMenuItem& i : items)
        if (i.checked) {
            ++checked;
            EXPECT_EQ(i.tag, builtIn);
        }
    EXPECT_EQ(checked, 1);
    // The user tables are static and would otherwise stay for later tests.
    ColorLut::setLutsUserPref({});
}

TEST_F(PanelEvents, DisplayModeMenuPerImage)
{
    BioImage one{1}, three{1};
    ASSERT_EQ(one.setupFormat({1, 1}, 1, 4, 4, 1, 1, 1), 0);
    ASSERT_EQ(three.setupFormat({1, 1}, 1, 4, 4, 3, 1, 1), 0);
    EXPECT_EQ(titles(displayModeItems(one)), (std::vector<std::string>{"Raw", "Ratio", "Ratio-Intensity", "Mask"}));
    three.ratioParams.calcF3ratio = true;
    ASSERT_EQ(three.setDisplayMode(7, false), 0);
    const std::vector<UtilMenuItem> items = displayModeItems(three);
    EXPECT_EQ(titles(items),
              (std::vector<std::string>{"RGB", "Raw", "Merge", "F1", "F2", "F3 (ext1)", "Ratio", "Ratio F2", "Ratio F3",
                                        "Ratio-Intensity", "Ratio-Intensity F2", "Ratio-Intensity F3", "Mask"}));
    for (const UtilMenuItem& i : items)
        EXPECT_EQ(i.checked, i.tag == 7) << i.title;
    // Written to the member directly, since the point is to have a mode that does not suit a
    // single channel. The menu is then built just for its side effect of correcting the mode, and
    // its result is dropped.
    one.displayMode_ = 2;  // a mode the image cannot show goes back to Raw
    displayModeItems(one);
    EXPECT_EQ(one.displayMode(), 0);
}

TEST_F(PanelEvents, ChannelSwitchGroupsAndColours)
{
    BioImage two{1}, three{1};
    ASSERT_EQ(two.setupFormat({1, 1}, 1, 4, 4, 2, 1, 1), 0);
    ASSERT_EQ(three.setupFormat({1, 1}, 1, 4, 4, 3, 1, 1), 0);
    using S = ChannelSwitchState;
    S s = channelSwitchState(two);
    EXPECT_EQ(s.shown, (std::array<bool, S::groupCount>{false, true, false, false, false}));
    // The states read 2 for the current channel, 1 for a channel that is on, 0 for one that is off
    // and -1 where there is no channel.
    EXPECT_EQ(s.state[0], 2);
    EXPECT_EQ(s.state[1], 1);
    ASSERT_EQ(two.setDisplayMode(1, false), 0);
    s = channelSwitchState(two);
    EXPECT_EQ(s.shown, (std::array<bool, S::groupCount>{}));  // one channel shown: no group

    ASSERT_EQ(three.setDisplayMode(5, false), 0);
    // Channel 2 is switched off and channel 1 made current, which gives 1, 2, 0 for the three
    // channels and -1 for the two unused places.
    three.channelSwitches[2] = 0;
    three.selectDisplayChannel(1);
    s = channelSwitchState(three);
    EXPECT_TRUE(s.shown[S::f1f2f3]);
    EXPECT_EQ(s.state, (std::array<int, 5>{1, 2, 0, -1, -1}));
    ASSERT_EQ(three.setDisplayMode(8, false), 0);
    EXPECT_EQ(channelSwitchState(three).shown, (std::array<bool, S::groupCount>{true, false, false, false, false}));
    // RGB: the switch of the current channel stands out, whichever it is.
    for (int c = 0; c < 3; ++c) {
        three.selectDisplayChannel(c);
        // Channel 2 is expected as on here, although its switch was set to 0 above: in this mode
        // the states do not show that switch.
        std::array<int, 5> want{1, 1, 1, -1, -1};
        want[std::size_t(c)] = 2;
        EXPECT_EQ(channelSwitchState(three).state, want) << "channel " << c;
    }
}

// The switches carry the channel names of the status line, which follow the display mode.
TEST_F(PanelEvents, ChannelSwitchNamesFollowTheDisplayMode)
{
    BioImage three{1};
    ASSERT_EQ(three.setupFormat({1, 1}, 1, 4, 4, 3, 1, 1), 0);
    // Index 1 is the second channel, so the name counts from 1 and reads f2 in modes 0 and 5,
    // while mode 8 names it by colour.
    const std::pair<std::int32_t, const char*> cases[] = {{0, "f2"}, {5, "f2"}, {8, "G"}};
    for (const auto& [mode, name] : cases) {
        ASSERT_EQ(three.setDisplayMode(mode, false), 0);
        EXPECT_EQ(statusChannelName(three, 1), name) << mode;
    }
}

// ---------------------------------------------------------------- the tool panel

TEST(ToolPanel, NextAndPreviousStepFramesOrPlanes)
{
    kv::dispatch::setMainThread();
    BioImage frames{1}, stack{1};
    // One image has 10 frames and a single plane, the other a single frame and 20 planes. The same
    // button 4 must therefore move the frame in the first and the plane in the second.
    ASSERT_EQ(frames.setupFormat({1, 1}, 1, 4, 4, 1, 10, 1), 0);
    ASSERT_EQ(stack.setupFormat({1, 1}, 1, 4, 4, 1, 1, 20), 0);
    EXPECT_TRUE(frames.doToolPanelEvent(4));
    EXPECT_EQ(frames.currentFrame, 1);
    EXPECT_TRUE(stack.doToolPanelEvent(4));
    EXPECT_EQ(stack.currentZ, 1);
    EXPECT_TRUE(stack.doToolPanelEvent(3));
    EXPECT_EQ(stack.currentZ, 0);
    EXPECT_FALSE(stack.doToolPanelEvent(6));
    // The full position would give index 20, one past the end, so it is held to 19. When minimum
    // and maximum are equal, as below, there is no range to divide by and the index is 0.
    EXPECT_EQ(sliderIndex(20, 100, 0, 100), 19);  // the z slider at its maximum
    EXPECT_EQ(sliderIndex(20, 5, 5, 5), 0);
    // Both images are locals, and the shared panel lives on, so it lets go of them here and the
    // queue is emptied before they are destroyed.
    BioImageUtilDlg::shared().dropImage(&frames);
    BioImageUtilDlg::shared().dropImage(&stack);
    kv::dispatch::drainMainQueue();
}

TEST(ToolPanel, RotateAndShiftKnobsEditTheCurrentRecord)
{
    kv::dispatch::setMainThread();
    BioImage im{1};
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 100, 100, 1, 3, 2), 0);
    im.zoomPercent = 200;
    const windowRect v = im.visibleRect();
    // The rotation is measured about the centre of the visible part, so the mouse points below are
    // given relative to it.
    const vec2<double> c{v.o.x + v.s.x / 2, v.o.y + v.s.y / 2};

    BioImageToolPanelButton rotate(10);
    rotate.mouseDown(im, {c.x + 50, c.y});
    ASSERT_EQ(im.bufferSet.perFrame.w_, 3);  // a table frames x planes made on the first drag
    ASSERT_EQ(im.bufferSet.perFrame.h_, 2);
    // From right of the centre to 50 points away at a right angle is a turn of pi/2. Option scales
    // it by 0.1, to about 0.157. The check takes the absolute value, so the direction of turning
    // is left open.
    rotate.mouseDragged(im, {c.x, c.y - 50}, kv::host::ModOption);  // a quarter turn, fine
    EXPECT_NEAR(std::fabs(currentCorrectionRecord(im)->angle), M_PI / 2 * 0.1, 1e-9);
    EXPECT_TRUE(rotate.changed);
    rotate.mouseUp(im, {c.x, c.y - 50}, 0);  // copied to every frame
    im.setCurrentFrame(2, false);
    EXPECT_NEAR(std::fabs(currentCorrectionRecord(im)->angle), M_PI / 2 * 0.1, 1e-9);

    BioImageToolPanelButton shift(11);
    shift.mouseDown(im, {10, 10});
    shift.mouseDragged(im, {60, 10}, 0);  // 50 points right at zoom 200
    // Mouse distance is divided by the zoom: 50 points at 200 percent are 25 pixels, stored with
    // the opposite sign.
    EXPECT_DOUBLE_EQ(currentCorrectionRecord(im)->x, -25);
    im.currentZ = 1;  // the other plane of the frame got the same shift
    EXPECT_DOUBLE_EQ(currentCorrectionRecord(im)->x, -25);
    // Without modifiers, releasing the mouse would copy the record to the other frames, as the
    // rotation above did. With Command and Option held, frame 0 keeps its shift of 0.
    shift.mouseUp(im, {60, 10}, kv::host::ModCommand | kv::host::ModOption);  // stays on this frame
    im.setCurrentFrame(0, false);
    EXPECT_DOUBLE_EQ(currentCorrectionRecord(im)->x, 0);

    EXPECT_TRUE(im.doToolPanelEvent(12));  // reset
    // The reset gives up the whole table rather than zeroing its records, so code reading the
    // records must expect a null table.
    EXPECT_EQ(im.bufferSet.perFrame.data(), nullptr);
    shift.mouseDown(im, {10, 10});  // the next drag makes a new table
    shift.mouseDragged(im, {30, 10}, 0);
    ASSERT_NE(im.bufferSet.perFrame.data(), nullptr);
    // 20 points at zoom 200 give -10. The old shift of -25 is not added, so the new table starts
    // from zero.
    EXPECT_DOUBLE_EQ(currentCorrectionRecord(im)->x, -10);

    BioImage single{1};  // an uncorrected single image: the reset changes nothing
    ASSERT_EQ(single.setupFormat({1, 1}, 1, 4, 4, 1, 1, 1), 0);
    // Clears whatever mark the setup may have left, so that the flag afterwards tells about the
    // reset alone.
    single.setModified(false);
    EXPECT_TRUE(single.doToolPanelEvent(12));
    EXPECT_FALSE(single.isModified());
}

} // namespace
