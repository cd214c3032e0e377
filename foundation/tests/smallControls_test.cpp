// Small controls, placards, view conveniences and cursors on the offscreen Qt host.
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QPainter>
#include <QRadioButton>
#include <QWidget>
#include <gtest/gtest.h>
#include <thread>

#include "foundation/KVExtension.h"
#include "foundation/dialogs.h"
#include "foundation/smallControlsNS.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace qtt = kv::qt::testing;
using kv::qt::QtView;

namespace {
// Each test in this fixture gets the Qt host first and the dialog host installed after it. Tests
// that call kv::host::dialogHost() or build widgets depend on both, so they use TEST_F, while the
// purely computational tests below use plain TEST.
struct ControlsTest : ::testing::Test {
    void SetUp() override
    {
        qtt::host();
        kv::qt::installDialogHost();
    }
};
} // namespace

TEST_F(ControlsTest, ColouredButtonsShowTheirColoursOnlyWhileEnabled)
{
    // Declared before the button so that it is destroyed after it. The button becomes its child
    // further down, and a parent that died first would delete a child that lives on the stack.
    QWidget parent;
    ButtonColoredOnEnable b("Go");
    b.awakeFromNib();
    EXPECT_EQ(b.contentTintColor(), QColor(Qt::black)); // no tint of its own
    b.setContentTintColor(Qt::red);
    b.setBezelColor(QColor(Qt::blue));
    EXPECT_EQ(b.palette().color(QPalette::ButtonText), QColor(Qt::red));
    EXPECT_EQ(b.palette().color(QPalette::Button), QColor(Qt::blue));
    // Disabling has to take the red off the palette, while the tint stays stored for later.
    b.setEnabled(false);
    EXPECT_NE(b.palette().color(QPalette::ButtonText), QColor(Qt::red));
    b.setContentTintColor(Qt::green); // stored, not shown while disabled
    EXPECT_NE(b.palette().color(QPalette::ButtonText), QColor(Qt::green));
    // Enabled by another route (its parent), the colours come back.
    b.setParent(&parent);
    // The qualified call goes straight to the base class and skips any setEnabled of the button's
    // own class. The colours must therefore return through the widget's reaction to the change of
    // state, and the tint shown is the green set while disabled.
    b.QPushButton::setEnabled(true);
    EXPECT_EQ(b.palette().color(QPalette::ButtonText), QColor(Qt::green));
    EXPECT_EQ(b.palette().color(QPalette::Button), QColor(Qt::blue));
}

TEST(Scrollers, KeepClearOfToolPanels)
{
    // A scroller wider than high counts as horizontal: its origin moves right by the 40 given for
    // x, and its width shrinks by the same amount, 300 - 40 = 260.
    EXPECT_EQ(scrollerFrameOrigin({0, 0, 300, 15}, {0, 0}, 40, 30).x, 40);
    EXPECT_EQ(scrollerFrameSize(300, 15, 40, 30).x, 260);
    // A panel wider than the scroller leaves nothing. The result stops at 0 instead of becoming
    // -100.
    EXPECT_EQ(scrollerFrameSize(300, 15, 400, 30).x, 0);
    // Higher than wide means vertical, so the 30 is applied to y and to the height (300 - 30 =
    // 270), while x keeps the 5 it came with.
    const kv::host::Point v = scrollerFrameOrigin({0, 0, 15, 300}, {5, 0}, 40, 30);
    EXPECT_EQ(v.x, 5);
    EXPECT_EQ(v.y, 30);
    EXPECT_EQ(scrollerFrameSize(15, 300, 40, 30).y, 270);
}

TEST_F(ControlsTest, TextViewsTakeTextFromAnyThreadInOrder)
{
    TextViewNS view;
    view.setTag(12);
    EXPECT_EQ(view.tag(), 12);
    view.appendText("a");
    std::thread worker([&] {
        view.appendText("b");
        view.appendText("c");
    });
    worker.join();
    // The join proves that both worker calls have returned, yet their text is not in the view.
    // Text from another thread waits until this thread runs its event loop, which pumpUntil does;
    // text appended on this thread is there at once.
    EXPECT_EQ(view.string(), "a");
    EXPECT_TRUE(qtt::pumpUntil([&] { return view.string() == "abc"; }));
    // The cursor ends up behind the last appended character, at 3 for "abc".
    EXPECT_EQ(view.textCursor().position(), 3);
    BoxNS box;
    box.setTag(-4);
    EXPECT_EQ(box.tag(), -4);
}

