// The grid overlay of an image window.
#include "image/document/BioImageShowGrid.h"

#include <algorithm>
#include <cmath>

#include "foundation/Pref.h"
#include "foundation/drawing.h"
#include "foundation/windowT.h"
#include "image/document/BioImageScale.h"
#include "image/document/BioImageView.h"
#include "platform/canvas.h"
#include "platform/dialogHost.h"
#include "platform/format.h"
#include "platform/host.h"
#include "platform/status.h"

std::function<std::string(BioImageView&)> BioImageShowGrid::viewToolTip;
std::function<void(BioImageView&, const std::string&)> BioImageShowGrid::setViewToolTip;

namespace {

enum : long { cursorOpenHand = 8003, cursorClosedHand = 8006, cursorRotate = 8040, cursorUpDown = 18005 };

// The dialog's own fields beside the fixed items 2, 3 and 4.
enum : long { tagColumns = 5, tagRows = 6, tagMarkSize = 7, tagWithLine = 8, tagColour = 9 };

constexpr const char* prefColN = "BioImageShowGrid_ColN";
constexpr const char* prefRowN = "BioImageShowGrid_RowN";
constexpr const char* prefDotSize = "BioImageShowGrid_DotSize";
constexpr const char* prefColor = "BioImageShowGrid_Color";
constexpr const char* prefInterval = "BioImageShowGrid_Interval";
constexpr const char* prefWithLine = "BioImageShowGrid_WithLine";

kv::Value colourValue(const kv::Color& c)
{
    kv::Value v = kv::Value::array();
    for (double x : {c.red, c.green, c.blue, c.alpha})
        v.append(kv::Value(x));
    return v;
}

kv::Color colourOf(const kv::Value& v, const kv::Color& fallback)
{
    if (!v.isArray() || v.size() < 3)
        return fallback;
    return {v.at(0).doubleValue(), v.at(1).doubleValue(), v.at(2).doubleValue(),
            v.size() >= 4 ? v.at(3).doubleValue() : 1.0};
}

kv::Value pointValue(vec2<double> p) { return kv::Value(stringf("{%g, %g}", p.x, p.y)); }

vec2<double> pointOf(const kv::Value& v)
{
    double x = 0, y = 0;
    if (const std::string* s = v.asString())
        if (std::sscanf(s->c_str(), "{%lf, %lf}", &x, &y) == 2)
            return {x, y};
    return {0, 0};
}

double micronsPerPixel(const BioImage* im) { return im ? double(im->scaleBar.pixelSizeUm) : 0; }

vec2<double> asDouble(vec2<std::int32_t> p) { return {double(p.x), double(p.y)}; }

double distanceBetween(vec2<double> a, vec2<double> b) { return std::hypot(a.x - b.x, a.y - b.y); }

} // namespace

double gridDragInterval(double interval0, vec2<double> centre, vec2<double> start, vec2<double> now)
{
    const double dx = centre.x - now.x, dy = centre.y - now.y;
    const double D = std::trunc(std::sqrt(std::trunc(dx * dx + dy * dy)));
    const double d0 = distanceBetween(centre, start);
    return d0 > 0 ? interval0 * D / d0 : interval0;
}

BioImageShowGrid::BioImageShowGrid(BioImage* image) : BioImageMouseHandling(image)
{
    delegate = this;
    shift = {25, 25};
    setupWithPref();
}

std::unique_ptr<BioImageShowGrid> BioImageShowGrid::initWithCoder(const kv::Value& keys)
{
    std::unique_ptr<BioImageShowGrid> g(new BioImageShowGrid());
    g->colN = keys.get("colN").intValue();
    g->rowN = keys.get("rowN").intValue();
    g->withLine = keys.get("withLine").boolValue();
    g->rotationRad = keys.get("rotationRad").doubleValue();
    g->interval = keys.get("interval").doubleValue();
    g->markSize = keys.get("markSize").doubleValue();
    g->shift = pointOf(keys.get("shift"));
    g->color = colourOf(keys.get("color"), g->color);
    return g;
}

