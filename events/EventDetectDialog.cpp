// The event detection dialog.
#include "events/EventDetectDialog.h"
#include "ad/EventDetectAD.h"

#include <algorithm>
#include <cmath>

#include "element/timeUnitTable.h"
#include "foundation/alert.h"
#include "foundation/dialogs.h"
#include "foundation/messageT.h"
#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "image/document/BioImageUtilDlg.h"
#include "platform/dialogHost.h"
#include "platform/host.h"
#include "platform/status.h"

// Runs the modal window that edits one detector's settings and starts its detection. Opening fills
// the items from the detector; then the modal loop passes each item's tag to a single handler,
// which writes the value into the detector, marks the result stale where the setting matters and
// refreshes the dependent items. Since the detector changes while the window is open, a record of
// its parameters is taken beforehand for Cancel to restore. The window's place lives in static
// members and so outlasts each dialog. The last function connects the dialog and the Igor export
// to the detector class.
double EventDetectDialog::savedX = -10000;
// -10000 stands for no place saved yet: open() uses the saved point only when savedY is above
// -100.
double EventDetectDialog::savedY = -10000;

namespace {

// Each of the four sets owns nine tags from 26 to 61: k = 0 is its switch, 1 to 6 its values, 7
// the event count and 8 the colour well. Set 2, value 3 gives 26 + 18 + 3 = 47. handleItem() and
// prepareSlideEdit() undo this sum with a division and remainder by 9, so all three must change
// together.
constexpr long setItem(int b, int k) { return 26 + 9 * b + k; }

} // namespace

// The hook lives in a function-local static, so it exists on first use whatever the order of
// static initialisation. Left empty, the window is loaded with a null controller.
std::function<windowControllerT*()>& EventDetectDialog::makeController()
{
    static std::function<windowControllerT*()> f;
    return f;
}

// The picker edits the three values in place and returns true when the new colour is to be taken.
std::function<bool(std::uint16_t rgb[3])>& EventDetectDialog::colourPicker()
{
    static std::function<bool(std::uint16_t rgb[3])> f;
    return f;
}

std::function<void(kv::host::View*, const std::uint16_t rgb[3])>& EventDetectDialog::showWellColour()
{
    static std::function<void(kv::host::View*, const std::uint16_t rgb[3])> f;
    return f;
}

// Only the low byte of m is kept as the mode. The apply value is later used as a bit mask on it:
// open() hides items 202 and 9999 when the two share no bit.
EventDetectDialog::EventDetectDialog(EventDetect* d, int m, int apply) : detector(d), mode(m & 0xFF), showApplyAll(apply)
{
    loadNibWindow("DialogEventDetect", makeController() ? makeController()() : nullptr, nullptr,
                  "electrophysiology.html#eventDetect");
}

// Code 31154 goes to the detector's owner window, whose answer is returned; without an owner or
// detector it falls through to windowT. The menu query answers 0 for Copy even when there is no
// table to copy.
int EventDetectDialog::message(messageT* m)
{
    if (m && m->code == 31154 && detector)
        if (windowT* owner = detector->ownerWindow())
            return owner->message(m);
    // Edit > Copy copies the tables of all sets, as item 2000 does.
    if (m && m->code == msgCopy && detector) {
        copyTables();
        return 0;
    }
    if (m && m->code == msgMenuQuery && m->param1 == msgCopy && detector)
        return 0;
    return windowT::message(m);
}

// A missing window or tag is passed over silently, so callers may name items that a layout does
// not have.
void EventDetectDialog::show(long tag, bool shown)
{
    if (kv::host::View* root = contentView())
        if (kv::host::View* v = root->viewWithTag(tag))
            v->setHidden(!shown);
}

void EventDetectDialog::enable(long tag, bool enabled)
{
    if (kv::host::View* root = contentView())
        if (kv::host::View* v = root->viewWithTag(tag))
            setControlEnabled(enabled, v);
}

void EventDetectDialog::setField(long tag, const char* format, double v)
{
    setItemString(tag, stringf(kv::FormatString(format), v));
}

