// The peak dialog and the record window's peak operations behind it: the
// refresh of the dialog from the current peak, the value panel, the control
// actions and the event count of event-count peaks.
#include "ad/AdPeakDialog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ad/AdPeakPlotIgor.h"
#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "platform/status.h"

namespace {

// The three types measured against a baseline. This test decides where the baseline row, the
// averaging widths and the baseline value appear, so a new type with a baseline has to be added
// here.
bool isPeakType(int t) { return t == AdPeak::negativePeak || t == AdPeak::positivePeak || t == AdPeak::absolutePeak; }

// The case numbers are AdPeak::Type values. Level (2), ratioTrace (4) and unknown types fall to
// the default and get no measure window row.
bool hasMeasureRow(int t)
{
    switch (t) {
    case 0: case 1: case 3: case 5: case 6: case 7: case 8: case 9: case 10: return true;
    default: return false;
    }
}

// The unit is a fixed-size array that may be filled to its last byte without a terminator, so the
// length is bounded by the array size.
std::string unitOf(const AdConv::Channel& ch) { return std::string(ch.unit, strnlen(ch.unit, sizeof ch.unit)); }

} // namespace

// ---------------------------------------------------------------- the dialog

AdPeakDialog& AdPeakDialog::shared()
{
    // Built on the first call and shared by all record windows; the record member tells which
    // window it currently serves.
    static AdPeakDialog d;
    return d;
}

std::function<bool(AdPeakDialog&)>& AdPeakDialog::windowLoader()
{
    static std::function<bool(AdPeakDialog&)> f;
    return f;
}

bool AdPeakDialog::loadWindow()
{
    // The loader runs only while there are no controls, and its return value is ignored: success
    // is judged by whether controls is set afterwards. A failed load is therefore tried again on
    // the next call.
    if (!controls && windowLoader())
        windowLoader()(*this);
    return controls != nullptr;
}

std::function<bool(PeakColour&)>& AdPeakControls::colourPicker()
{
    static std::function<bool(PeakColour&)> f;
    return f;
}

void AdPeakDialog::plotRangesChanged(const AdPeakPlot* plot, int k)
{
    // Only a change to the plot of the record being shown, and to the peak currently selected in
    // it, touches the fields. The cast brings both pointers to the same base type so that their
    // addresses compare correctly.
    if (record && plot == static_cast<const AdPeakPlot*>(&record->peakPlot) && k == std::clamp(record->currentPeak, 0, 3))
        record->showPlotRanges();
}

void AdPeakDialog::requestClose()
{
    // Closing goes through the refresh: with peakDialogOn cleared it takes its early branch, which
    // hides the window and returns.
    if (!record)
        return;
    record->peakDialogOn = false;
    record->refreshPeakDialog(true);
}

bool AdPeakDialog::doCommand(long tag, int* status)
{
    // The return value says whether a record took the command, while the outcome of the action
    // goes to status. Without a record, status is left untouched.
    if (!record)
        return false;
    const int st = record->doPeakControl(tag);
    if (status)
        *status = st;
    return true;
}

// ---------------------------------------------------------------- texts

std::string AdPeakControls::fitText(const AdPeak::Peak& p)
{
    // Coefficient 0 is the constant term. In the exponential kinds, k[1] and k[3] are amplitudes
    // and k[2] and k[4] rates per ms, so a rate of 0.2 prints as tau = 5 msec. A zero rate has no
    // time constant and ends as "invalid". Amplitudes are printed as a separate sign and absolute
    // value.
    const double* k = p.fitCoefficients;
    auto sign = [](double x) { return x >= 0 ? " + " : " - "; };
    switch (p.fitKind) {
    case 0:
        if (k[2] != 0) {
            std::string t = stringf("Y = %.5g %s %.5g E(-t/%.5g)\rtau = %.5g msec", k[0], sign(k[1]), std::abs(k[1]),
                                    1 / k[2], 1 / k[2]);
            // The offset is a stored preference appended as text; it does not enter the printed
            // equation.
            if (Pref("AdPeak_UseEpspOffset", false).boolForKey(false))
                t += stringf("\roffset = %.3g mV", Pref("AdPeak_epspOffset", 0.0).doubleForKey(0.0));
            return t;
        }
        break;
    case 1:
        if (k[2] != 0 && k[4] != 0)
            return stringf("Y = %.5g %s %.5g E(-%.5g t) %s %.5g E(-%.5g t)\rtau = %.5g, %.5g msec", k[0], sign(k[3]),
                           std::abs(k[3]), k[4], sign(k[1]), std::abs(k[1]), k[2], 1 / k[4], 1 / k[2]);
        break;
    case 2: return stringf("Y = %.5g + %.5G * x", k[0], k[1]);
    default: break;
    }
    return "invalid";
}

