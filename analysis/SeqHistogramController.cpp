#include "analysis/SeqHistogramController.h"
#include "image/document/ImageCommands.h"

#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QWidget>

#include <cmath>

#include "analysis/SlideFieldNS.h"
#include "foundation/Pref.h"
#include "foundation/SlideTextEditNS.h"
#include "foundation/nalvoExtension.h"
#include "foundation/stringf.h"
#include "foundation/wincNS.h"
#include "image/lut/ColorLut.h"
#include "image/document/BioImageUtilDialogLutBoxView.h"
#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"
#include "platform/qt/qtCanvas.h"
#include "plot/graph/GraphViewNS.h"
#include "plot/graph/igorExport.h"

// The strip under a panel's graph: the channel's colour table over its display range.
class SeqHistogramStripView : public QWidget {
public:
    SeqHistogramStripView(SeqHistogramPanelView* panel, QWidget* parent) : QWidget(parent), panel_(panel) {}

protected:
    void paintEvent(QPaintEvent*) override;

private:
    SeqHistogramPanelView* panel_;
};

// One panel: the graph view of the histogram above its colour strip.
class SeqHistogramPanelView : public QWidget, public GraphViewDelegate {
public:
    SeqHistogramPanelView(SeqHistogramController* owner, QWidget* parent, int stripHeight)
        : QWidget(parent), owner_(owner), stripHeight_(stripHeight)
    {
        graphview = new GraphViewNS(this);
        graphview->delegate = this;
        strip = new SeqHistogramStripView(this, this);
        layoutParts();
    }
    ~SeqHistogramPanelView() override { graphview->delegate = nullptr; }

    void layoutParts()
    {
        const int h = std::min(stripHeight_, height());
        graphview->setGeometry(0, 0, width(), height() - h);
        strip->setGeometry(0, height() - h, width(), h);
    }
    void setDirty()
    {
        if (panel)
            panel->dirty = true;
        graphview->update();
        strip->update();
    }

    bool graphViewLoadDataNeeded(GraphViewNS*) override
    {
        return panel && panel->dirty &&
               panel->panelIdx < seqhisto::SeqImageSource(*owner_->seq()).panelCount();
    }
    bool graphViewLoadData(GraphViewNS*) override
    {
        const bool ok = panel && owner_->model().loadData(*panel);
        strip->update();
        return ok;
    }
    void graphViewDrawPre(GraphViewNS*) override
    {
        if (panel)
            panel->histo->seriesColors =
                seqhisto::seriesColors(seqhisto::SeqImageSource(*owner_->seq()), owner_->model().entireImage);
    }
    void graphViewAxisChanged(GraphViewNS*, graph::Axis* axis) override
    {
        graph::Graph& g = *graphview->graph();
        for (std::int64_t i = 0; i < g.xaxes.count(); ++i)
            if (g.xaxes.at(i) == axis && panel)
                panel->dirty = true;
        strip->update();
    }

    SeqHistogramController* owner() const { return owner_; }
    GraphViewNS* graphview = nullptr;
    SeqHistogramStripView* strip = nullptr;
    seqhisto::Panel* panel = nullptr;

protected:
    void resizeEvent(QResizeEvent*) override { layoutParts(); }

private:
    SeqHistogramController* owner_;
    int stripHeight_;
};

void SeqHistogramStripView::paintEvent(QPaintEvent*)
{
    seqhisto::Panel* p = panel_->panel;
    SeqImage* seq = panel_->owner()->seq();
    if (!p || !seq || !p->histo->xAxis)
        return;
    const graph::Axis& x = *p->histo->xAxis;
    const double L = x.pixelPosition, R = x.pixelPosition + x.pixelLength;
    const auto [lo, hi] = seqhisto::SeqImageSource(*seq).displayRange(p->panelIdx);
    const std::int32_t previous = seq->selectedDisplayChannel;
    seq->selectDisplayChannel(p->panelIdx);
    const DisplayRangeRecord* r = seq->displayRangeRecord(p->panelIdx);
    ColorLutRef lut = r ? ColorLut::lutOfIndex(r->lutIndex, seq->ownLuts.empty() ? nullptr : &seq->ownLuts) : nullptr;
    const bool inverted = r && r->inverted;
    seq->selectDisplayChannel(previous);
    if (!lut)
        return;
    QPainter painter(this);
    for (const seqhisto::StripBand& b : seqhisto::stripBands(L, R, lo, hi, x.dispStart, x.dispWidth, inverted)) {
        const kv::Color c = lut->color(b.level);
        painter.fillRect(QRectF(b.x0, 0, b.x1 - b.x0, height()), QColor::fromRgbF(float(c.red), float(c.green), float(c.blue)));
    }
}

