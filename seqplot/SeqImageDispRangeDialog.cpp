// The display range dialog of a sequence plot.
#include "seqplot/SeqImageDispRangeDialog.h"

#include <cmath>
#include <cstdlib>

#include "foundation/messageT.h"
#include "foundation/nalvoExtension.h"
#include "foundation/stringf.h"
#include "image/document/BioImageUtilDlg.h"
#include "platform/status.h"
#include "seqplot/SeqPlots.h"

namespace {

int digitsForSpan(double span)
{
    return SeqPlotAnalyze::decimalsFor(span);
}

const char* mediumUnitName(std::int32_t code)
{
    static const char* const names[] = {"psec", "nsec", "usec", "msec", "sec", "min", "hour", "day"};
    return code >= -4 && code <= 3 ? names[code + 4] : "";
}

} // namespace

SeqImageDispRangeDialog::SeqImageDispRangeDialog(SeqImage* im, SeqPlotCurFrame* p) : image(im), plot(p)
{
    loadNibWindow("DlgSeqImagePlotDispRange");
}

double SeqImageDispRangeDialog::factor() const
{
    return plot->timeUnitFactor();
}

void SeqImageDispRangeDialog::showTimes()
{
    const vec2<double> t = plot->timeRange();
    setItemString(8, stringf(timeFormat_.c_str(), t.x * factor()));
    setItemString(9, stringf(timeFormat_.c_str(), t.y * factor()));
    setItemString(19, intervalText());
}

std::string SeqImageDispRangeDialog::intervalText() const
{
    // The interval the frames are timed by: the one assigned, else that of the
    // first two frames (a time table's or the recording's).
    double ms = image->fixedInterval;
    if (!(ms > 0) && image->frameCount() >= 2)
        ms = image->timeOfFrame(1) - image->timeOfFrame(0);
    const double v = ms * factor() * 0.001;
    // Two decimals where they show it (the interval is a single-precision
    // value); where it has more, its shortest text (0.0336 s).
    const float f = float(v);
    const std::string two = stringf("%.2f", v);
    if (float(std::strtod(two.c_str(), nullptr)) == f)
        return two;
    std::string text;
    for (int digits = 1; digits <= 9; ++digits) {
        text = stringf("%.*g", digits, v);
        if (float(std::strtod(text.c_str(), nullptr)) == f)
            break;
    }
    return text;
}

void SeqImageDispRangeDialog::showValues()
{
    const vec2<double> v = plot->displayedYRange();
    setItemString(11, stringf(valueFormat_.c_str(), v.x));
    setItemString(10, stringf(valueFormat_.c_str(), v.y));
}

void SeqImageDispRangeDialog::open()
{
    if (kv::host::Window* w = window()) {
        if (plot->window())
            moveWindowSideBySide(w, plot->window(), 0, 0, true);
        if (!w->isVisible())
            setVisible(true);
    }
    setItemText(12, "X axis  [%@]", std::string(mediumUnitName(image->plotTimeUnit)));
    const vec2<double> t = plot->timeRange();
    timeFormat_ = stringf("%%.%df", digitsForSpan((t.y - t.x) * factor()));
    const vec2<double> v = plot->displayedYRange();
    valueFormat_ = stringf("%%.%df", digitsForSpan(v.y - v.x));
    const vec2<double> data = plot->dataYRange();
    const int d = digitsForSpan(data.y - data.x);
    setItemText(15, "min/max = %.*f/%.*f", d, data.x, d, data.y);
    showValues();
    setItemInteger(17, 0);
    savedStart_ = t.x;
    savedEnd_ = t.y;
    savedLow_ = v.x;
    savedHigh_ = v.y;
    savedUnit_ = image->plotTimeUnit;
    savedInterval_ = image->fixedInterval;
    showTimes();
}

int SeqImageDispRangeDialog::run()
{
    if (!hasController())
        return kStatusError;
    open();
    for (;;) {
        const int st = act(modalLoop(false));
        if (st != 1)
            return st;
    }
}

