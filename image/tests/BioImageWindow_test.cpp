#include <QAbstractButton>
#include <QCursor>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Pref.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImage.h"
#include "image/lut/ColorLut.h"
#include "platform/alertHost.h"
#include "platform/dialogHost.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "image/tests/KeptState.h"

namespace {

// Image windows with the bundled colour tables, drawing pixels unblended.
void installImageWindows()
{
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    ColorLut::reloadAppProper();
    ColorLut::setLutsUserPref({});
    Pref(kv::Value("BioImageInterpolatePixels")).setValue(kv::Value(false));
    kv::qt::installDialogHost();
    BioImageNS::install();
}

} // namespace

TEST(ImageWindow, OpensWithToolPanelZoomAndDrawnPixels)
{
    keptstate::KeptUserInterface keptUi;
    installImageWindows();
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 40, 20, 1, 1, 1), 0);
    auto* p = static_cast<std::uint8_t*>(im.frameData(0, 0, 0, 0));
    for (int i = 0; i < 800; ++i)
        p[i] = (i % 40) < 20 ? 0 : 255;
    im.displayRanges[0].setDisplayRange(0, 255);
    im.zoomPercent = 200;
    const std::string title = "cells";
    ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    EXPECT_EQ(im.totalR.s.x, 80);
    EXPECT_EQ(im.totalR.s.y, 40);
    kv::host::View* content = im.contentView();
    ASSERT_NE(content, nullptr);
    ASSERT_NE(kv::host::dialogHost(), nullptr);
    ASSERT_NE(content->viewWithTag(2), nullptr);
    ASSERT_NE(content->viewWithTag(3), nullptr);
    ASSERT_NE(content->viewWithTag(14), nullptr);
    EXPECT_EQ(kv::host::dialogHost()->stringValue(content->viewWithTag(2)), "200");
    EXPECT_TRUE(content->viewWithTag(3)->isHidden());  // one frame, one plane
    EXPECT_TRUE(content->viewWithTag(14)->isHidden()); // not a line scan
    EXPECT_EQ(im.window()->title(), "cells");

    auto* controller = dynamic_cast<BioImageNS*>(im.controller());
    ASSERT_NE(controller, nullptr);
    QWidget* view = controller->imageView();
    ASSERT_NE(view, nullptr);
    view->resize(80, 40);
    kv::qt::testing::pumpEvents(20);
    const QImage shot = view->grab().toImage();
    EXPECT_EQ(shot.pixel(10, 10), qRgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(70, 30), qRgb(255, 255, 255));

    EXPECT_EQ(im.setZoomPercent(100, false), 100);
    EXPECT_EQ(kv::host::dialogHost()->stringValue(content->viewWithTag(2)), "100");
    EXPECT_EQ(im.toolIconHint(false).find("option key"), std::string::npos);
    EXPECT_NE(im.toolIconHint(true).find(" W/ option key for high precision."), std::string::npos);
    im.close();
}

// The tool panel's rotation field typed with an angle that is no number of
// degrees (infinite, not a number, beyond a float): the angle in force stays,
// the field shows it again and a sentence says why. It once became the angle,
// and every pixel turned out of the picture (black) without a word.
TEST(ImageWindow, TheRotationFieldRefusesAnAngleThatIsNoNumberOfDegrees)
{
    keptstate::KeptUserInterface keptUi;
    installImageWindows();
    kv::HeadlessAlertHost alerts;
    alerts.setEcho(false);
    kv::AlertHost* kept = kv::AlertHost::setCurrent(&alerts);
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 40, 20, 1, 1, 1), 0);
    const std::string title = "turned";
    ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    kv::host::View* field = im.contentView()->viewWithTag(13);
    ASSERT_NE(field, nullptr);
    struct Case {
        const char* typed;
        double degrees;  // the angle in force after it
        bool refused;
    };
    const Case cases[] = {{"30°", 30, false},  {"inf", 30, true},    {"-inf°", 30, true}, {"nan", 30, true},
                          {"1e39", 30, true},  {"-90", -90, false}, {"-3", -3, false},   {"0", 0, false},
                          {"turn", 0, false},  {"720", 720, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        alerts.clear();
        kv::host::dialogHost()->setStringValue(field, c.typed);
        EXPECT_TRUE(im.doToolPanelEvent(13));
        const BioImage::DeformCorrectT::ShiftRotate* now = im.bufferSet.currentEntry();
        ASSERT_NE(now, nullptr);
        EXPECT_NEAR(std::remainder(now->angle - c.degrees * M_PI / 180.0, 2 * M_PI), 0, 1e-6) << now->angle;
        const std::vector<kv::HeadlessAlertHost::Record> shown = alerts.records();
        if (c.refused) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].request.message, "The rotation must be a finite number of degrees.");
            EXPECT_EQ(kv::host::dialogHost()->stringValue(field), im.rotationFieldText());
        } else {
            EXPECT_TRUE(shown.empty());
        }
    }
    kv::AlertHost::setCurrent(kept);
    im.close();
}

