// The A/D trace event detector, the A/D window's detector and its event
// detection item, and the detection overlay of an Igor Pro graph.
#include "ad/EventDetectAD.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ad/AdDialog.h"
#include "bridges/igor.h"
#include "foundation/alert.h"
#include "foundation/stringf.h"
#include "platform/dispatch.h"
#include "platform/format.h"
#include "platform/status.h"
#include "platform/url.h"

EventDetectAD::EventDetectAD(AdDialog* w) : record(w), window(w) {}

std::function<void(EventDetect&)>& EventDetectAD::ensembleOpener()
{
    static std::function<void(EventDetect&)> f;
    return f;
}

double EventDetectAD::interval() const
{
    return record ? record->boardClock() * double(record->divider) : 0;
}

ElOp* EventDetectAD::ownerRecord() const
{
    return record;
}

std::int64_t EventDetectAD::samplesForTime(double ms) const
{
    const double dt = interval();
    return dt > 0 ? std::int64_t(std::trunc(ms / dt)) : 1;
}

double EventDetectAD::timeForSample(std::int64_t i) const
{
    return double(i) * interval();
}

float EventDetectAD::sampleValue(std::int64_t i) const
{
    if (!record || channel < 0 || channel >= record->channelCount || channel >= AdConv::maxChannelCount)
        return 0;
    const std::int16_t* s = record->channelSamples(channel);
    if (!s || i < 0 || i >= record->points)
        return 0;
    const AdConv::Channel& ch = record->channels[channel];
    return float((double(s[i]) - ch.offset) * ch.scale);
}

bool EventDetectAD::sampleBlock(std::int64_t first, std::int64_t n, float* values, std::uint8_t* excluded) const
{
    std::fill(excluded, excluded + n, std::uint8_t(0));
    const bool valid = record && channel >= 0 && channel < record->channelCount && channel < AdConv::maxChannelCount;
    const std::int16_t* s = valid ? record->channelSamples(channel) : nullptr;
    if (!s) {
        std::fill(values, values + n, 0.0f);
        return false;
    }
    const AdConv::Channel& ch = record->channels[channel];
    const double offset = ch.offset, scale = ch.scale;
    const std::int64_t points = record->points;
    for (std::int64_t k = 0; k < n; ++k) {
        const std::int64_t i = first + k;
        values[k] = i >= 0 && i < points ? float((double(s[i]) - offset) * scale) : 0.0f;
    }
    return false;
}

bool EventDetectAD::readyForConcurrentReads() const
{
    if (record && channel >= 0 && channel < record->channelCount && channel < AdConv::maxChannelCount)
        record->channelSamples(channel);
    return true;
}

float EventDetectAD::displayMaxValue() const
{
    if (!record || channel < 0 || channel >= AdConv::maxChannelCount)
        return 0;
    const AdConv::Channel& ch = record->channels[channel];
    return float((double(AdConv::shownCounts(ch).second) - ch.offset) * ch.scale);
}

float EventDetectAD::displayMinValue() const
{
    if (!record || channel < 0 || channel >= AdConv::maxChannelCount)
        return 0;
    const AdConv::Channel& ch = record->channels[channel];
    return float((double(AdConv::shownCounts(ch).first) - ch.offset) * ch.scale);
}

namespace {

// A bounded text of a record as UTF-8: empty when empty or not valid UTF-8.
std::string boundedText(const char* p, std::size_t max)
{
    const std::string s(p, strnlen(p, max));
    return kv::isValidUtf8(s) ? s : std::string();
}

} // namespace

std::string EventDetectAD::sourceName() const
{
    return record ? boundedText(record->data_id, 10) : std::string();
}

std::string EventDetectAD::sourceFolder() const
{
    return record ? record->exportFolder() : std::string();
}

std::string EventDetectAD::unitText() const
{
    if (!record || channel < 0 || channel >= AdConv::maxChannelCount)
        return std::string();
    return boundedText(record->channels[channel].unit, 5);
}

int EventDetectAD::channelCount() const
{
    return record ? record->channelCount : 0;
}

std::int64_t EventDetectAD::pointCount() const
{
    return record ? record->points : 0;
}

