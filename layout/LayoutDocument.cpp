/*
 * Holds a layout's elements in drawing order, later ones on top, and carries out the changes to
 * them. Files, links, text and pasteboard content become elements and join through addElements,
 * which ties them to the layout, asks for a redraw and marks the document dirty. The page
 * functions divide the plane into pages of one size: setupPageMap works out which are in use, and
 * the functions that hand out page rectangles read that map, so it must be current when they run.
 * A layout can exist without a view, so calls to the view are guarded.
 */
#include "layout/LayoutDocument.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <utility>

#include "containers/clampedCast.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/rtf.h"
#include "layout/LayoutHost.h"
#include "platform/fileIO.h"
#include "platform/status.h"
#include "platform/tempFolder.h"
#include "platform/url.h"

namespace fs = std::filesystem;

namespace {

// Whether the name's extension is that of a picture kind the system reads
// (its pasteboard type "image/<kind>"), or of a PDF document.
bool isPictureFileName(const std::string& name)
{
    std::string ext = kv::pathExtensionOf(name);
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext.empty())
        return false;
    if (ext == "pdf")
        return true;
    // The two short extensions are spelled out because the comparison below is with type names
    // such as "image/jpeg" and "image/tiff".
    if (ext == "jpg")
        ext = "jpeg";
    else if (ext == "tif")
        ext = "tiff";
    // Without a host the type list is empty, and PDF is the one kind still recognised.
    const LayoutHost* h = layoutHost();
    const std::vector<std::string> types = h ? h->readableImageTypes() : std::vector<std::string>();
    return std::find(types.begin(), types.end(), "image/" + ext) != types.end();
}

LayoutRect normalized(const LayoutRect& r)
{
    return {r.minX(), r.minY(), std::abs(r.width), std::abs(r.height)};
}

