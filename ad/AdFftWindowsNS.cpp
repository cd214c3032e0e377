// The FFT window and the frequency chart on Qt.
#include "ad/AdFftWindowsNS.h"

#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ad/AdDialog.h"
#include "ad/AdFftWindows.h"
#include "foundation/alert.h"
#include "foundation/fileT.h"
#include "foundation/wincNS.h"
#include "platform/fileIO.h"
#include "plot/graph/plotXY.h"
#include "platform/canvas.h"

namespace {

// A short number for an axis label.
QString label(double v)
{
    // Five significant digits below 100000, three from there on: 1234.567 gives 1234.6, 250000
    // gives 2.5e+05.
    return QString::number(v, 'g', std::abs(v) < 1e5 ? 5 : 3);
}

// The view objects the models own: they hide the window and let Qt delete it
// once the current event is over (a window may close itself from its own event).
template <class W>
struct ViewOf : AdSpectraView {
    // Becomes null by itself when Qt deletes the widget first, for instance with a parent, hence
    // the test before each use.
    QPointer<W> w;
    explicit ViewOf(W* widget) : w(widget) {}
    ~ViewOf() override
    {
        if (w) {
            // The pointers to the controller are cleared before the window is hidden, because
            // events can still reach the widget until Qt deletes it and the controller is gone by
            // then.
            w->forgetController();
            w->hide();
            w->deleteLater();
        }
    }
    void show() override
    {
        if (w) {
            w->show();
            w->raise();
        }
    }
    void redraw() override;
};

// New spectra need the graph's data cleared as well as a repaint, since the series were filled
// from the former magnitudes.
template <>
void ViewOf<AdFFTWindowNS>::redraw()
{
    if (w)
        w->graphView()->clearDataAndSetNeedsDisplay();
}

// A repaint is enough here: the plot's needsReload and imageDirty flags tell the drawing what to
// compute again.
template <>
void ViewOf<AdFrequencyChartNS>::redraw()
{
    if (w)
        w->refresh();
}

}  // namespace

QRgb frequencyChartColour(int i)
{
    // Dark blue through cyan, yellow and red to white over the 256 indices.
    static const double stops[][4] = {
        {0.0, 0, 0, 0.25}, {0.25, 0, 0.4, 1}, {0.5, 0, 1, 0.8}, {0.7, 1, 1, 0}, {0.9, 1, 0, 0}, {1.0, 1, 1, 1},
    };
    // An index outside 0..255 takes the nearest end colour.
    const double t = std::clamp(i, 0, 255) / 255.0;
    std::size_t k = 1;
    // Finds the first stop at or above t, ending at the last one, so that a and b enclose t.
    while (k + 1 < std::size(stops) && t > stops[k][0])
        ++k;
    const double* a = stops[k - 1];
    const double* b = stops[k];
    // Linear between the two stops. Index 51 gives t = 0.2, between 0 and 0.25, so u = 0.8 and the
    // colour is 0, 82, 217.
    const double u = (t - a[0]) / (b[0] - a[0]);
    auto mix = [&](int c) { return int(std::lround(255 * (a[c] + u * (b[c] - a[c])))); };
    return qRgb(mix(1), mix(2), mix(3));
}

// ---------------------------------------------------------------- FFT window

AdFFTWindowNS::AdFFTWindowNS(AdFFTWindowController* c) : controller_(c)
{
    setObjectName(QStringLiteral("AdFFT"));
    std::string title = "FFT";
    if (c && c->ad() && c->ad()->window())
        title += ": " + c->ad()->window()->title();
    setWindowTitle(QString::fromStdString(title));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    graphView_ = new GraphViewNS(this);
    // The graph view asks its delegate for the data, which graphViewLoadData below supplies.
    graphView_->delegate = this;
    layout->addWidget(graphView_);
    resize(520, 340);
    // Qt must not delete the window on close, as the view object already schedules that with
    // deleteLater.
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (c) {
        core_ = std::make_unique<AdFFTWindowT>(c, graphView_);
        (new wincNS)->initWithWindow(this, core_.get());
    }
}

void AdFFTWindowNS::forgetController()
{
    controller_ = nullptr;
    // The core window keeps plain pointers to the controller and the graph view, so it goes now.
    // When the close came through requestClose, this deletes the object whose method is still
    // running.
    core_.reset();
}

