// Comment marks in the comment text, the event marks' arrows, hit tests,
// reshaping, colours and Igor commands.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <cstring>

#include "element/ElOp.h"
#include "foundation/Pref.h"
#include "platform/byteOrder.h"
#include "platform/qt/qtCanvas.h"
#include "platform/testing/kdtest.h"

namespace {

class MarkElement : public ElOp {
public:
    MarkElement() : ElOp(1, 1) {}
};

class EventMarkTest : public ::testing::Test {
protected:
    void SetUp() override { PrefStore::setCurrent(&store); }
    void TearDown() override { PrefStore::setCurrent(nullptr); }
    // Arrows 20 wide (barbs 10 more each side), 50 long with a 10 head, hanging
    // 10 below the top of a 200 x 100 rectangle: tip at y 60, head base at 50.
    void bigArrows()
    {
        Pref("ElOp_EventMarks_w").setValue(kv::Value(0.1));
        Pref("ElOp_EventMarks_h").setValue(kv::Value(0.5));
        Pref("ElOp_EventMarks_ah").setValue(kv::Value(0.2));
        Pref("ElOp_EventMarks_aw").setValue(kv::Value(0.5));
        Pref("ElOp_EventMarks_yb").setValue(kv::Value(0.1));
    }
    static ElOp::EventMark mark(double t, std::int64_t kind, bool skip = false, double depth = -1)
    {
        return ElOp::EventMark{t, 0, kind, skip, depth};
    }
    PrefStore store;
    const rectT<double> rect{0, 0, 200, 100};
};

}  // namespace

TEST_F(EventMarkTest, CommentMarksAreAppendedReadAndRemoved)
{
    struct Append {
        const char* before;
        int unit;
        double seconds;
        const char* after;
        int status;
    };
    const Append appends[] = {
        {"", -1, 1.234, "mark1234msec", 0},
        {"", 0, 0.05, "mark0.0500sec", 0},
        {"cell 3", 0, 100, "cell 3 mark100sec", 0},
        {"", 0, 9.99, "mark9.99sec", 0},
        {"", 7, 12.5, "mark12.5", 0},
        {"", 0, -1, "mark-1.0000sec", 0},
    };
    for (const Append& a : appends) {
        MarkElement e;
        std::snprintf(e.comment, sizeof e.comment, "%s", a.before);
        EXPECT_EQ(e.appendCommentMark(a.unit, a.seconds), a.status) << a.after;
        EXPECT_STREQ(e.comment, a.after);
    }
    // A comment that would pass 127 characters is left as it was.
    MarkElement full;
    std::memset(full.comment, 'x', 120);
    EXPECT_EQ(full.appendCommentMark(0, 1), 256);
    EXPECT_EQ(std::strlen(full.comment), 120u);
    MarkElement unitless;
    unitless.appendCommentMark(7, 12.5);
    EXPECT_EQ(unitless.commentMarkTimes(), std::vector<double>{12.5});

    struct Remove {
        const char* before;
        const char* after;
    };
    const Remove removes[] = {
        {"mark12ms mark3sec other text", "other text"},
        {"mark5 stays", "mark5 stays"},
        {"mark12.5", "mark12.5"},
        {"a mark1h b mark2day", "a b "},
        {"markx mark3us", "markx "},
        {"mark1234msec", ""},
    };
    for (const Remove& r : removes) {
        MarkElement e;
        std::snprintf(e.comment, sizeof e.comment, "%s", r.before);
        e.removeCommentMarks();
        EXPECT_STREQ(e.comment, r.after) << r.before;
    }
}

