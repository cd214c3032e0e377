// The plot analysis dialog and the bands the mouse drags on the plot while it runs.
#include "seqplot/SeqImagePlotAnalyzeDialog.h"

#include <cmath>

#include "foundation/dialogs.h"
#include "foundation/nalvoExtension.h"
#include "foundation/stringf.h"
#include "image/document/BioImageUtilDlg.h"
#include "platform/status.h"
#include "seqplot/SeqPlots.h"

std::function<void(SeqImagePlotAnalyzeDialog&)> SeqImagePlotAnalyzeDialog::colorBoxes;

namespace {

using Settings = SeqPlotAnalyze::AnalyzeSettings;
Settings& S()
{
    return SeqPlotAnalyze::settings;
}

// The window bound fields in pairs, in the order the mouse tests the bands.
constexpr long kBoundTags[7][2] = {{21, 22}, {23, 24}, {17, 18}, {43, 44}, {27, 28}, {32, 33}, {46, 47}};
// The boxes behind the measures and the views of the level controls.
constexpr long kBoxTags[7] = {901, 902, 903, 904, 905, 906, 907};
constexpr long kDurationView = 911, kRiseView = 912, kDecayView = 913;
constexpr long kCursorFourWay = 8030;

bool bandEnabled(int i)
{
    const Settings& s = S();
    switch (i) {
    case 0: return s.max.enabled;
    case 1: return s.min.enabled;
    case 2: return s.baseline.enabled;
    case 3: return s.slope.enabled;
    case 4: return s.fitEnabled;
    case 5: return s.stat1.any();
    default: return s.stat2.any();
    }
}

std::pair<double*, double*> bandBounds(int i)
{
    Settings& s = S();
    switch (i) {
    case 0: return {&s.max.from, &s.max.to};
    case 1: return {&s.min.from, &s.min.to};
    case 2: return {&s.baseline.from, &s.baseline.to};
    case 3: return {&s.slope.from, &s.slope.to};
    case 4: return {&s.fitFrom, &s.fitTo};
    case 5: return {&s.stat1.from, &s.stat1.to};
    default: return {&s.stat2.from, &s.stat2.to};
    }
}

long percentOf(double fraction)
{
    return std::lround(fraction * 100);
}

} // namespace

SeqImagePlotAnalyzeDialog::SeqImagePlotAnalyzeDialog(SeqImage* im, SeqPlotAnalyze* p) : image(im), plot(p)
{
    if (loadNibWindow("DlgSeqImagePlotAnalyze", nullptr, nullptr, "imaging.html#imagePlotAnalyze", 0) != 0)
        return;
    if (colorBoxes)
        colorBoxes(*this);
}

int SeqImagePlotAnalyzeDialog::fieldDecimals(double shown, int digits)
{
    const double a = std::abs(shown);
    if (a == 0)
        return 0;
    if (a >= 1) {
        int n = 0;
        for (double k = std::trunc(a); k >= 1; k = std::trunc(k / 10))
            ++n;
        return std::max(0, digits - n);
    }
    return std::max(digits, int(std::trunc(-std::log10(a))));
}

double* SeqImagePlotAnalyzeDialog::timeSetting(long tag, int* digits, float** asFloat)
{
    Settings& s = S();
    *digits = 3;
    *asFloat = nullptr;
    for (int i = 0; i < 7; ++i)
        for (int k = 0; k < 2; ++k)
            if (kBoundTags[i][k] == tag) {
                const auto [from, to] = bandBounds(i);
                return k == 0 ? from : to;
            }
    *digits = 2;
    switch (tag) {
    case 10: *asFloat = &s.max.averageBefore; return nullptr;
    case 11: *asFloat = &s.max.averageAfter; return nullptr;
    case 12: *asFloat = &s.min.averageBefore; return nullptr;
    case 13: *asFloat = &s.min.averageAfter; return nullptr;
    case 53: *asFloat = &s.slopeWindow; return nullptr;
    case 41: return &s.eventBaselineLength;
    default: *digits = 0; return nullptr;
    }
}

