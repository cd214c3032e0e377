// The 3-D windows on a display (run under xvfb-run with Mesa's software
// OpenGL): the view's shader programs, the height-field window drawing,
// turning and recording a movie, the oblique slice window, the tomography
// section, the stacked-plane window with its parameter export, the
// stack-surface window, the ray-casting window and the shining-dot window.
#include <QApplication>
#include <QHeaderView>
#include <QScreen>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QMouseEvent>
#include <QOpenGLShaderProgram>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "foundation/alert.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/BioImageUtilPanelNS.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/keyed_archive.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/recordingUrlOpener.h"
#include "volume/display/BioImageOpenGL.h"
#include "volume/display/Display3DMetalViewNS.h"
#include "volume/display/Display3DMovie.h"
#include "volume/display/StackSurfaceAnalysisSettings.h"
#include "volume/display/Image3DController.h"
#include "volume/display/Raycast3DController.h"
#include "volume/display/ShiningDot3DController.h"
#include "volume/display/Tomography.h"
#include "volume/display/Tomography3DController.h"
#include "volume/surface/StackSurface3DController.h"

namespace testing_ = kv::qt::testing;

namespace {

// A sequence whose pixels rise along x and y (8-bit), with planes and frames.
std::unique_ptr<SeqImage> gradient(int w, int h, int frames, int planes)
{
    auto seq = std::make_unique<SeqImage>();
    EXPECT_EQ(seq->setupFormat({1, 1}, 1, w, h, 1, frames, planes), 0);
    for (int f = 0; f < frames; ++f)
        for (int z = 0; z < planes; ++z)
            if (auto* p = static_cast<std::uint8_t*>(seq->frameData(f, 0, 0, z)))
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        p[y * w + x] = std::uint8_t((x * 200 / std::max(1, w - 1) + y + 3 * z + f) & 255);
    seq->setLoaded(true);
    if (DisplayRangeRecord* r = seq->displayRangeRecord(0))
        r->setDisplayRange(0, 255);
    return seq;
}

template <class T>
T* dependant(SeqImage& seq, const char* name)
{
    auto it = seq.dependants.find(name);
    return it == seq.dependants.end() ? nullptr : dynamic_cast<T*>(it->second);
}

// The largest difference of red, green or blue between two pictures of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

// A float z-stack of 32 x 32 x 16 with a ball of radius 5 at its centre.
std::unique_ptr<SeqImage> floatBall(float inside, float outside)
{
    auto seq = std::make_unique<SeqImage>();
    if (seq->setupFormat({1, 1}, 6, 32, 32, 1, 1, 16) != 0)
        return nullptr;
    for (int z = 0; z < 16; ++z) {
        auto* p = static_cast<float*>(seq->frameData(0, 0, 0, z));
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                p[y * 32 + x] = (x - 16) * (x - 16) + (y - 16) * (y - 16) + (z - 8) * (z - 8) <= 25 ? inside : outside;
    }
    seq->setLoaded(true);
    return seq;
}

int differingPixels(const QImage& im, QRgb background)
{
    int n = 0;
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x)
            n += (im.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF);
    return n;
}

TEST(Display3DView, ProgramsAreCachedByTheirShaderNames)
{
    testing_::host();
    Display3DMetalView v;
    v.resize(64, 48);
    ASSERT_TRUE(testing_::showAndWait(&v));
    v.makeCurrent();
    QOpenGLShaderProgram* a = v.pipelineStateVertexWithVertexShaderName("I3DVertexShader", "I3DFragmentShader");
    ASSERT_NE(a, nullptr) << "the height-field shaders must compile on this OpenGL";
    EXPECT_EQ(v.pipelineStateVertexWithVertexShaderName("I3DVertexShader", "I3DFragmentShader"), a);
    EXPECT_EQ(v.pipelineStateVertexWithVertexShaderName("I3DVertexShader", "NoSuchShader"), nullptr);
    QOpenGLShaderProgram* t = v.pipelineStateTextureWithVertexShaderName("QDTTextureVertexShader", "QDTTextureFragmentShader");
    EXPECT_NE(t, nullptr);
    v.doneCurrent();
    EXPECT_EQ(v.metalViewImage().size(), QSize(64, 48) * v.devicePixelRatio());
}

