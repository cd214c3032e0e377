/*
 * Displays an oblique cut through a z-stack and lets the user turn, shift and zoom it. Field edits
 * and drags end up in `param`; `calc_mainbody` turns that into a matrix and a list of planes on
 * the main thread, then samples the slice in a background job. The job publishes its result in
 * `screenBuf`, `screenW` and `screenH` under `screenBufLock`, and `drawSlices` holds the same lock
 * while it paints them. The orientation and shift views don't use that result: they paint directly
 * from `m` and `param`, so they can run ahead of the slice. The install function at the end makes
 * the viewer available as a menu command and by class name.
 */
#include "volume/display/Tomography3DController.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/Pref.h"
#include "image/document/BioImageHiRes.h"
#include "foundation/wincNS.h"
#include "image/document/ImageCommands.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtLiveResize.h"
#include "volume/display/Display3DMovie.h"
#include "volume/display/Display3DWindow.h"

namespace {

constexpr double degToRad = 0.017453292519943295;

} // namespace

// The slice view and, beside it, the orientation and shift views.
class Tomography3DWindowNS : public Display3DFrameNS {
public:
    // One widget class serves all three views, told apart by `kind`: 0 the slice, 1 the
    // orientation, 2 the shift view. Events are passed on to the window, which keeps the drag
    // state for all of them.
    class Pane : public QWidget {
    public:
        Pane(Tomography3DWindowNS* w, int kind) : QWidget(w), win(w), kind(kind)
        {
            setMinimumSize(kind == 0 ? QSize(200, 200) : QSize(120, 120));
            // Key events go to the focused widget, so only the slice view reports modifier
            // changes; `press` gives it the focus on a click.
            setFocusPolicy(kind == 0 ? Qt::StrongFocus : Qt::NoFocus);
        }
        void paintEvent(QPaintEvent*) override { win->paintPane(*this); }
        void mousePressEvent(QMouseEvent* e) override { win->press(*this, e); }
        void mouseMoveEvent(QMouseEvent* e) override
        {
            if (e->buttons() & Qt::LeftButton)
                win->drag(e);
        }
        void mouseReleaseEvent(QMouseEvent*) override { win->release(); }
        void resizeEvent(QResizeEvent*) override
        {
            // Only the slice view's size counts here: `calc_mainbody` takes the number of samples
            // to compute from these bounds.
            if (kind == 0)
                win->tomo->setViewBounds(rectT<double>(0, 0, width(), height()));
        }
        void keyPressEvent(QKeyEvent* e) override { win->modifiers(e, true); }
        void keyReleaseEvent(QKeyEvent* e) override { win->modifiers(e, false); }
        // The window's live resize: the slice view keeps drawing the slice in
        // its bounds from before the resize, and in its new bounds once it ends.
        bool event(QEvent* e) override
        {
            if (e->type() == kv::qt::liveResizeBeganEvent()) {
                inLiveResize = kind == 0;
                return true;
            }
            if (e->type() == kv::qt::liveResizeEndedEvent()) {
                if (inLiveResize) {
                    inLiveResize = false;
                    // While the flag was set, `paintPane` left `frameBeforeLiveResizing` alone;
                    // the repaint asked for here picks up the new bounds.
                    win->tomo->setNeedsDisplay();
                }
                return true;
            }
            return QWidget::event(e);
        }
        Tomography3DWindowNS* win;
        int kind;
        bool inLiveResize = false;
    };

