// The A/D record window: construction, the record operations it overrides,
// drawing into its bitmap and the sweep view, opening the window.
#include "ad/AdDialog.h"

#include "ad/AdTracePolyline.h"
#include "ad/AdDialogCorrelation.h"
#include "ad/AdDialogPlus.h"
#include "ad/AdDialogDrawerBrowser.h"
#include "ad/AdFftWindows.h"
#include "ad/EventDetectAD.h"
#include "ad/AdPeakDialog.h"
#include "ad/AdPeakPlotIgor.h"
#include "ad/AdPreferences.h"
#include "ad/AdSound.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <unistd.h>

#include "element/ElOpRecords.h"
#include "foundation/Pref.h"
#include "foundation/drawing.h"
#include "foundation/log.h"
#include "platform/byteOrder.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"

std::function<kv::host::View*(AdDialog&, int)>& AdDialog::controllerView()
{
    static std::function<kv::host::View*(AdDialog&, int)> f;
    return f;
}
std::function<void(AdDialog&)>& AdDialog::controlsRefreshed()
{
    static std::function<void(AdDialog&)> f;
    return f;
}
std::function<windowControllerT*()>& AdDialog::makeController()
{
    static std::function<windowControllerT*()> f;
    return f;
}
std::function<std::optional<std::string>(const std::string&, const std::string&)>& AdDialog::askText()
{
    static std::function<std::optional<std::string>(const std::string&, const std::string&)> f;
    return f;
}
std::function<std::unique_ptr<kv::Canvas>(std::uint8_t*, int, int)>& AdDialog::bitmapCanvas()
{
    static std::function<std::unique_ptr<kv::Canvas>(std::uint8_t*, int, int)> f;
    return f;
}

std::function<int(DigitalFilter&, windowT&, const std::function<void()>&)>& AdDialog::digitalFilterEditor()
{
    static std::function<int(DigitalFilter&, windowT&, const std::function<void()>&)> f;
    return f;
}

int AdDialog::segmentMarkMode = 0;