kv::Value BioImageShowGrid::encodeWithCoder() const
{
    kv::Value d = kv::Value::dictionary();
    d.set("colN", kv::Value(colN));
    d.set("rowN", kv::Value(rowN));
    d.set("withLine", kv::Value(withLine));
    d.set("rotationRad", kv::Value(rotationRad));
    d.set("interval", kv::Value(interval));
    d.set("markSize", kv::Value(markSize));
    d.set("shift", pointValue(shift));
    d.set("color", colourValue(color));
    return d;
}

void BioImageShowGrid::setupWithPref()
{
    colN = Pref(kv::Value(prefColN)).intValue(3);
    rowN = Pref(kv::Value(prefRowN)).intValue(3);
    markSize = Pref(kv::Value(prefDotSize)).doubleForKey(5);
    color = colourOf(Pref(kv::Value(prefColor)).value(colourValue({1, 0, 0, 1})), {1, 0, 0, 1});
    interval = Pref(kv::Value(prefInterval)).doubleForKey(100);
    withLine = Pref(kv::Value(prefWithLine)).boolForKey(false);
}

vec2<double> BioImageShowGrid::transformTo(vec2<double> g) const
{
    const vec2<double> c{interval / 2 * (colN - 1), interval / 2 * (rowN - 1)};
    const double x = g.x - c.x, y = g.y - c.y;
    const double cs = std::cos(rotationRad), sn = std::sin(rotationRad);
    return {shift.x + c.x + x * cs - y * sn, shift.y + c.y + x * sn + y * cs};
}

matTb<vec2<double>> BioImageShowGrid::dots() const
{
    const std::int32_t w = std::max(colN, 0), h = std::max(rowN, 0);
    matTb<vec2<double>> m(w, h, true);
    for (std::int32_t j = 0; j < h; ++j) {
        vecT<vec2<double>> row = m.row(j);
        for (std::int32_t i = 0; i < w; ++i)
            *row.at(i) = transformTo({i * interval, j * interval});
    }
    return m;
}

int BioImageShowGrid::testMouse(vec2<double> p)
{
    const double t = 0.7 * markSize;
    const matTb<vec2<double>> d = dots();
    if (colN <= 0 || rowN <= 0 || !d.data())
        return 0;
    auto at = [&](std::int32_t i, std::int32_t j) { return *d.row(j).at(i); };
    for (std::int32_t j = 0; j < rowN; ++j)
        for (std::int32_t i = 0; i < colN; ++i)
            if (distanceBetween(at(i, j), p) < t)
                return 1;
    for (std::int32_t i = 0; i < colN; ++i) {
        const vec2<double> a = at(i, 0), b = at(i, rowN - 1);
        if (distanceToSegment(p.x, p.y, a.x, a.y, b.x, b.y) < t)
            return 2;
    }
    for (std::int32_t j = 0; j < rowN; ++j) {
        const vec2<double> a = at(0, j), b = at(colN - 1, j);
        if (distanceToSegment(p.x, p.y, a.x, a.y, b.x, b.y) < t)
            return 2;
    }
    return 0;
}

unsigned BioImageShowGrid::heldModifiers() const { return kv::host::modifierFlags(); }

long BioImageShowGrid::cursor() const
{
    const unsigned m = heldModifiers();
    if (m & kv::host::ModShift)
        return cursorUpDown;
    if (m & kv::host::ModOption)
        return cursorRotate;
    return cursorOpenHand;
}

std::string BioImageShowGrid::intervalAndAngleString() const
{
    const double um = micronsPerPixel(img());
    const std::string spacing = um > 0 ? stringf("%.1f µm", interval * um) : stringf("%d", int(interval));
    return stringf("interval: %s, angle:%.1f˚", spacing.c_str(), rotationRad * 180 / M_PI);
}

std::string BioImageShowGrid::toolTipText() const
{
    return stringf("grid (%s): drag to move; shift key to change interval; option key to rotate, right click "
                   "(control+click) to show grid menu",
                   intervalAndAngleString().c_str());
}

