// The event graph of the event information window: the trace around the
// current event with its peak at time 0, optionally every event of the set in
// grey behind it and their average in blue, another plot laid over it on a
// second axis, and the graph's menu (overlays, the average as text or file,
// every shown curve to Igor Pro). The check boxes and steppers above it keep
// their preferences.
#include <QAbstractButton>
#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "element/timeUnitTable.h"
#include "events/EventDetectInfoDialog.h"
#include "events/EventDetectInfoGraphNS.h"
#include "events/EventGraph.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/fileT.h"
#include "foundation/wincNS.h"
#include "platform/canvas.h"
#include "platform/fileIO.h"
#include "platform/qt/qtHost.h"
#include "platform/status.h"
#include "platform/url.h"
#include "plot/graph/GraphViewNS.h"
#include "plot/graph/plotXY.h"

namespace {

const char* const kAverage = "DialogEventDetectInfoPeakDispAverage";
const char* const kAll = "DialogEventDetectInfoPeakDispAllPeaks";
const char* const kRaw = "DialogEventDetectInfoPeakDispRawData";
const char* const kBaseline = "DialogEventDetectInfoPeakDispBaselineCorrection";
const char* const kScaleX = "DialogEventDetectInfoPeakDispScaleX";
const char* const kScaleY = "DialogEventDetectInfoPeakDispScaleY";
const char* const kOverlay = "DialogEventDetectInfoPeakDispOverlayChan";

bool boolPref(const char* key)
{
    return Pref(kv::Value(std::string(key)), kv::Value(false)).boolForKey(false);
}

int intPref(const char* key)
{
    return int(std::lround(Pref(kv::Value(std::string(key)), kv::Value(0.0)).doubleForKey(0)));
}

using Curves = graph::PlotXY<double, double>;

class EventDetectInfoGraph : public GraphViewDelegate {
public:
    EventDetectInfoGraph(EventDetectInfoDialog& w, QWidget* root, QWidget* place) : w_(w), root_(root)
    {
        view = new GraphViewNS(place);
        auto* layout = new QVBoxLayout(place);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        view->delegate = this;
        graph::Graph& g = *view->graph();
        g.plots.clear();
        if (g.xaxes.count() < 1)
            g.addAxisX(0);
        if (g.yaxes.count() < 1)
            g.addAxisY(0);
        g.addPlot(new Curves(&g, g.yaxes.at(0), g.xaxes.at(0)));
        g.xaxes.at(0)->useScalebar = g.yaxes.at(0)->useScalebar = true;
        bindPreferences();
        if (auto* menuButton = root->findChild<QPushButton*>("actionMenu"))
            QObject::connect(menuButton, &QPushButton::clicked, menuButton, [this, menuButton] {
                if (kv::host::Menu* m = w_.actionMenu())
                    m->popUp(kv::qt::toProgramScreenPoint(menuButton->mapToGlobal(QPointF(0, menuButton->height()))));
            });
    }

    GraphViewNS* view = nullptr;

    EventDetect* eventDetect() const { return w_.detect; }

    // The request of the shown x range and the preferences' baseline correction.
    EventGraphRequest request(bool all, bool average, bool raw) const
    {
        EventGraphRequest r;
        r.all = all;
        r.average = average;
        r.raw = raw;
        EventDetect* d = eventDetect();
        r.baselineCorrection = boolPref(kBaseline) || (d && d->hasDisplayTrace());
        const graph::Axis* x = view->graph()->xaxes.at(0);
        r.x0 = x->dispStart;
        r.x1 = x->dispStart + x->dispWidth;
        return r;
    }

    void setup()
    {
        for (std::int64_t i = 0; i < view->graph()->plots.count(); ++i)
            if (auto* p = curves(i))
                p->clear();
        if (view->graph()->xaxes.at(0)->dispWidth == 0)
            setupXlocal();
        setupYlocal();
        if (auto* raw = root_->findChild<QCheckBox*>("peakDispRawData"))
            raw->setEnabled(eventDetect() && eventDetect()->hasOwnDisplayValues());
        view->update();
    }

    // x half range 10 to the power of ScaleX milliseconds, in the trace's unit.
    void setupXlocal()
    {
        EventDetect* d = eventDetect();
        const std::int64_t code = d ? d->timeUnitCode() : -1;
        const double e = std::pow(10.0, intPref(kScaleX)) * 0.001 * timeUnitTable::factor(int(code));
        graph::Axis* x = view->graph()->xaxes.at(0);
        graph::Axis::setDispRange(x, -e, e);
        x->unit.text = timeUnitTable::name(int(code), 0);
    }