int AdFFTWindowT::message(messageT* m)
{
    if (!m || !graph_)
        return windowT::message(m);
    switch (m->code) {
    // A query names the command in param1. A command handled further down also needs its entry
    // here, or the answer is left to the base class.
    case msgMenuQuery:
        switch (m->param1) {
        case msgCopy:
        case msgCopyAsText:
        case msgExportTextFile:
        case msgExportToIgor:
        case msgExportToR:
        case msgExportToExcel:
        case msgWritePdf:
            return statusOK;
        default:
            break;
        }
        break;
    case msgCopy:
        graph_->copy();
        return statusOK;
    case msgCopyAsText:
        graph_->copyAsText("\t");
        return statusOK;
    case msgExportToIgor:
        graph_->sendToIgor();
        return statusOK;
    case msgExportToR:
        graph_->exportToR();
        return statusOK;
    case msgExportToExcel:
        graph_->toExcel();
        return statusOK;
    case msgExportTextFile:
        return exportTextFile();
    case msgWindowMenuEntry:
        // The window itself: its entry bears its title and brings it to the front.
        m->object = kv::Value(std::int64_t(reinterpret_cast<std::intptr_t>(window())));
        return statusOK;
    case msgWritePdf: {
        std::optional<std::string> path;
        // The target must come with the message as a URL; no panel is opened, and any other object
        // or an empty path gives statusError.
        if (const kv::Url* u = m->object.asUrl())
            path = fileT(*u).pathString('/');
        if (!path || path->empty())
            return statusError;
        const std::vector<std::uint8_t> pdf = graph_->pdfData();
        // A failed write returns the translated error code without an alert, unlike the text
        // export.
        if (const int e = kv::writeFileAtomically(*path, pdf.data(), pdf.size()); e != 0)
            return macErrorFromErrno(e);
        return statusOK;
    }
    default:
        break;
    }
    return windowT::message(m);
}