TEST(Image3DWindow, DrawsTheSurfaceTurnsAndRecordsAMovie)
{
    testing_::host();
    testing_::NewWindowsClosed closed;
    auto seq = gradient(40, 30, 1, 1);
    std::string opened;
    auto keptMaker = movieWindowMaker();
    movieWindowMaker() = [&opened](const std::string& path, BioImage*) { opened = path; };
    messageT open;
    open.code = 31145;
    ASSERT_EQ(imageCommandTable()[31145].perform(*seq, open), 0);
    ASSERT_TRUE(testing_::pumpUntil([&] { return dependant<Image3DController>(*seq, "Image3DController") != nullptr; }));
    Image3DController* w = dependant<Image3DController>(*seq, "Image3DController");
    ASSERT_TRUE(testing_::pumpUntil([&] { return w->meshGeneration > 1 && !w->calcRunning(); }, 10000));
    {
        std::lock_guard lk(w->meshLock);
        ASSERT_EQ(w->meshes.size(), 1u);
        EXPECT_EQ(w->meshes[0].strips(), 29);
    }
    Display3DMetalView* v = w->metalView();
    ASSERT_NE(v, nullptr);
    const QImage before = v->metalViewImage();
    EXPECT_GT(differingPixels(before, qRgb(0, 0, 0)), 100) << "the surface is drawn over the black background";
    // A drag turns the scene.
    const double r2 = w->param.get("rotate2").doubleValue();
    const QPoint c(v->width() / 2, v->height() / 2);
    auto send = [v](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), QPointF(v->mapToGlobal(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(v, &e);
    };
    send(QEvent::MouseButtonPress, c, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, c + QPoint(15, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, c + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, c + QPoint(30, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_NE(w->param.get("rotate2").doubleValue(), r2);
    // Control held while the view changes: released, the movie is written and opened.
    w->flagsChanged(kv::host::ModControl);
    for (int i = 0; i < 4; ++i) {
        testing_::pumpEvents(40);
        w->action("rotate1", 10.0 * i);
    }
    testing_::pumpEvents(40);
    w->flagsChanged(0);
    ASSERT_TRUE(testing_::pumpUntil([&] { return !w->underMovieCreation; }, 20000));
    ASSERT_FALSE(opened.empty());
    if (kdtest::runChild({"/usr/bin/ffprobe", "-version"}).exitCode == 0) {
        const kdtest::ChildRun probe = kdtest::runChild(
            {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of",
             "default=nw=1", opened});
        EXPECT_NE(probe.out.find("codec_name=h264"), std::string::npos) << probe.out;
    }
    ::unlink(opened.c_str());
    movieWindowMaker() = keptMaker;
}

// The oblique slice viewer of a z-stack of 32 x 32 x 8, opened by its command, its first slice computed.
Tomography3DController* openTomography(SeqImage& seq)
{
    messageT open;
    open.code = 31149;
    if (imageCommandTable()[31149].perform(seq, open) != 0 ||
        !testing_::pumpUntil([&] { return dependant<Tomography3DController>(seq, "Tomography3DController") != nullptr; }))
        return nullptr;
    Tomography3DController* w = dependant<Tomography3DController>(seq, "Tomography3DController");
    return testing_::pumpUntil([&] { return !w->calcRunning() && !w->screenBuf.empty(); }, 10000) ? w : nullptr;
}

TEST(Tomography3DWindow, ShiftIsClampedToTheZoomsLimitAndTheSliceIsDrawn)
{
    testing_::host();
    testing_::NewWindowsClosed closed;
    auto seq = gradient(32, 32, 1, 8);
    Tomography3DController* w = openTomography(*seq);
    ASSERT_NE(w, nullptr);
    w->param.set("shiftX", kv::Value(5));
    w->updateWithRecalc();
    ASSERT_TRUE(testing_::pumpUntil([&] { return !w->calcRunning(); }, 10000));
    EXPECT_DOUBLE_EQ(w->param.get("shiftX").doubleValue(), 0.96);
    w->param.set("shiftX", kv::Value(0));
    w->updateWithRecalc();
    ASSERT_TRUE(testing_::pumpUntil([&] { return !w->calcRunning(); }, 10000));
    double sum = 0;
    for (double x : w->screenBuf[0])
        sum += x;
    EXPECT_GT(sum, 0);
}

// Under a window manager (openbox, the drag made with xdotool): while the
// window's size is dragged the slice stays drawn in the slice view's bounds
// from before, the rest of the view black; when the button comes up it is
// drawn over the view's new bounds.
TEST(Tomography3DWindow, ALiveResizeKeepsTheSliceInItsBoundsUntilItEnds)
{
    testing_::host();
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "needs openbox and xdotool";
    testing_::NewWindowsClosed closed;
    auto xdotool = [](const QStringList& args) { return QProcess::execute(QStringLiteral("xdotool"), args); };
    QProcess wm;
    wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(wm.waitForStarted(5000));
    QTest::qWait(1500);
    auto seq = gradient(32, 32, 1, 8);
    Tomography3DController* w = openTomography(*seq);
    ASSERT_NE(w, nullptr);
    QWidget* view = w->sliceView();
    ASSERT_NE(view, nullptr);
    QWidget* window = view->window();
    window->raise();
    window->activateWindow();
    // The window manager places and sizes the window first.
    QSize s0;
    for (int k = 0; k < 10 && s0 != view->size(); ++k) {
        s0 = view->size();
        QTest::qWait(300);
    }
    auto shown = [&] {
        testing_::pumpUntil([&] { return !w->calcRunning(); }, 2000);
        return view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    // The picture of the slices drawn over the view's whole bounds.
    auto whole = [&] {
        std::vector<std::uint8_t> rgb;
        int pw = 0, ph = 0;
        EXPECT_TRUE(w->capturePicture(rgb, pw, ph));
        QImage im(pw, ph, QImage::Format_RGB32);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                const std::uint8_t* p = &rgb[(std::size_t(y) * pw + x) * 3];
                im.setPixel(x, y, qRgb(p[0], p[1], p[2]));
            }
        return im;
    };
    ASSERT_EQ(largestDifference(shown(), whole()), 0);
    // Openbox resizes a window dragged with Alt and the right button (tried
    // again while the window manager has not taken the window yet).
    for (int attempt = 0; attempt < 3 && view->width() == s0.width(); ++attempt) {
        if (attempt > 0) {
            ASSERT_EQ(xdotool({"mouseup", "3", "keyup", "alt"}), 0);
            testing_::pumpUntil([&] { return view->size() == s0; }, 2000);
            QTest::qWait(500);
            s0 = view->size();
        }
        const QRect f = window->frameGeometry();
        ASSERT_EQ(xdotool({"mousemove", QString::number(f.left() + 60), QString::number(f.bottom() - 60)}), 0);
        ASSERT_EQ(xdotool({"keydown", "alt", "mousedown", "3"}), 0);
        for (int step = 0; step < 2; ++step) {
            ASSERT_EQ(xdotool({"mousemove_relative", "--", "-15", "12"}), 0);
            QTest::qWait(100);
        }
        // a busy machine's window manager may take a while to answer the drag
        testing_::pumpUntil([&] { return view->width() != s0.width(); }, 2000);
    }
    ASSERT_GT(view->width(), s0.width()) << "the window manager did not resize the window";
    // The bounds the slice keeps from here to the end of the drag.
    shown();
    const rectT<double> kept = w->frameBeforeLiveResizing;
    for (int step = 0; step < 4; ++step) {
        ASSERT_EQ(xdotool({"mousemove_relative", "--", "-15", "12"}), 0);
        QTest::qWait(100);
    }
    const QImage during = shown();
    EXPECT_GT(view->width(), kept.s.x);
    EXPECT_EQ(w->frameBeforeLiveResizing.s.x, kept.s.x);
    EXPECT_EQ(w->frameBeforeLiveResizing.s.y, kept.s.y);
    int lit = 0;
    for (int y = 0; y < during.height(); ++y)
        for (int x = int(kept.s.x); x < during.width(); ++x)
            lit += (during.pixel(x, y) & 0xFFFFFF) != 0;
    EXPECT_EQ(lit, 0) << "nothing drawn beyond the bounds from before";
    ASSERT_EQ(xdotool({"mouseup", "3", "keyup", "alt"}), 0);
    QTest::qWait(800);
    EXPECT_EQ(w->frameBeforeLiveResizing.s.x, view->width());
    EXPECT_EQ(w->frameBeforeLiveResizing.s.y, view->height());
    EXPECT_EQ(largestDifference(shown(), whole()), 0) << "the slice over the new bounds";
    window->close();
    QTest::qWait(200);
    wm.terminate();
    wm.waitForFinished(3000);
}

TEST(TomographySection, TimeSectionAlongALine)
{
    testing_::host();
    testing_::NewWindowsClosed closed;
    BioImageNS::install();
    auto seq = gradient(120, 40, 50, 1);
    const std::string title = "line sequence";
    ASSERT_EQ(seq->openImageWindow(true, &title, nullptr, false, -1, false), 0);
    messageT toggle;
    toggle.code = 31117;
    ASSERT_EQ(imageCommandTable()[31117].perform(*seq, toggle), 0);
    Tomography* t = Tomography::open();
    ASSERT_NE(t, nullptr);
    t->knob->setBinnedPos({{10, 20}, {110, 20}});
    ASSERT_EQ(t->recalculate(), 0);
    t->waitForCalculation();
    testing_::pumpEvents(50);
    EXPECT_EQ(t->subRect(0).s.x, 200);
    EXPECT_EQ(t->subRect(0).s.y, 50);
    EXPECT_EQ(t->binning, (vec2<std::int32_t>{1, 4}));
    // Row f is frame f along the line: at x = 10 + k / 2, the pixel of frame f.
    const auto* p = static_cast<const std::uint8_t*>(t->frameData(0, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    for (int f : {0, 7, 49}) {
        const int x = 10 + 40 / 2;
        EXPECT_EQ(p[f * 200 + 40], std::uint8_t((x * 200 / 119 + 20 + f) & 255)) << f;
    }
    // The command again closes it.
    ASSERT_EQ(imageCommandTable()[31117].perform(*seq, toggle), 0);
    EXPECT_EQ(Tomography::open(), nullptr);
}

TEST(StackedPlaneWindow, OpensAndExportsItsParameters)
{
    testing_::host();
    testing_::NewWindowsClosed closed;
    auto seq = gradient(16, 16, 1, 5);
    auto* gl = dynamic_cast<BioImageOpenGL*>(seq->openGL.get());
    ASSERT_NE(gl, nullptr) << "every image owns its 3-D view";
    gl->showWindow(nullptr);
    ASSERT_TRUE(testing_::pumpUntil([&] { return gl->controls != nullptr; }));
    ASSERT_TRUE(testing_::pumpUntil([&] { return (gl->viewFlags & 2) != 0; }, 5000));
    const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/view.kv3p";
    ::unlink(path.c_str());
    ASSERT_EQ(gl->exportViewParams(path), 0);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The parameter file holds the 232-byte view record as block 12.
    bool found = false;
    for (std::size_t i = 0; i + 8 <= bytes.size(); ++i)
        if (std::uint8_t(bytes[i]) == 232 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 0 &&
            bytes[i + 4] == 12 && bytes[i + 5] == 0 && bytes[i + 6] == 0 && bytes[i + 7] == 0)
            found = true;
    EXPECT_TRUE(found);
    ::unlink(path.c_str());
    gl->closeWindow();
    EXPECT_EQ(gl->viewFlags, 0u);
}

TEST(StackedPlaneWindow, PlanesKeepTheirPicturesWhileTurningAndFollowTheDisplayRange)
{
    testing_::host();
    testing_::NewWindowsClosed closed;
    auto seq = gradient(16, 16, 1, 5);
    ASSERT_EQ(seq->renderFrame(-1), 0);  // the planes show the rendered image
    // The image's own 3-D view draws its plane.
    auto* own = dynamic_cast<BioImageOpenGL*>(seq->openGL.get());
    ASSERT_NE(own, nullptr);
    auto& gl = *own;
    gl.showWindow(nullptr);
    ASSERT_TRUE(testing_::pumpUntil([&] { return gl.controls != nullptr; }));
    auto* window = dynamic_cast<QWidget*>(gl.controls);
    ASSERT_NE(window, nullptr);
    auto* v = window->findChild<Display3DMetalView*>();
    ASSERT_NE(v, nullptr);
    auto frame = [&] {
        gl.redraw();
        testing_::pumpEvents(100);
        return v->metalViewImage();
    };
    const QImage first = frame();
    EXPECT_GT(differingPixels(first, qRgb(0, 0, 0)), 20);
    EXPECT_EQ(frame(), first) << "an unchanged scene draws the same picture again";
    gl.angleY += 40;
    const QImage turned = frame();
    EXPECT_NE(turned, first);
    // A new display range shows at once, though the plane's picture was kept while turning.
    seq->displayRangeRecord(0)->setDisplayRange(0, 40);
    ASSERT_EQ(seq->renderFrame(-1), 0);
    EXPECT_NE(frame(), turned);
    gl.closeWindow();
}

// In mode 2 every z of the range is a plane of its own picture at its depth;
// afterwards the image shows its own z again and is not made modified.
TEST(StackedPlaneWindow, TheZStackIsAPileOfItsPlanes)
{
    testing_::host();
    testing_::NewWindowsClosed closed;
    // Only the third plane has light; the others are as black as the background.
    auto seq = gradient(24, 24, 1, 4);
    for (int z : {0, 1, 3})
        std::memset(seq->frameData(0, 0, 0, z), 0, 24 * 24);
    auto* gl = dynamic_cast<BioImageOpenGL*>(seq->openGL.get());
    ASSERT_NE(gl, nullptr);
    gl->showWindow(nullptr);
    ASSERT_TRUE(testing_::pumpUntil([&] { return gl->controls != nullptr; }));
    auto* v = dynamic_cast<QWidget*>(gl->controls)->findChild<Display3DMetalView*>();
    ASSERT_NE(v, nullptr);
    auto lit = [&] {
        seq->needsRender = 1;
        gl->redraw();
        testing_::pumpEvents(100);
        return differingPixels(v->metalViewImage(), qRgb(0, 0, 0));
    };
    // One plane: the image's current z.
    seq->setCurrentZ(2, false);
    const int one = lit();
    EXPECT_GT(one, 20);
    seq->setCurrentZ(1, false);
    EXPECT_EQ(lit(), 0);
    // The pile of z 0 to 3 holds the lit plane whatever z the image shows.
    seq->saveBackHeaderNeeded_ = false;
    gl->mode = 2;
    gl->zFrom = 0;
    gl->zTo = 3;
    const int pile = lit();
    EXPECT_GT(pile, 20);
    EXPECT_LT(pile, 2 * one);
    EXPECT_EQ(seq->currentZ, 1);
    EXPECT_FALSE(seq->saveBackHeaderNeeded_);
    gl->closeWindow();
}

// A sequence's highlight over its plane: the highlight's rectangle (or its
// triangle) in translucent yellow over the plane and the frame, and the frame
// tinted blue; nothing of it while the highlight is not shown.
TEST(StackedPlaneWindow, TheSequencesHighlightIsDrawnOverItsPlane)
{
    testing_::host();
    testing_::NewWindowsClosed closed;
    auto seq = gradient(32, 32, 1, 1);
    std::memset(seq->frameData(0, 0, 0, 0), 0, 32 * 32);  // a black plane: only the overlay has light
    ASSERT_EQ(seq->renderFrame(-1), 0);
    seq->highlightRect = rectT<int>(4, 4, 16, 16);
    auto* gl = dynamic_cast<BioImageOpenGL*>(seq->openGL.get());
    ASSERT_NE(gl, nullptr);
    gl->angleX = gl->angleY = 0;  // the plane faces the eye
    gl->showWindow(nullptr);
    ASSERT_TRUE(testing_::pumpUntil([&] { return gl->controls != nullptr; }));
    auto* v = dynamic_cast<QWidget*>(gl->controls)->findChild<Display3DMetalView*>();
    ASSERT_NE(v, nullptr);
    // Pixels of the highlight's yellow, and of the frame's blue without it.
    auto counts = [&] {
        gl->redraw();
        testing_::pumpEvents(100);
        const QImage im = v->metalViewImage();
        int yellow = 0, blue = 0;
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x) {
                const QRgb p = im.pixel(x, y);
                if (qRed(p) > 90 && std::abs(qRed(p) - qGreen(p)) < 12 && qBlue(p) < qRed(p))
                    ++yellow;
                else if (qBlue(p) > 40 && qRed(p) < qBlue(p))
                    ++blue;
            }
        return std::pair<int, int>{yellow, blue};
    };
    const kdtest::KeptValue keptShape(sequenceSettings.highlightShape);
    sequenceSettings.highlightShape = 0;
    EXPECT_EQ(counts(), (std::pair<int, int>{0, 0})) << "no highlight shown";
    seq->highlightShown = 1;
    const auto [square, frame] = counts();
    EXPECT_GT(square, 200);
    EXPECT_GT(frame, square) << "the frame around the highlight is tinted";
    sequenceSettings.highlightShape = 2;  // the lower left half
    const int triangle = counts().first;
    EXPECT_GT(triangle, square / 3);
    EXPECT_LT(triangle, 2 * square / 3);
    gl->closeWindow();
}

// The view settings dialog's "?" opens the manual's section on the 3-D view of an image stack.
TEST(StackedPlaneWindow, TheSettingsDialogsQuestionMarkOpensItsManualSection)
{
    testing_::host();
    testing_::NewWindowsClosed closed;
    kdtest::RecordingUrlOpener browser;
    kdtest::UseAsCurrent<kv::UrlOpener> useBrowser(browser);
    auto seq = gradient(16, 16, 1, 3);
    auto* gl = dynamic_cast<BioImageOpenGL*>(seq->openGL.get());
    ASSERT_NE(gl, nullptr);
    bool helped = false;
    QTimer::singleShot(50, [&] {
        QWidget* d = QApplication::activeModalWidget();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->objectName(), "DialogBioImage3DviewOfImageStack");
        if (QAbstractButton* help = testing_::helpButton(d)) {
            help->click();
            helped = true;
        }
        static_cast<QDialog*>(d)->reject();
    });
    EXPECT_EQ(gl->openViewSettingsDialog(2), 257);
    EXPECT_TRUE(helped);
    ASSERT_EQ(browser.urls.size(), 1u);
    EXPECT_EQ(browser.urls[0], helpPageUrl("imaging.html#3DviewOfImageStack"));
}

// The view settings' plane spacing typed as no positive number a float holds
// (infinite, not a number, beyond a float, negative, zero, text): OK keeps the
// spacing in force. An infinite one once placed every plane out of the view.
TEST(StackedPlaneWindow, ThePlaneSpacingKeepsItsValueForOneThatIsNoPositiveNumber)
{
    testing_::host();
    testing_::NewWindowsClosed closed;
    auto seq = gradient(16, 16, 1, 3);
    auto* gl = dynamic_cast<BioImageOpenGL*>(seq->openGL.get());
    ASSERT_NE(gl, nullptr);
    struct Case {
        const char* typed;
        float spacing;  // after OK; 0: the one in force
    };
    for (const Case c : {Case{"inf", 0}, Case{"nan", 0}, Case{"1e300", 0}, Case{"-3", 0}, Case{"0", 0},
                         Case{"many", 0}, Case{"2.5", 2.5f}}) {
        SCOPED_TRACE(c.typed);
        gl->planeSpacing = 1.5f;
        QTimer::singleShot(50, [&] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            auto* form = d->findChild<QFormLayout*>();
            ASSERT_NE(form, nullptr);
            for (int row = 0; row < form->rowCount(); ++row) {
                auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)
                                                        ? form->itemAt(row, QFormLayout::LabelRole)->widget()
                                                        : nullptr);
                if (label && label->text().startsWith("plane spacing"))
                    if (auto* e = qobject_cast<QLineEdit*>(form->itemAt(row, QFormLayout::FieldRole)->widget()))
                        e->setText(c.typed);
            }
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->text() == "OK")
                    b->click();
        });
        EXPECT_EQ(gl->openViewSettingsDialog(2), 0);
        EXPECT_EQ(gl->planeSpacing, c.spacing ? c.spacing : 1.5f);
    }
    gl->closeWindow();
}