namespace {

std::uint64_t nextSerial()
{
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

}  // namespace

AdDialog::AdDialog() : correlation(std::make_unique<AdDialogCorrelation>(this)), serial(nextSerial())
{
    std::fill(std::begin(measureVal), std::end(measureVal), std::nan(""));
    showPeaks = Pref("DialogSettingsAD_isPeakDefault", false).boolForKey(false);
    showGrid = Pref("DialogSettingsAD_isGridDefault", true).boolForKey(true);
}

AdDialog::AdDialog(AdDialog& source) : correlation(std::make_unique<AdDialogCorrelation>(this)), serial(nextSerial())
{
    std::fill(std::begin(measureVal), std::end(measureVal), std::nan(""));
    showGrid = true;
    showPeaks = false;
    copyRecordFrom(source);
    // The copy gets a detector of its own with the same parameters.
    if (const EventDetectAD* d = source.eventDetector(false)) {
        EventDetect::ParamRecord params{};
        d->paramsToRecord(params.data(), true);
        eventDetector(true)->paramsFromRecord(params.data(), true);
    }
}

std::unique_ptr<AdDialog> AdDialog::recordCopyOf(const AdConv& record)
{
    auto d = std::make_unique<AdDialog>();
    record.copyRecordInto(*d);
    return d;
}

int AdDialog::copyRecordFrom(AdDialog& source)
{
    if (int st = copySettingsFrom(source, false))
        return st;
    setFile(source.datafile);
    fpos = source.fpos;
    std::memcpy(data_id, source.data_id, sizeof data_id);
    header_overwritable = false;
    const std::int32_t shown = source.pointsPerChannel();
    if (source.samples.count() < std::int64_t(source.points) * source.channelCount && shown > 0 &&
        source.channelSamples(0)) {
        // A window that shows sweeps it keeps elsewhere (the multi-sweep and
        // record store windows) has no sample matrix of its own: the copy takes
        // the samples shown, which are filtered already.
        points = shown;
        if (int st = samples.allocate(std::int64_t(shown) * channelCount, true))
            return st;
        for (int c = 0; c < channelCount && c < maxChannelCount; ++c)
            if (const std::int16_t* s = source.channelSamples(c))
                std::memcpy(rawChannel(c), s, std::size_t(shown) * sizeof(std::int16_t));
        for (auto& f : filters)
            f = DigitalFilter{};
    } else {
        if (int st = samples.allocate(source.samples.count(), false))
            return st;
        if (source.samples.count() > 0)
            std::memcpy(samples.data(), source.samples.data(),
                        std::size_t(source.samples.count()) * sizeof(std::int16_t));
    }
    for (auto& cache : filteredSamples)
        cache.allocate(0, false);
    setLoaded(true);
    return 0;
}

AdDialog::~AdDialog()
{
    for (AdDialogPlus* p : AdDialogPlus::all())
        if (p->firstSource == this)
            p->firstSource = nullptr;
    if (soundPlayer)
        soundPlayer->close();
    if (AdPeakDialog::shared().record && peakControls_ && AdPeakDialog::shared().record == peakControls_.get()) {
        AdPeakDialog::shared().record = nullptr;
        if (AdPeakDialog::shared().setVisible)
            AdPeakDialog::shared().setVisible(false);
    }
    if (fftWindow)
        fftWindow->close();
    if (frequencyChart)
        frequencyChart->windowWillClose();
    releaseData();
}

kv::Color AdDialog::channelColor(int c)
{
    const PeakColour& t = adChannelColors()[std::size_t(c) & 7];
    return kv::Color{t.red / 65535.0, t.green / 65535.0, t.blue / 65535.0, 1.0};
}

// ---------------------------------------------------------------- peak panel

AdPeakPlotIgor& AdDialog::peakPlot()
{
    if (!peakPlot_) {
        peakPlot_ = std::make_unique<AdPeakPlotIgor>(this);
        AdPeakPlot& p = *peakPlot_;
        // The plot's window becoming main refreshes the peak dialog for this record.
        p.ownerActivated = [this] { refreshPeakDialog(true); };
        // A marker dragged to another unit: the record (already pointed at the
        // unit's position) loads and shows that sweep.
        p.showSweepAt = [this](std::int64_t position) {
            // A sweep that brings no peak settings of its own (as the replot
            // measured it) is shown with the peaks the plot shows.
            std::uint8_t shownPeaks[AdPeak::blockSize];
            peaksToBlock(shownPeaks);
            const bool peaksShown = showPeaks;
            fpos = position;
            setLoaded(false);
            const int st = showRecord(1, 0, false);
            if (st == 0 && std::none_of(peaks.begin(), peaks.end(), [](const auto& q) { return q->channel >= 0; })) {
                peaksFromBlock(shownPeaks, false);
                showPeaks = peaksShown;
                measureAllPeaks();
                updateWindowControls(true);
            }
            refreshPeakDialog(false, false);
            saveBackHeaderNeeded_ = true;
            tellEveryWindow(msgRecordSwitched);
            return st;
        };
    }
    return *peakPlot_;
}

AdPeakControls& AdDialog::peakControls()
{
    if (!peakControls_) {
        peakControls_ = std::make_unique<AdPeakControls>(*this, peakPlot(), currentPeak);
        AdPeakControls& p = *peakControls_;
        p.peakDialogOn = showPeaks;
        p.windowVisible = [this] { return hasController() && window() && window()->isVisible(); };
        p.windowTitle = [this] { return std::string(data_id, strnlen(data_id, dataIdLength)); };
        p.redrawSweep = [this] { markSweepDirty(true); };
        p.markHeaderChanged = [this] { saveBackHeaderNeeded_ = true; };
        p.independentPeakParams = [] { return options().useIndependentPeakParam; };
        p.kineticsText = [this](bool heading) { return peakKineticsText(-1, heading, false); };
        p.appendToLog = [](const std::string& text) { kv::log::printText(true, text); };
        p.replot = [this] { return replotPeakPlot(); };
        p.beginPeakDrag = [this](int which) {
            const std::optional<vec2<double>> at = sweepMousePoint();
            return at && beginPeakDrag(which, at->x, at->y);
        };
        p.dragPeak = [this] {
            if (const std::optional<vec2<double>> at = sweepMousePoint())
                dragPeak(at->x, at->y);
        };
        p.endPeakDrag = [this] {
            endPeakDrag();
            markSweepDirty(true);
        };
        // An event-count peak counts with a detector of default parameters made
        // for the count: its first set alone, at the dialog's threshold.
        p.detectEvents = [this](int channel, std::int64_t first, std::int64_t last, double threshold,
                                std::vector<int>& events) {
            EventDetectAD d(this);
            d.channel = channel;
            for (auto& set : d.sets)
                set.enabled = false;
            d.sets[0].enabled = true;
            d.sets[0].threshold = float(threshold);
            d.resetScanAll();
            const int st = d.detectRange(first, last, false, true);
            if (st == 0)
                for (const EventDetect::Unit& u : d.sets[0].events)
                    events.push_back(u.peak());
            return st;
        };
    }
    return *peakControls_;
}

void AdDialog::setPeakSwitchFromPeaks()
{
    showPeaks = std::any_of(peaks.begin(), peaks.end(), [](const auto& p) { return p->channel >= 0; });
    // The panel's switch was taken when the panel first served the window,
    // maybe before the record was read.
    peakControls().peakDialogOn = showPeaks;
}

void AdDialog::refreshPeakDialog(bool redraw, bool)
{
    AdPeakControls& p = peakControls();
    AdPeakDialog& d = AdPeakDialog::shared();
    if (p.peakDialogOn)
        d.loadWindow();
    const bool wasVisible = d.isVisible && d.isVisible();
    p.refreshPeakDialog(redraw);
    // A panel that comes up stands beside the record window, not over it.
    if (!wasVisible && d.isVisible && d.isVisible() && hasController()) {
        if (d.openBeside) {
            d.openBeside(window());
        } else if (d.moveTo) {
            const windowRect r = contentRectTopLeft();
            d.moveTo(std::max(r.o.x, r.o.x + r.s.x) + 10, std::min(r.o.y, r.o.y + r.s.y));
        }
    }
    updatePeakPanel();
}

void AdDialog::updatePeakPanel()
{
    AdPeakDialog& d = AdPeakDialog::shared();
    if (d.record != peakControls_.get() || !peakControls_)
        return;
    peakControls_->updatePeakPanel();
    // An ordinary record window has no peak table.
    if (d.showTable)
        d.showTable(nullptr);
}

void AdDialog::drawPeaks(kv::Canvas& c, const kv::CanvasRect& R, bool windows, int channel)
{
    static constexpr std::uint8_t stipple[8] = {0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22};
    for (int i = 0; i < peakCount; ++i) {
        Peak& p = peak(i);
        if (p.channel < 0 || (channel >= 0 && p.channel != channel))
            continue;
        const std::uint8_t* pattern = i == currentPeak ? nullptr : stipple;
        p.draw(c, R, pattern, pattern, windows, true, false);
    }
}

int AdDialog::countEvents(Peak& p)
{
    return peakControls().countEvents(p);
}

void AdDialog::peakPanelsChanged()
{
    if (AdPeakDialog::shared().record == peakControls_.get() && peakControls_)
        refreshPeakDialog(true);
}

void AdDialog::setCommentf(const std::string& text)
{
    const std::string cut = text.substr(0, std::min<std::size_t>(text.size(), 1999));
    setComment(cut.substr(0, std::min<std::size_t>(cut.size(), commentLength - 1)));
    if (kv::host::View* content = contentView())
        if (kv::host::View* f = content->viewWithTag(49))
            if (kv::host::DialogHost* d = kv::host::dialogHost())
                d->setStringValue(f, std::string(comment, strnlen(comment, commentLength)));
}

void AdDialog::hideTaggedViews(std::initializer_list<long> tags)
{
    kv::host::View* content = contentView();
    for (long t : tags)
        if (kv::host::View* v = content ? content->viewWithTag(t) : nullptr)
            v->setHidden(true);
}

void AdDialog::setVisible(bool show)
{
    windowT::setVisible(show);
    // The correlation window comes and goes with its record window.
    if (show && correlationShown)
        showCorrelation();
    else if (!show && kv::CorrelationUI::windowHost())
        kv::CorrelationUI::windowHost()->close(*correlation);
}

int AdDialog::isLocked() const { return correlationLock ? 1 : AdPeak::isLocked(); }

int AdDialog::showCorrelation()
{
    correlationShown = true;
    int st = 0;
    if (!correlation->isUpToDate())
        st = correlation->recompute();
    // The correlation window hangs under the record's window.
    correlation->sourceWindow = window();
    correlation->openWindow();
    if (st != 0)
        return st;
    // The lags run from one sampling interval up to a tenth of the record: a
    // record shorter than ten intervals has none, and its graph stays empty.
    if (!(correlation->maximumLag() > correlation->minimumLag()))
        return int(errorf("The time correlation takes its lags from one sampling interval (%g ms) up to a tenth of "
                          "the record (%g ms): this record is too short for any lag, so no curve can be drawn.",
                          correlation->minimumLag(), correlation->maximumLag()));
    // Each curve is normalised by its channel's mean signal (a count rate): a
    // channel whose samples swing around zero or below it has no curve to
    // draw, and the user is told so rather than shown an empty graph.
    std::string without;
    for (int c = 0; c < channelCount; ++c)
        if (!(correlation->meanIntensity(0, c) > 0))
            without += (without.empty() ? "" : ", ") + std::to_string(c + 1);
    if (!without.empty())
        return int(errorf("The time correlation divides each channel by its mean signal, which must be above zero "
                          "(a count rate): the mean of channel %@ of this record is zero or below, so no curve can "
                          "be drawn for it.",
                          without));
    return 0;
}

void AdDialog::selectWindow()
{
    if (!hasController())
        return;
    kv::host::Window* w = window();
    if (w && !w->isVisible())
        windowT::setVisible(true);
    if (kv::host::DialogHost* d = kv::host::dialogHost(); d && w)
        d->makeKeyAndOrderFront(w);
    keepOnScreen(false);
}

int AdDialog::panelChannel(int panel) const
{
    const int c = panel == 0 ? dispChannel1 : dispChannel2;
    return panelEmpty(c) ? -1 : c;
}

int AdDialog::setTimeRange(double from, double to)
{
    const int st = AdConv::setTimeRange(from, to);
    messageT m;
    m.code = msgTimeRangeChanged;
    m.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(this));
    m.objectRef = this;
    for (void* client : messenger.clients)
        if (client)
            static_cast<messageReceiverT*>(client)->message(&m);
    return st;
}