LayoutRect unionRect(const LayoutRect& a, const LayoutRect& b)
{
    // A rectangle without size still counts: its position stretches the union.
    const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    const double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

bool intersects(const LayoutRect& a, const LayoutRect& b)
{
    // The comparisons are strict, so rectangles that merely touch do not intersect. An element
    // ending exactly on a page border does not reach the next page.
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

LayoutRect intersection(const LayoutRect& a, const LayoutRect& b)
{
    const double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
    const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    // Rectangles apart from each other give a size of 0, not a negative one.
    return {x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
}

// The left and right ends of what a convex outline covers between the heights
// y0 and y1 (y0 < y1): from its corners within them and the points where its
// sides cross them. Left above right when it covers nothing there.
std::pair<double, double> xRangeInStrip(const std::array<LayoutPoint, 4>& outline, double y0, double y1)
{
    // Starting from reversed infinities leaves left above right when no point is taken, which
    // setupPageMap turns into an empty run of columns.
    double left = INFINITY, right = -INFINITY;
    auto take = [&](double x) {
        left = std::min(left, x);
        right = std::max(right, x);
    };
    for (std::size_t k = 0; k < outline.size(); ++k) {
        const LayoutPoint a = outline[k], b = outline[(k + 1) % outline.size()];
        if (a.y >= y0 && a.y <= y1)
            take(a.x);
        // A side from (0, 0) to (10, 20) crosses y = 5 at x = 0 + 10 * 5 / 20 = 2.5. The strict
        // test leaves out level sides, so the division is never by zero; corners on the border are
        // taken above.
        for (const double y : {y0, y1})
            if (std::min(a.y, b.y) < y && y < std::max(a.y, b.y))
                take(a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y));
    }
    return {left, right};
}

LayoutRect grown(const LayoutRect& r, double d)
{
    // Made upright first, so that a rectangle with a negative size grows outwards too.
    const LayoutRect n = normalized(r);
    return {n.x - d, n.y - d, n.width + 2 * d, n.height + 2 * d};
}

} // namespace

LayoutController::LayoutController() = default;

LayoutController::~LayoutController()
{
    // The undo actions hold references to elements, removed ones included, so they go first. The
    // temporary folder goes last, once the controller has let go of the elements whose files may
    // lie in it.
    undoManager.removeAllActions();
    elements.clear();
    removeTempFolder();
}

// ---------------------------------------------------------------- settings

vec2<double> LayoutController::spacing()
{
    return Pref("LayoutSpacing").pointForKey(vec2<double>{20, 20});
}

void LayoutController::setSpacing(vec2<double> s)
{
    // Stored as text such as {20, 20}, which spacing() reads back as a point; %g keeps six
    // significant digits.
    Pref("LayoutSpacing").setValue(kv::Value(stringf("{%g, %g}", s.x, s.y)));
}

bool LayoutController::isAppendHorizontal()
{
    return Pref("LayoutIsAppendHorizontal", true).boolForKey(true);
}

void LayoutController::setIsAppendHorizontal(bool on)
{
    Pref("LayoutIsAppendHorizontal").setValue(kv::Value(on));
}

// ---------------------------------------------------------------- geometry

void LayoutController::setZoom(double z)
{
    // NaN, either infinity and values below 0.01 all become 0.01; larger finite values stop at
    // 100.
    if (!std::isfinite(z) || z < 0.01)
        z = 0.01;
    zoom_ = std::min(z, 100.0);
    if (view)
        view->setScale(zoom_);
    // Reported as a whole percentage, cut and not rounded: a zoom of 1.255 shows as 125.
    if (showZoom)
        showZoom(long(zoom_ * 100));
    if (view) {
        view->setNeedsDisplayAll();
        view->adjustFrameSize();
    }
}

void LayoutController::invalidate(const LayoutRect& r) const
{
    if (view)
        view->setNeedsDisplay(r);
}

// Finds the place for the next automatically placed element by looking at those placed before it.
// Horizontally the flow goes right along a row, then to a new row, then to the next page;
// vertically it goes down a column, then to a new column, then to the page below. Elements with
// autoPosition off are not considered. The result is the rectangle on the layout; moving the view
// and adding a page title are side effects.
LayoutRect LayoutController::calcAutomaticPosWithSize(kv::CanvasSize size, const std::string& pageTitle)
{
    // Content is shown at 37 percent of its size: 1000 by 500 becomes 370 by 185.
    LayoutRect res{0, 0, size.width * 0.37, size.height * 0.37};
    // The margin is a twentieth of the page on each side, which leaves nine tenths of it for
    // content.
    const double mx = kPageWidth / 20, my = kPageHeight / 20;
    LayoutRect area{mx, my, kPageWidth - 2 * mx, kPageHeight - 2 * my};
    const bool horiz = isAppendHorizontal();
    const vec2<double> sp = spacing();
    int highest = -1;
    const LayoutElement *A = nullptr, *B = nullptr, *C = nullptr, *D = nullptr;
    for (const LayoutElementRef& e : elements) {
        if (!e->autoPosition)
            continue;
        const LayoutRect& r = e->destRect;
        // The page is taken from the element's far edge, so one that crosses a border counts for
        // the page it ends on.
        const int page = horiz ? int(r.maxX() / kPageWidth) : int(r.maxY() / kPageHeight);
        // A higher page than seen so far starts the search afresh: the area moves there and this
        // element becomes all four marks, so that A to D are set before the comparisons below use
        // them.
        if (page > highest) {
            highest = page;
            if (horiz)
                area.x = page * kPageWidth + mx;
            else
                area.y = page * kPageHeight + my;
            A = B = C = D = e.get();
            continue;
        }
        if (horiz) {
            // A becomes the element reaching furthest down, below which a new row starts; C the
            // one with the lowest top, beside which the row goes on. Equal heights are settled by
            // the right edge.
            if (r.maxY() > A->destRect.maxY() || (r.maxY() == A->destRect.maxY() && r.maxX() > A->destRect.maxX()))
                A = e.get();
            if (r.minY() > C->destRect.minY() || (r.minY() == C->destRect.minY() && r.maxX() > C->destRect.maxX()))
                C = e.get();
        } else {
            // The same with the axes exchanged: B reaches furthest right and gives the next column
            // its place, while D begins furthest right and has the current column's end below it.
            if (r.maxX() > B->destRect.maxX() || (r.maxX() == B->destRect.maxX() && r.maxY() > B->destRect.maxY()))
                B = e.get();
            if (r.minX() > D->destRect.minX() || (r.minX() == D->destRect.minX() && r.maxY() > D->destRect.maxY()))
                D = e.get();
        }
    }
    // Set when the element is the first on its page; an element that joins a page in use brings no
    // title.
    bool titleDue = false;
    if (highest == -1) {
        res.x = area.x;
        res.y = area.y + 27;
        titleDue = true;
    } else if (horiz) {
        // With C ending at x = 240 and a spacing of 20, the element goes to x = 260, level with
        // C's top.
        res.x = C->destRect.maxX() + sp.x;
        res.y = C->destRect.minY();
        if (res.maxX() > area.maxX()) {
            res.x = area.x;
            res.y = A->destRect.maxY() + sp.y;
            if (res.maxY() > area.maxY()) {
                // The area's right edge plus two margins is its left edge moved by exactly one
                // page width, so the next page's content starts at the same distance from its
                // border.
                area.x = area.maxX() + 2 * mx;
                res.x = area.x;
                res.y = area.y + 27;
                titleDue = true;
            }
        }
    } else {
        res.x = D->destRect.minX();
        res.y = D->destRect.maxY() + sp.y;
        if (res.maxY() > area.maxY()) {
            res.x = B->destRect.maxX() + sp.x;
            res.y = area.y;
            if (res.maxX() > area.maxX()) {
                area.y = area.maxY() + 2 * my;
                res.x = area.x;
                res.y = area.y + 27;
                titleDue = true;
            }
        }
    }
    // The view moves only when the place lies wholly outside its frame; a partly visible place
    // leaves it where it is.
    if (view && !intersects(res, view->frame()))
        view->setFrameOrigin({area.x, area.y});
    if (titleDue && !pageTitle.empty() && view && view->inWindow())
        setPageTitle(pageTitle, int(area.x / kPageWidth), int(area.y / kPageHeight));
    return res;
}

void LayoutController::setPageTitle(const std::string& title, int column, int row)
{
    kv::TextAttributes a;
    a.font = kv::Font{"Helvetica", 12, true, false};
    const kv::AttributedString s(title, a);
    const kv::CanvasSize t = measureLayoutText(s);
    const kv::CanvasSize size{t.width + 10, t.height};
    // Places the text against the right side of the page: it begins its own width plus 20 before
    // the border. The box is 10 wider than the text, so it ends 10 short of the border.
    const LayoutPoint where{column * kPageWidth + kPageWidth - 20 - t.width, row * kPageHeight + 10};
    // A title must not take part in the automatic placement, or the next element would be lined up
    // with it.
    if (LayoutElementRef e = addText(nullptr, &s, where, &size))
        e->autoPosition = false;
}

LayoutRect LayoutController::totalArea() const
{
    // An empty layout gets a size of 1 by 1, so that the print area below comes out as one page
    // and not as none.
    if (elements.empty())
        return {0, 0, 1, 1};
    // Each element as it is drawn, turned about its centre.
    LayoutRect u = normalized(elements.front()->effectiveDestRect());
    for (const LayoutElementRef& e : elements)
        u = unionRect(u, e->effectiveDestRect());
    return u;
}

LayoutRect LayoutController::printAreaInSheetsizeUnit() const
{
    const LayoutRect t = totalArea();
    // Counted in pages, rounded outwards. Content from 0.2 to 1.4 page widths gives x 0 and width
    // 2; content starting at -0.3 begins on page -1, so page indexes may be negative.
    const double ox = std::floor(t.minX() / kPageWidth), oy = std::floor(t.minY() / kPageHeight);
    return {ox, oy, std::ceil(t.maxX() / kPageWidth) - ox, std::ceil(t.maxY() / kPageHeight) - oy};
}

LayoutRect LayoutController::printedRect() const
{
    const LayoutRect p = printAreaInSheetsizeUnit();
    return {p.x * kPageWidth, p.y * kPageHeight, p.width * kPageWidth, p.height * kPageHeight};
}

std::int64_t LayoutController::pageNumber(double page)
{
    // The bounds turn infinite ends into finite numbers and leave room for the origin to be
    // subtracted without overflow.
    return clampedCast<std::int64_t>(std::clamp(page, -1e15, 1e15));
}

void LayoutController::setupPageMap()
{
    // Rebuilds the map from nothing. Its origin is the first page of the print area, so bit (0, 0)
    // may stand for a page left of or above zero. Nothing in the element functions here refreshes
    // it, so it must be built again after a change before pages are read from it.
    const LayoutRect p = printAreaInSheetsizeUnit();
    const std::int64_t ox = pageNumber(p.x), oy = pageNumber(p.y);
    pageMapOrigin[0] = ox;
    pageMapOrigin[1] = oy;
    // A layout never spans more pages than this; a stray element far away does
    // not make a map of millions of pages.
    const int w = int(std::clamp<std::int64_t>(pageNumber(p.width), 0, 4096));
    const int h = int(std::clamp<std::int64_t>(pageNumber(p.height), 0, 4096));
    pageMap.width = w;
    pageMap.height = h;
    pageMap.bits.assign(std::size_t(w) * std::size_t(h), false);
    // A column or row of the map, kept within 0 ... limit.
    auto onMap = [](double page, std::int64_t origin, int limit) {
        // The result may equal the limit because it also serves as the end of a half-open range; a
        // range outside the map shrinks to nothing.
        return int(std::clamp<std::int64_t>(pageNumber(page) - origin, 0, limit));
    };
    // An empty layout is its first page, blank: it shows as a page to fill.
    if (elements.empty() && w > 0 && h > 0)
        pageMap.bits.front() = true;
    for (const LayoutElementRef& e : elements) {
        // The pages the element covers as it is drawn: turned, a long element
        // crosses other pages than its upright rectangle, and of the pages
        // under its turned bounds only those its outline reaches into.
        const std::array<LayoutPoint, 4> outline = e->turnedCorners();
        const LayoutRect r = e->effectiveDestRect();
        const int r0 = onMap(std::floor(r.minY() / kPageHeight), oy, h);
        const int r1 = onMap(std::ceil(r.maxY() / kPageHeight), oy, h);
        for (int j = r0; j < r1; ++j) {
            const double top = double(j + oy) * kPageHeight;
            // Each row of pages is measured by itself, so a slanted element marks just the columns
            // its outline reaches at that height. If it reaches none, left is infinite and becomes
            // w, right becomes 0, and nothing is filled.
            const auto [left, right] = xRangeInStrip(outline, top, top + kPageHeight);
            const int c0 = onMap(std::floor(left / kPageWidth), ox, w);
            const int c1 = onMap(std::ceil(right / kPageWidth), ox, w);
            // whole runs of a row at a time: a large element covers every page of the map
            if (c0 < c1) {
                const auto row = pageMap.bits.begin() + std::ptrdiff_t(std::size_t(j) * std::size_t(w));
                std::fill(row + c0, row + c1, true);
            }
        }
    }
}

int LayoutController::usedPageCount()
{
    // Rebuilds the map before counting, so after this call the page rectangles can be read.
    setupPageMap();
    return int(std::count(pageMap.bits.begin(), pageMap.bits.end(), true));
}

std::vector<LayoutRect> LayoutController::usedPageRects() const
{
    std::vector<LayoutRect> pages;
    // Goes row by row from the left, the order rectForPage counts in and usedPagesOfElements
    // relies on for its indexes.
    for (int j = 0; j < pageMap.height; ++j)
        for (int i = 0; i < pageMap.width; ++i)
            if (pageMap.at(i, j))
                pages.push_back({double(i + pageMapOrigin[0]) * kPageWidth,
                                 double(j + pageMapOrigin[1]) * kPageHeight, kPageWidth, kPageHeight});
    return pages;
}

// Builds the relation between elements and used pages in both directions; the page map must be
// current. The pages of element n are pages[first[n]] up to, but not including, pages[first[n +
// 1]], and elements[k] lists the elements on page k. If element 0 lies on pages 0 and 1 and
// element 1 on page 1, first is {0, 2, 3}, pages {0, 1, 1} and elements {{0}, {0, 1}}.
LayoutController::UsedPages LayoutController::usedPagesOfElements() const
{
    UsedPages u;
    u.rects = usedPageRects();
    // The index in rects of each used page of the map (rects holds them row
    // by row, as the map's bits lie).
    std::vector<std::uint32_t> indexOf(pageMap.bits.size());
    // Numbers the used pages in the order of the bits: with bits 1, 0, 1 the third page gets index
    // 1, its position in rects.
    std::uint32_t used = 0;
    for (std::size_t b = 0; b < pageMap.bits.size(); ++b)
        if (pageMap.bits[b])
            indexOf[b] = used++;
    u.elements.resize(u.rects.size());
    u.first.reserve(elements.size() + 1);
    u.pages.reserve(elements.size());
    const std::int64_t ox = pageMapOrigin[0], oy = pageMapOrigin[1];
    // The columns (or rows) of the map whose pages the span from lo to hi may
    // reach, one more each side than its ends divided by the page size.
    const auto onMap = [](double lo, double hi, double size, std::int64_t origin, int count) {
        // The extra page at either end allows for rounding in the division; the intersects test
        // below decides which candidates count.
        const std::int64_t a = pageNumber(std::floor(lo / size)) - origin - 1;
        const std::int64_t b = pageNumber(std::ceil(hi / size)) - origin + 1;
        return std::pair<int, int>(int(std::clamp<std::int64_t>(a, 0, count)), int(std::clamp<std::int64_t>(b, 0, count)));
    };
    for (std::size_t n = 0; n < elements.size(); ++n) {
        u.first.push_back(std::uint32_t(u.pages.size()));
        const LayoutRect r = elements[n]->effectiveDestRect();
        const auto [c0, c1] = onMap(r.minX(), r.maxX(), kPageWidth, ox, pageMap.width);
        const auto [r0, r1] = onMap(r.minY(), r.maxY(), kPageHeight, oy, pageMap.height);
        for (int j = r0; j < r1; ++j)
            for (int i = c0; i < c1; ++i) {
                if (!pageMap.at(i, j))
                    continue;
                // Each page as its own rectangle, as rects holds it.
                const std::uint32_t k = indexOf[std::size_t(j) * std::size_t(pageMap.width) + std::size_t(i)];
                // This tests the upright bounds of a turned element, not its outline, so a page
                // used by another element can be listed for this one although its outline misses
                // it.
                if (!intersects(r, u.rects[k]))
                    continue;
                u.pages.push_back(k);
                u.elements[k].push_back(std::uint32_t(n));
            }
    }
    // A closing entry, so that the last element has an end to its range as well.
    u.first.push_back(std::uint32_t(u.pages.size()));
    return u;
}

// Pages count from 1 over the used pages of the map. A number outside them gives the 1 by 1
// rectangle at the origin.
LayoutRect LayoutController::rectForPage(int n)
{
    int k = 0;
    for (int j = 0; j < pageMap.height; ++j)
        for (int i = 0; i < pageMap.width; ++i)
            if (pageMap.at(i, j) && ++k == n)
                return {double(i + pageMapOrigin[0]) * kPageWidth, double(j + pageMapOrigin[1]) * kPageHeight,
                        kPageWidth, kPageHeight};
    return {0, 0, 1, 1};
}

// ---------------------------------------------------------------- elements

bool LayoutController::contains(const LayoutElement* e) const
{
    return indexOf(e) >= 0;
}

int LayoutController::indexOf(const LayoutElement* e) const
{
    // Compares addresses, not contents, and takes time in proportion to the number of elements.
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (elements[i].get() == e)
            return int(i);
    return -1;
}

// Turns a plain pointer into a shared reference that keeps the element alive; null when the
// element is not on this layout.
LayoutElementRef LayoutController::refOf(const LayoutElement* e) const
{
    const int i = indexOf(e);
    return i < 0 ? nullptr : elements[std::size_t(i)];
}

// A null element is ignored, and the answer is 0 in that case too.
int LayoutController::addElement(const LayoutElementRef& e, bool updateTotalRect, bool resetWrittenTime, bool addUndo)
{
    if (e)
        addElements({e}, updateTotalRect, resetWrittenTime, addUndo);
    return 0;
}

void LayoutController::addElements(const std::vector<LayoutElementRef>& list, bool updateTotalRect,
                                   bool resetWrittenTime, bool addUndo)
{
    // The pages before and after are taken once for the whole list, and only
    // for a canvas to redraw: each is a walk over every element, so that a
    // walk per element made reading a large layout quadratic.
    const LayoutRect before = view ? printedRect() : LayoutRect{};
    std::optional<LayoutRect> added;
    for (const LayoutElementRef& e : list) {
        if (!e)
            continue;
        // Needed for an element that was made elsewhere or comes back through undo.
        e->layout = this;
        if (resetWrittenTime)
            e->writtenTime = LayoutElement::currentTime();
        // Joining at the end of the list puts the element on top of the others.
        elements.push_back(e);
        // removeElement raises this flag. Clearing it here means that an element brought back by
        // undo no longer asks for its file to be deleted when it goes.
        e->deleteFileOnDeallocFlag = false;
        const LayoutRect r = grown(e->destRect, 2);
        added = added ? unionRect(*added, r) : r;
        if (addUndo) {
            // One action per element; the reference it captures keeps the element alive for as
            // long as the action exists.
            undoManager.registerUndo(this, [this, e] { removeElement(e); });
            undoManager.setActionName("new element");
        }
    }
    // A list of nothing but nulls changes nothing and does not mark the document dirty.
    if (!added)
        return;
    if (updateTotalRect && view)
        view->adjustFrameSize();
    invalidate(*added);
    if (view) {
        const LayoutRect after = printedRect();
        if (intersects(before, after))
            invalidate(intersection(before, after));
    }
    isDirty = true;
}

bool LayoutController::removeElement(const LayoutElementRef& e)
{
    const int i = e ? indexOf(e.get()) : -1;
    // An element that is not on the layout or whose grace period has expired stays as it is;
    // callers that remove many must expect some to remain.
    if (i < 0 || e->gracePeriodForLabnoteExpired())
        return false;
    // The action holds the element while it is off the layout. It adds with undo on, so undoing a
    // removal registers the next removal, which is what redo runs.
    undoManager.registerUndo(this, [this, e] { addElement(e, false, false, true); });
    undoManager.setActionName("delete element");
    invalidate(grown(e->destRect, 2));
    elements.erase(elements.begin() + i);
    // The file outlives the removal, since undo may still need it; the flag takes effect when the
    // last reference to the element is gone.
    e->deleteFileOnDeallocFlag = true;
    if (view)
        view->adjustFrameSize();
    // Losing the last element makes the file invalid, except for a layout that says it has a file
    // window.
    if (elements.empty() && !(isFileWindow && isFileWindow()))
        isFileValid = false;
    isDirty = true;
    return true;
}

// Gives list[i] the rectangle rects[i]; an element without a partner gets an empty one. The undo
// action is this same function with the old rectangles, which in turn registers the way forward
// again.
void LayoutController::changeShape(const std::vector<LayoutElementRef>& list, const std::vector<LayoutRect>& rects)
{
    std::vector<LayoutElementRef> changed;
    std::vector<LayoutRect> old;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const LayoutElementRef& e = list[i];
        // Skipped elements do not shift the pairing, since i runs over the original list, while
        // changed and old grow together for the undo.
        if (!e || !contains(e.get()) || e->gracePeriodForLabnoteExpired())
            continue;
        changed.push_back(e);
        old.push_back(e->destRect);
        // Redrawn at the old place here and at the new one after the change; without the first,
        // the old picture would stay on the canvas.
        invalidate(grown(e->effectiveDestRect(), 2));
        e->setDestRect(i < rects.size() ? rects[i] : LayoutRect{});
        invalidate(grown(e->effectiveDestRect(), 2));
    }
    if (view)
        view->adjustFrameSize();
    isDirty = true;
    if (!changed.empty()) {
        undoManager.registerUndo(this, [this, changed, old] { changeShape(changed, old); });
        undoManager.setActionName("shape/location change");
    }
}