TEST(StackSurfaceSettingsDialog, TheInterfaceFileHoldsEveryControlTheDialogUses)
{
    testing_::host();
    testing_::NewWindowsClosed closed;
    wincNS::installAsDefaultController();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    kv::qt::installDialogHost();
    struct Reset {
        ~Reset() { setWindowControllerFactory(nullptr); }
    } reset;
    std::unique_ptr<StackSurfaceSettingsDialogHost> d = stackSurfaceSettingsDialogMaker()();
    ASSERT_NE(d, nullptr) << "the dialog loads from Dialog3DStackSurfaceAnalysis";
    for (int tag : {3, 4, 5, 6, 9, 10, 11, 14, 16, 17}) {
        d->setChecked(tag, true);
        EXPECT_TRUE(d->checked(tag)) << tag;
    }
    // The radio buttons of one choice exclude each other; the two choices do not.
    d->setChecked(5, true);
    d->setChecked(6, true);
    EXPECT_FALSE(d->checked(4));
    EXPECT_FALSE(d->checked(16));
    EXPECT_TRUE(d->checked(5));
    for (int tag : {8, 13}) {
        d->setText(tag, "2.500");
        EXPECT_EQ(d->text(tag), "2.500") << tag;
    }
}

} // namespace

namespace {

// The stack-surface window of a sequence once it lists its particles (a fixed
// threshold, the one given or the window's own, particles of any size); none
// when it does not come.
StackSurface3DController* stackSurfaceWindow(SeqImage& seq, std::optional<double> threshold = std::nullopt)
{
    messageT open;
    open.code = 31146;
    if (imageCommandTable()[31146].perform(seq, open) != 0 ||
        !testing_::pumpUntil([&] { return dependant<StackSurface3DController>(seq, "StackSurface3DController"); }))
        return nullptr;
    auto* w = dependant<StackSurface3DController>(seq, "StackSurface3DController");
    w->chanParam(0).set("adaptiveThres", kv::Value(false));
    w->chanParam(0).set("particlePixelNthres", kv::Value(1));
    if (threshold)
        w->chanParam(0).set("thres", kv::Value(*threshold));
    w->updateWithRecalc();
    const bool listed = testing_::pumpUntil(
        [&] { return w->resultChan(0) && !w->calcRunning() && !w->outlineViews.empty(); }, 10000);
    return listed ? w : nullptr;
}

// A float z-stack of width x 32 x 16 with balls of radius 4 (value 8 on 1)
// centred at the given x, at y 16 and z 8; shown from 4 to 8.
std::unique_ptr<SeqImage> ballsAlongX(int width, std::initializer_list<int> centres)
{
    auto seq = std::make_unique<SeqImage>();
    if (seq->setupFormat({1, 1}, 6, width, 32, 1, 1, 16) != 0)
        return nullptr;
    for (int z = 0; z < 16; ++z) {
        auto* p = static_cast<float*>(seq->frameData(0, 0, 0, z));
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < width; ++x) {
                bool in = false;
                for (int cx : centres)
                    in = in || (x - cx) * (x - cx) + (y - 16) * (y - 16) + (z - 8) * (z - 8) <= 16;
                p[y * width + x] = in ? 8.0f : 1.0f;
            }
    }
    seq->setLoaded(true);
    seq->displayRangeRecord(0)->setDisplayRange(4, 8);
    return seq;
}

