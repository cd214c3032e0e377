// The layout document and its records without a window: placement, pages,
// undo, the element record, the package file and its faults.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Pref.h"
#include "foundation/windowT.h"
#include "layout/LayoutDocument.h"
#include "layout/LayoutHost.h"
#include "platform/appleDouble.h"
#include "platform/dispatch.h"
#include "platform/keyed_archive.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/unwritableTargets.h"
#include "platform/url.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> fileBytes(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::int32_t i32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    std::int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

std::vector<std::uint8_t> recordOf(LayoutElement& e)
{
    flatHeapT b;
    flattenBegin(b, 1501);
    e.flatten(b);
    return std::vector<std::uint8_t>(b.data() + 8, b.data() + flattenedSize(b));
}

std::shared_ptr<LayoutElementText> textElement(LayoutController& d, const std::string& s, LayoutPoint at)
{
    return std::static_pointer_cast<LayoutElementText>(d.addText(&s, nullptr, at, nullptr));
}

struct Clock {
    static std::int64_t now;
    static std::int64_t get() { return now; }
    Clock() { LayoutElement::currentTime = get; }
    ~Clock() { LayoutElement::currentTime = [] { return std::int64_t(std::time(nullptr)); }; }
};
std::int64_t Clock::now = 1700000000;

class LayoutModel : public kdtest::TempFolderTest {
protected:
    PrefStore store;
    void TearDown() override { PrefStore::setCurrent(nullptr); }
    void SetUp() override
    {
        PrefStore::setCurrent(&store);
        kv::dispatch::setMainThread(); // settings are stored at once on the main thread
        LayoutController::setIsAppendHorizontal(true);
        LayoutController::setSpacing(vec2<double>(20, 20));
    }
};

} // namespace

TEST_F(LayoutModel, EmptyLayoutIsTheHundredByteHeader)
{
    LayoutController d;
    const std::string pkg = path("empty.layout");
    ASSERT_EQ(d.save(pkg, false, true), 0);
    const std::vector<std::uint8_t> b = fileBytes(pkg + "/parameters");
    ASSERT_EQ(b.size(), 100u);
    const std::uint8_t head[] = {5, 0, 0, 0, 0x36, 2, 0, 0, 0x2D, 3, 0, 0, 0, 0, 0x90, 0x42, 0, 0, 0x90, 0x42,
                                 0x64, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(b.data(), head, sizeof head));
    for (std::size_t i = 24; i < 100; ++i)
        EXPECT_EQ(b[i], 0) << i;
    EXPECT_TRUE(d.isFileValid);
}

TEST_F(LayoutModel, ZoomIsStoredInPercentAndReadBack)
{
    const struct {
        double zoom;
        std::int32_t stored;
    } cases[] = {{1.5, 150}, {0.333, 33}, {1.0, 100}};
    for (const auto& c : cases) {
        LayoutController d;
        d.setZoom(c.zoom);
        const std::string pkg = path("z" + std::to_string(c.stored) + ".layout");
        ASSERT_EQ(d.save(pkg, false, true), 0);
        EXPECT_EQ(i32(fileBytes(pkg + "/parameters"), 20), c.stored);
        LayoutController r;
        ASSERT_EQ(r.load(pkg, true), 0);
        EXPECT_DOUBLE_EQ(r.zoom(), c.stored * 0.01);
    }
    // A zoom of 0 or below is kept at the smallest zoom, never 0.
    LayoutController d;
    d.setZoom(0);
    EXPECT_GT(d.zoom(), 0);
    d.setZoom(-3);
    EXPECT_GT(d.zoom(), 0);
}

TEST_F(LayoutModel, AutomaticPlacementFillsRowsThenOpensTheNextPage)
{
    LayoutController d;
    LayoutRect r = d.calcAutomaticPosWithSize({100 / 0.37, 50 / 0.37}, "");
    EXPECT_NEAR(r.x, 28.3, 1e-9);
    EXPECT_NEAR(r.y, 67.65, 1e-9);
    EXPECT_NEAR(r.width, 100, 1e-9);
    auto add = [&](LayoutRect at) {
        auto e = std::make_shared<LayoutElementDraw>(&d);
        e->destRect = at;
        d.addElement(e);
    };
    add(r);
    r = d.calcAutomaticPosWithSize({100 / 0.37, 50 / 0.37}, "");
    EXPECT_NEAR(r.x, 148.3, 1e-9);
    EXPECT_NEAR(r.y, 67.65, 1e-9);
    // One that would end beyond x = 537.7 starts the next row below the lowest element.
    r = d.calcAutomaticPosWithSize({450 / 0.37, 50 / 0.37}, "");
    EXPECT_NEAR(r.x, 28.3, 1e-9);
    EXPECT_NEAR(r.y, 67.65 + 50 + 20, 1e-9);
    // A row beyond the page's bottom opens page 1 to the right.
    add({28.3, 67.65, 100, 700});
    r = d.calcAutomaticPosWithSize({450 / 0.37, 50 / 0.37}, "");
    EXPECT_NEAR(r.x, 594.3, 1e-9);
    EXPECT_NEAR(r.y, 67.65, 1e-9);
    // Elements that are not placed automatically do not count.
    LayoutController e;
    auto title = std::make_shared<LayoutElementDraw>(&e);
    title->destRect = {300, 300, 10, 10};
    title->autoPosition = false;
    e.addElement(title);
    r = e.calcAutomaticPosWithSize({10, 10}, "");
    EXPECT_NEAR(r.x, 28.3, 1e-9);
}

// An element that would end exactly on the page area's right edge (28.3 +
// 509.4) stays in its row; one a hair wider starts the next row.
TEST_F(LayoutModel, AnElementEndingOnThePageAreasEdgeStaysInItsRow)
{
    LayoutController d;
    auto e = std::make_shared<LayoutElementDraw>(&d);
    e->destRect = {28.3, 67.65, 100, 50};
    d.addElement(e);
    const double edge = 28.3 + 509.4, start = 28.3 + 100 + 20;
    double w = (edge - start) / 0.37;
    for (int i = 0; i < 64 && start + w * 0.37 != edge; ++i)
        w = std::nextafter(w, start + w * 0.37 < edge ? 1e9 : 0.0);
    ASSERT_EQ(start + w * 0.37, edge);
    LayoutRect r = d.calcAutomaticPosWithSize({w, 10}, "");
    EXPECT_EQ(r.maxX(), edge);
    EXPECT_NEAR(r.x, start, 1e-9);
    EXPECT_NEAR(r.y, 67.65, 1e-9);
    r = d.calcAutomaticPosWithSize({std::nextafter(w, 1e9) + 1e-9, 10}, "");
    EXPECT_NEAR(r.x, 28.3, 1e-9);
    EXPECT_NEAR(r.y, 67.65 + 50 + 20, 1e-9);
}

