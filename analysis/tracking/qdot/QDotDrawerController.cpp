// The QDot tracker's windows on Qt: the drawer window beside the image (the
// segment browser, the instant-D and MSD plots and the synapse-map controls),
// the text-out dialog, the save panel of the text and trajectory files, and
// the track colour dialog. Installed at start.
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFontDatabase>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "analysis/tracking/qdot/QDotTracker.h"
#include "bridges/excel.h"
#include "foundation/MyOutlineViewNS.h"
#include "foundation/nalvoExtension.h"
#include "foundation/wincNS.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImageTracker.h"
#include "platform/host.h"
#include "platform/qt/qtHost.h"
#include "platform/status.h"

namespace {

using DrawerT = QDotTrackerT::DrawerT;

QColor foreground(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

// A dialog's closing row: Cancel and the default OK, right-aligned.
void addOkCancelRow(QDialog& d, QBoxLayout* column)
{
    auto* row = new QHBoxLayout;
    auto* cancel = new QPushButton("Cancel", &d);
    auto* ok = new QPushButton("OK", &d);
    ok->setDefault(true);
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(ok);
    column->addLayout(row);
    QObject::connect(ok, &QPushButton::clicked, &d, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &d, &QDialog::reject);
}

// The base of both plots: the drawer, and what is plotted.
class QDotTracker2DdrawerPlot0 : public QWidget {
public:
    QDotTracker2DdrawerPlot0(DrawerT* d, int tag, QWidget* parent) : QWidget(parent), drawer2D_(d)
    {
        setProperty("tag", tag);
        setMinimumSize(240, 110);
    }
    void updateWithSpot(spotT* s, segmentT* g)
    {
        spot = s;
        activeSegment = g;
        update();
    }
    void eraseRect() { updateWithSpot(nullptr, nullptr); }

protected:
    // The window's background alone when nothing is plotted; true then.
    bool drawRect0(QPainter& p)
    {
        if (drawer2D_ && spot)
            return false;
        p.fillRect(rect(), palette().color(QPalette::Window));
        return true;
    }
    void frame(QPainter& p)
    {
        p.setPen(QColor(128, 128, 128));
        p.drawRect(QRectF(1, 1, width() - 2, height() - 2));
    }
    DrawerT* drawer2D_;
    spotT* spot = nullptr;
    segmentT* activeSegment = nullptr;
};

// D along the track, with the class of each point underneath.
class QDotTracker2DdrawerInstantDPlotBox : public QDotTracker2DdrawerPlot0 {
public:
    QDotTracker2DdrawerInstantDPlotBox(DrawerT* d, QWidget* parent) : QDotTracker2DdrawerPlot0(d, 15, parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (drawRect0(p))
            return;
        frame(p);
        QDotTrackerT& t = *drawer2D_->tracker;
        const listT<CoordT>& pts = spot->points;
        const std::int64_t n = pts.count();
        if (n == 0)
            return;
        std::vector<double> D(std::size_t(n), 0.0);
        double lo = INFINITY, hi = -INFINITY;
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t w = std::min<std::int64_t>(t.param.pointsPerEstimate, n - i);
            D[std::size_t(i)] = QDotTrackerT::diffusionOf(t, pts.at(i), w, nullptr);
            if (std::isfinite(D[std::size_t(i)])) {
                lo = std::min(lo, D[std::size_t(i)]);
                hi = std::max(hi, D[std::size_t(i)]);
            }
        }
        const double left = 2, W = width() - 4, top = 2, H = height() - 4;
        const double F = double(t.image ? t.image->frameCount() - 1 : 0);
        auto xOf = [&](double f) { return F == 0 ? left : left + std::trunc(W * f / F); };
        if (activeSegment) {
            const double f0 = activeSegment->points.count() ? activeSegment->points.at(0)->frame : 0;
            const double f1 = activeSegment->points.count() ? activeSegment->points.last()->frame : 0;
            double xs = xOf(f0), xe = xOf(f1);
            if (xs == xe)
                xe += 1;
            const double g = 57344 / 65535.0;
            p.fillRect(QRectF(std::min(xs, xe), top, std::abs(xe - xs), H), QColor::fromRgbF(g, g, g));
        }
        const double bottom = top + H;
        const double level[3] = {bottom, std::trunc(bottom - 0.16 * H), std::trunc(bottom - 0.33 * H)};
        const double y0 = std::trunc(top + 0.66 * H), y1 = std::trunc(top + 5);
        auto yOf = [&](double d) { return hi - lo == 0 ? y0 : std::trunc((d - lo) * (y1 - y0) / (hi - lo)) + y0; };
        QPainterPath dPath, classPath;
        bool started = false;
        for (std::int64_t i = 0; i < n; ++i) {
            const CoordT& q = *pts.at(i);
            const double x = xOf(q.frame);
            const int c = q.locationClass == 2 ? 1 : q.locationClass == 4 ? 2 : 0;
            if (i == 0)
                classPath.moveTo(x, level[c]);
            else
                classPath.lineTo(x, level[c]);
            // A point without a finite D is left out of the D line.
            if (!std::isfinite(D[std::size_t(i)]))
                continue;
            if (!started)
                dPath.moveTo(x, yOf(D[std::size_t(i)]));
            else
                dPath.lineTo(x, yOf(D[std::size_t(i)]));
            started = true;
        }
        p.setPen(QColor(255, 0, 0));
        p.drawPath(dPath);
        p.setPen(foreground(this));
        p.drawPath(classPath);
    }
};

// The MSD curves of the spot's stretches with the selected one's fit line;
// dragging changes the top of the y axis.
class QDotTracker2DdrawerMSDPlotBox : public QDotTracker2DdrawerPlot0 {
public:
    QDotTracker2DdrawerMSDPlotBox(DrawerT* d, QWidget* parent) : QDotTracker2DdrawerPlot0(d, 20, parent)
    {
        setCursor(Qt::SizeVerCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        downY_ = e->position().y();
        downMax_ = drawer2D_ ? drawer2D_->msdYMax : 1;
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!drawer2D_)
            return;
        drawer2D_->msdYMax = float(std::max(0.01, ((e->position().y() - downY_) * 0.1 + 1) * downMax_));
        updateWithSpot(drawer2D_->plottedSpot, drawer2D_->plottedSegment);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (drawRect0(p))
            return;
        frame(p);
        QDotTrackerT& t = *drawer2D_->tracker;
        QdotTrackerParamT& par = t.param;
        const double L = 20, R = width() - 2, T = 2, B = height() - 12;
        const int Wp = int(std::trunc(R - 4) - std::trunc(L));
        const int K = par.fitPoints + 3;
        const double S = drawer2D_->msdYMax;
        auto yOf = [&](double v) { return S == 0 ? B : B + std::trunc(v * (T - B) / S); };
        auto xOf = [&](int k) { return K == 0 ? std::trunc(L) : std::trunc(L) + (k * Wp) / K; };
        p.setPen(foreground(this));
        p.drawLine(QPointF(L - 1, T), QPointF(L - 1, B));
        p.drawLine(QPointF(L, B + 1), QPointF(R, B + 1));
        QFont f("Monaco", 8);
        if (!QFontInfo(f).exactMatch())
            f = QFont("Helvetica", 12);
        f.setPixelSize(8);
        p.setFont(f);
        for (int k = 0; k <= K; ++k) {
            const double x = xOf(k);
            p.drawLine(QPointF(x, B), QPointF(x, B + 1));
            p.drawText(QPointF(x - 3, B + 10), QString::number(k));
        }
        int decimals = 0;
        if (const double step = DrawerT::msdTickStep(S, &decimals); step > 0) {
            for (int i = 1; i * step <= S * (1 + 1e-9); ++i) {
                const double v = i * step, y = yOf(v);
                p.drawLine(QPointF(L, y), QPointF(L + 1, y));
                const QString label = QString::number(v, 'f', decimals);
                const double w = QFontMetricsF(f).horizontalAdvance(label);
                p.drawText(QPointF(L - 3 - w, y + 5), label);
            }
        }
        // The curves: every stretch grey, the active one red with its fit line.
        std::vector<segmentT*> stretches;
        for (auto* n = spot->stretches.head; n; n = n->next)
            stretches.push_back(&n->value);
        auto curve = [&](segmentT& s) {
            par.computeMsd(s.points.data(), s.points.count(), par.fitPoints + 4, false);
            QPainterPath path;
            path.moveTo(L, B);
            for (int k = 1; k <= par.fitPoints + 3 && k < par.msd.count(); ++k) {
                const double v = *par.msd.at(k);
                if (std::isfinite(v))
                    path.lineTo(xOf(k), yOf(v));
            }
            return path;
        };
        const double g = 49152 / 65535.0;
        p.setPen(QColor::fromRgbF(g, g, g));
        for (auto it = stretches.rbegin(); it != stretches.rend(); ++it)
            if (*it != activeSegment)
                p.drawPath(curve(**it));
        if (activeSegment) {
            float c = 0;
            const double D = QDotTrackerT::diffusionOf(t, activeSegment->points.data(), activeSegment->points.count(), &c);
            if (std::isfinite(D) && std::isfinite(c)) {
                const double xe = std::trunc(L) + ((par.fitPoints + 4) * Wp) / std::max(1, K);
                const double ye = yOf(c + 4 * D * (par.fitPoints + 4) * par.frameInterval / 1000);
                const double q = 40960 / 65535.0;
                p.setPen(QColor::fromRgbF(1, q, q));
                p.drawLine(QPointF(L, yOf(c)), QPointF(xe, ye));
            }
            p.setPen(QColor(255, 0, 0));
            p.drawPath(curve(*activeSegment));
        }
    }

private:
    double downY_ = 0;
    double downMax_ = 1;
};

// The drawer window's widgets, by drawer.
struct DrawerWindow {
    QWidget* widget = nullptr;
    wincNS* controller = nullptr;
    MyOutlineViewNS* outline = nullptr;
    QDotTracker2DdrawerInstantDPlotBox* instantD = nullptr;
    QDotTracker2DdrawerMSDPlotBox* msd = nullptr;
    QButtonGroup* modes = nullptr;
    std::map<long, QWidget*> controls;
};
std::map<DrawerT*, DrawerWindow>& drawerWindows()
{
    static std::map<DrawerT*, DrawerWindow> w;
    return w;
}

int makeDrawerWindow(DrawerT& d)
{
    DrawerWindow dw;
    auto* w = new QWidget;
    w->setObjectName("DialogQdotTracker2D");
    w->setWindowTitle("QDot synapse analysis");
    dw.widget = w;
    auto* column = new QVBoxLayout(w);
    auto* row = new QHBoxLayout;
    dw.outline = new MyOutlineViewNS(w);
    dw.outline->setProperty("tag", 1);
    dw.outline->setMinimumSize(330, 260);
    row->addWidget(dw.outline, 1);
    auto* plots = new QVBoxLayout;
    dw.instantD = new QDotTracker2DdrawerInstantDPlotBox(&d, w);
    dw.msd = new QDotTracker2DdrawerMSDPlotBox(&d, w);
    plots->addWidget(new QLabel("instant D", w));
    plots->addWidget(dw.instantD, 1);
    plots->addWidget(new QLabel("MSD [\xC2\xB5m\xC2\xB2]", w));
    plots->addWidget(dw.msd, 1);
    row->addLayout(plots, 1);
    column->addLayout(row, 1);
    auto* grid = new QGridLayout;
    auto button = [&](long tag, const char* title, int r, int c) {
        // The window's controller sends the tagged controls' actions to the drawer.
        auto* b = new QPushButton(title, w);
        b->setProperty("tag", int(tag));
        grid->addWidget(b, r, c);
        dw.controls[tag] = b;
        return b;
    };
    auto spin = [&](long tag, const char* label, int value, int r, int c) {
        grid->addWidget(new QLabel(label, w), r, c);
        auto* s = new QSpinBox(w);
        s->setRange(0, 100);
        s->setSingleStep(1);
        s->setValue(value);
        s->setProperty("tag", int(tag));
        QObject::connect(s, &QSpinBox::valueChanged, w, [&d, tag] { d.doCommand(tag); });
        grid->addWidget(s, r, c + 1);
        dw.controls[tag] = s;
    };
    QdotTrackerParamT& p = d.tracker->param;
    spin(8, "band width [pixel]", p.synapticDistance, 0, 0);
    spin(17, "permissible points", p.permissibleFraction, 1, 0);
    auto* invert = new QCheckBox("invert synapse mask", w);
    invert->setProperty("tag", 6);
    invert->setChecked(d.invert);
    QObject::connect(invert, &QCheckBox::clicked, w, [&d, invert] { d.invert = invert->isChecked(); });
    grid->addWidget(invert, 2, 0, 1, 2);
    dw.controls[6] = invert;
    button(9, "rebuild", 0, 2)->setEnabled(false);
    auto* modeBox = new QGroupBox("band counts as", w);
    auto* modeRow = new QVBoxLayout(modeBox);
    dw.modes = new QButtonGroup(modeBox);
    const char* modeTitles[3] = {"synaptic", "extrasynaptic", "perisynaptic"};
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(modeTitles[i], modeBox);
        dw.modes->addButton(r, i + 1);
        modeRow->addWidget(r);
    }
    if (QAbstractButton* b = dw.modes->button(p.synapseMode + 1))
        b->setChecked(true);
    QObject::connect(dw.modes, &QButtonGroup::idClicked, w, [&d] { d.doCommand(10); });
    grid->addWidget(modeBox, 0, 3, 3, 1);
    // The image's panel switches; each redraws the image (the controller
    // sends them to the drawer). Showing the image and laying the map over it
    // start as the 3-D view has them.
    auto check = [&](long tag, const char* title, bool on, int c) {
        auto* b = new QCheckBox(title, w);
        b->setProperty("tag", int(tag));
        b->setChecked(on);
        grid->addWidget(b, 4, c);
        dw.controls[tag] = b;
    };
    const QDotTracker3D* v = d.tracker->view3D.get();
    check(DrawerT::tagSpotNumbers, "track numbers", false, 0);
    check(DrawerT::tagShowImage, "show image", !v || v->showImage, 1);
    check(DrawerT::tagOverlaySynapse, "overlay synapse map", v && v->showSynapseImage, 2);
    button(19, "colors...", 2, 2);
    button(18, "text out...", 3, 0);
    button(5, "close", 3, 3);
    column->addLayout(grid);
    dw.controller = new wincNS();
    dw.controller->initWithWindow(w, &d);
    dw.outline->attachBrowser(&d.browser, {{"1002", "#"}, {"1003", "frames"}, {"1004", "points"}, {"1005", "D"},
                                           {"1006", "loc"}, {"1008", "x"}, {"1009", "y"}});
    d.browser.attachToOutlineView(dw.outline);
    d.browser.addColumn(QDotBrowserT::colFit, "L, Dmac", 100, 130, 115, 0, MyDataBrowser::kColumnKindText, 0, -1);
    drawerWindows()[&d] = dw;
    w->resize(760, 430);
    w->show();
    // At the image window's right edge, tops aligned.
    if (kv::host::Window* iw = d.tracker->image ? d.tracker->image->window() : nullptr)
        if (kv::host::Window* own = d.window())
            moveWindowSideBySide(own, iw, 0, 0, true);
    return 0;
}