// The spectra as tab-separated text, in a file the user names.
int AdFFTWindowT::exportTextFile()
{
    kv::Value types = kv::Value::array();
    types.append(kv::Value("txt"));
    fileT::savePanelRequestT request;
    const std::string name = window() ? window()->title() : std::string("FFT");
    // A nonzero status from the panel ends the export before any text is built and is passed on as
    // it is.
    if (const kvStatus st = fileT::runSavePanel(request, nullptr, types, name, "", "", ""); st != 0)
        return st;
    const std::optional<std::string> path = request.file.pathString('/');
    if (!path || path->empty())
        return statusError;
    const std::string text = graph_->textOutWithDelimiter("\t");
    if (const int e = kv::writeFileAtomically(*path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        e != 0) {
        // The alert carries the translated cause, while the caller just gets statusError.
        alertForError(macErrorFromErrno(e));
        return statusError;
    }
    return statusOK;
}

void AdFFTWindowT::requestClose()
{
    // Deletes the controller, whose view lets this window go: nothing of it is touched after.
    if (AdFFTWindowController* c = controller_)
        c->close();
}

bool AdFFTWindowNS::graphViewLoadData(GraphViewNS* view)
{
    // There is nothing to plot until calcFFT has succeeded once.
    if (!controller_ || controller_->magnitude.empty())
        return false;
    const auto& spectra = controller_->magnitude;
    graph::Graph& g = *view->graph();
    // The data limits start from zero so that those of the former sweep do not carry over into the
    // ranges set at the end.
    for (auto* axes : {&g.xaxes, &g.yaxes})
        for (std::int64_t i = 0; i < axes->count(); ++i)
            axes->at(i)->dataMin = axes->at(i)->dataMax = 0;
    // One plot and one value axis per channel.
    const std::int64_t n = std::int64_t(spectra.size());
    // Plots go before their axes, because each plot points to its axes. Removal from the end keeps
    // channel i at index i: going from four channels to two drops plots 3 and 2, then axes 3 and
    // 2.
    while (g.plots.count() > n)
        g.plots.removeAt(g.plots.count() - 1);
    while (g.yaxes.count() > n)
        g.yaxes.removeAt(g.yaxes.count() - 1);
    graph::Axis* x = g.xaxes.count() ? g.xaxes.at(0) : g.addAxisX(0);
    for (std::int64_t i = 0; i < n; ++i) {
        // A plot from an earlier load is used again with its axis; a missing one, or one of
        // another type, gives null and is created.
        auto* plot = i < g.plots.count() ? dynamic_cast<graph::PlotY<double>*>(g.plots.at(i)) : nullptr;
        if (!plot) {
            graph::Axis* y = i < g.yaxes.count() ? g.yaxes.at(i) : g.addAxisY(0);
            plot = g.addPlot(new graph::PlotY<double>(&g, y, x));
        }
        if (i == 1) {
            // The second channel's scale on the right edge.
            plot->yAxis->location = 1.0;
            plot->yAxis->outerSide = false;
        }
        plot->clear();
        graph::addFloatSeries(plot, &spectra[std::size_t(i)], nullptr, true);
        // Neither bin indices nor magnitudes go below zero, so the axes may not either.
        plot->xAxis->allowedLimits[0] = 0;
        plot->yAxis->allowedLimits[0] = 0;
        kv::Color colour = AdDialog::channelColor(int(i));
        // The curve is drawn opaque whatever alpha the channel colour has.
        colour.alpha = 1;
        plot->seriesColors = {colour};
    }
    for (auto* axes : {&g.xaxes, &g.yaxes})
        for (std::int64_t i = 0; i < axes->count(); ++i) {
            graph::Axis* a = axes->at(i);
            // Only an axis without a shown range gets the full one, so a range the user has set
            // outlives the next sweep.
            if (a->dispWidth == 0)
                graph::Axis::setDispRange(a, a->dataMin, a->dataMax);
        }
    return true;
}

kv::host::PasteboardWriters AdFFTWindowNS::graphViewExtraPasteboardItems(GraphViewNS*)
{
    // Copies of the plot name the record they show.
    kv::host::PasteboardWriters writers;
    // The extra item lets the receiver of a copy find the record; without a controller the list
    // stays empty.
    if (controller_ && controller_->ad()) {
        kv::host::PasteboardWriter item;
        item.data.emplace_back(AdDialog::pasteboardType(), controller_->ad()->pasteboardHandle());
        writers.push_back(std::move(item));
    }
    return writers;
}

void AdFFTWindowNS::closeEvent(QCloseEvent* e)
{
    e->accept();
    if (AdFFTWindowController* c = controller_) {
        // Cleared before the call so that a close event arriving during the teardown finds no
        // controller and cannot delete it twice. The window itself outlives the call, as its
        // deletion is deferred.
        controller_ = nullptr;
        c->close();
    }
}

// ---------------------------------------------------------------- frequency chart

AdFrequencyChartGraphNS::AdFrequencyChartGraphNS(AdFrequencyChart* c, QWidget* parent)
    : GraphViewNS(parent), controller_(c)
{
    setMinimumSize(200, 150);
    delegate = this;
    if (c) {
        // Moves the chart from its own graph to this widget's. It must precede the loop, because
        // plot() returns the new plot only afterwards.
        c->attachGraph(*graph());
        for (int i = 0; i < 256; ++i)
            c->plot().colourTable[std::size_t(i)] = frequencyChartColour(i);
    }
}

QRectF AdFrequencyChartGraphNS::plotArea() const
{
    graph::Graph* g = graph();
    if (!g || g->xaxes.count() == 0 || g->yaxes.count() == 0)
        return {};
    const graph::Axis* x = g->xaxes.at(0);
    const graph::Axis* y = g->yaxes.at(0);
    // An axis may run backwards with a negative length, so the lower end is the smaller of its two
    // ends.
    const double left = std::min(x->pixelPosition, x->pixelPosition + x->pixelLength);
    const double bottom = std::min(y->pixelPosition, y->pixelPosition + y->pixelLength);
    const double w = std::fabs(x->pixelLength), h = std::fabs(y->pixelLength);
    // Graph positions count up from the bottom edge, Qt's down from the top: in a widget 300 high,
    // a bottom of 40 and a height of 200 give y = 60.
    return QRectF(left, height() - bottom - h, w, h);
}

bool AdFrequencyChartGraphNS::graphViewLoadData(GraphViewNS*)
{
    if (!controller_)
        return false;
    // Comes before the limits are copied, since loading sets them.
    controller_->loadIfNeeded();
    FrequencyChartPlot& plot = controller_->plot();
    plot.xAxis->dataMin = plot.timeLimits[0];
    plot.xAxis->dataMax = plot.timeLimits[1];
    plot.yAxis->dataMin = plot.freqLimits[0];
    plot.yAxis->dataMax = plot.freqLimits[1];
    // Still stale means that the chart has no record to load from.
    return !plot.needsReload;
}

void AdFrequencyChartGraphNS::graphViewDrawPost(GraphViewNS*)
{
    kv::Canvas* c = kv::currentCGContext();
    if (!controller_ || !c)
        return;
    // The record window's shown time range over the frequency axis's frame.
    const FrequencyChartPlot& plot = controller_->plot();
    const graph::Axis& X = *plot.xAxis;
    const graph::Axis& Y = *plot.yAxis;
    const auto [from, to] = controller_->shownTimeRange();
    kv::CanvasStateScope keep(*c);
    c->setShouldAntialias(false);
    c->setLineWidth(1);
    const QColor grey(Qt::gray);
    c->setStrokeColor(kv::Color::rgb(grey.redF(), grey.greenF(), grey.blueF()));
    const double x0 = std::min(X.pixelPosition, X.pixelPosition + X.pixelLength);
    const double x1 = std::max(X.pixelPosition, X.pixelPosition + X.pixelLength);
    for (double t : {from, to}) {
        // Centres the one-pixel line on a pixel: 100.3 becomes 100.5.
        const double x = std::floor(X.valueToPixel(t)) + 0.5;
        // An end outside the plot is left out, not moved to the edge, so one line or none may
        // show.
        if (x >= x0 && x <= x1)
            c->strokeLine(x, Y.pixelPosition, x, Y.pixelPosition + Y.pixelLength);
    }
}

void AdFrequencyChartGraphNS::graphViewAxisChanged(GraphViewNS*, graph::Axis* axis)
{
    if (!controller_ || !axis)
        return;
    // The shown ranges are the chart's settings.
    FrequencyChartSettings& s = controller_->settings;
    const vec2<double> range{axis->dispStart, axis->dispEnd()};
    // The axis is recognised by its address. The ranges kept here are the ones stored on close and
    // used when the chart is attached to a graph.
    if (axis == controller_->plot().xAxis)
        s.dispRangeSec = range;
    else if (axis == controller_->plot().yAxis)
        s.dispRangeFreq = range;
    // The index image was computed for the former range and would no longer fit the axes.
    controller_->plot().imageDirty = true;
}

AdLutViewNS::AdLutViewNS(AdFrequencyChart* c, QWidget* parent) : QWidget(parent), controller_(c)
{
    // Room for the marks, 0 to 28, and the labels, which start at 30 and are 54 wide.
    setFixedWidth(84);
}

// The inverse of yOf in paintEvent; both must use the same top and bottom margins, or a mark would
// not follow the pointer. With a height of 240 the bar runs from 10 to 210, and for a range of
// 0..100 y = 60 gives 150 / 200 * 100 = 75. The result is not limited to the range: y = 0 gives
// 105.
double AdLutViewNS::valueAt(double y) const
{
    if (!controller_)
        return 0;
    const vec2<double> r = controller_->settings.lutRange;
    const double top = 10, bottom = height() - 30;
    // The lower bound of 1 keeps the division valid in a very low widget.
    return r.x + (bottom - y) / std::max(1.0, bottom - top) * (r.y - r.x);
}

void AdLutViewNS::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (!controller_)
        return;
    const FrequencyChartSettings& s = controller_->settings;
    const double top = 10, bottom = height() - 30;
    const double range = s.lutRange.y - s.lutRange.x;
    // A table range of zero width puts every value at the bottom instead of dividing by zero.
    auto yOf = [&](double v) { return range != 0 ? bottom - (v - s.lutRange.x) / range * (bottom - top) : bottom; };
    const double lo = yOf(s.lutDispRange.x), hi = yOf(s.lutDispRange.y);
    // Below the display range index 0, above it 255, the table in between.
    for (int y = int(top); y <= int(bottom); ++y) {
        // The fraction runs from 0 at the low mark to 1 at the high one: with marks at 210 and
        // 110, y = 160 gives 0.5 and index 127. Coinciding marks give index 0 throughout.
        const double t = lo != hi ? (lo - y) / (lo - hi) : 0;
        p.setPen(QColor(frequencyChartColour(int(std::clamp(t, 0.0, 1.0) * 255))));
        p.drawLine(4, y, 24, y);
    }
    p.setPen(Qt::black);
    for (double y : {lo, hi})
        p.drawLine(QPointF(0, y), QPointF(28, y));
    // Each label is 14 high and starts 7 above its mark, which centres it there.
    p.drawText(QRectF(30, hi - 7, 54, 14), Qt::AlignLeft, label(s.lutDispRange.y));
    p.drawText(QRectF(30, lo - 7, 54, 14), Qt::AlignLeft, label(s.lutDispRange.x));
}