void AdDialog::setFile(const ElOpFile& f)
{
    AdConv::setFile(f);
    recordCount = -1;
}

bool AdDialog::isRecordShown()
{
    return hasController() && databuf_valid;
}

AdDialog::DrawerBrowser& AdDialog::drawerBrowser()
{
    if (!drawerBrowser_)
        drawerBrowser_ = std::make_unique<DrawerBrowser>(*this);
    return *drawerBrowser_;
}

std::function<void(AdDialog&)>& AdDialog::attachDrawerBrowser()
{
    static std::function<void(AdDialog&)> f;
    return f;
}

int AdDialog::showRecord(int mode, int count, bool keepOpen)
{
    if (!hasController())
        openWindow();
    if (int st = loadRecord(mode, count, keepOpen))
        return st;
    setPeakSwitchFromPeaks();
    // The window and its open peak plot are named by the record's data ID.
    const std::string title(data_id, strnlen(data_id, dataIdLength));
    if (kv::host::Window* w = window())
        w->setTitle(title);
    if (peakPlot_ && peakPlot_->hasController())
        if (kv::host::Window* plot = peakPlot_->window())
            plot->setTitle(title);
    kv::dispatch::sync([this] { updateWindowControls(true); });
    // The peak plot marks the shown record, so it is drawn again.
    if (peakPlot_ && peakPlot_->hasController())
        if (kv::host::View* v = peakPlot_->mainView())
            v->setNeedsDisplay(nullptr);
    // The browser lists another file's records, or selects the record's row.
    if (drawerBrowser_) {
        if (drawerBrowser_->browser.subject() != this || !isSeglistComplete)
            drawerBrowser_->reload();
        else
            drawerBrowser_->selectCurrent();
    }
    return 0;
}

int AdDialog::showRecordAt(std::int64_t where)
{
    fpos = where;
    setLoaded(false);
    const int st = showRecord(1, 0, false);
    refreshPeakDialog(false, false);
    saveBackHeaderNeeded_ = true;
    tellEveryWindow(msgRecordSwitched);
    return st;
}

kv::host::View* AdDialog::mainSweepView()
{
    return controllerView() && hasController() ? controllerView()(*this, 0) : nullptr;
}

kv::host::View* AdDialog::dispCntl(int panel)
{
    return controllerView() && hasController() ? controllerView()(*this, panel + 1) : nullptr;
}

kv::host::View* AdDialog::panelBox(int panel)
{
    return controllerView() && hasController() ? controllerView()(*this, panel + 3) : nullptr;
}

// ---------------------------------------------------------------- drawing

void AdDialog::drawSweep(const kv::CanvasRect& rect)
{
    kv::Canvas* c = kv::currentCGContext();
    const double T = samplingInterval();
    const double a = T > 0 ? shownFrom / T : 0, b = T > 0 ? shownTo / T : 1;
    if (c && b != a && !excludedIntervals.empty()) {
        if (tracePixels)
            adPixelsDrawnOtherwise(*tracePixels);
        c->saveState();
        c->setFillColor(kv::Color{0.5, 0.5, 0.5, 0.3});
        const double x0 = rect.minX(), w = rect.maxX() - rect.minX();
        for (const auto& [s, e] : excludedIntervals) {
            const double xa = x0 + (double(std::min(s, e)) - a) * w / (b - a);
            const double xb = x0 + (double(std::max(s, e)) - a) * w / (b - a);
            c->fillRect({xa, rect.minY(), xb - xa, rect.maxY() - rect.minY()});
        }
        c->restoreState();
    }
    for (int ch = 0; ch < channelCount && ch < maxChannelCount; ++ch)
        if (channels[ch].enabled)
            drawTraces(ch, rect, channelColor(ch));
}

void AdDialog::windowImage(bool skipDrawing)
{
    kv::host::View* v = mainSweepView();
    const kv::host::Rect f = v ? v->frame() : kv::host::Rect{};
    renderSweepBitmap(int(std::fabs(f.w)), int(std::fabs(f.h)), skipDrawing);
}