TEST_F(ControlsTest, PlacardsKeepTheirScreenSizeAndDrawOnlyWhileShown)
{
    QWidget w;
    w.resize(200, 100);
    kv::host::View* view = QtView::of(&w);
    PlacardNS p;
    // Measured at scale 1 to have a reference for the scaled measurement below.
    const vec2<double> one = p.sizeWithText("hint", view, false);
    EXPECT_DOUBLE_EQ(p.font.size, 11);
    kv::host::dialogHost()->setViewScale(view, {2, 2}, false);
    const vec2<double> two = p.sizeWithText("hint", view, true);
    // The font shrinks by the view's scale, 11 / 2 = 5.5, so the text looks equally large on
    // screen at any zoom.
    EXPECT_DOUBLE_EQ(p.font.size, 5.5);
    EXPECT_TRUE(p.font.italic);
    // The width in view units halves as well. The tolerance allows for font metrics that do not
    // scale exactly with the size.
    EXPECT_NEAR(two.x, one.x / 2, 1.5);
    // Back to scale 1, or the frame and pixel checks below would work with a halved placard.
    kv::host::dialogHost()->setViewScale(view, {1, 1}, false);

    p.setText("hint", view, {10, 20}, false);
    EXPECT_EQ(p.frame.o.x, 10);
    EXPECT_EQ(p.frame.o.y, 20);
    QImage im(200, 100, QImage::Format_ARGB32);
    im.fill(Qt::white);
    {
        kv::QtImageCanvas canvas(im, true);
        // draw() takes no canvas argument and paints on the current one. The block ends the scope
        // and the canvas before the pixels are read.
        kv::CurrentCanvasScope current(canvas);
        p.draw();
    }
    // The placard's y counts from the bottom and image rows count from the top. The frame starts
    // at y 20, so row 100 - 21 = 79 is its lowest row; x 11 lies inside the frame and x 5 to the
    // left of it.
    const int qy = 100 - 21; // one point inside the frame, from the top
    EXPECT_NE(im.pixel(11, qy), qRgb(255, 255, 255));
    EXPECT_EQ(im.pixel(5, qy), qRgb(255, 255, 255));
    p.hide();
    EXPECT_TRUE(p.text.empty());
    // Wiped to white again, so a pixel left from the first drawing cannot pass for one made after
    // hide().
    im.fill(Qt::white);
    {
        kv::QtImageCanvas canvas(im, true);
        kv::CurrentCanvasScope current(canvas);
        p.draw();
    }
    EXPECT_EQ(im.pixel(11, qy), qRgb(255, 255, 255));
}

TEST(Lists, ElementsMoveToTheirPlace)
{
    using V = std::vector<char>;
    struct Case {
        std::size_t from, to;
        V want;
    };
    // The target index refers to the list before the element is taken out. Moving 0 to 2 puts 'a'
    // in front of 'c', 4 means the end, and moving 1 to 2 changes nothing because 'b' already
    // stands before 'c'.
    const Case cases[] = {{0, 2, {'b', 'a', 'c', 'd'}}, {3, 0, {'d', 'a', 'b', 'c'}}, {1, 4, {'a', 'c', 'd', 'b'}},
                          {1, 1, {'a', 'b', 'c', 'd'}}, {1, 2, {'a', 'b', 'c', 'd'}}};
    for (const Case& c : cases) {
        V a{'a', 'b', 'c', 'd'};
        moveObjectAtIndex(a, c.from, c.to);
        EXPECT_EQ(a, c.want) << c.from << "->" << c.to;
    }
    V a{'a', 'b', 'c', 'd'};
    // An element that is not in the list leaves the list as it is; nothing is inserted.
    moveObject(a, 'x', 0);
    EXPECT_EQ(a, (V{'a', 'b', 'c', 'd'}));
    moveObject(a, 'c', 0);
    EXPECT_EQ(a, (V{'c', 'a', 'b', 'd'}));
    V s{'a', 'b', 'c'};
    // An index equal to the size appends, so 'z' makes the list four long. Index 5 is then past
    // the end and -1 is before the start, and both are ignored; 0 replaces the first element.
    setObjectSafe(s, 'z', 3);
    setObjectSafe(s, 'y', 5);
    setObjectSafe(s, 'w', -1);
    setObjectSafe(s, 'q', 0);
    EXPECT_EQ(s, (V{'q', 'b', 'c', 'z'}));
}

