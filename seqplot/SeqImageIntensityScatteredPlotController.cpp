/*
 * Opens one window per channel pair of an image sequence and draws the pair's scatter plot in it.
 * The image command runs createPlotsWithSeqImage, which builds the missing windows through
 * initWithImage; setup then fills the graph and runs again when the image's messages ask for it.
 * The windows share a front order, and for each image the frontmost one marks the pointed pixel
 * and the chosen quadrant on the image. Mouse moves in the graph pick that quadrant, and
 * drawOnImage paints it when the image's draw message arrives. Closing goes through
 * closeAndRelease, which deletes the object later from the dispatch queue.
 */
#include "seqplot/SeqImageIntensityScatteredPlotController.h"

#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "foundation/Pref.h"
#include "foundation/drawing.h"
#include "foundation/stringf.h"
#include "foundation/wincNS.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "platform/canvas.h"
#include "platform/dispatch.h"
#include "platform/qt/qtHost.h"
#include "platform/status.h"

namespace {

// The scatter windows from the one last in front to the one in front longest ago.
std::vector<SeqImageIntensityScatteredPlotController*>& frontOrder()
{
    static std::vector<SeqImageIntensityScatteredPlotController*> order;
    return order;
}

// Erasing before inserting keeps a window in the order at most once, and it also lets a new window
// enter through the same call.
void bringToFront(SeqImageIntensityScatteredPlotController* c)
{
    auto& order = frontOrder();
    order.erase(std::remove(order.begin(), order.end(), c), order.end());
    order.insert(order.begin(), c);
}

} // namespace

SeqImageIntensityScatteredPlotController::SeqImageIntensityScatteredPlotController(SeqImage* seq, vec2<int> chans)
    : seq_(seq), chans_(chans)
{
}

// Repeats the removal done in closeAndRelease, so the shared order holds no dangling pointer even
// if the object is destroyed another way.
SeqImageIntensityScatteredPlotController::~SeqImageIntensityScatteredPlotController()
{
    auto& order = frontOrder();
    order.erase(std::remove(order.begin(), order.end(), this), order.end());
}

// Gathers the live windows of the sequence and closes those whose channels no longer exist: with
// the channel count down to 2, a window for {0, 2} is stale. A null sequence gives an empty list.
std::vector<SeqImageIntensityScatteredPlotController*>
SeqImageIntensityScatteredPlotController::plotsForSeqImage(SeqImage* seq)
{
    std::vector<SeqImageIntensityScatteredPlotController*> out;
    std::vector<SeqImageIntensityScatteredPlotController*> stale;
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i) {
        auto* c = dynamic_cast<SeqImageIntensityScatteredPlotController*>(*all.at(i));
        if (!c || c->released_ || !seq || c->seq_ != seq)
            continue;
        const int n = seq->wavelengthCount;
        if (c->chans_.x < n && c->chans_.y < n)
            out.push_back(c);
        else
            stale.push_back(c);
    }
    // Closing waits until the walk over the windows is finished, so it can't disturb that walk.
    for (auto* c : stale)
        c->closeAndRelease();
    return out;
}

void SeqImageIntensityScatteredPlotController::createPlotsWithSeqImage(SeqImage* seq)
{
    // Asked before the channel count is tested, so that stale windows are closed even when the
    // image has fewer than two channels left.
    const std::vector<SeqImageIntensityScatteredPlotController*> open = plotsForSeqImage(seq);
    if (!seq || seq->wavelengthCount < 2)
        return;
    const int n = seq->wavelengthCount;
    // k counts existing pairs too, so a pair keeps its number whichever windows are open: with 3
    // channels, {0,1} is 0, {0,2} is 1 and {1,2} is 2.
    int k = 0;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j, ++k) {
            const bool exists = std::any_of(open.begin(), open.end(), [&](auto* c) {
                return c->chans_.x == i && c->chans_.y == j;
            });
            if (!exists)
                initWithImage(seq, {i, j}, k);
        }
}

SeqImageIntensityScatteredPlotController* SeqImageIntensityScatteredPlotController::frontMostInstance(SeqImage* seq)
{
    for (auto* c : frontOrder())
        if (!c->released_ && c->seq_ == seq)
            return c;
    return nullptr;
}

