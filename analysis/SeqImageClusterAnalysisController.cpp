/*
 * Shows the channel means of an image sequence, per ROI or per binned pixel, as histograms and
 * channel-against-channel scatter plots, optionally split into clusters by a fitted mixture model.
 * Controls are read into one shared model, and a change merely marks what is out of date. The work
 * is done when a graph view asks its delegate, the controller, for data: base values first, then
 * the fit, then the series for that view. The scatter views ask the controller's model which
 * cluster lies under the pointer. The controller lives as long as the image window: closing its
 * own window hides it, and the image's closing message releases it.
 */
#include "analysis/SeqImageClusterAnalysisController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "foundation/Pref.h"
#include "foundation/log.h"
#include "foundation/messageT.h"
#include "foundation/nalvoExtension.h"
#include "foundation/smallControlsNS.h"
#include "foundation/stringf.h"
#include "foundation/wincNS.h"
#include "image/document/BioImageMouseHandling.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "platform/canvas.h"
#include "platform/dispatch.h"
#include "platform/status.h"
#include "plot/graph/plotInstances.h"

namespace {

// These codes must match the senders' numbers: the first is the image command that opens the
// window, the second the message that makes the scatter views redraw their ROI mark.
constexpr std::int64_t msgClusterAnalysis = 31124, msgRoiBlink = 31262;

using ScatterPlot = graph::PlotXY<double, double>;
using HistogramPlot = graph::PlotY<long>;

// Colours given as 16-bit fractions.
kv::Color c16(int r, int g, int b)
{
    // Full scale is 65535, so c16(32768, 65535, 32768) gives about (0.5, 1, 0.5), a light green.
    return kv::Color::rgb(r / 65535.0, g / 65535.0, b / 65535.0);
}

// The position in the list is the cluster index: cluster 0 is dark grey, cluster 1 light green.
// The scatter dots and the belt chart both take their colours from this list, so reordering it
// changes both alike.
std::vector<kv::Color> clusterColors()
{
    return {kv::Color::rgb(1 / 3.0, 1 / 3.0, 1 / 3.0), c16(32768, 65535, 32768), c16(61440, 0, 0),
            c16(2048, 2048, 65535), kv::Color::rgb(0, 1, 1), c16(65535, 39168, 65535),
            kv::Color::rgb(1, 0, 1), kv::Color::rgb(1, 0.5, 0), kv::Color::rgb(0, 0, 0),
            c16(40960, 0, 40960), c16(13056, 65535, 65535), c16(22272, 0, 0),
            kv::Color::rgb(0.5, 0, 0.5), kv::Color::rgb(0.6, 0.4, 0.2), c16(39168, 39168, 0),
            c16(0, 27520, 27520), c16(0, 4096, 32768), c16(60928, 18688, 10368)};
}

std::vector<std::optional<kv::Color>> optionalColors(const std::vector<kv::Color>& colors)
{
    return {colors.begin(), colors.end()};
}

// strtod takes the leading number and ignores what follows, so "12 px" reads as 12 and an empty or
// non-numeric field as 0. A missing control, or one that is no line edit, also reads as 0, so
// callers need no null check.
double fieldValue(const QWidget* w)
{
    auto* e = dynamic_cast<const QLineEdit*>(w);
    return e ? std::strtod(e->text().toUtf8().constData(), nullptr) : 0;
}
// A missing control counts as unchecked. The readers below rely on this, for example the distance
// settings, which fall back to Euclidean when their button is not there.
bool checked(const QWidget* w)
{
    auto* b = dynamic_cast<const QAbstractButton*>(w);
    return b && b->isChecked();
}

// The axes set to their data ranges, a reversed axis staying reversed.
void showDataRange(graph::Axis* axis)
{
    // A negative display width marks a reversed axis. For data from 10 to 50 such an axis is set
    // from 50 to 10, so that showing the whole range does not turn it round again.
    if (!axis)
        return;
    if (axis->dispWidth < 0)
        graph::Axis::setDispRange(axis, axis->dataMax, axis->dataMin);
    else
        graph::Axis::setDispRange(axis, axis->dataMin, axis->dataMax);
}

// The model keeps floats while the scatter plot is built on doubles. Values are written only when
// allocate reports 0, its success result.
heapT<double> doubles(const std::vector<float>& v)
{
    heapT<double> h;
    if (h.allocate(std::int64_t(v.size()), false) == 0)
        for (std::size_t i = 0; i < v.size(); ++i)
            h.data()[i] = v[i];
    return h;
}

// Copies a log text to the log window and to the pasteboard.
void logAndCopy(const std::string& text)
{
    // The log gets the text first and does not depend on the pasteboard, which may be missing when
    // there is no host. Clearing before writing replaces the former pasteboard content.
    kv::log::appendText(text);
    kv::host::Host* h = kv::host::host();
    if (kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr) {
        pb->clear();
        pb->write({kv::host::PasteboardWriter::ofText(text)});
    }
}

// One row per channel, and the column numbers are used directly elsewhere: 1 is the colour well, 2
// the fixed background, 4 and 5 the ends of the histogram range. A new column must go at the end,
// or those indices and the loop in isDisplayOnly have to change with it.
const char* const kChannelControls[3][6] = {
    {"ch1Title", "colorwellCh1", "fixBackCh1", "secPeakCh1", "rangeCh1from", "rangeCh1to"},
    {"ch2Title", "colorwellCh2", "fixBackCh2", "secPeakCh2", "rangeCh2from", "rangeCh2to"},
    {"ch3Title", "colorwellCh3", "fixBackCh3", "secPeakCh3", "rangeCh3from", "rangeCh3to"},
};

// The controls whose changes only redraw.
bool isDisplayOnly(const std::string& name)
{
    // A name accepted here leaves the present cluster fit valid, since action() then does not set
    // gmmNeedsCalc. A control that feeds the fit must therefore not be listed.
    if (name == "backMode0" || name == "backMode1" || name == "histWinN")
        return true;
    // Starting at column 2 leaves out the title and the colour well; the background, second peak
    // and range fields remain.
    for (const auto& row : kChannelControls)
        for (int i = 2; i < 6; ++i)
            if (name == row[i])
                return true;
    return false;
}

// Tells the window of the pixel under the pointer; takes no mouse event itself.
class ClusterPointerTool : public BioImageMouseHandling {
public:
    // Both pointers are borrowed. The controller owns the tool and destroys it in
    // closeAndRelease(), before the controller itself goes.
    ClusterPointerTool(SeqImage* seq, SeqImageClusterAnalysisController* owner)
        : BioImageMouseHandling(seq), seq_(seq), owner_(owner)
    {
    }
    bool mouseMovedInImage(vec2<double> pixel) override
    {
        const rectT<int> plane = seq_->firstSubRect();
        // The size of the sub-rectangle can be negative, hence the absolute values. With a width
        // of -512, x from 0 up to but not including 512 is inside.
        const bool inside = pixel.x >= 0 && pixel.y >= 0 && pixel.x < std::abs(plane.s.x) && pixel.y < std::abs(plane.s.y);
        if (inside)
            owner_->mouseMoved(seq_->currentFrame, 0, 0, pixel);
        else
            owner_->mouseMoved(-1, -1, -1, {0, 0});
        // False leaves the move to the image's other handling, so watching the pointer does not
        // take over the user's current tool.
        return false;
    }
    void mouseExitedImage() override { owner_->mouseMoved(-1, -1, -1, {0, 0}); }

private:
    SeqImage* seq_;
    SeqImageClusterAnalysisController* owner_;
};

} // namespace

