// The record window's controls: refreshing every control from the record, the
// handler of their actions, the vertical zoom and position steps, and the
// pointer, scroll wheel and keys over the window.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ad/AdDialog.h"
#include "ad/AdDialogPlus.h"
#include "ad/AdFftWindows.h"
#include "ad/AdPeakDialog.h"
#include "ad/AdPrint.h"
#include "foundation/Pref.h"
#include "foundation/SlideTextEdit.h"
#include "numeric/digitalFilterChain.h"
#include "foundation/alert.h"
#include "foundation/dialogs.h"
#include "foundation/log.h"
#include "platform/cursors.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"

namespace {

// May be null, so callers test the result before using it. It is asked for anew at each use and
// kept nowhere.
kv::host::DialogHost* dh() { return kv::host::dialogHost(); }

// 10 to the power of an integer.
double pow10i(double e) { return std::pow(10.0, e); }

// One significant digit, in steps of the value's own decade (a value below one
// unit keeps its decade).
double round1(double v)
{
    // Zero has no logarithm, and infinity and NaN have no decade, so these come back unchanged.
    // The test is written so that -0.0 is caught as well.
    if (!(v != 0) || !std::isfinite(v))
        return v;
    // The step h is the value's decade: 0.037 has the logarithm -1.43, so h is 0.01, and 3.7 steps
    // round to 4, giving 0.04.
    const double h = pow10i(std::floor(std::log10(std::fabs(v))));
    // The magnitude is rounded and the sign put back afterwards, so halves go away from zero on
    // both sides. The result can reach the next decade: 96 becomes 100.
    return std::copysign(std::floor(std::fabs(v) / h + 0.5) * h, v);
}

}  // namespace

// Rounds a value for display, to a step that is a power of ten. The exponent of the step is cut
// towards zero, not rounded down: 1234 gets a step of 10 and gives 1230, 12.34 a step of 1 and
// gives 12, 5.678 a step of 0.1 and gives 5.7. Zero, infinity and NaN come back unchanged.
double adRoundTo3Digits(double v)
{
    if (!(v != 0) || !std::isfinite(v))
        return v;
    const double h = pow10i(std::trunc(std::log10(std::fabs(v)) + 1 - 3));
    return std::copysign(std::floor(std::fabs(v) / h + 0.5) * h, v);
}

// ---------------------------------------------------------------- vertical display

std::pair<double, int> AdDialog::niceSpanStep(int percent, int channel) const
{
    // A first value of 0 means that there is no span to offer; applyVerticalAction tests for it
    // before it uses the result.
    if (panelEmpty(channel))
        return {0, 0};
    const double s = channels[channel].scale;
    if (!(s > 0) || !std::isfinite(s))
        return {0, 0};
    // The percentage runs evenly over the logarithm of the span, from 1 count (0) to 65535 counts
    // (100), both in the channel's unit. With a scale of 0.01 the ends are 0.01 and 655.35, and 50
    // percent lies at about 2.56.
    const double lo = std::log10(s), hi = std::log10(65535 * s);
    const double L = lo + (hi - lo) * percent / 100;
    const double D = std::floor(L);
    // The mantissa, from 1 up to 10, picks the nearest wanted figure out of 1, 2, 5 and 10. The
    // 2.56 of the example falls between 1 and 4 and gives {2, 2}. The second number of the pair is
    // the leading digit of the first.
    const double m = pow10i(L) / pow10i(D);
    if (m >= 8)
        return {pow10i(D + 1), 1};
    if (m >= 4)
        return {5 * pow10i(D), 5};
    if (m > 1)
        return {2 * pow10i(D), 2};
    return {pow10i(D), 1};
}

namespace {

// Turns a span in the channel's unit into whole counts, cut and held to 1 .. 65535 so that it fits
// the 16-bit displaySpan. The scale must not be 0; both callers have made sure that it is above 0.
// The negated test also sends NaN to 1, and the upper limit is applied before the conversion to
// int, which could not hold a huge value.
int spanFor(double value, double scale)
{
    const double t = std::trunc(value / scale);
    if (!(t >= 2))
        return 1;
    return t > 65535 ? 65535 : int(t);
}

}  // namespace

// Moves the shown span n steps along the series 1, 2, 5, 10 in the channel's unit, wider for n
// above 0 and narrower below, and keeps the middle of the display in place. With a scale of 0.01,
// a span of 400 counts is 4 units; one step up makes it 5 units, or 500 counts. A bottom of 100
// then becomes 200 + 100 - 250 = 50, and the middle stays at 300. No step at all (n of 0) counts
// as an error.
int AdDialog::adUnitStepSpan(Channel& ch, int n)
{
    if (n == 0 || !(ch.scale > 0) || !std::isfinite(ch.scale))
        return kStatusError;
    // The old span and bottom are kept because the middle is worked out from them after the span
    // has changed, and because a failure puts the span back.
    const int S0 = ch.displaySpan, P0 = ch.displayBottom;
    // A zero span counts as one count, so that its value has a decade.
    double v = round1(double(std::max(S0, 1)) * ch.scale);
    for (int k = 0; k < std::abs(n); ++k) {
        // The figure is taken from the value's decade and rounded before it is cut to an integer.
        // Without the rounding a 2 that arrives as 1.9999999 would count as 1 and the step would
        // go astray.
        const double D = pow10i(std::floor(std::log10(v)));
        const int m = int(std::trunc(round1(v / D)));
        // Spans between the figures of the series go to the next one in the direction of the step:
        // 3 goes up to 5 and down to 2, 7 goes up to 10 and down to 5.
        if (n > 0)
            v = m == 1 ? 2 * D : m <= 4 ? 5 * D : 10 * D;
        else
            v = m == 2 ? D : m == 1 ? 5 * D / 10 : m <= 5 ? 2 * D : 5 * D;
    }
    const int span = spanFor(v, ch.scale);
    ch.displaySpan = std::uint16_t(span);
    // S0 / 2 + P0 is the count in the middle of the old display. If the new bottom is refused, the
    // old span returns, with 0 and 1 both coming back as 1, and the status goes to the caller.
    if (int st = adUnitSetValueAndApply(ch, (S0 / 2 + P0) - span / 2, 0)) {
        ch.displaySpan = std::uint16_t(S0 < 2 ? 1 : S0);
        return st;
    }
    return 0;
}

// Changes the vertical span of a channel: actions 20 to 23 step it, 129 takes a slider position in
// percent. True means that the action was carried out on a channel that is there, and not that the
// span did change, since the status of the step is not passed on. The caller does the commit().
bool AdDialog::applyVerticalAction(int channel, int action, int position)
{
    if (panelEmpty(channel))
        return false;
    Channel& ch = channels[channel];
    switch (action) {
    case 20: adUnitStepSpan(ch, -1); break;
    case 21: adUnitStepSpan(ch, 1); break;
    // Four steps of the series make a factor of 20 or 25: 1, 2, 5, 10, 20 or 2, 5, 10, 20, 50.
    case 22: adUnitStepSpan(ch, -4); break;
    case 23: adUnitStepSpan(ch, 4); break;
    case 129: {
        // A result above 0 also tells that the channel's scale is above 0, which the division in
        // spanFor needs.
        const double F = niceSpanStep(position, channel).first;
        if (!(F > 0))
            return false;
        const int S0 = ch.displaySpan, P0 = ch.displayBottom;
        const int span = spanFor(F, ch.scale);
        ch.displaySpan = std::uint16_t(span);
        adUnitSetValueAndApply(ch, (S0 / 2 + P0) - span / 2, 0);
        break;
    }
    default: return false;
    }
    // The argument marks the trace image as stale, so that the redraw that follows makes it with
    // the new span.
    updateWindowControls(true);
    redraw();
    return true;
}