    explicit Tomography3DWindowNS(Tomography3DController* o) : Display3DFrameNS(o), tomo(o)
    {
        auto* column = new QVBoxLayout(this);
        auto* views = new QHBoxLayout;
        main = new Pane(this, 0);
        // The stretch factor gives extra width to the slice view, while the two small views stay
        // in their side column.
        views->addWidget(main, 1);
        auto* side = new QVBoxLayout;
        orientation = new Pane(this, 1);
        shift = new Pane(this, 2);
        side->addWidget(orientation);
        side->addWidget(shift);
        side->addStretch(1);
        views->addLayout(side);
        column->addLayout(views, 1);
        auto* row = new QHBoxLayout;
        // The first string of each field is the key in `param` that `calc_mainbody` reads. The
        // shift has no field and is changed by dragging.
        addField(row, "rotate1", "turn y", -360, 360, 1);
        addField(row, "rotate2", "turn x", -360, 360, 1);
        addField(row, "backForth", "depth", -100, 100, 0.1);
        addField(row, "thickness", "thickness", 1, 1000, 1, 0);
        addField(row, "zoom", "zoom", 1, 1000000, 500, 0);
        row->addStretch(1);
        column->addLayout(row);
        addStatusRow(column);
        resize(720, 600);
    }

    // The picture of the slices as the main view shows them.
    QImage slicePicture(QSize size)
    {
        // Uses the same drawing code as the window, so a captured picture matches it. It stays
        // black while no slice has been calculated.
        QImage pic(size, QImage::Format_RGB32);
        pic.fill(Qt::black);
        QPainter p(&pic);
        drawSlices(p, QRect(QPoint(0, 0), size));
        return pic;
    }