// The ray-casting window of a sequence, opened by its menu code, once its volumes are made.
Raycast3DController* raycastWindow(SeqImage& seq)
{
    messageT open;
    open.code = 31148;
    if (seq.message(&open) != 0 ||
        !testing_::pumpUntil([&] { return dependant<Raycast3DController>(seq, "Raycast3DController"); }))
        return nullptr;
    auto* w = dependant<Raycast3DController>(seq, "Raycast3DController");
    return testing_::pumpUntil([&] { return w->haveVolumes && !w->calcRunning(); }, 10000) ? w : nullptr;
}

} // namespace

TEST(StackSurfaceWindow, ListsDrawsPicksAndHidesTheParticlesOfAFloatStack)
{
    testing_::host();
    testing_::NewWindowsClosed closed;
    // A float z-stack with a ball of radius 5 on a flat background.
    auto seq = floatBall(100, 10);
    ASSERT_TRUE(seq);
    if (DisplayRangeRecord* r = seq->displayRangeRecord(0))
        r->setDisplayRange(50, 100);  // the threshold a new window starts from
    auto* w = stackSurfaceWindow(*seq);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->outlineViews[0]->topLevelItemCount(), 1);
    EXPECT_EQ(w->outlineViews[0]->topLevelItem(0)->text(1).toStdString(), std::to_string(w->particleAt(0, 0)->totalPix));
    Display3DMetalView* v = w->metalView();
    ASSERT_NE(v, nullptr);
    testing_::pumpEvents(100);
    EXPECT_GT(differingPixels(v->metalViewImage(), qRgb(0, 0, 0)), 50) << "the ball is drawn";
    // A click on it selects its row.
    const QPoint c(v->width() / 2, v->height() / 2);
    auto send = [v](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), QPointF(v->mapToGlobal(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(v, &e);
    };
    send(QEvent::MouseButtonPress, c, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, c, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(w->outlineViews[0]->selectedItems().size(), 1);
    // Its box unchecked, nothing is drawn.
    w->outlineViews[0]->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(w->particleAt(0, 0)->isShow);
    testing_::pumpEvents(100);
    EXPECT_EQ(differingPixels(v->metalViewImage(), qRgb(0, 0, 0)), 0);
    // The image's plane at the shown slice: the ball's section through its centre, drawn from the picture.
    seq->setCurrentZ(8, true);
    w->param.set("showImage", kv::Value(true));
    w->updateWithoutRecalc();
    testing_::pumpEvents(100);
    const int section = differingPixels(v->metalViewImage(), qRgb(0, 0, 0));
    EXPECT_GT(section, 20) << "the plane shows the ball's section";
    // At a slice the ball does not reach, the plane is dark as that slice is.
    seq->setCurrentZ(0, true);
    w->updateWithoutRecalc();
    testing_::pumpEvents(100);
    EXPECT_LT(differingPixels(v->metalViewImage(), qRgb(0, 0, 0)), section / 4);
}

TEST(StackSurfaceWindow, TheLightingSwitchesAndTheAnalysisSettingsBuildTheSurfacesAgain)
{
    testing_::host();
    testing_::NewWindowsClosed closed;
    auto seq = floatBall(100, 10);
    ASSERT_TRUE(seq);
    if (DisplayRangeRecord* r = seq->displayRangeRecord(0))
        r->setDisplayRange(50, 100);  // the threshold a new window starts from
    auto* w = stackSurfaceWindow(*seq);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(testing_::pumpUntil([&] { return w->resultChan(0) && !w->calcRunning(); }, 10000));
    QWidget* frame = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* f = dynamic_cast<Display3DFrameNS*>(t); f && f->owner == w)
            frame = f;
    ASSERT_NE(frame, nullptr);
    auto* illuminate = frame->findChild<QCheckBox*>("illuminate");
    auto* fast = frame->findChild<QCheckBox*>("fastIllumination");
    ASSERT_TRUE(illuminate && fast) << "both lighting switches are in the window";
    // Each switch gives a new result built by the builder it chooses: no
    // illumination leaves the 16 placeholder bytes, the lit builders 7 bytes a triangle.
    auto rebuilt = [&](QCheckBox* box, bool on) {
        const ChannelResultRef before = w->resultChan(0);
        box->setChecked(on);
        return testing_::pumpUntil([&] { return w->resultChan(0) != before && !w->calcRunning(); }, 10000);
    };
    ASSERT_TRUE(rebuilt(illuminate, false));
    EXPECT_EQ(w->resultChan(0)->normBuffer->size(), 16u);
    ASSERT_TRUE(rebuilt(illuminate, true));
    const std::size_t triangles = w->resultChan(0)->vertexBuffer->size();
    EXPECT_EQ(w->resultChan(0)->normBuffer->size(), 7 * triangles);
    ASSERT_TRUE(rebuilt(fast, true));
    EXPECT_EQ(w->resultChan(0)->normBuffer->size(), 7 * triangles);
    // The analysis settings button: Cancel changes nothing, OK stores the
    // record and analyses again.
    QPushButton* settings = nullptr;
    for (QPushButton* b : frame->findChildren<QPushButton*>())
        if (b->text() == "analysis settings...")
            settings = b;
    ASSERT_NE(settings, nullptr);
    auto& maker = stackSurfaceSettingsDialogMaker();
    const auto keptMaker = maker;
    StackSurfaceAnalysisSettings& shared = StackSurfaceAnalysisSettings::shared();
    const bool keptKeep = shared.keepValueCube;
    int answer = 2;
    maker = [&]() -> std::unique_ptr<StackSurfaceSettingsDialogHost> {
        struct Host : StackSurfaceSettingsDialogHost {
            std::map<int, bool> on;
            std::map<int, std::string> texts;
            int answer = 2;
            void setChecked(int tag, bool v) override { on[tag] = v; }
            bool checked(int tag) const override { return on.count(tag) && on.at(tag); }
            void setText(int tag, const std::string& t) override { texts[tag] = t; }
            std::string text(int tag) const override { return texts.count(tag) ? texts.at(tag) : ""; }
            void setHidden(int, bool) override {}
            void setEnabled(int, bool) override {}
            int nextAction() override
            {
                on[9] = !on[9];
                return answer;
            }
            void commitEditing() override {}
        };
        auto h = std::make_unique<Host>();
        h->answer = answer;
        return h;
    };
    ChannelResultRef before = w->resultChan(0);
    settings->click();
    testing_::pumpEvents(300);
    EXPECT_EQ(w->resultChan(0), before) << "Cancel starts no calculation";
    EXPECT_EQ(shared.keepValueCube.load(), keptKeep);
    answer = 1;
    settings->click();
    EXPECT_EQ(shared.keepValueCube.load(), !keptKeep);
    EXPECT_TRUE(testing_::pumpUntil([&] { return w->resultChan(0) != before && !w->calcRunning(); }, 10000));
    shared.keepValueCube = keptKeep;
    maker = keptMaker;
}

