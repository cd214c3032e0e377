// "extract data...": a new record window made from the shown record, a copy
// of it, a time section of it, or a resampling in which each new sample is
// the mean of the source samples in a window.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ad/AdDialog.h"
#include "ad/AdDialogOffline.h"
#include "ad/AdPeakPlotIgor.h"
#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"

int setSamplingIntervalTicks(AdConv& r, std::int64_t ticks)
{
    const std::int64_t n = std::max<std::int32_t>(r.channelCount, 1);
    std::int64_t d;
    switch (r.boardType) {
    case 0: return kStatusError;
    case 1: d = ticks / 1000; break;
    case 2:
    case 3: d = ticks / (100 * n); break;
    case 4: d = ticks / (125 * n); break;
    default: d = ticks / 100; break;
    }
    return r.setDivider(std::int32_t(std::clamp<std::int64_t>(d, INT32_MIN, INT32_MAX)));
}

namespace {

double number(const kv::Value& d, const char* key)
{
    const kv::Value& v = d.get(key);
    return v.isNull() ? 0 : v.doubleValue();
}

bool flag(const kv::Value& d, const char* key)
{
    const kv::Value& v = d.get(key);
    return !v.isNull() && v.boolValue();
}

// The dialog's fields by tag and the keys they edit.
struct Field {
    long tag;
    const char* key;
    bool isSwitch;
};
constexpr Field kFields[] = {{3, "isCut", true},        {4, "isExtract", true},   {5, "cutFromSec", false},
                             {6, "cutToSec", false},    {7, "intervalSec", false}, {8, "averageDurSec", false}};

}  // namespace

AdDialogOffline* AdDialog::extractedRecord(const kv::Value& settings, int& status)
{
    status = kStatusError;
    const bool isCut = flag(settings, "isCut"), isExtract = flag(settings, "isExtract");
    auto w = std::make_unique<AdDialogOffline>(true, true);
    if ((status = w->copySettingsFrom(*this, false)) != 0)
        return nullptr;
    status = kStatusError;
    const std::int32_t P = pointsPerChannel();
    const int C = std::min(channelCount, int(maxChannelCount));
    auto source = [this](int c) -> const std::int16_t* { return rawChannel(c); };
    if (!isCut && !isExtract) {
        if (w->allocateData() != 0)
            return nullptr;
        for (int c = 0; c < C; ++c)
            if (const std::int16_t* s = source(c); s && w->rawChannel(c))
                std::memcpy(w->rawChannel(c), s, std::size_t(P) * sizeof(std::int16_t));
    } else {
        const double D = duration;
        double from = 0, to = D;
        if (isCut) {
            auto lim = [D](double v) { return D >= 0 ? std::clamp(v, 0.0, D) : std::clamp(v, D, 0.0); };
            from = lim(number(settings, "cutFromSec"));
            to = lim(number(settings, "cutToSec"));
        }
        if (!(to > from))
            return nullptr;
        const double I = samplingInterval() > 0 ? samplingInterval() : 1;
        if (!isExtract) {
            const auto first = std::int64_t(std::trunc(from / I));
            const std::int64_t last = std::min<std::int64_t>(std::int64_t(std::trunc(to / I)), P - 1);
            if (last < first || w->setPointCount(std::int32_t(last - first + 1)) != 0 || w->allocateData() != 0)
                return nullptr;
            for (int c = 0; c < C; ++c)
                if (const std::int16_t* s = source(c); s && w->rawChannel(c))
                    std::memcpy(w->rawChannel(c), s + first, std::size_t(last - first + 1) * sizeof(std::int16_t));
        } else {
            const double interval = number(settings, "intervalSec");
            // A new interval that does not advance the time makes no record.
            if (!(interval > 0) || !std::isfinite(interval))
                return nullptr;
            w->setDuration(to - from);
            setSamplingIntervalTicks(*w, std::int64_t(std::trunc(std::min(1e8 * interval, 9e18))));
            if (w->pointsPerChannel() < 1)
                return nullptr;
            const auto K = std::int64_t(std::trunc(number(settings, "averageDurSec") / I));
            std::vector<std::vector<std::int16_t>> out(static_cast<std::size_t>(C));
            for (std::int64_t j = 0;; ++j) {
                const double t = from + double(j) * interval;
                if (t > to)
                    break;
                const auto i = std::int64_t(std::trunc(t / I));
                if (i + K >= P)
                    break;
                for (int c = 0; c < C; ++c) {
                    const std::int16_t* s = source(c);
                    std::int64_t sum = 0;
                    for (std::int64_t q = i; s && q < i + K; ++q)
                        sum += s[q];
                    out[std::size_t(c)].push_back(K < 1 ? std::int16_t(0) : std::int16_t(sum / K));
                }
            }
            const std::int64_t count = C > 0 ? std::int64_t(out[0].size()) : 0;
            if (count < 1 || w->setPointCount(std::int32_t(count)) != 0 || w->allocateData() != 0)
                return nullptr;
            for (int c = 0; c < C; ++c)
                if (std::int16_t* o = w->rawChannel(c))
                    std::memcpy(o, out[std::size_t(c)].data(), std::size_t(count) * sizeof(std::int16_t));
        }
    }
    w->setLoaded(true);
    for (int c = 0; c < C; ++c)
        w->adChannelMinMax(w->channels[c]);
    status = 0;
    return w.release();
}

int AdDialog::extractData()
{
    Pref pref("AdDialog_extractDataPref");
    const kv::Value kept = pref.value();
    windowT dialog;
    if (dialog.loadNibWindow("DialogAdExtraction") != 0 || !dialog.hasController())
        return kStatusError;
    kv::host::View* content = dialog.contentView();
    kv::host::DialogHost* d = kv::host::dialogHost();
    for (const Field& f : kFields)
        if (kv::host::View* v = content && d ? content->viewWithTag(f.tag) : nullptr) {
            if (f.isSwitch)
                d->setState(v, flag(kept, f.key) ? 1 : 0);
            else
                d->setStringValue(v, stringf("%g", number(kept, f.key)));
        }
    dialog.setVisible(true);
    long tag;
    do
        tag = dialog.modalLoop(false);
    while (tag != 0 && tag != 1 && tag != 2);
    kv::Value settings = kept.isDictionary() ? kept : kv::Value::dictionary();
    if (tag == 1 && content && d)
        for (const Field& f : kFields)
            if (kv::host::View* v = content->viewWithTag(f.tag))
                settings.set(f.key, f.isSwitch ? kv::Value(d->state(v) != 0) : kv::Value(d->doubleValue(v)));
    dialog.close();
    if (tag != 1) {
        pref.setValue(kept);
        return kStatusCancelled;
    }
    pref.setValue(settings);
    int st = 0;
    AdDialogOffline* w = extractedRecord(settings, st);
    if (!w)
        return st;
    showExtracted(*w);
    return 0;
}

void AdDialog::showExtracted(AdDialog& w)
{
    w.openWindow();
    kv::dispatch::sync([&w] { w.updateWindowControls(true); });
    const std::string title = std::string(data_id, strnlen(data_id, dataIdLength)) + " extracted";
    if (kv::host::Window* win = w.window())
        win->setTitle(title);
    if (w.hasController())
        if (kv::host::Window* plot = w.peakPlot().window())
            plot->setTitle(title);
    w.setVisible(true);
}