    void drawSlices(QPainter& p, QRect r)
    {
        // The background job replaces the planes and their width and height together under this
        // lock; without it a paint could index new planes with the old size.
        std::lock_guard lk(tomo->screenBufLock);
        SeqImage* im = tomo->image();
        if (!im)
            return;
        // Before the first calculation `screenBuf` is empty, so n becomes 0 and the check below
        // returns without drawing.
        const int n = std::min<int>(std::clamp(im->displayChannelCount(), 1, 4), int(tomo->screenBuf.size()));
        // In display mode 5 the channels are laid over each other in one panel; otherwise each
        // channel gets its own panel, stacked from top to bottom. `calc_mainbody` divides the view
        // height by the same rule.
        const int P = im->displayMode() == 5 ? 1 : n;
        const int W = tomo->screenW, H = tomo->screenH;
        if (n < 1 || W <= 0 || H <= 0)
            return;
        for (int i = 0; i < n; ++i) {
            const int c = im->displayModeChannels(im->displayMode(), i).first;
            DisplayRangeRecord* d = im->displayRangeRecord(std::max(c, 0));
            const double lo = d ? d->dispMin : 0, hi = d ? d->dispMax : 255;
            ColorLutRef lut = ColorLut::lutOfIndex(d ? d->lutIndex : 8000, nullptr);
            QImage q(W, H, QImage::Format_RGB32);
            const std::vector<double>& plane = tomo->screenBuf[std::size_t(i)];
            for (int y = 0; y < H; ++y) {
                auto* line = reinterpret_cast<QRgb*>(q.scanLine(y));
                for (int x = 0; x < W; ++x) {
                    const double v = plane[std::size_t(y) * std::size_t(W) + std::size_t(x)];
                    // Maps the display range to table entries 0 to 255: with lo 100 and hi 300, a
                    // value of 150 gives 63.75, cut to 63. Values outside the range are clamped,
                    // and an empty range gives 0 instead of dividing by zero.
                    int b = hi == lo ? 0 : int(std::clamp(std::trunc(255 * (v - lo) / (hi - lo)), 0.0, 255.0));
                    const vec3<float> rgb = lut ? lut->rgbFloat(b) : vec3<float>{b / 255.0f, b / 255.0f, b / 255.0f};
                    line[x] = qRgb(int(rgb.x * 255), int(rgb.y * 255), int(rgb.z * 255));
                }
            }
            // With two panels in a height of 400, the second starts at 200 and is 200 high. In an
            // overlay P is 1 and every channel fills the whole rectangle.
            const QRect pr(r.x(), r.y() + (P < 2 ? 0 : i * r.height() / P), r.width(), r.height() / P);
            // The first channel replaces the background and later ones add their colours to it.
            // For stacked panels the addition falls on black, which leaves the colours unchanged.
            p.setCompositionMode(i == 0 ? QPainter::CompositionMode_SourceOver : QPainter::CompositionMode_Plus);
            p.drawImage(pr, q);
        }
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    void paintPane(Pane& pane)
    {
        QPainter p(&pane);
        p.fillRect(pane.rect(), pane.kind == 0 ? Qt::black : QColor(230, 230, 230));
        if (pane.kind == 0) {
            tomo->drawView();
            // During a live resize, in the bounds the view had when it began.
            if (!pane.inLiveResize)
                tomo->frameBeforeLiveResizing = rectT<double>(0, 0, pane.width(), pane.height());
            // Every paint outside a live resize refreshes this rectangle, so during one it still
            // holds the bounds of the last ordinary paint.
            const rectT<double>& f = tomo->frameBeforeLiveResizing;
            p.setClipRect(pane.rect());
            drawSlices(p, QRect(int(f.o.x), int(f.o.y), int(f.s.x), int(f.s.y)));
        } else if (pane.kind == 1) {
            drawOrientation(p, pane.rect());
        } else {
            p.setPen(QPen(Qt::darkGray, 1));
            p.drawRect(pane.rect().adjusted(0, 0, -1, -1));
            const double S = std::min(pane.width(), pane.height());
            const double z = tomo->zoomF();
            const double sx = tomo->param.get("shiftX").doubleValue(), sy = tomo->param.get("shiftY").doubleValue();
            // The shift is measured in widths of the box, with 0 in the centre. For S 120 and a
            // zoom factor of 0.5 the box is 60 wide and starts at 30; a `shiftX` of 0.5 moves its
            // left edge to 60.
            const QRectF box(S / 2 + z * S * (sx - 0.5), S / 2 + z * S * (sy - 0.5), z * S, z * S);
            p.fillRect(box, Qt::gray);
        }
    }

    // The stack as a unit cube in perspective, and the part of the plane inside it.
    void drawOrientation(QPainter& p, QRect r)
    {
        const double eye[3] = {1.8, 1.8, 5}, c[3] = {0.5, 0.5, 0.5};
        // The camera's axes: F points from the cube's centre back to the eye, S to the right and U
        // upwards. All three have length 1, so the dot products in `project` give camera
        // coordinates.
        double F[3] = {eye[0] - c[0], eye[1] - c[1], eye[2] - c[2]};
        auto norm = [](double* v) {
            const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (int i = 0; i < 3; ++i)
                v[i] /= l;
        };
        norm(F);
        double S[3] = {F[2], 0, -F[0]};  // up (0, 1, 0) x F
        norm(S);
        double U[3] = {F[1] * S[2] - F[2] * S[1], F[2] * S[0] - F[0] * S[2], F[0] * S[1] - F[1] * S[0]};
        const double f = 1 / std::tan(0.35);
        const double side = std::min(r.width(), r.height());
        auto project = [&](double x, double y, double z) {
            const double d[3] = {x - eye[0], y - eye[1], z - eye[2]};
            const double cx = S[0] * d[0] + S[1] * d[1] + S[2] * d[2];
            const double cy = U[0] * d[0] + U[1] * d[1] + U[2] * d[2];
            const double cz = F[0] * d[0] + F[1] * d[1] + F[2] * d[2];
            // F points towards the eye, so points in front of it have a negative cz, and w is
            // their distance along the view direction. Dividing by w makes farther edges shorter.
            const double w = -cz;
            const double px = w != 0 ? f * cx / w : f * cx, py = w != 0 ? f * cy / w : f * cy;
            // The cube's centre lands half a side from the left and bottom edges. The subtraction
            // from the height turns y over, because widget coordinates grow downwards.
            return QPointF(r.x() + (px + 0.5) * side, r.y() + r.height() - (py + 0.5) * side);
        };
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::gray, 2));
        // Draws the 12 edges: a is the axis an edge runs along, i and j fix the other two
        // coordinates. For a 1, i 1, j 0 the edge goes from (0, 0, 1) to (0, 1, 1).
        for (int a = 0; a < 3; ++a)
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) {
                    double s0[3], s1[3];
                    const int b = (a + 1) % 3, cc = (a + 2) % 3;
                    s0[a] = 0;
                    s1[a] = 1;
                    s0[b] = s1[b] = i;
                    s0[cc] = s1[cc] = j;
                    p.drawLine(project(s0[0], s0[1], s0[2]), project(s1[0], s1[1], s1[2]));
                }
        QColor green(0, 200, 0);
        green.setAlphaF(0.6);
        p.setPen(QPen(green, 2));
        // `m` is set when a calculation starts, not when it ends, so the plane turns here before
        // the slice picture catches up.
        const Mat4d m = tomo->m;
        // Samples the view square in steps of 0.01 and carries each point into the cube through
        // the matrix. Points that land outside 0 to 1 on any axis are dropped, which leaves just
        // the part of the plane inside the stack.
        for (double u = 0; u < 1; u += 0.01)
            for (double v = 0; v < 1; v += 0.01) {
                vec4<double> q = mat4Apply(m, {u, v, 0, 1});
                if (q.w != 0) {
                    q.x /= q.w;
                    q.y /= q.w;
                    q.z /= q.w;
                }
                if (q.x < 0 || q.x > 1 || q.y < 0 || q.y > 1 || q.z < 0 || q.z > 1)
                    continue;
                const QPointF a = project(q.x, q.y, q.z);
                p.drawLine(a, a + QPointF(1, 1));
            }
    }

    void press(Pane& pane, QMouseEvent* e)
    {
        // Returning before `dragPane` is set also makes the moves that follow do nothing, since
        // `drag` needs it.
        if (tomo->underMovieCreation)
            return;
        // The shift at the press is kept because `mouseDragged_mainbody` adds the whole distance
        // from the starting point to it, not one step per event.
        tomo->shift0 = {tomo->param.get("shiftX").doubleValue(), tomo->param.get("shiftY").doubleValue()};
        tomo->dragView = pane.kind;
        dragPane = &pane;
        // Positions from all three views are converted to the slice view's coordinates, the same
        // conversion as in `drag`, so that distances between press and move are consistent.
        const QPointF g = main->mapFromGlobal(pane.mapToGlobal(e->position()));
        tomo->draggingView = true;
        tomo->mouseDown({g.x(), g.y()}, display3DModifiers(e->modifiers()));
        if (pane.kind == 0)
            pane.setFocus();
    }
    void drag(QMouseEvent* e)
    {
        if (!dragPane)
            return;
        const QPointF g = main->mapFromGlobal(dragPane->mapToGlobal(e->position()));
        tomo->mouseDragged({g.x(), g.y()}, display3DModifiers(e->modifiers()));
        refresh();
        // These two views show `param` and `m`, so they are repainted at once and don't wait for a
        // new slice.
        orientation->update();
        shift->update();
    }
    void release()
    {
        dragPane = nullptr;
        tomo->mouseUp();
    }
    void modifiers(QKeyEvent* e, bool down)
    {
        if (e->isAutoRepeat() || (e->key() != Qt::Key_Control && e->key() != Qt::Key_Meta))
            return;
        const Qt::KeyboardModifier k = e->key() == Qt::Key_Control ? Qt::ControlModifier : Qt::MetaModifier;
        Qt::KeyboardModifiers m = e->modifiers();
        // The modifiers carried by a key event may not yet include the change made by that very
        // key, so its bit is set or cleared by hand. Releasing Control thus reports it as up even
        // if the event still lists it.
        m = down ? (m | k) : (m & ~Qt::KeyboardModifiers(k));
        tomo->flagsChanged(display3DModifiers(m));
    }

    Tomography3DController* tomo;
    Pane *main = nullptr, *orientation = nullptr, *shift = nullptr;
    // The view in which the current drag began; null when no drag is running.
    Pane* dragPane = nullptr;
};