// ---- the scatter view ------------------------------------------------------------------------

std::int32_t SeqImageClusterAnalysisScatterPlotView::hoveredCluster = -1;

// Without mouse tracking Qt sends move events only while a button is held, and the cluster number
// would not follow a hovering pointer.
SeqImageClusterAnalysisScatterPlotView::SeqImageClusterAnalysisScatterPlotView(
    SeqImageClusterAnalysisController* owner, int index, QWidget* parent)
    : GraphViewNS(parent), owner_(owner), index_(index)
{
    setMouseTracking(true);
}

std::string SeqImageClusterAnalysisScatterPlotView::keyOfPref(bool x) const
{
    // The spelling is part of the stored key. Correcting it would orphan the axis choices users
    // have already saved.
    return stringf(x ? "SeqImageCulsterAnalysisScatterPlot%d_chan_x" : "SeqImageCulsterAnalysisScatterPlot%d_chan_y",
                   index_);
}

// Entry 0 of each axis box means no channel, so box index 2 is channel 1 and index 0 gives -1. A
// missing box also gives -1, which isChannelsValid() rejects.
vec2<int> SeqImageClusterAnalysisScatterPlotView::channels() const
{
    return {xAxisID ? xAxisID->currentIndex() - 1 : -1, yAxisID ? yAxisID->currentIndex() - 1 : -1};
}