void EventDetectDialog::open()
{
    EventDetect& d = *detector;
    kv::host::Window* w = window();
    if (w) {
        windowT* owner = d.ownerWindow();
        // Beside the trace's window, at its right where the screen has room;
        // kept on the screen, it covers none of that window's title bar and
        // menus (pushed back over the window it hid them).
        if (savedX < 1000 && owner && owner->window())
            w->openBeside(owner->window());
        // Comes after openBeside() so that a saved place wins over the place beside the owner.
        if (savedY > -100) {
            // The saved point is the content's: the frame goes where the
            // content lands there, so that a dialog never creeps by its border.
            const double H = std::abs(w->screenFrame().h);
            // The saved top is measured downwards from the screen's top while the frame's point
            // counts upwards, hence H - savedY.
            w->setFrameTopLeftPoint(savedX, H - savedY);
            const windowRect landed = contentRectTopLeft();
            // Moves the frame back by the border just measured: with savedX 100 and the content
            // landing at 108, the frame goes to 100 - 8 = 92, which puts the content at 100.
            w->setFrameTopLeftPoint(savedX - (landed.left() - savedX), H - (savedY - (landed.top() - savedY)));
            keepOnScreen(false);
        }
        w->setTitle(stringf("Event Detect (%@)", d.sourceName()));
    }
    for (int b = 0; b < 4; ++b) {
        setItemInteger(301 + b, d.sets[b].hysteresis ? 1 : 0);
        setItemInteger(310 + b, d.sets[b].relative ? 1 : 0);
    }
    if ((mode & showApplyAll) == 0) {
        show(202, false);
        show(9999, false);
    }
    if (d.channelCount() <= 1) {
        show(10, false);
        show(11, false);
    }
    if (d.traceCount() <= 1) {
        show(200, false);
        show(201, false);
    }
    const vec2<double> shown = d.visibleTimeRange();
    setItemText(17, "%.2f-%.2f sec", shown.x, shown.y);
    setField(411, "%.2f", d.baseline.excludeFraction);
    fillFields();
    refreshDependents();
}

void EventDetectDialog::fillFields()
{
    EventDetect& d = *detector;
    // The inner max keeps the clamp's upper bound from falling below 0 when there are no traces;
    // the trace is then 0 and the field, counted from 1, shows 1.
    d.trace = std::clamp(d.trace, 0, std::max(d.traceCount() - 1, 0));
    setItemInteger(201, d.trace + 1);
    updateMethodPanel();
    for (int b = 0; b < 4; ++b) {
        EventDetect::Set& s = d.sets[b];
        // In mode 1 set b stands for channel b, so sets past the last channel are switched off and
        // greyed: with two channels, sets 2 and 3.
        if (mode == 1 && b >= d.channelCount()) {
            s.enabled = false;
            for (int k = 0; k <= 7; ++k)
                enable(setItem(b, k), false);
            enable(101 + b, false);
            enable(301 + b, false);
            enable(310 + b, false);
            show(setItem(b, 8), false);
        }
        setItemInteger(setItem(b, 0), s.enabled ? 1 : 0);
        if (d.setsFixed())
            enable(setItem(b, 0), false);
        // The order must match the tags k = 1 to 6 and the reads in readAllFields(), or a value
        // would come back into another parameter.
        const double values[6] = {s.threshold, s.minWidthMs, s.slopeWindowMs, s.endLevel, s.peakAvgBeforeMs,
                                  s.peakAvgAfterMs};
        for (int k = 0; k < 6; ++k)
            setField(setItem(b, k + 1), "%g", values[k]);
        setField(101 + b, "%g", s.spareMs);
        setItemInteger(301 + b, s.hysteresis ? 1 : 0);
        setItemInteger(310 + b, s.relative ? 1 : 0);
    }
}

