// What an image window offers the desktop: the context menu, the snapshot in
// the export colours, the element location on the pasteboard, drag items.
#include <QImage>
#include <QPrinter>
#include <QMenu>

#include <cctype>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <gtest/gtest.h>

#include "foundation/Pref.h"
#include "foundation/menuT.h"
#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/ImageCommands.h"
#include "image/lut/ColorLut.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtPrintDialog.h"
#include "platform/testing/kdtest.h"
#include "platform/qt/testing/qtTesting.h"
#include "image/tests/KeptState.h"
#include "image/tests/RenderedPicture.h"
#include "foundation/tests/PrefTestSupport.h"

namespace qtt = kv::qt::testing;

namespace {

std::unique_ptr<BioImage> shownImage(const std::string& title, int frames = 1, int planes = 1)
{
    qtt::host();
    kv::qt::installDialogHost();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    auto im = std::make_unique<BioImage>(1);
    EXPECT_EQ(im->setupFormat({1, 1}, 1, 20, 10, 1, frames, planes), 0);
    auto* p = static_cast<std::uint8_t*>(im->frameData(0, 0, 0, 0));
    std::fill(p, p + 200, std::uint8_t(255));
    im->displayRanges[0].setDisplayRange(0, 255);
    EXPECT_EQ(im->openImageWindow(true, &title, nullptr, false, -1, false), 0);
    return im;
}

std::vector<std::string> titles(kv::host::Menu* m)
{
    std::vector<std::string> out;
    for (int i = 0; m && i < m->itemCount(); ++i)
        out.push_back(m->item(i)->title());
    return out;
}

} // namespace

TEST(ImageContextMenu, ExportThenTheOverlayUnlinkThenScaleThenTheWindowsItems)
{
    keptstate::KeptUserInterface keptUi;
    auto im = shownImage("base");
    auto other = shownImage("overlay");
    menuT context;
    ASSERT_NE(context.createMenu("context"), nullptr);
    EXPECT_TRUE(im->addExportMenu(true, &context));
    EXPECT_EQ(context.nsMenu->itemCount(), 0);  // a query builds nothing

    im->addExportMenu(false, &context);
    std::vector<std::string> t = titles(context.nsMenu);
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[0], "Export");
    EXPECT_EQ(t[1], "Scale...");
    EXPECT_EQ(context.nsMenu->item(1)->tag(), 31025);
    kv::host::Menu* sub = context.nsMenu->item(0)->submenu();
    ASSERT_NE(sub, nullptr);
    ASSERT_GE(sub->itemCount(), 1);
    EXPECT_EQ(sub->item(0)->title(), "Export Image format...");

    im->overlayLink.linked = other.get();
    context.nsMenu->removeAllItems();
    im->addExportMenu(false, &context);
    t = titles(context.nsMenu);
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[1], "unlink the overlaying [overlay]");
    EXPECT_EQ(context.nsMenu->item(1)->tag(), 31152);
    EXPECT_EQ(t[2], "Scale...");
    im->overlayLink.linked = nullptr;
    other->close();
    im->close();
}

TEST(ImagePasteboard, TheElementLocationNamesTheFrameAndTheClampedPlane)
{
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 4, 4, 1, 8, 3), 0);
    im.currentFrame = 5;
    im.currentZ = 7;
    EXPECT_EQ(im.elementLocationText(), "1 0 5 0 0 2]");
}

// The image's pasteboard item names its element: position and data id, and
// the data file when it has one; an image of no file has an item as well.
TEST(ImagePasteboard, TheItemNamesTheElementWithOrWithoutAFile)
{
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 4, 4, 1, 8, 3), 0);
    im.dataIdString("CELL_0003", false);
    const std::string id = applicationIdentifier();
    auto types = [&] {
        std::map<std::string, std::string> t;
        if (const std::optional<kv::host::PasteboardWriter> item = im.pasteboardItem())
            for (const auto& [type, bytes] : item->data)
                t[type] = std::string(bytes.begin(), bytes.end());
        return t;
    };
    std::map<std::string, std::string> t = types();
    EXPECT_EQ(t.count(id + ".ElOpInfo.url"), 0u);
    EXPECT_EQ(t[id + ".ElOpInfo.dataid"], "CELL_0003");
    EXPECT_EQ(t[id + ".ElOpInfo.fpos"], std::to_string(im.fpos));
    EXPECT_EQ(t[id + ".BioImageInfo.elementLoc"], im.elementLocationText());
    im.setFilePath("/data/cells.dts");
    im.fpos = 2048;
    t = types();
    EXPECT_EQ(t.count(id + ".ElOpInfo.url"), 1u);
    EXPECT_EQ(t[id + ".ElOpInfo.fpos"], "2048");
}