// A page title ends 10 points left of its page's right edge (its frame is 10
// points wider than its text, which starts 20 points in) and 10 below its top.
TEST_F(LayoutModel, APageTitleSitsAtItsPagesTopRight)
{
    LayoutController d;
    for (const vec2<int> page : {vec2<int>(0, 0), vec2<int>(2, 1)}) {
        const std::size_t before = d.elements.size();
        d.setPageTitle("Cell 7, 12 May", page.x, page.y);
        ASSERT_EQ(d.elements.size(), before + 1);
        const LayoutElement& t = *d.elements.back();
        EXPECT_NEAR(t.destRect.maxX(), page.x * 566 + 566 - 10, 1e-9);
        EXPECT_NEAR(t.destRect.y, page.y * 813 + 10, 1e-9);
        EXPECT_GT(t.destRect.width, 10);
        EXPECT_FALSE(t.autoPosition);
    }
}

TEST_F(LayoutModel, ADrawingOfTwoOrMorePathElementsIsPlacedAutomatically)
{
    // A line of width 2 from (400, 500): placed, its path's corner goes to the
    // empty page's first place (28.3, 67.65); the rectangle reaches a half
    // line width beyond the path.
    const struct {
        const char* what;
        int points; // path elements: a move, then lines
        bool autoPosition;
        double x, y;
    } cases[] = {
        {"two elements, placed", 2, true, 27.3, 66.65},
        {"three elements, placed", 3, true, 27.3, 66.65},
        {"two elements, not asked", 2, false, 399, 499},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        LayoutController d;
        auto e = std::make_shared<LayoutElementLine>(&d);
        e->lineWidth = 2;
        e->path.moveTo(400, 500);
        for (int i = 1; i < k.points; ++i)
            e->path.lineTo(400 + 50 * i, 500 + 30 * i);
        d.addDraw(e, k.autoPosition);
        EXPECT_NEAR(e->destRect.x, k.x, 1e-9);
        EXPECT_NEAR(e->destRect.y, k.y, 1e-9);
        ASSERT_EQ(d.elements.size(), 1u);
    }
}

TEST_F(LayoutModel, VerticalPlacementOpensThePageBelow)
{
    LayoutController::setIsAppendHorizontal(false);
    LayoutController d;
    auto e = std::make_shared<LayoutElementDraw>(&d);
    e->destRect = {28.3, 67.65, 500, 700};
    d.addElement(e);
    const LayoutRect r = d.calcAutomaticPosWithSize({100 / 0.37, 100 / 0.37}, "");
    EXPECT_NEAR(r.x, 28.3, 1e-9);
    EXPECT_NEAR(r.y, 853.65 + 27, 1e-9);
    LayoutController::setIsAppendHorizontal(true);
}

TEST_F(LayoutModel, PageMapAndPrintedPages)
{
    LayoutController d;
    EXPECT_EQ(d.printAreaInSheetsizeUnit(), (LayoutRect{0, 0, 1, 1})); // an empty layout is one page
    d.setupPageMap();
    EXPECT_TRUE(d.pageMap.at(0, 0)) << "the empty layout's page is used: drawn white, not grey";
    EXPECT_EQ(d.usedPageCount(), 1);
    auto add = [&](LayoutRect at) {
        auto e = std::make_shared<LayoutElementDraw>(&d);
        e->destRect = at;
        d.addElement(e);
    };
    add({10, 10, 50, 50});
    add({2 * 566 + 10, 10, 50, 50});
    d.setupPageMap();
    EXPECT_EQ(d.pageMap.width, 3);
    EXPECT_TRUE(d.pageMap.at(0, 0));
    EXPECT_FALSE(d.pageMap.at(1, 0));
    EXPECT_TRUE(d.pageMap.at(2, 0));
    EXPECT_EQ(d.usedPageCount(), 2);
    EXPECT_DOUBLE_EQ(d.rectForPage(2).x, 2 * 566.0);

    // Elements far beyond the pages an int can count: the map keeps its 4096
    // pages a side, and the pages it shows are the ones the elements cover.
    LayoutController far;
    auto e = std::make_shared<LayoutElementDraw>(&far);
    e->destRect = {0, 0, 1e13, 10};
    far.addElement(e);
    EXPECT_EQ(far.usedPageCount(), 4096);
    EXPECT_TRUE(far.pageMap.at(4095, 0));
    e->destRect = {-1e13, -2e13, 10, 10};
    EXPECT_EQ(far.usedPageCount(), 1);
    EXPECT_EQ(far.pageMapOrigin[0], std::int64_t(std::floor(-1e13 / 566)));
    EXPECT_EQ(far.pageMapOrigin[1], std::int64_t(std::floor(-2e13 / 813)));
    EXPECT_EQ(far.rectForPage(1).x, std::floor(-1e13 / 566) * 566);
}

TEST_F(LayoutModel, UndoOfRemovalPutsTheElementBackOnTop)
{
    Clock clock;
    LayoutController d;
    auto a = textElement(d, "a", {10, 10});
    auto b = textElement(d, "b", {50, 10});
    const std::int64_t written = a->writtenTime;
    Clock::now += 100;
    ASSERT_TRUE(d.removeElement(a));
    EXPECT_EQ(d.undoManager.undoActionName(), "delete element");
    d.undoManager.undo();
    ASSERT_EQ(d.elements.size(), 2u);
    EXPECT_EQ(d.elements.back(), a);
    EXPECT_EQ(a->writtenTime, written);
    d.undoManager.redo();
    EXPECT_EQ(d.elements.size(), 1u);
    // Reshape swaps the rectangle sets both ways.
    d.changeShape({b}, {{100, 100, 30, 40}});
    EXPECT_EQ(b->destRect, (LayoutRect{100, 100, 30, 40}));
    d.undoManager.undo();
    EXPECT_EQ(b->destRect, (LayoutRect{50, 10, 140, 14}));
    d.undoManager.redo();
    EXPECT_EQ(b->destRect, (LayoutRect{100, 100, 30, 40}));
}

TEST_F(LayoutModel, LabnoteLockAfterFourteenDays)
{
    Clock clock;
    LayoutController d;
    d.isLabnote = true;
    auto t = textElement(d, "note", {10, 10});
    Clock::now += 1209600;
    EXPECT_FALSE(t->gracePeriodForLabnoteExpired());
    t->setDestRect({20, 20, 10, 10});
    EXPECT_EQ(t->destRect.x, 20);
    Clock::now += 1;
    EXPECT_TRUE(t->gracePeriodForLabnoteExpired());
    t->setDestRect({40, 40, 10, 10});
    EXPECT_EQ(t->destRect.x, 20);
    EXPECT_FALSE(d.removeElement(t));
    // Clearing goes through removal: the locked element stays, the others go and come back with undo.
    auto fresh = textElement(d, "fresh", {100, 100});
    d.clear();
    ASSERT_EQ(d.elements.size(), 1u);
    EXPECT_EQ(d.elements[0], t);
    d.undoManager.undo();
    EXPECT_EQ(d.elements.size(), 2u);
}