std::string Tomography3DController::pasteboardTypeName()
{
    return applicationIdentifier() + ".Tomography3D";
}

Tomography3DController::Tomography3DController(SeqImage* image, const kv::Value* archived)
    : Display3DControllerNS<Display3DSkelton>(image, archived, "tomography3D", "Tomography3D")
{
    // Values for keys that `param` lacks. `storePreference` drops shift, depth and zoom, so a new
    // window gets them from here: centred, with zoom 10000, which is a factor of 1.
    kv::Value d = kv::Value::dictionary();
    d.set("shiftX", kv::Value(0));
    d.set("shiftY", kv::Value(0));
    d.set("backForth", kv::Value(5));
    d.set("thickness", kv::Value(1));
    d.set("zoom", kv::Value(10000));
    param = addMissingKeys(param, d);
}

// The background job uses `this` and writes `screenBuf`, a member of this class. It has to be
// stopped here, because the members are already destroyed when the base destructor runs.
Tomography3DController::~Tomography3DController()
{
    setDisposing(true);
    abortCalcSync();
}

Tomography3DWindowNS* Tomography3DController::window() const
{
    // The cast relies on `showWindow` adopting a `Tomography3DWindowNS` as the frame. The result
    // is null before that.
    return static_cast<Tomography3DWindowNS*>(frame_.data());
}