// A reloaded image opens its window titled with its data file's name where a user
// interface is installed, and only redraws where none is (tests, batch runs).
TEST(ImageWindow, OpenAndDisplayOpensTheWindowOnlyWithAUserInterface)
{
    keptstate::KeptUserInterface keptUi;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    kv::qt::installDialogHost();
    BioImage::makeImageWindowController = nullptr;
    BioImage headless(1);
    ASSERT_EQ(headless.setupFormat({1, 1}, 1, 8, 8, 1, 1, 1), 0);
    headless.datafile = ElOpFile("/data/run001.dat");
    EXPECT_EQ(headless.openAndDisplay(true), 0);
    EXPECT_FALSE(headless.hasController());
    EXPECT_EQ(headless.title, "run001.dat");

    BioImageNS::install();
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 8, 8, 1, 1, 1), 0);
    im.datafile = ElOpFile("/data/run002.dat");
    ASSERT_EQ(im.openAndDisplay(true), 0);
    ASSERT_TRUE(im.hasController());
    EXPECT_EQ(im.window()->title(), "run002.dat");
    EXPECT_TRUE(im.window()->isVisible());
    ASSERT_EQ(im.openAndDisplay(false), 0); // a refresh keeps a shown window shown
    EXPECT_TRUE(im.window()->isVisible());
    im.close();
}

namespace {

class RoiImage : public BioImage {
public:
    using BioImage::BioImage;
    std::optional<rectT<int>> roiBounds(std::int64_t roi, std::int64_t) override
    {
        if (roi == 0)
            return rectT<int>(5, 5, 10, 10);
        if (roi == 1)
            return rectT<int>(500, 500, 4, 4);
        return std::nullopt;
    }
};

} // namespace

TEST(ImageWindow, SubImagesOfRoisAndTheirUnion)
{
    RoiImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 20, 20, 1, 1, 1), 0);
    im.subRects.clear();
    im.subRects.appendCopy(rectT<int>(0, 0, 8, 8));
    im.subRects.appendCopy(rectT<int>(10, 0, 8, 30));
    rectT<int> out(-1, -1, -1, -1);
    EXPECT_EQ(im.panelIndexForRect(0, -1, &out), 0);
    EXPECT_EQ(out.o.x, 5);
    EXPECT_EQ(out.s.x, 3);
    rectT<int> untouched(-1, -1, -1, -1);
    EXPECT_EQ(im.panelIndexForRect(1, -1, &untouched), -1);
    EXPECT_EQ(untouched.o.x, -1);
    EXPECT_EQ(im.panelIndexForRect(-1, -1, nullptr), -1);
    const rectT<int> u = im.subImageUnion();
    EXPECT_EQ(u.s.x, 18);
    EXPECT_EQ(u.s.y, 30);
}

// Closing the window stores its frame in the image, so the image reopens where it was.
TEST(ImageWindow, ClosingStoresTheWindowFrame)
{
    keptstate::KeptUserInterface keptUi;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    kv::qt::installDialogHost();
    BioImageNS::install();
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 16, 16, 1, 1, 1), 0);
    const std::string title = "moved";
    ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    ASSERT_NE(im.window(), nullptr);
    im.window()->setFrameOrigin(123, 77);
    kv::qt::testing::pumpEvents(5);
    // Kept as the image's header keeps it: the content rectangle measured from the top of the screen.
    const windowRect f = im.contentRectTopLeft();
    im.close();
    EXPECT_FALSE(im.hasController());
    EXPECT_EQ(im.windowFrame.o.x, f.o.x);
    EXPECT_EQ(im.windowFrame.o.y, f.o.y);
    EXPECT_EQ(im.windowFrame.s.x, f.s.x);
    EXPECT_EQ(im.windowFrame.s.y, f.s.y);
}