namespace {

// Refits the panels whenever the user resizes the window.
class ResizeWatch : public QObject {
public:
    ResizeWatch(SeqHistogramController* owner, QObject* parent) : QObject(parent), owner_(owner) {}
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Resize)
            if (auto* w = qobject_cast<QWidget*>(o))
                owner_->adjustGraphSize(w->width(), w->height());
        return false;
    }

private:
    SeqHistogramController* owner_;
};

} // namespace

SeqHistogramController::SeqHistogramController(SeqImage& seq) : seq_(&seq), source_(seq), model_(&source_) {}

bool SeqHistogramController::panelVisible(std::size_t i) const
{
    return i < views_.size() && views_[i]->isVisible();
}

QWidget* SeqHistogramController::widget() const
{
    return controller_ && !released_ ? controller_->widget() : nullptr;
}

SeqHistogramController* SeqHistogramController::instanceForSeqImage(const SeqImage* seq)
{
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i)
        if (auto* h = dynamic_cast<SeqHistogramController*>(*all.at(i)); h && !h->released_ && h->seq_ == seq)
            return h;
    return nullptr;
}

SeqHistogramController* SeqHistogramController::initWithSeq(SeqImage& seq)
{
    auto* self = new SeqHistogramController(seq);
    self->controller_ = new wincNS;
    if (self->loadNibWindow("DialogSeqImageHistogramPanel", self->controller_) != 0 || !self->widget()) {
        delete self;
        return nullptr;
    }
    QWidget* root = self->widget();
    QWidget* panel0 = root->findChild<QWidget*>("panel0");
    if (panel0) {
        self->panelH_ = panel0->height();
        self->bottomAreaHeight_ = root->height() - (panel0->y() + panel0->height());
        if (QWidget* strip = panel0->findChild<QWidget*>("lutview"))
            self->stripHeight_ = strip->height();
        delete panel0;  // the panels are made in its place
    }
    if (kv::host::Window* w = self->window()) {
        kv::host::Window* imageWindow = seq.window();
        if (imageWindow)
            moveWindowSideBySide(w, imageWindow, 0, 0);
        w->setTitle(stringf("histogram (%@)", seq.dataId()));
    }
    // Watches the window's size; the controls' signals go through it too, so they
    // stop when this object goes.
    self->resizeWatch_ = new ResizeWatch(self, root);
    QObject* context = self->resizeWatch_;
    // The bin count: typed, or slid in steps of 10 within 5 ... 10000.
    if (SlideTextEditNS* field = integerSlideFieldInPlaceOf(root->findChild<QLineEdit*>("teWinN"), 5, 10000, 10)) {
        field->QLineEdit::setText(QString::number(seqhisto::histWinN(0)));
        QObject::connect(field, &QLineEdit::editingFinished, context, [self] { self->binCountAction(); });
        field->onAction = [self, alive = std::weak_ptr<const void>(self->liveness())](SlideTextEditNS*) {
            if (!alive.expired())
                self->binCountAction();
        };
    }
    auto* box = root->findChild<QCheckBox*>("checkboxEntireImage");
    self->model_.entireImage = Pref("SeqImageHistogram_entireImage").boolForKey(false);
    if (box) {
        box->setChecked(self->model_.entireImage);
        QObject::connect(box, &QCheckBox::toggled, context, [self] { self->actionEntireImage(); });
    }
    self->model_.panelGraph = [self, root](int) -> graph::Graph* {
        auto* view = new SeqHistogramPanelView(self, root, self->stripHeight_);
        self->views_.push_back(view);
        view->resize(root->width(), int(self->panelH_));
        view->show();
        return view->graphview->graph();
    };
    self->setupPanels();
    self->showEntireImageBox();
    root->installEventFilter(self->resizeWatch_);
    self->setVisible(true);
    return self;
}

void SeqHistogramController::toggle(SeqImage& seq)
{
    if (SeqHistogramController* open = instanceForSeqImage(&seq))
        open->closeAndRelease();
    else
        initWithSeq(seq);
}

void SeqHistogramController::openFromUtilityPanel(SeqImage& seq)
{
    if (!instanceForSeqImage(&seq))
        initWithSeq(seq);
}

void SeqHistogramController::setupPanels()
{
    const std::size_t before = model_.panels.size();
    model_.setupPanels();
    for (std::size_t i = before; i < model_.panels.size() && i < views_.size(); ++i)
        views_[i]->panel = model_.panels[i].get();
    const int n = std::max(1, source_.panelCount());
    for (std::size_t i = 0; i < views_.size(); ++i)
        views_[i]->setVisible(int(i) < source_.panelCount());
    QWidget* root = widget();
    if (!root)
        return;
    const double c = root->height();
    const double ratio = (c - bottomAreaHeight_) / (panelH_ * n);
    if (ratio >= 0.9 && ratio <= 1.1) {
        adjustGraphSize(root->width(), root->height());
        return;
    }
    const int height = int(std::lround(n * panelH_ + bottomAreaHeight_));
    root->resize(root->width(), height);  // the top-left corner stays
    adjustGraphSize(root->width(), height);
}