DrawerWindow* windowOf(DrawerT& d)
{
    auto it = drawerWindows().find(&d);
    return it == drawerWindows().end() ? nullptr : &it->second;
}

// ---- the text-out dialog and the save panel

std::optional<QDotBrowserT::Hooks::TextOutChoice> textOutDialog(QDotBrowserT& b, QDotBrowserT::Hooks::TextOutChoice c)
{
    QDialog d;
    d.setObjectName("DialogQdotTextOut");
    d.setWindowTitle("QDot tracker results");
    auto* column = new QVBoxLayout(&d);
    auto* contentBox = new QGroupBox("content", &d);
    auto* contentColumn = new QVBoxLayout(contentBox);
    auto* contents = new QButtonGroup(&d);
    const char* titles[7] = {"a line per spot",
                             "a line per segment",
                             "segments and synaptic stretches",
                             "segments, their points and synaptic stretches",
                             "the longest stretch of each class",
                             "time, instant D and class of every point",
                             "a line per point"};
    for (int i = 0; i < 7; ++i) {
        auto* r = new QRadioButton(titles[i], contentBox);
        r->setProperty("tag", i);
        contents->addButton(r, i);
        contentColumn->addWidget(r);
    }
    column->addWidget(contentBox);
    auto* traj = new QCheckBox("trajectory file (.traj) instead of text", &d);
    traj->setChecked(c.isTraj);
    column->addWidget(traj);
    auto* destBox = new QGroupBox("to", &d);
    auto* destColumn = new QVBoxLayout(destBox);
    auto* dests = new QButtonGroup(&d);
    const char* destTitles[4] = {"clipboard", "log window", "text file", "Excel"};
    for (int i = 0; i < 4; ++i) {
        auto* r = new QRadioButton(destTitles[i], destBox);
        dests->addButton(r, i);
        destColumn->addWidget(r);
    }
    column->addWidget(destBox);
    addOkCancelRow(d, column);
    auto enableChoices = [&] {
        const bool isTraj = traj->isChecked();
        // The stretch contents are for text from the segment browser only.
        for (int i : {4, 5})
            contents->button(i)->setEnabled(!isTraj && b.listsStretches());
        if (isTraj && (c.content == 4 || c.content == 5))
            c.content = 1;
        if (QAbstractButton* r = contents->button(c.content))
            r->setChecked(true);
        destBox->setEnabled(!isTraj);
    };
    if (QAbstractButton* r = dests->button(std::clamp(c.destination, 0, 3)))
        r->setChecked(true);
    enableChoices();
    QObject::connect(traj, &QCheckBox::toggled, &d, [&] {
        c.content = contents->checkedId() < 0 ? c.content : contents->checkedId();
        enableChoices();
    });
    if (d.exec() != QDialog::Accepted)
        return std::nullopt;
    c.content = contents->checkedId() < 0 ? 1 : contents->checkedId();
    c.isTraj = traj->isChecked();
    c.destination = dests->checkedId() < 0 ? 0 : dests->checkedId();
    return c;
}