void SeqImagePlotAnalyzeDialog::showSetting(long tag)
{
    int digits = 0;
    float* f = nullptr;
    const double* d = timeSetting(tag, &digits, &f);
    if (!d && !f)
        return;
    const double seconds = d ? *d : double(*f);
    const float perUnit = SeqPlotAnalyze::displayUnit(image ? image->plotTimeUnit : 0).second;
    // The decimals follow the number as the field shows it, in the display unit.
    const double shown = seconds / double(perUnit);
    setItemString(tag, stringf("%.*f", fieldDecimals(shown, digits), shown));
}

void SeqImagePlotAnalyzeDialog::open()
{
    const Settings& s = S();
    const std::string unit = SeqPlotAnalyze::displayUnit(image ? image->plotTimeUnit : 0).first;
    setItemText(20, "range [%@]", unit);
    setItemText(7, "average [%@]", unit);
    setItemText(55, "[%@]", unit);
    setItemText(40, "preceding baseline length [%@]", unit);
    const std::pair<long, bool> checks[] = {{19, s.showPeakTime}, {25, s.showPeakFrame}, {57, s.durationEnabled},
                                            {60, s.riseEnabled},  {65, s.decayEnabled},  {3, s.eventEnabled},
                                            {52, s.stepToNextElement}};
    for (const auto& [tag, on] : checks)
        setItemInteger(tag, on ? 1 : 0);
    const std::pair<long, double> percents[] = {{58, s.durationLevel},  {61, s.riseLevels[0]}, {63, s.riseLevels[1]},
                                                {66, s.decayLevels[0]}, {68, s.decayLevels[1]}};
    for (const auto& [tag, fraction] : percents)
        setItemText(tag, "%ld", percentOf(fraction));
    for (long tag : {21, 22, 23, 24, 17, 18, 43, 44, 27, 28, 32, 33, 46, 47, 10, 11, 12, 13, 53, 41})
        showSetting(tag);
    setItemText(39, "%.2f", s.eventThreshold);
    if (hasController()) {
        kv::host::Window* w = window();
        if (w && !w->isVisible())
            setVisible(true);
        if (w && plot && plot->window())
            moveWindowSideBySide(w, plot->window(), 0, 0, true);
    }
    if (plot)
        plot->dialogOpen = true;
    updateAnalyzeDialog();
}

long SeqImagePlotAnalyzeDialog::runModal()
{
    kv::host::Window* w = window();
    if (!w)
        return 1;  // no window: the settings as they are
    std::vector<kv::host::Window*> others;
    if (plot && plot->window())
        others.push_back(plot->window());
    return runModalPanel(
        w, nullptr, [this](long tag, const kv::host::ModalEvent& e) { return analyzeDialogEvent(tag, e); }, &others,
        [this](const kv::host::ModalEvent& e) {
            if (e.kind != kv::host::ModalEvent::Input || !plot || !plot->views)
                return false;
            const kv::host::Event& ev = e.event;
            if (ev.type != kv::host::Event::MouseDown && ev.type != kv::host::Event::MouseDragged &&
                ev.type != kv::host::Event::MouseUp && ev.type != kv::host::Event::MouseMoved)
                return false;
            if (ev.type == kv::host::Event::MouseDown && ev.button != 0)
                return false;
            const std::optional<vec2<double>> p = plot->views->coreViewPoint(ev.location);
            return p && plotMouse(ev.type, *p);
        });
}

