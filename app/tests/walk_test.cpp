// A user's walk through the program on the offscreen platform, with synthetic
// events: open a stack, draw a rectangle and a polygon ROI with the mouse,
// plot their time courses, copy the plot as text, save the stack as TIFF under
// a new name and open that file again: the same picture and the same values.
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "app/appMenus.h"
#include "app/scriptingModel.h"
#include "app/tests/menuBarTitles.h"
#include "formats/imageExportCommands.h"
#include "formats/openFileDispatcher.h"
#include "app/tests/startup/startupTestSupport.h"
#include "formats/tests/tiffTestSupport.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "image/document/BioImageNS.h"
#include "image/document/ImageOptionMenus.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "image/tests/KeptState.h"
#include "platform/panels.h"
#include "platform/status.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "seqplot/SeqPlotBase.h"
#include "seqplot/SeqPlotBaseNS.h"
#include "seqplot/SeqPlots.h"

namespace qtt = kv::qt::testing;

namespace {

constexpr int kWidth = 64, kHeight = 40, kFrames = 6;

std::uint16_t pixelAt(int frame, int x, int y)
{
    return std::uint16_t(1000 * frame + 7 * x + 3 * y);
}

// The mean over the pixels whose positions (x, y) lie inside the polygon by
// the even-odd rule, worked out here pixel by pixel from the stack's formula.
double polygonMean(const std::vector<std::pair<double, double>>& vertices, int frame)
{
    double sum = 0;
    int n = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            bool inside = false;
            for (std::size_t i = 0, j = vertices.size() - 1; i < vertices.size(); j = i++) {
                const auto [xi, yi] = vertices[i];
                const auto [xj, yj] = vertices[j];
                if ((yi <= y) != (yj <= y) && x < xi + (y - yi) * (xj - xi) / (yj - yi))
                    inside = !inside;
            }
            if (inside) {
                sum += pixelAt(frame, x, y);
                ++n;
            }
        }
    return n > 0 ? sum / n : 0.0;
}

// A 16-bit time series another program could have written: one page per frame, 1 s apart.
void writeStack(const std::string& path)
{
    startuptest::writeTimeLapse(path, kWidth, kHeight, kFrames, pixelAt);
}

// The mouse over an image view, at image pixels (zoom 100).
class Mouse {
public:
    explicit Mouse(QWidget* view) : view_(view) {}
    void send(QEvent::Type type, double x, double y, Qt::MouseButton button, Qt::KeyboardModifiers m)
    {
        if (m != QApplication::keyboardModifiers()) {
            if (m)
                QTest::keyPress(view_, m & Qt::AltModifier ? Qt::Key_Alt : Qt::Key_Shift, m);
            else
                QTest::keyRelease(view_, Qt::Key_Shift, m);
        }
        const QPointF p(x, y);
        QMouseEvent e(type, p, view_->mapToGlobal(p), button, buttons_, m);
        QApplication::sendEvent(view_, &e);
    }
    void move(double x, double y, Qt::KeyboardModifiers m = {}) { send(QEvent::MouseMove, x, y, Qt::NoButton, m); }
    void click(double x, double y, Qt::KeyboardModifiers m)
    {
        move(x, y, m);
        buttons_ = Qt::LeftButton;
        send(QEvent::MouseButtonPress, x, y, Qt::LeftButton, m);
        buttons_ = Qt::NoButton;
        send(QEvent::MouseButtonRelease, x, y, Qt::LeftButton, m);
    }
    void drag(double x0, double y0, double x1, double y1)
    {
        move(x0, y0);
        buttons_ = Qt::LeftButton;
        send(QEvent::MouseButtonPress, x0, y0, Qt::LeftButton, {});
        move((x0 + x1) / 2, (y0 + y1) / 2);
        move(x1, y1);
        buttons_ = Qt::NoButton;
        send(QEvent::MouseButtonRelease, x1, y1, Qt::LeftButton, {});
    }
    ~Mouse()
    {
        if (QApplication::keyboardModifiers())
            QTest::keyRelease(view_, Qt::Key_Shift, {});
    }

private:
    QWidget* view_;
    Qt::MouseButtons buttons_;
};

BioImageNS* controllerOf(BioImage& im)
{
    return dynamic_cast<BioImageNS*>(im.controller());
}