bool AdPeakControls::widthsTooLarge(const AdPeak::Peak& p)
{
    // Both sides are in ms. With a measure window of 10 ms the limit is 8 ms, so a stored width of
    // 90 (9 ms) is too large and the default 20 (2 ms) is not.
    return std::max(p.preWidth.ms(), p.postWidth.ms()) > 0.8 * p.measureWindow.width;
}

// ---------------------------------------------------------------- refresh

void AdPeakControls::showPlotRanges()
{
    PeakDialogControls* c = controls();
    if (!c)
        return;
    const AdPeakPlot::Range& range = peakPlot.ranges[std::size_t(std::clamp(currentPeak, 0, 3))];
    c->setValue(38, range.peakMin);
    c->setValue(39, range.peakMax);
    c->setValue(40, range.baseMin);
    c->setValue(41, range.baseMax);
}

void AdPeakControls::refreshPeakDialog(bool redraw)
{
    AdPeakDialog& d = dialog();
    const bool dialogVisible = d.isVisible && d.isVisible();
    // The dialog shows only while it is switched on and its record window is visible. Otherwise it
    // is hidden here, before d.record is changed.
    if (!peakDialogOn || !(windowVisible && windowVisible())) {
        if (dialogVisible && d.setVisible)
            d.setVisible(false);
        return;
    }
    // From here on, commands and plot range changes reaching the dialog are routed to this record.
    d.record = this;
    if (redraw && redrawSweep)
        redrawSweep();
    PeakDialogControls* c = controls();
    const bool plotOn = peakPlot.enabled == 1;
    if (d.showPlotPart)
        d.showPlotPart(plotOn);
    // Without controls the sweep has still been redrawn and the plot part switched, but nothing
    // below runs, including the final showing of the dialog.
    if (!c)
        return;
    if (plotOn)
        showPlotRanges();
    if (d.setTitle && windowTitle)
        d.setTitle(windowTitle());
    AdPeak::Peak& P = peak();
    const int T = P.type;
    c->selectIndex(1, std::clamp(currentPeak, 0, 3));
    c->selectItemTag(5, T);
    if (T == AdPeak::peakRatio) {
        c->show(3, false);
    } else {
        c->show(3, true);
        // Menu index 0 stands for no channel, so channel -1 selects 0 and channel 2 selects 3; the
        // action for control 3 subtracts the 1 again.
        c->selectIndex(3, P.channel + 1);
        // Item i belongs to channel i - 1. With two channels, items 1 and 2 are enabled and 3 to 8
        // disabled.
        for (int i = 1; i <= 7; ++i)
            c->enableItem(3, i, rec.channelCount >= i);
        c->enableItem(3, 8, rec.channelCount > 7);
    }
    // The box is on only when every peak is frozen; a mixture shows as off.
    const bool allFrozen = std::all_of(rec.peaks.begin(), rec.peaks.end(), [](const auto& p) { return p->frozen; });
    c->setState(35, allFrozen);
    c->show(120, false);
    const bool valuesHidden = P.channel < 0 || allFrozen;
    if (valuesHidden) {
        for (long t : {29L, 30L, 31L})
            c->show(t, false);
        c->enableTypeBox(false);
    } else {
        c->enableTypeBox(true);
        // Ratio traces and fits have no single number to show. updatePeakPanel skips the same
        // types, so the two tests must stay in step.
        const bool value = !(T == AdPeak::ratioTrace || T == AdPeak::fit || T > 10);
        c->show(30, value);
        c->show(31, value);
        c->show(29, isPeakType(T));
    }
    if (T == AdPeak::risingSlope || T == AdPeak::fallingSlope) {
        // The lower limit is three sampling intervals, for example 0.3 ms at 0.1 ms per sample;
        // the upper one is the measure window's width.
        c->setLimits(26, 3 * rec.intervalMs(), P.measureWindow.width, 0.1);
    } else {
        c->show(23, false);
        c->clearLimits(26);
    }
    // Everything that depends on the type is hidden first and the branches below show what
    // applies, so a type without a branch leaves no controls over from the previous one.
    for (long t : {25L, 26L, 27L, 28L, 15L, 16L, 46L, 43L, 45L, 44L, 48L, 47L})
        c->show(t, false);
    auto showLevelControls = [&] {
        for (long t : {15L, 16L, 46L, 43L, 45L, 44L, 48L, 47L})
            c->show(t, true);
        c->setState(15, !P.manual);
        c->setState(16, P.manual);
    };
    if (isPeakType(T)) {
        showLevelControls();
        // The averaging widths matter only when the levels are measured; with manual levels they
        // stay hidden.
        if (!P.manual) {
            for (long t : {25L, 26L, 27L, 28L})
                c->show(t, true);
            c->setText(25, "peak average width [ms]:pre");
            c->setValue(26, P.preWidth.ms());
            c->setValue(28, P.postWidth.ms());
            if (!valuesHidden)
                c->show(120, widthsTooLarge(P));
        }
    } else if (T == AdPeak::risingSlope || T == AdPeak::fallingSlope) {
        c->show(25, true);
        c->show(26, true);
        c->setText(25, "slope detect window [ms]");
        // Slopes have no averaging width of their own: preWidth serves as the detection window and
        // is edited through the same control 26.
        c->setValue(26, P.preWidth.ms());
        c->show(23, true);
        c->setState(23, rec.smoothSlope);
    } else if (T == AdPeak::eventCount) {
        showLevelControls();
        c->setText(8, "range");
    }
    if (T == AdPeak::peakRatio)
        c->setText(8, "ratio");
    else if (T == AdPeak::mean || T == AdPeak::fit || T == AdPeak::risingSlope || T == AdPeak::fallingSlope ||
             T == AdPeak::eventCount)
        c->setText(8, "range");
    else if (isPeakType(T))
        c->setText(8, "peak");
    if (isPeakType(T))
        c->setText(7, "base line");
    const bool measureRow = hasMeasureRow(T), baseRow = isPeakType(T);
    // Manual levels do not come from the windows, so their start and width fields disappear. The
    // remeasure step in doPeakControl uses the same condition to leave such levels alone.
    const bool widthsApply = !((isPeakType(T) || T == AdPeak::eventCount) && P.manual);
    c->show(8, measureRow);
    c->show(7, baseRow);
    c->show(9, (measureRow || baseRow) && widthsApply);
    c->show(10, (measureRow || baseRow) && widthsApply);
    c->show(14, measureRow && widthsApply);
    c->show(32, measureRow && widthsApply);
    c->setValue(14, P.measureWindow.width);
    c->show(12, baseRow && widthsApply);
    c->show(33, baseRow && widthsApply);
    c->setValue(12, P.baseWindow.width);
    if (T == AdPeak::ratioTrace) {
        // The ratio range: control 11 holds the lower limit, 13 the upper,
        // for showing and for storing alike.
        c->show(11, true);
        c->show(13, true);
        c->setValue(11, P.ratioMin);
        c->setValue(13, P.ratioMax);
    } else {
        c->show(13, measureRow && widthsApply);
        c->setValue(13, P.measureWindow.start);
        c->show(11, baseRow && widthsApply);
        c->setValue(11, P.baseWindow.start);
    }
    const bool fitRow = T == AdPeak::fit;
    for (long t : {59L, 4L, 6L})
        c->show(t, fitRow);
    if (fitRow) {
        c->selectItemTag(6, P.fitKind);
        c->setText(4, fitText(P));
    }
    c->setState(34, plotOn);
    // The plot's restart (17) and replot (18) buttons are the dialog's own. The
    // record window's control 17 is channel 1's maximum value and stays shown
    // whatever the plot does.
    c->show(17, plotOn);
    c->show(18, plotOn);
    for (long t : {36L, 37L, 38L, 39L})
        c->show(t, plotOn && P.channel >= 0);
    // Baseline limits are offered only for the types that have a baseline.
    c->show(40, plotOn && P.channel >= 0 && baseRow);
    c->show(41, plotOn && P.channel >= 0 && baseRow);
    for (long t : {22L, 21L, 110L})
        c->show(t, false);
    // A plot window that exists but is hidden is brought back here. This is how switching the plot
    // on again shows it, since control 34 opens a window only when there is none yet.
    if (plotOn && peakPlot.hasController() && !(peakPlot.isWindowVisible && peakPlot.isWindowVisible()))
        peakPlot.setVisible(true);
    updatePeakPanel();
    c->show(100, T == AdPeak::eventCount);
    c->show(101, T == AdPeak::eventCount);
    // Shown last, so the dialog first appears with its controls already set for the current peak.
    if (!(d.isVisible && d.isVisible()) && d.setVisible)
        d.setVisible(true);
}