std::optional<std::string> savePanel(const std::string& proposed)
{
    const QString f = QFileDialog::getSaveFileName(nullptr, "Save", QString::fromStdString(proposed));
    if (f.isEmpty())
        return std::nullopt;
    return f.toStdString();
}

// ---- the track colour dialog

QColor colorOf16(const std::array<std::uint16_t, 3>& c) { return QColor::fromRgbF(c[0] / 65535.0, c[1] / 65535.0, c[2] / 65535.0); }

// The LUT under the gamma, bottom to top.
class CLUTinColorSelectorDialogView : public QWidget {
public:
    CLUTinColorSelectorDialogView(QDotTrackColors& c, QWidget* parent) : QWidget(parent), colors_(c)
    {
        setMinimumSize(40, 160);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        ColorLutRef lut = ColorLut::lutOfIndex(colors_.lutIndex, nullptr);
        if (!lut)
            lut = ColorLut::defaultLut();
        if (!lut)
            return;
        const double g = colors_.gamma == 0 ? 1 : 1 / colors_.gamma;
        for (int i = 0; i < 256; ++i) {
            const double u = std::pow(i / 256.0, g);
            const int k = std::clamp(int(256 * u), 0, 255);
            const ColorLut::Entry e = lut->rgbU16(k);
            p.setPen(QColor::fromRgbF(e.x / 65535.0, e.y / 65535.0, e.z / 65535.0));
            const double y = height() - 1 - i * (height() - 1) / 255.0;
            p.drawLine(QPointF(0, y), QPointF(width(), y));
        }
    }

private:
    QDotTrackColors& colors_;
};