void SeqImageClusterAnalysisScatterPlotView::awakeFromNib()
{
    static const int defaults[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    // The preferences hold channel numbers, not box indices. An unset key reads as 0, so both
    // being 0 counts as no choice yet and gives the view its own default pair; view 1, for
    // instance, starts with channels 0 and 2, that is box entries 1 and 3.
    int x = Pref(keyOfPref(true)).intValue(0), y = Pref(keyOfPref(false)).intValue(0);
    if (x == 0 && y == 0)
        x = defaults[index_][0], y = defaults[index_][1];
    // The clamp keeps a stored number within the four box entries, "none" and three channels. A
    // stored -1 becomes entry 0.
    if (xAxisID)
        xAxisID->setCurrentIndex(std::clamp(x + 1, 0, 3));
    if (yAxisID)
        yAxisID->setCurrentIndex(std::clamp(y + 1, 0, 3));
}

// Connected to the boxes only after awakeFromNib() has set them, so restoring the saved axes does
// not write them back. New axes need other series but no new fit, so no model flag is touched.
void SeqImageClusterAnalysisScatterPlotView::axisChanged()
{
    const vec2<int> c = channels();
    Pref(keyOfPref(true)).setValue(kv::Value(c.x));
    Pref(keyOfPref(false)).setValue(kv::Value(c.y));
    clearDataAndSetNeedsDisplay();
}

void SeqImageClusterAnalysisScatterPlotView::clearDataAndSetNeedsDisplay()
{
    // A view with an axis set to "none" has nothing to plot and is hidden; choosing a channel on
    // both axes brings it back and reloads it.
    const vec2<int> c = channels();
    const bool shown = c.x >= 0 && c.y >= 0;
    setVisible(shown);
    if (shown)
        GraphViewNS::clearDataAndSetNeedsDisplay();
}

// Turns a view position into data values of the two axes and lets the model find the cluster
// there. The result is a zero-based index, or -1 when there is no fit, fewer than two clusters, no
// plot, or a point outside the plot area.
std::int32_t SeqImageClusterAnalysisScatterPlotView::testCluster(kv::CanvasPoint p) const
{
    const SeqImageClusterAnalysis& m = owner_->model();
    graph::Graph* g = graph();
    if (!m.gmmAvail() || m.gmm->clusterN < 2 || !g || g->plots.count() == 0)
        return -1;
    const graph::Rect area = g->plotAreaRect();
    if (p.x < area.minX() || p.x > area.maxX() || p.y < area.minY() || p.y > area.maxY())
        return -1;
    const graph::Plot* plot = g->plots.at(0);
    const graph::Axis& X = *plot->xAxis;
    const graph::Axis& Y = *plot->yAxis;
    // Linear mapping from pixels to data. With a display start of 0, a width of 1000, and an axis
    // beginning at pixel 50 with length 200, position 100 gives 0 + 1000 * 50 / 200 = 250. A
    // zero-length axis gives its start value instead of dividing by zero. graphViewDrawPost() uses
    // the inverse.
    const double dx = X.pixelLength == 0 ? X.dispStart : X.dispStart + X.dispWidth * (p.x - X.pixelPosition) / X.pixelLength;
    const double dy = Y.pixelLength == 0 ? Y.dispStart : Y.dispStart + Y.dispWidth * (p.y - Y.pixelPosition) / Y.pixelLength;
    // The search radius is two pixels expressed in data units of the x axis: 2 * 1000 / 200 = 10
    // in the example above. It thus shrinks as the user zooms in.
    const double r = X.pixelLength == 0 ? 0 : 2 * X.dispWidth / X.pixelLength;
    const vec2<int> c = channels();
    return m.testCluster(c.x, c.y, dx, dy, r);
}

// Changes the drawing order so that clusters hidden under others come forward: series A, B, C
// become B, C, A. Values and x values must move together, since a series pairs them by position.
// The order lasts until the next reload, when loadScatter() rebuilds the series in cluster order.
void SeqImageClusterAnalysisScatterPlotView::rotateGmmOrder()
{
    graph::Graph* g = graph();
    if (!g || g->plots.count() == 0)
        return;
    auto* plot = dynamic_cast<ScatterPlot*>(g->plots.at(0));
    if (!plot || plot->seriesValues.count() < 2)
        return;
    // move the first series (values and x values) behind the last
    auto rotate = [](auto& list) {
        if (list.count() < 2)
            return;
        auto* first = *list.plist.at(0);
        list.plist.removeAt(0);
        list.plist.appendCopy(first);
    };
    rotate(plot->seriesValues);
    rotate(plot->xValues);
    if (!plot->seriesColors.empty()) {
        plot->seriesColors.push_back(plot->seriesColors.front());
        plot->seriesColors.erase(plot->seriesColors.begin());
    }
    update();
}

void SeqImageClusterAnalysisScatterPlotView::logAll()
{
    logAndCopy(owner_->model().log());
}

// Logs the cluster remembered when the menu was opened, not the one now under the pointer, for the
// two channels of this view's axes.
void SeqImageClusterAnalysisScatterPlotView::logCluster()
{
    if (hoveredCluster < 0)
        return;
    const SeqImageClusterAnalysis& m = owner_->model();
    const vec2<int> c = channels();
    logAndCopy(m.logHeader() + m.logOfChan(c.x, hoveredCluster) + m.logOfChan(c.y, hoveredCluster));
}

void SeqImageClusterAnalysisScatterPlotView::menuNeedsUpdate(kv::host::Menu* menu)
{
    GraphViewNS::menuNeedsUpdate(menu);
    // Only the plot menu gets the log items; other menus keep what the base class put in.
    if (!menu || menu != plotMenu())
        return;
    menu->insertItem(0, "log of all clusters", "logAll:", "", 0);
    // The cluster is fixed now because the pointer moves away while the user picks an item. The
    // variable is static and so shared by the scatter views; each opening of the plot menu
    // overwrites it.
    hoveredCluster = testCluster(mouseLocation());
    // Both items go in at position 0, so the single-cluster item ends up above "log of all
    // clusters". Users see numbers from 1: index 2 is shown as [3].
    if (hoveredCluster >= 0)
        menu->insertItem(0, stringf("log of cluster [%d]", hoveredCluster + 1), "logCluster:", "", 0);
}

void SeqImageClusterAnalysisScatterPlotView::menuItemChosen(kv::host::MenuItem* item)
{
    const std::string a = item ? item->action() : std::string();
    if (a == "logAll:")
        logAll();
    else if (a == "logCluster:")
        logCluster();
    else
        GraphViewNS::menuItemChosen(item);
}

void SeqImageClusterAnalysisScatterPlotView::mouseMoveEvent(QMouseEvent* event)
{
    // Qt counts y downwards from the top while the graph counts upwards from the bottom. In a view
    // 300 high, an event at y = 40 becomes 260.
    const kv::CanvasPoint p{event->position().x(), double(height()) - event->position().y()};
    const std::int32_t c = testCluster(p);
    if (c >= 0)
        placard.setText(stringf("%d", c + 1), hostView(), {p.x - 10, p.y + 5}, false);
    else
        placard.setText("", hostView(), {0, 0}, false);
}

void SeqImageClusterAnalysisScatterPlotView::mouseReleaseEvent(QMouseEvent* event)
{
    GraphViewNS::mouseReleaseEvent(event);
    // Every scatter view is rotated, not just the clicked one, so that they keep the same cluster
    // on top.
    owner_->sendToScatterPlots(&SeqImageClusterAnalysisScatterPlotView::rotateGmmOrder);
}

// ---- the controller --------------------------------------------------------------------------

SeqImageClusterAnalysisController::SeqImageClusterAnalysisController(SeqImage& seq)
    : seq_(&seq)
{
    gmmColors = clusterColors();
    // Controls and plots exist for at most three channels. The mean list gets one entry per used
    // channel, which lets the code below index it with any channel under actualChanN, even before
    // the first calculation.
    model_.actualChanN = std::clamp<std::int64_t>(seq.wavelengthCount, 0, 3);
    model_.mean.resize(std::size_t(model_.actualChanN));
}

SeqImageClusterAnalysisController::~SeqImageClusterAnalysisController() = default;

// Null once the window is released. As control() goes through here, late lookups after the release
// find nothing instead of reaching into a window being torn down.
QWidget* SeqImageClusterAnalysisController::widget() const
{
    return controller_ && !released_ ? controller_->widget() : nullptr;
}

QWidget* SeqImageClusterAnalysisController::control(const char* name) const
{
    QWidget* root = widget();
    return root ? root->findChild<QWidget*>(name) : nullptr;
}

SeqImageClusterAnalysisController* SeqImageClusterAnalysisController::instanceForSeqImage(const SeqImage* seq)
{
    const listT<windowT*> all = windowT::allWindows();
    // A released controller can still be listed, because its deletion is deferred. Skipping it
    // keeps callers from getting an object about to disappear and lets a new window be opened
    // meanwhile.
    for (std::int64_t i = 0; i < all.count(); ++i)
        if (auto* c = dynamic_cast<SeqImageClusterAnalysisController*>(*all.at(i)); c && !c->released_ && c->seq_ == seq)
            return c;
    return nullptr;
}

SeqImageClusterAnalysisController* SeqImageClusterAnalysisController::createOrActivate(SeqImage& seq)
{
    if (SeqImageClusterAnalysisController* open = instanceForSeqImage(&seq)) {
        open->setVisible(true);
        if (QWidget* w = open->widget()) {
            w->raise();
            w->activateWindow();
        }
        return open;
    }
    auto* self = new SeqImageClusterAnalysisController(seq);
    self->controller_ = new wincNS;
    // If the window cannot be loaded, the controller is deleted here and the caller gets null.
    // After success nobody outside owns it: it deletes itself in closeAndRelease().
    if (self->loadNibWindow("SeqImageClusterAnalysis", self->controller_) != 0 || !self->widget()) {
        delete self;
        return nullptr;
    }
    self->setUp();
    self->pointerTool_ = std::make_unique<ClusterPointerTool>(&seq, self);
    if (kv::host::Window* imageWindow = seq.window())
        if (kv::host::Window* w = self->window())
            moveWindowSideBySide(w, imageWindow, 0, 0);
    self->setVisible(true);
    return self;
}

// Fills the controls, puts the custom views in place and connects the signals, in that order.
// Connecting last means that setting up the controls does not run action(), which would store
// preferences from a half-filled window. The preference keys must match those in
// storePreferences().
void SeqImageClusterAnalysisController::setUp()
{
    QWidget* root = widget();
    if (!root)
        return;
    // The receiver of the control connections made below. Deleting it cuts them together, and as a
    // child of the root it cannot outlive the window.
    context_ = new QObject(root);
    const int chanN = int(model_.actualChanN);
    auto setText = [&](const char* name, const QString& text) {
        if (auto* e = dynamic_cast<QLineEdit*>(control(name)))
            e->setText(text);
    };
    auto setChecked = [&](const char* name, bool on) {
        if (auto* b = dynamic_cast<QAbstractButton*>(control(name)))
            b->setChecked(on);
    };
    auto number = [](double v) { return QString::number(v, 'g', 12); };

    // 1. the controls from the preferences
    const int roiOrPix = Pref("ClusterAnalysisTragetRoiOrPix", 0).intValue(0);
    setChecked(roiOrPix == 1 ? "pixelOrROI1" : "pixelOrROI0", true);
    setText("pixelBinTE", QString::number(Pref("ClusterAnalysisPixelBin", 1).intValue(1)));
    setChecked(Pref("ClusterAnalysisBackFixed", false).boolForKey(false) ? "backMode0" : "backMode1", true);
    setText("histWinN", QString::number(Pref("ClusterAnalysisHistWinN", 10).intValue(10)));
    setText("chan2RoiExpandFactor", number(Pref("ClusterAnalysisChan2RoiExpandFactor", 1).doubleForKey(1)));
    const double histoWidth = Pref("ClusterAnalysis_histoLineWidth", 1).doubleForKey(1);
    const double dotWidth = Pref("ClusterAnalysis_dotplotLineWidth", 2).doubleForKey(2);
    setChecked("buttonGmm", Pref("ClusterAnalysisGmm", false).boolForKey(false));
    setChecked("gmmTargetCh1", Pref("ClusterAnalysisGmmTargetCh1", false).boolForKey(false));
    setChecked("gmmTargetCh2", Pref("ClusterAnalysisGmmTargetCh2", false).boolForKey(false));
    setChecked("gmmTargetCh3", Pref("ClusterAnalysisGmmTargetCh3", false).boolForKey(false));
    // An unset preference reads as 0, and a mixture needs at least one cluster, so the field opens
    // with 1.
    setText("gmmClusterN", QString::number(std::max(1, Pref("ClusterAnalysis_gmmClursterN", 0).intValue(0))));
    setText("gmmKmIter", QString::number(Pref("ClusterAnalysis_gmmKmIter", 10).intValue(10)));
    setText("gmmEmIter", QString::number(Pref("ClusterAnalysis_gmmEmIter", 5).intValue(5)));
    setText("gmmVarFloor", number(Pref("ClusterAnalysis_gmmVarFloor", 0).doubleForKey(0)));
    setChecked(Pref("ClusterAnalysis_gmmMethod", 0).intValue(0) == 1 ? "gmmMethod1" : "gmmMethod0", true);
    setChecked(Pref("ClusterAnalysis_gmmDistLearn", 0).intValue(0) == 1 ? "gmmDistLearn1" : "gmmDistLearn0", true);
    setChecked(Pref("ClusterAnalysis_gmmDistAssign", 0).intValue(0) == 1 ? "gmmDistAssign1" : "gmmDistAssign0", true);
    auto* seed = dynamic_cast<QComboBox*>(control("gmmSeedMode"));
    int seedMode = std::clamp(Pref("ClusterAnalysis_gmmSeedMode", 0).intValue(0), 0, 4);
    // 7. no model exists yet: keep-existing seeding opens as static spread
    if (seedMode == gmmKeepExisting)
        seedMode = gmmStaticSpread;
    if (seed)
        seed->setCurrentIndex(seedMode);

    // 2. ranges and backgrounds from the channels' display ranges; the well colours
    static const QColor wellColors[3] = {Qt::red, Qt::green, Qt::blue};
    // These fields are not kept in the preferences but start from each channel's display range: a
    // range of 100 to 4000 gives from = 100, background = 100 and to = 4000. Channels without a
    // record show 0.
    for (int c = 0; c < 3; ++c) {
        double lo = 0, hi = 0;
        if (c < chanN)
            if (const DisplayRangeRecord* r = seq_->displayRangeRecord(c))
                lo = r->dispMin, hi = r->dispMax;
        setText(kChannelControls[c][4], number(lo));
        setText(kChannelControls[c][2], number(lo));
        setText(kChannelControls[c][5], number(hi));
        // the well: a colour well in place of the layout's button
        if (QWidget* placeholder = control(kChannelControls[c][1])) {
            auto* well = new ColorWellNS(placeholder->parentWidget());
            well->setGeometry(placeholder->geometry());
            well->setColor(wellColors[c]);
            well->setObjectName(kChannelControls[c][1]);
            well->show();
            delete placeholder;
        }
    }

    // the graph views in place of the layout's boxes
    auto inPlaceOf = [&](const char* name, auto make) {
        QWidget* placeholder = control(name);
        if (!placeholder)
            return make(root);
        auto* view = make(placeholder->parentWidget());
        view->setGeometry(placeholder->geometry());
        view->setObjectName(name);
        delete placeholder;
        view->show();
        return view;
    };
    // 3. the histograms
    graphView = inPlaceOf("graphView", [](QWidget* p) { return new GraphViewNS(p); });
    graphView->delegate = this;
    graphView->graph()->plots.truncate(0);
    // The colour wells must be in place by now; channelColors() gives black for a layout button
    // that is not a ColorWellNS.
    histogramColors_ = channelColors();
    // Plot number equals channel number, which loadHistograms() relies on when it fills plot c
    // from mean[c].
    for (int c = 0; c < chanN; ++c) {
        auto* plot = graphView->graph()->addPlot(new HistogramPlot(graphView->graph()));
        plot->seriesColors = {histogramColors_[std::size_t(c)]};
        plot->lineWidth = histoWidth;
    }
    // 4. the controls of missing channels
    for (int c = chanN; c < 3; ++c)
        for (const char* name : kChannelControls[c])
            if (QWidget* w = control(name))
                w->setEnabled(false);
    if (chanN < 2)
        if (QWidget* w = control("chan2RoiExpandFactor"))
            w->setEnabled(false);
    for (int c = 0; c < 3; ++c)
        if (QWidget* w = control(stringf("gmmTargetCh%d", c + 1).c_str()))
            w->setEnabled(c < chanN);
    // 5. the scatter views
    for (int k = 0; k < 3; ++k) {
        auto* view = inPlaceOf(stringf("scatterPlotView%d", k).c_str(), [this, k](QWidget* p) {
            return new SeqImageClusterAnalysisScatterPlotView(this, k, p);
        });
        scatterPlotView[k] = view;
        view->xAxisID = dynamic_cast<QComboBox*>(control(stringf("xAxisID%d", k).c_str()));
        view->yAxisID = dynamic_cast<QComboBox*>(control(stringf("yAxisID%d", k).c_str()));
        // Needs both axis boxes assigned, and has to run before their signal is connected below.
        view->awakeFromNib();
        const bool shown = k < scatterPlotN();
        view->setVisible(shown);
        for (QComboBox* box : {view->xAxisID, view->yAxisID})
            if (box) {
                box->setVisible(shown);
                QObject::connect(box, &QComboBox::currentIndexChanged, context_, [view] { view->axisChanged(); });
            }
        // Only shown views get the delegate and a scatter plot; the hidden ones are still created,
        // so scatterPlotView has no null entries after set-up.
        if (shown) {
            view->delegate = this;
            view->graph()->plots.truncate(0);
            auto* plot = view->graph()->addPlot(new ScatterPlot(view->graph()));
            plot->drawMode = 1;
            plot->lineWidth = dotWidth;
        }
    }
    // 6. the cluster-size chart
    gmmBeltChart = inPlaceOf("gmmBeltChart", [](QWidget* p) { return new GraphViewNS(p); });
    {
        graph::Graph& g = *gmmBeltChart->graph();
        g.plots.truncate(0);
        auto* belt = g.addPlot(new graph::PlotBelt(&g));
        belt->seriesColors = optionalColors(gmmColors);
        if (g.xaxes.count())
            g.xaxes.at(0)->visible = false;
        if (g.yaxes.count())
            g.yaxes.at(0)->visible = false;
        std::fill(std::begin(g.margins), std::end(g.margins), 0.0);
    }
    // the controls act at once
    for (QLineEdit* e : root->findChildren<QLineEdit*>()) {
        const std::string name = e->objectName().toStdString();
        QObject::connect(e, &QLineEdit::textEdited, context_, [this, name] { action(name); });
    }
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        const std::string name = b->objectName().toStdString();
        if (dynamic_cast<ColorWellNS*>(b))
            continue;
        // Choosing a radio button toggles two of them, the one going off and the one coming on.
        // Acting only on the latter runs action() once per choice.
        if (dynamic_cast<QRadioButton*>(b))
            QObject::connect(b, &QAbstractButton::toggled, context_, [this, name](bool on) {
                if (on)
                    action(name);
            });
        else
            QObject::connect(b, &QAbstractButton::clicked, context_, [this, name] { action(name); });
    }
    if (seed)
        QObject::connect(seed, &QComboBox::activated, context_, [this] { action("gmmSeedMode"); });
    if (QWidget* u = control("gmmUpdate"))
        u->setEnabled(false);
    // Brings the model in line with the controls just filled; updateSeedMenu() then disables the
    // keep-existing entry, as nothing has been fitted yet.
    readControls();
    updateSeedMenu();
    // 8. everything is gathered and fitted at the first drawing
    model_.needsCalcBase = model_.gmmNeedsCalc = true;
    if (kv::host::Window* w = window())
        w->setTitle(seq_->dataId());
}