// Moves the bottom of the display by about a tenth of its span, rounded to one digit in the
// channel's unit, and onto a multiple of that step. Actions 20 and 21 move by one step, 22 and 23
// by five, and 129 sets the bottom directly. As in applyVerticalAction, the caller does the
// commit().
bool AdDialog::shiftVerticalPosition(int channel, int action, int position)
{
    if (panelEmpty(channel))
        return false;
    Channel& ch = channels[channel];
    // With a span of 2300 counts and a scale of 0.01, a tenth is 2.3 units, rounded to 2, so the
    // step is 200 counts. A bottom of 730 counts as 600, from where action 21 goes to 800 and
    // action 20 to 400.
    const double v = round1(double(ch.displaySpan) * ch.scale / 10);
    double nd = ch.scale > 0 ? std::trunc(v / ch.scale) : 0;
    // The step is at least 1 count. This also keeps the division of the next line from dividing by
    // 0 when the span is tiny or the scale unusable.
    const int n = nd >= 1 && nd < 65536 ? int(nd) : 1;
    // Rounded down and not towards zero, so that the grid of steps runs on evenly below zero: with
    // a step of 200 a bottom of -130 counts as -200.
    const int base = int(std::floor(double(ch.displayBottom) / n)) * n;
    int p;
    switch (action) {
    case 21: p = base + n; break;
    case 20: p = base - n; break;
    case 23: p = base + 5 * n; break;
    case 22: p = base - 5 * n; break;
    case 129: p = position; break;
    default: return false;
    }
    adUnitSetValueAndApply(ch, p, 0);
    updateWindowControls(true);
    redraw();
    return true;
}

// ---------------------------------------------------------------- refreshing

std::optional<std::string> AdDialog::itemText(long tag)
{
    // Of the tags that need a channel, these belong to the second panel and the others to the
    // first.
    static constexpr long panel2Tags[] = {8, 9, 15, 18, 20, 52};
    // A tag whose case below uses ch has to be listed here, otherwise ch is null when it gets
    // there.
    const bool channelTag = (tag >= 6 && tag <= 9) || tag == 14 || tag == 15 || (tag >= 17 && tag <= 20) ||
                            tag == 51 || tag == 52;
    const Channel* ch = nullptr;
    if (channelTag) {
        const bool p2 = std::find(std::begin(panel2Tags), std::end(panel2Tags), tag) != std::end(panel2Tags);
        const int c = panelChannel(p2 ? 1 : 0);
        // No text at all, as opposed to an empty one: refreshItemText then leaves the control as
        // it stands.
        if (c < 0 || !channels[c].enabled)
            return std::nullopt;
        ch = &channels[c];
    }
    const double span = shownTo - shownFrom;
    switch (tag) {
    case 2: {
        // No sweep yet: no time to show (not the clock's zero, 1970).
        if (exp_time == 0)
            return std::string();
        std::time_t t = exp_time;
        std::tm tm{};
        localtime_r(&t, &tm);
        const std::string time = stringf("%02d%s%02d%s%02d%s", tm.tm_hour, ":", tm.tm_min, ":", tm.tm_sec, "");
        const std::string date =
            stringf("%02d%s%02d%s%04d %s", tm.tm_mon + 1, "/", tm.tm_mday, "/", tm.tm_year + 1900, time.c_str());
        // The fraction of the second is stored in 65535ths and shown in milliseconds: 32768 gives
        // 500.
        return stringf("%s.%.3d", date.c_str(), int(exp_time_subsec / 65535.0 * 1000));
    }
    case 6:
    case 8:
    case 7:
    case 9: {
        const auto [lo, hi] = shownCounts(*ch);
        const double x = adRoundTo3Digits(ch->physical(tag == 6 || tag == 8 ? lo : hi));
        // A negative zero would be printed as "-0"; the comparison turns it into a plain 0.
        return stringf("%.6g", x == 0 ? 0.0 : x);
    }
    case 11:
        // Asking for this text also sets timeInMsec, which doCommand reads to tell the unit of an
        // entry in field 65. After a change of the time range this item therefore has to be
        // refreshed before the next entry is taken.
        timeInMsec = span < 10;
        return stringf("%s/div", timeInMsec ? "msec" : "sec");
    case 12:
    case 13: {
        const double t = tag == 12 ? shownFrom : shownTo;
        return stringf("%.*f", t < 0.1 ? 4 : 3, t);
    }
    case 14:
    // The unit may fill its six characters without a terminating zero, so its length is limited.
    case 15: return stringf("[%s]", std::string(ch->unit, strnlen(ch->unit, 6)).c_str());
    case 17:
    case 18: return stringf("%.6g", ch->physical(ch->maxCount));
    case 19:
    case 20: return stringf("%.6g", ch->physical(ch->minCount));
    case 51:
    case 52: {
        // The display counts as ten divisions: 2000 counts at a scale of 0.01 are 20 units, shown
        // as "2.000/div".
        const double d = adRoundTo3Digits(double(ch->displaySpan) * ch->scale / 10);
        return stringf(d > 10 ? "%.1f/div" : "%.3f/div", d);
    }
    case 63: {
        // The interval fills seven places, which leaves a blank after "interval"
        // below 1000 ms; a longer one keeps that blank too.
        std::string interval = stringf("%7.3f", divider * boardClock());
        if (interval.front() != ' ')
            interval.insert(0, " ");
        return stringf("duration %4.2f[sec]  interval%@ [msec]", duration, interval);
    }
    default: return std::nullopt;
    }
}

// Writes the text of one control, or for tag 31 the position of the time scroller. The refreshing
// flag is raised meanwhile, so that doCommand ignores what the control reports, and goes back to
// its earlier value on each way out. Called from updateWindowControls, it thus leaves the flag
// raised for its caller.
void AdDialog::refreshItemText(long tag)
{
    const bool wasRefreshing = refreshingControls;
    refreshingControls = true;
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{refreshingControls, wasRefreshing};
    kv::host::View* content = contentView();
    kv::host::View* v = content ? content->viewWithTag(tag) : nullptr;
    if (tag == 31) {
        if (!v)
            return;
        // The scroller is of use only while part of the record is out of sight; with the whole
        // record shown it is hidden and its value left alone.
        const double room = duration - (shownTo - shownFrom);
        v->setHidden(!(room > 0));
        if (room > 0 && dh())  // the scroller counts milliseconds
            dh()->setIntegerValue(v, long(std::lround(shownFrom * 1000)));
        return;
    }
    const std::optional<std::string> text = itemText(tag);
    if (v && text && dh())
        dh()->setStringValue(v, *text);
}