// Runs at opening and after each handled item that does not end the dialog, so it must be harmless
// to repeat. It also writes to the detector: the channel is clamped here, which lets handleItem()
// store a typed channel unchecked.
void EventDetectDialog::refreshDependents()
{
    EventDetect& d = *detector;
    d.channel = std::clamp(d.channel, 0, std::max(d.channelCount() - 1, 0));
    setItemInteger(11, d.channel + 1);
    // The channel decides between the first two sets: channel 0 turns on set 0 alone, channel 1
    // set 1 alone, and a higher channel turns both off.
    if (mode == 1) {
        d.sets[0].enabled = d.channel == 0;
        d.sets[1].enabled = d.channel == 1;
        setItemInteger(setItem(0, 0), d.sets[0].enabled ? 1 : 0);
        setItemInteger(setItem(1, 0), d.sets[1].enabled ? 1 : 0);
    }
    const std::string unit = d.unitText();
    setItemString(7, unit.empty() ? std::string() : "[" + unit + "]");
    setItemInteger(18, (d.displayFlags & 1) ? 1 : 0);
    setItemInteger(20, (d.displayFlags & 2) ? 1 : 0);
    // The switch shows on only if flag 4 is set and the bin spans at least 100 samples. With 0.05
    // ms per sample the limit is 5 ms, so a 4 ms bin shows it off while the flag stays set.
    setItemInteger(67, (d.displayFlags & 4) && d.rateBinMs >= 100 * d.timeForSampleCount(1) ? 1 : 0);
    setItemInteger(15, d.originAtTraceStart ? 1 : 0);
    setItemInteger(16, d.originAtTraceStart ? 0 : 1);
    enable(71, d.displayFlags != 0);
    // The baseline and threshold switches are the program's preferences, shared by every detection.
    setItemInteger(71, Pref(EventDetect::showBaselineKey, kv::Value(false)).boolForKey(false) ? 1 : 0);
    setItemInteger(72, Pref(EventDetect::showThresholdKey, kv::Value(false)).boolForKey(false) ? 1 : 0);
    for (int b = 0; b < 4; ++b) {
        const std::size_t n = d.sets[b].events.size();
        setItemString(setItem(b, 7), n < 1 ? std::string("-") : stringf("%d", int(n)));
        if (showWellColour())
            if (kv::host::View* root = contentView())
                if (kv::host::View* well = root->viewWithTag(setItem(b, 8)))
                    showWellColour()(well, d.sets[b].colour);
    }
    // hasResult enables either item 1, which detects, or item 21, which closes the dialog. Any
    // change that clears the flag therefore asks for a new detection first.
    enable(1, !d.hasResult);
    enable(21, d.hasResult);
}

// Fits the shared fields to the baseline method: item 64 holds the window, the iterations or the
// fixed value, and methods 4 and 5 add the rows for weight and smooth factor. handleItem() must
// read item 64 by the same split.
void EventDetectDialog::updateMethodPanel()
{
    EventDetect& d = *detector;
    EventDetect::Baseline& B = d.baseline;
    setItemInteger(402, B.twoPass ? 1 : 0);
    setItemInteger(410, B.autoExclude ? 1 : 0);
    show(411, B.method != 3 && B.autoExclude);
    setItemInteger(405, B.method + 1);  // the pop-up's items carry the tags 0..5 in order
    bool shown[3] = {true, false, false};
    switch (B.method) {
    case 0:
    case 1:
        // Written as a negation so that NaN is replaced too. The default is a tenth of the
        // samples, at most 100: 500 samples give the time of 50, 5000 that of 100. It is stored in
        // the detector, not just shown.
        if (!(B.windowMs > 0))
            B.windowMs = d.timeForSampleCount(std::min<std::int64_t>(d.sampleCount() / 10, 100));
        setItemString(406, "detect window");
        setField(64, "%.3f", B.windowMs);
        setItemString(65, "[ms]");
        break;
    case 2:
        setItemString(406, "iteration");
        setItemText(64, "%d", int(B.iterations));
        setItemString(65, "");
        break;
    case 3: {
        const std::string unit = d.unitText();
        setItemString(406, "fix value");
        setField(64, "%.3f", B.fixedValue);
        setItemString(65, unit.empty() ? std::string() : "[" + unit + "]");
        break;
    }
    default:
        setItemString(406, "iteration");
        setItemText(64, "%d", int(B.iterations));
        setItemString(65, "");
        setItemString(407, "weight");
        // The clamp affects only the text shown; the stored weight stays as it is.
        setField(12, "%.2f", std::clamp(B.weight, 1e-5, 0.99999));
        setItemString(408, "[0..1]");
        setItemString(403, "smooth factor");
        setField(404, "%.1e", B.smoothFactor);
        setItemString(409, "");
        shown[1] = shown[2] = true;
        break;
    }
    // The rows table is read as three tags per row, so row r takes entries 3r to 3r + 2. Row 0 is
    // shown for every method.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            show(rows[3 * r + k], shown[r]);
}