std::vector<kv::Color> SeqImageClusterAnalysisController::channelColors() const
{
    std::vector<kv::Color> out;
    for (const auto& row : kChannelControls) {
        auto* well = dynamic_cast<ColorWellNS*>(control(row[1]));
        const QColor c = well ? well->color() : QColor(Qt::black);
        out.push_back(kv::Color::rgb(c.redF(), c.greenF(), c.blueF()));
    }
    return out;
}

// Copies the controls into the model without checking ranges. Whole numbers are cut, not rounded,
// so "3.7" becomes 3, and an empty field gives 0; graphViewDrawPost(), for one, raises the pixel
// bin to at least 1 before dividing by it.
void SeqImageClusterAnalysisController::readControls()
{
    model_.targetRoi = checked(control("pixelOrROI1"));
    model_.pixelBin = std::int64_t(fieldValue(control("pixelBinTE")));
    model_.chan2RoiExpandFactor = fieldValue(control("chan2RoiExpandFactor"));
    model_.gmmOn = checked(control("buttonGmm"));
    for (int c = 0; c < 3; ++c) {
        model_.gmmTarget[c] = checked(control(stringf("gmmTargetCh%d", c + 1).c_str()));
        model_.fixedBackground[c] = fieldValue(control(kChannelControls[c][2]));
    }
    model_.gmmClusterN = std::int32_t(fieldValue(control("gmmClusterN")));
    model_.gmmKmIter = std::int32_t(fieldValue(control("gmmKmIter")));
    model_.gmmEmIter = std::int32_t(fieldValue(control("gmmEmIter")));
    model_.gmmVarFloor = fieldValue(control("gmmVarFloor"));
    model_.gmmIsDiag = checked(control("gmmMethod1"));
    // The second button of each pair turns Euclidean distance off, so the flags are the inverse of
    // the buttons. storePreferences() inverts them again and stores 0 for Euclidean.
    model_.gmmLearnEuclidean = !checked(control("gmmDistLearn1"));
    model_.gmmAssignEuclidean = !checked(control("gmmDistAssign1"));
    auto* seed = dynamic_cast<QComboBox*>(control("gmmSeedMode"));
    model_.gmmSeedMode = seed ? seed->currentIndex() : 0;
}