LayoutElementRef LayoutController::whichElement(LayoutPoint p, double margin) const
{
    // Both passes go from the top down. Selected elements are tried first, so one that lies
    // beneath others can still be taken hold of.
    for (auto it = elements.rbegin(); it != elements.rend(); ++it)
        if ((*it)->isSelected() && (*it)->testPos(p, margin))
            return *it;
    for (auto it = elements.rbegin(); it != elements.rend(); ++it)
        if ((*it)->testPos(p, margin))
            return *it;
    return nullptr;
}

void LayoutController::removeTempFolder()
{
    if (tempFolder.empty())
        return;
    std::error_code ec;
    // An error is ignored here; the name is forgotten either way, so storageFolder can make a new
    // folder later.
    fs::remove_all(tempFolder, ec);
    tempFolder.clear();
}

// The staging folder comes first, then the saved package if it exists as a folder, then the
// temporary one. Without create the answer is empty when none of them is there; it is also empty
// when a temporary folder cannot be made.
std::string LayoutController::storageFolder(bool create)
{
    if (!stagingFolder_.empty())
        return stagingFolder_;
    std::error_code ec;
    if (!url_.empty() && fs::is_directory(url_, ec))
        return url_;
    if (tempFolder.empty() && create) {
        // A folder of this process alone, made in one step in the user's private
        // temporary folder: no other running copy can pick or remove it.
        const std::string base = kv::userTemporaryFolder();
        if (base.empty())
            return {};
        std::string pattern = base + "/kelv layout temp folder XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so it needs a writable,
        // zero-terminated copy of the pattern.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()))
            tempFolder = buf.data();
    }
    return tempFolder;
}