    void setupYlocal()
    {
        EventDetect* d = eventDetect();
        if (!d)
            return;
        const EventGraphRequest r = request(boolPref(kAll), boolPref(kAverage), boolPref(kRaw));
        const std::optional<vec2<double>> y = eventGraphYRange(*d, r, intPref(kScaleY));
        if (!y)
            return;
        graph::Axis::setDispRange(view->graph()->yaxes.at(0), y->x, y->y);
        // Another plot over the event, on a second axis at the right.
        const EventDetect::Set& s = d->sets[d->currentSet];
        const double f = timeUnitTable::factor(int(d->timeUnitCode()));
        const double tp = d->timeForSample(s.events[std::size_t(d->currentEvent)].peak()) * f * 0.001;
        vec2<double> range;
        graph::Graph& g = *view->graph();
        if (d->setupGraphOverlay(d->timeUnitCode(), tp, r.x0, r.x1, std::abs(g.plotAreaRect().height), range)) {
            if (g.yaxes.count() <= 1)
                g.addAxisY(1)->addAttributes(kv::Value::dictionaryOf({{"NSColor", graph::colorValue(kOverlayColour)}}));
            if (g.plots.count() == 1)
                g.addPlot(new Curves(&g, g.yaxes.at(1), g.xaxes.at(0)))->seriesColors = {kOverlayColour};
            graph::Axis::setDispRange(g.yaxes.at(1), range.x, range.y);
        }
    }

    Curves* curves(std::int64_t i = 0) const { return dynamic_cast<Curves*>(view->graph()->plots.at(i)); }

    int output(bool all, bool average, bool raw)
    {
        EventDetect* d = eventDetect();
        Curves* p = curves();
        if (!d || !p)
            return kStatusError;
        EventGraphResult out;
        if (const int st = eventGraphOutput(*d, request(all, average, raw), out))
            return st;
        p->clear();
        std::vector<std::optional<kv::Color>> colours;
        const bool dark = kv::host::host() && kv::host::host()->isDarkAppearance();
        // The plot paints its last series first and series 0 on top, so the series go in
        // from the current event back to the first event of the set: the other events lie
        // behind the average, and both behind the current event.
        for (auto it = out.series.rbegin(); it != out.series.rend(); ++it) {
            const EventGraphSeries& s = *it;
            heapT<double> y(std::int64_t(s.y.size()), false), x(std::int64_t(s.x.size()), false);
            std::copy(s.y.begin(), s.y.end(), y.data());
            std::copy(s.x.begin(), s.x.end(), x.data());
            p->appendSeries(&y, &x);
            colours.push_back(s.kind == EventGraphSeries::Event     ? kv::Color::rgb(0.5, 0.5, 0.5)
                              : s.kind == EventGraphSeries::Average ? kv::Color::rgb(0, 0, 1)
                              : dark                                ? kv::Color::rgb(1, 1, 1)
                                                                    : kv::Color::rgb(0, 0, 0));
        }
        p->seriesColors = colours;
        // The overlay plot's points last.
        if (Curves* over = curves(1)) {
            const EventDetect::Set& s = d->sets[d->currentSet];
            const double f = timeUnitTable::factor(int(d->timeUnitCode()));
            const double tp = d->timeForSample(s.events[std::size_t(d->currentEvent)].peak()) * f * 0.001;
            const EventGraphRequest r = request(all, average, raw);
            std::vector<double> ox, oy;
            d->loadGraphOverlay(d->timeUnitCode(), raw, tp, r.x0, r.x1, ox, oy);
            over->clear();
            if (!ox.empty()) {
                heapT<double> y(std::int64_t(oy.size()), false), x(std::int64_t(ox.size()), false);
                std::copy(oy.begin(), oy.end(), y.data());
                std::copy(ox.begin(), ox.end(), x.data());
                over->appendSeries(&y, &x);
            }
        }
        return 0;
    }

    bool graphViewLoadDataNeeded(GraphViewNS*) override
    {
        static vec2<double> seen{0, 0};
        const graph::Axis* x = view->graph()->xaxes.at(0);
        const vec2<double> now{x->dispStart, x->dispStart + x->dispWidth};
        const bool changed = now.x != seen.x || now.y != seen.y || curves()->isEmpty();
        seen = now;
        return changed;
    }