void AdLutViewNS::mousePressEvent(QMouseEvent* e)
{
    if (!controller_)
        return;
    const double v = valueAt(e->position().y());
    const vec2<double> d = controller_->settings.lutDispRange;
    // Picks the nearer mark, the high one on a tie: with 20..80 a press at 45 takes the low mark,
    // one at 50 the high.
    dragging_ = std::abs(v - d.x) < std::abs(v - d.y) ? 0 : 1;
    // The mark jumps to the pointer at once, without waiting for a movement.
    mouseMoveEvent(e);
}

void AdLutViewNS::mouseMoveEvent(QMouseEvent* e)
{
    // Negative until the first press. It is not reset on release, as Qt sends moves without a
    // button only when mouse tracking is on.
    if (!controller_ || dragging_ < 0)
        return;
    vec2<double> d = controller_->settings.lutDispRange;
    (dragging_ == 0 ? d.x : d.y) = valueAt(e->position().y());
    // Goes through the chart so that the settings and the plot keep the same range.
    controller_->lutViewChanging(d.x, d.y);
}

AdFrequencyChartNS::AdFrequencyChartNS(AdFrequencyChart* c) : controller_(c)
{
    setObjectName(QStringLiteral("AdFrequencyChart"));
    setWindowTitle(QString::fromStdString(c->title()));
    auto* top = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    // Made before the rest, as its constructor attaches the chart to the graph that is shown.
    graph_ = new AdFrequencyChartGraphNS(c, this);
    lut_ = new AdLutViewNS(c, this);
    row->addWidget(graph_, 1);
    row->addWidget(lut_);
    top->addLayout(row, 1);
    auto* controls = new QHBoxLayout();
    auto field = [&](const QString& text, double value, double step, double lo, double hi) {
        controls->addWidget(new QLabel(text, this));
        auto* f = new QDoubleSpinBox(this);
        f->setDecimals(1);
        f->setRange(lo, hi);
        f->setSingleStep(step);
        // The field rounds to one decimal and keeps to its bounds, so it may show a value slightly
        // different from the stored one, which stays as it is until the user edits the field.
        f->setValue(value);
        // Typing reports a value only when the entry is finished; otherwise each digit would start
        // a new analysis.
        f->setKeyboardTracking(false);
        controls->addWidget(f);
        return f;
    };
    timeWidth_ = field(QStringLiteral("time width (s)"), c->settings.timeWidthSec, 1.0, 0.1, 1000);
    freqWidth_ = field(QStringLiteral("freq width (Hz)"), c->settings.freqWidthSec, 10.0, 0.001, 1000);
    auto* optimize = new QPushButton(QStringLiteral("optimize"), this);
    controls->addWidget(optimize);
    controls->addStretch(1);
    top->addLayout(controls);
    // Connected after the fields got their values, so filling them does not trigger the actions.
    connect(timeWidth_, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (controller_)
            controller_->timeWidthAction(v);
    });
    connect(freqWidth_, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (controller_)
            controller_->freqWidthAction(v);
    });
    connect(optimize, &QPushButton::clicked, this, [this] {
        if (controller_)
            controller_->optimizeLUT();
    });
    resize(640, 400);
}