TEST(ImageSnapshot, DarkModeAndTransparentGroundHoldOnlyWhileDrawing)
{
    keptstate::KeptUserInterface keptUi;
    OwnPrefs prefs;
    auto im = shownImage("snap");
    auto* c = dynamic_cast<BioImageNS*>(im->controller());
    ASSERT_NE(c, nullptr);
    im->totalR = rectT<double>(0, 0, 40, 20);  // wider than the 20 x 10 image: the ground shows
    struct Case {
        bool dark, noColor;
        QRgb ground;
    };
    const Case cases[] = {{false, false, qRgb(255, 255, 255)}, {true, false, qRgb(0, 0, 0)}, {false, true, 0}};
    const auto keptScaleBar = BioImage::drawImageScaleBar;
    const kdtest::KeptValue keptScaleBarOnExit{BioImage::drawImageScaleBar};
    for (const Case& k : cases) {
        Pref(kv::Value("SeqImage_exportImage_darkmode")).setValue(kv::Value(k.dark));
        Pref(kv::Value("SeqImageExportImageBackgroundNoColor")).setValue(kv::Value(k.noColor));
        std::optional<std::array<std::uint16_t, 3>> seen;
        BioImage::drawImageScaleBar = [&](BioImage& image, const rectT<double>&, double, double) {
            seen = image.overlayTextColor(false);
        };
        const QImage shot = c->makeNSImage();
        ASSERT_EQ(shot.width(), 40);
        EXPECT_EQ(shot.pixel(35, 15), k.ground) << k.dark << k.noColor;
        EXPECT_EQ(qAlpha(shot.pixel(35, 15)), k.noColor ? 0 : 255);
        EXPECT_EQ(qRed(shot.pixel(5, 5)), 255);  // the image itself
        if (k.dark && seen)
            EXPECT_EQ((*seen)[0], 0xFFFF);
        EXPECT_FALSE(BioImage::globalOverlayColor.has_value());  // restored after the snapshot
    }
    BioImage::drawImageScaleBar = keptScaleBar;
    im->close();
}

// The window's picture of an image four times the size of its view, scrolled
// to the middle, is the whole image as it is rendered for its display, not
// the visible part with the window's ground around it.
TEST(ImageSnapshot, AnImageLargerThanItsViewIsPicturedWhole)
{
    keptstate::KeptUserInterface keptUi;
    OwnPrefs prefs;
    qtt::host();
    kv::qt::installDialogHost();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    const int W = 900, H = 720;
    auto im = std::make_unique<BioImage>(1);
    ASSERT_EQ(im->setupFormat({1, 1}, 1, W, H, 1, 1, 1), 0);
    auto* p = static_cast<std::uint8_t*>(im->frameData(0, 0, 0, 0));
    for (int i = 0; i < W * H; ++i)
        p[i] = std::uint8_t((i % W) / 4 + (i / W) / 8);
    im->displayRanges[0].setDisplayRange(40, 160);
    const std::string title = "large";
    ASSERT_EQ(im->openImageWindow(true, &title, nullptr, false, -1, false), 0);
    showAQuarterFromTheMiddle(*im);

    const kv::host::ImageRef picture = im->makeImage(nullptr);
    ASSERT_TRUE(picture);
    EXPECT_EQ(shareDiffering(asQImage(*picture), renderedAtDisplayRange(*im), 0), 0);
    im->close();
}

TEST(ImageDrag, ItemsShowImagesAndPdfUnlessAFirstWriterLeads)
{
    kv::host::PasteboardWriters writers(3);
    writers[0].image = std::make_shared<kv::host::Image>();
    writers[1].data.emplace_back("com.adobe.pdf", std::vector<std::uint8_t>{'%', 'P'});
    writers[2].data.emplace_back("org.kelvdesk.KelvDesk.ElOpInfo.fpos", std::vector<std::uint8_t>{'1'});
    const rectT<double> frame(1, 2, 30, 40);
    std::vector<ImageDraggingItem> items = makeImageDraggingItems(writers, frame);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].contents, ImageDraggingItem::ImageContents);
    EXPECT_EQ(items[1].contents, ImageDraggingItem::PdfContents);
    EXPECT_EQ(items[2].contents, ImageDraggingItem::FrameOnly);
    EXPECT_EQ(items[2].frame.s.y, 40);

    kv::host::PasteboardWriter lead;
    lead.image = std::make_shared<kv::host::Image>();
    items = makeImageDraggingItems(writers, frame, &lead);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].contents, ImageDraggingItem::ImageContents);
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(items[i].contents, ImageDraggingItem::FrameOnly) << i;
}

// The image view shows the window's context menu, filled by the image as it opens.
TEST(ImageContextMenu, TheImageViewOpensTheWindowsMenuFilledAsItOpens)
{
    keptstate::KeptUserInterface keptUi;
    auto im = shownImage("context");
    ASSERT_NE(im->contextualMenu, nullptr);
    kv::host::Menu* menu = im->contextualMenu->nsMenu;
    ASSERT_NE(menu, nullptr);
    kv::host::View* view = im->mainView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->menu(), menu);
    auto* qm = dynamic_cast<kv::qt::QtMenu*>(menu);
    ASSERT_NE(qm, nullptr);
    Q_EMIT qm->qmenu()->aboutToShow();
    const std::vector<std::string> t = titles(menu);
    EXPECT_NE(std::find(t.begin(), t.end(), "Export"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "Scale..."), t.end());
    im->close();
}

