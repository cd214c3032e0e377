// The Igor export layout dialog on Qt: the window "DialogSeqPlotToIgor" with
// the preview of the page cell in place of its "igorLayout" placeholder.
#include "seqplot/DialogSeqPlotToIgorNS.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

#include "foundation/dialogs.h"
#include "foundation/stringf.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/dialogHost.h"
#include "platform/qt/qtCanvas.h"
#include "platform/status.h"
#include "seqplot/SeqPlotToIgorDialog.h"

// The preview: draws the model and hands it the mouse, in its own coordinates (y down).
class DialogSeqPlotToIgorLayoutViewNS : public QWidget {
public:
    DialogSeqPlotToIgorLayoutViewNS(QWidget* parent, DialogSeqPlotToIgorLayoutView& model)
        : QWidget(parent), model_(model)
    {
        setMouseTracking(true);
        setFocusPolicy(Qt::ClickFocus);
    }
    // The grid fields' frames in this view's coordinates, for the up-down cursor.
    std::vector<rectT<double>> gridControls;

protected:
    void resizeEvent(QResizeEvent*) override { model_.bounds = rectT<double>(0, 0, width(), height()); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        kv::QtCanvas canvas(painter);
        model_.bounds = rectT<double>(0, 0, width(), height());
        model_.drawRect(canvas, true);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        const vec2<double> p{e->position().x(), e->position().y()};
        if (model_.isTracking && (e->buttons() & Qt::LeftButton)) {
            model_.mouseDragged(p);
            update();
            return;
        }
        showCursor(model_.mouseMoved(p, gridControls));
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (model_.mouseDown({e->position().x(), e->position().y()}))
            setCursor(Qt::ClosedHandCursor);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        showCursor(model_.mouseUp({e->position().x(), e->position().y()}));
        update();
    }

private:
    void showCursor(DialogSeqPlotToIgorLayoutView::Cursor c)
    {
        using C = DialogSeqPlotToIgorLayoutView::Cursor;
        switch (c) {
        case C::openHand: setCursor(Qt::OpenHandCursor); break;
        case C::closedHand: setCursor(Qt::ClosedHandCursor); break;
        case C::batsu: setCursor(Qt::CrossCursor); break;
        case C::upDown: setCursor(Qt::SizeVerCursor); break;
        default: setCursor(Qt::ArrowCursor); break;
        }
    }
    DialogSeqPlotToIgorLayoutView& model_;
};