// Starts from a wide linear range and narrows it by tag. Without a control, a detector or the
// applySlideEdit hook nothing happens.
void EventDetectDialog::prepareSlideEdit(kv::host::View* control)
{
    if (!control || !BioImageUtilDlg::applySlideEdit || !detector)
        return;
    const long tag = control->tag();
    const int method = detector->baseline.method;
    BioImageUtilDlg::SlideEditSettings e;
    e.isInteger = false;
    e.isLinear = true;
    e.step = 1;
    e.format = "%g";
    e.minValue = -134217727;
    e.maxValue = 134217727;
    if (tag == 11) {
        e.isInteger = true;
        e.minValue = 1;
        e.maxValue = 8;
        e.format.clear();
    } else if (tag == 201) {
        e.isInteger = true;
        e.minValue = 1;
        e.maxValue = 32767;
        e.format.clear();
    } else if (tag == 404) {
        e.isLinear = false;
        e.minValue = method >= 4 ? 0.1 : -1e22;
        e.maxValue = method >= 4 ? 1e20 : 1e22;
        e.format = "%.1e";
    } else if (tag == 411) {
        e.minValue = 0.01;
        e.maxValue = 1;
        e.step = 0.1f;
        e.format = "%.2f";
    } else if (tag == 12) {
        e.minValue = 1e-5;
        e.maxValue = 0.99999;
        e.step = 0.01f;
        e.format = "%.4f";
    } else if (tag == 64) {
        switch (method) {
        case 0:
        case 1:
            e.isLinear = false;
            e.minValue = 0.001;
            e.maxValue = 1e6;
            break;
        case 2: e.isInteger = true; e.minValue = e.maxValue = 1; e.format.clear(); break;
        case 3: e.isInteger = true; e.minValue = 2; e.maxValue = 1e5; e.format.clear(); break;
        default: e.isInteger = true; e.minValue = 1; e.maxValue = 20; e.format.clear(); break;
        }
    } else if (!((tag >= 27 && tag <= 61 && (tag - 26) % 9 >= 1 && (tag - 26) % 9 <= 6) || (tag >= 101 && tag <= 104))) {
        // Left for tags that are not number fields. Tag 47 passes, as (47 - 26) % 9 = 3 is a
        // value; tag 44 gives 0, a set's switch, and ends here.
        return;
    }
    BioImageUtilDlg::applySlideEdit(control, e);
}

// Takes over the fields of all four sets, whichever item caused the call, and notes the content's
// top left corner, the same point that open() restores.
void EventDetectDialog::readAllFields()
{
    EventDetect& d = *detector;
    if (window()) {
        const windowRect r = contentRectTopLeft();
        savedX = r.left();
        savedY = r.top();
    }
    // Durations cannot be negative, so -2 is stored as 0. The threshold and the end level bypass
    // this, as they may lie below zero.
    auto nonNegative = [](double v) { return float(v < 0 ? 0 : v); };
    for (int b = 3; b >= 0; --b) {
        EventDetect::Set& s = d.sets[b];
        s.enabled = isItemChecked(setItem(b, 0));
        s.threshold = float(itemDoubleValue(setItem(b, 1)));
        s.minWidthMs = nonNegative(itemDoubleValue(setItem(b, 2)));
        s.slopeWindowMs = nonNegative(itemDoubleValue(setItem(b, 3)));
        s.endLevel = float(itemDoubleValue(setItem(b, 4)));
        s.peakAvgBeforeMs = nonNegative(itemDoubleValue(setItem(b, 5)));
        s.peakAvgAfterMs = nonNegative(itemDoubleValue(setItem(b, 6)));
        s.spareMs = nonNegative(itemDoubleValue(101 + b));
        s.hysteresis = isItemChecked(301 + b);
        // Hysteresis and relative exclude each other; if both boxes are ticked, hysteresis wins.
        s.relative = !s.hysteresis && isItemChecked(310 + b);
    }
    d.baseline.excludeFraction = itemDoubleValue(411);
}