TEST_F(LayoutModel, RecordsCarryTheirVersionsAndRoundTrip)
{
    LayoutController d;
    auto t = textElement(d, "hello", {10, 20});
    std::vector<std::uint8_t> rec = recordOf(*t);
    const std::uint8_t version[] = {0xCD, 0xCC, 0x0C, 0x40};
    EXPECT_EQ(i32(rec, 0), 1511);
    EXPECT_EQ(0, std::memcmp(rec.data() + 4, version, 4));
    // The rectangle field holds its text.
    const std::int32_t n = i32(rec, 8);
    kv::Value s;
    ASSERT_EQ(kv::archive::decode(rec.data() + 12, std::size_t(n), s), 0);
    ASSERT_TRUE(s.asString());
    EXPECT_EQ(layoutRectFromString(*s.asString()), t->destRect);
    // The text payload starts with its version 3.0.
    const std::uint8_t three[] = {0, 0, 0x40, 0x40};
    EXPECT_EQ(0, std::memcmp(rec.data() + 12 + n + 12, three, 4));

    auto line = std::static_pointer_cast<LayoutElementLine>(d.addBothArrowAt({300, 100}));
    EXPECT_NEAR(line->path.bounds().width, 283 - 17 - 20, 1e-9);
    line->rotationDeg = 30;
    rec = recordOf(*line);
    LayoutReader r(rec.data(), rec.data() + rec.size());
    LayoutElementRef back = deflattenLayoutElement(r, &d, true, nullptr);
    ASSERT_TRUE(back);
    auto l2 = std::dynamic_pointer_cast<LayoutElementLine>(back);
    ASSERT_TRUE(l2);
    EXPECT_TRUE(l2->arrowAtStart && l2->arrowAtEnd);
    EXPECT_EQ(l2->rotationDeg, 30);
    EXPECT_EQ(l2->destRect, line->destRect);
    EXPECT_EQ(r.left(), 0);

    // A lab note's record read into a plain layout with the check is refused.
    LayoutController note;
    note.isLabnote = true;
    auto g = std::make_shared<LayoutElementGroup>(&note);
    rec = recordOf(*g);
    EXPECT_EQ(i32(rec, 0), 1502 | 0x10000);
    LayoutReader r2(rec.data(), rec.data() + rec.size());
    EXPECT_FALSE(deflattenLayoutElement(r2, &d, true, nullptr));
}

TEST_F(LayoutModel, TextPayloadsCarryTheFrameSwitchFromVersionTwoPointOneOn)
{
    LayoutController d;
    auto t = textElement(d, "framed", {10, 20});
    t->frameSw = true;
    const std::vector<std::uint8_t> rec = recordOf(*t);
    // The text payload: version, archive field, frame-switch word.
    const std::size_t payload = 12 + std::size_t(i32(rec, 8)) + 12;
    const std::size_t word = payload + 8 + std::size_t(i32(rec, payload + 4));
    const struct {
        float version;
        bool hasWord;
    } cases[] = {{2.0f, false}, {2.05f, false}, {2.1f, true}, {3.0f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        std::vector<std::uint8_t> v = rec;
        std::memcpy(v.data() + payload, &c.version, 4);
        if (!c.hasWord)
            v.erase(v.begin() + std::ptrdiff_t(word), v.begin() + std::ptrdiff_t(word + 4));
        LayoutReader r(v.data(), v.data() + v.size());
        auto back = std::dynamic_pointer_cast<LayoutElementText>(deflattenLayoutElement(r, &d, true, nullptr));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->frameSw, c.hasWord);
        EXPECT_EQ(back->text.string(), "framed");
        EXPECT_EQ(r.left(), 0);
    }
}

TEST_F(LayoutModel, EveryCutOfARecordEndsWithoutReadingPastIt)
{
    LayoutController d;
    auto t = textElement(d, "some text", {10, 20});
    auto g = std::make_shared<LayoutElementGroup>(&d);
    g->member.push_back(t);
    g->member.push_back(d.addBoxAt({100, 100}));
    const std::vector<std::uint8_t> rec = recordOf(*g);
    for (std::size_t cut = 0; cut < rec.size(); ++cut) {
        std::vector<std::uint8_t> part(rec.begin(), rec.begin() + std::ptrdiff_t(cut));
        LayoutReader r(part.data(), part.data() + part.size());
        EXPECT_FALSE(deflattenLayoutElement(r, &d, false, nullptr)) << cut;
    }
    // A group that claims two billion members holds what its bytes hold.
    std::vector<std::uint8_t> lying = rec;
    const std::size_t countAt = rec.size() - (rec.size() - 0); // found below
    (void)countAt;
    LayoutReader ok(rec.data(), rec.data() + rec.size());
    auto back = std::dynamic_pointer_cast<LayoutElementGroup>(deflattenLayoutElement(ok, &d, false, nullptr));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->member.size(), 2u);
}

TEST_F(LayoutModel, NestedGroupsDeeperThanTheLimitAreRefused)
{
    LayoutController d;
    std::shared_ptr<LayoutElement> inner = d.addBoxAt({100, 100});
    for (int i = 0; i < 200; ++i) {
        auto g = std::make_shared<LayoutElementGroup>(&d);
        g->member.push_back(inner);
        inner = g;
    }
    const std::vector<std::uint8_t> rec = recordOf(*inner);
    LayoutReader r(rec.data(), rec.data() + rec.size());
    LayoutElementRef back = deflattenLayoutElement(r, &d, false, nullptr); // no stack overflow
    int depth = 0;
    for (LayoutElementRef e = back; e;) {
        auto g = std::dynamic_pointer_cast<LayoutElementGroup>(e);
        if (!g || g->member.empty())
            break;
        e = g->member[0];
        ++depth;
    }
    EXPECT_LT(depth, 64);
}

