#include "image/document/BioImageUtilMenus.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/lut/ColorLut.h"

namespace {

void addLuts(std::vector<UtilMenuItem>& items, ColorLutList luts, std::int16_t current, bool separator)
{
    std::stable_sort(luts.begin(), luts.end(),
                     [](const ColorLutRef& a, const ColorLutRef& b) { return a->index < b->index; });
    for (const ColorLutRef& l : luts)
        if (l)
            items.push_back({l->name, l->index, UtilMenuItem::lutAction, l->index == current});
    if (separator && !luts.empty()) {
        UtilMenuItem s;
        s.separator = true;
        items.push_back(s);
    }
}

void redrawImage(BioImage& image)
{
    image.needsRender = 1;
    image.setNeedsDisplayInRect(nullptr);
}

void redrawRangeBox(BioImage& image)
{
    if (BioImage::utilityPanelRefresh)
        BioImage::utilityPanelRefresh(image);
}

BioImage::OutlierFilter& currentOutlier(BioImage& image)
{
    const int c = std::clamp(image.selectedDisplayChannel, 0, BioImage::maxChannels - 1);
    return image.outlierFilters[c];
}

bool interpolatePixels()
{
    return Pref(kv::Value("BioImageInterpolatePixels")).boolForKey(true);
}

// The outlier dialog edits the two preferences: 1 after OK, 2 after Cancel.
int runOutlierDialog()
{
    windowT dialog;
    if (dialog.loadNibWindow("DialogBioImageOutlier") != 0 || !dialog.hasController())
        return 2;
    Pref radius(kv::Value("BioImageFilterOutlierRadius")), threshold(kv::Value("BioImageFilterOutlierThres"));
    dialog.setItemString(3, stringf("%d", radius.intValue(0)));
    dialog.setItemString(4, stringf("%g", threshold.doubleForKey(0)));
    long item = 0;
    do
        item = dialog.modalLoop(false);
    while (item != 1 && item != 2 && item != 0);
    if (item != 1)
        return 2;
    radius.setValue(kv::Value(std::int64_t(dialog.itemDoubleValue(3))));
    threshold.setValue(kv::Value(dialog.itemDoubleValue(4)));
    return 1;
}

// The outlier filter of the current channel: off when on; else radius 1 and the
// outlier dialog, whose values the preferences carry in and out.
void switchOutlierRemoval(BioImage& image)
{
    BioImage::OutlierFilter& f = currentOutlier(image);
    if (f.radius >= 1) {
        f.radius = 0;
        return;
    }
    f.radius = 1;
    if (f.radius > 0)
        Pref(kv::Value("BioImageFilterOutlierRadius")).setValue(kv::Value(std::int64_t(f.radius)));
    if (f.threshold > 0)
        Pref(kv::Value("BioImageFilterOutlierThres")).setValue(kv::Value(double(f.threshold)));
    const int result = BioImageUtilDlg::runOutlierDialog ? BioImageUtilDlg::runOutlierDialog() : runOutlierDialog();
    if (result == 1) {
        f.radius = Pref(kv::Value("BioImageFilterOutlierRadius")).intValue(0);
        f.threshold = float(Pref(kv::Value("BioImageFilterOutlierThres")).doubleForKey(0));
    }
}

} // namespace

std::vector<UtilMenuItem> lutMenuItems(BioImage& image)
{
    std::vector<UtilMenuItem> items;
    items.push_back({"LUT", 0});
    const std::int16_t current = image.displayRange ? image.displayRange->lutIndex : image.activeLutIndex;
    addLuts(items, image.ownLuts, current, true);
    addLuts(items, ColorLut::lutsUserPref(), current, false);
    items.push_back({});
    items.back().separator = true;
    addLuts(items, ColorLut::lutsAppProper(), current, false);
    items.push_back({});
    items.back().separator = true;
    items.push_back({"edit LUT..", 0, UtilMenuItem::editLut});
    return items;
}