// Brings the controls that depend on the shown time range up to date, apart from the scroller,
// which callers refresh through item 31.
void AdDialog::refreshTimeControls()
{
    refreshItemText(12);
    refreshItemText(13);
    refreshItemText(11);
    kv::host::View* content = contentView();
    if (!content)
        return;
    // Button 50 goes back to the whole record, so it is enabled only while something else is
    // shown.
    if (kv::host::View* b = content->viewWithTag(50))
        b->setEnabled(shownFrom != 0 || shownTo != duration);
    if (kv::host::View* f = content->viewWithTag(65); f && dh()) {
        const double span = shownTo - shownFrom;
        // A tenth of the range, in milliseconds below 10 s and in seconds from there on: a range
        // of 2 s gives 200, one of 20 s gives 2. The limit must stay the one that itemText uses
        // for item 11, or number and unit would disagree.
        const float w = float(span < 10 ? span * 100 : span * 0.1);
        dh()->setStringValue(f, stringf("%.*f", w < 0.1f ? 4 : 2, double(w)));
    }
}

// Carries the state of the window into its controls, then has the view drawn again, refills the
// shared peak panel if there is one, and calls the controlsRefreshed hook if it is set. With
// markDirty the trace image is also marked as stale; pass false when the traces themselves have
// not changed. Without a content view or dialog host the controls are passed over, but the rest
// still runs.
void AdDialog::updateWindowControls(bool markDirty)
{
    // Controls that report the values set here as actions are not acted on meanwhile.
    const bool wasRefreshing = refreshingControls;
    // The flag is put back by hand on the last line. A return added in between would leave it
    // raised, and doCommand would then ignore the controls.
    refreshingControls = true;
    kv::host::View* content = contentView();
    if (kv::host::Window* win = window())
        win->setRepresentedFile(datafile.path());
    // A negative count stands for one not yet known; it is set once, to 2 or more.
    if (recordCount < 0)
        recordCount = int(std::max<long>(dataIDNumber(), 2));
    if (content && dh()) {
        auto view = [&](long tag) { return content->viewWithTag(tag); };
        if (kv::host::View* s = view(1)) {
            dh()->setIntegerValue(s, ownDataIdNumber());
            s->setHidden(!isRecordCurrent() && !databuf_valid);
        }
        // The length is limited because a comment that fills its buffer has no terminating zero.
        if (kv::host::View* c = view(49))
            dh()->setStringValue(c, std::string(comment, strnlen(comment, commentLength)));
        if (kv::host::View* f = view(45))
            dh()->setIntegerValue(f, meanRepeatCount);
        if (kv::host::View* f = view(47))
            dh()->setIntegerValue(f, multiSweepRepeatCount);
        if (kv::host::View* f = view(46))
            dh()->setIntegerValue(f, layoutRepeatCount);
        refreshTimeControls();
        refreshItemText(31);
        if (kv::host::View* s = view(48))
            dh()->setState(s, showPeaks ? 1 : 0);
        if (kv::host::View* b = view(10))
            dh()->setState(b, showGrid ? 1 : 0);
        refreshOptionMirrors();
        // Shown only while the peaks are shown and the current one is of the fit type. The index
        // is checked first, since peak() is asked only for one within 0 .. peakCount - 1.
        if (kv::host::View* f = view(59))
            f->setHidden(!(showPeaks && currentPeak >= 0 && currentPeak < peakCount &&
                           peak(currentPeak).type == AdPeak::fit));
        // The two panels have neighbouring tags for most controls, so k serves as the offset; the
        // sliders are the exception and are picked one by one.
        for (int k = 0; k < 2; ++k) {
            const int c = panelChannel(k);
            // The handler of tags 57 and 58 in doCommand takes the 2 off again, so both have to
            // change together.
            if (kv::host::View* p = view(57 + k))
                dh()->setIntegerValue(p, c + 2);  // the pop-up's item c + 1 (item 0: none)
            if (kv::host::View* box = view(3 + k)) {
                box->setHidden(c < 0);
                if (c >= 0)
                    dh()->setState(box, channels[c].enabled ? 1 : 0);
            }
            for (long t : {201L + k, 203L + k})
                if (kv::host::View* h = view(t))
                    h->setHidden(true);
            const bool shown = c >= 0 && channels[c].enabled;
            if (kv::host::View* u = view(14 + k))
                u->setHidden(!shown);
            if (kv::host::View* b = panelBox(k))
                b->setHidden(!shown);
            if (shown) {
                const Channel& ch = channels[c];
                const double s = ch.scale;
                const double den = std::log10(65535 * s) - std::log10(s);
                // The reverse of the logarithmic scale in niceSpanStep, turned round so that a
                // narrow span stands high: 1 count gives 100, 256 counts give 50, 65535 counts
                // give 0. A span of 0 or an unusable scale has no finite logarithm and gives 100.
                const double z = den == 0 || !std::isfinite(den)
                                     ? 100
                                     : 100 - 100 * (std::log10(double(ch.displaySpan) * s) - std::log10(s)) / den;
                if (kv::host::View* sl = view(k == 0 ? 21 : 23))
                    dh()->setIntegerValue(sl, std::isfinite(z) ? long(std::lround(z)) : 100);
                // The slider holds the negated bottom; doCommand negates it again for tags 22 and
                // 24.
                if (kv::host::View* sl = view(k == 0 ? 22 : 24))
                    dh()->setIntegerValue(sl, -ch.displayBottom);
            }
            if (kv::host::View* b = view(1010 + k))
                dh()->setState(b, c >= 0 && filters[c].type != 0 ? 1 : 0);
        }
    }
    if (markDirty)
        traceImageStale = true;
    invalidate(nullptr);
    // These texts are written after the controls above and need no content view here, because
    // refreshItemText looks for it itself.
    for (long t : {2L, 63L, 6L, 7L, 17L, 19L, 14L, 8L, 9L, 18L, 20L, 15L, 12L, 13L, 11L, 51L, 52L})
        refreshItemText(t);
    // The shared peak panel, once made, is refilled for this window (or hidden
    // when this window shows no peaks).
    if (AdPeakDialog::shared().controls)
        refreshPeakDialog(false);
    // Item 70 lists the channels that have a filter, numbered from 1 and parted by commas; without
    // filters it becomes empty.
    if (content && dh())
        if (kv::host::View* t70 = content->viewWithTag(70)) {
            std::string text;
            for (int c = 0; c < channelCount && c < maxChannelCount; ++c)
                if (filters[c].type != 0)
                    text += stringf("%sCh%d:%s", text.empty() ? "" : ", ", c + 1,
                                    digitalFilterTitle(filters[c], false).c_str());
            dh()->setStringValue(t70, text);
        }
    // The hook runs while the refreshing flag is still raised, so controls that it sets are not
    // taken for actions either.
    if (controlsRefreshed())
        controlsRefreshed()(*this);
    refreshingControls = wasRefreshing;
}