// For changes to the baseline's settings, which must drop the baseline along with the result. A
// change to a set clears hasResult alone.
void EventDetectDialog::detectorChanged()
{
    detector->hasResult = false;
    detector->resetBaseline();
}

// Refuses a channel out of range before touching the old result; with no channels at all, channel
// 0 is already refused. A non-zero status is shown to the user by handleItem().
int EventDetectDialog::detect()
{
    EventDetect& d = *detector;
    if (d.channel >= d.channelCount())
        return kStatusError;
    d.resetBaseline();
    d.resetScanAll();
    d.hasResult = d.unsaved = false;
    kv::host::DialogHost* host = kv::host::dialogHost();
    if (host)
        host->setCursor(nullptr, 8000);
    // Both ends are inclusive: from the trace's start, 1000 samples give 0 to 999; otherwise the
    // range is what the window shows.
    const std::int64_t first = d.originAtTraceStart ? 0 : d.firstVisibleSample();
    const std::int64_t last = d.originAtTraceStart ? d.sampleCount() - 1 : d.lastVisibleSample();
    const int st = d.detectRange(first, last, false, true);
    // The owner hears of the detection only when it succeeded. The message carries the detector's
    // address as an integer and lives on the stack, so it holds only during the call.
    if (st == 0)
        if (windowT* owner = d.ownerWindow()) {
            messageT m;
            m.code = 31076;
            m.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(&d));
            owner->message(&m);
        }
    d.setNeedsDisplay();
    if (host)
        host->setCursor(nullptr, 0);
    return st;
}

// The clipboard is cleared only once there is text to put in, so copying without tables keeps its
// former content.
void EventDetectDialog::copyTables()
{
    const std::string text = detector->allSetsText();
    kv::host::Host* h = kv::host::host();
    kv::host::Pasteboard* board = h ? h->generalPasteboard() : nullptr;
    if (text.empty() || !board)
        return;
    board->clear();
    board->write({kv::host::PasteboardWriter::ofText(text)});
}

// Flips the rate display and, when turning it on, asks for bin and divisor in a small modal panel.
// Cancelling that panel keeps the old values but leaves the display on.
void EventDetectDialog::rateSettings()
{
    EventDetect& d = *detector;
    const bool wasOn = (d.displayFlags & 4) != 0;
    d.displayFlags ^= 4;
    if (wasOn)
        return;
    setItemInteger(67, 1);
    windowT sub("DialogEventDetectPulseCount");
    if (!sub.hasController())
        return;
    // The bin is kept in milliseconds but edited in seconds: 250 ms shows as 0.25, and 0.25 is
    // read back as 250. The value offered is never below 100 samples.
    sub.setItemText(6, "%.2f", std::max<double>(d.rateBinMs, 100 * d.timeForSampleCount(1)) / 1000);
    sub.setItemText(8, "%.2f", double(d.rateDivisor));
    const long end = runModalPanel(sub.window(), window(), [](long tag, const kv::host::ModalEvent&) {
        return tag == 1 || tag == 2 ? tag : 0;
    }, nullptr);
    if (end == 1) {
        d.rateBinMs = std::int32_t(std::trunc(sub.itemDoubleValue(6) * 1000));
        d.rateDivisor = float(sub.itemDoubleValue(8));
    }
    if (kv::host::Window* w = sub.window())
        w->orderOut();
    if (d.hasResult)
        d.setNeedsDisplay();
}