// File > Close (and its key) is enabled for an image window and closes it as its
// close box does.
TEST(ImageWindowClose, FileCloseIsEnabledAndClosesTheWindow)
{
    keptstate::KeptUserInterface keptUi;
    auto im = shownImage("to close");
    ASSERT_TRUE(im->window());
    auto* c = dynamic_cast<windowControllerT*>(im->window()->owner());
    ASSERT_NE(c, nullptr);
    std::unique_ptr<kv::host::Menu> file = kv::host::host()->createMenu("File");
    kv::host::MenuItem* close = file->addItem("Close", "closeWindow:", "w", 0);
    EXPECT_TRUE(c->validateMenuItem(close));
    c->performMenuItem(close);
    qtt::pumpEvents();
    EXPECT_FALSE(im->window() && im->window()->isVisible());
}

// Esc stops the element animation of an image window.
TEST(ImageWindowKeys, EscStopsTheElementAnimation)
{
    keptstate::KeptUserInterface keptUi;
    auto im = shownImage("animated");
    int turned = -1;
    auto kept = BioImageUtilDlg::turnSegAnimation;
    BioImageUtilDlg::turnSegAnimation = [&](BioImage&, bool on) { turned = on; };
    im->elementAnimationOn = 1;
    kv::host::Event esc;
    esc.type = kv::host::Event::KeyDown;
    esc.keyChar = 27;
    EXPECT_TRUE(im->keyDown(esc));
    EXPECT_EQ(im->elementAnimationOn, 0);
    EXPECT_EQ(turned, 0);
    BioImageUtilDlg::turnSegAnimation = kept;
    im->close();
}

// File > Print... prints the image as its picture, as the layout's PDF draws
// pictures: the page holds one picture of the image's own 20 x 10 pixels,
// placed at the size the window shows it (200 %: 40 x 20 points), and nothing
// of the window's menu bar and tool row. Cancelled in the panel, nothing is
// printed.
TEST(ImagePrint, ThePageHoldsTheImageAtItsOwnResolutionNotTheWindow)
{
    keptstate::KeptUserInterface keptUi;
    OwnPrefs prefs;
    auto im = shownImage("printed");
    auto* p = static_cast<std::uint8_t*>(im->frameData(0, 0, 0, 0));
    for (int i = 0; i < 200; ++i)
        p[i] = std::uint8_t(i % 20 < 10 ? 0 : 255);  // left half black, right half white
    im->needsRender = 1;
    im->setZoomPercent(200, true);
    auto* window = dynamic_cast<kv::qt::QtWindow*>(im->window());
    ASSERT_TRUE(window && window->widget());
    qtt::showAndWait(window->widget());
    const std::string pdf = kdtest::testPath("image-print.pdf");
    std::filesystem::remove(pdf);
    const kdtest::KeptValue keptDialog{kv::qt::printDialog()};
    bool accept = false;
    kv::qt::printDialog() = [&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        return accept;
    };
    messageT print;
    print.code = msgPrint;
    EXPECT_EQ(im->message(&print), 0);
    EXPECT_FALSE(std::filesystem::exists(pdf)) << "cancelled";
    accept = true;
    EXPECT_EQ(im->message(&print), 0);
    ASSERT_TRUE(std::filesystem::exists(pdf));
    // pdfimages -list: two header lines, then one line per picture ("page num type width height ...").
    std::istringstream list(kdtest::commandOutput("pdfimages -list '" + pdf + "' 2>/dev/null"));
    std::vector<std::vector<std::string>> pictures;
    for (std::string line; std::getline(list, line);) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        if (w.size() > 4 && std::isdigit(static_cast<unsigned char>(w[0][0])))
            pictures.push_back(w);
    }
    ASSERT_EQ(pictures.size(), 1u) << "the image alone, no picture of the window";
    EXPECT_EQ(pictures[0][3], "20");
    EXPECT_EQ(pictures[0][4], "10");
    EXPECT_EQ(kdtest::commandOutput("pdftotext '" + pdf + "' - 2>/dev/null").find("File"), std::string::npos)
        << "no menu bar";
    // Rendered at 72 dpi, the picture is 40 x 20 points: black on its left, white on its right.
    const std::string png = kdtest::testPath("image-print");
    kdtest::commandOutput("pdftoppm -r 72 -png -singlefile '" + pdf + "' '" + png + "' 2>/dev/null");
    QImage page(QString::fromStdString(png + ".png"));
    ASSERT_FALSE(page.isNull());
    QRect dark;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 64)
                dark |= QRect(x, y, 1, 1);
    EXPECT_NEAR(dark.width(), 20, 1);
    EXPECT_NEAR(dark.height(), 20, 1);
    window->widget()->close();
}