int trackColorDialog(QDotBrowserT& b, std::int64_t index)
{
    if (!b.tracker || !b.tracker->view3D)
        return kStatusError;
    QDotTrackColors& colors = b.tracker->view3D->colors;
    QDialog d;
    d.setObjectName("DialogQDTrackerColorSelector");
    d.setWindowTitle("Track colors");
    auto* column = new QVBoxLayout(&d);
    auto* modeBox = new QGroupBox(&d);
    modeBox->setProperty("tag", 101);
    auto* modeColumn = new QVBoxLayout(modeBox);
    auto* palette = new QRadioButton("palette", modeBox);
    auto* byD = new QRadioButton("color by D", modeBox);
    (colors.mode == 0 ? palette : byD)->setChecked(true);
    modeColumn->addWidget(palette);
    modeColumn->addWidget(byD);
    column->addWidget(modeBox);
    auto* wells = new QGridLayout;
    for (int e = 0; e < 23; ++e) {
        auto* well = new QPushButton(&d);
        well->setProperty("tag", 10 + e);
        well->setFixedSize(26, 20);
        const QDTMaterial& m = QDotTrackColors::palette()[std::size_t(e)];
        std::array<std::uint16_t, 3> rgb{};
        for (int k = 0; k < 3; ++k)
            rgb[std::size_t(k)] = std::uint16_t(std::max({m.ambient[k], m.diffuse[k], m.specular[k]}) * 65535.0f);
        well->setStyleSheet(QString("background-color: %1;").arg(colorOf16(rgb).name()));
        well->setEnabled(index != -2);
        QObject::connect(well, &QPushButton::clicked, &d, [&colors, index, e] {
            if (index == -1)
                colors.choices[0] = std::uint8_t(e);
            else if (index >= 0)
                colors.choices[std::size_t(1 + index % 99)] = std::uint8_t(e);
        });
        wells->addWidget(well, e / 12, e % 12);
    }
    column->addLayout(wells);
    auto* lutRow = new QHBoxLayout;
    auto* lutView = new CLUTinColorSelectorDialogView(colors, &d);
    lutRow->addWidget(lutView);
    auto* form = new QGridLayout;
    auto* luts = new QComboBox(&d);
    luts->setProperty("tag", 100);
    ColorLutList all = ColorLut::lutsWithImage(nullptr);
    std::stable_sort(all.begin(), all.end(), [](const ColorLutRef& x, const ColorLutRef& y) {
        return (x ? x->index : 0) < (y ? y->index : 0);
    });
    for (const ColorLutRef& l : all)
        if (l && !l->name.empty())
            luts->addItem(QString::fromStdString(l->name), int(l->index));
    if (int i = luts->findData(int(colors.lutIndex)); i >= 0)
        luts->setCurrentIndex(i);
    QObject::connect(luts, &QComboBox::activated, &d, [&colors, luts, lutView] {
        colors.lutIndex = std::int16_t(luts->currentData().toInt());
        lutView->update();
    });
    auto field = [&](int tag, const char* label, double v, int r) {
        form->addWidget(new QLabel(label, &d), r, 0);
        auto* e = new QLineEdit(QString::number(v), &d);
        e->setProperty("tag", tag);
        form->addWidget(e, r, 1);
        return e;
    };
    form->addWidget(luts, 0, 0, 1, 2);
    QLineEdit* high = field(105, "D high", colors.dHigh, 1);
    QLineEdit* low = field(106, "D low", colors.dLow, 2);
    QLineEdit* gamma = field(103, "gamma", colors.gamma, 3);
    QObject::connect(gamma, &QLineEdit::editingFinished, &d, [&colors, gamma, lutView] {
        colors.gamma = gamma->text().toDouble();
        lutView->update();
    });
    lutRow->addLayout(form, 1);
    column->addLayout(lutRow);
    addOkCancelRow(d, column);
    if (d.exec() != QDialog::Accepted)
        return kStatusCancelled;
    colors.mode = byD->isChecked() ? 1 : 0;
    colors.dLow = low->text().toDouble();
    colors.dHigh = high->text().toDouble();
    return 0;
}