void popupLutAction(BioImage& image, long tag)
{
    image.setLutIndex(std::int16_t(tag), 0);
    image.needsRender.redraw();
    image.setNeedsDisplayInRect(nullptr);
    redrawRangeBox(image);
    image.setModified(true);
}

std::vector<UtilMenuItem> filterMenuItems(BioImage& image)
{
    const bool sized = image.displayFilter == 8 || image.displayFilter == 10;
    const std::string n = sized ? stringf("%d", image.displayFilterSize) : std::string("N");
    std::vector<UtilMenuItem> items = {
        {"none", 0},
        {"smooth 3x3", 1},
        {"gaussian 3x3", 5},
        {"gaussian " + n + "x" + n + "...", 10},
        {"mean 3x3", 2},
        {"mean " + n + "x" + n + "...", 8},
        {"median 3x3", 6},
        {"median 5x5", 9},
        {"sharpen 3x3", 3},
    };
    items.push_back({});
    items.back().separator = true;
    items.push_back({"remove outlier...", 100});
    items.back().checked = currentOutlier(image).radius > 0;
    // Outliers are removed from stored values, not from computed (ratio) ones.
    items.back().enabled = !BioImage::isComputedDisplayMode(image.displayMode(), false);
    // Reading the preference stores its default when it was never set.
    const bool interpolate = interpolatePixels();
    Pref(kv::Value("BioImageInterpolatePixels")).setValue(kv::Value(interpolate));
    items.push_back({"interpolate screen pixels", 31099});
    items.back().checked = interpolate;
    items.back().toolTip = "interpolate pixels on display";
    for (UtilMenuItem& i : items)
        if (!i.separator)
            i.action = UtilMenuItem::filterAction;
    return items;
}

std::int32_t kernelSizeFromAnswer(const std::string& answer)
{
    const long n = std::strtol(answer.c_str(), nullptr, 10);
    return n < 5 ? 4 : std::int32_t(std::min<long>(n, 128));
}

bool popupFilterAction(BioImage& image, long tag)
{
    if (tag == 8 || tag == 10) {
        const int proposed = image.displayFilterSize < 5 ? 4 : image.displayFilterSize;
        const std::optional<std::string> answer =
            BioImageUtilDlg::runTextInputDialog ? BioImageUtilDlg::runTextInputDialog("n of nxn?", stringf("%d", proposed))
                                                : std::nullopt;
        if (!answer)
            return false;
        image.displayFilter = std::int32_t(tag);
        image.displayFilterSize = kernelSizeFromAnswer(*answer);
    } else if (tag == 100) {
        switchOutlierRemoval(image);
    } else if (tag == 31099) {
        Pref(kv::Value("BioImageInterpolatePixels")).setValue(kv::Value(!interpolatePixels()));
        image.setNeedsDisplayInRect(nullptr);
        return false;
    } else {
        if (tag < 0 || tag == image.displayFilter)
            return false;
        image.displayFilter = std::int32_t(tag);
    }
    redrawImage(image);
    // The frames are read otherwise now: the ROI time courses are measured again.
    image.refreshAfterDataChange();
    image.setModified(true);
    return true;
}

namespace {

// Whether the frame carries the channels of the ratio experiment (not one of
// its auxiliary frames).
bool isRatioDataFrame(const BioImage& image, std::int64_t f)
{
    if ((image.expFlags & Fura2Exp::expDark) && f == 0)
        return true;
    std::int64_t last = image.frameCount() - 1;
    if (image.lastF2 && image.wavelengthCount == 1)
        --last;
    return f >= image.auxFrameCount() && f <= last;
}

} // namespace