void AdDialog::renderSweepBitmap(int width, int height, bool skipDrawing)
{
    sweepBitmap.width = std::max(width, 0);
    sweepBitmap.height = std::max(height, 0);
    // Opaque white below the traces, filled at memory speed (a canvas fill
    // would take longer than the traces of a million samples); when the last
    // redraw at this size knows every pixel it drew, only those are whitened:
    // by the first drawing (a long opaque trace whitens and strokes its
    // columns together), else before the drawing or after it.
    const std::size_t bytes = std::size_t(sweepBitmap.width) * std::size_t(sweepBitmap.height) * 4;
    AdTracePixels own{sweepBitmap.rgba.data(), sweepBitmap.width, sweepBitmap.height, &sweepBitmap.inked};
    bool emptied = false;
    if (sweepBitmap.rgba.size() != bytes) {
        sweepBitmap.rgba.assign(bytes, 0xFF);
        own.rgba = sweepBitmap.rgba.data();
    } else if (sweepBitmap.inkKnown && sweepBitmap.inked.size() == std::size_t(sweepBitmap.width)) {
        // The entries the last redraw whitened are empty again and take this
        // one's rows: no filling here of memory that the workers who emptied
        // them hold in their caches.
        emptied = sweepBitmap.staleEmptied && sweepBitmap.stale.size() == std::size_t(sweepBitmap.width);
        sweepBitmap.stale.swap(sweepBitmap.inked);
        own.stale = &sweepBitmap.stale;
    } else if (bytes > 0) {
        std::memset(sweepBitmap.rgba.data(), 0xFF, bytes);
    }
    const bool whitens = own.stale != nullptr;
    if (!emptied)
        sweepBitmap.inked.assign(std::size_t(sweepBitmap.width), AdInkedRows{});
    sweepBitmap.inkKnown = false;
    bool drawnDirectly = true;
    if (!sweepBitmap.empty() && bitmapCanvas()) {
        if (std::unique_ptr<kv::Canvas> canvas =
                bitmapCanvas()(sweepBitmap.rgba.data(), sweepBitmap.width, sweepBitmap.height)) {
            kv::CurrentCanvasScope scope(*canvas);
            const kv::CanvasRect bounds{0, 0, double(sweepBitmap.width), double(sweepBitmap.height)};
            double width = Pref("AdDialog_pref").value().get("lineThickness").doubleValue();
            if (Pref("AdDialog_pref").value().get("lineThickness").isNull())
                width = 1.0;
            canvas->setLineWidth(width > 0 ? width : 0.1);
            // One pixel wide traces go straight into the bitmap's pixels.
            tracePixels = width <= 1 ? &own : nullptr;
            if (!tracePixels)
                adWhitenStaleRows(own);
            if (!skipDrawing && databuf_valid) {
                drawSweep(bounds);
                drawnDirectly = tracePixels && own.allInked;
            }
            tracePixels = nullptr;
        }
    }
    adWhitenStaleRows(own);
    sweepBitmap.staleEmptied = whitens;
    sweepBitmap.inkKnown = drawnDirectly;
    traceImageStale = false;
}

namespace {

// The 10 x 10 division grid over r.
void drawDivisionGrid(kv::Canvas& c, const kv::CanvasRect& r)
{
    kv::CanvasStateScope keep(c);
    c.setLineWidth(1.0);
    c.setShouldAntialias(false);
    c.setStrokeColor(kv::Color{0.6, 0.6, 0.6, 1});
    c.setLineDash(0, {1, 3});
    kv::CanvasPath p;
    const double x0 = r.minX(), y0 = r.minY(), w = r.maxX() - x0, h = r.maxY() - y0;
    for (int k = 1; k < 10; ++k) {
        p.moveTo(std::floor(x0 + w * k / 10) + 0.5, y0);
        p.lineTo(std::floor(x0 + w * k / 10) + 0.5, y0 + h);
        p.moveTo(x0, std::floor(y0 + h * k / 10) + 0.5);
        p.lineTo(x0 + w, std::floor(y0 + h * k / 10) + 0.5);
    }
    c.strokePath(p);
}

}  // namespace

// The channel's trend as the correlation fitted it (its offset and two
// exponentials of the sample index, in counts), one point per pixel column of
// G over the shown samples, while the correlation corrects for it.
void drawCorrelationTrend(AdDialog& a, kv::Canvas& c, const kv::CanvasRect& G, int ch)
{
    if (!a.correlation || !a.correlation->bleachOn)
        return;
    const auto& points = a.correlation->ownPoints;
    if (points.empty() || ch >= int(points[0]->units.size()))
        return;
    const kv::corr::BleachRecord& r = points[0]->units[std::size_t(ch)]->bleachRecord;
    if (!r.fitted)
        return;
    const double T = a.samplingInterval();
    const double i0 = T > 0 ? std::trunc(a.shownFrom / T) : 1, i1 = T > 0 ? std::trunc(a.shownTo / T) : 1;
    const double left = G.minX(), w = G.maxX() - G.minX();
    const auto [lo, hi] = a.shownCounts(a.channels[ch]);
    kv::CanvasPath p;
    for (double x = std::trunc(left); x <= G.maxX(); ++x) {
        const double n = w != 0 ? std::trunc((x - left) * (i1 - i0) / w) + i0 : i0;
        const double v = r.amp1 * std::exp(r.rate1 * n) + r.offset + r.amp2 * std::exp(r.rate2 * n);
        const double y = hi == lo ? G.maxY() : G.maxY() - (v - lo) * (G.maxY() - G.minY()) / double(hi - lo);
        if (!std::isfinite(y))
            continue;
        if (p.isEmpty())
            p.moveTo(x, y);
        else
            p.lineTo(x, y);
    }
    kv::CanvasStateScope keep(c);
    c.setLineWidth(1);
    c.setStrokeColor(isDarkAppearance() ? kv::Color{0.6, 0.359, 0.6, 1} : kv::Color{1.0, 0x9900 / 65535.0, 1.0, 1});
    c.strokePath(p);
}

namespace {

// Bars over the top of R for the exposures the open windows report that meet
// the shown part of the record (times since 1904, as the record's start).
void drawExposureBars(const AdDialog& a, kv::Canvas& c, const kv::CanvasRect& R)
{
    const double start = double(a.exp_time) + a.exp_time_subsec / 65535.0;
    const double T0 = a.shownFrom + start, T1 = a.shownTo + start;
    if (!(T1 != T0))
        return;
    const std::vector<ExpTimeInquiry> exposures = inquireExposures();
    if (exposures.empty())
        return;
    kv::CanvasStateScope keep(c);
    // The system green of the light appearance, darker in the dark one.
    const double k = isDarkAppearance() ? 0.6 : 1.0;
    c.setStrokeColor(kv::Color{k * 52 / 255.0, k * 199 / 255.0, k * 89 / 255.0, 1});
    c.setLineWidth(5);
    const double left = R.minX(), w = R.maxX() - R.minX(), y = R.minY() + 5;
    for (const ExpTimeInquiry& e : exposures) {
        const auto [s, f] = e.rangeSec();
        const int later = int(s > T0) + int(s > T1) + int(f > T0) + int(f > T1);
        if (!((later > 0 && later < 4) || s == T0 || s == T1 || f == T0 || f == T1))
            continue;
        c.strokeLine(left + (s - T0) * w / (T1 - T0), y, left + (f - T0) * w / (T1 - T0), y);
    }
}

}  // namespace