    bool graphViewLoadData(GraphViewNS*) override
    {
        return output(boolPref(kAll), boolPref(kAverage), boolPref(kRaw)) == 0;
    }

    // A white line at time 0 over the height of the y axis.
    void graphViewDrawPre(GraphViewNS*) override
    {
        kv::Canvas* c = kv::currentCGContext();
        graph::Graph& g = *view->graph();
        if (!c || g.xaxes.count() < 1 || g.yaxes.count() < 1)
            return;
        const graph::Axis& x = *g.xaxes.at(0);
        const graph::Axis& y = *g.yaxes.at(0);
        const double at = x.dispWidth == 0 ? x.pixelPosition : x.pixelPosition + x.pixelLength * (0 - x.dispStart) / x.dispWidth;
        kv::CanvasStateScope keep(*c);
        c->setStrokeColor(kv::Color::rgb(1, 1, 1));
        c->setLineWidth(1);
        c->strokeLine(at, y.pixelPosition, at, y.pixelPosition + y.pixelLength);
    }

    void graphViewAddMenuItem(GraphViewNS*, kv::host::Menu* menu) override
    {
        EventDetect* d = eventDetect();
        const std::vector<std::string> names = d ? d->overlayChannelNames() : std::vector<std::string>();
        const int chosen = intPref(kOverlay);
        for (std::size_t i = 0; i < names.size(); ++i)
            menu->addItem("overlay: " + names[i], "overlay:", "", long(i + 1), 0)->setChecked(long(i + 1) == chosen);
        if (!names.empty())
            menu->addSeparator();
        const bool average = boolPref(kAverage);
        menu->addItem("copy average as text", "copyAverageAsText:", "", 0, 0)->setEnabled(average);
        menu->addItem("export average wave form as a text file (msec TAG value TAG...)", "saveAverageAsATextFile:", "",
                      0, 0)
            ->setEnabled(average);
        menu->addItem("export all displayed plots to Igor", "exportAllDisplayedPlotsToIgor:", "", 0, 0);
    }

    bool graphViewMenuItemChosen(GraphViewNS*, kv::host::MenuItem* item) override
    {
        const std::string a = item->action();
        if (a == "overlay:") {
            Pref(kv::Value(std::string(kOverlay))).setValue(kv::Value(double(item->tag())));
            setup();
        } else if (a == "copyAverageAsText:") {
            copyAverageAsText();
        } else if (a == "saveAverageAsATextFile:") {
            saveAverageAsATextFile();
        } else if (a == "exportAllDisplayedPlotsToIgor:") {
            if (const int st = exportAllDisplayedPlotsToIgor())
                alertForError(st);
        } else {
            return false;
        }
        return true;
    }

    std::optional<std::string> averageText() const
    {
        EventDetect* d = eventDetect();
        EventGraphResult out;
        if (!d || eventGraphOutput(*d, request(false, true, false), out) != 0)
            return std::nullopt;
        return out.averageText;
    }

    void copyAverageAsText()
    {
        const std::optional<std::string> t = averageText();
        kv::host::Host* h = kv::host::host();
        kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr;
        if (!t || !pb)
            return;
        pb->clear();
        pb->write({kv::host::PasteboardWriter::ofText(*t)});
    }

    void saveAverageAsATextFile()
    {
        const std::optional<std::string> t = averageText();
        EventDetect* d = eventDetect();
        if (!t || !d)
            return;
        fileT::savePanelRequestT request;
        // Beside the recording, as the detection's other exports.
        const std::string folder = d->sourceFolder();
        const kv::Url where = kv::fileUrl(folder, true);
        if (fileT::runSavePanel(request, folder.empty() ? nullptr : &where, kv::Value(), d->sourceName(), "",
                                "save the average plot as a text file", "") != 0)
            return;
        const std::optional<std::string> path = request.file.url ? kv::filePathOfUrl(*request.file.url) : std::nullopt;
        if (!path)
            return;
        // Written whole beside the old file and renamed over it.
        if (const int e = kv::writeFileAtomically(*path, reinterpret_cast<const std::uint8_t*>(t->data()), t->size()))
            alertForError(e == kv::kErrnoMessageStored
                              ? kStatusMessageStored
                              : errorf("Could not write the file (%@).", kv::lastPathComponent(*path)));
    }