std::vector<UtilMenuItem> displayModeItems(BioImage& image)
{
    if (!image.isDisplayModeAvailable(image.displayMode()) || (image.displayMode() == 8 && image.wavelengthCount < 3))
        image.setDisplayMode(0, false);
    const int w = image.wavelengthCount;
    const BioImage::RatioParams& r = image.ratioParams;
    std::vector<UtilMenuItem> items;
    if (w >= 3)
        items.push_back({"RGB", 8});
    items.push_back({"Raw", 0});
    const bool channels = w >= 2 && isRatioDataFrame(image, image.currentFrame);
    if (channels) {
        items.push_back({"Merge", 5});
        items.push_back({"F1", 1});
        items.push_back({"F2", 2});
        if (w >= 3)
            items.push_back({"F3 (ext1)", 7});
        if (w >= 4)
            items.push_back({"F4 (ext2)", 12});
        if (w >= 5)
            items.push_back({"F5", 18});
    }
    const bool ratioF2 = r.f0mode <= 3 || (!image.firstF2 && !image.lastF2 && w <= 1);
    const bool pairing = w >= 4 && (r.calcF3F4 == 1 || r.calcF3F4 == 2);
    const std::string pair = r.calcF3F4 == 1 ? "F3/F4" : "F4/F3";
    // The ratio modes, then the same set of ratio-intensity modes.
    auto addRatios = [&](const std::string& base, long first, long f2, long f3, long f4, long paired) {
        items.push_back({base, first});
        if (!channels)
            return;
        if (ratioF2)
            items.push_back({base + " F2", f2});
        if (w >= 3 && r.calcF3ratio)
            items.push_back({base + " F3", f3});
        if (w >= 4 && r.calcF4ratio)
            items.push_back({base + " F4", f4});
        if (pairing)
            items.push_back({base + " " + pair, paired});
    };
    addRatios("Ratio", 3, 6, 10, 11, 9);
    addRatios("Ratio-Intensity", 13, 14, 16, 17, 15);
    items.push_back({"Mask", 4});
    items.back().enabled = validateFrameMasks(image);
    for (UtilMenuItem& i : items)
        i.checked = i.tag == image.displayMode();
    return items;
}

ChannelSwitchState channelSwitchState(const BioImage& image)
{
    ChannelSwitchState s;
    const int p = image.displayChannelCount(image.currentFrame, image.displayMode());
    const std::int32_t m = image.displayMode();
    const bool merged = m == 5 && image.wavelengthCount > 1;
    const bool active = m != 0 && !merged;
    const bool ratioFew = m != 3 || p < 2;
    s.shown[ChannelSwitchState::f1f2] = p == 2 && !(ratioFew && active);
    s.shown[ChannelSwitchState::f1f2f3] = p == 3 && m != 8 && !(ratioFew && active);
    s.shown[ChannelSwitchState::f1f2f3f4] = p == 4 && m != 8 && !active;
    s.shown[ChannelSwitchState::f12345] = p >= 5 && m != 8 && !active;
    s.shown[ChannelSwitchState::rgb] = m == 8;
    // RGB shows one picture of three channels: its R, G and B switches each
    // show their channel, so that the current one stands out.
    const int switches = m == 8 ? std::min(image.wavelengthCount, 3) : std::min(p, 5);
    for (int c = 0; c < switches; ++c) {
        int state = c == image.selectedDisplayChannel ? 2 : 1;
        if (merged && !image.channelSwitches[c])
            state = 0;
        s.state[std::size_t(c)] = state;
    }
    return s;
}

std::vector<int> channelSwitchTags(int c)
{
    switch (c) {
    case 0: return {1011, 1021, 1031, 1041, 1001};
    case 1: return {1012, 1022, 1032, 1042, 1002};
    case 2: return {1023, 1033, 1043, 1003};
    case 3: return {1034, 1044};
    case 4: return {1045};
    default: return {};
    }
}

std::vector<int> channelNameTags(int c)
{
    switch (c) {
    case 0: return {1031, 1021, 1011};
    case 1: return {1032, 1022, 1012};
    case 2: return {1033, 1023};
    case 3: return {1034};
    default: return {};
    }
}