// ---- the synapse map colour dialog

// The 256 colours of a LUT, 8 rows of 32, row 0 at the top; a click picks
// the value of its cell.
class DialogQdotSynapseImageColorView : public QWidget {
public:
    DialogQdotSynapseImageColorView(ColorLutRef lut, QWidget* parent) : QWidget(parent), lut_(std::move(lut))
    {
        setProperty("tag", 3);
        setMinimumSize(320, 80);
    }
    std::function<void(int value)> picked;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (!lut_)
            return;
        const double cw = width() / 32.0, ch = height() / 8.0;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 32; ++c) {
                const ColorLut::Entry e = lut_->rgbU16(32 * r + c);
                p.fillRect(QRectF(c * cw, r * ch, cw, ch), QColor::fromRgbF(e.x / 65535.0, e.y / 65535.0, e.z / 65535.0));
            }
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        const int w = width(), h = height();
        const int col = w == 0 ? 0 : int(e->position().x() * 32 / w);
        const int row = h == 0 ? 0 : int(e->position().y() * 8 / h);
        if (picked)
            picked(std::clamp(32 * row + col, 0, 255));
    }

private:
    ColorLutRef lut_;
};

int synapseColorDialog(DrawerT& drawer)
{
    QdotTrackerParamT::SynCol& record = drawer.tracker->param.synCol;
    ColorLutRef lut = ColorLut::lutOfIndex(record.lutIndex, nullptr);
    if (!lut)
        lut = ColorLut::lutOfIndex(8025, nullptr);
    QdotTrackerParamT::SynCol work = record;
    std::int16_t* values[6] = {&work.synapticValue,        &work.extrasynapticValue, &work.unknownValue,
                               &work.bandValueAsSynaptic, &work.bandValueAsPeri,    &work.bandValueAsExtra};
    const int wellTags[6] = {5, 7, 9, 11, 13, 15};
    const char* names[6] = {"synaptic", "extrasynaptic", "unknown", "band as synaptic", "band as perisynaptic",
                            "band as extrasynaptic"};
    QDialog d;
    d.setObjectName("DialogQdotSynapseImageColor");
    d.setWindowTitle("Synapse map colors");
    auto* column = new QVBoxLayout(&d);
    auto* grid = new DialogQdotSynapseImageColorView(lut, &d);
    column->addWidget(grid);
    auto* slots = new QGridLayout;
    QPushButton* wells[6];
    QLineEdit* fields[6];
    int current = 0;
    auto colorOfValue = [&](int v) {
        if (!lut)
            return QColor(Qt::black);
        const ColorLut::Entry e = lut->rgbU16(std::clamp(v, 0, 255));
        return QColor::fromRgbF(e.x / 65535.0, e.y / 65535.0, e.z / 65535.0);
    };
    auto show = [&] {
        for (int i = 0; i < 6; ++i) {
            wells[i]->setStyleSheet(QString("background-color: %1;").arg(colorOfValue(*values[i]).name()));
            fields[i]->setText(QString::number(*values[i]));
            fields[i]->setEnabled(i == current);
        }
    };
    for (int i = 0; i < 6; ++i) {
        slots->addWidget(new QLabel(names[i], &d), i, 0);
        wells[i] = new QPushButton(&d);
        wells[i]->setFixedSize(30, 20);
        wells[i]->setProperty("tag", wellTags[i]);
        QObject::connect(wells[i], &QPushButton::clicked, &d, [&, i] {
            current = i;
            show();
        });
        slots->addWidget(wells[i], i, 1);
        fields[i] = new QLineEdit(&d);
        fields[i]->setReadOnly(true);
        fields[i]->setMaximumWidth(50);
        slots->addWidget(fields[i], i, 2);
    }
    column->addLayout(slots);
    // The overlay's four colours.
    auto* swatchRow = new QHBoxLayout;
    const char* swatchNames[4] = {"synaptic", "other", "selected", "marker"};
    for (int c = 0; c < 4; ++c) {
        auto* b = new QPushButton(swatchNames[c], &d);
        auto paint = [b, &work, c] {
            const auto& k = work.colors[std::size_t(c)];
            b->setStyleSheet(QString("background-color: %1;").arg(colorOf16(k).name()));
        };
        paint();
        QObject::connect(b, &QPushButton::clicked, &d, [&d, &work, c, paint] {
            const QColor chosen = QColorDialog::getColor(colorOf16(work.colors[std::size_t(c)]), &d);
            if (!chosen.isValid())
                return;
            work.colors[std::size_t(c)] = {std::uint16_t(chosen.red() * 257), std::uint16_t(chosen.green() * 257),
                                           std::uint16_t(chosen.blue() * 257)};
            paint();
        });
        swatchRow->addWidget(b);
    }
    column->addLayout(swatchRow);
    grid->picked = [&](int v) {
        for (int i = 0; i < 6; ++i)
            if (i != current && *values[i] == v) {
                kv::host::beep();  // the six values stay distinct
                return;
            }
        *values[current] = std::int16_t(v);
        show();
    };
    addOkCancelRow(d, column);
    show();
    if (d.exec() != QDialog::Accepted)
        return kStatusCancelled;
    record = work;
    return 0;
}