// Takes some values from the model and others straight from the fields, so readControls() must run
// first, or old and new settings would be stored together.
void SeqImageClusterAnalysisController::storePreferences()
{
    auto text = [&](const char* name) {
        auto* e = dynamic_cast<QLineEdit*>(control(name));
        return kv::Value(e ? e->text().toStdString() : std::string());
    };
    Pref("ClusterAnalysisTragetRoiOrPix").setValue(kv::Value(model_.targetRoi ? 1 : 0));
    Pref("ClusterAnalysisPixelBin").setValue(kv::Value(model_.pixelBin));
    Pref("ClusterAnalysisBackFixed").setValue(kv::Value(checked(control("backMode0"))));
    Pref("ClusterAnalysisHistWinN").setValue(text("histWinN"));
    Pref("ClusterAnalysisChan2RoiExpandFactor").setValue(text("chan2RoiExpandFactor"));
    Pref("ClusterAnalysis_gmmClursterN").setValue(text("gmmClusterN"));
    Pref("ClusterAnalysis_gmmKmIter").setValue(text("gmmKmIter"));
    Pref("ClusterAnalysis_gmmEmIter").setValue(text("gmmEmIter"));
    Pref("ClusterAnalysis_gmmVarFloor").setValue(text("gmmVarFloor"));
    Pref("ClusterAnalysisGmm").setValue(kv::Value(model_.gmmOn));
    for (int c = 0; c < 3; ++c)
        Pref(stringf("ClusterAnalysisGmmTargetCh%d", c + 1)).setValue(kv::Value(model_.gmmTarget[c]));
    Pref("ClusterAnalysis_gmmMethod").setValue(kv::Value(model_.gmmIsDiag ? 1 : 0));
    Pref("ClusterAnalysis_gmmDistLearn").setValue(kv::Value(model_.gmmLearnEuclidean ? 0 : 1));
    Pref("ClusterAnalysis_gmmDistAssign").setValue(kv::Value(model_.gmmAssignEuclidean ? 0 : 1));
    Pref("ClusterAnalysis_gmmSeedMode").setValue(kv::Value(model_.gmmSeedMode));
}