TEST_F(EventMarkTest, HitsHandlesLabelsAndReshaping)
{
    bigArrows();
    MarkElement e;
    e.eventMarks.append(mark(5, 2, true, 40));
    std::snprintf(e.comment, sizeof e.comment, "%s", "mark2sec");
    auto& marks = e.eventMarks;
    struct Hit {
        double x, y;
        bool hit;
        std::uint8_t kind;
        std::int32_t position, handle;
    };
    // The event mark at 5 s sits at x 100, the comment mark at 2 s at x 40.
    const Hit hits[] = {
        {100, 30, true, 0, 0, -1},  // the shaft
        {110, 10, true, 0, 0, 1},   // P1
        {100, 61, true, 0, 0, 4},   // the tip
        {82, 49, true, 0, 0, 5},    // P5, the left barb
        {40, 40, true, 1, 0, -1},   // the comment mark's shaft
        {150, 30, false, 9, -1, 0},
        {100, 80, false, 9, -1, 0},
    };
    for (const Hit& h : hits) {
        std::uint8_t kind = 9;
        std::int32_t position = 7, handle = 0;
        EXPECT_EQ(marks.hitTest(rect, h.x, h.y, 0, 10, kind, position, handle), h.hit) << h.x << "," << h.y;
        EXPECT_EQ(kind, h.kind) << h.x << "," << h.y;
        EXPECT_EQ(position, h.position) << h.x << "," << h.y;
        if (h.hit) {
            EXPECT_EQ(handle, h.handle) << h.x << "," << h.y;
        }
    }
    // A span of 0 puts every mark at the left edge.
    std::uint8_t kind = 0;
    std::int32_t position = -1, handle = 0;
    EXPECT_TRUE(marks.hitTest(rect, 0, 30, 3, 3, kind, position, handle));

    std::string label;
    kv::CanvasPoint anchor;
    ASSERT_TRUE(marks.hoverLabel(rect, 100, 30, 0, 10, label, anchor));
    EXPECT_EQ(label, "5.0s/3/1 depth:40 (skip)");
    EXPECT_EQ(anchor, (kv::CanvasPoint{70, 70}));
    EXPECT_EQ(marks.selectedKind, 0);
    EXPECT_EQ(marks.selectedIndex, 0);
    ASSERT_TRUE(marks.hoverLabel(rect, 40, 30, 0, 10, label, anchor));
    EXPECT_EQ(label, "2.0s/0");
    EXPECT_EQ(marks.selectedKind, 1);

    // Dragging the tip down by 10 lengthens the arrow and its head: the head's base stays.
    ASSERT_TRUE(marks.beginDrag(rect, 100, 60, 0, 10));
    marks.dragTo(rect, 100, 70);
    marks.endDrag();
    EXPECT_DOUBLE_EQ(Pref("ElOp_EventMarks_h").doubleForKey(0), 0.6);
    EXPECT_DOUBLE_EQ(Pref("ElOp_EventMarks_ah").doubleForKey(0), 20.0 / 60);
    EXPECT_DOUBLE_EQ(Pref("ElOp_EventMarks_yb").doubleForKey(0), 0.1);
    // The new tip is hit at y 70, the old head base still at 50.
    EXPECT_TRUE(marks.hitTest(rect, 100, 71, 0, 10, kind, position, handle));
    EXPECT_EQ(handle, 4);
    EXPECT_TRUE(marks.hitTest(rect, 120, 50, 0, 10, kind, position, handle));
    EXPECT_EQ(handle, 3);
    // The shaft's right edge moves out by twice the drag.
    ASSERT_TRUE(marks.beginDrag(rect, 110, 10, 0, 10));
    marks.dragTo(rect, 115, 40);
    EXPECT_DOUBLE_EQ(Pref("ElOp_EventMarks_w").doubleForKey(0), 0.15);
}