void AdDialog::drawSweepView(kv::Canvas& c, const kv::CanvasRect& R, bool keepBitmap)
{
    const bool resized = sweepBitmap.width != int(std::fabs(R.width)) || sweepBitmap.height != int(std::fabs(R.height));
    if (traceImageStale || sweepBitmap.empty() || (resized && !keepBitmap))
        windowImage(false);
    if (sweepBitmap.empty() || !databuf_valid || !channelSamples(0)) {
        c.setFillColor(kv::Color{1, 1, 1, 1});
        c.fillRect(R);
        if (showGrid)
            drawDivisionGrid(c, R);
        return;
    }
    kv::CanvasImage img{sweepBitmap.rgba.data(), sweepBitmap.width, sweepBitmap.height,
                        std::ptrdiff_t(sweepBitmap.width) * 4, kv::PixelFormat::RGBA8888};
    {
        // The bitmap's first row at the top of the flipped view.
        kv::CanvasStateScope keep(c);
        c.translate(0, 2 * R.minY() + (R.maxY() - R.minY()));
        c.scale(1, -1);
        c.drawImage(R, img);
    }
    if (showGrid)
        drawDivisionGrid(c, R);
    if (showPeaks)
        drawPeaks(c, R, true);
    if (eventDetector_ && eventDetector_->hasResult) {
        eventDetector_->drawingToScreen = true;
        const rectT<double> r(R.minX(), R.minY(), R.maxX() - R.minX(), R.maxY() - R.minY());
        eventDetector_->draw(c, r, shownFrom, shownTo);
        // With the detection, the record's own event marks.
        eventMarks.drawInRect(r, shownFrom, shownTo, &c);
        ElOp::EventMarks::drawLabel(c, markLabel, markLabelAt);
    }
    // Level read-outs: the mean of samples 20 to 24 of every shown channel.
    kv::Font font;
    font.family = "DejaVu Sans";
    font.size = 9;
    c.setFont(font);
    // Then the correlation's trend of each.
    for (int ch = 0; ch < channelCount && ch < maxChannelCount; ++ch) {
        if (!channels[ch].enabled)
            continue;
        const std::int16_t* s = channelSamples(ch);
        if (s && points >= 25) {
            double m = 0;
            for (int i = 20; i < 25; ++i)
                m += s[i];
            m /= 5;
            const auto [lo, hi] = shownCounts(channels[ch]);
            const double y = hi == lo ? R.maxY() : R.maxY() - (m - lo) * (R.maxY() - R.minY()) / double(hi - lo);
            if (y >= R.minY() && y <= R.maxY() - 10) {
                c.setFillColor(channelColor(ch));
                c.drawText({R.minX() + 13, y + 5}, stringf("%.3f", channels[ch].physical(int(std::trunc(m)))));
            }
        }
        drawCorrelationTrend(*this, c, R, ch);
    }
    drawExposureBars(*this, c, R);
    if (!std::isnan(measureVal[0])) {
        kv::CanvasStateScope keep(c);
        c.setStrokeColor(kv::Color{0.5, 0.5, 0.5, 1});
        c.setLineWidth(1);
        c.strokeLine(orgMouse[0], orgMouse[1], draggedMouse[0], draggedMouse[1]);
    }
    if (verticalLinePos >= R.minX() && verticalLinePos <= R.maxX()) {
        c.setFillColor(kv::Color{0x6000 / 65535.0, 0x6000 / 65535.0, 0x6000 / 65535.0, 0.4});
        if (shadowLeft)
            c.fillRect({R.minX(), R.minY(), verticalLinePos - R.minX(), R.maxY() - R.minY()});
        else
            c.fillRect({verticalLinePos, R.minY(), R.maxX() - verticalLinePos, R.maxY() - R.minY()});
        verticalLinePos = -1;
    }
    drawPeakDragGuides(c, R);
}

// ---------------------------------------------------------------- window

namespace {

void registerDictionaries()
{
    using E = kv::Entry;
    Pref("AdDialog_pref").mutableDictionary(kv::Value::dictionaryOf({E{"lineThickness", 1}}));
    Pref("adprint").mutableDictionary(kv::Value::dictionaryOf(
        {E{"fileNameOnRightTopSw", true}, E{"gridSw", true}, E{"isDrawFrame", true}, E{"isGraphsOneFrame", true},
         E{"isVertHorizRatioFixed", true}, E{"lineWidth", 0}, E{"sheetDivCol", 3}, E{"sheetDivRow", 6},
         E{"soundSw", true}}));
    Pref("ad_noteFormat").mutableDictionary(kv::Value::dictionaryOf(
        {E{"allPeakBase", false}, E{"base", true}, E{"channum", true}, E{"dataId", true}, E{"duration", true},
         E{"exptime", true}, E{"fitTau", true}, E{"freq", true}, E{"gainInfo", false},
         E{"logPeakWithKinetics", false}, E{"peak", true}}));
    Pref("AdDialog_extractDataPref").mutableDictionary(kv::Value::dictionaryOf(
        {E{"averageDurSec", 0.1}, E{"cutFromSec", 0}, E{"cutToSec", 10}, E{"intervalSec", 1.0}, E{"isCut", false},
         E{"isExtract", true}}));
}

}  // namespace

std::function<kv::host::View*(AdDialog&)>& AdDialog::initialSizeView()
{
    static std::function<kv::host::View*(AdDialog&)> f;
    return f;
}

kv::host::View* AdDialog::viewForInitialSize()
{
    kv::host::View* v = initialSizeView() ? initialSizeView()(*this) : nullptr;
    return v ? v : contentView();
}

int AdDialog::openWindow()
{
    if (!hasController()) {
        registerDictionaries();
        loadNibWindow("AdBrowser", newWindowController());
        helpPartialURL = "electrophysiology.html#adBrowser";
    }
    if (!hasController())
        return kStatusError;
    setupCountFields();
    kv::dispatch::sync([this] { updateWindowControls(true); });
    attachContextMenu();
    // The shared peak panel is made with the first record window; the peak
    // plot follows it: shown only beside a visible panel with peaks to show.
    AdPeakDialog& panel = AdPeakDialog::shared();
    if (!panel.controls && AdPeakDialog::windowLoader() && !panel.loadWindow())
        return kStatusError;
    if (peakPlot_ && peakPlot_->enabled)
        if (const int st = peakPlot_->openWindow(showPeaks && panel.isVisible && panel.isVisible()))
            return st;
    moveTo(savedTopLeft[0], savedTopLeft[1]);
    keepOnScreen(false);
    // A record saved with its window keeps a place and a size.
    const bool restoresItsPlace = savedContentSize[0] > 20 && savedContentSize[1] > 20;
    if (kv::host::View* sweep = mainSweepView()) {
        if (restoresItsPlace)
            if (kv::host::View* content = viewForInitialSize()) {
                // The window's content (not its frame, which may have side
                // borders) grows or shrinks by what the kept view gains.
                const double w0 = content->frame().w;
                kv::host::View* whole = contentView();
                const double wholeW = whole ? whole->frame().w : w0;
                content->setFrameSize(savedContentSize[0], savedContentSize[1]);
                if (window())
                    setContentSize(wholeW + savedContentSize[0] - w0, savedContentSize[1]);
            }
        kv::host::View* sup = sweep->superview();
        const kv::host::Rect f = sweep->frame();
        const double h = sup ? sup->frame().h : 0;
        sweepTopInset = h - (f.y + (f.h < 0 ? 0 : f.h));
    }
    // A record saved with its window (a place and a size) comes back to that
    // place, moved only onto the screen and off the tool panel; one without
    // goes where it covers no window already open (a copy of the record moved
    // from its source keeps the place it is given).
    if (kv::host::Window* w = window(); w && !restoresItsPlace)
        w->openWhereFree();
    setupFFTBeltControls();
    return 0;
}

