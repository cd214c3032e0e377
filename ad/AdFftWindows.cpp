// The FFT window and the frequency chart of a record window.
#include "ad/AdFftWindows.h"

#include <algorithm>

#include "ad/AdDialog.h"

// The factory lives in a function-local static, built at the first call, so another source file
// can assign it from a static initialiser whatever the order in which files are initialised. It is
// returned by reference for that assignment.
std::function<std::unique_ptr<AdSpectraView>(AdFFTWindowController&)>& AdFFTWindowController::makeView()
{
    static std::function<std::unique_ptr<AdSpectraView>(AdFFTWindowController&)> f;
    return f;
}

AdFFTWindowController::AdFFTWindowController(AdDialog& ad) : ad_(&ad)
{
    // With no factory installed the controller runs without a view; the spectra are still
    // computed.
    if (makeView())
        view_ = makeView()(*this);
}

AdFFTWindowController::~AdFFTWindowController()
{
    // The view goes first, since its destructor makes the window forget this controller while the
    // controller's members still exist.
    view_.reset();
    // Cleared only if the record window still refers to this controller, so a successor's entry
    // stays.
    if (ad_ && ad_->fftWindow == this)
        ad_->fftWindow = nullptr;
}

bool AdFFTWindowController::calcFFT()
{
    if (!ad_ || !calcChannelSpectra(*ad_, magnitude))
        return false;
    if (view_) {
        view_->show();
        view_->redraw();
    }
    return true;
}

// Needs a controller made with new; callers must not touch it afterwards.
void AdFFTWindowController::close() { delete this; }

// ---------------------------------------------------------------- the chart

std::function<std::unique_ptr<AdSpectraView>(AdFrequencyChart&)>& AdFrequencyChart::makeView()
{
    static std::function<std::unique_ptr<AdSpectraView>(AdFrequencyChart&)> f;
    return f;
}

AdFrequencyChart::AdFrequencyChart(AdDialog& ad) : settings(FrequencyChartSettings::load()), ad_(&ad)
{
    auto& list = ad.messenger.clients;
    // Joins the list once. The search, the entry and the removal in the destructor start from the
    // messageReceiverT base pointer, because a base's address may differ from that of the whole
    // object.
    if (std::find(list.begin(), list.end(), static_cast<void*>(static_cast<messageReceiverT*>(this))) == list.end())
        list.push_back(static_cast<messageReceiverT*>(this));
    // The colour table's range covers its display range.
    settings.lutRange = {std::min(settings.lutRange.x, settings.lutDispRange.x),
                         std::max(settings.lutRange.y, settings.lutDispRange.y)};
    // A graph of its own comes before the view, so plot_ is set even when no view is made; most
    // methods use it unchecked.
    ownGraph_ = std::make_unique<graph::Graph>(nullptr);
    attachGraph(*ownGraph_);
    if (makeView())
        view_ = makeView()(*this);
    if (view_)
        view_->show();
}

void AdFrequencyChart::attachGraph(graph::Graph& g)
{
    g.plots.clear();
    graph::Axis* time = g.xaxes.count() ? g.xaxes.at(0) : g.addAxisX(0);
    graph::Axis* freq = g.yaxes.count() ? g.yaxes.at(0) : g.addAxisY(0);
    FrequencyChartPlot* p = g.addPlot(new FrequencyChartPlot(&g, freq, time));
    // Moving to another graph keeps the colours of the former plot, which must therefore still be
    // alive here.
    if (plot_)
        p->colourTable = plot_->colourTable;
    p->lutLow = settings.lutDispRange.x;
    p->lutHigh = settings.lutDispRange.y;
    p->freqWidth = settings.freqWidthSec;
    time->unit.text = "s";
    freq->unit.text = "Hz";
    time->allowedLimits[0] = freq->allowedLimits[0] = 0;
    graph::Axis::setDispRange(time, settings.dispRangeSec.x, settings.dispRangeSec.y);
    graph::Axis::setDispRange(freq, settings.dispRangeFreq.x, settings.dispRangeFreq.y);
    graph_ = &g;
    plot_ = p;
    // Released last: until now plot_ could point into this graph.
    if (&g != ownGraph_.get())
        ownGraph_.reset();
}