TEST_F(ControlsTest, GroupsPopUpsEventsAndZoom)
{
    QWidget w;
    w.resize(200, 100);
    auto* group = new QWidget(&w);
    group->setGeometry(10, 10, 100, 60);
    for (int t : {4, 5, 6}) {
        auto* r = new QRadioButton(group);
        // The group's value is the tag of the chosen button, not its position: 5 selects the
        // second one.
        r->setProperty("tag", t);
    }
    kv::host::View* matrix = QtView::of(group);
    setMatrixIntegerValue(matrix, 5);
    EXPECT_EQ(matrixIntegerValue(matrix), 5);
    EXPECT_EQ(matrixState(matrix), 0);

    auto* popUp = new QComboBox(&w);
    popUp->addItems({"one", "two", "three"});
    popUp->setCurrentIndex(2);
    // Pop-up values count from 1 and Qt's indices from 0, so index 2 reads as 3 and setting 1
    // selects index 0.
    EXPECT_EQ(popUpIntegerValue(QtView::of(popUp)), 3);
    setPopUpIntegerValue(QtView::of(popUp), 1);
    EXPECT_EQ(popUp->currentIndex(), 0);

    // Locations on the far edges are inside.
    const kv::host::Rect f = matrix->frame();
    kv::host::Event e;
    e.location = {f.x + f.w, f.y + f.h};
    EXPECT_TRUE(isLocationInView(e, matrix));
    // The result is relative to the view's own origin, so the far corner comes out as the frame's
    // width and height.
    EXPECT_EQ(locationInView(e, matrix), (vec2<double>{f.w, f.h}));
    e.location.x += 1;
    EXPECT_FALSE(isLocationInView(e, matrix));
    e.characters = "\xC3\xA9"; // é
    // The two UTF-8 bytes are decoded into one code point: (0xC3 & 0x1F) * 64 + (0xA9 & 0x3F) =
    // 192 + 41 = 233, which is 0xE9. An event without characters gives 0.
    EXPECT_EQ(keyCharWithModifiers(e), 0xE9);
    e.characters.clear();
    EXPECT_EQ(keyChar(e), 0);

    setScale(matrix, {2, 2});
    EXPECT_EQ(viewScale(matrix), (vec2<double>{2, 2}));
    resetScaling(matrix);
    EXPECT_EQ(viewScale(matrix), (vec2<double>{1, 1}));
    messageT m;
    m.code = 30003;
    QWidget lone;
    // A null view is answered with status 270 rather than being dereferenced.
    EXPECT_EQ(viewMessage(nullptr, &m), 270);

    // A check box made at a point, sized to fit, off, small.
    kv::host::View* box = makeCheckbox(QtView::of(&w), "Tick", 9, nullptr, 1, 20, 30);
    // An assertion that ends the test here, because the lines below dereference the box.
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->tag(), 9);
    EXPECT_EQ(box->frame().x, 20);
    EXPECT_EQ(box->frame().y, 30);
    EXPECT_EQ(kv::host::dialogHost()->state(box), 0);
    EXPECT_DOUBLE_EQ(kv::qt::widgetOf(box)->font().pointSizeF(), 11);
}

TEST(Cursors, IdsNameTheProgramsCursors)
{
    EXPECT_EQ(kv::cursorForId(9075)->name, "CursorKnobUpDown");
    EXPECT_EQ(kv::cursorForId(9070), nullptr);
    EXPECT_EQ(kv::cursorForId(0)->system, kv::CursorInfo::Arrow);
    const kv::CursorInfo* menu = kv::cursorForId(8020);
    // Compares pointers: looking up by id and by name must give the same object, not two equal
    // ones.
    EXPECT_EQ(menu, kv::cursorNamed("CursorMenu"));
    EXPECT_EQ(menu->hotX, 1);
    EXPECT_EQ(menu->hotY, 14);
    EXPECT_EQ(kv::cursorForId(30012)->name, "CursorResizewest");
    int own = 0;
    // Counts ids, not cursors, so two ids that share a cursor would count twice. Ids without a
    // cursor give null, hence the test of c first.
    for (long id = 0; id < 40000; ++id)
        if (const kv::CursorInfo* c = kv::cursorForId(id); c && c->system == kv::CursorInfo::Own)
            ++own;
    EXPECT_EQ(own, 54); // 42, and the 12 tools of the neuron tracing windows
}