void BioImageShowGrid::drawInImage(kv::Canvas& c, vec2<double> offset)
{
    const BioImage* im = img();
    const double z = im ? im->zoomPercent : 100, a = im ? im->aspectPercent : 100;
    const matTb<vec2<double>> d = dots();
    if (colN <= 0 || rowN <= 0 || !d.data())
        return;
    auto toView = [&](std::int32_t i, std::int32_t j) {
        const vec2<double> p = *d.row(j).at(i);
        return vec2<double>{p.x * z / 100 + offset.x, p.y * z / 100 * a / 100 + offset.y};
    };
    kv::CanvasStateScope scope(c);
    c.setFillColor(color);
    c.setStrokeColor(color);
    kv::CanvasPath marks;
    for (std::int32_t j = 0; j < rowN; ++j)
        for (std::int32_t i = 0; i < colN; ++i) {
            const vec2<double> p = toView(i, j);
            marks.addEllipse({p.x - markSize / 2, p.y - markSize / 2, markSize, markSize});
        }
    c.fillPath(marks);
    if (!withLine)
        return;
    kv::CanvasPath lines;
    for (std::int32_t i = 0; i < colN; ++i) {
        const vec2<double> p = toView(i, 0), q = toView(i, rowN - 1);
        lines.moveTo(p.x, p.y);
        lines.lineTo(q.x, q.y);
    }
    for (std::int32_t j = 0; j < rowN; ++j) {
        const vec2<double> p = toView(0, j), q = toView(colN - 1, j);
        lines.moveTo(p.x, p.y);
        lines.lineTo(q.x, q.y);
    }
    c.setLineWidth(1);
    c.strokePath(lines);
}

bool BioImageShowGrid::mouseMovedInImage(vec2<double> pixel)
{
    BioImageView* v = view();
    const bool hit = testMouse(pixel) != 0;
    const std::string text = toolTipText();
    static std::string savedToolTip;  // the view's own tip while the grid's is shown
    if (hit) {
        if (prevCursor < 0 && v)
            prevCursor = v->cursorId();
        setCursor(cursor());
        if (v && viewToolTip && setViewToolTip && viewToolTip(*v) != text) {
            savedToolTip = viewToolTip(*v);
            setViewToolTip(*v, text);
        }
    } else {
        if (v && viewToolTip && setViewToolTip && viewToolTip(*v) == text)
            setViewToolTip(*v, savedToolTip);
        if (prevCursor >= 0) {
            setCursor(prevCursor);
            prevCursor = -1;
        }
    }
    return hit;
}

void BioImageShowGrid::flagsChanged(unsigned)
{
    if (BioImageView* v = view())
        mouseMovedInImage(asDouble(v->mousePixpos()));
}

vec2<double> BioImageShowGrid::pointerPixel() const
{
    BioImageView* v = view();
    return v ? asDouble(v->viewpos2pixpos(v->mouseLocation(), v->mouseDownPanelID()).first) : dragPos0;
}

bool BioImageShowGrid::mouseDownInImage(vec2<double> p)
{
    dragging = testMouse(p) != 0;
    if (dragging) {
        setCursor(cursorClosedHand);
        dragPos0 = p;
        shift0 = shift;
        interval0 = interval;
        rotationRad0 = rotationRad;
    }
    return dragging;
}

bool BioImageShowGrid::mouseDraggedInImage()
{
    if (!dragging)
        return false;
    const vec2<double> P = pointerPixel();
    const vec2<double> half{(colN - 1) / 2.0, (rowN - 1) / 2.0};
    const vec2<double> C{shift0.x + interval0 * half.x, shift0.y + interval0 * half.y};
    const unsigned m = heldModifiers();
    if (m & kv::host::ModShift) {
        interval = gridDragInterval(interval0, C, dragPos0, P);
        shift = {shift0.x - (interval - interval0) * half.x, shift0.y - (interval - interval0) * half.y};
    } else if (m & kv::host::ModOption) {
        rotationRad = rotationRad0 + std::atan2(P.y - C.y, P.x - C.x) - std::atan2(dragPos0.y - C.y, dragPos0.x - C.x);
    } else {
        shift = {shift0.x + P.x - dragPos0.x, shift0.y + P.y - dragPos0.y};
    }
    if (BioImage* im = img())
        im->setNeedsDisplayInRect(nullptr);
    return true;
}

bool BioImageShowGrid::mouseUpInImage()
{
    const bool was = dragging;
    if (was) {
        setCursor(cursor());
        dragging = false;
    }
    return was;
}