void SeqImagePlotAnalyzeDialog::finish(long code)
{
    if (plot) {
        plot->dialogOpen = false;
        plot->invalidate(nullptr);
    }
    if (code != 1 && code != 90)
        return;
    if (kv::host::DialogHost* host = kv::host::dialogHost(); host && window())
        host->makeFirstResponderSelf(window());  // ends the editing of a field
    Settings& s = S();
    const float perUnit = SeqPlotAnalyze::displayUnit(image ? image->plotTimeUnit : 0).second;
    auto readFloat = [&](long tag, float& into, double factor) {
        const float v = float(itemDoubleValue(tag) * factor);
        if (v != into) {
            into = v;
            modified = true;
        }
    };
    auto readDouble = [&](long tag, double& into, double factor) {
        const double v = double(float(itemDoubleValue(tag) * factor));
        if (v != into) {
            into = v;
            modified = true;
        }
    };
    auto readCheck = [&](long tag, bool& into) {
        const bool v = isItemChecked(tag);
        if (v != into) {
            into = v;
            modified = true;
        }
    };
    readFloat(10, s.max.averageBefore, perUnit);
    readFloat(11, s.max.averageAfter, perUnit);
    readFloat(12, s.min.averageBefore, perUnit);
    readFloat(13, s.min.averageAfter, perUnit);
    readFloat(53, s.slopeWindow, perUnit);
    readDouble(41, s.eventBaselineLength, perUnit);
    readCheck(25, s.showPeakFrame);
    readCheck(19, s.showPeakTime);
    readCheck(57, s.durationEnabled);
    readCheck(60, s.riseEnabled);
    readCheck(65, s.decayEnabled);
    readCheck(3, s.eventEnabled);
    // A percent field keeps its number: stored as the fraction rounded to single
    // precision, shown again as the same whole percent.
    readDouble(58, s.durationLevel, 0.01);
    readDouble(61, s.riseLevels[0], 0.01);
    readDouble(63, s.riseLevels[1], 0.01);
    readDouble(66, s.decayLevels[0], 0.01);
    readDouble(68, s.decayLevels[1], 0.01);
    readDouble(39, s.eventThreshold, 1);
    s.stepToNextElement = isItemChecked(52);  // not a change of the analysis
}

bool SeqImagePlotAnalyzeDialog::doCommand(long tag)
{
    for (const auto& pair : kBoundTags)
        for (long t : pair)
            if (t == tag) {
                int digits = 0;
                float* f = nullptr;
                double* bound = timeSetting(tag, &digits, &f);
                const float perUnit = SeqPlotAnalyze::displayUnit(image ? image->plotTimeUnit : 0).second;
                const double seconds = itemDoubleValue(tag) * double(perUnit);
                if (bound && seconds != *bound) {
                    *bound = seconds;
                    modified = true;
                    if (plot)
                        plot->invalidate(nullptr);
                }
                return true;
            }
    return false;
}

void SeqImagePlotAnalyzeDialog::updateAnalyzeDialog()
{
    const Settings& s = S();
    auto box = [&](long tag, bool shown) {
        if (kv::host::View* v = contentView() ? contentView()->viewWithTag(tag) : nullptr)
            v->setHidden(!shown);
    };
    const std::pair<long, bool> measures[] = {
        {5, s.max.enabled}, {6, s.min.enabled}, {14, s.baseline.enabled}, {42, s.slope.enabled}, {26, s.fitEnabled}};
    for (int i = 0; i < 5; ++i) {
        setItemInteger(measures[i].first, measures[i].second ? 1 : 0);
        box(kBoxTags[i], measures[i].second);
    }
    const bool flags1[] = {s.stat1.average, s.stat1.stdev, s.stat1.sem, s.stat1.rms};
    const bool flags2[] = {s.stat2.average, s.stat2.stdev, s.stat2.sem, s.stat2.rms};
    for (int k = 0; k < 4; ++k) {
        setItemInteger(34 + k, flags1[k] ? 1 : 0);
        setItemInteger(48 + k, flags2[k] ? 1 : 0);
    }
    box(kBoxTags[5], s.stat1.average);
    box(kBoxTags[6], s.stat2.average);
    if (kv::host::View* fit = setItemInteger(4, s.fitType))
        setControlEnabled(s.fitEnabled, fit);
    const bool peaks = s.max.enabled || s.min.enabled;
    for (long tag : {19, 25, 55})
        if (kv::host::View* v = contentView() ? contentView()->viewWithTag(tag) : nullptr)
            setControlEnabled(peaks, v);
    for (long tag : {kDurationView, kRiseView, kDecayView})
        if (kv::host::View* v = contentView() ? contentView()->viewWithTag(tag) : nullptr)
            setEnabledRecursive(v, peaks && s.baseline.enabled, nullptr);
    // The slide fields get their ranges and formats now, so that the first
    // slide already steps within them and shows the format.
    for (const auto& pair : kBoundTags)
        for (long tag : pair)
            prepareSlideEdit(contentView() ? contentView()->viewWithTag(tag) : nullptr);
    for (long tag : {10, 11, 12, 13, 53, 41, 39})
        prepareSlideEdit(contentView() ? contentView()->viewWithTag(tag) : nullptr);
    if (plot)
        plot->invalidate(nullptr);
}