void AdDialog::storeFrameAndClose()
{
    if (hasController()) {
        const windowRect r = contentRectTopLeft();
        savedTopLeft[0] = r.s.x < 0 ? r.o.x + r.s.x : r.o.x;
        savedTopLeft[1] = r.s.y < 0 ? r.o.y + r.s.y : r.o.y;
        kv::host::View* content = viewForInitialSize();
        const kv::host::Rect f = content ? content->frame() : kv::host::Rect{};
        savedContentSize[0] = f.w;
        savedContentSize[1] = f.h;
    }
    close();
}

void AdDialog::resizeAndRedraw(double width, double height)
{
    setContentSize(width, height);
    redraw();
}

void AdDialog::redraw()
{
    traceImageStale = true;
    if (kv::host::View* v = mainSweepView())
        v->setNeedsDisplay(nullptr);
}

void AdDialog::commit()
{
    saveBackHeaderNeeded_ = true;
    tellEveryWindow(msgDisplayChanged);
}

void AdDialog::tellEveryWindow(std::int64_t code)
{
    messageT m;
    m.code = code;
    m.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(this));
    m.objectRef = static_cast<windowT*>(this);
    broadcastMessageRecord(&m);
}

// ---------------------------------------------------------------- sweep view mouse

void AdDialog::markSweepDirty(bool redisplay)
{
    traceImageStale = true;
    if (redisplay)
        if (kv::host::View* v = mainSweepView())
            v->setNeedsDisplay(nullptr);
}

bool AdDialog::eventMarksShown() const
{
    return eventDetector_ && eventDetector_->hasResult;
}

rectT<double> AdDialog::sweepRect()
{
    kv::host::View* v = mainSweepView();
    const kv::host::Rect f = v ? v->frame() : kv::host::Rect{};
    return rectT<double>(0, 0, std::fabs(f.w), std::fabs(f.h));
}

void AdDialog::sweepMouseDown(double x, double y, unsigned modifiers)
{
    eventMarkDrag = false;
    // A click on a detected event makes it the current one and does nothing else.
    if (eventDetector_ && eventDetector_->pickEventAt({x, y}, eventDetector_->traceView(nullptr)))
        return;
    // So does a click that grabs a peak's window or level.
    if (showPeaks && beginPeakDrag(-1, x, y))
        return;
    // Or an event mark's handle (or its body): the drag reshapes every arrow.
    if (eventMarksShown() && eventMarks.beginDrag(sweepRect(), x, y, shownFrom, shownTo)) {
        eventMarkDrag = true;
        markLabel.clear();
        if (kv::host::DialogHost* d = kv::host::dialogHost())
            d->setCursor(mainSweepView(), 8006);  // the closed hand
        if (kv::host::View* v = mainSweepView())
            v->setNeedsDisplay(nullptr);
        return;
    }
    isMeasure = (modifiers & kv::host::ModShift) != 0;
    segmentMarkMode = (modifiers & kv::host::ModOption) && !isMeasure ? 1 : 0;
    std::fill(std::begin(measureVal), std::end(measureVal), std::nan(""));
    orgMouse[0] = x;
    orgMouse[1] = y;
    disprange0[0] = shownFrom;
    disprange0[1] = shownTo;
}

void AdDialog::sweepMouseDragged(double x, double y, double width, double height)
{
    if (peakDrag.active) {
        dragPeak(x, y);
        return;
    }
    if (eventMarkDrag) {
        // The arrows lie over the trace bitmap, which stays as it is.
        eventMarks.dragTo(sweepRect(), x, y);
        if (kv::host::View* v = mainSweepView())
            v->setNeedsDisplay(nullptr);
        return;
    }
    const double D = disprange0[1] - disprange0[0];
    if (!(D > 0))
        return;
    draggedMouse[0] = x;
    draggedMouse[1] = y;
    const double ta = width == 0 ? disprange0[0] : disprange0[0] + orgMouse[0] * D / width;
    const double T = samplingInterval();
    kv::host::View* content = contentView();
    if (isMeasure) {
        const double tb = width == 0 ? ta : disprange0[0] + x * D / width;
        measureVal[0] = ta;
        measureVal[1] = tb;
        if (T > 0) {
            measuredUnits[0] = std::int64_t(std::trunc(ta / T));
            measuredUnits[1] = std::int64_t(std::trunc(tb / T));
        } else {
            measuredUnits[0] = measuredUnits[1] = 1;
        }
        setItemText(3003, "∆%.4f", tb - ta);
        for (int k = 0; k < 2; ++k) {
            const int c = panelChannel(k);
            if (c < 0)
                continue;
            const Channel& ch = channels[c];
            const auto shown = shownCounts(ch);
            const int lo = shown.first, hi = shown.second;
            auto value = [&](double py) {
                return (lo - ch.offset) * ch.scale + (height == 0 ? 0 : ((hi - lo) * ch.scale) * (height - py) / height);
            };
            measureVal[2 + 2 * k] = value(orgMouse[1]);
            measureVal[3 + 2 * k] = value(y);
            setItemText(3001 + k, "∆%.5g", measureVal[3 + 2 * k] - measureVal[2 + 2 * k]);
        }
        (void)content;
        if (kv::host::View* v = mainSweepView())
            v->setNeedsDisplay(nullptr);
        return;
    }
    if (segmentMarkMode == 0) {
        const double r = x / std::fabs(width);
        double z = (orgMouse[1] - y) / 20;
        if (z > 0.8)
            z = (z - 0.8) / 10 + 0.8;
        if (z > 0.9)
            z = (z - 0.9) / 10 + 0.9;
        const double D2 = D * (1 - std::min(z, 0.95));
        setTimeRange(ta - r * D2, ta + (1 - r) * D2);
        traceImageStale = true;
        commit();
        if (kv::host::View* v = mainSweepView())
            v->setNeedsDisplay(nullptr);
        return;
    }
    const double t = width == 0 ? shownFrom : shownFrom + x * (shownTo - shownFrom) / width;
    const std::int64_t sIx = T > 0 ? std::int64_t(std::trunc(t / T)) : 1;
    if (sIx < 0 || sIx > std::int64_t(points) - 1)
        return;
    if (segmentMarkMode == 1) {
        excludedIntervals.emplace_back(sIx, sIx);
        segmentMarkMode = 2;
        return;
    }
    if (excludedIntervals.empty())
        return;
    auto& last = excludedIntervals.back();
    if (sIx < last.first) {
        last.second = last.first;
        last.first = sIx;
    } else {
        last.second = sIx;
    }
    markSweepDirty(true);
}