TEST(RaycastWindow, ShowsTheCastVolumeWithoutTheParticlesHiddenInTheStackSurfaceWindow)
{
    testing_::host();
    testing_::NewWindowsClosed closed;
    // A ball on a background below the display range.
    auto seq = floatBall(8, 1);
    ASSERT_TRUE(seq);
    seq->displayRangeRecord(0)->setDisplayRange(4, 8);
    auto* w = raycastWindow(*seq);
    ASSERT_NE(w, nullptr);
    messageT query;
    query.code = msgMenuQuery;
    query.param1 = 31148;
    EXPECT_EQ(seq->message(&query), 271) << "the menu item is disabled while the window is open";
    Display3DMetalView* v = w->metalView();
    ASSERT_NE(v, nullptr);
    auto lookCloser = [&] {
        w->setUIeye({0, 0, 80});
        w->updateWithoutRecalc();
        testing_::pumpEvents(100);
    };
    lookCloser();
    const QImage frame = v->metalViewImage();
    // The frame read back is the cast picture over the black background.
    std::vector<std::uint8_t> rgba;
    float mvp[16];
    ASSERT_TRUE(w->renderFrame(frame.width(), frame.height(), rgba, mvp));
    const QImage cast(rgba.data(), frame.width(), frame.height(), frame.width() * 4, QImage::Format_RGBA8888);
    EXPECT_LE(largestDifference(frame, cast), 2);
    const int lit = differingPixels(frame, qRgb(0, 0, 0));
    EXPECT_GT(lit, 200) << "the ball is cast";

    // The stack-surface window hides the ball: the ray-casting window leaves it out.
    auto* s = stackSurfaceWindow(*seq);
    ASSERT_NE(s, nullptr);
    // "3D View by Z reconstruction..." opened it: that item is checked; "3D View
    // of Temporal Stack...", which opens the same one window, is only disabled.
    {
        auto menu = kv::host::host()->createMenu("3D");
        for (const long tag : {31146L, 31144L}) {
            kv::host::MenuItem* item = menu->addItem("3D view", "menuAction:", "", tag, 0);
            messageT q;
            q.code = msgMenuQuery;
            q.param1 = tag;
            q.objectRef = item;
            EXPECT_EQ(seq->message(&q), 271) << tag;
            EXPECT_EQ(item->isChecked(), tag == 31146) << tag;
        }
    }
    ASSERT_EQ(s->outlineViews[0]->topLevelItemCount(), 1);
    s->outlineViews[0]->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    testing_::pumpEvents(200);
    lookCloser();
    EXPECT_LT(differingPixels(v->metalViewImage(), qRgb(0, 0, 0)), lit / 10);
    EXPECT_EQ(w->lastUniforms.hasMask, 1);
}