// A closed window is deleted in two rounds of deferred deletion, its controller
// first: in between it is still among the program's windows and must name no
// controller, or a walk over the windows (an image going away tells them all)
// reaches the deleted one.
TEST(ImageWindow, AClosedWindowAwaitingDeletionNamesNoController)
{
    keptstate::KeptUserInterface keptUi;
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    BioImageNS::install();
    QPointer<QWidget> widget;
    {
        BioImage im(1);
        ASSERT_EQ(im.setupFormat({1, 1}, 1, 8, 8, 1, 1, 1), 0);
        const std::string title = "closing";
        ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
        auto* controller = dynamic_cast<BioImageNS*>(im.controller());
        ASSERT_NE(controller, nullptr);
        widget = controller->widget();
        im.close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(widget.isNull());
    bool listed = false;
    for (kv::qt::QtWindow* w : kv::qt::QtWindow::all())
        if (w->widget() == widget) {
            listed = true;
            EXPECT_EQ(w->owner(), nullptr);
        }
    EXPECT_TRUE(listed);
}

// A user opens a stack, steps through it with the arrow keys and types zooms into
// the tool panel's field: the picture stays in the window at every zoom.
TEST(ImageWindow, ArrowKeysStepFramesAfterOpeningAndZoomsKeepThePictureShown)
{
    keptstate::KeptUserInterface keptUi;
    installImageWindows();
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 40, 20, 1, 3, 1), 0);
    for (int f = 0; f < 3; ++f) {
        auto* p = static_cast<std::uint8_t*>(im.frameData(f, 0, 0, 0));
        for (int i = 0; i < 800; ++i)
            p[i] = (i % 40) < 20 ? 0 : 255;  // black left, white right
    }
    im.displayRanges[0].setDisplayRange(0, 255);
    const std::string title = "stack";
    ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    auto* controller = dynamic_cast<BioImageNS*>(im.controller());
    ASSERT_NE(controller, nullptr);
    QWidget* view = controller->imageView();
    QWidget* window = controller->widget();
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return QApplication::focusWidget() == view; }, 2000))
        << "the key focus is on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                                  : "nothing");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(im.currentFrame, 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(im.currentFrame, 0);

    auto* field = qobject_cast<QLineEdit*>(dynamic_cast<kv::qt::QtView*>(im.contentView()->viewWithTag(2))->widget());
    ASSERT_NE(field, nullptr);
    // The window's pixel at a point of the picture (in its own pixels), or at a point of the scroll view.
    auto shown = [&](QWidget* in, QPoint p) { return kv::qt::testing::grabWindow(window).pixel(in->mapTo(window, p)); };
    const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
    struct Case {
        const char* zoom;
        int scale;
    };
    for (const Case& c : {Case{"200", 2}, Case{"50", 0}, Case{"3000", 30}}) {
        SCOPED_TRACE(c.zoom);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, c.zoom);
        QTest::keyClick(field, Qt::Key_Return);
        kv::qt::testing::pumpEvents(30);
        EXPECT_EQ(im.zoomPercent, std::atoi(c.zoom));
        QWidget* clip = view->parentWidget();
        if (c.scale == 2) {
            // The whole picture fits: it stays where it was, each pixel twice as large.
            EXPECT_EQ(view->pos(), QPoint(0, 0));
            EXPECT_EQ(shown(view, {10, 10}), black);
            EXPECT_EQ(shown(view, {70, 30}), white);
        } else if (c.scale == 0) {
            EXPECT_EQ(shown(view, {2, 2}), black);
            EXPECT_EQ(shown(view, {18, 8}), white);
        } else {
            // Larger than the window (which is at least as wide as its tool panel): the window is full of
            // picture, scrolled no further than its edges.
            EXPECT_LE(view->x(), 0);
            EXPECT_GE(view->x() + view->width(), clip->width());
            EXPECT_LE(view->y(), 0);
            EXPECT_GE(view->y() + view->height(), clip->height());
            for (QPoint p : {QPoint(2, 2), QPoint(clip->width() / 2, clip->height() / 2),
                             QPoint(clip->width() - 3, clip->height() - 3)}) {
                const QRgb px = shown(clip, p);
                EXPECT_TRUE(px == black || px == white) << p.x() << "," << p.y() << ": " << std::hex << px;
            }
        }
    }
    im.close();
}

