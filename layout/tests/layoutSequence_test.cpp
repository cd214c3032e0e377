// A sequence window and its plots on a layout: appended at the next free
// position and laid out as a page of their own.
#include <gtest/gtest.h>

#include "foundation/Pref.h"
#include "layout/LayoutHost.h"
#include "layout/LayoutSequence.h"
#include "platform/dispatch.h"

namespace {

LayoutImage blank(int w, int h)
{
    auto img = std::make_shared<kv::host::Image>();
    img->width = w;
    img->height = h;
    img->rgba.assign(std::size_t(w) * h * 4, 255);
    return img;
}

LayoutSequenceContent twoPlots()
{
    LayoutSequenceContent c;
    c.dataId = "dataid-0123456789";
    c.fileName = "cells";
    c.url = kv::Url{"file:///data/cells.pic"};
    c.fpos = 4096;
    c.windowPicture = blank(400, 300);
    c.commentText = "bath 2 mM Ca";
    c.plots = {{"raw F1 (median 3)", blank(200, 100)}, {"ratio F1/F2", blank(300, 120)}};
    return c;
}

std::string textOf(const LayoutElementRef& e)
{
    auto* t = dynamic_cast<LayoutElementText*>(e.get());
    return t ? t->text.string() : std::string("<not a text>");
}

LayoutElementFile* fileOf(const LayoutElementRef& e)
{
    return dynamic_cast<LayoutElementFile*>(e.get());
}

void expectRect(const LayoutRect& r, double x, double y, double w, double h)
{
    EXPECT_NEAR(r.x, x, 1e-6);
    EXPECT_NEAR(r.y, y, 1e-6);
    EXPECT_NEAR(r.width, w, 1e-6);
    EXPECT_NEAR(r.height, h, 1e-6);
}

// A settings store of the test's own with the append direction set.
struct Horizontal {
    PrefStore store;
    explicit Horizontal(bool on)
    {
        PrefStore::setCurrent(&store);
        kv::dispatch::setMainThread(); // settings are stored at once on the main thread
        LayoutController::setIsAppendHorizontal(on);
    }
    ~Horizontal() { PrefStore::setCurrent(nullptr); }
};

} // namespace

