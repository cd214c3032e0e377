#include "layout/LayoutSequence.h"

#include <algorithm>
#include <cmath>

#include "layout/LayoutHost.h"

namespace {

kv::AttributedString textIn(const std::string& s, kv::Font font, bool black)
{
    kv::TextAttributes a;
    a.font = std::move(font);
    if (black)
        a.color = kv::Color::black();
    return kv::AttributedString(s, a);
}

std::shared_ptr<LayoutElementFile> picture(LayoutController& layout, const LayoutImage& image, LayoutPoint at,
                                           const std::optional<kv::Url>& url, std::int64_t fpos,
                                           const std::string& dataId, bool asJpeg, const LayoutRect* dest)
{
    auto e = std::make_shared<LayoutElementFile>(&layout, image, &at, std::string(), true, url, fpos, dataId, asJpeg);
    if (dest)
        e->destRect = *dest;
    layout.addElement(e);
    return e;
}

LayoutRect normalized(const LayoutRect& r)
{
    return {r.minX(), r.minY(), std::fabs(r.width), std::fabs(r.height)};
}

// Where an extent lands inside [lo, lo + len) by an alignment code.
double aligned(double extent, double lo, double len, std::int32_t code)
{
    if (code < 0)
        return lo;
    if (code <= 1)
        return lo + (len - extent) / 2;
    return lo + len - extent;
}

} // namespace

LayoutRect fitRectKeepingAspect(const LayoutRect& source, const LayoutRect& dest, std::int64_t alignment, bool enlarge)
{
    const auto hcode = static_cast<std::int32_t>(static_cast<std::uint64_t>(alignment) & 0xffffffffu);
    const auto vcode = static_cast<std::int32_t>(static_cast<std::uint64_t>(alignment) >> 32);
    const LayoutRect d = normalized(dest);
    const double sw = std::fabs(source.width), sh = std::fabs(source.height);
    LayoutRect r;
    if (enlarge || sw >= d.width) {
        r.x = d.x;
        r.width = d.width;
    } else {
        r.width = sw;
        r.x = aligned(sw, d.x, d.width, hcode);
    }
    if (enlarge || sh >= d.height) {
        r.y = d.y;
        r.height = d.height;
    } else {
        r.height = sh;
        r.y = aligned(sh, d.y, d.height, vcode);
    }
    if (sw <= 0 || sh <= 0)
        return r;
    const double sx = r.width / sw, sy = r.height / sh;
    if (sx > sy) {
        r.width = std::min(sw * sy, d.width);
        r.x = r.width >= d.width ? d.x : aligned(r.width, d.x, d.width, hcode);
    } else if (sy > sx) {
        r.height = std::min(sh * sx, d.height);
        r.y = r.height >= d.height ? d.y : aligned(r.height, d.y, d.height, vcode);
    }
    return r;
}

std::vector<LayoutElementRef> appendSequenceToLayout(LayoutController& layout, const LayoutSequenceContent& c)
{
    std::vector<LayoutElementRef> added;
    const kv::CanvasSize page = LayoutController::singlePageSize();
    const LayoutRect start = layout.calcAutomaticPosWithSize(page, {});
    LayoutPoint p{start.minX(), start.minY()};

    const kv::AttributedString id = textIn(c.dataId.substr(0, 11), kv::Font{"Helvetica", 12, false, false}, true);
    added.push_back(layout.addText(nullptr, &id, p, nullptr));
    p.y += 16;

    added.push_back(picture(layout, c.windowPicture, p, c.url, c.fpos, c.dataId, true, nullptr));
    p.x += pictureSize(c.windowPicture).width * 0.37 + 10;

    for (const LayoutSequenceContent::Plot& plot : c.plots) {
        if (!plot.windowVisible)
            continue;
        const kv::AttributedString title = textIn(plot.title, kv::Font{"Helvetica", 9, false, false}, true);
        const kv::CanvasSize t = measureLayoutText(title);
        const kv::CanvasSize cell{t.width + 10, t.height};
        added.push_back(layout.addText(nullptr, &title, p, &cell));
        p.y += 14;
        added.push_back(picture(layout, plot.picture, p, c.url, c.fpos, c.dataId, false, nullptr));
        p.y += pictureSize(plot.picture).height * 0.37 + 4;
    }
    return added;
}