    int exportAllDisplayedPlotsToIgor()
    {
        EventDetect* d = eventDetect();
        if (!d)
            return kStatusError;
        return sendEventGraphToIgor(*d, request(boolPref(kAll), boolPref(kAverage), boolPref(kRaw)));
    }

    // A copy of the graph carries the item of the trace's record along.
    kv::host::PasteboardWriters graphViewExtraPasteboardItems(GraphViewNS*) override
    {
        EventDetect* d = eventDetect();
        std::optional<kv::host::PasteboardWriter> item = d ? d->ownerPasteboardItem() : std::nullopt;
        if (!item)
            return {};
        return {*item};
    }

private:
    // The check boxes and steppers named after their preference keys.
    void bindPreferences()
    {
        for (QCheckBox* box : root_->findChildren<QCheckBox*>()) {
            const std::string key = box->property("prefKey").toString().toStdString();
            if (key.empty())
                continue;
            box->setChecked(boolPref(key.c_str()));
            QObject::connect(box, &QCheckBox::toggled, box, [this, key](bool on) {
                Pref(kv::Value(key)).setValue(kv::Value(on));
                setup();
            });
        }
        for (QSpinBox* step : root_->findChildren<QSpinBox*>()) {
            const std::string key = step->property("prefKey").toString().toStdString();
            if (key.empty())
                continue;
            step->setValue(intPref(key.c_str()));
            const bool xScale = key == kScaleX;
            QObject::connect(step, qOverload<int>(&QSpinBox::valueChanged), step, [this, key, xScale](int v) {
                Pref(kv::Value(key)).setValue(kv::Value(double(v)));
                setup();
                if (xScale)
                    setupXlocal();
                setupYlocal();
                view->update();
            });
        }
    }

    static constexpr kv::Color kOverlayColour{0.3398489356832227, 0, 0, 1};
    EventDetectInfoDialog& w_;
    QWidget* root_;
};

std::unique_ptr<EventDetectInfoGraph>& theGraph()
{
    static std::unique_ptr<EventDetectInfoGraph> g;
    return g;
}

// The graph of the window, made in its place the first time it is needed.
EventDetectInfoGraph* graphOf(EventDetectInfoDialog& w)
{
    if (!theGraph()) {
        auto* c = dynamic_cast<wincNS*>(w.controller());
        QWidget* root = c ? c->widget() : nullptr;
        QWidget* place = root ? root->findChild<QWidget*>("peakGraph") : nullptr;
        if (!place)
            return nullptr;
        theGraph() = std::make_unique<EventDetectInfoGraph>(w, root, place);
    }
    return theGraph().get();
}

}  // namespace

void installEventDetectInfoGraph()
{
    EventDetectInfoDialog::graphSetup() = [](EventDetectInfoDialog& w) {
        if (EventDetectInfoGraph* g = graphOf(w))
            g->setup();
    };
    EventDetectInfoDialog::graphCopier() = [](EventDetectInfoDialog& w) {
        EventDetectInfoGraph* g = graphOf(w);
        if (!g)
            return int(kStatusNotSupported);
        g->view->copy();
        return 0;
    };
}

GraphViewNS* eventInfoGraphView()
{
    return theGraph() ? theGraph()->view : nullptr;
}

void chooseEventInfoGraphMenuItem(const std::string& action, long tag)
{
    EventDetectInfoGraph* g = theGraph().get();
    if (!g)
        return;
    std::unique_ptr<kv::host::Menu> m = kv::host::host()->createMenu("");
    kv::host::MenuItem* item = m->addItem("", action, "", tag, 0);
    g->graphViewMenuItemChosen(g->view, item);
}

std::vector<std::string> eventInfoGraphMenuTitles()
{
    EventDetectInfoGraph* g = theGraph().get();
    std::vector<std::string> titles;
    if (!g)
        return titles;
    std::unique_ptr<kv::host::Menu> m = kv::host::host()->createMenu("");
    g->graphViewAddMenuItem(g->view, m.get());
    for (int i = 0; i < m->itemCount(); ++i)
        titles.push_back(m->item(i)->isSeparator() ? "-" : m->item(i)->title() + (m->item(i)->isEnabled() ? "" : " (off)"));
    return titles;
}