void BioImageShowGrid::adjustContextualMenu(void* menu)
{
    // The item goes to the image's grid command, which runs this grid's dialog
    // as shown and removes the grid when the dialog answers no.
    if (auto* m = static_cast<kv::host::Menu*>(menu))
        m->insertItem(0, stringf("Grid (%s)..", intervalAndAngleString().c_str()), "menuAction:", "", 31012, 0);
}

void BioImageShowGrid::gridAction()
{
    BioImage* im = img();
    if (!doDialog(true) && im) {
        setImg(nullptr);
        im->showGrid.reset();  // destroys this grid
    }
}

bool BioImageShowGrid::doDialog(bool shown)
{
    Pref(kv::Value(prefColN)).setValue(kv::Value(colN));
    Pref(kv::Value(prefRowN)).setValue(kv::Value(rowN));
    Pref(kv::Value(prefDotSize)).setValue(kv::Value(markSize));
    Pref(kv::Value(prefColor)).setValue(colourValue(color));
    Pref(kv::Value(prefInterval)).setValue(kv::Value(interval));
    Pref(kv::Value(prefWithLine)).setValue(kv::Value(withLine));

    windowT dialog;
    if (dialog.loadNibWindow("BioImageShowGrid") != 0 || !dialog.hasController())
        return false;
    BioImage* im = img();
    const double um = micronsPerPixel(im);
    dialog.setItemString(3, um > 0 ? "µm" : "px");
    if (shown)
        dialog.setItemString(2, "Erase");
    dialog.setItemText(4, "%.1f", um > 0 ? interval * um : interval);
    dialog.setItemInteger(tagColumns, colN);
    dialog.setItemInteger(tagRows, rowN);
    dialog.setItemText(tagMarkSize, "%g", markSize);
    dialog.setItemInteger(tagWithLine, withLine ? 1 : 0);
    kv::Color chosen = color;

    kv::host::DialogHost* host = kv::host::dialogHost();
    kv::host::Window* parent = im ? im->window() : nullptr;
    const bool sheet = host && parent && dialog.window();
    if (sheet)
        host->beginSheet(dialog.window(), parent);
    long tag = 0;
    for (;;) {
        tag = dialog.modalLoop(false);
        if (tag == 1 || tag == 2 || tag == 0)
            break;
        if (tag == tagColour && pickOverlayColor) {
            const std::array<std::uint16_t, 3> now{std::uint16_t(chosen.red * 65535), std::uint16_t(chosen.green * 65535),
                                                   std::uint16_t(chosen.blue * 65535)};
            if (auto c = pickOverlayColor(now))
                chosen = {(*c)[0] / 65535.0, (*c)[1] / 65535.0, (*c)[2] / 65535.0, 1.0};
        }
    }
    if (tag == 1 && host && dialog.window())
        host->makeFirstResponderSelf(dialog.window());
    if (tag == 1) {
        auto number = [&](long t, double fallback, double lo, double hi) {
            const double v = dialog.itemDoubleValue(t);
            return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
        };
        double spacing = number(4, interval, -134217727.0, 134217727.0);
        if (um > 0)
            spacing /= um;
        Pref(kv::Value(prefInterval)).setValue(kv::Value(spacing));
        Pref(kv::Value(prefColN)).setValue(kv::Value(int(number(tagColumns, colN, 1, 10000))));
        Pref(kv::Value(prefRowN)).setValue(kv::Value(int(number(tagRows, rowN, 1, 10000))));
        Pref(kv::Value(prefDotSize)).setValue(kv::Value(number(tagMarkSize, markSize, 0, 1000)));
        Pref(kv::Value(prefWithLine)).setValue(kv::Value(dialog.isItemChecked(tagWithLine)));
        Pref(kv::Value(prefColor)).setValue(colourValue(chosen));
        setupWithPref();
        // The grid starts at the middle of what is visible.
        if (im && im->imageViewCore) {
            const rectT<double> r = im->imageViewCore->visibleRect();
            vec2<double> pixel;
            if (im->viewPointToPixel({(r.left() + r.right()) / 2, (r.top() + r.bottom()) / 2}, nullptr, &pixel, nullptr,
                                     nullptr) == 0)
                shift = pixel;
        }
    }
    if (sheet)
        host->endSheet(dialog.window());
    if (tag == 1 && im)
        im->setNeedsDisplayInRect(nullptr);
    return tag == 1;
}