void SeqHistogramController::adjustGraphSize(int width, int height)
{
    if (released_)
        return;
    const int n = std::max(1, source_.panelCount());
    panelH_ = (height - bottomAreaHeight_) / n;
    for (std::size_t i = 0; i < views_.size(); ++i)
        views_[i]->setGeometry(0, int(std::lround(double(i) * panelH_)), width, int(std::lround(panelH_)));
    // the controls keep their place at the bottom
    if (QWidget* root = widget())
        for (const char* name : {"winNLabel", "teWinN", "checkboxEntireImage"})
            if (QWidget* w = root->findChild<QWidget*>(name))
                w->move(w->x(), int(height - bottomAreaHeight_ + 6));
}

void SeqHistogramController::binCountAction()
{
    QWidget* root = widget();
    auto* field = root ? root->findChild<QLineEdit*>("teWinN") : nullptr;
    if (!field)
        return;
    model_.binCountEntered(field->text().toLongLong());
    for (SeqHistogramPanelView* v : views_)
        if (v->isVisible())
            v->graphview->update(), v->strip->update();
}

void SeqHistogramController::actionEntireImage()
{
    QWidget* root = widget();
    auto* box = root ? root->findChild<QCheckBox*>("checkboxEntireImage") : nullptr;
    model_.entireImage = box && box->isChecked();
    for (SeqHistogramPanelView* v : views_)
        if (v->panel) {
            model_.loadData(*v->panel);
            v->graphview->update();
            v->strip->update();
        }
    Pref("SeqImageHistogram_entireImage").setValue(kv::Value(model_.entireImage));
}

void SeqHistogramController::showEntireImageBox()
{
    if (QWidget* root = widget())
        if (QWidget* box = root->findChild<QWidget*>("checkboxEntireImage"))
            box->setVisible(source_.roiCount() > 0);
}

bool SeqHistogramController::isOwnImage(const messageT* m) const
{
    return reinterpret_cast<const BioImage*>(m->param1) == static_cast<const BioImage*>(seq_);
}

int SeqHistogramController::message(messageT* m)
{
    if (!m || released_)
        return windowT::message(m);
    switch (m->code) {
    case msgMenuQuery:
        if (m->param1 == msgExportToIgor)
            return 0;
        break;
    case msgExportToIgor: {
        kv::host::Window* w = window();
        const std::string title = w ? w->title() : "histogram";
        model_.exportToIgor(title, [](graph::Graph& g, const std::string& name) {
            return std::int64_t(igor::exportGraphToIgor(g, name));
        });
        return 0;
    }
    case msgWindowMenuEntry: {
        kv::Value entry = kv::Value::dictionary();
        entry.set("title", kv::Value("histogram"));
        m->object = entry;
        m->objectRef = window();
        return 0;
    }
    case 31053:
        if (isOwnImage(m)) {
            closeAndRelease();
            return 0;
        }
        break;
    case 31157:
        showEntireImageBox();
        if (isOwnImage(m))
            setupPanels();
        return 0;
    case 31159:
    case 31185:
        if (isOwnImage(m)) {
            model_.markDirty();
            for (SeqHistogramPanelView* v : views_)
                v->setDirty();
            showEntireImageBox();
            return 0;
        }
        break;
    default: break;
    }
    return windowT::message(m);
}

void SeqHistogramController::requestClose()
{
    closeAndRelease();
}

void SeqHistogramController::closeAndRelease()
{
    if (released_)
        return;
    released_ = true;
    // The Qt window outlives this object a little: nothing in it may call back.
    delete resizeWatch_;
    resizeWatch_ = nullptr;
    for (SeqHistogramPanelView* v : views_)
        delete v;
    views_.clear();
    close();
    kv::dispatch::async([this] { delete this; });
}

// A double click on the utility panel's display range box opens the subject
// sequence's histogram window, unless one is open already.
// The sequence window's "Histogram" (31021) opens or closes the window.
namespace {
bool installHistogramCommands()
{
    BioImageUtilDialogLutBoxView::openHistogram() = [](BioImage& image) {
        if (auto* seq = dynamic_cast<SeqImage*>(&image))
            SeqHistogramController::openFromUtilityPanel(*seq);
    };
    SeqImage::histogramWindowOpen() = [](SeqImage& seq) {
        return SeqHistogramController::instanceForSeqImage(&seq) != nullptr;
    };
    setImageCommandAction(31021, [](BioImage& image, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&image);
        if (!seq)
            return int(kStatusNotSupported);
        SeqHistogramController::toggle(*seq);
        return 0;
    });
    return true;
}
} // namespace
bool kdUtilPanelHistogramInstalled = installHistogramCommands();
