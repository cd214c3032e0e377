#include "foundation/KVExtension.h"

#include "foundation/nalvoExtension.h"
#include "platform/status.h"
#include "platform/dialogHost.h"

using kv::host::DialogHost;
using kv::host::View;

namespace {
DialogHost* dh() { return kv::host::dialogHost(); }
} // namespace

long matrixState(View* matrix)
{
    if (!matrix || !dh())
        return 0;
    const auto cells = dh()->subviews(matrix);
    return cells.empty() ? 0 : dh()->state(cells.front());
}

void setMatrixState(View* matrix, long state)
{
    if (!matrix || !dh())
        return;
    const auto cells = dh()->subviews(matrix);
    if (!cells.empty())
        dh()->setState(cells.front(), int(state));
}

long matrixIntegerValue(View* matrix)
{
    if (!matrix || !dh())
        return 0;
    for (View* cell : dh()->subviews(matrix))
        if (dh()->state(cell) == 1)
            return cell->tag();
    return 0;
}

void setMatrixIntegerValue(View* matrix, long tag)
{
    if (!matrix || !dh())
        return;
    for (View* cell : dh()->subviews(matrix))
        dh()->setState(cell, cell->tag() == tag ? 1 : 0);
}

long popUpIntegerValue(View* popUp) { return popUp && dh() ? dh()->integerValue(popUp) : 0; }

void setPopUpIntegerValue(View* popUp, long n)
{
    if (popUp && dh())
        dh()->setIntegerValue(popUp, n);
}

vec2<double> locationInView(const kv::host::Event& e, View* view)
{
    vec2<double> p{e.location.x, e.location.y};
    for (View* v = view; v; v = v->superview()) {
        const kv::host::Rect f = v->frame();
        p.x -= f.x;
        p.y -= f.y;
    }
    return p;
}

bool isLocationInView(const kv::host::Event& e, View* view)
{
    if (!view)
        return false;
    const vec2<double> p = locationInView(e, view);
    const kv::host::Rect f = view->frame();
    const double x0 = std::min(0.0, f.w), x1 = std::max(0.0, f.w);
    const double y0 = std::min(0.0, f.h), y1 = std::max(0.0, f.h);
    return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1;
}

namespace {
// The first UTF-16 unit of a UTF-8 text.
std::uint16_t firstUnit(const std::string& s)
{
    if (s.empty())
        return 0;
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80)
        return b;
    unsigned cp = 0;
    int n = 0;
    if ((b & 0xE0) == 0xC0) {
        cp = b & 0x1F;
        n = 1;
    } else if ((b & 0xF0) == 0xE0) {
        cp = b & 0x0F;
        n = 2;
    } else if ((b & 0xF8) == 0xF0) {
        cp = b & 0x07;
        n = 3;
    } else {
        return 0;
    }
    if (s.size() < std::size_t(n + 1))
        return 0;
    for (int i = 1; i <= n; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(s[std::size_t(i)]) & 0x3F);
    if (cp >= 0x10000)
        return std::uint16_t(0xD800 + ((cp - 0x10000) >> 10)); // the high surrogate
    return std::uint16_t(cp);
}
} // namespace

std::uint16_t keyChar(const kv::host::Event& e)
{
    // Without modifiers: the key's own character code as the host reports it.
    if (e.keyChar)
        return std::uint16_t(e.keyChar);
    return firstUnit(e.characters);
}

std::uint16_t keyCharWithModifiers(const kv::host::Event& e) { return firstUnit(e.characters); }

int viewMessage(View* view, messageT* m)
{
    if (!view || !m)
        return statusNotHandled;
    kv::host::Window* w = view->window();
    if (!w)
        return statusNotHandled;
    return windowMessage(w, m);
}

vec2<double> viewScale(View* view)
{
    if (!view || !dh())
        return {1, 1};
    const kv::host::Point s = dh()->viewScale(view);
    return {s.x, s.y};
}

namespace {
void setOwnScale(View* view, vec2<double> s, bool redisplay)
{
    if (!view || !dh())
        return;
    // The superviews' zoom stays; the view's own makes up the rest.
    const kv::host::Point parent = view->superview() ? dh()->viewScale(view->superview()) : kv::host::Point{1, 1};
    dh()->setViewScale(view, {parent.x != 0 ? s.x / parent.x : s.x, parent.y != 0 ? s.y / parent.y : s.y},
                       redisplay);
}
} // namespace

void setScale(View* view, vec2<double> s) { setOwnScale(view, s, true); }
void setScaleWithoutUpdateDisplay(View* view, vec2<double> s) { setOwnScale(view, s, false); }
void resetScaling(View* view) { setOwnScale(view, {1, 1}, false); }

kv::host::ImageRef makeNSImageAsPDF(View* view)
{
    kv::host::ImageRef image = view ? view->makeImage() : nullptr;
    return image && !image->empty() ? image : nullptr;
}

kv::host::ImageRef makeNSImageAsBitmap(View* view)
{
    return view && dh() ? dh()->makeOwnImage(view) : nullptr;
}

kv::host::ImageRef makeNSImage(View* view)
{
    if (kv::host::ImageRef image = makeNSImageAsPDF(view))
        return image;
    return makeNSImageAsBitmap(view);
}

void copyImage(View* view, const kv::host::PasteboardWriters& pasteboardWriters)
{
    kv::host::Host* h = kv::host::host();
    kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr;
    if (!pb)
        return;
    pb->clear();
    kv::host::PasteboardWriters writers = pasteboardWriters;
    if (writers.empty())
        if (kv::host::ImageRef image = makeNSImage(view); image && !image->empty())
            writers.push_back(kv::host::PasteboardWriter::ofImage(image));
    if (!writers.empty())
        pb->write(writers);
}