// Handles one item by its tag. A non-zero return is the tag that ends the modal loop and that
// run() turns into a status; 0 keeps the dialog open after the dependent items are refreshed.
long EventDetectDialog::handleItem(long item)
{
    EventDetect& d = *detector;
    const bool hadResult = d.hasResult;
    int st = 0;
    long end = 0;
    const int method = d.baseline.method;
    switch (item) {
    case 1:
    case 21:
    case 69:
    case 9999:
        // These buttons act on what the fields show now, even if an edited field has not yet sent
        // its own notice.
        readAllFields();
        if (item == 21 || item == 9999)
            end = item;
        else if (item == 69)
            d.paramsToRecord(EventDetect::defaultParams().data(), true);
        else
            st = detect();
        break;
    case 2:
        // Cancel puts back the parameters first and the result flag last, so the flag has its
        // value from before opening whatever the restore does to it.
        d.paramsFromRecord(backup.data(), true);
        d.hasResult = backupHasResult;
        return 2;
    case 11:
        d.channel = int(itemDoubleValue(11)) - 1;
        d.hasResult = false;
        d.setNeedsDisplay();
        break;
    case 12:
        if (method >= 4)
            d.baseline.weight = itemDoubleValue(12);
        detectorChanged();
        break;
    case 15:
    case 16: {
        const bool origin = item == 15;
        // Clicking the choice already in force keeps the result.
        if (origin != d.originAtTraceStart)
            d.hasResult = false;
        d.originAtTraceStart = origin;
        break;
    }
    case 18:
    case 20:
        d.displayFlags ^= item == 18 ? 1 : 2;
        if (d.hasResult)
            d.setNeedsDisplay();
        break;
    case 25:
        d.resetParameters();
        fillFields();
        break;
    case 64:
        // Must follow the same split by method as updateMethodPanel(), since item 64 is one field
        // for three settings.
        if (method == 2 || method >= 4)
            d.baseline.iterations = std::int32_t(std::trunc(itemDoubleValue(64)));
        else if (method <= 1)
            d.baseline.windowMs = itemDoubleValue(64);
        else
            d.baseline.fixedValue = itemDoubleValue(64);
        detectorChanged();
        break;
    case 65:
    case 403:
    case 406:
    case 407:
    case 408:
    case 409: detectorChanged(); break;
    case 404:
        if (method >= 4)
            d.baseline.smoothFactor = itemDoubleValue(404);
        detectorChanged();
        break;
    case 405:
        // The pop-up counts from 1, so its value 3 is method 2. The clamp turns a 0 into method 0
        // instead of -1.
        if (kv::host::DialogHost* host = kv::host::dialogHost())
            if (kv::host::View* root = contentView())
                if (kv::host::View* popup = root->viewWithTag(405))
                    d.baseline.method = std::clamp(int(host->integerValue(popup)) - 1, 0, 5);
        updateMethodPanel();
        detectorChanged();
        break;
    case 402:
    case 410: {
        // Like the fields, a switch that changes the baseline's setting makes the result stale.
        bool& on = item == 402 ? d.baseline.twoPass : d.baseline.autoExclude;
        const bool now = isItemChecked(item);
        const bool changed = now != on;
        on = now;
        if (item == 410)
            updateMethodPanel();
        if (changed)
            detectorChanged();
        break;
    }
    case 67: rateSettings(); break;
    case 71:
    case 72:
        Pref(item == 71 ? EventDetect::showBaselineKey : EventDetect::showThresholdKey)
            .setValue(kv::Value(isItemChecked(item)));
        d.setNeedsDisplay();
        break;
    case 201:
        d.trace = std::clamp(int(itemDoubleValue(201)) - 1, 0, std::max(d.traceCount() - 1, 0));
        d.hasResult = false;
        d.setNeedsDisplay();
        break;
    case 2000: copyTables(); break;
    default:
        if ((item >= 301 && item <= 304) || (item >= 310 && item <= 313)) {
            d.hasResult = false;
            // The two groups of boxes lie nine tags apart: ticking 302 unticks 311, and the other
            // way round. Only the boxes change here; the sets take them over in readAllFields().
            if (isItemChecked(item))
                setItemInteger(item <= 304 ? item + 9 : item - 9, 0);
        } else if (item >= 26 && item <= 61 && (item - 26) % 9 == 8) {
            // Well tags leave remainder 8: for 43, 43 - 26 = 17, which is set 1, remainder 8.
            const int b = int(item - 26) / 9;
            // The picker works on a copy, so a declined choice leaves the set's colour alone. A
            // new colour needs a redraw but no new detection.
            std::uint16_t rgb[3] = {d.sets[b].colour[0], d.sets[b].colour[1], d.sets[b].colour[2]};
            if (colourPicker() && colourPicker()(rgb)) {
                std::copy(rgb, rgb + 3, d.sets[b].colour);
                d.setNeedsDisplay();
            }
        } else if (item >= 26 && item <= 61) {
            // A field's notice can come after a button that already took its
            // value ("detect" reads every field first, the field tells of its
            // edit when it loses the focus): only a value that changes the
            // parameters in force makes the result stale.
            EventDetect::ParamRecord before{}, now{};
            d.paramsToRecord(before.data(), true);
            readAllFields();
            d.paramsToRecord(now.data(), true);
            if (before != now)
                d.hasResult = false;
            // In mode 1 a set's switch selects its channel: tag 35 is set 1, hence channel 1.
            // refreshDependents() then brings the first two switches into line with it.
            if (mode == 1 && (item - 26) % 9 == 0) {
                const int b = int(item - 26) / 9;
                d.channel = std::min(b, std::max(d.channelCount(), 1) - 1);
                setItemInteger(11, d.channel + 1);
            }
        }
        break;
    }
    if (end != 0)
        return end;
    // Redraws whenever the flag flipped, whether a result was gained or lost, so that cases
    // clearing it need not ask for that themselves.
    if (d.hasResult != hadResult)
        d.setNeedsDisplay();
    if (st != 0)
        alertForError(st);
    refreshDependents();
    return 0;
}