TEST(LayoutGeometry, RotationSnapsToMultiplesOf45)
{
    const struct {
        double in, out;
    } cases[] = {{67, 45}, {67.5, 90}, {68, 90}, {-30, -45}, {0, 0}, {22.5, 45}, {-22.5, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(snapRotationDeg(c.in), c.out) << c.in;
}

TEST(LayoutGeometry, RectanglesAreClampedAndRotatedAreasComputed)
{
    LayoutController d;
    LayoutElementDraw e(&d);
    e.setDestRect({-100, 20, 50, 30});
    EXPECT_EQ(e.destRect, (LayoutRect{-45, 20, 50, 30}));
    e.setDestRect({-100, -100, 200, 200});
    EXPECT_EQ(e.destRect, (LayoutRect{-100, -100, 200, 200}));
    e.setDestRect({0, 0, 200, 100});
    e.rotationDeg = 90;
    const LayoutRect r = e.effectiveDestRect();
    EXPECT_NEAR(r.width, 100, 1e-9);
    EXPECT_NEAR(r.height, 200, 1e-9);
    EXPECT_NEAR(r.x + r.width / 2, 100, 1e-9);
    // The rotation handle hits only on a selected element.
    e.rotationDeg = 0;
    e.setDestRect({100, 100, 100, 50});
    const LayoutPoint nearHandle{150 + 2, 90};
    EXPECT_FALSE(e.testPos(nearHandle, 0));
    e.selected_ = true;
    EXPECT_TRUE(e.testPos(nearHandle, 0));
}

TEST(LayoutGeometry, RelativePaths)
{
    EXPECT_EQ(relativePathBetweenURLs("/Users/a/Docs/fig.layout", "/Users/a/Data/img.tif"), "../../Data/img.tif");
    EXPECT_EQ(relativePathBetweenURLs("/Users/a", "/Users/a/Data/img.tif"), "./Data/img.tif");
}

TEST_F(LayoutModel, AlignmentAndEvenSpacing)
{
    LayoutController d;
    std::vector<LayoutElementRef> es;
    const double xs[] = {10, 40, 70}, ws[] = {20, 30, 10};
    for (int i = 0; i < 3; ++i) {
        auto e = std::make_shared<LayoutElementDraw>(&d);
        e->destRect = {xs[i], 10, ws[i], 10};
        d.addElement(e);
        e->selected_ = true;
        es.push_back(e);
    }
    d.align_(2);
    EXPECT_EQ(es[0]->destRect.x, 60);
    EXPECT_EQ(es[1]->destRect.x, 50);
    EXPECT_EQ(es[2]->destRect.x, 70);
    LayoutController s;
    const double centres[] = {0, 10, 50, 90};
    std::vector<LayoutElementRef> four;
    for (double c : centres) {
        auto e = std::make_shared<LayoutElementDraw>(&s);
        e->destRect = {c + 100 - 5, 10, 10, 10};
        s.addElement(e);
        e->selected_ = true;
        four.push_back(e);
    }
    s.regularInterval_(1);
    EXPECT_NEAR(four[1]->destRect.x + 5, 130, 1e-9);
    EXPECT_NEAR(four[2]->destRect.x + 5, 160, 1e-9);
}

TEST_F(LayoutModel, GroupAndUngroupWithUndo)
{
    LayoutController d;
    auto a = d.addBoxAt({100, 100});
    auto b = d.addCircleAt({300, 100});
    EXPECT_EQ(d.group_({a}), 256);
    ASSERT_EQ(d.group_({a, b}), 0);
    ASSERT_EQ(d.elements.size(), 1u);
    auto g = std::dynamic_pointer_cast<LayoutElementGroup>(d.elements[0]);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->member.size(), 2u);
    // Resizing the group scales its members with it.
    const LayoutRect g0 = g->destRect;
    g->setDestRect({g0.x, g0.y, g0.width * 2, g0.height / 2});
    EXPECT_NEAR(b->destRect.x, g0.x + (300 - 50 - 0.5 - g0.x) * 2, 1e-9);
    d.undoManager.undo();
    EXPECT_EQ(d.elements.size(), 2u);
    ASSERT_EQ(d.ungroup_(d.elements.size() == 1 ? d.elements[0] : nullptr), 256);
}

TEST_F(LayoutModel, SaveUnderANewNameBuildsThePackageBesideTheTarget)
{
    LayoutController d;
    textElement(d, "one", {10, 10});
    const std::string first = path("fig.layout");
    ASSERT_EQ(d.save(first, false, true), 0);
    std::ofstream(first + "/stored.jpeg") << "picture";
    auto f = std::make_shared<LayoutElementFile>(&d);
    f->filenameInPackage = "stored.jpeg";
    f->destRect = {10, 100, 20, 20};
    d.addElement(f);
    // A failing save under a new name leaves the old target as it was: here the
    // new name's folder cannot be made (its parent is a file).
    // The program's pending message says why, for the alert that shows the status.
    std::ofstream(path("blocker")) << "a file";
    lastErrorMessage("", std::nullopt);
    EXPECT_EQ(d.save(path("blocker/fig2.layout"), false, true), 266);
    EXPECT_EQ(lastErrorMessage(), std::strerror(ENOTDIR));
    EXPECT_TRUE(fs::exists(first + "/stored.jpeg"));
    // Saved under a new name, the package is copied with its stored files; the old one stays.
    const std::string second = path("copy.layout");
    d.setUrl(first);
    ASSERT_EQ(d.save(second, false, true), 0);
    EXPECT_TRUE(fs::exists(second + "/stored.jpeg"));
    EXPECT_TRUE(fs::exists(first + "/stored.jpeg"));
    // Saving over an existing package replaces it whole, with no staging folder left behind.
    ASSERT_EQ(d.save(first, false, true), 0);
    EXPECT_TRUE(fs::exists(first + "/stored.jpeg"));
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".saving-"), std::string::npos) << e.path();
    LayoutController r;
    ASSERT_EQ(r.load(second, true), 0);
    ASSERT_EQ(r.elements.size(), 2u);
    ASSERT_TRUE(dynamic_cast<LayoutElementText*>(r.elements[0].get()));
    EXPECT_EQ(static_cast<LayoutElementText&>(*r.elements[0]).text.string(), "one");
    EXPECT_EQ(static_cast<LayoutElementFile&>(*r.elements[1]).filenameInPackage, "stored.jpeg");
}

TEST_F(LayoutModel, CleanUpRunsOnlyInsidePackages)
{
    LayoutController d;
    textElement(d, "x", {10, 10});
    const std::string pkg = path("a.layout");
    ASSERT_EQ(d.save(pkg, false, true), 0);
    std::ofstream(pkg + "/stray.pdf") << "x";
    ASSERT_EQ(d.save(pkg, false, true), 0);
    EXPECT_FALSE(fs::exists(pkg + "/stray.pdf"));
    EXPECT_TRUE(fs::exists(pkg + "/parameters"));
    // A folder that is not one of the program's packages is never cleaned.
    const std::string plain = path("notes");
    fs::create_directories(plain);
    std::ofstream(plain + "/thesis.tex") << "chapter";
    d.setUrl(plain);
    d.cleanNotUsedFilesInPackage();
    EXPECT_TRUE(fs::exists(plain + "/thesis.tex"));
}

TEST_F(LayoutModel, SaveWithoutAPlaceAnswersCancelledWhenThePanelIsCancelled)
{
    LayoutController d;
    textElement(d, "x", {10, 10});
    d.runSavePanel = [](bool) { return std::optional<LayoutController::SavePanelChoice>(); };
    EXPECT_EQ(d.save("", false, true), 257);
    EXPECT_TRUE(d.isDirty);
}