namespace {
// A small XML tree for the element search.
struct Node {
    std::string n;
    bool element = true;
    std::vector<Node> kids;
    const std::vector<Node>& children() const { return kids; }
    const char* name() const { return n.c_str(); }
    // Compares the name and the number of direct children only, so two nodes can be equal with
    // different subtrees.
    bool operator==(const Node& o) const { return n == o.n && kids.size() == o.kids.size(); }
};
} // namespace

TEST(Xml, ElementsAreFoundByNameInPreOrder)
{
    const Node c{"n", true, {}};
    const Node a{"n", true, {Node{"text", false, {}}, c}};
    const Node b{"n", true, {}};
    // The root also bears the name searched for, but the search starts with its children: four
    // nodes are called n and three are found.
    const Node root{"n", true, {a, Node{"other", true, {}}, b}};
    std::vector<Node> out;
    elementsForNameRecurs(root, "n", [](const Node& x) { return x.element; }, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].kids.size(), 2u); // A
    EXPECT_TRUE(out[1].kids.empty());  // B
    EXPECT_TRUE(out[2].kids.empty());  // C
    std::vector<Node> none;
    // The same rule on a leaf: its own name matches, but it has no children to search.
    elementsForNameRecurs(c, "n", [](const Node& x) { return x.element; }, none);
    EXPECT_TRUE(none.empty());
}

TEST_F(ControlsTest, CopyImageClearsThePasteboardAndPutsTheViewsImage)
{
    kv::host::Pasteboard* pb = kv::host::host()->generalPasteboard();
    if (!pb)
        GTEST_SKIP() << "no pasteboard";
    QWidget w;
    w.resize(20, 10);
    // Text goes in first, so that its absence afterwards shows that copyImage cleared the
    // pasteboard and did not just add to it.
    pb->write({kv::host::PasteboardWriter::ofText("old")});
    copyImage(QtView::of(&w));
    EXPECT_FALSE(pb->hasText());
    EXPECT_TRUE(pb->hasImage());
}

namespace {
// A view that paints its left half red, with a blue subview on its right half.
class PaintedView : public QWidget {
public:
    // The child belongs to the view through its parent pointer and is deleted with it.
    PaintedView()
    {
        resize(20, 10);
        auto* child = new QWidget(this);
        child->setGeometry(10, 0, 10, 10);
        // Without this Qt would not fill the child with its palette's Window colour, and the right
        // half would have no blue.
        child->setAutoFillBackground(true);
        QPalette p = child->palette();
        p.setColor(QPalette::Window, Qt::blue);
        child->setPalette(p);
    }
    // Leaves the right half alone, so blue there can come only from the subview.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(0, 0, 10, 10, Qt::red);
    }
};
// Rows are packed without padding, four bytes to a pixel: (15, 5) in an image 20 wide starts at
// byte (5 * 20 + 15) * 4 = 460. The position is not checked against the image's size.
QRgb pixelOf(const kv::host::Image& im, int x, int y)
{
    const std::uint8_t* p = im.rgba.data() + (std::size_t(y) * std::size_t(im.width) + std::size_t(x)) * 4;
    return qRgba(p[0], p[1], p[2], p[3]);
}
} // namespace

TEST_F(ControlsTest, ViewImagesWithAndWithoutTheirSubviews)
{
    PaintedView v;
    kv::host::View* view = QtView::of(&v);
    // The two calls differ in what they include: the first renders the subviews too, the second
    // only what the view itself paints.
    const kv::host::ImageRef whole = makeNSImageAsPDF(view), own = makeNSImageAsBitmap(view);
    ASSERT_TRUE(whole && own);
    EXPECT_EQ(pixelOf(*whole, 2, 2), qRgb(255, 0, 0));
    EXPECT_EQ(pixelOf(*whole, 15, 5), qRgb(0, 0, 255));
    EXPECT_EQ(pixelOf(*own, 2, 2), qRgb(255, 0, 0));
    EXPECT_NE(pixelOf(*own, 15, 5), qRgb(0, 0, 255));
    EXPECT_EQ(makeNSImage(nullptr), nullptr);
}