bool activate(QWidget* top)
{
    top->activateWindow();
    return qtt::pumpUntil([&] { return QApplication::activeWindow() == top; }, 1000);
}

// The numbers of a plot text, row by row (the lapse first), without its header line.
std::vector<std::vector<double>> rowsOf(const std::string& text)
{
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t'))
            row.push_back(std::stod(cell));
        rows.push_back(row);
    }
    return rows;
}

// What the program installs before the first image opens: dialogs, LUTs,
// the image window, sequence plots and their windows, the export commands.
void installImageRoad()
{
    kv::qt::installDialogHost();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    installSeqPlots();
    installSeqPlotWindows();
    installImageExportCommands();
}

} // namespace

TEST(UserWalk, OpenDrawRoisPlotCopySaveAsTiffAndReopenGiveTheSamePictureAndValues)
{
    keptstate::KeptUserInterface keptUi;
    qtt::host();
    qtt::NewWindowsClosed windowsClosed;
    installImageRoad();
    buildApplicationMenus();
    setImageOptionMenuBar([] { return mainMenu(); }, [] { return optionMenusPlace(); });
    installWindowMenuBars();
    {
        // A dialog without a title of its own is titled with the program's name, not its executable's.
        QWidget untitled;
        qtt::showAndWait(&untitled);
        EXPECT_EQ(untitled.windowTitle().toStdString(), "Kelv Desk");
    }
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> usePanels(panels);
    kdtest::TempFolder temp;
    const std::string source = temp.path("stack.tif");
    writeStack(source);

    // Open, as File > Open does.
    std::unique_ptr<BioImage> opened;
    PacketLocation where(source);
    ASSERT_EQ(openFileDispatcher(where, &opened, true, nullptr, false), 0);
    auto* seq = dynamic_cast<SeqImage*>(opened.get());
    ASSERT_NE(seq, nullptr);
    ASSERT_EQ(seq->frameCount(), kFrames);
    BioImageNS* c = controllerOf(*seq);
    ASSERT_NE(c, nullptr);
    QWidget* top = c->widget();
    QWidget* view = c->imageView();
    ASSERT_TRUE(top && view);
    qtt::showAndWait(top);
    if (!activate(top))
        GTEST_SKIP() << "the offscreen platform did not activate the window";

    // The image window carries the program's menus, its own option menus among them, above its tool panel.
    const std::vector<std::string> menus = menuBarTitles(top);
    for (const char* want : {"Kelv Desk", "File", "Edit", "ImageOption(general)", "ImageOption(each image)", "Window",
                             "Help"})
        EXPECT_NE(std::find(menus.begin(), menus.end(), want), menus.end()) << want;
    QMenuBar* bar = top->findChild<QMenuBar*>(QStringLiteral("kd.menuBar"));
    ASSERT_NE(bar, nullptr);
    for (QWidget* child : top->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child != bar && !child->isHidden())
            EXPECT_GE(child->y(), bar->height()) << child->objectName().toStdString();
    // The window shows its tool panel (up to the few points of frame the platform may guess), not the
    // 64 pixels of the image alone.
    const double controls = BioImage::toolPanelControlsWidth(*seq);
    EXPECT_GT(controls, 400);
    EXPECT_GE(top->width(), controls - 8);

    // A rectangle ROI by a drag, a polygon ROI by Option+Shift clicks finished by letting Option go.
    std::vector<std::pair<QWidget*, QRect>> toolPanel;
    for (QWidget* child : top->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->property("tag").isValid())
            toolPanel.emplace_back(child, child->geometry());
    Mouse mouse(view);
    mouse.drag(4, 4, 14, 12);
    const Qt::KeyboardModifiers optionShift = Qt::AltModifier | Qt::ShiftModifier;
    for (auto [x, y] : {std::pair{30, 6}, std::pair{50, 8}, std::pair{44, 30}})
        mouse.click(x, y, optionShift);
    mouse.move(34, 26, optionShift);
    mouse.move(36, 27, Qt::ShiftModifier);
    mouse.move(60, 38);
    ASSERT_EQ(seq->rois().count(), 2);
    EXPECT_TRUE(seq->rois().at(1)->isPolygon());
    // The tool panel keeps its controls where they were.
    for (const auto& [child, place] : toolPanel)
        EXPECT_EQ(child->geometry(), place) << child->objectName().toStdString();

    // Both ROIs have a time course in the raw plot, whose window is open.
    auto* plot = dynamic_cast<SeqPlotBase*>(seq->raw1Plot.get());
    ASSERT_NE(plot, nullptr);
    qtt::pumpUntil([&] { return plot->windowVisible(); }, 2000);
    EXPECT_TRUE(plot->windowVisible());
    ASSERT_NE(plot->controller(), nullptr);

    // Scripts see the image once and its plot window (kelvdesk-ctl list images, plots 1).
    const std::vector<windowControllerT*> images = kv::scripting::orderedImages();
    EXPECT_EQ(std::count(images.begin(), images.end(), c), 1);
    const std::vector<windowControllerT*> plots = kv::scripting::orderedPlots(c);
    EXPECT_NE(std::find(plots.begin(), plots.end(), plot->controller()), plots.end());

    // Copy Special > "plot as TEXT" of the plot window puts the numbers on the clipboard.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    messageT copy;
    copy.code = msgCopySpecial;
    copy.param1 = 1;
    EXPECT_EQ(deliverMessage(plot->controller(), &copy), 0);
    const std::string copied = QApplication::clipboard()->text().toStdString();
    ASSERT_EQ(copied.rfind("lapse [", 0), 0u) << copied;
    const std::vector<std::vector<double>> rows = rowsOf(copied);
    ASSERT_EQ(rows.size(), std::size_t(kFrames));
    for (int f = 0; f < kFrames; ++f) {
        ASSERT_EQ(rows[std::size_t(f)].size(), 3u) << f;  // lapse, rectangle, polygon
        // The rectangle covers pixels 4..13 x 4..11: the mean of 1000 f + 7 x + 3 y.
        const double mean = 1000.0 * f + 7 * 8.5 + 3 * 7.5;
        EXPECT_NEAR(rows[std::size_t(f)][1], mean, 7.0) << f;
        EXPECT_GT(rows[std::size_t(f)][2], 1000.0 * f) << f;  // the polygon's own time course
        if (f > 0)
            EXPECT_NEAR(rows[std::size_t(f)][2] - rows[std::size_t(f - 1)][2], 1000.0, 1e-3) << f;
    }
    // The polygon's vertices are the clicked points, and its time course is the mean of
    // the pixels inside them.
    const Roi::Element* shape = keyedRecordAt(*seq->rois().at(1), 0);
    ASSERT_NE(shape, nullptr);
    std::vector<std::pair<double, double>> vertices;
    for (std::int64_t i = 0; i < shape->points.count(); ++i)
        vertices.emplace_back(shape->points.at(i)->x, shape->points.at(i)->y);
    ASSERT_GE(vertices.size(), 3u);
    EXPECT_EQ(vertices[0], std::pair(30.0, 6.0));
    EXPECT_EQ(vertices[1], std::pair(50.0, 8.0));
    EXPECT_EQ(vertices[2], std::pair(44.0, 30.0));
    for (int f = 0; f < kFrames; ++f)
        EXPECT_NEAR(rows[std::size_t(f)][2], polygonMean(vertices, f), 1e-3) << f;

    // Save As under a TIFF name writes a TIFF.
    const std::string saved = temp.path("saved1.tif");
    panels.choose(saved);
    messageT saveAs;
    saveAs.code = msgSaveAs;
    EXPECT_EQ(deliverMessage(c, &saveAs), 0);
    const std::vector<std::uint8_t> bytes = kdtest::readFileBytes(saved);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes[0], 'I');
    EXPECT_EQ(bytes[1], 'I');
    EXPECT_EQ(bytes[2], 42);
    const QImage picture = view->grab().toImage();

    // Opened again: the same pixels, the same picture, the same time courses of the same ROIs.
    std::unique_ptr<BioImage> again;
    PacketLocation savedAt(saved);
    ASSERT_EQ(openFileDispatcher(savedAt, &again, true, nullptr, false), 0);
    auto* seq2 = dynamic_cast<SeqImage*>(again.get());
    ASSERT_NE(seq2, nullptr);
    ASSERT_EQ(seq2->frameCount(), kFrames);
    for (int f = 0; f < kFrames; ++f) {
        const auto* a = static_cast<const std::uint16_t*>(seq->frameData(f, 0, 0, 0));
        const auto* b = static_cast<const std::uint16_t*>(seq2->frameData(f, 0, 0, 0));
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(std::equal(a, a + kWidth * kHeight, b)) << f;
    }
    BioImageNS* c2 = controllerOf(*seq2);
    ASSERT_NE(c2, nullptr);
    qtt::showAndWait(c2->widget());
    QWidget* view2 = c2->imageView();
    seq2->displayRanges[0] = seq->displayRanges[0];
    seq2->needsRender = 1;
    seq2->setNeedsDisplayInRect(nullptr);
    qtt::pumpEvents();
    const QImage picture2 = view2->grab().toImage();
    const int w = std::min(picture.width(), picture2.width()), h = std::min(picture.height(), picture2.height());
    ASSERT_GE(w, kWidth);
    ASSERT_GE(h, kHeight);
    int differing = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            differing += picture.pixel(x, y) != picture2.pixel(x, y) && !(x >= 4 && x <= 14 && y >= 4 && y <= 12) &&
                         !(x >= 28 && y <= 32);  // ROI outlines are drawn on the first picture only
    EXPECT_EQ(differing, 0);
    // The same ROIs on the reopened stack, once its frames are in, as a drawn ROI refreshes them.
    qtt::pumpUntil(
        [&] {
            const std::int64_t loaded = seq2->loadedFrames.load();
            return !seq2->hasNoData() && (loaded < 0 || loaded >= seq2->frameCount());
        },
        5000);
    for (std::int64_t i = 0; i < seq->rois().count(); ++i)
        ASSERT_EQ(seq2->addRoi(new Roi(*seq->rois().at(i))), 0);
    seq2->refreshPlots(true, true, 0, 0);
    seq2->refreshAfterDataChange();
    seq2->calcRoiTimeCourses();
    auto* plot2 = dynamic_cast<SeqPlotBase*>(seq2->raw1Plot.get());
    ASSERT_NE(plot2, nullptr);
    const std::vector<std::vector<double>> rows2 = rowsOf(plot2->plotText(false, false));
    ASSERT_EQ(rows2.size(), rows.size());
    for (std::size_t f = 0; f < rows.size(); ++f)
        for (std::size_t k = 1; k < rows[f].size(); ++k)
            EXPECT_NEAR(rows2[f][k], rows[f][k], 1e-3) << f << " " << k;
    again->close();
    seq->close();
}