// The new object owns itself: it lives until closeAndRelease queues its deletion, so callers must
// not delete it.
SeqImageIntensityScatteredPlotController* SeqImageIntensityScatteredPlotController::initWithImage(SeqImage* seq,
                                                                                               vec2<int> chans, int k)
{
    auto* self = new SeqImageIntensityScatteredPlotController(seq, chans);
    auto* w = new QWidget(nullptr, Qt::Window);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    self->graphView_ = new GraphViewNS(w);
    self->graphView_->delegate = self;
    layout->addWidget(self->graphView_);
    kv::qt::QtWindow* hw = kv::qt::QtWindow::of(w);
    hw->setContentSize(300, 240);
    self->controller_ = new wincNS;
    self->controller_->initWithWindow(w, self);
    bringToFront(self);
    self->setup();
    kv::host::Window* imageWindow = seq->window();
    const std::string imageTitle = imageWindow ? imageWindow->title() : std::string();
    hw->setTitle(stringf("scattered ch%d vs ch%d; %@", chans.x + 1, chans.y + 1, imageTitle));
    // Beside the image, one pair window under the other (the placement finds
    // the room); without an image window, stepped from (100, 600).
    if (imageWindow) {
        hw->openBeside(imageWindow);
    } else {
        kv::host::Rect f = hw->frame();
        const kv::host::Rect inFrame = hw->contentFrameInWindow();
        // Taking off the content's offset places the content, not the window frame, at the stepped
        // position. For k = 2 that is (180, 520).
        f.x = 100 + 40 * k - inFrame.x;
        f.y = 600 - 40 * k - inFrame.y;
        hw->setFrame(f);
    }
    self->setVisible(true);
    hw->show();
    return self;
}

// Safe to repeat: the graph's plot is refilled in place where possible. The axes are fitted after
// the plot because filling it resets the data range.
void SeqImageIntensityScatteredPlotController::setup()
{
    if (!seq_ || !graphView_)
        return;
    scatter::setupScatterPlot(*seq_, chans_, *graphView_->graph());
    graphView_->optimizeAllAxes();
    graphView_->update();
}

scatter::ScatterHit SeqImageIntensityScatteredPlotController::hitResult() const
{
    if (!seq_ || !graphView_)
        return {};
    return scatter::scatterHitResult(*seq_, *graphView_->graph());
}

// Takes over the line width and marker size alone, leaving this window's data and colours as they
// are. Without a markerSize in the source, the present size stays.
void SeqImageIntensityScatteredPlotController::matchPlotProperty(graph::Plot* plot)
{
    if (!plot || !graphView_ || graphView_->graph()->plots.count() < 1)
        return;
    graph::Plot* own = graphView_->graph()->plots.at(0);
    own->lineWidth = plot->lineWidth;
    if (const kv::Value* size = plot->properties.find("markerSize"))
        own->properties.set("markerSize", *size);
    graphView_->update();
}

void SeqImageIntensityScatteredPlotController::graphViewDrawPropertyChanged(GraphViewNS*, graph::Plot* plot)
{
    for (auto* other : plotsForSeqImage(seq_))
        if (other != this)
            other->matchPlotProperty(plot);
}

// Loads nothing itself, since setup has already filled the graph; the answer just tells whether
// there is a plot.
bool SeqImageIntensityScatteredPlotController::graphViewLoadData(GraphViewNS* view)
{
    return view && view->graph()->plots.count() > 0;
}

bool SeqImageIntensityScatteredPlotController::quadrantModeShown() const
{
    return graphView_ && graphView_->scatteredAnalyze()->valid && !GraphViewNS::isRoiPlotAnalysis();
}

void SeqImageIntensityScatteredPlotController::redrawImage()
{
    if (seq_)
        seq_->setNeedsDisplayInRect(nullptr);
}

void SeqImageIntensityScatteredPlotController::activate(bool becameMain)
{
    if (!becameMain || released_)
        return;
    // The order must change before the redraw, because the image takes its marks from the window
    // that is frontmost when it draws.
    bringToFront(this);
    redrawImage();
}

