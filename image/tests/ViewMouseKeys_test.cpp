// The image's own mouse and key operations, driven by synthetic events on an
// image window of the offscreen platform: the status line, the distance ruler,
// dragging the image out and the key table.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/messageT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"
#include "image/lut/ColorLut.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "image/tests/KeptState.h"

namespace qtt = kv::qt::testing;

namespace {

// An image that records the utility-panel events and the commands it is sent.
class RecordingImage : public BioImage {
public:
    using BioImage::BioImage;
    int doUtilDialogEvent(int event) override
    {
        events.push_back(event);
        return 0;
    }
    int handleMessage(messageT* m) override
    {
        if (m && (m->code == 31125 || m->code == 31048)) {
            commands.push_back(m->code);
            return 0;
        }
        return BioImage::handleMessage(m);
    }
    std::vector<int> events;
    std::vector<std::int64_t> commands;
};

// The image in a shown window at zoom 100, the view sized to its panels.
struct Shown {
    keptstate::KeptUserInterface keptUi;
    RecordingImage im;
    QWidget* view = nullptr;
    Shown(std::int32_t type, vec2<std::int32_t> bin, int width, int height, int channels, int frames,
          int zoom = 100)
        : im(type)
    {
        qtt::host();
        kv::qt::installDialogHost();
        ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
        BioImageNS::install();
        EXPECT_EQ(im.setupFormat(bin, type, width, height, channels, frames, 1), 0);
        im.zoomPercent = zoom;
        const std::string title = "mouse and keys";
        EXPECT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
        auto* c = dynamic_cast<BioImageNS*>(im.controller());
        view = c ? c->imageView() : nullptr;
        if (!view)
            return;
        const int panels = std::max(1, im.displayChannelCount());
        c->widget()->resize(width * zoom / 100 + 50, height * zoom / 100 * panels + 150);
        view->resize(width * zoom / 100, height * zoom / 100 * panels);
        qtt::showAndWait(c->widget());
    }
    ~Shown() { im.close(); }
    void mouse(QEvent::Type type, double x, double y, Qt::KeyboardModifiers m = {})
    {
        const QPointF p(x, y);
        const Qt::MouseButton b = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent e(type, p, view->mapToGlobal(p), b, held, m);
        QApplication::sendEvent(view, &e);
    }
    // The status line after the mouse came to view point (x, y) from elsewhere.
    std::string statusAt(double x, double y)
    {
        mouse(QEvent::MouseMove, x + 3, y + 1);
        mouse(QEvent::MouseMove, x, y);
        return im.statusLine;
    }
    template <class T>
    T* pixels(int channel = 0, int frame = 0)
    {
        return static_cast<T*>(im.frameData(frame, channel, 0, 0));
    }
};

} // namespace

TEST(ImageStatusLine, PositionSensorPositionChannelAndValue)
{
    {
        Shown s(kPixelU16, {2, 2}, 40, 20, 1, 1);
        ASSERT_NE(s.view, nullptr);
        s.pixels<std::uint16_t>()[5 * 40 + 10] = 123;
        EXPECT_EQ(s.statusAt(10.5, 5.5), "(10,5)/(20,10)  123");
        s.im.statusLine = "kept";
        s.mouse(QEvent::MouseMove, 10.9, 5.2);  // the same pixel: the text is not rebuilt
        EXPECT_EQ(s.im.statusLine, "kept");
    }
    {
        Shown s(kPixelFloat, {1, 1}, 20, 10, 1, 1);
        ASSERT_NE(s.view, nullptr);
        s.pixels<float>()[4 * 20 + 3] = 3.14159f;
        s.pixels<float>()[4 * 20 + 6] = 12.5f;
        EXPECT_EQ(s.statusAt(3.5, 4.5), "(3,4) 3.1416");
        EXPECT_EQ(s.statusAt(6.5, 4.5), "(6,4) 12.50");
    }
    {
        Shown s(kPixelU8, {1, 1}, 20, 10, 2, 1);
        ASSERT_NE(s.view, nullptr);
        s.pixels<std::uint8_t>(1)[2 * 20 + 7] = 77;
        EXPECT_EQ(s.statusAt(7.5, 12.5), "(7,2) f2 77");  // the second panel
        EXPECT_EQ(s.im.selectedDisplayChannel, 1);       // the channel under the mouse is selected
    }
    {
        Shown s(kPixelU8, {1, 1}, 20, 10, 1, 1);
        ASSERT_NE(s.view, nullptr);
        s.im.ratioParams.f0mode = 2;  // a line scan, x against time
        s.im.exposureTicks = 1;
        s.im.lineScanLines = 10;
        const double perRow = s.im.timeUnitMs() / 10 / 1000;
        EXPECT_EQ(s.statusAt(3.5, 6.5), stringf("(%.3fs)", 6 * perRow) + " 0");
        EXPECT_DOUBLE_EQ(s.im.cursorRowTime, 6 * perRow);
    }
}