void AdDialog::sweepMouseUp()
{
    if (peakDrag.active) {
        endPeakDrag();
        return;
    }
    if (eventMarkDrag) {
        eventMarks.endDrag();
        eventMarkDrag = false;
        return;
    }
    kv::dispatch::sync([this] { updateWindowControls(false); });
    if (isMeasure && !std::isnan(measureVal[0])) {
        const double ta = measureVal[0], tb = measureVal[1];
        std::string text = stringf("\r%.3f -> %.3f, %.3f [s]\r", ta, tb, tb - ta);
        for (int k = 0; k < 2; ++k) {
            const int c = panelChannel(k);
            if (c < 0)
                continue;
            const Channel& ch = channels[c];
            const std::int16_t* s = channelSamples(c);
            const std::int64_t a = std::max<std::int64_t>(measuredUnits[0], 0);
            const std::int64_t b = std::min<std::int64_t>(measuredUnits[1], points);
            double sum = 0, sum2 = 0, mean = 0, sd = 0;
            if (s && a < b) {
                for (std::int64_t i = a; i < b; ++i) {
                    const double v = ch.physical(s[i]);
                    sum += v;
                    sum2 += v * v;
                }
                const double n = double(b - a);
                mean = sum / n;
                sd = std::sqrt(std::max(0.0, (sum2 - sum * sum / n) / n));
            }
            text += stringf("cursor: %.2f -> %.2f, ∆%.2f; data: average %.2f, sd %.2f [%s]\r", measureVal[2 + 2 * k],
                            measureVal[3 + 2 * k], measureVal[3 + 2 * k] - measureVal[2 + 2 * k], mean, sd,
                            std::string(ch.unit, strnlen(ch.unit, 6)).c_str());
        }
        kv::log::printText(true, text);
    }
    isMeasure = false;
}

// ---------------------------------------------------------------- pasteboard

std::string AdDialog::pasteboardType()
{
    return applicationIdentifier() + ".adDialog";
}

std::vector<std::uint8_t> AdDialog::pasteboardHandle() const
{
    std::vector<std::uint8_t> out(16);
    kv::storeLE64(out.data(), std::uint64_t(::getpid()));
    kv::storeLE64(out.data() + 8, serial);
    return out;
}

AdDialog* AdDialog::fromPasteboardHandle(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() != 16 || kv::loadLE64(bytes.data()) != std::uint64_t(::getpid()))
        return nullptr;
    const std::uint64_t wanted = kv::loadLE64(bytes.data() + 8);
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i)
        if (auto* a = dynamic_cast<AdDialog*>(*all.at(i)); a && a->serial == wanted)
            return a;
    return nullptr;
}

int AdDialog::runReplotDialog()
{
    const Pref recalc("DialogPeakReplot_replotRecalc", false), all("DialogPeakReplot_replotAllSweeps", false),
        average("DialogPeakReplot_createAverage", false);
    windowT dialog;
    if (dialog.loadNibWindow("DialogPeakReplot", nullptr, nullptr, "electrophysiology.html#peakPlot", 0) != 0 || !dialog.hasController())
        return kStatusError;
    kv::host::View* content = dialog.contentView();
    kv::host::DialogHost* d = kv::host::dialogHost();
    const std::pair<long, const Pref*> boxes[] = {{3, &recalc}, {4, &all}, {5, &average}};
    for (const auto& [tag, pref] : boxes)
        if (kv::host::View* v = content && d ? content->viewWithTag(tag) : nullptr)
            d->setState(v, pref->boolForKey(false) ? 1 : 0);
    dialog.setVisible(true);
    long tag = 0;
    do
        tag = dialog.modalLoop(false);
    while (tag != 1 && tag != 2 && tag != 0);
    if (tag == 1)
        for (const auto& [t, pref] : boxes)
            if (kv::host::View* v = content && d ? content->viewWithTag(t) : nullptr)
                pref->setValue(d->state(v) != 0);
    dialog.close();
    return tag == 1 ? 0 : kStatusCancelled;
}

int AdDialog::replotPeakPlot()
{
    if (const int st = runReplotDialog())
        return st == kStatusCancelled ? 0 : st;
    const bool recalc = Pref("DialogPeakReplot_replotRecalc", false).boolForKey(false);
    const bool allSweeps = Pref("DialogPeakReplot_replotAllSweeps", false).boolForKey(false);
    const bool average = Pref("DialogPeakReplot_createAverage", false).boolForKey(false);
    if (!datafile.exists())
        return kStatusError;
    AdPeakPlot& plot = peakPlot();
    if (const int st = plot.openWindow(true))
        return st;
    const std::int64_t kept = fpos;
    std::uint8_t block[AdPeak::blockSize];
    peaksToBlock(block);
    // A window of overlaid sweeps (a file's record store) holds no sweep of its
    // own to load: it replots through a record of its file that carries its
    // peak settings, and stays as it is.
    std::unique_ptr<AdDialog> worker;
    if (dynamic_cast<AdDialogMultiSweep*>(this)) {
        worker = recordCopyOf(*this);
        worker->peaksFromBlock(block, false);
    }
    AdDialog& r = worker ? *worker : *this;
    // Each step reaches the next sweep: with recalc the sweep loader reads its
    // samples, without it the header alone gives the stored results. A sweep
    // the loader skips is stepped over.
    auto step = [&](int mode, int count) {
        int st;
        do
            st = recalc ? r.loadRecord(mode, count, false) : r.readFromDataFile(mode, count, false);
        while (st == 272 && (mode = 1, count = 1, true));
        return st;
    };
    // The window comes back to its sweep and its own peak settings, also when
    // the first sweep cannot be reached.
    auto comeBack = [&] {
        if (!worker) {
            fpos = kept;
            loadRecord(1, 0, false);
            markSweepDirty(true);
        }
        peaksFromBlock(block, false);
    };
    if (const int st = step(allSweeps ? 0 : 1, 0)) {
        comeBack();
        refreshPeakDialog(false);
        return st;
    }
    const std::int64_t firstSweep = r.fpos;
    plot.reset();
    int st = 0;
    do {
        if (recalc) {
            // A sweep that brings no peak settings of its own (a sweep saved
            // by the on-line window before any peak was set) is measured with
            // those the replot started from; one with its own keeps them.
            if (std::none_of(r.peaks.begin(), r.peaks.end(), [](const auto& q) { return q->channel >= 0; }))
                r.peaksFromBlock(block, false);
            r.measureAllPeaks();
        }
        plot.addUnit(r);
        st = step(1, 1);
    } while (st == 0);
    if (!plot.units.empty()) {
        plot.timeEnd = std::max(1.0, double(plot.units.back().lapse));
        plot.autoscaleY();
    }
    plot.invalidate(nullptr);
    if (average) {
        // The average of the replotted sweeps from the first on, measured with
        // the independent peak settings, in the shared averaged window.
        r.fpos = firstSweep;
        r.loadRecord(1, 0, false);
        const std::int32_t keptCount = r.meanRepeatCount;
        r.meanRepeatCount = 10;
        if (kv::host::View* content = r.contentView())
            if (kv::host::View* f = content->viewWithTag(45); f && kv::host::dialogHost())
                kv::host::dialogHost()->setIntegerValue(f, 10);
        r.doCommand(44);
        r.meanRepeatCount = keptCount;
        AdDialogMean& mean = sharedMeanWindow();
        mean.currentPeak = 2;
        mean.measureAllPeaks();
        mean.setVisible(true);
    }
    comeBack();
    refreshPeakDialog(false);
    return 0;
}