bool install()
{
    DrawerT::Hooks& h = DrawerT::hooks();
    h.makeWindow = makeDrawerWindow;
    h.updatePlots = [](DrawerT& d, spotT* s, segmentT* g) {
        if (DrawerWindow* w = windowOf(d)) {
            w->instantD->updateWithSpot(s, g);
            w->msd->updateWithSpot(s, g);
        }
    };
    h.setEnabled = [](DrawerT& d, long tag, bool on) {
        if (DrawerWindow* w = windowOf(d))
            if (auto it = w->controls.find(tag); it != w->controls.end())
                it->second->setEnabled(on);
    };
    h.selectedCell = [](DrawerT& d, long) {
        DrawerWindow* w = windowOf(d);
        return w && w->modes ? w->modes->checkedId() : 0;
    };
    h.synapseColorDialog = synapseColorDialog;
    // Qt resolves a family's aliases (fontconfig's metric twins) before it
    // looks it up; a family answered only by a fallback font is missing.
    QDotTrackerT::fontFamilyAvailable() = [](const std::string& family) {
        return QFontDatabase::hasFamily(QString::fromStdString(family));
    };
    h.closeWindow = [](DrawerT& d) {
        DrawerWindow* w = windowOf(d);
        if (!w)
            return;
        w->outline->detachBrowser();
        d.browser.attached = false;
        QWidget* widget = w->widget;
        drawerWindows().erase(&d);
        widget->hide();
        widget->deleteLater();
    };
    QDotBrowserT::Hooks& b = QDotBrowserT::hooks();
    b.textOutDialog = textOutDialog;
    b.savePanel = savePanel;
    b.colorDialog = trackColorDialog;
    b.pasteToExcel = [](const std::string&) { return excel::pasteToNewExcelWorkbook(std::string()); };
    // Only the menu entry's title depends on it: whether the library is on
    // the system's library folders (nothing is loaded).
    b.openCvFound = [] {
        for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib", "/usr/local/lib"})
            if (!QDir(dir).entryList({"libopencv_core.so*"}, QDir::Files).isEmpty())
                return true;
        return false;
    };
    return true;
}

}  // namespace

bool kdQdotDrawerInstalled = install();