TEST(LayoutSequence, FitRectKeepingAspect)
{
    const std::int64_t topLeft = -1, centred = 0, bottomRight = (std::int64_t(2) << 32) | 2;
    struct Case {
        std::int64_t align;
        bool enlarge;
        LayoutRect want;
    } cases[] = {
        {topLeft, true, {10, 20, 200, 100}},
        {topLeft, false, {10, 20, 100, 50}},
        {centred, true, {10, 70, 200, 100}},
        {centred, false, {60, 95, 100, 50}},
        {bottomRight, false, {110, 170, 100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.align);
        expectRect(fitRectKeepingAspect({0, 0, 100, 50}, {10, 20, 200, 200}, c.align, c.enlarge), c.want.x, c.want.y,
                   c.want.width, c.want.height);
    }
    // A source larger than the destination shrinks into it; negative extents count by size.
    expectRect(fitRectKeepingAspect({0, 0, -400, 100}, {0, 0, 200, 200}, topLeft, false), 0, 0, 200, 50);
}

TEST(LayoutSequence, AppendPutsTheIdThePictureAndEachVisiblePlotInOrder)
{
    Horizontal h(true);
    LayoutController d;
    LayoutSequenceContent c = twoPlots();
    c.plots.push_back({"hidden", blank(50, 50), false, true});
    const std::vector<LayoutElementRef> added = appendSequenceToLayout(d, c);
    ASSERT_EQ(added.size(), 6u);
    ASSERT_EQ(d.elements.size(), 6u);
    for (std::size_t i = 0; i < added.size(); ++i)
        EXPECT_EQ(d.elements[i], added[i]) << i;

    // The first free place of an empty layout.
    const double x = 566 / 20.0, y = 813 / 20.0 + 27;
    EXPECT_EQ(textOf(added[0]), "dataid-0123");
    EXPECT_NEAR(added[0]->destRect.x, x, 1e-6);
    EXPECT_NEAR(added[0]->destRect.y, y, 1e-6);

    LayoutElementFile* win = fileOf(added[1]);
    ASSERT_NE(win, nullptr);
    expectRect(win->destRect, x, y + 16, 400 * 0.37, 300 * 0.37);
    EXPECT_TRUE(win->storeAsJpeg);
    EXPECT_EQ(win->dataID, c.dataId);
    EXPECT_EQ(win->fpos, 4096);
    ASSERT_TRUE(win->url);
    EXPECT_EQ(win->url->text, "file:///data/cells.pic");

    const double px = x + 400 * 0.37 + 10;
    EXPECT_EQ(textOf(added[2]), "raw F1 (median 3)");
    EXPECT_NEAR(added[2]->destRect.x, px, 1e-6);
    EXPECT_NEAR(added[2]->destRect.y, y + 16, 1e-6);
    LayoutElementFile* p1 = fileOf(added[3]);
    ASSERT_NE(p1, nullptr);
    expectRect(p1->destRect, px, y + 30, 200 * 0.37, 100 * 0.37);
    EXPECT_FALSE(p1->storeAsJpeg);
    EXPECT_EQ(p1->dataID, c.dataId);

    const double y2 = y + 30 + 100 * 0.37 + 4;
    EXPECT_EQ(textOf(added[4]), "ratio F1/F2");
    EXPECT_NEAR(added[4]->destRect.y, y2, 1e-6);
    ASSERT_NE(fileOf(added[5]), nullptr);
    expectRect(added[5]->destRect, px, y2 + 14, 300 * 0.37, 120 * 0.37);

    // With every plot hidden only the id and the picture go in.
    LayoutController e;
    for (auto& p : c.plots)
        p.windowVisible = false;
    EXPECT_EQ(appendSequenceToLayout(e, c).size(), 2u);
}

TEST(LayoutSequence, AsAPageOpensANewTitledPage)
{
    const double W = 566, H = 813;
    for (bool horiz : {true, false}) {
        SCOPED_TRACE(horiz);
        Horizontal h(horiz);
        LayoutController d;
        const LayoutSequenceContent c = twoPlots();
        const LayoutPoint first = appendSequenceToLayoutAsPage(d, c);
        EXPECT_EQ(first.x, 0);
        EXPECT_EQ(first.y, 0);
        const std::size_t onFirst = d.elements.size();
        // Title, window picture, comment, then a title and a picture per plot.
        ASSERT_EQ(onFirst, 7u);
        EXPECT_EQ(textOf(d.elements[0]), "cells / dataid-012");
        expectRect(d.elements[1]->destRect, 0.05 * W, 0.06 * H, 0.42 * W, 0.42 * W * 300 / 400);
        EXPECT_TRUE(fileOf(d.elements[1])->storeAsJpeg);
        EXPECT_EQ(textOf(d.elements[2]), "bath 2 mM Ca");
        EXPECT_NEAR(d.elements[2]->destRect.x, 0.52 * W, 1e-6);
        EXPECT_NEAR(d.elements[2]->destRect.y, 0.05 * H, 1e-6);

        // Two plots under a short comment: each 0.34 of the page height.
        const double m = 0.34;
        double f = 0.97 - 2 * m;
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const LayoutElementRef& title = d.elements[3 + 2 * i];
            const LayoutElementRef& pic = d.elements[4 + 2 * i];
            EXPECT_EQ(textOf(title), c.plots[i].title);
            const LayoutRect r{0.5 * W, (f + 0.1 * m) * H, 0.48 * W, 0.9 * m * H};
            expectRect(pic->destRect, r.x, r.y, r.width, r.height);
            EXPECT_FALSE(fileOf(pic)->storeAsJpeg);
            EXPECT_NEAR(title->destRect.y, r.y - 15, 1e-6);
            const kv::CanvasSize t = measureLayoutText(static_cast<LayoutElementText*>(title.get())->text);
            EXPECT_NEAR(title->destRect.x, r.x + r.width / 2 - t.width / 2, 1e-6);
            f += m;
        }

        // The second page goes right of (or below) the first.
        const LayoutPoint second = appendSequenceToLayoutAsPage(d, c);
        EXPECT_EQ(second.x, horiz ? W : 0);
        EXPECT_EQ(second.y, horiz ? 0 : H);
        EXPECT_NEAR(d.elements[onFirst + 1]->destRect.x, second.x + 0.05 * W, 1e-6);
    }
}