std::vector<LayoutElementRef> LayoutController::selectedElements() const
{
    // Callers get a list of their own and may remove elements from the layout while going through
    // it.
    std::vector<LayoutElementRef> out;
    for (const LayoutElementRef& e : elements)
        if (e->isSelected())
            out.push_back(e);
    return out;
}

// ---------------------------------------------------------------- content

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string firstLink(const std::string& s)
{
    // The schemes are tried in this order over the whole text, so an https link wins over an http
    // link that stands before it. The link ends at white space, a double quote or an angle
    // bracket.
    for (const char* scheme : {"https://", "http://", "file://"}) {
        const std::size_t at = s.find(scheme);
        if (at == std::string::npos)
            continue;
        std::size_t end = at;
        while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end])) && s[end] != '"' && s[end] != '<' &&
               s[end] != '>')
            ++end;
        return s.substr(at, end - at);
    }
    return {};
}

// A text on a layout is laid out in lines whenever it is added, resized or
// its font changes; beyond these bounds that takes seconds (far more for
// texts whose every character has attributes of its own, or whose words are
// so long that the line breaker, whose time grows with the square of a word's
// length, must cut them), so longer texts are refused.
constexpr std::size_t mostLayoutTextRuns = 10000;
constexpr std::size_t mostLayoutTextCharacters = 1000000;
constexpr std::size_t mostLayoutWordCharacters = 1000;
// Rich-text files hold pictures and tables besides their text: the file may be
// much larger than its text, up to this.
constexpr std::int64_t mostRichTextBytes = std::int64_t(64) << 20;

enum class LayoutTextFit { Fits, TooLarge, WordTooLong };

LayoutTextFit layoutTextFit(const kv::AttributedString& s)
{
    // The number of runs is checked first, which refuses a heavily split text without walking
    // through its characters.
    if (s.runs().size() > mostLayoutTextRuns)
        return LayoutTextFit::TooLarge;
    std::size_t characters = 0, word = 0, longestWord = 0;
    for (const kv::TextRun& r : s.runs())
        for (const char c : r.text) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character and are passed over, so a
            // two-byte letter counts once.
            if ((static_cast<unsigned char>(c) & 0xC0) == 0x80)
                continue;
            ++characters;
            // The count is not reset between runs: a word whose letters have different attributes
            // is still one word to the line breaker.
            word = std::isspace(static_cast<unsigned char>(c)) ? 0 : word + 1;
            longestWord = std::max(longestWord, word);
        }
    if (characters > mostLayoutTextCharacters)
        return LayoutTextFit::TooLarge;
    return longestWord > mostLayoutWordCharacters ? LayoutTextFit::WordTooLong : LayoutTextFit::Fits;
}