AdFrequencyChart::~AdFrequencyChart()
{
    view_.reset();
    if (ad_) {
        auto& list = ad_->messenger.clients;
        list.erase(std::remove(list.begin(), list.end(), static_cast<void*>(static_cast<messageReceiverT*>(this))),
                   list.end());
        if (ad_->frequencyChart == this)
            ad_->frequencyChart = nullptr;
    }
}

std::string AdFrequencyChart::title() const
{
    std::string t = "frequency chart: ";
    if (ad_ && ad_->window())
        t += ad_->window()->title();
    return t;
}

void AdFrequencyChart::loadIfNeeded()
{
    if (!plot_->needsReload || !ad_)
        return;
    plot_->load(*ad_, settings.timeWidthSec);
}

void AdFrequencyChart::reload()
{
    // Only marks the spectra; they are computed when loadIfNeeded next runs.
    plot_->needsReload = true;
    redraw();
}

void AdFrequencyChart::computeImage(int width, int height)
{
    loadIfNeeded();
    plot_->computeImage(width, height, settings.dispRangeSec.x, settings.dispRangeSec.y, settings.dispRangeFreq.x,
                       settings.dispRangeFreq.y);
}

std::pair<double, double> AdFrequencyChart::shownTimeRange() const
{
    return ad_ ? std::pair<double, double>(ad_->shownFrom, ad_->shownTo) : std::pair<double, double>(0, 0);
}

void AdFrequencyChart::redraw()
{
    if (view_)
        view_->redraw();
}

void AdFrequencyChart::timeWidthAction(double seconds)
{
    settings.timeWidthSec = seconds;
    // Another time width cuts the samples into other segments, so the spectra themselves are
    // stale.
    plot_->needsReload = true;
    redraw();
}

void AdFrequencyChart::freqWidthAction(double hz)
{
    settings.freqWidthSec = hz;
    plot_->freqWidth = hz;
    // The frequency width only changes which bins are averaged, so the spectra stay and just the
    // image is rebuilt.
    plot_->imageDirty = true;
    redraw();
}

void AdFrequencyChart::lutViewChanging(double low, double high)
{
    settings.lutDispRange = {low, high};
    plot_->lutLow = low;
    plot_->lutHigh = high;
    plot_->imageDirty = true;
    redraw();
}

void AdFrequencyChart::optimizeLUT()
{
    // The range is derived from the spectra, so they must be loaded first.
    loadIfNeeded();
    const vec2<double> m = plot_->optimizeLUT();
    settings.lutDispRange = m;
    // The table's range only widens: 0..10 with a new 0..25 becomes 0..25, with 0..4 it stays
    // 0..10.
    settings.lutRange = {std::min(settings.lutRange.x, m.x), std::max(settings.lutRange.y, m.y)};
    plot_->imageDirty = true;
    redraw();
}

int AdFrequencyChart::message(messageT* m)
{
    // The record is told by its address in param1; messages about another record go on to the base
    // class.
    const bool ours = ad_ && m->param1 == std::int64_t(reinterpret_cast<std::intptr_t>(ad_));
    if (m->code == AdDialog::msgTimeRangeChanged && ours) {
        redraw();
        return 0;
    }
    if (m->code == AdDialog::msgRecordSwitched && ours) {
        reload();
        return 0;
    }
    if (m->code == msgTerminating)
        putPref();
    return messageReceiverT::message(m);
}

void AdFrequencyChart::windowWillClose()
{
    // The destructor does not store the settings, so this must precede the delete.
    putPref();
    delete this;
}