TEST_F(EventMarkTest, ColoursExtendAndTheArrowsAreFilledInThem)
{
    EXPECT_EQ(ElOp::EventMarks::colors(3).size(), 21u);
    EXPECT_TRUE(Pref("ElOp_EventMarks_colors").value().isNull());  // the defaults are not stored
    const std::vector<kv::Color> c = ElOp::EventMarks::colors(25);
    ASSERT_EQ(c.size(), 26u);
    EXPECT_EQ(c[15], (kv::Color{0.6, 0.8, 1.0, 1}));
    for (std::size_t i = 21; i < 26; ++i)
        EXPECT_NEAR(c[i].red, 1.0 / 3, 1e-12) << i;
    EXPECT_EQ(Pref("ElOp_EventMarks_colors").value().size(), 26u);
    ElOp::EventMarks::setColor({0, 0, 1, 1}, 26);  // the index after the last appends
    ElOp::EventMarks::setColor({0, 0, 1, 1}, 40);  // others are ignored
    EXPECT_EQ(ElOp::EventMarks::colors(0).size(), 27u);

    // The picker recolours the context-menu target's colour index.
    MarkElement e;
    e.eventMarks.append(mark(5, 1));
    e.eventMarks.append(mark(8, 1, true));
    ElOp::EventMarks::colorPicker() = [](const kv::Color& now) {
        EXPECT_EQ(now, (kv::Color{1, 0, 0, 1}));
        return std::optional<kv::Color>(kv::Color{0, 1, 0, 0.5});
    };
    ASSERT_TRUE(e.eventMarks.hitTestForMenu(rect, 100, 5, 0, 10));
    e.eventMarks.chooseColor();
    ElOp::EventMarks::colorPicker() = nullptr;
    EXPECT_EQ(ElOp::EventMarks::colors(1)[1], (kv::Color{0, 1, 0, 1}));

    bigArrows();
    QImage image(200, 100, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        kv::QtImageCanvas canvas(image);
        e.eventMarks.drawInRect(rect, 0, 10, &canvas);
    }
    EXPECT_EQ(QColor(image.pixel(100, 30)), QColor(0, 255, 0));  // mark 1 in its colour
    const QColor skipped(image.pixel(160, 30));                  // mark 2 skipped: translucent
    EXPECT_GT(skipped.red(), 160);
    EXPECT_EQ(skipped.green(), 255);
    EXPECT_EQ(QColor(image.pixel(130, 30)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(100, 90)), QColor(Qt::white));  // below the tip
}

TEST_F(EventMarkTest, IgorDrawingCommandsStopAtTheFirstFailure)
{
    MarkElement e;
    std::vector<std::string> sent;
    auto record = [&](const std::string& c) {
        sent.push_back(c);
        return 0;
    };
    EXPECT_EQ(e.eventMarks.sendToIgor(-1, record), 0);
    EXPECT_TRUE(sent.empty());
    std::snprintf(e.comment, sizeof e.comment, "%s", "mark1.5sec");
    e.eventMarks.append(mark(0.25, 1, true));
    ASSERT_EQ(e.eventMarks.sendToIgor(-1, record), 0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "SetDrawEnv xcoord=bottom,ycoord=prel,linefgc=(32767,32767,32767),arrow=1,linethick=2;"
                       "drawline 1.5e+03,0.05,1.5e+03,0.3");
    EXPECT_EQ(sent[1], "SetDrawEnv xcoord=bottom,ycoord=prel,linefgc=(65535,0,0),arrow=1,linethick=2;"
                       "drawline 250,0.05,250,0.3");
    int calls = 0;
    EXPECT_EQ(e.eventMarks.sendToIgor(0, [&](const std::string&) { return ++calls == 1 ? 266 : 0; }), 266);
    EXPECT_EQ(calls, 1);
}

TEST_F(EventMarkTest, ABlockReadsNoMoreMarksThanItHolds)
{
    // A count of 2^31 - 1 in a block that holds one entry: one mark, at once.
    std::vector<std::uint8_t> rec;
    kv::appendLE32(rec, 10000);
    kv::appendLE32(rec, 8 + 36);
    kv::appendLE32(rec, 2);
    kv::appendLE32(rec, 0x7FFFFFFF);
    kv::appendLE64(rec, std::bit_cast<std::uint64_t>(2.5));
    kv::appendLE64(rec, 0);
    kv::appendLE64(rec, 3);
    kv::appendLE32(rec, 1);
    kv::appendLE64(rec, std::bit_cast<std::uint64_t>(-1.0));
    std::vector<std::uint8_t> file;
    kv::appendLE32(file, std::uint32_t(rec.size()));
    kv::appendLE32(file, 10000);
    file.insert(file.end(), rec.begin(), rec.end());
    kdtest::TempFolder temp;
    ASSERT_TRUE(kdtest::writeFileBytes(temp.path("m.kvprm"), file));
    MarkElement e;
    ElOpFile f(temp.path("m.kvprm"));
    ASSERT_EQ(e.loadParamFile(&f, -1), 0);
    ASSERT_EQ(e.eventMarks.count(), 1u);
    EXPECT_EQ(e.eventMarks.marks[0].time, 2.5);
    EXPECT_EQ(e.eventMarks.marks[0].kind, 3);
    EXPECT_TRUE(e.eventMarks.marks[0].skip);
    EXPECT_FALSE(e.eventMarks.marks[0].hasDepth());
}