// Says why a text (what, e.g. the quoted file name) gives no element.
void refuseLayoutText(const std::string& what, LayoutTextFit why)
{
    if (why == LayoutTextFit::WordTooLong)
        alertf(nullptr, false,
               "%@ cannot be shown on a layout: a word of a text on a layout has at most %d characters without a "
               "space.",
               what, int(mostLayoutWordCharacters));
    else
        alertf(nullptr, false,
               "%@ is too large to be shown on a layout: a text on a layout has at most %d characters in %d runs of "
               "attributes.",
               what, int(mostLayoutTextCharacters), int(mostLayoutTextRuns));
}

// Whether the text can be shown on a layout; when not, the user is told why.
bool fitsLayoutText(const kv::AttributedString& s, const std::string& what)
{
    const LayoutTextFit fit = layoutTextFit(s);
    if (fit != LayoutTextFit::Fits)
        refuseLayoutText(what, fit);
    return fit == LayoutTextFit::Fits;
}

// Why a text file dropped on a layout gives nothing to read: a pipe, a folder
// or a rich-text package without its text.
void refuseUnreadableText(const std::string& path, const std::string& readPath)
{
    const std::string name = kv::lastPathComponent(path);
    if (readPath != path && std::filesystem::is_directory(path))
        alertf(nullptr, false, "\"%@\" cannot be shown: the rich-text package holds no readable %@.", name,
               kv::lastPathComponent(readPath));
    else {
        kv::notAFileRefused(path);
        alertf(nullptr, false, "%@", lastErrorMessage());
    }
}

// The link a text is made of, when the whole text (but for white space around
// it) is that one link.
std::string wholeLink(const std::string& s)
{
    const std::string link = firstLink(s);
    if (link.empty())
        return {};
    const std::size_t from = s.find_first_not_of(" \t\r\n\f\v");
    const std::size_t to = s.find_last_not_of(" \t\r\n\f\v");
    // The link must fill the text from its first to its last visible character: a link with blanks
    // around it qualifies, but a word before it makes the whole a plain text.
    return from != std::string::npos && s.compare(from, to + 1 - from, link) == 0 ? link : std::string();
}

} // namespace

// Chooses the element by extension: rich and plain text become text, a picture dropped with Shift
// and Option an image, and the rest a stored file or a movie. Null means nothing was made. An
// element that is returned has not necessarily joined the layout, since one whose file could not
// be stored comes back as well.
LayoutElementRef LayoutController::addContentOfURL(const std::string& path, LayoutPoint location, unsigned modifiers,
                                                   bool reachedByLink)
{
    if (path.empty())
        return nullptr;
    const std::string ext = lower(kv::pathExtensionOf(path));
    const std::string name = kv::lastPathComponent(path);
    // The content of a text file is its text: a link in it is text too. Only
    // a file that holds nothing but one link gives what the link names, and
    // that once (what a followed link reaches is taken as it is).
    auto addFileText = [&](const kv::AttributedString& text, bool isAttributed) -> LayoutElementRef {
        // Following a link sets reachedByLink for the next call. Without this stop, a text file
        // holding the link to itself would be opened again without end.
        if (!reachedByLink)
            if (const std::string link = wholeLink(text.string()); !link.empty())
                return addLink(link, location);
        if (!fitsLayoutText(text, "\"" + name + "\""))
            return nullptr;
        return addElementFromString(text, isAttributed, location, false);
    };
    if (ext == "rtf" || ext == "rtfd") {
        // A rich-text package keeps its text in TXT.rtf.
        const std::string readPath = ext == "rtfd" ? path + "/TXT.rtf" : path;
        std::vector<std::uint8_t> bytes;
        const int st = kv::readWholeFile(readPath, bytes, mostRichTextBytes);
        // Preset for a file over the byte limit: EFBIG skips the parsing and reaches the switch
        // with this value, so the user gets the same refusal as for too much text.
        kv::rtf::Reading how = kv::rtf::Reading::TooLarge;
        std::optional<kv::AttributedString> text;
        if (st == 0)
            text = kv::rtf::toAttributedString(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &how, mostLayoutTextRuns);
        else if (st != EFBIG) {
            refuseUnreadableText(path, readPath);
            return nullptr;
        }
        switch (how) {
        case kv::rtf::Reading::Whole: break;
        case kv::rtf::Reading::Cut:
            alertf(nullptr, false, "\"%@\" ends before its rich text is closed: only the text up to the cut is shown.",
                   name);
            break;
        case kv::rtf::Reading::TooLarge: refuseLayoutText("\"" + name + "\"", LayoutTextFit::TooLarge); return nullptr;
        case kv::rtf::Reading::TooDeep:
            alertf(nullptr, false, "\"%@\" nests its groups more than %d deep and cannot be shown as rich text.",
                   name, int(kv::rtf::mostGroupDepth));
            return nullptr;
        case kv::rtf::Reading::NotRtf:
            alertf(nullptr, false, "\"%@\" is not a rich text (RTF) document.", name);
            return nullptr;
        }
        return addFileText(*text, true);
    }
    if (ext == "txt") {
        std::vector<std::uint8_t> bytes;
        // The limit here is on bytes, 64 * 1048576 = 67108864; the limit on characters is checked
        // after reading, in addFileText.
        if (const int st = kv::readWholeFile(path, bytes, 64 << 20); st != 0) {
            refuseUnreadableText(path, path);
            return nullptr;
        }
        // An empty text file adds nothing, and no message is shown.
        if (bytes.empty())
            return nullptr;
        return addFileText(kv::AttributedString(std::string(bytes.begin(), bytes.end())), false);
    }
    const unsigned shiftOption = kv::host::ModShift | kv::host::ModOption;
    // Both keys must be down. If the picture cannot be read, control falls through and the file is
    // placed like one of another kind.
    if ((modifiers & shiftOption) == shiftOption && (ext == "jpeg" || ext == "jpg" || ext == "tiff" || ext == "tif"))
        if (LayoutHost* h = layoutHost())
            if (LayoutImage img = h->readPicture(path)) {
                auto e = std::make_shared<LayoutElementImage>(this);
                e->url = kv::fileUrl(path);
                const kv::CanvasSize s = pictureSize(img);
                e->destRect = {location.x, location.y, s.width * 0.37, s.height * 0.37};
                // The element keeps the picture, so that its record carries it
                // and the layout shows it again when the file is gone.
                e->setImgae(std::move(img));
                addElement(e);
                return e;
            }
    std::shared_ptr<LayoutElementFile> e;
    if (ext == "mp4" || ext == "avi" || ext == "mov" || ext == "qt")
        e = std::make_shared<LayoutElementMovie>(this);
    else
        e = std::make_shared<LayoutElementFile>(this);
    e->destRect = {location.x, location.y, 100, 20};
    // A web archive is always copied in: one that cannot be is never placed.
    if (e->putFile(path, (modifiers & kv::host::ModOption) != 0) != 0 && (!e->isAlias() || ext == "webarchive"))
        return e; // the file could not be stored: the element never joins
    addElement(e);
    // A local page is stored as itself and shows its picture once loaded.
    if (ext == "html" || ext == "htm")
        e->captureWebPage();
    // A picture file whose picture cannot be read is placed as a file icon,
    // and the user is told why, as for a stored or a pasted picture.
    if (!e->image && !e->fileHoldsImage && isPictureFileName(name)) {
        // The picture is read again merely to learn the reason; with no fault reported there is no
        // message.
        std::string fault;
        pictureOfFile(path, fault);
        if (!fault.empty())
            alertf(nullptr, false, "The picture \"%@\" cannot be read: %@. It is placed as a file icon.", name, fault);
    }
    return e;
}