TEST(RaycastWindow, HidingOneOfTwoParticlesLeavesTheOtherWhole)
{
    testing_::host();
    testing_::NewWindowsClosed closed;
    // Two balls side by side along x.
    auto seq = ballsAlongX(32, {8, 24});
    ASSERT_TRUE(seq);
    auto* w = raycastWindow(*seq);
    ASSERT_NE(w, nullptr);
    Display3DMetalView* v = w->metalView();
    auto litNow = [&] {
        w->setUIeye({0, 0, 80});
        w->updateWithoutRecalc();
        testing_::pumpEvents(100);
        return differingPixels(v->metalViewImage(), qRgb(0, 0, 0));
    };
    auto* s = stackSurfaceWindow(*seq);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->outlineViews[0]->topLevelItemCount(), 2);
    const int both = litNow();
    s->outlineViews[0]->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    testing_::pumpEvents(200);
    const int one = litNow();
    EXPECT_EQ(w->lastUniforms.hasMask, 1);
    EXPECT_GT(one, both / 3) << "the shown ball stays";
    EXPECT_LT(one, both * 2 / 3) << "the hidden ball goes";
}

// A particle hidden before the ray-casting window opens stays out of its
// volume from the first picture on, seen from the front and after a turn.
TEST(RaycastWindow, AParticleHiddenBeforeItOpensStaysHidden)
{
    testing_::host();
    testing_::NewWindowsClosed closed;
    // Three balls along x.
    auto seq = ballsAlongX(48, {8, 24, 40});
    ASSERT_TRUE(seq);
    auto* s = stackSurfaceWindow(*seq);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->outlineViews[0]->topLevelItemCount(), 3);
    s->outlineViews[0]->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    testing_::pumpEvents(200);
    auto* w = raycastWindow(*seq);
    ASSERT_NE(w, nullptr);
    Display3DMetalView* v = w->metalView();
    using Vec3 = Display3DstructSkelton::Vec3;
    auto litFrom = [&](Vec3 eye) {
        w->setUIeye(eye);
        w->updateWithoutRecalc();
        testing_::pumpEvents(150);
        return differingPixels(v->metalViewImage(), qRgb(0, 0, 0));
    };
    const Vec3 front{0, 0, 90}, turned{40, 30, 75};
    const int frontTwo = litFrom(front), turnedTwo = litFrom(turned);
    EXPECT_EQ(w->lastUniforms.hasMask, 1);
    // The same views with all three balls shown.
    s->outlineViews[0]->topLevelItem(0)->setCheckState(0, Qt::Checked);
    testing_::pumpEvents(200);
    const int frontThree = litFrom(front), turnedThree = litFrom(turned);
    ASSERT_GT(frontThree, 300);
    EXPECT_LT(frontTwo, frontThree * 5 / 6) << "the hidden ball is not cast";
    EXPECT_GT(frontTwo, frontThree / 2) << "the two shown balls are";
    EXPECT_LT(turnedTwo, turnedThree * 5 / 6) << "nor after a turn";
}