void AdPeakControls::updatePeakPanel()
{
    PeakDialogControls* c = controls();
    if (!c)
        return;
    AdPeak::Peak& P = peak();
    const int T = P.type;
    if (T > 10 || T == AdPeak::ratioTrace || T == AdPeak::fit || T < 0)
        return;
    const AdConv::Channel* ch = P.channelRecord();
    if (isPeakType(T) && ch) {
        c->setTextColour(29, *P.baseColour);
        // Raw level to units: with offset 50 and scale 0.5, a level of 150 shows as 50.000.
        c->setText(29, stringf("%8.3f", (double(P.baseLevel) - ch->offset) * ch->scale));
    }
    // For this type peakLevel holds the number of events stored by countEvents, so it is printed
    // as an integer, without the channel's offset and scale.
    if (T == AdPeak::eventCount) {
        c->setText(31, "event#");
        c->setTextColour(30, *P.peakColour);
        c->setText(30, stringf("%d", int(P.peakLevel)));
        return;
    }
    c->setTextColour(30, *P.peakColour);
    c->setText(30, stringf("%8.3f", P.value()));
    // A ratio has no unit, and without a channel none is known. Slopes are per ms, so a channel in
    // mV gives "val [mV/ms]".
    if (T == AdPeak::peakRatio || !ch)
        c->setText(31, "");
    else
        c->setText(31, "val [" + unitOf(*ch) + (T == AdPeak::risingSlope || T == AdPeak::fallingSlope ? "/ms]" : "]"));
}