// At whole-number zooms the view shows the rendered display buffer pixel for
// pixel: each buffer pixel an exact z x z block, nothing smoothed or shifted.
TEST(ImageWindow, TheViewShowsTheRenderedPixelsExactlyAtWholeZooms)
{
    keptstate::KeptUserInterface keptUi;
    // Preferences of its own, so that the interpolation switch is really read back.
    struct OwnPrefs {
        PrefStore store;
        PrefStore* shared = PrefStore::current();
        OwnPrefs() { PrefStore::setCurrent(&store); }
        ~OwnPrefs() { PrefStore::setCurrent(shared); }
    } prefs;
    installImageWindows();
    BioImage im(1);
    const int w = 7, h = 5;
    ASSERT_EQ(im.setupFormat({1, 1}, 2, w, h, 1, 1, 1), 0);
    auto* p = static_cast<std::uint16_t*>(im.frameData(0, 0, 0, 0));
    for (int i = 0; i < w * h; ++i)
        p[i] = std::uint16_t(500 + 1800 * ((i * 11) % (w * h)));  // every pixel its own grey, neighbours far apart
    im.displayRanges[0].setDisplayRange(0, 65535);
    const std::string title = "pattern";
    ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    auto* controller = dynamic_cast<BioImageNS*>(im.controller());
    ASSERT_NE(controller, nullptr);
    QWidget* view = controller->imageView();
    ASSERT_NE(view, nullptr);
    kv::qt::testing::pumpEvents(20);

    ASSERT_EQ(im.renderFrame(-1, nullptr), 0);
    rectT<int> whole(0, 0, w, h);
    rectT<double> to(0, 0, w, h);
    const std::optional<kv::CanvasImage> rendered = im.makeDisplayImage(whole, to, nullptr);
    ASSERT_TRUE(rendered);
    const QImage buffer = kv::QtCanvas::wrapImage(*rendered).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(buffer.size(), QSize(w, h));
    EXPECT_NE(buffer.pixel(0, 0), buffer.pixel(1, 0));

    struct Case {
        int zoom;
        bool interpolate;  // smoothing may only show where pixels are enlarged
    };
    for (const Case c : {Case{100, false}, Case{200, false}, Case{300, false}, Case{100, true}}) {
        SCOPED_TRACE(std::to_string(c.zoom) + (c.interpolate ? "% interpolated" : "%"));
        Pref(kv::Value("BioImageInterpolatePixels")).setValue(kv::Value(c.interpolate));
        im.setZoomPercent(c.zoom, true);
        kv::qt::testing::pumpEvents(20);
        const int z = c.zoom / 100;
        EXPECT_EQ(view->size(), QSize(w * z, h * z));
        const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_GE(shot.width(), w * z);
        ASSERT_GE(shot.height(), h * z);
        int wrong = 0;
        for (int y = 0; y < h * z; ++y)
            for (int x = 0; x < w * z; ++x)
                if (shot.pixel(x, y) != buffer.pixel(x / z, y / z) && ++wrong <= 5)
                    ADD_FAILURE() << "view pixel " << x << "," << y << " is " << std::hex << shot.pixel(x, y)
                                  << ", the buffer's " << buffer.pixel(x / z, y / z);
        EXPECT_EQ(wrong, 0);
    }
    im.close();
}