long SeqImagePlotAnalyzeDialog::analyzeDialogEvent(long tag, const kv::host::ModalEvent&)
{
    Settings& s = S();
    switch (tag) {
    case 1:
    case 2:
    case 90: return tag;
    case 4: {
        kv::host::View* v = contentView() ? contentView()->viewWithTag(4) : nullptr;
        kv::host::DialogHost* host = kv::host::dialogHost();
        if (v && host)
            s.fitType = std::int32_t(std::clamp<long>(host->integerValue(v), 1, 3));
        break;
    }
    case 5: s.max.enabled = !s.max.enabled; break;
    case 6: s.min.enabled = !s.min.enabled; break;
    case 14: s.baseline.enabled = !s.baseline.enabled; break;
    case 26: s.fitEnabled = !s.fitEnabled; break;
    case 42: s.slope.enabled = !s.slope.enabled; break;
    case 34: s.stat1.average = !s.stat1.average; break;
    case 35: s.stat1.stdev = !s.stat1.stdev; break;
    case 36: s.stat1.sem = !s.stat1.sem; break;
    case 37: s.stat1.rms = !s.stat1.rms; break;
    case 48: s.stat2.average = !s.stat2.average; break;
    case 49: s.stat2.stdev = !s.stat2.stdev; break;
    case 50: s.stat2.sem = !s.stat2.sem; break;
    case 51: s.stat2.rms = !s.stat2.rms; break;
    case 101:
    case 102:
    case 103:
    case 104:
    case 105:
    case 106:
    case 107: {
        const int i = int(tag - 101);
        const vec2<double> t = plot ? plot->timeRange() : vec2<double>{0, 0};
        const auto [from, to] = bandBounds(i);
        *from = t.x;
        *to = t.y;
        showSetting(kBoundTags[i][0]);
        showSetting(kBoundTags[i][1]);
        break;
    }
    case 1000: break;
    default: return 0;
    }
    modified = true;
    updateAnalyzeDialog();
    return 0;
}

double SeqImagePlotAnalyzeDialog::xOfTime(double t) const
{
    const vec2<double> tr = plot ? plot->timeRange() : vec2<double>{0, 0};
    return tr.y == tr.x ? core_.left() : core_.left() + (core_.right() - core_.left()) * (t - tr.x) / (tr.y - tr.x);
}

double SeqImagePlotAnalyzeDialog::timeOfX(double x) const
{
    const vec2<double> tr = plot ? plot->timeRange() : vec2<double>{0, 0};
    return (core_.right() - core_.left()) == 0 ? tr.x : tr.x + (tr.y - tr.x) * (x - core_.left()) / (core_.right() - core_.left());
}

std::optional<SeqImagePlotAnalyzeDialog::Selection> SeqImagePlotAnalyzeDialog::bandAt(double x)
{
    for (int i = 0; i < 7; ++i) {
        if (!bandEnabled(i))
            continue;
        const auto [from, to] = bandBounds(i);
        if (xOfTime(*from) <= x && x <= xOfTime(*to))
            return Selection{from, to, kBoundTags[i][0], kBoundTags[i][1]};
    }
    return std::nullopt;
}