void AdFrequencyChartNS::forgetController()
{
    // The window, the graph view and the colour-table view each keep their own pointer to the
    // chart; all three must be cleared.
    controller_ = nullptr;
    graph_->forgetController();
    lut_->forgetController();
}

void AdFrequencyChartNS::refresh()
{
    // Both calls just schedule a paint, so several changes within one event end in one repaint.
    graph_->update();
    lut_->update();
}

void AdFrequencyChartNS::closeEvent(QCloseEvent* e)
{
    e->accept();
    if (AdFrequencyChart* c = controller_) {
        // Must come first, since windowWillClose deletes the chart and the children would keep a
        // dangling pointer.
        forgetController();
        c->windowWillClose();
    }
}

// The initialiser runs at program start and installs both factories, so the controllers can open
// windows without knowing Qt. The windows are created without a parent; their view objects see to
// their deletion.
bool kdAdFftWindowsNSInstalled = [] {
    AdFFTWindowController::makeView() = [](AdFFTWindowController& c) -> std::unique_ptr<AdSpectraView> {
        return std::make_unique<ViewOf<AdFFTWindowNS>>(new AdFFTWindowNS(&c));
    };
    AdFrequencyChart::makeView() = [](AdFrequencyChart& c) -> std::unique_ptr<AdSpectraView> {
        return std::make_unique<ViewOf<AdFrequencyChartNS>>(new AdFrequencyChartNS(&c));
    };
    return true;
}();