int SeqImageDispRangeDialog::act(long tag)
{
    switch (tag) {
    case 1: return 0;
    case 0:  // the quit ended the dialog: as Cancel
    case 2:
        plot->setTimeRangeStart(savedStart_);
        plot->setTimeRangeEnd(savedEnd_);
        plot->setDisplayedYRange(savedLow_, savedHigh_);
        image->plotTimeUnit = savedUnit_;
        image->fixedInterval = savedInterval_;
        plot->invalidate(nullptr);
        return kStatusCancelled;
    case 3: {
        const vec2<double> v = plot->displayedYRange();
        plot->setDisplayedYRange(v.y, v.x);
        showValues();
        plot->invalidate(nullptr);
        break;
    }
    case 13:
        plot->autoscaleY();
        showValues();
        plot->invalidate(nullptr);
        break;
    case 16: {
        const vec2<double> full = plot->dataTimeRange();
        plot->setTimeRangeStart(full.x);
        plot->setTimeRangeEnd(full.y);
        setItemInteger(17, 0);
        plot->invalidate(nullptr);
        showTimes();
        break;
    }
    case 19: {
        image->fixedInterval = float(itemDoubleValue(19) / factor() * 1000);
        messageT m;
        m.code = 31260;
        image->broadcastToDependants(m);
        showTimes();
        break;
    }
    default: break;
    }
    return 1;
}

bool SeqImageDispRangeDialog::startEdit(double value)
{
    const vec2<double> old = plot->timeRange();
    const double a = value / factor();
    if (a == old.x)
        return false;
    plot->setTimeRangeStart(a);
    if (isItemChecked(17)) {
        const double end = old.y - old.x + a;
        plot->setTimeRangeEnd(end);
        setItemText(9, "%.*f", digitsForSpan((end - a) * factor()), end * factor());
    }
    return true;
}

bool SeqImageDispRangeDialog::endEdit(double value)
{
    const vec2<double> old = plot->timeRange();
    const double a = value / factor();
    if (a == old.y)
        return false;
    plot->setTimeRangeEnd(a);
    if (isItemChecked(17)) {
        const double start = a - (old.y - old.x);
        plot->setTimeRangeStart(start);
        setItemText(8, "%.*f", digitsForSpan((a - start) * factor()), start * factor());
    }
    return true;
}

bool SeqImageDispRangeDialog::doCommand(long tag)
{
    switch (tag) {
    case 8:
    case 9: {
        const double v = float(itemDoubleValue(tag));
        if (tag == 8 ? startEdit(v) : endEdit(v))
            plot->invalidate(nullptr);
        return true;
    }
    case 10:
    case 11: {
        const double v = itemDoubleValue(tag);
        const vec2<double> r = plot->displayedYRange();
        if (tag == 10 && v != r.y)
            plot->setDisplayedYRange(r.x, v);
        else if (tag == 11 && v != r.x)
            plot->setDisplayedYRange(v, r.y);
        else
            return true;
        plot->invalidate(nullptr);
        return true;
    }
    case 19:
        image->fixedInterval = float(itemDoubleValue(19) / factor() * 1000);
        plot->invalidate(nullptr);
        return true;
    default: return false;
    }
}

void SeqImageDispRangeDialog::prepareSlideEdit(kv::host::View* control)
{
    if (!control || !BioImageUtilDlg::applySlideEdit)
        return;
    const long tag = control->tag();
    BioImageUtilDlg::SlideEditSettings e;
    e.isInteger = false;
    e.isLinear = false;
    e.autoStepKind = 10;
    e.minValue = -1e10;
    e.maxValue = 1e10;
    const vec2<double> full = plot->dataTimeRange();
    switch (tag) {
    case 8:
        e.minValue = full.x * factor();
        e.maxValue = itemDoubleValue(9);
        e.format = timeFormat_;
        break;
    case 9:
        e.minValue = itemDoubleValue(8);
        e.maxValue = full.y * factor();
        e.format = timeFormat_;
        break;
    case 19: e.format = timeFormat_; break;
    case 10:
    case 11: e.format = valueFormat_; break;
    default: return;
    }
    BioImageUtilDlg::applySlideEdit(control, e);
}