void SeqImageIntensityScatteredPlotController::graphViewMouseMoved(GraphViewNS* view)
{
    // Other windows of the image stay quiet, as their marks would not be drawn on it.
    if (!seq_ || frontMostInstance(seq_) != this)
        return;
    if (hitResult().hit)
        redrawImage();
    if (!quadrantModeShown())
        return;
    graph::Graph& g = *view->graph();
    if (g.plots.count() < 1 || g.xaxes.count() < 1 || g.yaxes.count() < 1)
        return;
    const kv::CanvasPoint m = view->mouseLocation();
    const graph::Plot* p = g.plots.at(0);
    // An axis may run backwards with a negative pixel length, hence the min and max. Outside the
    // plot area the last chosen quadrant is kept.
    auto within = [](const graph::Axis& a, double v) {
        const double lo = std::min(a.pixelPosition, a.pixelPosition + a.pixelLength);
        const double hi = std::max(a.pixelPosition, a.pixelPosition + a.pixelLength);
        return v >= lo && v <= hi;
    };
    if (!within(*p->xAxis, m.x) || !within(*p->yAxis, m.y))
        return;
    // Pixel to data value: with dispStart 0, dispWidth 1000, pixelPosition 50 and pixelLength 200,
    // pixel 120 gives 1000 * 70 / 200 = 350. A zero length would divide by zero, so it yields
    // dispStart.
    auto data = [](const graph::Axis& a, double v) {
        return a.dispStart + (a.pixelLength == 0 ? 0 : a.dispWidth * (v - a.pixelPosition) / a.pixelLength);
    };
    const double dx = data(*g.xaxes.at(0), m.x), dy = data(*g.yaxes.at(0), m.y);
    const vec2<double> t = view->scatteredAnalyze()->divideQuadrantThres;
    // A value equal to the threshold counts as the upper side. The image is redrawn just when the
    // quadrant changes, not at each move within it.
    const vec2<bool> now{dx < t.x, dy < t.y};
    if (now.x != below_.x || now.y != below_.y) {
        below_ = now;
        redrawImage();
    }
}

void SeqImageIntensityScatteredPlotController::graphViewDrawPre(GraphViewNS* view)
{
    redrawImage();
    if (!quadrantModeShown())
        return;
    kv::Canvas* c = kv::currentCGContext();
    graph::Graph& g = *view->graph();
    if (!c || g.plots.count() < 1 || g.xaxes.count() < 1 || g.yaxes.count() < 1)
        return;
    const vec2<double> t = view->scatteredAnalyze()->divideQuadrantThres;
    // The inverse of the mapping in graphViewMouseMoved: there pixel 120 gave 350, here 350 gives
    // 50 + 200 * 350 / 1000 = 120.
    auto pixel = [](const graph::Axis& a, double v) {
        return a.pixelPosition + (a.dispWidth == 0 ? 0 : a.pixelLength * (v - a.dispStart) / a.dispWidth);
    };
    const double tx = pixel(*g.xaxes.at(0), t.x), ty = pixel(*g.yaxes.at(0), t.y);
    const graph::Plot* p = g.plots.at(0);
    const double xmin = std::min(p->xAxis->pixelPosition, p->xAxis->pixelPosition + p->xAxis->pixelLength);
    const double xmax = xmin + std::fabs(p->xAxis->pixelLength);
    const double ymin = std::min(p->yAxis->pixelPosition, p->yAxis->pixelPosition + p->yAxis->pixelLength);
    const double ymax = ymin + std::fabs(p->yAxis->pixelLength);
    // The shaded rectangle spans from the threshold to the plot edge on the chosen side. With xmin
    // 50, xmax 250 and tx 120, the lower side covers 50 to 120 and the upper side 120 to 250.
    const double x1 = below_.x ? xmin : xmax, y1 = below_.y ? ymin : ymax;
    kv::CanvasStateScope keep(*c);
    c->setFillColor(kv::Color::rgb(0.8, 0.8, 0.8));
    c->fillRect({std::min(tx, x1), std::min(ty, y1), std::fabs(x1 - tx), std::fabs(y1 - ty)});
}