namespace {

constexpr long kCheckTags[] = {5, 6, 7, 8, 9, 10, 11, 12, 21, 22, 26, 36, 40, 59, 60, 63, 200, 32, 33, 100};
constexpr long kEnabledTags[] = {5, 6, 7, 9, 21, 200, 14, 32, 33, 59, 63, 100, 11, 22, 12, 13, 26};

// A dialog of a fixed size keeps it fixed at the new width.
void setContentWidth(QWidget* root, int width)
{
    if (root->minimumWidth() == root->maximumWidth())
        root->setFixedWidth(width);
    else
        root->resize(width, root->height());
}

QWidget* namedChild(windowT& w, const char* name)
{
    auto* c = dynamic_cast<wincNS*>(w.controller());
    QWidget* root = c ? c->widget() : nullptr;
    return root ? root->findChild<QWidget*>(name) : nullptr;
}

int runDialog(SeqImage& seq, SeqPlotIgorOptions& options, std::string& imageWave, std::string& note)
{
    kv::host::DialogHost* host = kv::host::dialogHost();
    SeqPlotIgorOptions o = options;
    if (o.frames[0].width == 0 && o.frames[0].height == 0)
        o.resetFrames();
    windowT w;
    if (!host || w.loadNibWindow("DialogSeqPlotToIgor", nullptr, nullptr, "imaging.html#exportToIgor", 0) != 0 ||
        !w.hasController())
        return kStatusError;
    // Beside its image, over none of the other windows where the screen has room.
    if (kv::host::Window* dialog = w.window(); dialog && seq.window())
        dialog->openBeside(seq.window());
    const DialogControls c{w, host};
    SeqPlotIgorAvailability a = seqPlotIgorAvailability(seq);
    if (!a.multiChannel)
        o.imageModeThird = false;

    DialogSeqPlotToIgorLayoutView model;
    model.setupInitialParam(a.raw1, a.raw2, a.raw3, a.ratio, a.ratioF2, a.hasRefImage, &o);
    QWidget* place = namedChild(w, "igorLayout");
    DialogSeqPlotToIgorLayoutViewNS* preview = nullptr;
    QWidget* root = place ? place->window() : nullptr;
    if (place) {
        preview = new DialogSeqPlotToIgorLayoutViewNS(place, model);
        preview->setGeometry(0, 0, place->width(), place->height());
        model.bounds = rectT<double>(0, 0, place->width(), place->height());
        for (const char* grid : {"gridColumns", "gridRows"})
            if (QWidget* f = namedChild(w, grid)) {
                const QPoint at = f->mapTo(root, QPoint(0, 0)) - place->mapTo(root, QPoint(0, 0));
                preview->gridControls.push_back(rectT<double>(at.x(), at.y(), f->width(), f->height()));
            }
        preview->show();
    }

    // texts and fixed enabling
    c.setText(62, note);
    const std::string id = seq.dataId().substr(0, 10);
    c.setText(35, stringf("%@%@_img", id, seq.frameCount() >= 2 ? stringf("_%ld", long(seq.currentFrame)) : std::string()));
    for (long tag : {40L, 36L, 60L, 23L, 24L})
        c.hide(tag, seqPlotIgorControlHidden(tag, a));
    c.setText(30, stringf("%.1f", double(o.lineSize)));
    c.setText(28, stringf("%.1f", double(o.adLineSize)));
    c.setText(23, stringf("%d", int(o.adExportValue)));
    c.setText(31, stringf("%d", int(o.fontSize)));

    // the two widths of the content: with the preview and without it
    const int wide = place ? place->x() + place->width() + 10 : (root ? root->width() : 0);
    const int narrow = place ? place->x() - 3 : wide;
    for (;;) {
        if (root)
            setContentWidth(root, o.onLayout ? wide : narrow);
        if (o.onLayout) {
            o.gridColumns = std::max(1, o.gridColumns);
            o.gridRows = std::max(1, o.gridRows);
            c.setText(39, stringf("%d", int(o.gridColumns)));
            c.setText(41, stringf("%d", int(o.gridRows)));
            o.gridColumn = std::clamp(o.gridColumn, 0, o.gridColumns - 1);
            o.gridRow = std::clamp(o.gridRow, 0, o.gridRows - 1);
        }
        for (long tag : kCheckTags)
            if (const std::optional<bool> s = seqPlotIgorControlState(tag, o))
                c.setState(tag, *s);
        for (long tag : kEnabledTags)
            c.enableControl(tag, seqPlotIgorControlEnabled(tag, o, a));
        if (preview)
            preview->update();
        const long tag = w.modalLoop(false);
        if (tag == 2 || tag == 0)
            return kStatusCancelled;
        if (tag == 1) {
            note = c.text(62);
            imageWave = c.text(35);
            o.lineSize = std::clamp(float(std::atof(c.text(30).c_str())), 0.1f, 10.0f);
            o.adLineSize = std::clamp(float(std::atof(c.text(28).c_str())), 0.1f, 10.0f);
            o.adExportValue = std::int32_t(std::atol(c.text(23).c_str()));
            o.fontSize = std::clamp<std::int32_t>(std::int32_t(std::atol(c.text(31).c_str())), 1, 72);
            options = o;
            return 0;
        }
        if (seqPlotIgorToggle(tag, o))
            continue;
        switch (tag) {
        case 39: o.gridColumns = std::max(1, int(std::atol(c.text(39).c_str()))); break;
        case 41: o.gridRows = std::max(1, int(std::atol(c.text(41).c_str()))); break;
        case 13: BioImage::memoOutOptionDialog(); break;
        case 14: pictPrefDialog(sequenceSettings.picture, &seq); break;
        case 20: o.resetFrames(); break;
        default: break;
        }
    }
}

} // namespace

void installSeqPlotIgorDialog()
{
    runSeqPlotIgorDialog = &runDialog;
}

// Linking the toolkit side in installs the dialog (the program's start-up
// installs it again, as its hook may be initialised after this runs).
extern "C" {
bool kdDialogSeqPlotToIgorInstalled = (installSeqPlotIgorDialog(), true);
}