// A particle whose threshold kept only its shell leaves the ray cast whole
// when it is hidden: the dim core it encloses goes with it, a particle shown
// inside it stays.
TEST(RaycastWindow, AHiddenShellTakesWhatItEnclosesButNotAShownParticleInside)
{
    struct Case {
        const char* what;
        float inner;      // the value within 2 voxels of the centre
        float between;    // from 2 to 4 voxels
        int particles;
    } cases[] = {
        {"a dim core below the threshold", 6, 6, 1},
        {"a bright particle of its own inside", 8, 1, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        testing_::host();
        testing_::NewWindowsClosed closed;
        // A shell from 4 to 6 voxels about the centre, above the threshold of 7.
        auto seq = std::make_unique<SeqImage>();
        ASSERT_EQ(seq->setupFormat({1, 1}, 6, 32, 32, 1, 1, 16), 0);
        for (int z = 0; z < 16; ++z) {
            auto* p = static_cast<float*>(seq->frameData(0, 0, 0, z));
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    const int r2 = (x - 16) * (x - 16) + (y - 16) * (y - 16) + (z - 8) * (z - 8);
                    p[y * 32 + x] = r2 <= 4 ? k.inner : r2 <= 16 ? k.between : r2 <= 36 ? 8.0f : 1.0f;
                }
        }
        seq->setLoaded(true);
        seq->displayRangeRecord(0)->setDisplayRange(4, 8);
        auto* w = raycastWindow(*seq);
        ASSERT_NE(w, nullptr);
        Display3DMetalView* v = w->metalView();
        auto litNow = [&] {
            w->setUIeye({0, 0, 80});
            w->updateWithoutRecalc();
            testing_::pumpEvents(100);
            return differingPixels(v->metalViewImage(), qRgb(0, 0, 0));
        };
        auto* s = stackSurfaceWindow(*seq, 7);
        ASSERT_NE(s, nullptr);
        QTreeWidget* list = s->outlineViews[0];
        ASSERT_EQ(list->topLevelItemCount(), k.particles);
        const int all = litNow();
        ASSERT_GT(all, 200);
        // The shell is the particle with the most voxels.
        int shell = 0;
        for (int row = 1; row < k.particles; ++row)
            if (s->particleAt(0, row)->totalPix > s->particleAt(0, shell)->totalPix)
                shell = row;
        list->topLevelItem(shell)->setCheckState(0, Qt::Unchecked);
        testing_::pumpEvents(200);
        const int withoutShell = litNow();
        EXPECT_EQ(w->lastUniforms.hasMask, 1);
        if (k.particles == 1) {
            EXPECT_LT(withoutShell, all / 20) << "the core goes with its shell";
        } else {
            for (int row = 0; row < k.particles; ++row)
                list->topLevelItem(row)->setCheckState(0, Qt::Unchecked);
            testing_::pumpEvents(200);
            const int none = litNow();
            EXPECT_GT(withoutShell, 20) << "the shown particle inside stays";
            EXPECT_GT(withoutShell, 4 * none + 10);
            EXPECT_LT(none, all / 20);
        }
    }
}

