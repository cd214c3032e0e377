#include "events/TinyEventCounterController.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "foundation/SlideTextEditNS.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageView.h"
#include "foundation/alert.h"
#include "foundation/fileT.h"
#include "foundation/smallControlsNS.h"
#include "foundation/stringf.h"
#include "foundation/wincNS.h"
#include "platform/dispatch.h"
#include "platform/panels.h"
#include "platform/qt/qtHost.h"
#include "platform/status.h"
#include "platform/url.h"
#include "plot/graph/graph.h"
#include "plot/graph/plotXY.h"

namespace {

using Curve = graph::PlotXY<double, double>;

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void fill(Curve* p, const std::vector<double>& x, const std::vector<double>& y)
{
    p->clear();
    if (x.empty())
        return;
    heapT<double> hy(std::int64_t(y.size()), false), hx(std::int64_t(x.size()), false);
    std::copy(y.begin(), y.end(), hy.data());
    std::copy(x.begin(), x.end(), hx.data());
    p->appendSeries(&hy, &hx);
}

std::string baseName(const std::string& path)
{
    std::string name = kv::lastPathComponent(path);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

TinyEventCounterController::~TinyEventCounterController()
{
    if (auto tell = std::move(releasedByOwner))
        tell();
    if (speedGraph)
        speedGraph->delegate = nullptr;
}

bool TinyEventCounterController::build()
{
    if (loadNibWindow("TinyEventCounter") != 0 || !hasController())
        return false;
    auto* c = dynamic_cast<wincNS*>(controller());
    root = c ? c->widget() : nullptr;
    QWidget* place = root ? root->findChild<QWidget*>("speedGraph") : nullptr;
    if (!place)
        return false;
    if (!url.empty())
        if (kv::host::Window* w = window())
            w->setTitle(baseName(url));
    speedGraph = new GraphViewNS(place);
    auto* layout = new QVBoxLayout(place);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(speedGraph);
    speedGraph->delegate = this;
    graph::Graph& g = *speedGraph->graph();
    g.plots.clear();
    if (g.xaxes.count() < 1)
        g.addAxisX(0);
    if (g.yaxes.count() < 1)
        g.addAxisY(0);
    g.xaxes.at(0)->unit.text = "s";
    graph::Axis::setDispRange(g.xaxes.at(0), counter.disprangeSec.x, counter.disprangeSec.y);
    g.yaxes.at(0)->unit.text = "Hz";
    g.addPlot(new Curve(&g, g.yaxes.at(0), g.xaxes.at(0)));
    graph::Axis* levelAxis = g.addAxisY(0);
    Curve* levels = g.addPlot(new Curve(&g, levelAxis, g.xaxes.at(0)));
    levels->drawMode = 3;
    levels->seriesColors = {kv::Color::rgb(0.5, 0.5, 0.5)};
    graph::Axis::setDispRange(levelAxis, 0, 1.1);
    if (auto* te = root->findChild<SlideTextEditNS*>("speedWindowTE")) {
        if (SlideTextEdit* s = te->slideTextEdit()) {
            s->isInteger = false;
            s->minValue = 0.01;
            s->maxValue = 1e5;
            s->format = "%g";
        }
        te->setStringValue(stringf("%g", counter.speedWindowSec));
    }
    if (!isOnline()) {
        // Off-line the live controls go and the graph takes their place.
        if (auto* box = root->findChild<QGroupBox*>("onlineBox")) {
            const int dy = box->height();
            box->hide();
            place->move(place->x(), place->y() - dy);
            root->resize(root->width(), root->height() - dy);
        }
        catchup();
    }
    showLevel();
    return true;
}

TinyEventCounterController* TinyEventCounterController::initWithURL(const std::string& path, void* owner)
{
    auto* self = new TinyEventCounterController;
    self->url = path;
    self->ownerOfMe = owner;
    if (const int st = self->counter.read(path)) {
        alertForError(st);
        delete self;
        return nullptr;
    }
    if (!self->build()) {
        delete self;
        return nullptr;
    }
    self->setVisible(true);
    return self;
}

namespace {

// The image's hold on a counter window: the window stays its own (closing it
// lets the image go), and the image letting go leaves the window open.
struct ImageCounterLink final : BioImage::EventCounterLink {
    TinyEventCounterController* counter = nullptr;
    ~ImageCounterLink() override
    {
        if (counter) {
            counter->releasedByOwner = nullptr;
            counter->ownerOfMe = nullptr;
        }
    }
    double expTimeSec() const override { return counter ? counter->counter.expTimeSec() : 0; }
    void drawSpeedSecRange(kv::Canvas& c, const rectT<double>& r, double t0, double t1) override
    {
        if (counter)
            counter->counter.drawSpeedSecRange(c, r, t0, t1, graph::defaultTextColor());
    }
};

}  // namespace

bool TinyEventCounterController::attachToImage(BioImage& image, const std::string& path)
{
    TinyEventCounterController* c = initWithURL(path, &image);
    if (!c)
        return false;
    auto link = std::make_unique<ImageCounterLink>();
    link->counter = c;
    c->releasedByOwner = [&image, held = link.get()] {
        if (image.eventCounter.get() != held)
            return;
        held->counter = nullptr;
        image.eventCounter.reset();
    };
    image.eventCounter = std::move(link);
    return true;
}

void installEventCounterDrops()
{
    attachEventCounterFile = [](BioImage& image, const std::string& path) {
        return TinyEventCounterController::attachToImage(image, path);
    };
}

TinyEventCounterController* TinyEventCounterController::initWithDevice(std::unique_ptr<TinyEventCounterDevice> device,
                                                                       std::function<double()> clock)
{
    auto* self = new TinyEventCounterController;
    self->counter = TinyEventCounter(std::move(device), std::move(clock));
    if (!self->build()) {
        delete self;
        return nullptr;
    }
    self->setVisible(true);
    return self;
}

TinyEventCounterController* TinyEventCounterController::openSimulated()
{
    // Pulses of 50 ms at intervals that change every few pulses, for an hour.
    std::vector<double> edges;
    const double gaps[] = {0.2, 0.2, 0.3, 0.5, 0.5, 0.8, 0.3, 0.25};
    const double start = steadySeconds();
    double t = start + 0.5;
    for (int k = 0; t < start + 3600; ++k) {
        edges.push_back(t);
        edges.push_back(t + 0.05);
        t += gaps[k % 8];
    }
    return initWithDevice(std::make_unique<SimulatedEventCounterDevice>(std::move(edges), steadySeconds),
                          steadySeconds);
}

void TinyEventCounterController::showLevel()
{
    if (!root)
        return;
    if (auto* well = root->findChild<ColorWellNS*>("colorWell"))
        well->setColor(counter.eventFlag ? QColor(0, 200, 0) : QColor(128, 128, 128));
    if (auto* count = root->findChild<QLabel*>("countText"))
        count->setText(QString::number(qlonglong(counter.eventsSec.size())));
}

void TinyEventCounterController::catchup()
{
    showCurves(counter.catchup());
}

void TinyEventCounterController::showCurves(double counted)
{
    if (!speedGraph)
        return;
    graph::Graph& g = *speedGraph->graph();
    // The rate of the pulse counted last; a poll that counted none (-1) leaves it shown.
    if (isOnline() && counted >= 0)
        if (auto* rate = root->findChild<QLabel*>("speedText"))
            rate->setText(QString::fromStdString(stringf("%.1f", counted)));
    std::vector<double> sec, hz;
    counter.rateCurve(sec, hz);
    if (auto* p = dynamic_cast<Curve*>(g.plots.at(0)))
        fill(p, sec, hz);
    graph::Axis::setDispRange(g.yaxes.at(0), 0, std::max(counter.speedHzMax, 1e-9));
    std::vector<double> at;
    std::vector<std::uint8_t> level;
    counter.levelSteps(at, level);
    if (auto* p = dynamic_cast<Curve*>(g.plots.at(1)))
        fill(p, at, std::vector<double>(level.begin(), level.end()));
    if (isOnline())
        graph::Axis::setDispRange(g.xaxes.at(0), counter.xAxis.x, counter.xAxis.y);
    speedGraph->update();
}

void TinyEventCounterController::startStop()
{
    counter.startStop();
    if (auto* b = root ? root->findChild<QPushButton*>("startStop") : nullptr)
        b->setText(counter.running ? "Stop" : "Start");
    if (counter.running) {
        if (!nstimer) {
            nstimer = new QTimer(root);
            QObject::connect(nstimer, &QTimer::timeout, nstimer, [this] { timerProc(); });
        }
        nstimer->start(10);
        showLevel();
        catchup();
    } else if (nstimer) {
        nstimer->stop();
    }
}

void TinyEventCounterController::timerProc()
{
    const std::size_t before = counter.eventsSec.size();
    if (!counter.timerProc())
        return;
    // The shown work waits for the main loop, so that a burst of changes is recorded first.
    const bool changed = counter.eventsSec.size() != before;
    const double counted = counter.shownRate;  // the poll brought the curve up to date
    std::weak_ptr<const void> alive = liveness();
    kv::dispatch::async([this, alive, changed, counted] {
        if (alive.expired() || released_)
            return;
        if (changed)
            showLevel();
        showCurves(counted);
    });
}

void TinyEventCounterController::speedWindowChanged()
{
    auto* te = root ? root->findChild<SlideTextEditNS*>("speedWindowTE") : nullptr;
    if (!te)
        return;
    const double sec = std::atof(te->stringValue().c_str());
    if (!(sec >= 0.01 && sec <= 1e5))
        return;
    counter.speedWindowChanged(sec);
    catchup();
}

bool TinyEventCounterController::doCommand(long tag)
{
    switch (tag) {
    case 1: startStop(); return true;
    case 2: speedWindowChanged(); return true;
    default: return windowT::doCommand(tag);
    }
}

int TinyEventCounterController::save()
{
    if (url.empty())
        return saveAs();
    if (speedGraph) {
        const graph::Axis* x = speedGraph->graph()->xaxes.at(0);
        counter.xAxis = {x->dispStart, x->dispStart + x->dispWidth};
    }
    if (const int st = counter.save(url)) {
        alertForError(st);
        return st;
    }
    return 0;
}

int TinyEventCounterController::saveAs()
{
    fileT::savePanelRequestT request;
    kv::Value ext = kv::Value::array();
    ext.append(kv::Value(std::string("counter")));
    if (const int st = fileT::runSavePanel(request, nullptr, ext, "untitled", "", "", ""))
        return st;
    const std::optional<std::string> p = request.file.url ? kv::filePathOfUrl(*request.file.url) : std::nullopt;
    if (!p)
        return kStatusError;
    // The extension added as the panel adds it (a name ending in ".COUNTER" keeps it).
    url = kv::pathForSaveFormat(*p, {{"", {"counter"}}}, 0);
    if (kv::host::Window* w = window())
        w->setTitle(baseName(url));
    return save();
}

void TinyEventCounterController::graphViewAddMenuItem(GraphViewNS*, kv::host::Menu* menu)
{
    menu->addItem("save...", "save:", "", 0, 0)->setEnabled(!counter.eventsSec.empty());
}

bool TinyEventCounterController::graphViewMenuItemChosen(GraphViewNS*, kv::host::MenuItem* item)
{
    if (item->action() != "save:")
        return false;
    saveAs();
    return true;
}

void TinyEventCounterController::requestClose()
{
    if (released_)
        return;
    released_ = true;
    if (nstimer)
        nstimer->stop();
    if (speedGraph)
        speedGraph->delegate = nullptr;
    close();
    kv::dispatch::async([this] { delete this; });
}