std::int64_t EventDetectAD::sampleCount() const
{
    return record ? record->pointsPerChannel() : 0;
}

bool EventDetectAD::isLoaded() const
{
    return record && record->databuf_valid;
}

windowT* EventDetectAD::ownerWindow() const
{
    return window;
}

void EventDetectAD::refreshWindowControls()
{
    if (!window)
        return;
    AdDialog* w = window;
    if (kv::dispatch::isMainThread())
        w->updateWindowControls(true);
    else
        kv::dispatch::sync([w] { w->updateWindowControls(true); });
}

void EventDetectAD::setNeedsDisplay()
{
    if (window)
        if (kv::host::View* v = window->mainSweepView())
            v->setNeedsDisplay(nullptr);
}

void EventDetectAD::drawNow()
{
    if (!window)
        return;
    window->traceImageStale = true;
    if (kv::host::View* v = window->mainView())
        v->setNeedsDisplay(nullptr);
}

rectT<double> EventDetectAD::traceView(kv::host::View** view) const
{
    kv::host::View* v = window ? window->mainSweepView() : nullptr;
    if (view)
        *view = v;
    if (!v)
        return rectT<double>();
    const kv::host::Rect f = v->frame();
    return rectT<double>(0, 0, std::fabs(f.w), std::fabs(f.h));
}

vec2<double> EventDetectAD::visibleTimeRange() const
{
    return record ? vec2<double>{record->shownFrom, record->shownTo} : vec2<double>{0, 0};
}

std::int64_t EventDetectAD::shownIndex(double seconds) const
{
    const double dt = interval() * 0.001;
    const std::int64_t raw = dt > 0 ? std::int64_t(std::trunc(seconds / dt)) : 1;
    const std::int64_t n = sampleCount();
    return std::clamp<std::int64_t>(raw, std::min<std::int64_t>(n - 1, 0), std::max<std::int64_t>(n - 1, 0));
}

std::int64_t EventDetectAD::firstVisibleSample() const
{
    return record ? shownIndex(record->shownFrom) : 0;
}

std::int64_t EventDetectAD::lastVisibleSample() const
{
    return record ? shownIndex(record->shownTo) : 0;
}

int EventDetectAD::setTimeRange(double start, double end)
{
    return window ? window->setTimeRange(start, end) : kStatusNotSupported;
}

double EventDetectAD::durationSec() const
{
    return record ? record->duration : 0;
}

int EventDetectAD::openEnsemble()
{
    if (ensembleOpener())
        ensembleOpener()(*this);
    return 0;
}

// ---------------------------------------------------------------- the window's detector

EventDetectAD* AdDialog::eventDetector(bool create)
{
    if (!eventDetector_ && create)
        eventDetector_ = std::make_unique<EventDetectAD>(this);
    if (eventDetector_)
        eventDetector_->record = eventDetector_->window = this;
    return eventDetector_.get();
}

void AdDialog::releaseData()
{
    const bool kept = isLocked();  // a locked record keeps its samples
    AdPeak::releaseData();
    if (!kept && eventDetector_)
        eventDetector_->clearResult();
}

void AdDialog::deleteEventDetector()
{
    eventDetector_.reset();
}

int AdDialog::toggleEventDetection()
{
    // The detector's dialog waits (the record's key let through to it): the
    // detector stays until the dialog ends.
    if (EventDetectAD* d = eventDetector(false); d && d->dialogsWaiting > 0) {
        kv::host::beep();
        return 0;
    }
    if (eventDetector(false)) {
        deleteEventDetector();
    } else {
        const int st = eventDetector(true)->openDialog(0, window(), 0);
        // A dialog cancelled or failed leaves no detector behind, so that the
        // next choice opens the dialog again rather than removing it.
        if (st != 0 && st != 9999)
            deleteEventDetector();
        // Cancel and "apply to all" end the dialog without an error to show.
        if (st != 0 && st != kStatusCancelled && st != 9999) {
            alertForError(st);
            return st;
        }
        if (st != 0)
            return 0;
    }
    saveBackHeaderNeeded_ = true;
    if (kv::host::View* v = mainSweepView())
        v->setNeedsDisplay(nullptr);
    return 0;
}