LayoutPoint appendSequenceToLayoutAsPage(LayoutController& layout, const LayoutSequenceContent& c)
{
    const kv::CanvasSize page = LayoutController::singlePageSize();
    const double W = page.width, H = page.height;
    int col = 0, row = 0;
    if (!layout.elements.empty()) {
        const LayoutRect pa = layout.printAreaInSheetsizeUnit();
        if (LayoutController::isAppendHorizontal())
            col = int(pa.maxX());
        else
            row = int(pa.maxY());
    }
    const LayoutPoint o{col * W, row * H};
    const double bottom = o.y + H;
    layout.setPageTitle(c.fileName + " / " + c.dataId.substr(0, 10), col, row);

    // The window picture left, under the reference picture when there is one.
    const kv::CanvasSize ws = pictureSize(c.windowPicture);
    const double x0 = o.x + 0.05 * W, y0 = o.y + 0.06 * H;
    double w = 0.42 * W;
    double h = ws.width > 0 ? w * ws.height / ws.width : 0;
    LayoutRect win{x0, y0, w, h};
    if (c.referencePicture) {
        const kv::CanvasSize rs = pictureSize(c.referencePicture);
        LayoutRect r = fitRectKeepingAspect({0, 0, rs.width, rs.height}, {x0, y0, 0.42 * W, H}, -1, true);
        win = {x0, r.maxY() + 10, w, h};
        if (win.maxY() >= bottom && r.height + h > 0) {
            const double k = (bottom - r.minY() - 10) / (r.height + h);
            r.width *= k;
            r.height *= k;
            win = {x0, r.maxY() + 10, k * w, k * h};
        }
        picture(layout, c.referencePicture, {r.x, r.y}, c.referenceUrl, c.referenceFpos, c.referenceDataId, true, &r);
    } else if (y0 + h >= bottom && h > 0) {
        const double k = (bottom - y0) / h;
        win.width = w * k;
        win.height = h * k;
    }
    picture(layout, c.windowPicture, {win.x, win.y}, c.url, c.fpos, c.dataId, true, &win);

    // The comment at the top right, as tall as it needs within its box.
    LayoutRect box{o.x + 0.52 * W, o.y + 0.05 * H, 0.46 * W, 0.3 * H};
    const kv::AttributedString info = textIn(c.commentText, kv::Font{"Times New Roman", 8, false, false}, false);
    if (!c.commentText.empty()) {
        const kv::CanvasSize t = measureLayoutText(info, box.width);
        box.width = std::min(box.width, t.width);
        box.height = std::min(box.height, t.height);
        const kv::CanvasSize size{box.width, box.height};
        layout.addText(nullptr, &info, {box.x, box.y}, &size);
    } else {
        box.height = 0;
    }

    // The plots holding values in a column under it, each its share of the page height.
    const auto n = std::count_if(c.plots.begin(), c.plots.end(),
                                 [](const LayoutSequenceContent::Plot& p) { return p.holdsValues; }) +
                   (c.adPicture ? 1 : 0);
    if (n > 0) {
        const double s = std::min(0.68, (bottom - box.maxY()) / H) / double(n);
        const double m = std::max(s, std::fabs(W) / H * 0.144);
        double f = 0.97 - double(n) * m;
        for (const LayoutSequenceContent::Plot& plot : c.plots) {
            if (!plot.holdsValues)
                continue;
            LayoutRect r{o.x + 0.5 * W, o.y + (f + 0.1 * m) * H, 0.48 * W, 0.9 * m * H};
            const kv::AttributedString title = textIn(plot.title, kv::Font{"Helvetica", 10, true, false}, false);
            const kv::CanvasSize t = measureLayoutText(title);
            layout.addText(nullptr, &title, {r.x + r.width / 2 - t.width / 2, r.minY() - 15}, nullptr);
            picture(layout, plot.picture, {r.x, r.y}, c.url, c.fpos, c.dataId, false, &r);
            f += m;
        }
        if (c.adPicture) {
            LayoutRect r{o.x + 0.5 * W, o.y + (f + 0.1 * m) * H, 0.48 * W, 0.9 * m * H};
            picture(layout, c.adPicture, {r.x, r.y}, c.adUrl, c.adFpos, c.adDataId, false, &r);
        }
    }
    if (layout.view)
        layout.view->setFrameOrigin({o.x, H < 0 ? o.y + H : o.y});
    return o;
}
