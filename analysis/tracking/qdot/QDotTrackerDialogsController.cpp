// The QDot tracker's two dialogs on Qt and the tracker's installation: the
// tracker dialog previews the spots the current threshold finds in the
// current frame and tracks the sequence on OK; the options dialog limits the
// drawn track points to the recent frames. Installed at start: the sequence's
// commands, its reader of block 13 and the preference file's default record.
#include <cmath>

#include "analysis/tracking/qdot/QDotEngine.h"
#include "analysis/tracking/qdot/QDotTracker.h"
#include "foundation/PreferenceFile.h"
#include "foundation/dialogs.h"
#include "foundation/nalvoExtension.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/sequence/SeqImageTracker.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/status.h"

namespace {

struct FieldSpec {
    long tag;
    bool integer;
    const char* format;
    double low, high;
    float step;
};

constexpr FieldSpec kFields[] = {
    {10, false, "%.2f", 0, 1000, 0.1f},   {11, true, "", -134217727, 134217727, 1},
    {12, false, "%.5f", 0, 1000, 0.01f},  {13, false, "%.2f", 0, 1000, 0.1f},
    {14, false, "%.1f", 0, 100000, 1},    {15, false, "%.0f", 0, 1000, 1},
    {16, false, "%.2f", 0.01, 2, 0.01f},
};

// The tracker dialog's window: each field slides in its own steps and range.
class QdotTrackerDialog : public windowT {
public:
    void prepareSlideEdit(kv::host::View* control) override
    {
        if (!control || !BioImageUtilDlg::applySlideEdit)
            return;
        for (const FieldSpec& f : kFields)
            if (f.tag == control->tag()) {
                BioImageUtilDlg::SlideEditSettings e;
                e.isInteger = f.integer;
                e.isLinear = true;
                e.step = f.step;
                e.minValue = f.low;
                e.maxValue = f.high;
                e.format = f.format;
                BioImageUtilDlg::applySlideEdit(control, e);
            }
    }
};

float* realField(QdotTrackerParamT& p, long tag)
{
    switch (tag) {
    case 10: return &p.threshold;
    case 12: return &p.initialD;
    case 13: return &p.pixelWidth;
    case 14: return &p.frameInterval;
    case 15: return &p.wavelength;
    case 16: return &p.numericalAperture;
    default: return nullptr;
    }
}

// The image window becomes the key window again once the dialog has gone (as
// the system does for a closed panel), so its menus follow it.
void refocus(SeqImageQdotTracker& image)
{
    if (kv::host::DialogHost* host = kv::host::dialogHost())
        if (kv::host::Window* w = image.window())
            host->makeKeyAndOrderFront(w);
}

void preview(QDotEngineT& engine, SeqImageQdotTracker& image, QDotTrackerT& result)
{
    result.previewing = true;
    engine.setup(image, result);
    readFrameAsFloat(image, engine.frame, image.currentFrame, 0, 0, 0);
    engine.detectSpots(result.param.threshold, image.currentFrame, result.previewObjets);
    image.setNeedsDisplayInRect(nullptr);
}

int runTrackerDialog(SeqImageQdotTracker& image)
{
    // An earlier result gives its parameters to the defaults; its tracks
    // come back when the dialog is cancelled.
    std::unique_ptr<SeqImageQdotTracker::QdotResult> earlier = std::move(image.trackerResult);
    if (auto* old = dynamic_cast<QDotTrackerT*>(earlier.get()))
        old->packParamRecord(qdotDefaultParams().data());
    auto made = std::make_unique<QDotTrackerT>(&image);
    QDotTrackerT& result = *made;
    if (qdotDefaultParamsValid())
        result.applyParamRecord(qdotDefaultParams().data(), true);
    // The frame interval the file carries, not that of the file tracked before
    // (nor the constructor's 75 ms): D follows from it. An image without one
    // keeps the earlier run's.
    result.param.frameInterval = qdotStartingFrameInterval(image, result.param.frameInterval);
    image.trackerResult = std::move(made);
    QDotEngineT engine;
    engine.parameters = &result.param;
    engine.neighbourhood = 24;

    QdotTrackerDialog dialog;
    auto* controller = new wincNS;
    if (dialog.loadNibWindow("DialogQdotTracker", controller, nullptr, nullptr, 0) != 0 || !controller->widget()) {
        image.trackerResult = std::move(earlier);
        return kStatusError;
    }
    if (kv::host::Window* w = dialog.window()) {
        if (kv::host::Window* iw = image.window())
            moveWindowSideBySide(w, iw, 0, 0, true);
        if (!w->isVisible())
            w->show();
    }
    QdotTrackerParamT& p = result.param;
    for (const FieldSpec& f : kFields) {
        if (f.integer)
            dialog.setItemInteger(f.tag, p.maxFrameGap);
        else if (float* v = realField(p, f.tag))
            dialog.setItemText(f.tag, f.format, double(*v));
    }
    auto readFields = [&] {
        if (kv::host::DialogHost* host = kv::host::dialogHost(); host && dialog.window())
            host->makeFirstResponderSelf(dialog.window());
        p.maxFrameGap = std::int32_t(std::lround(dialog.itemDoubleValue(11)));
        for (long tag : {12L, 13L, 14L, 10L, 15L, 16L})
            *realField(p, tag) = float(dialog.itemDoubleValue(tag));
    };
    long tag = 0;
    preview(engine, image, result);
    // Every tagged control ends a turn of the panel; a field ends it when its
    // editing ends (Return or leaving it).
    const auto anyTag = [](long t, const kv::host::ModalEvent&) { return t; };
    for (;;) {
        tag = runModalPanel(dialog.window(), nullptr, anyTag, nullptr);
        if (tag == 11 || tag == 12 || tag == 13 || tag == 14)
            continue;  // these do not change the preview
        if (tag == 2 || tag == 0) {
            // Cancel: the earlier result (or none) is the image's again.
            dialog.close();
            refocus(image);
            image.trackerResult = std::move(earlier);
            image.setNeedsDisplayInRect(nullptr);
            return kStatusCancelled;
        }
        readFields();
        if (tag == 1)
            break;
        preview(engine, image, result);
    }
    dialog.close();
    refocus(image);
    result.previewing = false;
    result.packParamRecord(qdotDefaultParams().data());
    const int status = engine.track(image, result);
    if (status == 0)
        result.analyse();
    image.needsRender = 1;
    image.setNeedsDisplayInRect(nullptr);
    result.showView();
    return status;
}

// The options dialog ends with OK (1) or Cancel (2) only.
long qdotOptionsDialogFilter(long tag, const kv::host::ModalEvent&) { return tag == 1 || tag == 2 ? tag : 0; }

int runOptionsDialog(SeqImageQdotTracker& image)
{
    windowT dialog;
    auto* controller = new wincNS;
    if (dialog.loadNibWindow("DialogQdotTrackerOptions", controller, nullptr, nullptr, 0) != 0 ||
        !controller->widget())
        return kStatusError;
    dialog.setItemInteger(10, image.showRecentOnly ? 1 : 0);
    dialog.setItemInteger(11, image.recentFrames);
    // a sheet on the image window
    kv::host::Window* parent = image.window();
    const long tag = dialog.window() ? runModalPanel(dialog.window(), parent, qdotOptionsDialogFilter, nullptr) : 0;
    if (tag == 1) {
        if (kv::host::DialogHost* host = kv::host::dialogHost(); host && dialog.window())
            host->makeFirstResponderSelf(dialog.window());
        image.showRecentOnly = dialog.isItemChecked(10);
        image.recentFrames = std::int32_t(std::lround(dialog.itemDoubleValue(11)));
        image.needsRender = 1;
        image.setNeedsDisplayInRect(nullptr);
    }
    dialog.close();
    return 0;
}

void installQdotTracker()
{
    SeqImageQdotTracker::QdotHooks& hooks = SeqImageQdotTracker::qdotHooks();
    hooks.runTrackerDialog = runTrackerDialog;
    hooks.runOptionsDialog = runOptionsDialog;
    hooks.readResultBlock = [](SeqImageQdotTracker& image, const std::uint8_t* payload, std::size_t length,
                               bool native) { return readQdotTrackerBlock(image, payload, length, native); };
    hooks.manualTrackingKey = QDotTrackerT::manualTrackingKey;
    PreferenceRecord r;
    r.id = 2500;
    r.size = QDotTrackerT::recordSize;
    r.rule = PrefRecordRule::ExactSize;
    r.write = [](kv::Bytes& block) {
        const std::vector<std::uint8_t> bytes = qdotDefaultParamsToResource();
        block.assign(bytes.begin(), bytes.end());
        return true;
    };
    r.read = [](const kv::Bytes& block) { qdotDefaultParamsFromResource(block.data(), block.size()); };
    addPreferenceRecord(std::move(r));
}

}  // namespace

bool kdQdotTrackerInstalled = (installQdotTracker(), true);