TEST(ImageStatusLine, ShiftClicksMeasureDistancesInPixelsOrMicrometres)
{
    for (const float size : {0.0f, 0.5f}) {
        Shown s(kPixelU8, {1, 1}, 100, 80, 1, 1);
        ASSERT_NE(s.view, nullptr);
        s.im.scaleBar.pixelSizeUm = size;
        s.mouse(QEvent::MouseButtonPress, 10.5, 10.5, Qt::ShiftModifier);
        s.mouse(QEvent::MouseButtonRelease, 10.5, 10.5, Qt::ShiftModifier);
        s.mouse(QEvent::MouseMove, 40.5, 50.5, Qt::ShiftModifier);
        EXPECT_EQ(s.im.lengthMeasure.labelText, size > 0 ? "25.0 µm" : "50.0 pix");
        EXPECT_DOUBLE_EQ(s.im.lengthMeasure.labelOrigin.x, 50.5);
        EXPECT_DOUBLE_EQ(s.im.lengthMeasure.labelOrigin.y, 30.5);
        auto* label = s.view->findChild<QLabel*>("lengthMeasureLabel");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), s.im.lengthMeasure.labelText);
        QTest::keyRelease(s.view, Qt::Key_Shift);  // releasing Shift ends the ruler
        EXPECT_EQ(s.im.lengthMeasure.markPoints.count(), 0);
        EXPECT_TRUE(s.im.lengthMeasure.labelText.empty());
        EXPECT_EQ(s.view->findChild<QLabel*>("lengthMeasureLabel"), nullptr);
    }
}

TEST(ImageMouse, OptionDragOfAVeryLargeRenderingDragsItsSnapshot)
{
    for (const int zoom : {100, 900}) {
        Shown s(kPixelU8, {1, 1}, 1000, 4, 1, 1, zoom);
        ASSERT_NE(s.view, nullptr);
        int drags = 0;
        bool snapshot = false;
        BioImage::beginImageDrag = [&](BioImage&, bool large) {
            ++drags;
            snapshot = large;
        };
        s.mouse(QEvent::MouseButtonPress, 20, 2, Qt::AltModifier);
        s.mouse(QEvent::MouseButtonRelease, 20, 2, Qt::AltModifier);
        BioImage::beginImageDrag = nullptr;
        EXPECT_EQ(drags, 1);
        EXPECT_EQ(snapshot, zoom == 900) << zoom;
    }
}

// Keys reach the image through its window: arrows step planes, frames or
// data-file elements; Command-K and Command-right send their commands; brackets
// rotate; backspace without a selection beeps.
TEST(ImageKeys, KeysStepRotateAndSendCommands)
{
    struct Case {
        int frames;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int event;            // utility-panel event, 0 none
        std::int64_t command; // 0 none
    };
    const Case cases[] = {
        {2, Qt::Key_Up, {}, 44, 0},          {2, Qt::Key_Down, {}, 43, 0},
        {2, Qt::Key_Left, {}, 10, 0},        {2, Qt::Key_Right, {}, 4, 0},
        {1, Qt::Key_Left, {}, 22, 0},        {1, Qt::Key_Right, {}, 21, 0},  // a record of the data file
        {1, Qt::Key_K, Qt::ControlModifier, 0, 31125},
        {2, Qt::Key_Right, Qt::ControlModifier, 0, 31048},
    };
    for (const Case& c : cases) {
        Shown s(kPixelU8, {1, 1}, 20, 10, 1, c.frames);
        ASSERT_NE(s.view, nullptr);
        s.im.fpos = 0;  // a record of the program's data file: elements on both sides
        QTest::keyClick(s.view, c.key, c.modifiers);
        SCOPED_TRACE(testing::Message() << "key " << c.key << " frames " << c.frames);
        EXPECT_EQ(s.im.events, c.event ? std::vector<int>{c.event} : std::vector<int>{});
        EXPECT_EQ(s.im.commands, c.command ? std::vector<std::int64_t>{c.command} : std::vector<std::int64_t>{});
    }
    // A single picture with no other element: the arrows only beep, no step
    // that could only fail with an alert.
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right}) {
        Shown s(kPixelU8, {1, 1}, 20, 10, 1, 1);
        ASSERT_NE(s.view, nullptr);
        s.im.fpos = -1;
        const int beeps = qtt::host()->beepCount();
        QTest::keyClick(s.view, key);
        EXPECT_TRUE(s.im.events.empty()) << key;
        EXPECT_EQ(qtt::host()->beepCount(), beeps + 1) << key;
    }
    Shown s(kPixelU8, {1, 1}, 20, 10, 1, 1);
    ASSERT_NE(s.view, nullptr);
    // away from the right angles, where a rotation snaps within 2 degrees
    s.im.bufferSet.fixed.angle = 10 * M_PI / 180;
    QTest::keyClick(s.view, Qt::Key_BraceLeft);
    QTest::keyClick(s.view, Qt::Key_BracketRight);
    EXPECT_NEAR(s.im.bufferSet.fixed.angle * 180 / M_PI, 10.9, 1e-9);
    const int beeps = qtt::host()->beepCount();
    QTest::keyClick(s.view, Qt::Key_Backspace);
    EXPECT_EQ(qtt::host()->beepCount(), beeps + 1);
}