// Image windows without a place of their own open one title bar right of and
// below the one before, beside the utility panel, wide enough for their tool
// panel; a window given a place opens there.
TEST(ImageWindow, NewWindowsCascadeBesideThePanelAndShowTheirWholeToolPanel)
{
    keptstate::KeptUserInterface keptUi;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    kv::qt::installDialogHost();
    BioImageNS::install();
    kdtest::KeptValue<decltype(BioImage::documentWindowsLeftEdge)> keptEdge(BioImage::documentWindowsLeftEdge);
    BioImage::documentWindowsLeftEdge = [] { return std::optional<double>(300); };
    std::vector<std::unique_ptr<BioImage>> images;
    std::vector<kv::host::Rect> frames;
    for (int i = 0; i < 3; ++i) {
        images.push_back(std::make_unique<BioImage>(1));
        ASSERT_EQ(images.back()->setupFormat({1, 1}, 1, 16, 16, 1, 1, 1), 0);
        const std::string title = "cascade " + std::to_string(i);
        ASSERT_EQ(images.back()->openImageWindow(true, &title, nullptr, false, -1, false), 0);
        // Where the window was put (the platform here may place windows itself once they show).
        const rectT<double>& r = images.back()->windowFrame;
        frames.push_back(kv::host::Rect{r.o.x, r.o.y, r.s.x, r.s.y});
    }
    EXPECT_GE(frames[0].minX(), 300);
    int stepped = 0;
    for (int i = 1; i < 3; ++i) {
        const kv::host::Rect& a = frames[std::size_t(i - 1)];
        const kv::host::Rect& b = frames[std::size_t(i)];
        // One step right and down (placements are measured from the top of the screen), or
        // back at the start beside the panel when the step would leave the screen.
        if (b.x - a.x == 22 && b.y - a.y == 22)
            ++stepped;
        else
            EXPECT_TRUE(b.x < a.x && b.x >= 304 && b.x < 310)
                << i << ": " << a.x << " " << a.y << " " << a.w << " " << a.h << " then " << b.x << " " << b.y << " "
                << b.w << " " << b.h;
    }
    EXPECT_GE(stepped, 1);
    // A 16-pixel image still gets a window that shows every control of its tool panel.
    auto* c = dynamic_cast<BioImageNS*>(images[0]->controller());
    ASSERT_NE(c, nullptr);
    int right = 0;
    for (QWidget* child : c->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isHidden() && child->property("tag").isValid() && child->y() < 30)
            right = std::max(right, child->x() + child->width());
    EXPECT_GE(c->widget()->width(), right);
    EXPECT_GT(right, 200);

    BioImage placed(1);
    ASSERT_EQ(placed.setupFormat({1, 1}, 1, 16, 16, 1, 1, 1), 0);
    const rectT<double> at(123, 77, 300, 200);
    const std::string title = "placed";
    ASSERT_EQ(placed.openImageWindow(true, &title, &at, false, -1, false), 0);
    EXPECT_EQ(placed.windowFrame.o.x, 123);
    EXPECT_EQ(placed.windowFrame.o.y, 77);
    // ... with the size it was given, as wide as its tool panel needs.
    EXPECT_EQ(placed.windowFrame.s.y, 200);
    EXPECT_GE(placed.windowFrame.s.x, 300);
    placed.close();
    for (auto& im : images)
        im->close();
}

// The cascade follows the windows it placed while one of them is on the
// screen; with all of them closed by their close boxes the next window starts
// it anew where the first one opened.
TEST(ImageWindow, TheCascadeStartsAnewOnceItsWindowsAreClosed)
{
    keptstate::KeptUserInterface keptUi;
    kv::qt::testing::host();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    kv::qt::installDialogHost();
    BioImageNS::install();
    kdtest::KeptValue<decltype(BioImage::documentWindowsLeftEdge)> keptEdge(BioImage::documentWindowsLeftEdge);
    BioImage::documentWindowsLeftEdge = [] { return std::optional<double>(300); };
    std::vector<std::unique_ptr<BioImage>> images;
    auto open = [&images] {
        images.push_back(std::make_unique<BioImage>(1));
        EXPECT_EQ(images.back()->setupFormat({1, 1}, 1, 16, 16, 1, 1, 1), 0);
        const std::string title = "cascade " + std::to_string(images.size());
        EXPECT_EQ(images.back()->openImageWindow(true, &title, nullptr, false, -1, false), 0);
        kv::qt::testing::pumpEvents();
        return images.back()->windowFrame.o;
    };
    auto closeBox = [](BioImage& im) {
        auto* w = dynamic_cast<kv::qt::QtWindow*>(im.window());
        ASSERT_NE(w, nullptr);
        w->widget()->close();
        kv::qt::testing::pumpEvents();
    };
    const auto first = open();
    const auto second = open();
    ASSERT_NE(second.x, first.x) << "the second window steps on";
    const double stepX = second.x - first.x, stepY = second.y - first.y;
    closeBox(*images[1]);
    // One window of the cascade still open: the next steps on from the last.
    const auto third = open();
    // (Within the few points the platform may move a window by once it shows.)
    EXPECT_NEAR(third.x - second.x, stepX, 3);
    EXPECT_NEAR(third.y - second.y, stepY, 3);
    closeBox(*images[0]);
    closeBox(*images[2]);
    const auto anew = open();
    EXPECT_NEAR(anew.x, first.x, 3);
    EXPECT_NEAR(anew.y, first.y, 3);
    closeBox(*images[3]);
}