LayoutElementRef LayoutController::addLink(const std::string& link, LayoutPoint location)
{
    // A file link gives the content of the file it names, marked as reached by a link. An address
    // that yields no path goes on to become a link element.
    if (link.rfind("file://", 0) == 0)
        if (const std::optional<std::string> p = kv::filePathOfUrl(kv::Url{link, {}}))
            return addContentOfURL(*p, location, 0, true);
    // A web page: shown by its address until its capture has come in (and
    // when it does not).
    auto e = std::make_shared<LayoutElementFile>(this);
    e->url = kv::Url{link, {}};
    e->originalFilename = link;
    kv::TextAttributes a;
    a.font = kv::Font{"Helvetica", 12, false, true};
    const kv::CanvasSize t = measureLayoutText(kv::AttributedString(link, a));
    // The height is at least 18: a text 14 high is raised to 16 and gets 2 more.
    e->destRect = {location.x, location.y, t.width + 16 + 20, std::max(16.0, t.height) + 2};
    addElement(e);
    if (e->isWeb())
        e->captureWebPage();
    return e;
}

LayoutElementRef LayoutController::addElementFromString(const kv::AttributedString& s, bool isAttributed,
                                                        LayoutPoint location, bool followLink)
{
    const std::string plain = s.string();
    // With followLink the first link in the text takes the place of the whole text; the words
    // around it are dropped. File contents come with it off, so their links stay text.
    if (followLink)
        if (const std::string link = firstLink(plain); !link.empty())
            return addLink(link, location);
    if (!fitsLayoutText(s, "The text"))
        return nullptr;
    kv::CanvasSize size;
    if (isAttributed) {
        // Text with attributes is measured against the page width less 40, so long lines wrap;
        // plain text below is measured in the default font without a given width.
        const kv::CanvasSize m = measureLayoutText(s, kPageWidth - 40);
        size = {std::abs(m.width) + 20, std::abs(m.height)};
        return addText(nullptr, &s, location, &size);
    }
    kv::TextAttributes a;
    a.font = LayoutElementText::defaultFont();
    size = measureLayoutText(kv::AttributedString(plain, a));
    size.width += 4;
    return addText(&plain, nullptr, location, &size);
}

LayoutElementRef LayoutController::addGroup(const std::vector<LayoutElementRef>& list)
{
    if (list.empty())
        return nullptr;
    // Takes the list as it is: unlike group_, it neither checks that the elements are on this
    // layout nor registers an ungroup action.
    auto g = std::make_shared<LayoutElementGroup>(this);
    for (const LayoutElementRef& e : list)
        g->member.push_back(e);
    g->destRect = g->calcBounds();
    addElement(g);
    return g;
}

LayoutElementRef LayoutController::addImage(LayoutImage image, const LayoutPoint* at, const std::string& pageTitle,
                                            bool autoPositionElement, std::optional<kv::Url> url, std::int64_t fpos,
                                            const std::string& dataid, bool asJpeg)
{
    auto e = std::make_shared<LayoutElementFile>(this, std::move(image), at, pageTitle, autoPositionElement,
                                                 std::move(url), fpos, dataid, asJpeg);
    addElement(e);
    return e;
}

LayoutElementRef LayoutController::addText(const std::string* plain, const kv::AttributedString* attributed,
                                           LayoutPoint where, const kv::CanvasSize* size)
{
    // Callers pass either the plain or the attributed text and null for the other; a null size
    // leaves the choice to the element.
    auto e = std::make_shared<LayoutElementText>(this, plain, attributed, where, size);
    addElement(e);
    return e;
}

LayoutElementRef LayoutController::addDraw(const std::shared_ptr<LayoutElementDraw>& e, bool autoPos)
{
    LayoutPoint offset{};
    // A path of fewer than two elements is not placed automatically and keeps the coordinates it
    // was drawn with.
    if (autoPos && e->path.elements().size() >= 2) {
        const LayoutRect b = e->path.bounds();
        // The size is divided by 0.37 because calcAutomaticPosWithSize multiplies by it: a drawing
        // 74 wide is passed as 200 and gets a place 74 wide.
        const LayoutRect placed = calcAutomaticPosWithSize({b.width / 0.37, b.height / 0.37}, {});
        offset = {placed.x - b.x, placed.y - b.y};
    }
    e->setupDestRect(offset);
    addElement(e);
    return e;
}

LayoutElementRef LayoutController::addCircleAt(LayoutPoint p)
{
    auto e = std::make_shared<LayoutElementDraw>(this);
    // The point is the centre of the circle, not its corner; addBoxAt treats it the same way.
    e->path.addEllipse({p.x - 50, p.y - 50, 100, 100});
    e->autoPosition = false;
    return addDraw(e, false);
}

LayoutElementRef LayoutController::addBoxAt(LayoutPoint p)
{
    auto e = std::make_shared<LayoutElementDraw>(this);
    e->path.addRect({p.x - 50, p.y - 50, 100, 100});
    e->autoPosition = false;
    return addDraw(e, false);
}

LayoutElementRef LayoutController::addLineAt(LayoutPoint p)
{
    auto e = std::make_shared<LayoutElementLine>(this);
    // The line ends 20 short of the next multiple of 283. From x = 300 the remainder is 17, the
    // length 283 - 17 - 20 = 246 and the end 546, which is 2 * 283 - 20.
    const double r = std::fmod(p.x, 283.0);
    e->path.moveTo(p.x, p.y);
    e->path.lineTo(p.x + (283 - r - 20), p.y);
    e->autoPosition = false;
    return addDraw(e, false);
}

LayoutElementRef LayoutController::addRightArrowAt(LayoutPoint p)
{
    LayoutElementRef e = addLineAt(p);
    // The cast holds because addLineAt returns the LayoutElementLine it made.
    static_cast<LayoutElementLine&>(*e).arrowAtEnd = true;
    return e;
}

LayoutElementRef LayoutController::addBothArrowAt(LayoutPoint p)
{
    LayoutElementRef e = addLineAt(p);
    static_cast<LayoutElementLine&>(*e).arrowAtEnd = true;
    static_cast<LayoutElementLine&>(*e).arrowAtStart = true;
    return e;
}

namespace {

std::string dateText(bool date, bool time)
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char b[128];
    // The month name and the form of the time follow the program's locale. With neither part asked
    // for, the time is given.
    const char* f = date && time ? "%b %e, %Y, %X" : date ? "%b %e, %Y" : "%X";
    std::strftime(b, sizeof b, f, &tm);
    return b;
}

} // namespace

LayoutElementRef LayoutController::addDateTimeAt(LayoutPoint p)
{
    const std::string s = dateText(true, true);
    return addText(&s, nullptr, p, nullptr);
}

LayoutElementRef LayoutController::addDateAt(LayoutPoint p)
{
    const std::string s = dateText(true, false);
    return addText(&s, nullptr, p, nullptr);
}

LayoutElementRef LayoutController::addTimeAt(LayoutPoint p)
{
    const std::string s = dateText(false, true);
    return addText(&s, nullptr, p, nullptr);
}