QWidget* Tomography3DController::sliceView() const
{
    Tomography3DWindowNS* w = window();
    return w ? w->main : nullptr;
}

double Tomography3DController::action(const std::string& key, double value)
{
    // The base class handles the value first, so the recalculation sees the new one; the value it
    // kept is what the caller gets back.
    const double kept = Display3DControllerNS<Display3DSkelton>::action(key, value);
    if (key == "backForth" || key == "thickness" || key == "zoom")
        updateWithRecalc();
    return kept;
}

// The stored zoom is in ten-thousandths: 5000 gives 0.5, which shows half the extent, so twice as
// large. A missing key gives 0, and callers that divide by the factor check for that.
double Tomography3DController::zoomF() const
{
    const kv::Value* z = param.find("zoom");
    return z ? z->doubleValue() * 0.0001 : 0;
}

void Tomography3DController::storePreference()
{
    // Keys are removed from a deep copy, so the open window keeps its own shift, depth and zoom.
    kv::Value pref = param.deepCopy().withMutability(true);
    for (const char* k : {"shiftX", "shiftY", "backForth", "zoom"})
        pref.remove(k);
    Pref(kv::Value("Tomography3D")).setValue(pref);
}

// Runs in two parts: everything that reads the image's state or `param` is gathered first, then a
// background job samples from those copies. Both ways out call `finishCalc`, including the one
// without an image.
void Tomography3DController::calc_mainbody()
{
    SeqImage* im = image();
    if (!im) {
        finishCalc();
        return;
    }
    const double zf = zoomF();
    const double L = obliqueShiftLimit(zf > 0 ? zf : 1);
    // The limited values are written back, so the shift view and the next drag start from what is
    // really shown.
    for (const char* k : {"shiftX", "shiftY"})
        param.set(k, kv::Value(std::clamp(doubleParam(k), -L, L)));
    const int P = im->displayMode() == 5 ? 1 : std::max(1, im->displayChannelCount());
    // One panel's size in pixels: a view of 600 x 400 with two stacked channels gives 600 x 200,
    // and s is 200.
    const int Wv = int(viewBounds().s.x), Hv = int(viewBounds().s.y / P);
    const double s = std::min(Wv, Hv);
    m = obliqueViewToCube(doubleParam("rotate1"), doubleParam("rotate2"), zf, doubleParam("shiftX"),
                          doubleParam("shiftY"), doubleParam("backForth"));
    // Uncalibrated images count as 1 per pixel and per z step, so the proportions stay defined.
    const double pw = im->scaleBar.pixelSizeUm > 0 ? im->scaleBar.pixelSizeUm : 1;
    const double zs = im->planeCount >= 2 && im->zStepUm > 0 ? im->zStepUm : 1;
    ObliqueVolume vol;
    // Binning enlarges the pixel: 0.1 um with a bin of 2 gives 0.2.
    vol.vx = pw * img_bin.x;
    vol.vy = pw * im->pixelAspectRatio * img_bin.y;
    vol.vz = zs;
    vol.w = std::abs(subrect.s.x);
    vol.h = std::abs(subrect.s.y);
    vol.slices = int(im->planeCount);
    const Mat4d Mc = obliqueCalcMatrix(m, vol, s);
    // Screen pixels per image pixel along x. For s 500, zf 0.5, `lmax()` 100 and vx 0.2 it is 2; a
    // zero zoom or extent gives 1.
    scaleMag = zf > 0 && vol.lmax() > 0 ? s / zf / vol.lmax() * vol.vx : 1;
    // A rough calculation takes a single layer whatever the thickness, to stay quick while the
    // user is dragging or turning.
    const int T = calcRough ? 1 : std::max(1, int(doubleParam("thickness", 1)));
    showProgress(true, 0.01);
    // The planes the slice reads, taken on the main thread.
    struct PanelSource {
        ObliqueSource src;
        std::vector<const void*> planes;
    };
    // Shared with the job, which outlives this call. The vector gets its final size here and must
    // not grow later, because each `plane` function keeps a pointer to the `planes` list of its
    // element.
    auto sources = std::make_shared<std::vector<PanelSource>>(std::size_t(std::clamp(panelN, 1, 4)));
    for (std::size_t p = 0; p < sources->size(); ++p) {
        PanelSource& ps = (*sources)[p];
        // The same channel lookup as in `drawSlices`, so each panel is drawn with the range and
        // colours of the channel it was sampled from.
        const int c = std::max(0, im->displayModeChannels(im->displayMode(), int(p)).first);
        // Full-resolution planes are read on demand, as the samples reach them.
        ps.planes.resize(actuallyHiRes ? 0 : std::size_t(std::max<std::int64_t>(1, im->planeCount)));
        for (std::size_t z = 0; z < ps.planes.size(); ++z)
            ps.planes[z] = im->correctedFramePixels(im->currentFrame, c, 0, std::int64_t(z));
        ps.src.pixelType = im->pixelType_();
        ps.src.x0 = subrect.left();
        ps.src.y0 = subrect.top();
        ps.src.w = vol.w;
        ps.src.h = vol.h;
        ps.src.slices = vol.slices;
        const std::vector<const void*>* planes = &ps.planes;
        if (actuallyHiRes)
            ps.src.plane = [im, c, f = im->currentFrame, n = im->planeCount](int z) -> const void* {
                return z >= 0 && z < n ? hiResFramePixels(*im, f, c, 0, z) : nullptr;
            };
        else
            ps.src.plane = [planes](int z) {
                return z >= 0 && std::size_t(z) < planes->size() ? (*planes)[std::size_t(z)] : nullptr;
            };
    }
    const bool sorted = actuallyHiRes;
    kv::dispatch::globalAsync([this, sources, Mc, Wv, Hv, T, sorted] {
        // Lets one job run at a time; a newer one waits here until the previous has finished.
        std::lock_guard calc(calcLock);
        std::vector<std::vector<double>> planes(sources->size());
        // Each panel writes only its own entry of `planes`, so the parallel part needs no lock.
        kv::dispatch::parallelFor(sources->size(), [&](std::size_t p) {
            sampleObliqueSlice(Mc, Wv, Hv, T, (*sources)[p].src, sorted, planes[p], &abortBackgroundCalcFlag);
        });
        // An aborted job may have filled its planes only partly, so they are dropped and the last
        // complete slice stays on screen.
        if (!abortBackgroundCalcFlag) {
            std::lock_guard lk(screenBufLock);
            screenBuf = std::move(planes);
            screenW = Wv;
            screenH = Hv;
        }
        finishCalc();
    });
}