// Draws into the current canvas, so it must run while the image is drawing. The info dictionary
// supplies the source and destination rectangles, with the unit rectangle standing in for a
// missing one.
void SeqImageIntensityScatteredPlotController::drawOnImage(const kv::Value& info)
{
    kv::Canvas* c = kv::currentCGContext();
    if (!c || !seq_ || !graphView_)
        return;
    const rectT<double> unit(0, 0, 1, 1);
    const rectT<double> S = rectFromDictionary(info, "sorcRectNobin", unit);
    const rectT<double> D = rectFromDictionary(info, "destRect", unit);
    const rectT<int> P = seq_->subRect(0);
    graph::Graph& g = *graphView_->graph();
    if (g.mouseHitPlotIndex >= 0) {
        const scatter::ScatterHit h = hitResult();
        if (h.hit) {
            const std::int64_t index = scatter::scatterPointPixel(*seq_, h.series, h.point);
            // A negative index means the point has no single pixel to show, as for the series
            // outside the ROIs.
            if (index >= 0) {
                const vec2<double> at = scatter::scatterPixelInView(index, P.s.x, S, D, seq_->binning);
                kv::CanvasStateScope keep(*c);
                kv::CanvasPath path;
                path.addEllipse({at.x - 7, at.y - 7, 14, 14});
                c->setStrokeColor(kv::Color::white());
                c->setLineWidth(2);
                c->strokePath(path);
            }
        }
    }
    if (!quadrantModeShown())
        return;
    const vec2<double> t = graphView_->scatteredAnalyze()->divideQuadrantThres;
    // below_.x belongs to the horizontal axis, which shows channel chans_.y, while below_.y
    // belongs to chans_.x; keep this crossing in mind when changing the arguments.
    const scatter::QuadrantMarks marks = scatter::quadrantPaint(*seq_, chans_, t.x, t.y, below_.x, below_.y);
    if (marks.empty())
        return;
    kv::CanvasImage image;
    // The image borrows the words of marks, which must stay alive until the drawing call returns.
    // The sizes are absolute because a rectangle may have a negative extent.
    image.data = marks.data();
    image.width = std::abs(P.s.x);
    image.height = std::abs(P.s.y);
    image.bytesPerRow = 4 * std::ptrdiff_t(image.width);
    image.format = kv::PixelFormat::RGBA8888;
    const rectT<int> r = scatter::quadrantPaintRect(S, D, seq_->subRectInSensorPixels(0));
    drawCGImageInRect(&image, rectT<double>(r.o.x, r.o.y, r.s.x, r.s.y), 20, true, {}, std::nullopt, true);
}

// The message carries the address as a BioImage pointer, so seq_ is converted to that base before
// comparing; the base may lie at another address than the SeqImage.
bool SeqImageIntensityScatteredPlotController::isOwnImage(const messageT* m) const
{
    return seq_ && reinterpret_cast<const BioImage*>(m->param1) == static_cast<const BioImage*>(seq_);
}

int SeqImageIntensityScatteredPlotController::message(messageT* m)
{
    if (!m || released_)
        return windowT::message(m);
    switch (m->code) {
    case msgWindowMenuEntry: {
        kv::Value entry = kv::Value::dictionary();
        entry.set("title", kv::Value(stringf("scattered plot ch%d vs ch%d", chans_.x + 1, chans_.y + 1)));
        m->object = entry;
        m->objectRef = window();
        return 0;
    }
    case 31053:
        if (isOwnImage(m)) {
            // Cleared before closing, so that whatever still runs until the deferred deletion
            // finds null and leaves the image alone.
            seq_ = nullptr;
            closeAndRelease();
            return 0;
        }
        break;
    case 31159:
    case 31185:
        if (isOwnImage(m))
            setup();
        break;
    case 31093:
        if (isOwnImage(m) && frontMostInstance(seq_) == this)
            drawOnImage(m->object);
        break;
    default: break;
    }
    return windowT::message(m);
}

void SeqImageIntensityScatteredPlotController::requestClose()
{
    closeAndRelease();
}

// May be called repeatedly: the flag is set first, so a close request arriving during close()
// returns at once. The delegate is detached before closing to stop callbacks from the graph view.
void SeqImageIntensityScatteredPlotController::closeAndRelease()
{
    if (released_)
        return;
    released_ = true;
    auto& order = frontOrder();
    order.erase(std::remove(order.begin(), order.end(), this), order.end());
    if (graphView_)
        graphView_->delegate = nullptr;
    close();
    // Deletion is deferred because callers such as message and plotsForSeqImage may still be using
    // the object on the stack.
    kv::dispatch::async([this] { delete this; });
}

// The image's "Intensity Scattered Plots" (31022) opens the windows of its channel pairs.
namespace {
bool installIntensityScatter()
{
    setImageCommandAction(31022, [](BioImage& image, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&image);
        if (!seq)
            return int(kStatusNotSupported);
        SeqImageIntensityScatteredPlotController::createPlotsWithSeqImage(seq);
        return 0;
    });
    return true;
}
} // namespace
extern "C" {
// Its initialiser registers the command during static initialisation, so setImageCommandAction
// must already work at that stage.
bool kdIntensityScatterInstalled = installIntensityScatter();
}