// ---------------------------------------------------------------- commands

void LayoutController::select(const std::vector<LayoutElementRef>& list)
{
    // The list replaces the selection instead of adding to it.
    deSelectAll();
    for (const LayoutElementRef& e : list)
        e->setSelected(true);
}

void LayoutController::deSelectAll()
{
    for (const LayoutElementRef& e : elements)
        if (e->isSelected())
            e->setSelected(false);
}

void LayoutController::removeSelectedElements()
{
    // The group makes the removals one undo step. Elements that removeElement refuses stay on the
    // layout, here and in clear().
    undoManager.beginGrouping();
    for (const LayoutElementRef& e : selectedElements())
        removeElement(e);
    undoManager.endGrouping();
    if (view)
        view->setNeedsDisplayAll();
}

void LayoutController::clear()
{
    undoManager.beginGrouping();
    // Walks a copy, because removeElement takes entries out of the list being cleared.
    const std::vector<LayoutElementRef> all = elements;
    for (const LayoutElementRef& e : all)
        removeElement(e);
    undoManager.endGrouping();
    if (view)
        view->setNeedsDisplayAll();
}

int LayoutController::group_(const std::vector<LayoutElementRef>& list)
{
    // Elements that are locked by the expired grace period or not on this layout are left out. The
    // remaining ones must number at least two, or 256 is returned and nothing changes.
    std::vector<LayoutElementRef> free;
    for (const LayoutElementRef& e : list)
        if (!e->gracePeriodForLabnoteExpired() && contains(e.get()))
            free.push_back(e);
    if (free.size() < 2)
        return 256;
    undoManager.beginGrouping();
    auto g = std::make_shared<LayoutElementGroup>(this);
    for (const LayoutElementRef& e : free)
        g->append(e);
    addElement(g);
    undoManager.registerUndo(this, [this, g] { ungroup_(g); });
    undoManager.setActionName("ungroup");
    undoManager.endGrouping();
    if (view)
        view->adjustFrameSize();
    return 0;
}

int LayoutController::ungroup_(const LayoutElementRef& e)
{
    auto g = std::dynamic_pointer_cast<LayoutElementGroup>(e);
    if (!g || e->gracePeriodForLabnoteExpired() || !contains(e.get()))
        return 256;
    undoManager.beginGrouping();
    deSelectAll();
    const std::vector<LayoutElementRef> members = g->member;
    // The members join without an undo action of their own, since the group_ action below is their
    // way back, and they keep their written time.
    addElements(members, true, false, false);
    for (const LayoutElementRef& m : members)
        m->setSelected(true);
    if (view)
        view->adjustFrameSize();
    undoManager.registerUndo(this, [this, members] { group_(members); });
    undoManager.setActionName("group");
    // The group is looked up after the members were added; they joined at the end, so its position
    // did not move.
    const int i = indexOf(g.get());
    if (i >= 0) {
        invalidate(grown(g->destRect, 2));
        elements.erase(elements.begin() + i);
    }
    undoManager.endGrouping();
    isDirty = true;
    return 0;
}

// Types 0 to 3 align the left, top, right and bottom edges. The first two go to the smallest edge
// among the selected elements, the others to the largest.
void LayoutController::align_(int type)
{
    const std::vector<LayoutElementRef> sel = selectedElements();
    if (sel.empty() || type < 0 || type > 3)
        return;
    auto edge = [type](const LayoutRect& r) {
        return type == 0 ? r.minX() : type == 1 ? r.minY() : type == 2 ? r.maxX() : r.maxY();
    };
    double target = edge(sel.front()->destRect);
    for (const LayoutElementRef& e : sel)
        target = (type < 2) ? std::min(target, edge(e->destRect)) : std::max(target, edge(e->destRect));
    std::vector<LayoutElementRef> list;
    std::vector<LayoutRect> rects;
    for (const LayoutElementRef& e : sel) {
        // Elements already in line are left out, so the undo step holds just those that move, and
        // a selection in line makes no step at all.
        if (edge(e->destRect) == target)
            continue;
        LayoutRect r = normalized(e->destRect);
        if (type == 0)
            r.x = target;
        else if (type == 1)
            r.y = target;
        else if (type == 2)
            r.x = target - r.width;
        else
            r.y = target - r.height;
        list.push_back(e);
        rects.push_back(r);
    }
    if (!list.empty())
        changeShape(list, rects);
}