// Empty because `paintPane` draws the slice itself with its own painter after calling `drawView`.
void Tomography3DController::drawView_mainbody() {}

void Tomography3DController::setNeedsDisplay()
{
    if (Tomography3DWindowNS* w = window()) {
        w->main->update();
        w->orientation->update();
        w->shift->update();
    }
}

void Tomography3DController::awakeFromNib_mainbody()
{
    if (frame_ && image())
        frame_->setWindowTitle(QString::fromStdString("tomography: " + image()->title));
}

void Tomography3DController::mouseDragged_mainbody(vec2<double> p, unsigned modifiers)
{
    // Drags in the orientation view go to the base class; those in the other two change the shift.
    if (dragView == 1) {
        Display3DSkelton::mouseDragged_mainbody(p, modifiers);
        return;
    }
    const double dx = p.x - ms0.x, dy = p.y - ms0.y;
    // The distance in pixels that counts as a shift of 1. In the slice view it is the width, so 50
    // pixels of 500 add 0.1. In the shift view it is the box's side, so the box follows the mouse:
    // 30 pixels with a side of 60 add 0.5.
    double e = window() ? window()->main->width() : viewBounds().s.x;
    if (dragView == 2 && window())
        e = std::min(window()->shift->width(), window()->shift->height()) * zoomF();
    // A zero width or zoom would make the division below meaningless, so the shift stays as it is.
    if (e == 0)
        return;
    param.set("shiftX", kv::Value(shift0.x + dx / e));
    param.set("shiftY", kv::Value(shift0.y + dy / e));
}