TEST(ShiningDotWindow, DrawsThePassAndComesBackWithItsImage)
{
    testing_::host();
    testing_::NewWindowsClosed closed;
    auto seq = floatBall(8, 1);
    ASSERT_TRUE(seq);
    seq->displayRangeRecord(0)->setDisplayRange(4, 8);
    // No menu item names this viewer: it opens by its class name, as a saved window does.
    kv::Value saved = kv::Value::dictionary();
    saved.set("eyeZ", kv::Value(60));
    saved.set("showAxes", kv::Value(true));
    kv::Bytes bytes;
    ASSERT_EQ(kv::archive::encode(saved, bytes), 0);
    SeqImage::dependantClasses().at("ShiningDot3DController")(*seq, kv::Value(std::move(bytes)));
    ASSERT_TRUE(testing_::pumpUntil(
        [&] { return dependant<ShiningDot3DController>(*seq, "ShiningDot3DController") != nullptr; }));
    auto* w = dependant<ShiningDot3DController>(*seq, "ShiningDot3DController");
    ASSERT_TRUE(testing_::pumpUntil([&] { return !w->calcRunning() && !w->screenBuf[0].empty(); }, 10000));
    Display3DMetalView* v = w->metalView();
    ASSERT_NE(v, nullptr);
    w->updateWithoutRecalc();
    testing_::pumpEvents(100);
    const QImage frame = v->metalViewImage();
    const QImage drawn = w->picture().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(drawn.size(), frame.size());
    EXPECT_LE(largestDifference(frame, drawn), 2) << "the frame read back is the drawing";
    EXPECT_GT(differingPixels(frame, qRgb(0, 0, 0)), 100) << "the ball shines";
    // With "autoContrast" the range follows the projection and its fields take no input.
    EXPECT_GT(w->param.get("dynamicRange1").doubleValue(), w->param.get("dispRangeBottom1").doubleValue());
    auto* top = v->parentWidget()->findChild<QDoubleSpinBox*>("dynamicRange1");
    ASSERT_NE(top, nullptr);
    EXPECT_FALSE(top->isEnabled());
    EXPECT_FALSE(v->parentWidget()->findChild<QDoubleSpinBox*>("dynamicRange2")->isEnabled());

    // Saved with the image, the window comes back with it.
    const kv::Value archives = seq->openDependantArchives();
    ASSERT_TRUE(archives.contains("ShiningDot3DController"));
    auto again = floatBall(8, 1);
    kv::Value pending = kv::Value::dictionary();
    pending.set("dependants", archives);
    again->pendingArchive = pending;
    again->restoreDependants();
    ASSERT_TRUE(testing_::pumpUntil(
        [&] { return dependant<ShiningDot3DController>(*again, "ShiningDot3DController") != nullptr; }));
    EXPECT_EQ(dependant<ShiningDot3DController>(*again, "ShiningDot3DController")->param.get("eyeZ").doubleValue(), 60);
}

// With the image tool panel shown, the height-field, ray-casting and
// stack-surface windows of an image open wholly on the screen, off the panel
// and beside the image, not over it; the stack-surface window's particle
// counts stand beside their boxes.
TEST(Display3DWindows, OpenWhollyOnTheScreenAndOffTheToolPanel)
{
    testing_::host();
    testing_::NewWindowsClosed closed;
    kv::qt::installDialogHost();
    wincNS::installAsDefaultController();
    BioImageNS::install();
    BioImageUtilPanelNS::install();
    auto seq = floatBall(100, 10);
    ASSERT_TRUE(seq);
    seq->displayRangeRecord(0)->setDisplayRange(50, 100);
    const std::string title = "ball";
    ASSERT_EQ(seq->openImageWindow(true, &title, nullptr, false, -1, false), 0);
    BioImageUtilPanelNS* panel = BioImageUtilPanelNS::openWindow();
    ASSERT_NE(panel, nullptr);
    BioImageUtilDlg::shared().setUtilPanelImage(seq.get(), true);
    panel->widget()->show();
    testing_::pumpEvents(50);
    messageT open;
    open.code = 31145;
    ASSERT_EQ(imageCommandTable()[31145].perform(*seq, open), 0);
    ASSERT_NE(raycastWindow(*seq), nullptr);
    StackSurface3DController* surface = stackSurfaceWindow(*seq);
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(testing_::pumpUntil([&] { return dependant<Image3DController>(*seq, "Image3DController") != nullptr; }));
    testing_::pumpEvents(200);

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect p = panel->widget()->frameGeometry();
    auto* imageWindow = dynamic_cast<kv::qt::QtWindow*>(seq->window());
    ASSERT_NE(imageWindow, nullptr);
    const QRect image = imageWindow->widget()->frameGeometry();
    int shown = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || !w->isWindow() || w == panel->widget() || w->windowType() == Qt::ToolTip ||
            w->windowType() == Qt::Popup)
            continue;
        const QRect f = w->frameGeometry();
        const std::string name = w->windowTitle().toStdString();
        shown += name.rfind("image3D: ", 0) == 0 || name.rfind("raycast3D: ", 0) == 0 ||
                 name.rfind("stackSurface3D: ", 0) == 0;
        EXPECT_TRUE(screen.contains(f)) << name << " at " << f.x() << "," << f.y() << " " << f.width() << "x"
                                        << f.height();
        EXPECT_FALSE(f.intersects(p)) << name << " lies under the tool panel";
        if (w != imageWindow->widget())
            EXPECT_FALSE(f.intersects(image)) << name << " lies over its image";
    }
    EXPECT_EQ(shown, 3);
    // The count column is no wider than it was made: the counts sit beside their boxes.
    ASSERT_FALSE(surface->outlineViews.empty());
    EXPECT_LE(surface->outlineViews[0]->header()->sectionViewportPosition(1), 60);
    EXPECT_EQ(surface->outlineViews[0]->header()->sectionSize(1), 80);
    panel->widget()->hide();
}