void LayoutController::regularInterval_(int alongX)
{
    std::vector<std::pair<double, LayoutElementRef>> c;
    for (const LayoutElementRef& e : selectedElements()) {
        const LayoutRect& r = e->destRect;
        c.push_back({alongX ? r.x + r.width / 2 : r.y + r.height / 2, e});
    }
    // The two outermost elements stay where they are, so at least one more is needed to have
    // something to move.
    if (c.size() <= 2)
        return;
    // The elements keep their order along the axis; the stable sort leaves those with equal
    // centres in layout order.
    std::stable_sort(c.begin(), c.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const double lo = c.front().first, hi = c.back().first;
    // With all centres in one place there is no distance to divide.
    if (!(hi > lo))
        return;
    std::vector<LayoutElementRef> list;
    std::vector<LayoutRect> rects;
    const std::size_t n = c.size();
    for (std::size_t k = n - 2; k >= 1; --k) {
        LayoutRect r = c[k].second->destRect;
        // Spaces the centres and not the gaps: centres at 0, 10 and 100 become 0, 50 and 100,
        // whatever the widths.
        const double centre = lo + double(k) * (hi - lo) / double(n - 1);
        if (alongX)
            r.x = centre - r.width / 2;
        else
            r.y = centre - r.height / 2;
        list.push_back(c[k].second);
        rects.push_back(r);
        if (k == 1)
            break;
    }
    // One call for the whole list makes the move a single undo step.
    changeShape(list, rects);
}

void LayoutController::toFrontSelected(bool front)
{
    // The walk goes over a copy, so a change of order in the list cannot disturb it.
    const std::vector<LayoutElementRef> copy = elements;
    undoManager.beginGrouping();
    for (const LayoutElementRef& e : copy)
        if (e->isSelected()) {
            if (front)
                e->toFront();
            else
                e->toBack();
        }
    undoManager.endGrouping();
    isDirty = true;
}

LayoutRect LayoutController::circumscribingRect(const std::vector<LayoutElementRef>& list)
{
    if (list.empty())
        return {0, 0, 1, 1};
    // Uses the rectangles before turning, unlike totalArea, which takes the turned bounds.
    LayoutRect u = normalized(list.front()->destRect);
    for (const LayoutElementRef& e : list)
        u = unionRect(u, e->destRect);
    return u;
}

void LayoutController::drawElementsImage(kv::Canvas& c, const std::vector<LayoutElementRef>& list)
{
    const LayoutRect u = circumscribingRect(list);
    for (const LayoutElementRef& e : list) {
        // The elements are drawn from copies of their rectangles, moved so that the common corner
        // lies at the origin; the elements keep their places. The order of the list decides what
        // covers what.
        LayoutRect r = e->destRect;
        r.x -= u.x;
        r.y -= u.y;
        e->draw(c, r, true, true, true);
    }
}

// ---------------------------------------------------------------- pasteboard records

std::vector<std::uint8_t> LayoutController::pasteboardRecords(const std::vector<LayoutElementRef>& list)
{
    // Elements no longer on this layout are dropped first, since the count written ahead of the
    // records must match what follows it.
    std::vector<LayoutElementRef> live;
    for (const LayoutElementRef& e : list)
        if (contains(e.get()))
            live.push_back(e);
    if (live.empty())
        return {};
    flatHeapT b;
    flattenBegin(b, 0);
    const std::int32_t n = std::int32_t(live.size());
    packBufferAppendValue(b, n);
    for (const LayoutElementRef& e : live) {
        // The two parts of an element follow each other without a length, so receiveRecords must
        // read them in exactly this order.
        e->flatten(b);
        e->flattenMoreForPasteboard(b);
    }
    const std::int64_t size = flattenedSize(b);
    return std::vector<std::uint8_t>(b.data(), b.data() + size);
}

std::vector<LayoutElementRef> LayoutController::receiveRecords(const std::vector<std::uint8_t>& data,
                                                               const LayoutPoint* at, const LayoutPoint* offset,
                                                               bool fromThisProcess)
{
    std::vector<LayoutElementRef> got;
    // Eight bytes of header and four of the element count must be there before anything is read.
    if (data.size() < 12)
        return got;
    LayoutReader head(data.data(), data.data() + data.size());
    head.int32();
    const std::uint32_t length = std::uint32_t(head.int32());
    // The length in the header limits the records, but not beyond the data at hand: with 100 bytes
    // and a length of 60 the reader sees bytes 8 to 67.
    const std::size_t end = std::min<std::size_t>(data.size(), 8 + std::size_t(length));
    LayoutReader r(data.data() + 8, data.data() + end);
    r.readsNamedPictures = fromThisProcess;
    const std::int32_t n = r.int32();
    // The count comes from the data, so the loop also stops on a read error or when fewer than 28
    // bytes are left; a negative count reads nothing.
    for (std::int32_t i = 0; i < n && r.ok() && r.left() >= 28; ++i) {
        LayoutElementRef e = deflattenLayoutElement(r, this, false, nullptr);
        if (!e)
            break; // records follow each other without lengths: nothing after a refused one can be found
        if (fromThisProcess) {
            e->deflatMoreForPasteboard(r);
        } else if (auto* f = dynamic_cast<LayoutElementFile*>(e.get())) {
            // A file named by another program's records is not copied in.
            r.archivedObject();
            // The archived object above is read although it is not used, because the reader has to
            // pass it to reach the next record.
            f->filenameInPackage.clear();
        }
        got.push_back(e);
    }
    if (got.empty())
        return got;
    // The smallest x and y are the corner of the whole group, so the elements keep their places
    // relative to each other.
    double mx = got.front()->destRect.x, my = got.front()->destRect.y;
    for (const LayoutElementRef& e : got) {
        mx = std::min(mx, e->destRect.x);
        my = std::min(my, e->destRect.y);
    }
    for (const LayoutElementRef& e : got) {
        LayoutRect rr = e->destRect;
        if (at) {
            // Elements at (10, 10) and (30, 50) pasted at (100, 100) land at (100, 100) and (120,
            // 140); an offset is then added on top.
            rr.x += at->x - mx;
            rr.y += at->y - my;
        }
        if (offset) {
            rr.x += offset->x;
            rr.y += offset->y;
        }
        e->writtenTime = LayoutElement::currentTime(); // a pasted element is written now
        e->setDestRect(rr);
    }
    // Added after they have been placed, so the area redrawn is the one where they end up.
    addElements(got, true, true, true);
    if (view)
        view->adjustFrameSize();
    return got;
}

// Tries the forms of the content in turn: records, picture, files, text. A later form is used when
// the earlier ones gave no element, so one thing offered in several forms is placed once. Returns
// the new elements and selects them; the title and the captions above a picture are not among
// them.
std::vector<LayoutElementRef> LayoutController::receivePasteboard(const LayoutPasteboardContent& c,
                                                                  const LayoutPoint* at, const LayoutPoint* offset,
                                                                  const std::string& title)
{
    // Without a given point, the automatic place for a content of 100 by 20 is used.
    LayoutPoint p = at ? *at : [&] {
        const LayoutRect r = calcAutomaticPosWithSize({100, 20}, {});
        return LayoutPoint{r.x, r.y};
    }();
    if (!title.empty()) {
        kv::TextAttributes a;
        a.font = kv::Font{"Helvetica", 12, false, false};
        a.color = kv::Color::black();
        const kv::AttributedString s(title, a);
        const kv::CanvasSize size{kPageWidth, 14};
        addText(nullptr, &s, p, &size);
        // Moves the content below the title line, so p no longer equals the caller's point.
        p.y += 16;
    }
    std::vector<LayoutElementRef> added;
    // Records get a place only if the caller gave one; otherwise they keep their own coordinates
    // and are moved by the offset alone.
    if (!c.records.empty())
        added = receiveRecords(c.records, at ? &p : nullptr, offset, c.recordsFromThisProcess);
    auto textAbove = [&](const std::string& t) {
        if (t.empty())
            return;
        kv::TextAttributes a;
        a.font = LayoutElementText::defaultFont();
        kv::CanvasSize size = measureLayoutText(kv::AttributedString(t, a));
        size.width += 10;
        LayoutElementRef e = addText(&t, nullptr, p, &size);
        // Stacks the captions: one that is 14 high moves the next, or the picture, down by 16.
        p.y += e->destRect.height + 2;
    };
    if (added.empty() && c.image) {
        textAbove(c.dataId);
        textAbove(c.additionalText);
        LayoutElementRef e;
        // A picture with a data id is stored from the pasteboard's own image even when a file
        // comes with it, because the element then carries the id, the data's address and its
        // position. Without an id the first file is placed in its stead.
        if (c.filePaths.empty() || !c.dataId.empty()) {
            e = std::make_shared<LayoutElementFile>(this, c.image, &p, std::string(), true, c.dataUrl, c.fpos, c.dataId,
                                                    c.storeAsJpeg);
            e->additionalData = c.viewerSettings;
            addElement(e);
        } else {
            e = addContentOfURL(c.filePaths.front(), p, c.modifiers);
            if (e)
                e->additionalData = c.viewerSettings;
        }
        if (e)
            added.push_back(e);
    }
    // Tested once, ahead of the loop, so several dropped files are all placed at the same point.
    if (added.empty())
        for (const std::string& f : c.filePaths)
            if (LayoutElementRef e = addContentOfURL(f, p, c.modifiers))
                added.push_back(e);
    // A drop's text is often the address of the file dropped with it: that
    // file has been tried (and, when refused, the user told why) already.
    const std::string link = firstLink(c.text);
    const std::optional<std::string> linked =
        link.rfind("file://", 0) == 0 ? kv::filePathOfUrl(kv::Url{link, {}}) : std::nullopt;
    const bool triedAlready =
        linked && std::find(c.filePaths.begin(), c.filePaths.end(), *linked) != c.filePaths.end();
    if (added.empty() && !c.text.empty() && !triedAlready)
        if (LayoutElementRef e = addElementFromString(kv::AttributedString(c.text), false, p))
            added.push_back(e);
    if (!added.empty()) {
        select(added);
        isDirty = true;
    }
    return added;
}