int EventDetectDialog::run(kv::host::Window* passThrough)
{
    kv::host::Window* w = window();
    if (!w)
        return kStatusError;
    std::vector<kv::host::Window*> others;
    if (passThrough)
        others.push_back(passThrough);
    const long end = runModalPanel(
        w, nullptr, [this](long tag, const kv::host::ModalEvent&) { return tag >= 1 ? handleItem(tag) : 0; },
        passThrough ? &others : nullptr, [](const kv::host::ModalEvent&) { return false; });
    w->orderOut();
    // Item 21 also closes the dialog and counts as success, 0; 9999 is handed on so that the
    // caller can tell it apart.
    return end == 2 ? kStatusCancelled : end == 9999 ? 9999 : 0;
}

// The backup must be taken before open(), because filling the items already alters the detector:
// it clamps the trace and channel, may switch sets off and may supply a window length. If the
// window did not load, the detector is left as it was.
int runEventDetectDialog(EventDetect& d, int mode, kv::host::Window* passThrough, int showApplyAll)
{
    EventDetectDialog dialog(&d, mode, showApplyAll);
    d.paramsToRecord(dialog.backup.data(), true);
    dialog.backupHasResult = d.hasResult;
    if (!dialog.hasController())
        return kStatusError;
    dialog.open();
    return dialog.run(passThrough);
}

void installEventDetectDialog()
{
    EventDetect::dialogRunner() = runEventDetectDialog;
    // A trace sent to an Igor graph takes its detection along as the overlay
    // of baselines, thresholds and peak marks, in the graph's time unit.
    EventDetect::igorExporter() = [](const EventDetect& d, const std::string& baseName, std::int32_t timeUnit) {
        // The factor is units per second: unit -1 gives 1000 for milliseconds, and a number
        // outside -4 to 3 falls back to seconds, 1.
        return appendToIgorGraph(d, baseName, timeUnitTable::factor(int(timeUnit)));
    };
}