void SeqImageClusterAnalysisController::action(const std::string& sender)
{
    if (released_)
        return;
    // Set before the early return below, so that a change held back by clustering is not
    // forgotten: the later "gmmUpdate" sender is not in this list and could not tell that the base
    // values are out of date.
    if (sender == "pixelOrROI0" || sender == "pixelOrROI1" || sender == "pixelBinTE" ||
        sender == "chan2RoiExpandFactor")
        model_.needsCalcBase = true;
    QWidget* update = control("gmmUpdate");
    // while clustering is on, changes wait for the update button
    if (checked(control("buttonGmm")) && sender != "gmmUpdate") {
        if (update)
            update->setEnabled(true);
        return;
    }
    if (update)
        update->setEnabled(false);
    readControls();
    storePreferences();
    // "gmmUpdate" is not a display-only name, so pressing the button always asks for a new fit,
    // even when nothing else was changed.
    if (!isDisplayOnly(sender))
        model_.gmmNeedsCalc = true;
    updateSeedMenu();
    if (graphView)
        graphView->clearDataAndSetNeedsDisplay();
    sendToScatterPlots(&SeqImageClusterAnalysisScatterPlotView::clearDataAndSetNeedsDisplay);
}

// Reached from graphViewLoadData() while one view is loading. The other views show the same base
// values, so they are all asked to redraw as well.
void SeqImageClusterAnalysisController::calc_base()
{
    readControls();
    model_.calc_base(*seq_);
    if (graphView)
        graphView->update();
    for (SeqImageClusterAnalysisScatterPlotView* v : scatterPlotView)
        if (v)
            v->update();
}

void SeqImageClusterAnalysisController::calcGmm()
{
    std::string output;
    model_.calcGmm(&output);
    if (!output.empty())
        kv::log::appendText("\n" + output);
    if (!gmmBeltChart)
        return;
    graph::Graph& g = *gmmBeltChart->graph();
    // The belt gets one value per cluster, its member count, in cluster order and so in step with
    // gmmColors. Without a model the list is emptied, otherwise the sizes of the former fit would
    // stay on show.
    if (auto* belt = g.plots.count() ? dynamic_cast<graph::PlotBelt*>(g.plots.at(0)) : nullptr) {
        if (model_.gmmAvail() && belt->values.allocate(model_.gmm->counts.count(), false) == 0) {
            for (std::int64_t i = 0; i < model_.gmm->counts.count(); ++i)
                belt->values.data()[i] = double(model_.gmm->counts.data()[i]);
        } else {
            belt->values.allocate(0, false);
        }
    }
    gmmBeltChart->update();
    // A fit may just have produced the model that keep-existing seeding needs, so the entry can
    // become available here.
    updateSeedMenu();
}

void SeqImageClusterAnalysisController::updateSeedMenu()
{
    auto* seed = dynamic_cast<QComboBox*>(control("gmmSeedMode"));
    auto* items = seed ? qobject_cast<QStandardItemModel*>(seed->model()) : nullptr;
    // Keeping the existing model makes sense only if one was fitted with the covariance type now
    // chosen. The button is read directly because the model's own flag lags behind while changes
    // wait for the update button.
    if (QStandardItem* keep = items ? items->item(int(gmmKeepExisting)) : nullptr)
        keep->setEnabled(model_.gmm && model_.gmm->hasModel(checked(control("gmmMethod1"))));
}

bool SeqImageClusterAnalysisController::isChannelsValid(vec2<int> pair) const
{
    return pair.x >= 0 && pair.y >= 0 && pair.x < model_.actualChanN && pair.y < model_.actualChanN;
}

int SeqImageClusterAnalysisController::scatterPlotN() const
{
    // The number of distinct channel pairs: three channels give 0-1, 0-2 and 1-2, two channels
    // give one pair, and a single channel gives none.
    return model_.actualChanN >= 3 ? 3 : model_.actualChanN == 2 ? 1 : 0;
}

std::pair<double, double> SeqImageClusterAnalysisController::range(int channel) const
{
    if (channel < 0 || channel > 2)
        return {0, 0};
    return {fieldValue(control(kChannelControls[channel][4])), fieldValue(control(kChannelControls[channel][5]))};
}

float SeqImageClusterAnalysisController::backval(int channel) const
{
    return channel < 0 || channel > 2 ? 0.0f : float(fieldValue(control(kChannelControls[channel][2])));
}

// Gives 1 to 3 for the scatter views and 0 for any other view or null, so users must subtract 1
// before indexing scatterPlotView.
int SeqImageClusterAnalysisController::idOfView(const GraphViewNS* view) const
{
    for (int k = 0; k < 3; ++k)
        if (view && view == scatterPlotView[k])
            return k + 1;
    return 0;
}

void SeqImageClusterAnalysisController::sendToScatterPlots(void (SeqImageClusterAnalysisScatterPlotView::*op)())
{
    for (SeqImageClusterAnalysisScatterPlotView* v : scatterPlotView)
        if (v)
            (v->*op)();
}