// Zoomed beyond its window the picture gets scroll bars that follow every way
// the view moves: a zoom typed into the zoom field keeps the view's origin (the
// picture's top left stays in view), one with the mouse over the picture keeps
// the point under the mouse, the wheel stops at the picture's edges, and the
// bars move the view. A picture taller than the screen opens in a window fitted
// to the screen, at its top-left corner.
TEST(ImageWindow, ZoomedBeyondTheWindowScrollsWithBarsInsideThePicture)
{
    keptstate::KeptUserInterface keptUi;
    kv::qt::testing::host(); // windows are placed on the screen as they show
    installImageWindows();
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 100, 100, 1, 1, 1), 0);
    im.displayRanges[0].setDisplayRange(0, 255);
    const std::string title = "zoomed";
    ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    auto* controller = dynamic_cast<BioImageNS*>(im.controller());
    ASSERT_NE(controller, nullptr);
    QWidget* view = controller->imageView();
    auto* area = qobject_cast<QScrollArea*>(view->parentWidget()->parentWidget());
    ASSERT_NE(area, nullptr);
    kv::qt::testing::pumpEvents(30);
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(area->verticalScrollBar()->isVisible());

    // The mouse away from the picture (on the zoom field, say).
    QCursor::setPos(controller->widget()->mapToGlobal(QPoint(controller->widget()->width() - 5, 5)));
    im.setZoomPercent(1000, true);
    kv::qt::testing::pumpEvents(30);
    QWidget* clip = area->viewport();
    ASSERT_EQ(view->size(), QSize(1000, 1000));
    EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(area->verticalScrollBar()->isVisible());
    auto barsFollow = [&] {
        EXPECT_EQ(area->horizontalScrollBar()->value(), -view->x());
        EXPECT_EQ(area->verticalScrollBar()->value(), -view->y());
    };
    EXPECT_EQ(view->pos(), QPoint(0, 0));
    barsFollow();
    // Zoomed out and in again with the mouse over the picture: the pixel under the
    // mouse stays under it.
    im.setZoomPercent(500, true);
    kv::qt::testing::pumpEvents(30);
    const QPoint atMouse(clip->width() / 2, clip->height() / 2);  // in the viewport
    QCursor::setPos(clip->mapToGlobal(atMouse));
    const QPoint pixelBefore = (atMouse - view->pos()) / 5;
    im.setZoomPercent(1000, true);
    kv::qt::testing::pumpEvents(30);
    EXPECT_NE(view->pos(), QPoint(0, 0));
    const QPoint pixelAfter = (atMouse - view->pos()) / 10;
    EXPECT_LE((pixelAfter - pixelBefore).manhattanLength(), 1) << pixelBefore.x() << "," << pixelBefore.y() << " then "
                                                               << pixelAfter.x() << "," << pixelAfter.y();
    barsFollow();

    struct Case {
        const char* what;
        double dx, dy;
        QPoint corner; // where the view's top left ends
    };
    const int right = clip->width() - 1000, bottom = clip->height() - 1000;
    for (const Case& c : {Case{"up and left", 1, 1, {0, 0}}, Case{"down and right", -1, -1, {right, bottom}}}) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 100; ++i)
            controller->scrollWheel(c.dx, c.dy, 0);
        kv::qt::testing::pumpEvents(10);
        EXPECT_EQ(view->pos(), c.corner);
        barsFollow();
    }
    area->horizontalScrollBar()->setValue(100);
    area->verticalScrollBar()->setValue(200);
    EXPECT_EQ(view->pos(), QPoint(-100, -200));
    im.close();

    // Taller and wider than the screen: fitted to it, the top-left corner shown.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    BioImage tall(1);
    ASSERT_EQ(tall.setupFormat({1, 1}, 1, 1321, 1407, 1, 1, 1), 0);
    tall.displayRanges[0].setDisplayRange(0, 255);
    const std::string tallTitle = "full frame";
    ASSERT_EQ(tall.openImageWindow(true, &tallTitle, nullptr, false, -1, false), 0);
    auto* tc = dynamic_cast<BioImageNS*>(tall.controller());
    ASSERT_NE(tc, nullptr);
    kv::qt::testing::pumpEvents(50);
    EXPECT_TRUE(screen.contains(tc->widget()->frameGeometry()))
        << tc->widget()->frameGeometry().width() << "x" << tc->widget()->frameGeometry().height();
    auto* tallArea = qobject_cast<QScrollArea*>(tc->imageView()->parentWidget()->parentWidget());
    ASSERT_NE(tallArea, nullptr);
    EXPECT_TRUE(tallArea->verticalScrollBar()->isVisible());
    EXPECT_EQ(tc->imageView()->pos(), QPoint(0, 0));
    tall.close();
}