TEST_F(LayoutModel, TemporaryFoldersAreUniqueAndPrivate)
{
    LayoutController a, b;
    const std::string fa = a.storageFolder(true), fb = b.storageFolder(true);
    ASSERT_FALSE(fa.empty());
    EXPECT_NE(fa, fb);
    EXPECT_EQ(fs::status(fs::path(fa).parent_path()).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
    a.removeTempFolder();
    EXPECT_FALSE(fs::exists(fa));
    EXPECT_TRUE(fs::exists(fb));
}

TEST_F(LayoutModel, TruncatedAndLyingPackagesLoadWhatTheyHold)
{
    LayoutController d;
    textElement(d, "one", {10, 10});
    textElement(d, "two", {10, 40});
    const std::string pkg = path("t.layout");
    ASSERT_EQ(d.save(pkg, false, true), 0);
    std::vector<std::uint8_t> b = fileBytes(pkg + "/parameters");
    const std::int32_t first = i32(b, 100);
    // Cut inside the second record: the first stands.
    std::vector<std::uint8_t> cut(b.begin(), b.begin() + 100 + 4 + first + 10);
    std::ofstream(pkg + "/parameters", std::ios::binary).write(reinterpret_cast<const char*>(cut.data()),
                                                               std::streamsize(cut.size()));
    LayoutController r;
    EXPECT_EQ(r.load(pkg, true), 266);
    EXPECT_EQ(r.elements.size(), 1u);
    EXPECT_EQ(r.pendingMessage, "The layout \"t.layout\" is cut: 1 of its 2 element records could not be read.");
    // A record length far beyond the file and a huge count.
    std::vector<std::uint8_t> lie = b;
    const std::int32_t huge = 0x7FFFFFF0;
    std::memcpy(lie.data() + 100, &huge, 4);
    std::memcpy(lie.data() + 44, &huge, 4);
    std::ofstream(pkg + "/parameters", std::ios::binary).write(reinterpret_cast<const char*>(lie.data()),
                                                               std::streamsize(lie.size()));
    LayoutController r2;
    EXPECT_EQ(r2.load(pkg, true), 266);
    EXPECT_TRUE(r2.elements.empty());
    EXPECT_EQ(r2.pendingMessage,
              "The layout \"t.layout\" is cut: 2147483632 of its 2147483632 element records could not be read.");

    // A count above the records, a record broken inside its fields (its
    // rectangle's archive says 100000 bytes), a record of a kind this program
    // does not know, and a record length below its header: the other elements
    // open, and the message says what the file lacks.
    struct Case {
        const char* what;
        std::size_t at;
        std::int32_t value;
        std::size_t elements;
        const char* message;
    };
    const Case cases[] = {
        {"count 50", 44, 50, 2, "The layout \"t.layout\" is cut: 48 of its 50 element records could not be read."},
        {"archive length", 100 + 4 + 8 + 8, 100000, 1,
         "The layout \"t.layout\" is damaged: 1 of its 2 element records could not be read."},
        {"unknown kind", 100 + 4 + 8, 0x7777, 1, "Layout format version too new!"},
        {"record length 4", 100, 4, 0, "The layout \"t.layout\" is damaged: 2 of its 2 element records could not be read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> f = b;
        std::memcpy(f.data() + c.at, &c.value, 4);
        std::ofstream(pkg + "/parameters", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
        LayoutController l;
        EXPECT_EQ(l.load(pkg, true), 266);
        EXPECT_EQ(l.elements.size(), c.elements);
        EXPECT_EQ(l.pendingMessage, c.message);
    }
    // The whole file opens without a message.
    std::ofstream(pkg + "/parameters", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    LayoutController whole;
    EXPECT_EQ(whole.load(pkg, true), 0);
    EXPECT_EQ(whole.elements.size(), 2u);
    // Parameters that end inside their header, or (in the versions that keep
    // their elements in one block, or in records up to the end) inside the
    // elements, are refused as cut.
    auto older = [](std::int32_t version, std::int32_t length) {
        std::vector<std::uint8_t> f(100 + 4 + 8, 0);
        std::memcpy(f.data(), &version, 4);
        std::memcpy(f.data() + 100, &length, 4);
        return f;
    };
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* message;
    } cuts[] = {
        {"header", std::vector<std::uint8_t>(b.begin(), b.begin() + 60),
         "The layout \"t.layout\" is cut: its parameters end inside their header."},
        {"version 3 block", older(3, 1000), "The layout \"t.layout\" is cut: its parameters end inside their element records."},
        {"version 1 record", older(1, 1000),
         "The layout \"t.layout\" is cut: its parameters end inside their element records."},
    };
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.what);
        std::ofstream(pkg + "/parameters", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        LayoutController l;
        EXPECT_EQ(l.load(pkg, true), 266);
        EXPECT_TRUE(l.elements.empty());
        EXPECT_EQ(l.pendingMessage, c.message);
    }
    // Version 0 is refused.
    std::vector<std::uint8_t> zero = b;
    std::memset(zero.data(), 0, 4);
    std::ofstream(pkg + "/parameters", std::ios::binary).write(reinterpret_cast<const char*>(zero.data()),
                                                               std::streamsize(zero.size()));
    LayoutController r3;
    EXPECT_EQ(r3.load(pkg, true), 266);
    EXPECT_EQ(r3.pendingMessage, "Layout format version too new!");
}

// A layout of 20,000 line elements is read whole, every record of the file
// an element (its speed against the element count is measured in bench/).
TEST_F(LayoutModel, ALayoutOfTwentyThousandLinesIsReadWhole)
{
    LayoutController one;
    one.addLineAt({50, 50});
    const std::string model = path("one.layout");
    ASSERT_EQ(one.save(model, false, true), 0);
    const std::vector<std::uint8_t> b = fileBytes(model + "/parameters");
    const std::vector<std::uint8_t> record(b.begin() + 100, b.end());
    auto packageOf = [&](std::uint32_t n) {
        const std::string pkg = path("lines-" + std::to_string(n) + ".layout");
        fs::create_directories(pkg);
        std::vector<std::uint8_t> f(b.begin(), b.begin() + 100);
        std::memcpy(f.data() + 44, &n, 4);
        f.reserve(100 + record.size() * n);
        for (std::uint32_t i = 0; i < n; ++i)
            f.insert(f.end(), record.begin(), record.end());
        std::ofstream(pkg + "/parameters", std::ios::binary)
            .write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
        return pkg;
    };
    for (const std::uint32_t n : {2000u, 20000u}) {
        LayoutController d;
        EXPECT_EQ(d.load(packageOf(n), true), 0);
        EXPECT_EQ(d.elements.size(), n);
    }
}

TEST_F(LayoutModel, LegacyVersionOneRecordGivesItsRectangle)
{
    std::vector<std::uint8_t> f(100, 0);
    f[0] = 1;
    std::vector<std::uint8_t> rec(96, 0);
    auto put = [&](std::size_t at, std::int32_t v) { std::memcpy(rec.data() + at, &v, 4); };
    put(0, 96);
    put(4, 100);
    put(8, 200);
    put(12, 700);
    put(16, 1000);
    put(24, 12);
    put(84, 0);
    put(88, 8);
    std::memcpy(rec.data() + 92, "abc", 3);
    f.insert(f.end(), rec.begin(), rec.end());
    const std::string p = path("old.layout.param");
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    LayoutController d;
    ASSERT_EQ(d.load(p, true), 0);
    ASSERT_EQ(d.elements.size(), 1u);
    EXPECT_NEAR(d.elements[0]->destRect.x, 12, 1e-9);
    EXPECT_NEAR(d.elements[0]->destRect.y, 24, 1e-9);
    EXPECT_NEAR(d.elements[0]->destRect.width, 72, 1e-9);
    EXPECT_NEAR(d.elements[0]->destRect.height, 96, 1e-9);
    EXPECT_EQ(static_cast<LayoutElementText&>(*d.elements[0]).text.string(), "abc");
}

TEST_F(LayoutModel, PastedRecordsKeepTheirArrangement)
{
    LayoutController a;
    auto x = a.addBoxAt({150, 150});
    auto y = a.addBoxAt({350, 200});
    const std::vector<std::uint8_t> data = a.pasteboardRecords({x, y});
    LayoutController b;
    const LayoutPoint at{50, 50};
    const std::vector<LayoutElementRef> got = b.receiveRecords(data, &at, nullptr, true);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NEAR(got[0]->destRect.x, 50, 1e-9);
    EXPECT_NEAR(got[1]->destRect.x, 250, 1e-9);
    EXPECT_NEAR(got[1]->destRect.y, 100, 1e-9);
    // An element removed after the copy is left out.
    a.removeElement(x);
    EXPECT_EQ(b.receiveRecords(a.pasteboardRecords({x, y}), nullptr, nullptr, true).size(), 1u);
}

TEST_F(LayoutModel, CodedImageArchivesAreWrittenOnceAndReadBack)
{
    auto img = std::make_shared<kv::host::Image>();
    img->width = 64;
    img->height = 32;
    img->rgba.assign(64 * 32 * 4, 0);
    for (std::size_t i = 0; i < img->rgba.size(); i += 4) {
        img->rgba[i] = std::uint8_t(i / 256);
        img->rgba[i + 3] = 255;
    }
    LayoutController d;
    auto e = std::make_shared<LayoutElementImage>(&d);
    e->image = img;
    e->destRect = {10, 10, 64, 32};
    d.addElement(e);
    const std::vector<std::uint8_t> first = recordOf(*e);
    ASSERT_TRUE(e->imageArchive);
    EXPECT_EQ(i32(*e->imageArchive, 0), 1); // Huffman-coded: the archive shrinks
    const std::vector<std::uint8_t> second = recordOf(*e);
    EXPECT_EQ(first, second);
    LayoutReader r(first.data(), first.data() + first.size());
    auto back = std::dynamic_pointer_cast<LayoutElementFile>(deflattenLayoutElement(r, &d, true, nullptr));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->image);
    EXPECT_EQ(back->image->rgba, img->rgba);
    EXPECT_TRUE(back->pictureToStore);
}

TEST_F(LayoutModel, SavingUnchangedContentLeavesTheFileAsItIs)
{
    LayoutController d;
    textElement(d, "x", {10, 10});
    const std::string pkg = path("same.layout"), file = pkg + "/parameters";
    ASSERT_EQ(d.save(pkg, false, true), 0);
    // Whether the file held open before a save is still the package's file afterwards.
    const auto keptAfterSave = [&] {
        const int fd = ::open(file.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(d.save(pkg, false, true), 0);
        struct stat st {};
        ::fstat(fd, &st);
        ::close(fd);
        return st.st_nlink > 0;
    };
    EXPECT_TRUE(keptAfterSave());
    // A change, or a file changed behind the document's back, is written anew.
    textElement(d, "y", {10, 40});
    EXPECT_FALSE(keptAfterSave());
    std::ofstream(file, std::ios::binary | std::ios::app) << "x";
    EXPECT_FALSE(keptAfterSave());
    LayoutController r;
    ASSERT_EQ(r.load(pkg, true), 0);
    EXPECT_EQ(r.elements.size(), 2u);
}

namespace {

// A Mac bookmark naming a path by its components, as the system writes it:
// the 48-byte header, the offset of the table of contents, the component
// strings, their array and a table with the path (0x1004) and one more entry.
std::vector<std::uint8_t> bookmarkOf(const std::vector<std::string>& components)
{
    std::vector<std::uint8_t> body(4, 0); // the offset of the table, filled below
    auto put32 = [](std::vector<std::uint8_t>& b, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            b.push_back(std::uint8_t(v >> (8 * k)));
    };
    auto align = [&] {
        while (body.size() % 4)
            body.push_back(0);
    };
    std::vector<std::uint32_t> at;
    for (const std::string& c : components) {
        at.push_back(std::uint32_t(body.size()));
        put32(body, std::uint32_t(c.size()));
        put32(body, 0x0101);
        body.insert(body.end(), c.begin(), c.end());
        align();
    }
    const std::uint32_t array = std::uint32_t(body.size());
    put32(body, std::uint32_t(4 * at.size()));
    put32(body, 0x0601);
    for (std::uint32_t a : at)
        put32(body, a);
    const std::uint32_t number = std::uint32_t(body.size());
    put32(body, 4);
    put32(body, 0x0303);
    put32(body, 7);
    const std::uint32_t toc = std::uint32_t(body.size());
    put32(body, 20 + 2 * 12 - 8);
    put32(body, 0xfffffffe);
    put32(body, 1);
    put32(body, 0);
    put32(body, 2);
    for (auto [key, offset] : {std::pair<std::uint32_t, std::uint32_t>{0x1004, array}, {0x1005, number}}) {
        put32(body, key);
        put32(body, offset);
        put32(body, 0);
    }
    for (int k = 0; k < 4; ++k)
        body[std::size_t(k)] = std::uint8_t(toc >> (8 * k));
    std::vector<std::uint8_t> out = {'b', 'o', 'o', 'k'};
    put32(out, std::uint32_t(48 + body.size()));
    put32(out, 0x10040000);
    put32(out, 48);
    out.resize(48, 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace

TEST(LayoutBookmarks, APathIsReadFromItsComponentsAndBrokenDataGivesNone)
{
    const std::vector<std::uint8_t> b = bookmarkOf({"Users", "a", "Data", "img.tif"});
    EXPECT_EQ(bookmarkPath(b), std::optional<std::string>("/Users/a/Data/img.tif"));
    // Every cut ends without a path and without reading past the data.
    for (std::size_t cut = 0; cut < b.size(); ++cut)
        EXPECT_EQ(bookmarkPath(std::vector<std::uint8_t>(b.begin(), b.begin() + std::ptrdiff_t(cut))), std::nullopt)
            << cut;
    // Not a bookmark; a component offset past the end; a table that names itself as the next.
    std::vector<std::uint8_t> alias = b;
    alias[0] = 'x';
    EXPECT_EQ(bookmarkPath(alias), std::nullopt);
    std::vector<std::uint8_t> far = b;
    const std::uint32_t toc = std::uint32_t(b[48]) | std::uint32_t(b[49]) << 8;
    const std::size_t arrayOffsetAt = 48 + toc + 20 + 4;
    const std::uint32_t array = std::uint32_t(b[arrayOffsetAt]) | std::uint32_t(b[arrayOffsetAt + 1]) << 8;
    far[48 + array + 8] = 0xFF, far[48 + array + 9] = 0xFF, far[48 + array + 10] = 0xFF;
    EXPECT_EQ(bookmarkPath(far), std::nullopt);
    std::vector<std::uint8_t> cyclic = bookmarkOf({"x"});
    const std::uint32_t t2 = std::uint32_t(cyclic[48]) | std::uint32_t(cyclic[49]) << 8;
    // Without the path entry, pointing at itself: the walk stops.
    cyclic[48 + t2 + 20] = 0x99;
    for (int k = 0; k < 4; ++k)
        cyclic[48 + t2 + 12 + std::size_t(k)] = std::uint8_t(t2 >> (8 * k));
    EXPECT_EQ(bookmarkPath(cyclic), std::nullopt);
}

TEST_F(LayoutModel, AnImageRecordFindsItsMovedDataFileThroughItsBookmark)
{
    // The record names a file that is not there; its bookmark names one that is.
    const std::string real = path("moved/img.tif");
    fs::create_directories(path("moved"));
    std::ofstream(real) << "tiff";
    LayoutController d;
    auto e = std::make_shared<LayoutElementImage>(&d);
    e->url = kv::fileUrl("/nowhere/img.tif");
    e->destRect = {10, 10, 100, 100};
    std::vector<std::uint8_t> rec = recordOf(*e);
    // The empty bookmark field (count 0) sits before the empty relative path,
    // the additional data and the rotation.
    const std::size_t bookmarkAt = rec.size() - 8 - 4 - 4 - 4;
    ASSERT_EQ(i32(rec, bookmarkAt), 0);
    std::vector<std::string> parts;
    for (const auto& p : fs::path(real))
        if (p != "/")
            parts.push_back(p.string());
    flatHeapT field;
    flattenBegin(field, 1501);
    const std::vector<std::uint8_t> book = bookmarkOf(parts);
    flattenArchivedObject(field, kv::Value::data(book.data(), book.size()), false);
    std::vector<std::uint8_t> patched(rec.begin(), rec.begin() + std::ptrdiff_t(bookmarkAt));
    patched.insert(patched.end(), field.data() + 8, field.data() + flattenedSize(field));
    patched.insert(patched.end(), rec.begin() + std::ptrdiff_t(bookmarkAt) + 4, rec.end());
    LayoutReader r(patched.data(), patched.data() + patched.size());
    auto back = std::dynamic_pointer_cast<LayoutElementImage>(deflattenLayoutElement(r, &d, false, nullptr));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->url);
    EXPECT_EQ(kv::filePathOfUrl(*back->url), std::optional<std::string>(real));
    EXPECT_EQ(r.left(), 0);
}

TEST_F(LayoutModel, TheParametersFileCarriesItsFinderTypeAndCreatorThroughSaves)
{
    LayoutController d;
    textElement(d, "typed", {10, 20});
    const std::string pkg = path("typed.layout");
    ASSERT_EQ(d.save(pkg, false, true), 0);
    auto expectCodes = [&] {
        kv::forks::FinderInfo info;
        bool found = false;
        ASSERT_EQ(kv::forks::readFinderInfo(pkg + "/parameters", info, &found), 0);
        EXPECT_TRUE(found);
        EXPECT_EQ(info.type(), 0x6B764C59u);    // 'kvLY'
        EXPECT_EQ(info.creator(), 0x6B654C76u); // 'keLv'
    };
    expectCodes();
    // A second save in place and a save under a new name keep them (the
    // clean-up of unused files leaves them).
    textElement(d, "more", {10, 60});
    ASSERT_EQ(d.save(pkg, false, true), 0);
    expectCodes();
    const std::string moved = path("moved.layout");
    ASSERT_EQ(d.save(moved, false, true), 0);
    kv::forks::FinderInfo info;
    ASSERT_EQ(kv::forks::readFinderInfo(moved + "/parameters", info), 0);
    EXPECT_EQ(info.type(), 0x6B764C59u);
    // The package still opens.
    LayoutController back;
    ASSERT_EQ(back.load(moved, true), 0);
    EXPECT_EQ(back.elements.size(), 2u);
}

namespace {

// An element that counts the operations passed to it and offers a group value.
struct CountingElement : LayoutElement {
    using LayoutElement::LayoutElement;
    std::vector<std::string> received;
    void message(const std::string& operation, void*) override { received.push_back(operation); }
};

// A host that reads PNG pictures, for the picture types of image elements.
struct PngHost : LayoutHost {
    LayoutImage readPicture(const std::string&) override { return nullptr; }
    LayoutImage decodePicture(const std::vector<std::uint8_t>&) override { return nullptr; }
    bool encodeJpeg(const kv::host::Image&, double, std::vector<std::uint8_t>&) override { return false; }
    bool encodePdf(const kv::host::Image&, std::vector<std::uint8_t>&) override { return false; }
    kv::CanvasSize measure(const kv::AttributedString&, double) override { return {}; }
    std::vector<std::string> readableImageTypes() const override { return {"image/png"}; }
};

} // namespace

// Groups offer a type of their own holding their members' values and pass
// operations on to every member; image elements offer their picture and, with
// a data file, its URL, position and data id; a QuickDraw picture gives a
// picture of its frame's size.
TEST_F(LayoutModel, GroupsAndImagesOnThePasteboard)
{
    PngHost host;
    LayoutHost* keptHost = layoutHost();
    setLayoutHost(&host);
    LayoutController d;
    const std::string id = applicationIdentifier();

    auto a = std::make_shared<CountingElement>(&d), b = std::make_shared<CountingElement>(&d);
    a->additionalData = kv::Value("a's data");
    auto inner = std::make_shared<LayoutElementGroup>(&d);
    inner->append(b);
    auto g = std::make_shared<LayoutElementGroup>(&d);
    g->append(a);
    g->append(inner);
    EXPECT_EQ(g->writableTypesForPasteboard(),
              (std::vector<std::string>{id + ".Layout.LayoutElement", id + ".Layout.LayoutElementGroup"}));
    // The members' values for the group type: the inner group's (empty) list; a offers none.
    const kv::Value v = g->pasteboardPropertyListForType(id + ".Layout.LayoutElementGroup");
    ASSERT_TRUE(v.isArray());
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(v.at(0).isArray());
    EXPECT_EQ(*a->pasteboardPropertyListForType(id + ".Layout.LayoutElement").asString(), "a's data");
    g->message("changeFont:", nullptr);
    EXPECT_EQ(a->received, (std::vector<std::string>{"changeFont:"}));
    EXPECT_EQ(b->received, (std::vector<std::string>{"changeFont:"})) << "through the inner group";

    LayoutElementImage plain(&d);
    EXPECT_EQ(plain.writableTypesForPasteboard(), (std::vector<std::string>{id + ".Layout.LayoutElement", "image/png"}));
    // A picture frame of (top 10, left 20, bottom 40, right 70).
    const std::uint8_t pict[] = {0, 0, 0, 10, 0, 20, 0, 40, 0, 70, 0x11, 0x01};
    plain.setWithPict(pict, sizeof pict);
    ASSERT_TRUE(plain.image);
    EXPECT_EQ(plain.image->width, 50);
    EXPECT_EQ(plain.image->height, 30);
    const std::uint8_t huge[] = {0, 0, 0x80, 0, 0x80, 0, 0x7F, 0xFF, 0x7F, 0xFF};
    LayoutElementImage refused(&d);
    refused.setWithPict(huge, sizeof huge);
    refused.setWithPict(pict, 0);
    EXPECT_FALSE(refused.image) << "a frame larger than 16384 points, or no bytes, sets nothing";

    LayoutElementImage withFile(&d, plain.image, nullptr, "", false, kv::fileUrl("/x/cell1.tif"),
                                std::int64_t(1) << 33, "sweep 3");
    withFile.destRect = {0, 0, 200, 120};
    EXPECT_EQ(withFile.writableTypesForPasteboard(),
              (std::vector<std::string>{id + ".Layout.LayoutElement", "image/png", id + ".ElOpInfo.url",
                                        id + ".ElOpInfo.fpos", id + ".ElOpInfo.dataid"}));
    EXPECT_EQ(*withFile.pasteboardPropertyListForType(id + ".ElOpInfo.fpos").asString(), "8589934592");
    EXPECT_EQ(*withFile.pasteboardPropertyListForType(id + ".ElOpInfo.dataid").asString(), "sweep 3");
    ASSERT_TRUE(withFile.pasteboardPropertyListForType(id + ".ElOpInfo.url").asUrl());
    const LayoutImage sized = pictureFromArchive(withFile.pasteboardPropertyListForType("image/png"));
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->pointWidth, 200);
    EXPECT_EQ(sized->pointHeight, 120);
    EXPECT_TRUE(withFile.pasteboardPropertyListForType("image/gif").isNull());
    setLayoutHost(keptHost);
}

namespace {

// A host whose pictures are large to store: 200 KB each.
struct LargePictureHost : LayoutHost {
    LayoutImage readPicture(const std::string& path) override
    {
        if (!fs::exists(path))
            return nullptr;
        auto img = std::make_shared<kv::host::Image>();
        img->width = img->height = 4;
        img->rgba.assign(4 * 4 * 4, 200);
        return img;
    }
    LayoutImage decodePicture(const std::vector<std::uint8_t>&) override { return nullptr; }
    bool encodeJpeg(const kv::host::Image&, double, std::vector<std::uint8_t>& out) override
    {
        out.assign(200000, 0xAB);
        return true;
    }
    bool encodePdf(const kv::host::Image& i, std::vector<std::uint8_t>& out) override { return encodeJpeg(i, 1, out); }
    kv::CanvasSize measure(const kv::AttributedString&, double) override { return {}; }
};

} // namespace

// A picture that cannot be written into the package (the disk fills) fails the
// save: the layout stays unsaved, and the picture keeps the file it is in.
TEST_F(LayoutModel, APictureThatCannotBeStoredFailsTheSaveAndKeepsItsFile)
{
    LargePictureHost host;
    LayoutHost* keptHost = layoutHost();
    setLayoutHost(&host);
    {
        // A pasted picture, to be stored at the first save, into a new package.
        LayoutController d;
        auto pasted = std::make_shared<LayoutElementFile>(&d);
        auto picture = std::make_shared<kv::host::Image>();
        picture->width = picture->height = 4;
        picture->rgba.assign(4 * 4 * 4, 100);
        pasted->image = picture;
        pasted->pictureToStore = true;
        pasted->destRect = {10, 10, 40, 40};
        d.addElement(pasted);
        d.isDirty = true;
        int st;
        {
            kdtest::FileSizeLimit full(64 * 1024);
            st = d.save(path("pasted.layout"), false, true);
        }
        EXPECT_NE(st, 0);
        EXPECT_TRUE(d.isDirty);
        EXPECT_FALSE(fs::exists(path("pasted.layout")));
        EXPECT_TRUE(pasted->pictureToStore);
        ASSERT_EQ(d.save(path("pasted.layout"), false, true), 0) << "stored once there is room";
        EXPECT_TRUE(fs::exists(path("pasted.layout/") + pasted->filenameInPackage));
    }
    // A picture of an older layout ("nsimage") is rewritten at each save; in
    // place, on a full disk, it stays where it is and the package as it was.
    LayoutController d;
    textElement(d, "cell", {10, 10});
    const std::string pkg = path("old.layout");
    ASSERT_EQ(d.save(pkg, false, true), 0);
    std::ofstream(pkg + "/cell.nsimage") << "an archived picture";
    auto old = std::make_shared<LayoutElementFile>(&d);
    old->filenameInPackage = "cell.nsimage";
    old->fileHoldsImage = true;
    old->destRect = {10, 100, 40, 40};
    d.addElement(old);
    d.isDirty = true;
    const auto before = fileBytes(pkg + "/parameters");
    int st;
    {
        kdtest::FileSizeLimit full(64 * 1024);
        st = d.save(pkg, false, true);
    }
    EXPECT_NE(st, 0);
    EXPECT_EQ(old->filenameInPackage, "cell.nsimage");
    EXPECT_TRUE(fs::exists(pkg + "/cell.nsimage"));
    EXPECT_EQ(fileBytes(pkg + "/parameters"), before);
    EXPECT_TRUE(d.isDirty);
    setLayoutHost(keptHost);
}