bool AdDialog::beginPeakDrag(int which, double x, double y)
{
    PeakDrag& t = peakDrag;
    t.active = false;
    Peak& p = peak(std::clamp<int>(currentPeak, 0, peakCount - 1));
    kv::host::View* view = mainSweepView();
    const double Ts = samplingInterval(), T = Ts * 1000;  // seconds and ms per sample
    if (!view || p.channel < 0 || p.channel >= channelCount || !(T > 0))
        return false;
    const kv::host::Rect bounds = view->frame();
    t.viewWidth = bounds.w;
    t.viewHeight = bounds.h;
    t.firstIndex = std::int64_t(std::trunc(shownFrom / Ts));
    t.indexSpan = std::int64_t(std::trunc(shownTo / Ts)) - t.firstIndex;
    const auto [low, high] = shownCounts(channels[p.channel]);
    t.levelLow = low;
    t.levelSpan = high - low;
    if (!(t.viewWidth > 0) || !(t.viewHeight > 0) || t.indexSpan <= 0 || t.levelSpan == 0)
        return false;
    // The view's y grows downward: a level's y is measured up from the bottom.
    auto yOf = [&](double level) { return t.viewHeight - t.viewHeight * (level - t.levelLow) / t.levelSpan; };
    auto xOf = [&](double ms) { return t.viewWidth * (ms / T - double(t.firstIndex)) / double(t.indexSpan); };
    const double peakY = yOf(p.peakLevel), baseY = yOf(p.baseLevel);
    auto within = [&](const Peak::TimeWindow& w) {
        const double a = xOf(w.start), b = xOf(w.start + w.width);
        return x >= std::min(a, b) && x <= std::max(a, b);
    };
    bool dragsPeak;
    if (which == 0 || which == 1) {
        dragsPeak = which == 0;
    } else if (p.manual) {
        if (std::fabs(y - peakY) <= 3)
            dragsPeak = true;
        else if (std::fabs(y - baseY) <= 3)
            dragsPeak = false;
        else
            return false;
    } else if (within(p.measureWindow)) {
        dragsPeak = true;
    } else if (within(p.baseWindow)) {
        dragsPeak = false;
    } else {
        return false;
    }
    const Peak::TimeWindow& w = dragsPeak ? p.measureWindow : p.baseWindow;
    t.dragsPeak = dragsPeak;
    t.peak = std::clamp<int>(currentPeak, 0, peakCount - 1);
    t.downX = x;
    t.downY = y;
    t.grabX = xOf(w.start);
    t.grabY = dragsPeak ? peakY : baseY;
    t.widthPoints = std::int64_t(std::trunc(w.width / T));
    t.active = true;
    return true;
}

void AdDialog::dragPeak(double x, double y)
{
    PeakDrag& t = peakDrag;
    if (!t.active)
        return;
    Peak& p = peak(t.peak);
    const double T = samplingInterval() * 1000;  // ms per sample
    const double dy = y - t.downY;
    if (p.manual) {
        // The grabbed level follows the mouse.
        const double level =
            t.viewHeight == 0 ? t.levelLow
                              : t.levelLow + std::trunc(t.levelSpan * (t.viewHeight - (t.grabY + dy)) / t.viewHeight);
        (t.dragsPeak ? p.peakLevel : p.baseLevel) = std::int16_t(std::clamp(level, -32768.0, 32767.0));
        updatePeakPanel();
    } else if (T > 0) {
        // Sideways shifts the window; down widens it, up narrows it.
        Peak::TimeWindow& w = t.dragsPeak ? p.measureWindow : p.baseWindow;
        const double first =
            double(t.firstIndex) + std::trunc(double(t.indexSpan) * (x - t.downX + t.grabX) / t.viewWidth);
        w.start = std::max(0.0, first * T);
        const double points =
            std::max(1.0, double(t.widthPoints) + std::trunc(double(t.indexSpan) * dy / t.viewWidth));
        w.width = std::max(0.001, points * T);
    }
    markSweepDirty(true);
    refreshPeakDialog(true);
}

std::function<std::optional<vec2<double>>(AdDialog&)>& AdDialog::sweepMouseLocation()
{
    static std::function<std::optional<vec2<double>>(AdDialog&)> f;
    return f;
}

std::optional<vec2<double>> AdDialog::sweepMousePoint()
{
    if (!sweepMouseLocation())
        return std::nullopt;
    return sweepMouseLocation()(*this);
}

void AdDialog::endPeakDrag()
{
    peakDrag.active = false;
}

void AdDialog::drawPeakDragGuides(kv::Canvas& c, const kv::CanvasRect& R) const
{
    const PeakDrag& t = peakDrag;
    if (!t.active || t.peak < 0 || t.peak >= peakCount || !peak(t.peak).manual)
        return;
    kv::CanvasStateScope keep(c);
    c.setShouldAntialias(false);
    c.setLineWidth(1);
    c.setStrokeColor(kv::Color{0.5625, 0.875, 0.75, 1});
    const double x = R.minX() + t.downX, y = R.minY() + t.downY;
    c.strokeLine(R.minX(), y, R.maxX(), y);
    c.strokeLine(x, R.minY(), x, R.maxY());
}