bool SeqImageClusterAnalysisController::graphViewLoadData(GraphViewNS* view)
{
    if (released_)
        return false;
    // The base values come first because both the histograms and the fit are made from them.
    // Whichever view draws first triggers the work.
    if (model_.needsCalcBase)
        calc_base();
    const int k = idOfView(view);
    return k == 0 ? (view == graphView ? loadHistograms() : false) : loadScatter(k);
}

bool SeqImageClusterAnalysisController::loadHistograms()
{
    graph::Graph& g = *graphView->graph();
    if (g.xaxes.count() == 0)
        g.addAxisX(0);
    if (g.yaxes.count() == 0)
        g.addAxisY(0);
    graph::Axis* x = g.xaxes.at(0);
    // Must be read before the series are added, since loading them changes the data range. Only an
    // axis without data gets its range set below; later reloads keep the user's zoom.
    const bool noRange = x->dataMin == 0 && x->dataMax == 0;
    const std::int64_t bins = std::int64_t(fieldValue(control("histWinN")));
    for (std::int64_t c = 0; c < model_.actualChanN && c < g.plots.count(); ++c) {
        auto* plot = dynamic_cast<HistogramPlot*>(g.plots.at(c));
        if (!plot)
            continue;
        const auto [from, to] = range(int(c));
        const std::vector<float>& values = model_.mean[std::size_t(c)];
        const std::vector<std::int64_t> counts =
            clusterHistogram(values.data(), std::int64_t(values.size()), bins, from, to);
        heapT<long> h;
        // A channel whose buffer cannot be allocated keeps its former histogram, because the plot
        // is cleared only after the copy has succeeded.
        if (h.allocate(std::int64_t(counts.size()), false) != 0)
            continue;
        std::copy(counts.begin(), counts.end(), h.data());
        plot->clear();
        plot->appendSeries(&h, nullptr, true);
    }
    if (noRange && g.yaxes.count()) {
        showDataRange(x);
        showDataRange(g.yaxes.at(0));
    }
    return true;
}

bool SeqImageClusterAnalysisController::loadScatter(int k)
{
    // k counts from 1. A view beyond the number of channel pairs has nothing to load and reports
    // success.
    if (k > scatterPlotN())
        return true;
    SeqImageClusterAnalysisScatterPlotView* view = scatterPlotView[k - 1];
    const vec2<int> c = view->channels();
    if (!isChannelsValid(c))
        return false;
    // The fit runs at most once per change, for the first scatter view with valid axes; the
    // histograms never start it.
    if (model_.gmmNeedsCalc)
        calcGmm();
    graph::Graph& g = *view->graph();
    auto* plot = g.plots.count() ? dynamic_cast<ScatterPlot*>(g.plots.at(0)) : nullptr;
    if (!plot)
        return false;
    plot->clear();
    // axes not yet shown take the data range
    const bool noRange = (plot->yAxis->dataMin == 0 && plot->yAxis->dataMax == 0) || plot->xAxis->dispWidth == 0 ||
                         plot->yAxis->dispWidth == 0;
    if (model_.gmmAvail()) {
        for (std::int32_t cl = 0; cl < model_.gmm->clusterN; ++cl) {
            const auto& ys = model_.classified[std::size_t(c.y)];
            const auto& xs = model_.classified[std::size_t(c.x)];
            if (std::size_t(cl) >= ys.size() || std::size_t(cl) >= xs.size())
                break;
            const heapT<double> y = doubles(ys[std::size_t(cl)]), x = doubles(xs[std::size_t(cl)]);
            // Values, x values and fits must keep equal lengths. With clusters of 5, 0 and 8
            // points, skipping the second would put the third at index 1 and give it the second
            // cluster's colour.
            if (y.count() == 0) {  // an empty cluster keeps its place (and colour) in the series
                heapT<double> none;
                none.allocate(0, false);
                plot->seriesValues.appendCopy(none);
                plot->xValues.appendCopy(none);
                plot->fits.addNew();
                continue;
            }
            plot->appendSeries(&y, &x, false);
        }
        plot->updateDataRange(true);
        if (noRange) {
            showDataRange(plot->xAxis);
            showDataRange(plot->yAxis);
        }
        plot->seriesColors = optionalColors(gmmColors);
    } else {
        const heapT<double> y = doubles(model_.mean[std::size_t(c.y)]), x = doubles(model_.mean[std::size_t(c.x)]);
        plot->appendSeries(&y, &x, true);
        if (noRange) {
            showDataRange(plot->xAxis);
            showDataRange(plot->yAxis);
        }
        plot->seriesColors = optionalColors(channelColors());
    }
    return true;
}

// Draws a small cross on the scatter plot at the values of the pixel under the pointer or of the
// active ROI, after the plot itself so that it lies on top.
void SeqImageClusterAnalysisController::graphViewDrawPost(GraphViewNS* view)
{
    const int k = idOfView(view);
    if (k == 0 || released_)
        return;
    const vec2<int> c = scatterPlotView[k - 1]->channels();
    if (!isChannelsValid(c))
        return;
    std::int64_t i = -1;
    if (isTargetPixel()) {
        if (!mouseMovedInBioImage.valid)
            return;
        const std::int64_t b = std::max<std::int64_t>(1, pixelBin());
        const std::int64_t w = std::abs(seq_->firstSubRect().s.x);
        // Index of the binned pixel, counted row by row. With a width of 10 and a bin of 2 there
        // are 5 bins per row, so pixel (7, 4) gives (4 / 2) * 5 + 7 / 2 = 13, using whole-number
        // division.
        i = (mouseMovedInBioImage.posInSubregion.y / b) * (w / b) + mouseMovedInBioImage.posInSubregion.x / b;
    } else {
        if (!seq_->highlightsCurrentRoi(true))
            return;
        i = seq_->activeRoiIndex();
    }
    // No active ROI, or an index beyond the calculated values, ends here; the means are indexed
    // with i below.
    if (i < 0 || i >= n())
        return;
    graph::Graph& g = *view->graph();
    if (g.plots.count() == 0)
        return;
    const graph::Axis& X = *g.plots.at(0)->xAxis;
    const graph::Axis& Y = *g.plots.at(0)->yAxis;
    // The inverse of the mapping in testCluster(): with start 0, width 1000, pixel position 50 and
    // length 200, the value 250 lands at 50 + 250 * 200 / 1000 = 100. A zero display width gives
    // the axis origin instead of dividing by zero.
    auto map = [](const graph::Axis& a, double v) {
        return a.dispWidth == 0 ? a.pixelPosition : a.pixelPosition + (v - a.dispStart) * a.pixelLength / a.dispWidth;
    };
    const double vx = map(X, model_.mean[std::size_t(c.x)][std::size_t(i)]);
    const double vy = map(Y, model_.mean[std::size_t(c.y)][std::size_t(i)]);
    kv::Canvas* canvas = kv::currentCGContext();
    if (!canvas)
        return;
    kv::CanvasPath path;
    path.moveTo(vx - 5, vy);
    path.lineTo(vx + 5, vy);
    path.moveTo(vx, vy - 5);
    path.lineTo(vx, vy + 5);
    kv::CanvasStateScope keep(*canvas);
    // The wider white stroke goes first and leaves a light rim round the black one, so the cross
    // stands out on dark and light dots. The state scope puts the canvas settings back on return.
    canvas->setStrokeColor(kv::Color::white());
    canvas->setLineWidth(2);
    canvas->strokePath(path);
    canvas->setStrokeColor(kv::Color::rgb(0, 0, 0));
    canvas->setLineWidth(1);
    canvas->strokePath(path);
}