// ---------------------------------------------------------------- actions

void AdPeakControls::commonEnding(bool measure, bool mark)
{
    (void)measure;
    // The refresh returns early while the dialog is off, so the panel is updated here first.
    updatePeakPanel();
    refreshPeakDialog(true);
    // With independent peak parameters the record's header is not marked as changed. An unset
    // callback counts as not independent.
    if (mark && !(independentPeakParams && independentPeakParams()) && markHeaderChanged)
        markHeaderChanged();
}

int AdPeakControls::doPeakControl(long tag)
{
    if (tag < 1 || tag > 101)
        return 0;
    PeakDialogControls* c = controls();
    if (!c)
        return 0;
    AdPeak::Peak& P = peak();
    // T is the type before the action. The remeasure lambda reads the peak afresh because control
    // 5 may have changed the type by then.
    const int T = P.type;
    int measureStatus = 0;
    auto remeasure = [&] {
        const AdPeak::Peak& Q = peak();
        const bool manualLevels = (isPeakType(Q.type) || Q.type == AdPeak::eventCount) && Q.manual;
        if (!manualLevels)
            measureStatus = peak().measure();
    };
    // Measuring comes first so that the refresh shows the new result. The refresh and the marking
    // happen even if measuring fails; the status is passed on to the caller.
    auto ending = [&] {
        remeasure();
        commonEnding(true, true);
        return measureStatus;
    };
    auto fromDisplay = [&](AdPeak::Peak::TimeWindow& w) {
        const double from = rec.shownFrom, to = rec.shownTo;
        // Sets the window to the middle third of the displayed range, converting seconds to ms. A
        // display from 0.3 to 0.6 s gives a start of 400 ms and a width of 99.99 ms.
        w.start = std::max(0.0, (from + (to - from) / 3) * 1000);
        w.width = std::max(0.001, (to - from) * 333.3);
    };
    switch (tag) {
    case 1:
        currentPeak = std::clamp(c->selectedIndex(1), 0, 3);
        commonEnding(false, false);
        return 0;
    case 3: P.channel = c->selectedIndex(3) - 1; return ending();
    case 5: P.type = c->selectedItemTag(5); return ending();
    case 6: {
        P.fitKind = c->selectedItemTag(6);
        const int st = P.fitMeasureWindow();
        commonEnding(false, true);
        return st;
    }
    case 11:
    case 13:
        // The ratio limits affect only how the trace is drawn, so the sweep is redrawn without
        // measuring.
        if (T == AdPeak::ratioTrace) {
            (tag == 11 ? P.ratioMin : P.ratioMax) = c->value(tag);
            if (redrawSweep)
                redrawSweep();
            if (!(independentPeakParams && independentPeakParams()) && markHeaderChanged)
                markHeaderChanged();
            return 0;
        }
        (tag == 11 ? P.baseWindow : P.measureWindow).start = std::max(0.0, c->value(tag));
        return ending();
    // The smallest width of 0.001 ms keeps a window from ending before it starts, which isValid
    // requires.
    case 12: P.baseWindow.width = std::max(0.001, c->value(12)); return ending();
    case 14: P.measureWindow.width = std::max(0.001, c->value(14)); return ending();
    case 15: P.manual = false; return ending();
    case 16: P.manual = true; return ending();
    case 17:
        if (peakPlot.enabled == 1) {
            peakPlot.openWindow(true);
            peakPlot.reset();
        }
        commonEnding(false, false);
        return 0;
    case 23: rec.smoothSlope = c->state(23); return ending();
    case 26:
    case 28: {
        // Converts ms to whole tenths, dropping the rest: 2.57 ms is stored as 25. The cap at
        // 65535 (6553.5 ms) comes before the cast, which would otherwise wrap.
        const double v = std::trunc(std::max(0.0, c->value(tag) * 10));
        (tag == 26 ? P.preWidth : P.postWidth).width = std::uint16_t(std::min(v, 65535.0));
        return ending();
    }
    case 29:
    case 30: {
        // The entry lies in the colour tables shared by all records, so a new colour applies to
        // the same peak number everywhere. The picker works on a copy, and a cancelled choice
        // leaves the table unchanged.
        PeakColour* entry = tag == 29 ? P.baseColour : P.peakColour;
        PeakColour chosen = *entry;
        const auto& pick = pickColour ? pickColour : colourPicker();
        if (pick && pick(chosen)) {
            *entry = chosen;
            refreshPeakDialog(true);
            if (redrawSweep)
                redrawSweep();
        }
        return 0;
    }
    case 32:
        if (T == AdPeak::eventCount) {
            // Events are counted over the whole sweep; duration is in seconds, the window in ms.
            P.measureWindow.start = 0;
            P.measureWindow.width = std::max(0.001, rec.duration * 1000);
        } else {
            fromDisplay(P.measureWindow);
        }
        return ending();
    case 33:
        fromDisplay(P.baseWindow);
        refreshPeakDialog(true);
        return 0;
    case 34: {
        int st = 0;
        peakPlot.enabled = c->state(34) ? 1 : 0;
        if (peakPlot.enabled == 1) {
            if (!peakPlot.hasController())
                st = peakPlot.openWindow(true);
        } else if (peakPlot.isWindowVisible && peakPlot.isWindowVisible()) {
            peakPlot.setVisible(false);
        }
        refreshPeakDialog(true);
        return st;
    }
    case 35: {
        const bool on = c->state(35);
        for (auto& p : rec.peaks)
            p->frozen = on;
        refreshPeakDialog(true);
        if (markHeaderChanged)
            markHeaderChanged();  // also with independent peak parameters
        return 0;
    }
    case 38:
    case 39:
    case 40:
    case 41: {
        AdPeakPlot::Range& r = peakPlot.ranges[std::size_t(std::clamp(currentPeak, 0, 3))];
        // The order must follow tags 38 to 41: tag 40 gives index 2, baseMin.
        double* field[] = {&r.peakMin, &r.peakMax, &r.baseMin, &r.baseMax};
        const double v = c->value(tag);
        // An unchanged value does not invalidate the plot.
        if (*field[tag - 38] == v)
            return 0;
        *field[tag - 38] = v;
        peakPlot.invalidate(nullptr);
        return 0;
    }
    case 46: {
        if (!kineticsText)
            return 0;
        const std::string text = kineticsText(true) + "\n" + kineticsText(false) + "\n";
        if (text.size() > 1 && appendToLog)
            appendToLog(text);
        return 0;
    }
    // The threshold is not stored in the peak: countEvents reads it from control 101 during the
    // measurement, so a new value needs only a remeasure.
    case 101: return ending();
    case 18:
        // The replot over the data file's sweeps needs the record window's sweep loader.
        if (peakPlot.enabled != 1)
            return 0;
        return replot ? replot() : kStatusNotSupported;
    default: return 0;
    }
}

int AdPeakControls::countEvents(AdPeak::Peak& p)
{
    // Without a detector the earlier count and positions are left as they were.
    if (!detectEvents)
        return kStatusNotSupported;
    PeakDialogControls* c = controls();
    const double threshold = c ? c->value(101) : 0;
    // Stays in place when the channel is not in the record, so that case reports an error without
    // calling the detector.
    int st = kStatusError;
    std::vector<int> events;
    if (p.channel >= 0 && p.channel < rec.channelCount)
        st = detectEvents(p.channel, p.measureWindow.first(), p.measureWindow.last(), threshold, events);
    // Old positions go even when detection fails, while peakLevel keeps its earlier count.
    p.eventPositions.clear();
    if (st == 0) {
        // The count is capped before the cast to 16 bits: 40000 events show as 32767, although
        // each position is still passed to the list.
        p.peakLevel = std::int16_t(std::min<std::size_t>(events.size(), 32767));
        for (int e : events)
            p.eventPositions.appendCopy(e);
    }
    return st;
}