void AdDialog::prepareSlideEdit(kv::host::View* control)
{
    // The time per division slides between one sampling interval and the
    // record's duration, in the unit the field shows.
    if (!control || control->tag() != 65)
        return;
    SlideTextEdit* te = slideTextEditOf(control);
    if (!te)
        return;
    // The same limit of 10 s as for item 11, so the range of the field is in the unit it shows. A
    // sampling interval of 0.0001 s and a duration of 5 s give 0.1 to 5000.
    const double unit = shownTo - shownFrom < 10 ? 1000 : 1;
    SlideTextEdit* fields[4] = {te, nullptr, nullptr, nullptr};
    const bool integer[4] = {false, false, false, false};
    const std::int32_t kinds[4] = {10, 10, 10, 10};
    const vec2<double> ranges[4] = {{samplingInterval() * unit, duration * unit}, {}, {}, {}};
    const char* const formats[4] = {"%.2f", nullptr, nullptr, nullptr};
    setupSlideTextEditsInt(fields, integer, kinds, ranges, formats, 0, nullptr, nullptr, nullptr);
}

void AdDialog::setupCountFields()
{
    // The three count fields step by one record, from 1 to 999.
    kv::host::View* content = contentView();
    if (!content)
        return;
    SlideTextEdit* fields[4] = {nullptr, nullptr, nullptr, nullptr};
    const long tags[3] = {46, 45, 47};
    for (int i = 0; i < 3; ++i)
        fields[i] = slideTextEditOf(content->viewWithTag(tags[i]));
    const bool integer[4] = {true, true, true, true};
    const double steps[4] = {1, 1, 1, 1};
    const vec2<double> ranges[4] = {{1, 999}, {1, 999}, {1, 999}, {1, 999}};
    setupSlideTextEdits(fields, integer, steps, ranges, nullptr, 0, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------- control actions

bool AdDialog::doCommand(long tag)
{
    // The action comes from a refresh and not from the user. It counts as handled, so that nobody
    // else acts on it.
    if (refreshingControls)
        return true;
    kv::host::View* content = contentView();
    kv::host::View* v = content ? content->viewWithTag(tag) : nullptr;
    // These three read a control and give 0 when the control or the dialog host is not there.
    auto intOf = [&](kv::host::View* x) { return x && dh() ? dh()->integerValue(x) : 0L; };
    auto stateOf = [&](kv::host::View* x) { return x && dh() ? dh()->state(x) : 0; };
    auto doubleOf = [&](kv::host::View* x) { return x && dh() ? dh()->doubleValue(x) : 0.0; };
    // The tags of the second panel's controls; any other tag counts for the first panel, which
    // does not matter to the cases that use no channel.
    const int panel = (tag == 4 || tag == 52 || tag == 23 || tag == 24 || tag == 26 || tag == 38 || tag == 40 || tag == 42 ||
                       tag == 58 || tag == 402 || tag == 404 || tag == 64)
                          ? 1
                          : 0;
    // Negative when the panel shows no channel. The cases below test this before they index
    // channels, or leave the test to applyVerticalAction and shiftVerticalPosition.
    const int c = panelChannel(panel);
    // A stepper goes back to 0 after its step; that change is no step of its own.
    auto resetStepper = [&](kv::host::View* x) {
        if (!x || !dh())
            return;
        const bool wasRefreshing = refreshingControls;
        refreshingControls = true;
        dh()->setIntegerValue(x, 0);
        refreshingControls = wasRefreshing;
    };
    switch (tag) {
    case 1: {
        const long target = intOf(v);
        // The entered number becomes a distance from the present record, because showRecord is
        // asked to move by a number of records.
        const long d = target - ownDataIdNumber();
        if (d == 0)
            return true;
        // A record brought in from elsewhere (Igor waves, the clipboard) lies in no
        // data file: there is no other record to step to, and a load from the file
        // would only drop its samples. The field shows its number again.
        if (!datafile.hasLocation()) {
            const bool wasRefreshing = refreshingControls;
            refreshingControls = true;
            if (v && dh())
                dh()->setIntegerValue(v, ownDataIdNumber());
            refreshingControls = wasRefreshing;
            return true;
        }
        // Kept so that the present record can be found again when no other can be shown.
        const std::int64_t pos = fpos;
        int st = showRecord(1, int(d), false);
        // A record that is skipped moves on one record at a time, in the stepping direction.
        while (st == 272)
            st = showRecord(1, d < 1 ? -1 : 1, false);
        // When the step fails, a second call is tried, with 0 for a move backwards and 2 for one
        // forwards. Only if that fails too are the old position restored and the old record loaded
        // again; in the other cases the peak panel is refreshed for the new record.
        if (st != 0 && showRecord(d < 1 ? 0 : 2, 0, false) != 0) {
            fpos = pos;
            setLoaded(false);
            showRecord(1, 0, false);
        }
        else
            refreshPeakDialog(false, false);
        saveBackHeaderNeeded_ = true;
        tellEveryWindow(msgRecordSwitched);
        return true;
    }
    case 3:
    case 4:
        if (c >= 0) {
            channels[c].enabled = stateOf(v) != 0;
            updateWindowControls(true);
            commit();
        }
        return true;
    case 10:
        showGrid = stateOf(v) != 0;
        updateWindowControls(true);
        return true;
    case 1010:
    case 1011: {
        // The filter of the panel's channel, edited with the traces following every change.
        const int ch = panelChannel(tag == 1011 ? 1 : 0);
        // The channel must exist both in the record and in the arrays, and the editor is a hook
        // that may not be set.
        if (ch < 0 || ch >= channelCount || ch >= maxChannelCount || !digitalFilterEditor())
            return true;
        // The spectra of the record's FFT window and frequency chart are of the samples as filtered.
        auto spectraFollow = [this] {
            if (fftWindow)
                fftWindow->calcFFT();
            if (frequencyChart)
                frequencyChart->reload();
        };
        digitalFilterEditor()(filters[ch], *this, [this, ch, spectraFollow] {
            // Every applied setting: the filtered samples are made anew, and
            // the channels' lowest and highest samples follow them.
            dropFilterCache(ch);
            for (int k = 0; k < channelCount && k < maxChannelCount; ++k)
                adChannelMinMax(channels[k]);
            spectraFollow();
            traceImageStale = true;
            invalidate(nullptr);
        });
        // The panel may end on another setting than its last preview (Cancel
        // gives back the earlier one): the extremes follow the filter in force.
        dropFilterCache(ch);
        for (int k = 0; k < channelCount && k < maxChannelCount; ++k)
            adChannelMinMax(channels[k]);
        spectraFollow();
        redraw();
        saveBackHeaderNeeded_ = true;
        updateWindowControls(false);
        return true;
    }
    case 12:
    case 13:
        if (int st = runTimeRangeDialog())
            alertForError(st);
        return true;
    case 21:
    case 23:
        // The slider stands high for a narrow span, so its value is turned round here, as
        // updateWindowControls does when it sets it: a slider at 0 asks for 100 percent, the
        // widest span.
        if (applyVerticalAction(c, 129, 100 - int(intOf(v))))
            commit();
        return true;
    case 22:
    case 24:
        if (c >= 0) {
            adUnitSetValueAndApply(channels[c], int(-intOf(v)), 0);
            updateWindowControls(true);
            redraw();
            commit();
        }
        return true;
    case 25:
    case 26:
        if (c >= 0) {
            adChannelFitDisplay(channels[c]);
            updateWindowControls(true);
            commit();
        }
        return true;
    case 31: {
        const double span = shownTo - shownFrom;
        const double x = double(intOf(v)) / 1000;
        // The scroller holds whole milliseconds, so a start of 1.2344 s stands there as 1234.
        // Without the tolerance of half a millisecond, its unchanged value would move the start to
        // 1.234 s.
        if (duration > span && std::fabs(x - shownFrom) >= 0.0005) {
            setTimeRange(x, x + span);
            redraw();
            refreshItemText(12);
            refreshItemText(13);
        }
        return true;
    }
    case 34:
    case 38:
    case 36:
    case 40:
        if (c >= 0) {
            Channel& ch = channels[c];
            // From the channel's unit back to counts: a value of 5 at a scale of 0.01 and an
            // offset of 0 is 500. The result is limited to 16 bits before it becomes an integer,
            // and a value that is not finite counts as 0.
            const double t = std::trunc(doubleOf(v) / ch.scale + ch.offset);
            const int k = std::isfinite(t) ? int(std::clamp(t, -32768.0, 32767.0)) : 0;
            // Neither limit can pass the other: with a low limit of 100, an entry of 50 for the
            // high one gives 100.
            if (tag == 34 || tag == 38)
                ch.rangeHigh = std::int16_t(std::max<int>(ch.rangeLow, k));
            else
                ch.rangeLow = std::int16_t(std::min<int>(ch.rangeHigh, k));
            updateWindowControls(true);
            commit();
        }
        return true;
    case 41:
    case 42:
        if (c >= 0) {
            channels[c].displayMode = channels[c].displayMode != 1 ? 1 : 0;
            updateWindowControls(true);
            commit();
        }
        return true;
    case 43: { // to Layout: pages of the record, or the pictures of records one after another
        // The setting that tag 60 switches decides between pages of this one record and one
        // picture for each of several records.
        const int st = Pref("AdDialogPrintDiv").boolForKey(false) ? pageThroughToLayout() : repeatRecordAction(43);
        if (st)
            alertForError(st);
        return true;
    }
    case 59:  // the current peak's curve fit; a fit that fails is not reported
        if (currentPeak >= 0 && currentPeak < peakCount) {
            // The panel is refreshed whether the fit succeeds or not, but only a fit that
            // succeeded is committed.
            const bool fitted = peak(currentPeak).fitMeasureWindow() == 0;
            refreshPeakDialog(true, false);
            if (fitted)
                commit();
        }
        return true;
    case 45: meanRepeatCount = int(intOf(v)); return true;
    case 46: layoutRepeatCount = int(intOf(v)); return true;
    case 47: multiSweepRepeatCount = int(intOf(v)); return true;
    case 48:
        showPeaks = stateOf(v) != 0;
        peakControls().peakDialogOn = showPeaks;
        refreshPeakDialog(false, false);
        if (showPeaks)
            selectWindow();
        if (kv::host::View* s = mainSweepView())
            s->setNeedsDisplay(nullptr);
        return true;
    case 350: playSound(stateOf(v) != 0); return true;
    case 16:
    case 44:
    case 53:
        if (const int st = repeatRecordAction(tag))
            alertForError(st);
        return true;
    case 49:
        if (v && dh()) {
            const std::string text = dh()->stringValue(v);
            // The buffer is cleared first, so that nothing of a longer earlier comment remains
            // behind the new one. At most 127 bytes are taken over.
            std::memset(comment, 0, sizeof comment);
            std::memcpy(comment, text.data(), std::min<std::size_t>(text.size(), 127));
            saveBackHeaderNeeded_ = true;
        }
        return true;
    case 50:
        setTimeRange(0, duration);
        updateWindowControls(true);
        commit();
        return true;
    case 56:
    case 64: {
        // Places the level at the start of the shown range on a fixed division: the sixth from the
        // bottom for the first panel, the fourth for the second. The level is the mean of up to
        // five samples that begin five after the start, which is why a record of fewer than 11
        // points is left alone.
        if (c < 0 || points < 11)
            return true;
        const auto [a, b] = shownIndexRange();
        const std::int64_t s = shownStartIndex().first;
        // The ends of the index range are put in order by min and max, and the samples are held
        // within them. Near the end of the range fewer than five may remain; with none the level
        // counts as 0.
        const std::int64_t y = std::clamp<std::int64_t>(s + 5, std::min(a, b), std::max(a, b));
        const std::int64_t e = std::min<std::int64_t>(y + 5, std::max(a, b));
        const std::int16_t* x = channelSamples(c);
        double sum = 0;
        for (std::int64_t i = y; x && i < e; ++i)
            sum += x[i];
        const int L = e > y ? int(std::trunc(sum / double(e - y))) : 0;
        const int k = tag == 56 ? 6 : 4;
        // With a level of 1000 and a span of 2000 counts, the first panel gets the bottom 1000 -
        // 1200 = -200. The level then lies 1200 counts, or six divisions of 200, above it.
        adUnitSetValueAndApply(channels[c], int(std::trunc(L + k * double(channels[c].displaySpan) / -10)), 0);
        updateWindowControls(true);
        commit();
        return true;
    }
    case 51:
    case 52: {
        // The value per division, entered: the span follows (1 .. 65535 counts).
        if (c < 0 || !askText())
            return true;
        Channel& ch = channels[c];
        const std::string proposed = stringf("%g", adRoundTo3Digits(double(ch.displaySpan) * ch.scale / 10));
        const std::optional<std::string> answer = askText()("Gain / div ?", proposed);
        if (!answer)
            return true;
        // Ten divisions make up the span: an entry of 2 at a scale of 0.01 gives 2000 counts. Text
        // that is no number reads as 0 and ends at the smallest span, 1 count.
        const double entered = std::strtod(answer->c_str(), nullptr);
        const double t = ch.scale != 0 ? std::trunc(entered * 10 / ch.scale) : 1;
        ch.displaySpan = std::uint16_t(!(t >= 1) ? 1 : t > 65535 ? 65535 : int(t));
        updateWindowControls(true);
        commit();
        return true;
    }
    case 57:
    case 58:
        (panel == 0 ? dispChannel1 : dispChannel2) = int(intOf(v)) - 2;  // item index - 1
        updateWindowControls(false);
        return true;
    case 60: Pref("AdDialogPrintDiv").setValue(stateOf(v) != 0); return true;
    case 65: {
        const double T = samplingInterval();
        // Ten divisions, from milliseconds or seconds to seconds: 200 msec/div times 0.01 is 2 s.
        // The unit is the one that item 11 last showed.
        double w = doubleOf(v) * (timeInMsec ? 0.01 : 10);
        // The range is at least one sampling interval and at most ten times the record's duration.
        w = std::min(std::max(w, T), 10 * duration);
        const double end = shownFrom + w;
        // An entry that changes nothing brings no redraw and no commit.
        if (end != shownTo) {
            setTimeRange(shownFrom, std::max(end, shownFrom));
            // The time texts, the whole-record button and the scroller follow the new range.
            refreshTimeControls();
            refreshItemText(31);
            redraw();
            commit();
        }
        return true;
    }
    case 401:
    case 402: {
        // The stepper is read before it is set back to 0; the other way round the direction would
        // be lost. A value below 1 widens the span, 1 or more narrows it.
        const bool applied = applyVerticalAction(c, intOf(v) < 1 ? 21 : 20, 0);
        resetStepper(v);
        if (applied)
            commit();
        return true;
    }
    case 403:
    case 404: {
        // A value below 1 raises the bottom of the display, which moves the trace down; 1 or more
        // moves it up.
        const bool applied = shiftVerticalPosition(c, intOf(v) < 1 ? 21 : 20, 0);
        resetStepper(v);
        if (applied)
            commit();
        return true;
    }
    case 301:
    case 302:
    case 303:
    case 304:
    case 305: {
        // The mirrors of the Option menu's options.
        static constexpr std::int64_t items[] = {31028, 31198, 31003, 31205, 31072};
        // The tag is the index into the table, so a further tag among these cases needs an entry
        // in it as well.
        if (const int st = optionMenuPerform(items[tag - 301]))
            alertForError(st);
        return true;
    }
    // A tag not known here goes on to fftBeltCommand, whose answer tells whether it was handled.
    default: return fftBeltCommand(tag);
    }
}

// Takes the shown record and those after it, one by one, to a target given by the tag: 43 places
// pictures on the layout, 16 adds to the overlaid sweeps, 44 and 53 add to the average, and 53
// then hands that average to the overlaid sweeps. It returns 0 or the status that ended the run.
// The window may itself be the shared averaging or overlay window.
int AdDialog::repeatRecordAction(long tag)
{
    AdDialogMean& mean = sharedMeanWindow();
    AdDialogMultiSweep& multi = sharedMultiSweepWindow();
    // A count field below its range of 1..999 (the averaged, overlaid and
    // store windows start theirs at 0) acts on one record, never on every
    // record to the end of the file.
    std::int32_t N =
        std::max(1, tag == 16 ? multiSweepRepeatCount : tag == 43 ? layoutRepeatCount : meanRepeatCount);
    // Both settings are read before either is cleared: if this window is the averaging window they
    // are the same variable, and a later reading would keep false. The peaks stay off during the
    // run and come back after it.
    const bool keptPeaks = showPeaks, keptMeanPeaks = mean.showPeaks;
    const bool toMean = tag == 44 || tag == 53;
    showPeaks = false;
    if (toMean)
        mean.showPeaks = false;
    kv::host::Host* h = kv::host::host();
    // The Option key is read once, before the run, so that letting go of it halfway does not send
    // the rest elsewhere.
    const bool toGroup = tag == 16 && h && (h->modifierFlags() & kv::host::ModOption);
    int status = 0;
    for (int i = 0;; ++i) {
        int st;
        if (tag == 43) {
            st = appendRecordToLayout();
        } else if (tag == 16) {
            st = toGroup ? multi.addSweepToGroup(*this, i) : multi.addSweep(*this, true);
        } else {
            st = mean.addRecord(*this, true);
            mean.markSweepDirty(true);
        }
        if (st != 0) {
            status = st;
            break;
        }
        // A count of 3 gives add, step, add, step, add. The step after the last record is made
        // only with autoGotoNextPacket, and the test of N further down then ends the run before
        // that record is added.
        --N;
        if (N == 0 && !options().autoGotoNextPacket)
            break;
        // A record brought in from elsewhere (Igor waves, the clipboard) lies in
        // no data file: it has no next record, and a load from the file would
        // only drop its samples. It stays shown as it is; the run ends, and the
        // user is told why it did not move on.
        if (!datafile.hasLocation()) {
            status = noNextRecord(N > 0);
            break;
        }
        // When the next record cannot be shown, the old position is restored and that record
        // loaded again. This is an error only if records were still wanted; after the last one it
        // ends the run with 0.
        const std::int64_t kept = fpos;
        if (const int step = showRecord(1, 1, false); step != 0) {
            fpos = kept;
            setLoaded(false);
            showRecord(1, 0, false);
            status = N == 0 ? 0 : step;
            break;
        }
        if (N == 0)
            break;
    }
    showPeaks = keptPeaks;
    if (keptPeaks)
        updateWindowControls(false);
    if (tag == 43) {
        // An averaged or overlaid sweep placed on the layout hands back to the record it came from.
        AdDialogPlus* shared = this == static_cast<AdDialog*>(&mean)    ? static_cast<AdDialogPlus*>(&mean)
                               : this == static_cast<AdDialog*>(&multi) ? static_cast<AdDialogPlus*>(&multi)
                                                                        : nullptr;
        // Only after a run without error. The window is hidden before its source is brought to the
        // front, and a source that is gone is passed over.
        if (status == 0 && shared && shared->returnToSource) {
            shared->setVisible(false);
            if (shared->firstSource)
                shared->firstSource->selectWindow();
        }
        return status;
    }
    if (tag == 16) {
        multi.updateWindowControls(true);
        // The target comes to the front only for a run of two records or more, so that adding
        // single sweeps leaves the user in the present window.
        if (multiSweepRepeatCount >= 2)
            multi.selectWindow();
        if (this == static_cast<AdDialog*>(&mean) && mean.hideAfterMultiSweep)
            mean.setVisible(false);
        return status;
    }
    mean.showPeaks = keptMeanPeaks;
    mean.updateWindowControls(false);
    // Reached by tags 44 and 53 alone, since 43 and 16 have returned above.
    if (tag == 44) {
        if (meanRepeatCount >= 2)
            mean.selectWindow();
    } else if (status == 0) {
        // Tag 53 adds the finished average, and only if the run went without error. If it is
        // refused there is a beep and the averaging window stays open; the returned status remains
        // 0.
        if (multi.addSweep(mean, true) != 0)
            kv::host::beep();
        else
            mean.setVisible(false);
    }
    return status;
}

// Ends a run at a record that lies in no data file. If more records were wanted this is an error,
// whose status goes back to the caller; otherwise a line in the log is enough and the result is 0.
// The record goes by its window's title, or by its data_id when there is no window.
int AdDialog::noNextRecord(bool moreWanted)
{
    const kv::host::Window* w = hasController() ? window() : nullptr;
    const std::string name = w ? w->title() : std::string(data_id, strnlen(data_id, dataIdLength));
    if (moreWanted)
        return int(errorf("\"%@\" is not a record of a data file: it has no next record, and it stays shown.", name));
    kv::log::printFormat(true, "%@: no next record (it is not a record of a data file); it stays shown.\n", name);
    return 0;
}

// The hook that places a picture on a layout. It is returned by reference so that it can be set
// from outside; while it is empty, appendToLayout returns kStatusNotSupported.
std::function<int(const AdDialog::LayoutPlacement&)>& AdDialog::layoutPlacement()
{
    static std::function<int(const LayoutPlacement&)> f;
    return f;
}

// Makes a picture of the window and gives it to the layoutPlacement hook with a title and, unless
// noFileReference is set, with the file, position and id that the record came from. The layout and
// position pointers are passed on as they came; position may be null.
int AdDialog::appendToLayout(bool noFileReference, void* layout, const vec2<double>* position)
{
    if (!layoutPlacement())
        return kStatusNotSupported;
    LayoutPlacement p;
    p.image = makePrintImage();
    if (!p.image)
        return kStatusError;
    p.pageTitle = bufferedPrintDialog().fileNameForLabel();
    if (!noFileReference) {
        p.filePath = datafile.path();
        p.fpos = fpos;
        p.dataId.assign(data_id, strnlen(data_id, 10));
    }
    p.layout = layout;
    p.position = position;
    const int st = layoutPlacement()(p);
    // This window comes to the front again whether the placing succeeded or not.
    selectWindow();
    return st;
}

// Places the record on the layout page by page, each as wide as the range now shown, up to
// layoutRepeatCount pages. From 0 .. 2 s in a record of 5 s the pages start at 0, 2 and 4 s. The
// window stays at the last page; the first range is not put back.
int AdDialog::pageThroughToLayout()
{
    const double w = shownTo - shownFrom;
    for (int k = 0; k < layoutRepeatCount; ++k) {
        // Holding a mouse button down stops the run between two pages, which does not count as an
        // error.
        if (kv::host::pressedMouseButtons() != 0)
            break;
        if (const int st = appendRecordToLayout())
            return st;
        // A width of 0 would never move on and would place the same page again and again.
        if (!(w > 0) || shownFrom + w >= duration)
            break;  // the last page
        setTimeRange(shownTo, shownTo + w);
        markSweepDirty(true);
        updateWindowControls(false);
    }
    return 0;
}

// Asks for the start, end and width of the shown range in a modal dialog. It returns 0 both after
// OK and after a cancel, and an error only when the dialog cannot be loaded.
int AdDialog::runTimeRangeDialog()
{
    windowT dialog;
    if (dialog.loadNibWindow("dialogAdInputDispFromTo") != 0 || !dialog.hasController())
        return kStatusError;
    // Placed 100 points right of and 200 points below the window's content corner.
    const windowRect r = contentRectTopLeft();
    dialog.moveTo(r.o.x + 100, r.o.y + 200);
    dialog.keepOnScreen(false);
    dialog.setVisible(true);
    // The texts as first shown are kept for comparison. A field left alone then keeps its exact
    // value: a start of 1.23456 s is shown as 1.235 but is not rounded to it by OK.
    const std::string from0 = stringf("%.3f", shownFrom), to0 = stringf("%.3f", shownTo),
                      width0 = stringf("%.3f", shownTo - shownFrom);
    dialog.setItemString(5, from0);
    dialog.setItemString(7, to0);
    dialog.setItemString(9, width0);
    for (;;) {
        const long tag = dialog.modalLoop(false);
        // 0 and 2 close the dialog without a change, 1 takes over the fields, and any other item
        // keeps the dialog running.
        if (tag == 0 || tag == 2) {
            dialog.close();
            return 0;
        }
        if (tag != 1)
            continue;
        // The fields are read when OK ends the dialog: a changed width sets the
        // end from the start, otherwise the end field holds.
        kv::host::View* content = dialog.contentView();
        kv::host::View* widthField = content ? content->viewWithTag(9) : nullptr;
        const bool widthChanged = widthField && dh() && dh()->stringValue(widthField) != width0;
        double from = shownFrom, to = shownTo;
        if (content && dh() && content->viewWithTag(5) && dh()->stringValue(content->viewWithTag(5)) != from0)
            from = dialog.itemDoubleValue(5);
        if (content && dh() && content->viewWithTag(7) && dh()->stringValue(content->viewWithTag(7)) != to0)
            to = dialog.itemDoubleValue(7);
        // This comes after the start has been read, because a new width counts from the new start:
        // start 1 and width 2 give the end 3, even if the end field was changed too.
        if (widthChanged)
            to = from + dialog.itemDoubleValue(9);
        setTimeRange(from, to);
        updateWindowControls(true);
        dialog.close();
        commit();
        return 0;
    }
}

// ---------------------------------------------------------------- pointer, wheel, keys

namespace {

// The view's bounds in screen coordinates (y up) and whether p lies inside.
bool inside(kv::host::View* v, kv::host::Point p, windowRect& r)
{
    if (!v || v->isHidden())
        return false;
    const kv::host::Rect b = v->visibleRect();
    r = viewRectToScreen(windowRect(0, 0, b.w, b.h), v);
    // The converted size may be negative, as the two systems can run in opposite directions, so
    // the edges are put in order before the comparison. The edges themselves count as inside.
    const double x0 = std::min(r.o.x, r.o.x + r.s.x), x1 = std::max(r.o.x, r.o.x + r.s.x);
    const double y0 = std::min(r.o.y, r.o.y + r.s.y), y1 = std::max(r.o.y, r.o.y + r.s.y);
    return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1;
}

}  // namespace

// Follows the pointer with the cursor and the read-outs of time and value. The event itself is not
// read; position and modifier keys are asked from the host. Over the sweep view the first part
// does the work and returns; elsewhere the second part takes the read-outs away and picks the
// cursor for the display controls. The result is true in both cases.
bool AdDialog::mouseMoved(const kv::host::Event&)
{
    const kv::host::Point p = kv::host::mouseLocation();
    const unsigned mods = kv::host::modifierFlags();
    kv::host::View* content = contentView();
    auto text = [&](long tag) { return content ? content->viewWithTag(tag) : nullptr; };
    kv::host::View* sweep = mainSweepView();
    // The sweep view counts from its top-left corner: the pointer in its own
    // coordinates, its height measured from the bottom edge.
    const std::optional<vec2<double>> q = sweep && !sweep->isHidden() ? sweepMousePoint() : std::nullopt;
    const kv::host::Rect vb = sweep ? sweep->visibleRect() : kv::host::Rect{};
    const double width = std::fabs(vb.w), h = std::fabs(vb.h);
    if (q && q->x >= 0 && q->x <= width && q->y >= 0 && q->y <= h) {
        // Over an event mark: its label, the mark highlighted, the open hand.
        std::string label;
        kv::CanvasPoint anchor;
        const std::int32_t hovered = eventMarks.selectedIndex;
        const bool onMark = eventMarksShown() &&
                            eventMarks.hoverLabel(sweepRect(), q->x, q->y, shownFrom, shownTo, label, anchor);
        // Drawn again while a label shows, and once more when the pointer leaves the mark, because
        // markLabel still holds the old text then. After that, moves over bare trace cost no
        // redraw.
        if (onMark || !markLabel.empty() || eventMarks.selectedIndex != hovered) {
            markLabel = onMark ? label : std::string();
            markLabelAt = anchor;
            sweep->setNeedsDisplay(nullptr);
        }
        if (dh())
            dh()->setCursor(sweep, onMark ? 8003 : (mods & kv::host::ModShift) ? 9060 : 18006);
        // A quarter of the way across a range of 0 .. 2 s gives 0.5 s. A view without width gives
        // the start.
        const double t = shownFrom + (width == 0 ? 0 : q->x * (shownTo - shownFrom) / width);
        if (kv::host::View* t3 = text(3003); t3 && dh()) {
            t3->setHidden(false);
            dh()->setStringValue(t3, stringf("%.3f", t));
        }
        for (int k = 0; k < 2; ++k) {
            const int c = panelChannel(k);
            kv::host::View* tv = text(3001 + k);
            if (c < 0 || !tv || !dh())
                continue;
            const auto [lo, hi] = shownCounts(channels[c]);
            const double y = h - q->y;
            // The value of the lowest shown count, plus the share of the shown range that lies
            // below the pointer.
            const double val = (lo - channels[c].offset) * channels[c].scale +
                               (h == 0 ? 0 : channels[c].scale * (hi - lo) * y / h);
            tv->setHidden(false);
            setControlEnabled(true, tv);
            dh()->setStringValue(tv, stringf("%.4g", val));
            const kv::Color col = channelColor(c);
            dh()->setTextColor(tv, col.red, col.green, col.blue, 1.0);
        }
        return true;
    }
    // Off the sweep view: a view that showed the cross-hair or a mark's label is redrawn once.
    if (sweep && ((dh() && dh()->currentCursor() == 18006) || !markLabel.empty()))
        sweep->setNeedsDisplay(nullptr);
    if (!markLabel.empty()) {
        markLabel.clear();
        eventMarks.selectedIndex = -1;
    }
    windowRect r1, r2;
    // The second control is tested only if the pointer is not in the first, so at most one of them
    // counts as hit.
    const bool in1 = inside(dispCntl(0), p, r1), in2 = !in1 && inside(dispCntl(1), p, r2);
    if (dh()) {
        // Control as the display control's drag takes it: the Ctrl key (this
        // platform's Command) or Control itself.
        const unsigned panKeys = kv::host::ModShift | kv::host::ModControl | kv::host::ModCommand;
        const bool secondaryHeld = (kv::host::pressedMouseButtons() & 2u) != 0;
        if ((in1 || in2) && ((mods & panKeys) || secondaryHeld))
            dh()->setCursor(in1 ? dispCntl(0) : dispCntl(1), 8003);  // the open hand
        else if (in1)
            dh()->setCursor(dispCntl(0), 27011 + 3 * (channels[0].enabled ? 1 : 0));
        else if (in2)
            dh()->setCursor(dispCntl(1), 27010 + 3 * (channels[1].enabled ? 1 : 0));
        else
            dh()->setCursor(content, 0);  // the arrow over the rest of the window
    }
    // Item 3003 stands for all three read-outs, as it is shown with each move over the sweep view.
    // Once it is hidden, further moves skip the loop.
    if (kv::host::View* t3 = text(3003); t3 && !t3->isHidden())
        for (long tag : {3003L, 3001L, 3002L})
            if (kv::host::View* x = text(tag))
                x->setHidden(true);
    return true;
}

// Works out the new bottom for a turn of the wheel: each unit of delta moves the display by four
// points of the view's height H. With 2000 shown counts and a height of 400, a delta of 3 moves it
// by 60 counts. Without a usable height the bottom stays as it is.
int AdDialog::wheelPosition(const Channel& ch, int delta, double H)
{
    if (H == 0 || !std::isfinite(H))
        return ch.displayBottom;
    const auto [lo, hi] = shownCounts(ch);
    // Both ends of the shown range count, hence the 1.
    const double n = hi > lo ? double(hi - lo + 1) : 1.0;
    const double moved = std::trunc(double(ch.displayBottom) + 4.0 * delta / H * n);
    // Limited before it becomes an integer, and so that the shown counts stay
    // inside the 16-bit range of the samples as far as the span allows.
    const double top = std::max(-32767.0, 32767.0 - double(ch.displaySpan) + 1);
    return int(std::clamp(moved, -32767.0, top));
}

// Scrolls the channel whose display control lies under the pointer. The control is found from the
// pointer's place on the screen; x and y serve only the base handling.
bool AdDialog::scrollWheel(unsigned modifierFlags, int axis, int delta, double x, double y)
{
    const kv::host::Point p = kv::host::mouseLocation();
    windowRect r;
    int c = -1;
    if (inside(dispCntl(0), p, r))
        c = panelChannel(0);
    else if (inside(dispCntl(1), p, r))
        c = panelChannel(1);
    // Outside both controls, or over a panel without a channel: only the base
    // handling.
    if (c < 0)
        return windowT::scrollWheel(modifierFlags, axis, delta, x, y);
    Channel& ch = channels[c];
    kv::host::View* sweep = mainSweepView();
    const double H = sweep ? std::fabs(sweep->frame().h) : 0;
    if (H != 0)
        adUnitSetValueAndApply(ch, wheelPosition(ch, delta, H), 0);
    kv::dispatch::sync([this] { updateWindowControls(true); });
    return true;
}

// Moves the shown range by keys and deletes the selection. 63235 goes forward and 63234 back by
// the full width shown, the space bar forward by half of it. The result tells whether the key was
// used.
bool AdDialog::keyDown(const kv::host::Event& e)
{
    const unsigned k = e.keyChar;
    if (k == 63234 || k == 63235 || k == 32) {
        double s = shownFrom, t = shownTo;
        const double w = std::fabs(t - s);
        const double step = k == 32 ? w / 2 : k == 63235 ? w : -w;
        s += step;
        t += step;
        // A start at or beyond the end would show nothing of the record.
        if (s >= duration && w > 0) {
            const double back = t - duration;
            s -= back;
            t -= back;
        }
        // Moved along as a whole, so that the width is kept: -1 .. 1 s becomes 0 .. 2 s. It comes
        // after the test for the end, since drawing back a range wider than the record can bring
        // the start below 0.
        if (s < 0) {
            t -= s;
            s = 0;
        }
        // Such a range is dropped, but the key still counts as used.
        if (!std::isfinite(s) || !std::isfinite(t))
            return true;
        setTimeRange(s, t);
        traceImageStale = true;
        if (kv::host::View* v = mainSweepView())
            v->setNeedsDisplay(nullptr);
        // Only the time texts and the scroller depend on the start, as the width has not changed;
        // a full refresh of the controls is not needed for each key press.
        refreshItemText(12);
        refreshItemText(13);
        refreshItemText(31);
        return true;
    }
    if (k == 127 || k == 8) {
        // With nothing to delete there is a beep, and the key is reported as not used.
        if (deleteSelection())
            return true;
        kv::host::beep();
        return false;
    }
    return false;
}