// Remembers a changed line width for the next window. Histograms and scatter plots have separate
// preferences; the scatter views share one, so the others take over the new width at once.
void SeqImageClusterAnalysisController::graphViewDrawPropertyChanged(GraphViewNS* view, graph::Plot* plot)
{
    if (!plot)
        return;
    if (view == graphView) {
        Pref("ClusterAnalysis_histoLineWidth").setValue(kv::Value(plot->lineWidth));
        return;
    }
    if (idOfView(view) == 0)
        return;
    Pref("ClusterAnalysis_dotplotLineWidth").setValue(kv::Value(plot->lineWidth));
    for (SeqImageClusterAnalysisScatterPlotView* other : scatterPlotView)
        if (other && other != view) {
            for (std::int64_t i = 0; i < other->graph()->plots.count(); ++i)
                other->graph()->plots.at(i)->lineWidth = double(float(plot->lineWidth));
            other->update();
        }
}

// For the histogram view the counts are computed again from the current fields, with the same bins
// and ranges that loadHistograms() uses, and the background is added per channel. Other views use
// their own text output.
std::string SeqImageClusterAnalysisController::textoutOfGraphView(GraphViewNS* view, const std::string& delimiter)
{
    if (view != graphView)
        return view ? view->textOutWithDelimiter(delimiter) : std::string();
    const std::int64_t bins = std::int64_t(fieldValue(control("histWinN")));
    std::vector<ClusterHistogramChannel> channels;
    for (std::int64_t c = 0; c < model_.actualChanN; ++c) {
        ClusterHistogramChannel ch;
        const auto [from, to] = range(int(c));
        ch.from = from, ch.to = to, ch.background = backval(int(c));
        const std::vector<float>& values = model_.mean[std::size_t(c)];
        ch.counts = clusterHistogram(values.data(), std::int64_t(values.size()), bins, from, to);
        channels.push_back(std::move(ch));
    }
    return clusterHistogramText(seq_->dataId(), channels, bins, delimiter);
}

void SeqImageClusterAnalysisController::mouseMoved(std::int64_t frame, std::int64_t chan, std::int64_t subregion,
                                                   vec2<double> pos)
{
    if (!isTargetPixel())
        return;
    const bool was = mouseMovedInBioImage.valid;
    // A negative frame means that the pointer has left the image. Positions are cut to whole
    // pixels, so 12.9 becomes 12.
    mouseMovedInBioImage = {frame >= 0, frame, chan, subregion, {int(pos.x), int(pos.y)}};
    // Having been valid before is enough for a redraw, so that the cross disappears when the
    // pointer leaves. Moves that stay outside cost nothing.
    if (was || mouseMovedInBioImage.valid)
        for (SeqImageClusterAnalysisScatterPlotView* v : scatterPlotView)
            if (v)
                v->update();
}

int SeqImageClusterAnalysisController::message(messageT* m)
{
    if (!m || released_)
        return windowT::message(m);
    if (m->code == msgRoiBlink) {
        if (!isTargetPixel())
            for (SeqImageClusterAnalysisScatterPlotView* v : scatterPlotView)
                if (v)
                    v->update();
        return 0;
    }
    // The message carries a BioImage pointer. Casting seq_ to the same base first makes the
    // addresses comparable even if the base part does not lie at the start of SeqImage. Messages
    // about other images go on to the base class.
    if (m->code == 31053 && reinterpret_cast<const BioImage*>(m->param1) == static_cast<const BioImage*>(seq_)) {
        closeAndRelease();  // the image window goes
        return 0;
    }
    return windowT::message(m);
}

// Controls, base values and fit survive the hiding, and createOrActivate() shows the same window
// again with them.
void SeqImageClusterAnalysisController::requestClose()
{
    // the window belongs to the image window: closing only hides it
    setVisible(false);
}

void SeqImageClusterAnalysisController::closeAndRelease()
{
    if (released_)
        return;
    // Set first because the steps below can call back into this object; action(),
    // graphViewLoadData() and message() check it and keep away from the dying window. It also
    // makes a second call harmless.
    released_ = true;
    pointerTool_.reset();
    // Ends the control connections, whose callbacks hold this controller's pointer.
    delete context_;
    context_ = nullptr;
    // The views can outlast this call, so they must not keep a delegate that is about to be
    // deleted.
    for (GraphViewNS* v : {graphView, gmmBeltChart})
        if (v)
            v->delegate = nullptr;
    for (SeqImageClusterAnalysisScatterPlotView* v : scatterPlotView)
        if (v)
            v->delegate = nullptr;
    close();
    // The release starts inside message(), a method of this very object. Deleting it on the spot
    // would pull it away from under its callers, so the deletion waits until the queue runs.
    kv::dispatch::async([this] { delete this; });
}

void installClusterAnalysisWindow()
{
    // Lets SeqImage reach the open window without depending on this class. The result is null when
    // the sequence has none; nothing is created here.
    SeqImage::clusterAnalysisWindow() = [](SeqImage& seq) -> messageReceiverT* {
        return SeqImageClusterAnalysisController::instanceForSeqImage(&seq);
    };
    setImageCommandAction(msgClusterAnalysis, [](BioImage& im, messageT&) {
        if (auto* seq = dynamic_cast<SeqImage*>(&im))
            SeqImageClusterAnalysisController::createOrActivate(*seq);
        return int(kStatusNotSupported);  // handled; the record goes on as before
    });
}