bool Tomography3DController::capturePicture(std::vector<std::uint8_t>& rgb, int& w, int& h)
{
    Tomography3DWindowNS* win = window();
    // Gives false when there is no window; otherwise the picture has the current size of the slice
    // view.
    return win && rgbRowsOf(win->slicePicture(win->main->size()), rgb, w, h);
}

void Tomography3DController::showWindow()
{
    // A second call leaves the existing window alone, and none is opened once the destructor has
    // begun.
    if (frame_ || disposing())
        return;
    auto* w = new Tomography3DWindowNS(this);
    adoptFrame(w);
    w->show();
    // Read after `show`, when the layout has given the slice view its real size. `awakeFromNib`
    // comes last because the title needs the frame.
    setViewBounds(rectT<double>(0, 0, w->main->width(), w->main->height()));
    awakeFromNib();
}

void installTomography3D()
{
    // Shared by both ways of opening the viewer. Null parameters are passed on as a null pointer,
    // meaning no archived state. There is no `windowT` to hand back, so the result is null.
    auto make = [](SeqImage& seq, const kv::Value& parameters) -> windowT* {
        new Tomography3DController(&seq, parameters.isNull() ? nullptr : &parameters);
        return nullptr;
    };
    SeqImage::dependantClasses()["Tomography3DController"] = make;
    setImageCommandAction(31149, [make](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        // The command works on sequences only; another kind of image gives 270 and opens nothing.
        if (!seq)
            return 270;
        make(*seq, kv::Value());
        return 0;
    });
    // A slice through a z-stack: two slices at least.
    imageCommandTable()[31149].validate = [](BioImage& im, kv::host::MenuItem*) {
        return dynamic_cast<SeqImage*>(&im) && im.planeCount >= 2 ? 0 : 1;
    };
}