bool SeqImagePlotAnalyzeDialog::plotMouse(kv::host::Event::Type type, vec2<double> p)
{
    if (!plot)
        return false;
    core_ = plot->plotRect();
    const bool inCore = p.x >= core_.left() && p.x <= core_.right() && p.y >= core_.top() && p.y <= core_.bottom();
    switch (type) {
    case kv::host::Event::MouseDown:
        if (!inCore)
            return false;
        selection_.reset();
        moved_ = false;
        last_ = p;
        selection_ = bandAt(p.x);
        return true;
    case kv::host::Event::MouseDragged: {
        if (!selection_)
            return false;
        // Sideways moves the band; down (y grows downward here) widens it on both sides.
        const double dx = p.x - last_.x, grow = p.y - last_.y;
        const double xa = xOfTime(*selection_->from) + dx - grow / 2;
        const double xb = xOfTime(*selection_->to) + dx + grow / 2;
        *selection_->from = timeOfX(xa);
        *selection_->to = timeOfX(xb);
        plot->invalidate(nullptr);
        showSetting(selection_->fromTag);
        showSetting(selection_->toTag);
        last_ = p;
        moved_ = true;
        return true;
    }
    case kv::host::Event::MouseUp:
        if (!selection_)
            return false;
        selection_.reset();
        if (moved_) {
            modified = true;
            updateAnalyzeDialog();
        }
        return true;
    case kv::host::Event::MouseMoved:
        if (kv::host::DialogHost* host = kv::host::dialogHost())
            host->setCursor(nullptr, inCore && bandAt(p.x) ? kCursorFourWay : 0);
        return true;
    default: return false;
    }
}

void SeqImagePlotAnalyzeDialog::prepareSlideEdit(kv::host::View* control)
{
    if (!control || !plot || !BioImageUtilDlg::applySlideEdit)
        return;
    const long tag = control->tag();
    const float perUnit = SeqPlotAnalyze::displayUnit(image ? image->plotTimeUnit : 0).second;
    BioImageUtilDlg::SlideEditSettings e;
    e.isInteger = false;
    e.isLinear = false;
    e.autoStepKind = 10;
    auto formatFor = [&](long t, int digits) {
        const double shown = itemDoubleValue(t);
        return stringf("%%.%df", fieldDecimals(shown, digits));
    };
    bool known = false;
    for (const auto& pair : kBoundTags)
        for (int k = 0; k < 2; ++k)
            if (pair[k] == tag) {
                const vec2<double> data = plot->dataTimeRange();
                e.minValue = k == 0 ? data.x / double(perUnit) : itemDoubleValue(pair[0]);
                e.maxValue = k == 0 ? itemDoubleValue(pair[1]) : data.y / double(perUnit);
                e.format = "%.1f";
                known = true;
            }
    if (tag >= 10 && tag <= 13) {
        e.isLinear = true;
        e.step = 1;
        e.minValue = 0;
        e.maxValue = 134217727;
        e.format = formatFor(tag, 2);
        known = true;
    } else if (tag == 53 || tag == 41 || tag == 39) {
        e.minValue = tag == 53 ? 0 : -134217727;
        e.maxValue = tag == 53 ? 1e6 : 134217727;
        e.format = tag == 39 ? "%.2f" : formatFor(tag, 3);
        known = true;
    }
    if (known)
        BioImageUtilDlg::applySlideEdit(control, e);
}

void installPlotAnalyzeDialog()
{
    SeqPlotAnalyze::runDialog = [](SeqPlotAnalyze& plot, bool& modified) -> long {
        SeqImagePlotAnalyzeDialog dialog(&plot.sequence(), &plot);
        dialog.open();
        const long code = dialog.hasController() ? dialog.runModal() : 1;
        dialog.finish(code);
        modified = dialog.modified;
        return code;
    };
}