// An image saved in the program's own format opens again where its window was,
// at the window's size and with its zoom.
TEST(UserWalk, ASavedImageReopensWhereItsWindowWasAtItsSizeAndZoom)
{
    keptstate::KeptUserInterface keptUi;
    qtt::host();
    qtt::NewWindowsClosed windowsClosed;
    installImageRoad();
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> usePanels(panels);
    kdtest::TempFolder temp;
    const std::string source = temp.path("stack.tif");
    writeStack(source);

    std::unique_ptr<BioImage> opened;
    PacketLocation where(source);
    ASSERT_EQ(openFileDispatcher(where, &opened, true, nullptr, false), 0);
    BioImageNS* c = controllerOf(*opened);
    ASSERT_NE(c, nullptr);
    qtt::showAndWait(c->widget());
    opened->setZoomPercent(200, false);
    opened->setContentSize(700, 260);
    opened->moveTo(60, 140);
    qtt::pumpEvents(20);
    const windowRect placed = opened->contentRectTopLeft();
    EXPECT_EQ(placed.o.y, 140);

    const std::string saved = temp.path("kept.dts");
    panels.choose(saved);
    messageT saveAs;
    saveAs.code = msgSaveAs;
    ASSERT_EQ(deliverMessage(c, &saveAs), 0);
    opened->close();
    opened.reset();
    qtt::pumpEvents(20);

    std::unique_ptr<BioImage> again;
    PacketLocation savedAt(saved);
    ASSERT_EQ(openFileDispatcher(savedAt, &again, true, nullptr, false), 0) << lastErrorMessage();
    ASSERT_NE(controllerOf(*again), nullptr);
    qtt::showAndWait(controllerOf(*again)->widget());
    EXPECT_EQ(again->zoomPercent, 200);
    const windowRect reopened = again->contentRectTopLeft();
    EXPECT_EQ(reopened.o.x, placed.o.x);
    EXPECT_EQ(reopened.o.y, placed.o.y);
    EXPECT_EQ(reopened.s.x, placed.s.x);
    EXPECT_EQ(reopened.s.y, placed.s.y);
    again->close();
}