// ---------------------------------------------------------------- Igor Pro

int appendToIgorGraph(const EventDetect& d, const std::string& base, double scale)
{
    const std::int64_t n = d.pointCount();
    const double dx = d.timeForSampleCount(1) * 0.001 * scale;
    const std::string unit = d.unitText();
    const bool fixed = d.baseline.method == 3;
    const bool showBase = EventDetect::showBaselinePref && EventDetect::showBaselinePref();
    const bool showThres = EventDetect::showThresholdPref && EventDetect::showThresholdPref();
    auto colourOf = [](const EventDetect::Set& s) {
        return igor::TraceColor{s.colour[0] / 65535.0, s.colour[1] / 65535.0, s.colour[2] / 65535.0, 1};
    };
    auto sendTrace = [&](const std::string& name, const std::vector<float>& v, const igor::TraceColor& colour) {
        igor::Wave w;
        if (int st = igor::makeWave(w, name, v.data(), std::int64_t(v.size()), unit, "", false, dx, 0, 0, 0))
            return st;
        if (int st = igor::sendToIgor(w, true))
            return st;
        if (int st = igor::send(igor::appendToGraphCommand(w.name, nullptr, true, "", colour, 0.1, "", true, "")))
            return st;
        return igor::send(stringf("ModifyGraph lStyle(%@)=2", w.name));
    };
    int baselines = 0;
    for (const EventDetect::Set& s : d.sets) {
        if (!s.enabled)
            continue;
        const int k = s.index + 1;
        const std::vector<float>& a = s.ownBaseline.empty() ? d.baseline.values : s.ownBaseline;
        // A fixed baseline is there for every sample.
        const bool whole = fixed || std::int64_t(a.size()) >= n;
        auto baselineWave = [&](double level) {
            std::vector<float> v(std::size_t(std::max<std::int64_t>(n, 0)));
            for (std::size_t i = 0; i < v.size(); ++i)
                v[i] = float((fixed ? d.baseline.fixedValue : double(a[i])) + level);
            return v;
        };
        if (showBase && whole && !(baselines > 0 && (fixed || !d.baseline.values.empty()))) {
            const std::string name = base + "_base" + (baselines > 0 ? std::to_string(k) : std::string());
            if (int st = sendTrace(name, baselineWave(0), igor::TraceColor{0.375, 0.375, 0.375, 1}))
                return st;
            ++baselines;
        }
        if (showThres && whole)
            if (int st = sendTrace(stringf("%@_thres%d", base, k), baselineWave(d.thresholdLevel(s)), colourOf(s)))
                return st;
        if (!s.events.empty() && (d.displayFlags & 3)) {
            std::vector<float> pos, val;
            for (auto e = s.events.rbegin(); e != s.events.rend(); ++e) {
                pos.push_back(float(d.timeForSample(e->peak()) * 0.001 * scale));
                val.push_back(float(d.setBaselineAt(s, e->peak()) + e->value()));
            }
            igor::Wave wp, wv;
            if (int st = igor::makeWave(wp, stringf("%@_pkpos%d", base, k), pos.data(), std::int64_t(pos.size()), "",
                                        "", false, 1, 0, 0, 0))
                return st;
            if (int st = igor::makeWave(wv, stringf("%@_pkval%d", base, k), val.data(), std::int64_t(val.size()), unit,
                                        "", false, 1, 0, 0, 0))
                return st;
            if (int st = igor::sendToIgor(wp, true))
                return st;
            if (int st = igor::sendToIgor(wv, true))
                return st;
            if (int st = igor::send(igor::appendToGraphCommand(wv.name, &wp.name, true, "", colourOf(s), 0.1, "", true, "")))
                return st;
            const std::string& v = wv.name;
            if (int st = igor::send(stringf("ModifyGraph mode(%@)=3,marker(%@)=%d,mrkThick(%@)=0.1, offset(%@)={0,%f}", v,
                                            v, s.threshold >= 0 ? 22 : 6, v, v, d.thresholdLevel(s))))
                return st;
        }
    }
    return 0;
}