TEST(LayoutSequence, ATallPictureIsShrunkToThePageBottom)
{
    Horizontal horiz(true);
    const double W = 566, H = 813;
    LayoutSequenceContent c = twoPlots();
    c.windowPicture = blank(100, 1000);
    {
        LayoutController d;
        appendSequenceToLayoutAsPage(d, c);
        const LayoutRect r = d.elements[1]->destRect;
        EXPECT_NEAR(r.y, 0.06 * H, 1e-6);
        EXPECT_NEAR(r.maxY(), H, 1e-6);
        EXPECT_NEAR(r.width / r.height, 0.1, 1e-9);
    }
    // With a reference picture both shrink; the window picture stays 10 under it.
    c.referencePicture = blank(200, 100);
    c.referenceDataId = "ref";
    LayoutController d;
    appendSequenceToLayoutAsPage(d, c);
    const LayoutRect ref = d.elements[1]->destRect, win = d.elements[2]->destRect;
    EXPECT_EQ(fileOf(d.elements[1])->dataID, "ref");
    EXPECT_NEAR(ref.x, 0.05 * W, 1e-6);
    EXPECT_NEAR(ref.y, 0.06 * H, 1e-6);
    EXPECT_NEAR(ref.width / ref.height, 2, 1e-9);
    EXPECT_NEAR(win.y, ref.maxY() + 10, 1e-6);
    EXPECT_NEAR(win.maxY(), H, 1e-6);
    EXPECT_NEAR(win.width / win.height, 0.1, 1e-9);
}

TEST(LayoutSequence, TheLinkedRecordTakesTheLastPlaceOfThePlotColumn)
{
    const double W = 566, H = 813;
    Horizontal h(true);
    LayoutController d;
    LayoutSequenceContent c = twoPlots();
    c.adPicture = blank(500, 200);
    c.adUrl = kv::Url{"file:///data/cells.dta"};
    c.adFpos = 812;
    c.adDataId = "ad0042";
    appendSequenceToLayoutAsPage(d, c);
    // Title, picture, comment, two plot titles and pictures, the record.
    ASSERT_EQ(d.elements.size(), 8u);
    // Three shares under the short comment: 0.68 / 3 each (above 566 / 813 x 0.144).
    const double m = 0.68 / 3;
    const double f = 0.97 - 3 * m;
    expectRect(d.elements[4]->destRect, 0.5 * W, (f + 0.1 * m) * H, 0.48 * W, 0.9 * m * H);
    expectRect(d.elements[6]->destRect, 0.5 * W, (f + m + 0.1 * m) * H, 0.48 * W, 0.9 * m * H);
    LayoutElementFile* ad = fileOf(d.elements[7]);
    ASSERT_NE(ad, nullptr);
    expectRect(ad->destRect, 0.5 * W, (f + 2 * m + 0.1 * m) * H, 0.48 * W, 0.9 * m * H);
    EXPECT_EQ(ad->dataID, "ad0042");
    EXPECT_EQ(ad->fpos, 812);
    EXPECT_FALSE(ad->storeAsJpeg);
}