// The tool panel's buttons show images, their titles kept as tool tips: in the
// dark appearance each one is drawn lighter or darker than in the light one
// (the template images follow the palette, the others are the other glyph of
// their pair), and the reset button's x mark turns dark while it is on.
TEST(ImageWindow, TheToolPanelButtonsShowImagesThatFollowTheAppearance)
{
    keptstate::KeptUserInterface keptUi;
    installImageWindows();
    kv::qt::testing::host();  // the appearance is the host's
    const long tags[] = {3, 4, 5, 7, 8, 9, 10, 11, 12};
    // The luminance of each button's image off, and of the reset button's on.
    auto seen = [&](std::vector<double>& off, double& resetOn) {
        BioImage im(1);
        ASSERT_EQ(im.setupFormat({1, 1}, 1, 16, 16, 1, 3, 1), 0);
        const std::string title = "buttons";
        ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
        for (long tag : tags) {
            auto* v = dynamic_cast<kv::qt::QtView*>(im.contentView()->viewWithTag(tag));
            auto* b = v ? qobject_cast<QAbstractButton*>(v->widget()) : nullptr;
            ASSERT_NE(b, nullptr) << tag;
            EXPECT_FALSE(b->icon().isNull()) << tag;
            EXPECT_TRUE(b->text().isEmpty()) << tag;
            EXPECT_FALSE(b->toolTip().isEmpty()) << tag;
            off.push_back(kv::qt::testing::iconLuminance(b->icon()));
            if (tag == 12)
                resetOn = kv::qt::testing::iconLuminance(b->icon(), QIcon::On);
        }
        // The button that keeps its title: the range of all channels.
        auto* all = qobject_cast<QAbstractButton*>(dynamic_cast<kv::qt::QtView*>(im.contentView()->viewWithTag(15))->widget());
        EXPECT_EQ(all->text(), "All");
        im.close();
    };
    std::vector<double> light, dark;
    double lightOn = -1, darkOn = -1;
    seen(light, lightOn);
    {
        kv::qt::testing::DarkAppearance appearance;
        seen(dark, darkOn);
    }
    ASSERT_EQ(light.size(), std::size(tags));
    ASSERT_EQ(dark.size(), std::size(tags));
    for (size_t i = 0; i < std::size(tags); ++i) {
        EXPECT_GE(light[i], 0) << tags[i];
        EXPECT_GT(std::abs(light[i] - dark[i]), 0.3) << tags[i] << ": " << light[i] << " " << dark[i];
    }
    EXPECT_LT(lightOn, light.back() - 0.5);  // faint until the image carries a correction
    EXPECT_GT(darkOn, dark.back() + 0.5);
}
