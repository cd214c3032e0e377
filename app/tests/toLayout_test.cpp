// "append to Layout" from the windows of the program: a sequence, one of its
// plots and an A/D record each land in the front layout as a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenuBar>
#include <QMimeData>
#include <QTest>

#include "ad/AdDialogOffline.h"
#include "app/appMenus.h"
#include "app/PacketLocation.h"
#include "app/tests/openedWindows.h"
#include "formats/mediaFormatReaders.h"
#include "formats/openFileDispatcher.h"
#include "foundation/Pref.h"
#include "image/lut/ColorLut.h"
#include "image/tests/RenderedPicture.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImageUtilDlgFlimViewNS.h"
#include "image/tests/FlimTestSupport.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePrefs.h"
#include "layout/LayoutWindow.h"
#include "layout/LayoutWindowController.h"
#include "platform/host.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "platform/url.h"
#include "seqplot/SeqPlotBase.h"
#include "seqplot/SeqPlotBaseNS.h"
#include "seqplot/SeqPlots.h"

namespace {

// What the Layout menu's "append to Layout" does with the window in front.
int appendToLayout(windowT* w)
{
    messageT m;
    m.code = msgAppendToLayout;
    return deliverMessage(w->controller(), &m);
}

std::vector<LayoutElementFile*> pictures(LayoutController& d)
{
    std::vector<LayoutElementFile*> out;
    for (const LayoutElementRef& e : d.elements)
        if (auto* f = dynamic_cast<LayoutElementFile*>(e.get()))
            out.push_back(f);
    return out;
}

// The element shows the window's whole picture (not a thumbnail of it) at 0.37
// of its size.
void expectPictureSize(LayoutElementFile& e, windowT& source)
{
    const LayoutImage img = e.loadImageIfNecessary();
    const kv::host::ImageRef shown = source.makeImage(nullptr);
    ASSERT_TRUE(img);
    ASSERT_TRUE(shown);
    const kv::CanvasSize s = pictureSize(img), w = pictureSize(shown);
    EXPECT_NEAR(s.width, w.width, 1);
    EXPECT_NEAR(s.height, w.height, 1);
    EXPECT_NEAR(e.destRect.width, w.width * 0.37, 0.5);
    EXPECT_NEAR(e.destRect.height, w.height * 0.37, 0.5);
}

// A plot's stored picture is a PDF of paths and text, without raster pictures.
void expectVectorPlot(LayoutElementFile& e)
{
    EXPECT_EQ(kv::pathExtensionOf(e.filenameInPackage), "pdf");
    const std::string stored = e.urlInFilePackage();
    ASSERT_FALSE(stored.empty());
    const std::string images = kdtest::commandOutput("pdfimages -list '" + stored + "' 2>/dev/null");
    EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 2) << images;
    EXPECT_FALSE(kdtest::commandOutput("pdftotext '" + stored + "' - 2>/dev/null").empty());
}

// The image, plot and dialog hosts; the general layout window's question when
// it closes with content is answered OK.
void installWindows()
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    installSeqPlots();
    installSeqPlotWindows();
    installMediaFormatReaders();
    LayoutWindowController::alertForTests = [](const std::string&) { return 1000L; };
}

// The hosts for a test's length; the windows it opened are closed at its end.
// (The question stays answered while they close.)
struct TestWindows {
    struct Hosts {
        Hosts() { installWindows(); }
        ~Hosts() { LayoutWindowController::alertForTests = nullptr; }
    } hosts;
    kv::qt::testing::NewWindowsClosed openedHere;
};

// The ImageJ hyperstack opened as a user opens it: its sequence window.
SeqImage* openHyperstack(const std::string& data)
{
    PacketLocation l(data + "/imagej-tiff/imagej_hyperstack_c3z2t5_8bit_composite.tif");
    if (openFileDispatcher(l) != 0)
        return nullptr;
    kv::qt::testing::pumpEvents(100);
    SeqImage* stack = nullptr;
    for (kv::host::Window* w : kv::host::appWindows()) {
        auto* c = w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
        if (auto* s = c ? dynamic_cast<SeqImage*>(c->windowt()) : nullptr; s && s->frameCount() > 1)
            stack = s;
    }
    return stack;
}

// The test recording's window, opened on a copy of it named name (the window
// writes its display settings back into its file).
AdDialogOffline* openRecordCopy(const std::string& name)
{
    const std::string file = kdtest::testPath(name);
    if (!kdtest::writeFileBytes(file, kdtest::readFileBytes(KD_SOURCE_DIR "/ad/tests/data/recording.dta")))
        return nullptr;
    int st = 0;
    AdDialogOffline* record = AdDialogOffline::openItem(file, -1, st);
    kv::qt::testing::pumpEvents(100);
    return record;
}

} // namespace

TEST(ToLayout, SequencePlotAndRecordWindowsAppendTheirPictures)
{
    KD_REQUIRE_TESTDATA(data);
    TestWindows windows;

    SeqImage* stack = openHyperstack(data);
    ASSERT_NE(stack, nullptr);

    LayoutWindowT* layout = frontLayoutWindow();
    ASSERT_NE(layout, nullptr);
    LayoutController& d = *layout->document;
    const std::size_t before = pictures(d).size();
    ASSERT_EQ(appendToLayout(stack), 0);
    ASSERT_EQ(pictures(d).size(), before + 1);
    LayoutElementFile* seq = pictures(d).back();
    ASSERT_TRUE(seq->loadImageIfNecessary());
    EXPECT_GT(seq->destRect.width, 0);
    expectPictureSize(*seq, *stack);

    // One of its plots.
    ASSERT_EQ(stack->addRectRoi(rectT<double>(2, 2, 8, 8)), 0);
    stack->refreshAfterDataChange();
    ASSERT_TRUE(stack->raw1Plot && stack->raw1Plot->windowVisible());
    kv::qt::testing::pumpEvents(100);
    auto* plot = dynamic_cast<SeqPlotBase*>(stack->raw1Plot.get());
    ASSERT_NE(plot, nullptr);
    ASSERT_EQ(appendToLayout(plot), 0);
    ASSERT_EQ(pictures(d).size(), before + 2);
    // The plot's picture is its PDF, lines and text, and the element has its size.
    expectPictureSize(*pictures(d).back(), *plot);
    expectVectorPlot(*pictures(d).back());

    // An A/D record.
    int st = 0;
    AdDialogOffline* record = AdDialogOffline::openItem(KD_SOURCE_DIR "/ad/tests/data/recording.dta", -1, st);
    ASSERT_NE(record, nullptr) << st;
    kv::qt::testing::pumpEvents(100);
    ASSERT_EQ(appendToLayout(record), 0);
    ASSERT_EQ(pictures(d).size(), before + 3);

    // Each picture went to its own place, one after another.
    const std::vector<LayoutElementFile*> p = pictures(d);
    EXPECT_NE(p[before]->destRect.x, p[before + 2]->destRect.x);
}

TEST(ToLayout, ASequenceWithPlotsGoesInArrangedAndAsAPage)
{
    KD_REQUIRE_TESTDATA(data);
    TestWindows windows;

    SeqImage* stack = openHyperstack(data);
    ASSERT_NE(stack, nullptr);

    std::unique_ptr<kv::host::Menu> menu = kv::host::host()->createMenu("Layout");
    menu->addItem("append to Layout", "menuAction:", "l", msgAppendToLayout);
    messageT items;
    items.code = msgAddLayoutItems;
    items.objectRef = menu.get();

    ASSERT_EQ(stack->addRectRoi(rectT<double>(2, 2, 8, 8)), 0);
    stack->refreshAfterDataChange();
    kv::qt::testing::pumpEvents(100);
    std::vector<SeqPlotBase*> visible;
    for (std::int64_t i = 0; i < stack->plots.count(); ++i)
        if (auto* p = dynamic_cast<SeqPlotBase*>(*stack->plots.at(i)); p && p->windowVisible())
            visible.push_back(p);
    ASSERT_GE(visible.size(), 1u);

    deliverMessage(stack->controller(), &items);
    ASSERT_EQ(menu->itemCount(), 2);
    EXPECT_EQ(menu->item(0)->title(), "append image and plots to Layout");
    EXPECT_EQ(menu->item(1)->title(), "append image and plots to Layout as a page");
    EXPECT_EQ(menu->item(1)->tag(), msgAppendToLayoutAsPage);

    LayoutWindowT* layout = frontLayoutWindow();
    ASSERT_NE(layout, nullptr);
    LayoutController& d = *layout->document;
    const std::size_t before = d.elements.size();
    ASSERT_EQ(appendToLayout(stack), 0);
    // The data id, the picture, then each visible plot's title and picture.
    ASSERT_EQ(d.elements.size(), before + 2 + 2 * visible.size());
    auto* id = dynamic_cast<LayoutElementText*>(d.elements[before].get());
    auto* win = dynamic_cast<LayoutElementFile*>(d.elements[before + 1].get());
    ASSERT_NE(id, nullptr);
    ASSERT_NE(win, nullptr);
    EXPECT_FALSE(id->text.string().empty());
    EXPECT_TRUE(win->storeAsJpeg);
    EXPECT_EQ(win->destRect.y, id->destRect.y + 16);
    for (std::size_t i = 0; i < visible.size(); ++i) {
        auto* title = dynamic_cast<LayoutElementText*>(d.elements[before + 2 + 2 * i].get());
        auto* pic = dynamic_cast<LayoutElementFile*>(d.elements[before + 3 + 2 * i].get());
        ASSERT_NE(title, nullptr);
        ASSERT_NE(pic, nullptr);
        EXPECT_EQ(title->text.string(), visible[i]->title());
        EXPECT_NEAR(pic->destRect.x, win->destRect.maxX() + 10, 1e-3);
        EXPECT_EQ(pic->destRect.y, title->destRect.y + 14);
        EXPECT_FALSE(pic->storeAsJpeg);
        expectPictureSize(*pic, *visible[i]);
        expectVectorPlot(*pic);
    }
    // The caption is the data id, whole.
    EXPECT_EQ(id->text.string(), stack->dataId().substr(0, 11));
    expectPictureSize(*win, *stack);

    // As a page: a new page of its own, titled, the picture at its top left.
    const LayoutRect used = d.printAreaInSheetsizeUnit();
    const std::size_t onPage = d.elements.size();
    messageT page;
    page.code = msgAppendToLayoutAsPage;
    ASSERT_EQ(deliverMessage(stack->controller(), &page), 0);
    ASSERT_GT(d.elements.size(), onPage + 2);
    const double W = LayoutController::kPageWidth, H = LayoutController::kPageHeight;
    const LayoutPoint o = LayoutController::isAppendHorizontal() ? LayoutPoint{used.maxX() * W, 0}
                                                                  : LayoutPoint{0, used.maxY() * H};
    auto* title = dynamic_cast<LayoutElementText*>(d.elements[onPage].get());
    ASSERT_NE(title, nullptr);
    EXPECT_NE(title->text.string().find(" / "), std::string::npos);
    EXPECT_NEAR(d.elements[onPage + 1]->destRect.x, o.x + 0.05 * W, 1e-3);
    EXPECT_NEAR(d.elements[onPage + 1]->destRect.y, o.y + 0.06 * H, 1e-3);
}

// Ctrl+L typed in the image window does what the Layout menu's "append image
// and plots to Layout" does: the program's menus in the window's menu bar, the
// key sent to the window as the user types it.
TEST(ToLayout, TheKeyOfAppendToLayoutAppendsTheImageAndItsPlots)
{
    KD_REQUIRE_TESTDATA(data);
    TestWindows windows;
    buildApplicationMenus();
    installWindowMenuBars();

    SeqImage* stack = openHyperstack(data);
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->addRectRoi(rectT<double>(2, 2, 8, 8)), 0);
    stack->refreshAfterDataChange();
    kv::qt::testing::pumpEvents(100);
    std::size_t plots = 0;
    for (std::int64_t i = 0; i < stack->plots.count(); ++i)
        if (auto* p = dynamic_cast<SeqPlotBase*>(*stack->plots.at(i)); p && p->windowVisible())
            ++plots;
    ASSERT_GE(plots, 1u);
    LayoutWindowT* layout = frontLayoutWindow();
    ASSERT_NE(layout, nullptr);
    LayoutController& d = *layout->document;
    const std::size_t before = d.elements.size();

    QWidget* top = static_cast<kv::qt::QtWindow*>(stack->window())->widget();
    ASSERT_TRUE(kv::qt::testing::showAndWait(top));
    top->activateWindow();
    top->raise();
    if (!kv::qt::testing::pumpUntil([&] { return QApplication::activeWindow() == top; }, 2000))
        GTEST_SKIP() << "the offscreen platform did not activate the window";
    ASSERT_NE(top->findChild<QMenuBar*>(QStringLiteral("kd.menuBar")), nullptr);
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : top;
    QTest::keyClick(target, Qt::Key_L, Qt::ControlModifier);
    kv::qt::testing::pumpEvents(100);
    // The data id, the picture, then each visible plot's title and picture.
    EXPECT_EQ(d.elements.size(), before + 2 + 2 * plots);
}

TEST(ToLayout, APageTakesTheLinkedRecordWindowAndPutsThePictureOptionsBack)
{
    KD_REQUIRE_TESTDATA(data);
    TestWindows windows;

    SeqImage* stack = openHyperstack(data);
    ASSERT_NE(stack, nullptr);
    int st = 0;
    AdDialogOffline* record = AdDialogOffline::openItem(KD_SOURCE_DIR "/ad/tests/data/recording.dta", -1, st);
    ASSERT_NE(record, nullptr) << st;
    kv::qt::testing::pumpEvents(100);
    const std::string adId(record->data_id, strnlen(record->data_id, 10));
    ASSERT_FALSE(adId.empty());
    std::memcpy(stack->linkedAdId_, adId.data(), adId.size());

    PictureOptions& options = sequenceSettings.picture;
    const PictureOptions kept = options;
    options.includeRois = 1;
    options.plotRaw1 = 1;
    const PictureOptions before = options;
    LayoutWindowT* layout = frontLayoutWindow();
    ASSERT_NE(layout, nullptr);
    LayoutController& d = *layout->document;
    const std::size_t onPage = d.elements.size();
    messageT page;
    page.code = msgAppendToLayoutAsPage;
    ASSERT_EQ(deliverMessage(stack->controller(), &page), 0);
    EXPECT_EQ(options, before);
    EXPECT_FALSE(Pref("SeqImage_PictOption_simplyAsInWindow").boolForKey(false));

    // No plot holds values: the record alone fills the plot column.
    ASSERT_GT(d.elements.size(), onPage + 2);
    auto* ad = dynamic_cast<LayoutElementFile*>(d.elements.back().get());
    ASSERT_NE(ad, nullptr);
    EXPECT_EQ(ad->dataID.substr(0, adId.size()), adId);
    ASSERT_TRUE(ad->loadImageIfNecessary());
    const double W = LayoutController::kPageWidth;
    const double pageX = std::floor(d.elements[onPage + 1]->destRect.x / W) * W;
    EXPECT_NEAR(ad->destRect.x, pageX + 0.5 * W, 1e-3);
    EXPECT_NEAR(ad->destRect.width, 0.48 * W, 1e-3);
    std::memset(stack->linkedAdId_, 0, sizeof stack->linkedAdId_);
    options = kept;
}

// A record window's "to Layout": the pictures of as many records as its count
// says, one after another; with paging on, pages of the shown span one after
// another until the record ends.
TEST(ToLayout, ARecordWindowPlacesItsRecordsOrPagesThroughTheRecord)
{
    TestWindows windows;
    AdDialogOffline* record = openRecordCopy("paged.dta");
    ASSERT_NE(record, nullptr);
    LayoutWindowT* layout = frontLayoutWindow();
    ASSERT_NE(layout, nullptr);
    LayoutController& d = *layout->document;
    const std::size_t before = pictures(d).size();

    // Two records: the first and the second, and the window goes on to the third.
    record->layoutRepeatCount = 2;
    EXPECT_TRUE(record->doCommand(43));
    ASSERT_EQ(pictures(d).size(), before + 2);
    EXPECT_EQ(std::string(record->data_id, strnlen(record->data_id, 10)), "REC0000003");

    // Paging by a quarter of the record from its middle: two pages, then the
    // record ends, whatever the count.
    PrefStore store;
    PrefStore::setCurrent(&store);
    struct Unset {
        ~Unset() { PrefStore::setCurrent(nullptr); }
    } unset;
    Pref("AdDialogPrintDiv").setValue(kv::Value(true));
    const double D = record->duration;
    record->setTimeRange(D / 2, 3 * D / 4);
    record->layoutRepeatCount = 5;
    EXPECT_TRUE(record->doCommand(43));
    EXPECT_EQ(pictures(d).size(), before + 4);
    EXPECT_NEAR(record->shownFrom, 3 * D / 4, 1e-6);
    EXPECT_NEAR(record->shownTo, D, 1e-6);
    // A count of one: the shown page, and the window moves on by its span.
    record->setTimeRange(0, D / 4);
    record->layoutRepeatCount = 1;
    EXPECT_TRUE(record->doCommand(43));
    EXPECT_EQ(pictures(d).size(), before + 5);
    EXPECT_NEAR(record->shownFrom, D / 4, 1e-6);
    EXPECT_NEAR(record->shownTo, D / 2, 1e-6);
}

// A record goes onto a layout as the shared print frame's picture: the first
// cell's frame at its fitted size, in the print look, with the record's data
// file, position and data id; the page title is the file's name.
TEST(ToLayout, ARecordGoesInAsItsPrintFramePictureWithItsFileAndDataId)
{
    TestWindows windows;
    const std::string file = kdtest::testPath("framed.dta");
    AdDialogOffline* record = openRecordCopy("framed.dta");
    ASSERT_NE(record, nullptr);
    const std::string id(record->data_id, strnlen(record->data_id, 10));

    LayoutController own;
    ASSERT_EQ(record->appendToLayout(false, &own), 0);
    ASSERT_EQ(own.elements.size(), 1u);
    auto* pic = dynamic_cast<LayoutElementFile*>(own.elements[0].get());
    ASSERT_NE(pic, nullptr);
    // 3 x 6 cells of the page less the label: 403.2 x 281.197, fitted to 1.65.
    const kv::CanvasSize size = pictureSize(pic->image);
    EXPECT_NEAR(size.width, 403.2, 1e-3);
    EXPECT_NEAR(size.height, 403.2 / 1.65, 1e-3);
    EXPECT_NEAR(pic->destRect.width, 403.2 * 0.37, 1e-3);
    ASSERT_TRUE(pic->url);
    EXPECT_EQ(kv::filePathOfUrl(*pic->url).value_or(""), file);
    EXPECT_EQ(pic->fpos, record->fpos);
    EXPECT_EQ(pic->dataID, id);
    EXPECT_TRUE(pic->autoPosition);
    EXPECT_FALSE(pic->storeAsJpeg);
    // The print look on white: the header's text at the top, the first
    // channel's trace in its colour below it.
    const kv::host::Image& img = *pic->image;
    auto px = [&](int x, int y) { return &img.rgba[(std::size_t(y) * img.width + x) * 4]; };
    EXPECT_EQ(px(0, 0)[0], 255);  // the corner beside the header (the grid's outline runs along the others)
    bool text = false, trace = false;
    const kv::Color k = AdDialog::channelColor(0);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const std::uint8_t* p = px(x, y);
            text |= y < img.height / 8 && p[0] < 80 && p[1] < 80 && p[2] < 80;
            trace |= y > img.height / 8 && std::abs(p[0] - int(k.red * 255)) < 30 &&
                     std::abs(p[1] - int(k.green * 255)) < 30 && std::abs(p[2] - int(k.blue * 255)) < 30 &&
                     !(p[0] > 200 && p[1] > 200 && p[2] > 200);
        }
    EXPECT_TRUE(text);
    EXPECT_TRUE(trace);

    // Again: the same first cell; without the file reference, no file and no id.
    ASSERT_EQ(record->appendToLayout(true, &own), 0);
    ASSERT_EQ(own.elements.size(), 2u);
    auto* bare = dynamic_cast<LayoutElementFile*>(own.elements[1].get());
    ASSERT_NE(bare, nullptr);
    EXPECT_NEAR(pictureSize(bare->image).width, 403.2, 1e-3);
    EXPECT_FALSE(bare->url);
    EXPECT_TRUE(bare->dataID.empty());

    // The front layout's first page takes the file's name as its title.
    LayoutWindowT* layout = frontLayoutWindow();
    ASSERT_NE(layout, nullptr);
    LayoutController& d = *layout->document;
    d.clear();
    messageT append;
    append.code = msgAppendToLayout;
    ASSERT_EQ(deliverMessage(record->controller(), &append), 0);
    bool titled = false;
    for (const LayoutElementRef& e : d.elements)
        if (auto* t = dynamic_cast<LayoutElementText*>(e.get()))
            titled |= t->text.string() == "framed";
    EXPECT_TRUE(titled);
    EXPECT_EQ(pictures(d).size(), 1u);
}

// An image four times the size of its window's view, scrolled to its middle:
// Edit > Copy puts the whole image on the clipboard as it is rendered at its
// display range, and "append image and plots to Layout" appends the part the
// window shows, drawn from the image too; the layout's package and its PDF
// keep that picture. None of them is the screen's picture of the window.
TEST(ToLayout, PicturesOfAnImageLargerThanItsViewAreDrawnFromTheImage)
{
    TestWindows windows;
    // The preferences the append sets for its picture while it takes it.
    PrefStore store;
    PrefStore::setCurrent(&store);
    struct Unset {
        ~Unset() { PrefStore::setCurrent(nullptr); }
    } unset;
    kdtest::TempFolder temp;
    // 16-bit, 900 x 720: a slope in both directions and a bright square, with
    // values below and above the display range chosen below.
    const std::string tif = temp.path("slope.tif");
    const std::string out = kdtest::commandOutput(
        "/usr/bin/python3 -c \"import sys, numpy as np, tifffile\n"
        "y, x = np.mgrid[0:720, 0:900]\n"
        "a = (1000 + 10 * x + 6 * y).astype(np.uint16)\n"
        "a[300:420, 400:520] = 12000\n"
        "tifffile.imwrite(sys.argv[1], a)\" '" + tif + "' 2>&1");
    ASSERT_TRUE(std::filesystem::exists(tif)) << out;

    const std::set<windowT*> before = windowsNow();
    PacketLocation location(tif);
    ASSERT_EQ(openFileDispatcher(location), 0);
    BioImage* opened = nullptr;
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return (opened = newImage(before)) != nullptr; }, 10000));
    auto* im = dynamic_cast<SeqImage*>(opened);
    ASSERT_NE(im, nullptr);
    ASSERT_EQ(im->zoomPercent, 100);
    ASSERT_EQ(im->setDisplayRange(3000, 9000), 0);
    const QImage rendered = renderedAtDisplayRange(*im);
    ASSERT_EQ(rendered.size(), QSize(900, 720));

    const rectT<double> v = showAQuarterFromTheMiddle(*im);
    const QImage shown = rendered.copy(int(v.o.x), int(v.o.y), int(v.s.x), int(v.s.y));

    // Edit > Copy: the whole image, pixel for pixel.
    const auto copied = [&] {
        QGuiApplication::clipboard()->clear();
        messageT copy;
        copy.code = msgCopy;
        EXPECT_EQ(deliverMessage(im->controller(), &copy), 0);
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        if (!mime)
            return QImage();
        return (mime->hasImage() ? qvariant_cast<QImage>(mime->imageData())
                                 : QImage::fromData(mime->data(QStringLiteral("image/tiff"))))
            .convertToFormat(QImage::Format_RGB32);
    };
    EXPECT_EQ(shareDiffering(copied(), rendered, 0), 0);

    // Appended: the part the window shows, at its place in the image.
    LayoutWindowT* layout = frontLayoutWindow();
    ASSERT_NE(layout, nullptr);
    LayoutController& d = *layout->document;
    d.clear();
    ASSERT_EQ(appendToLayout(im), 0);
    ASSERT_EQ(pictures(d).size(), 1u);
    LayoutElementFile* pic = pictures(d).back();
    ASSERT_TRUE(pic->image);
    EXPECT_EQ(shareDiffering(asQImage(*pic->image), shown, 0), 0);

    // Kept as JPEG in the package and in the PDF: the same picture within
    // what the compression changes.
    const std::string pkg = temp.path("slope.layout");
    ASSERT_EQ(d.save(pkg, false, true), 0);
    const QImage stored = QImage(QString::fromStdString(pkg + "/image.jpeg")).convertToFormat(QImage::Format_RGB32);
    EXPECT_LT(shareDiffering(stored, shown, 16), 0.01);
    const std::string pdf = temp.path("slope.pdf");
    messageT writePdf;
    writePdf.code = msgWritePdf;
    writePdf.object = kv::Value(kv::fileUrl(pdf));
    ASSERT_EQ(layout->message(&writePdf), 0);
    const std::string extracted = temp.path("inpdf");
    kdtest::commandOutput("pdfimages -png '" + pdf + "' '" + extracted + "' 2>&1");
    const QImage inPdf = QImage(QString::fromStdString(extracted + "-000.png")).convertToFormat(QImage::Format_RGB32);
    EXPECT_LT(shareDiffering(inPdf, shown, 16), 0.01);

    // A ROI where the window does not show the image is in the copy: its
    // outline differs from the rendering, and little else does.
    im->highlightOff = 1;
    ASSERT_EQ(im->addRectRoi(rectT<double>(800, 600, 60, 80)), 0);
    im->refreshAfterDataChange();
    kv::qt::testing::pumpEvents(50);
    const QImage withRoi = copied();
    ASSERT_EQ(withRoi.size(), rendered.size());
    const auto outlineAt = [&](int x, int y) {
        for (int dx = -2; dx <= 2; ++dx)
            if (withRoi.pixel(x + dx, y) != rendered.pixel(x + dx, y))
                return true;
        return false;
    };
    EXPECT_TRUE(outlineAt(800, 640));
    EXPECT_TRUE(outlineAt(860, 640));
    EXPECT_FALSE(outlineAt(830, 640));
    EXPECT_LT(shareDiffering(withRoi, rendered, 0), 0.01);
    // At the window's zoom: 200 % gives each pixel as 2 x 2.
    im->setZoomPercent(200, true);
    ASSERT_EQ(im->zoomPercent, 200);
    kv::qt::testing::pumpEvents(50);
    const QImage zoomed = copied();
    ASSERT_EQ(zoomed.size(), 2 * rendered.size());
    for (const QPoint p : {QPoint(100, 50), QPoint(700, 600), QPoint(460, 360)})
        EXPECT_NEAR(qGray(zoomed.pixel(2 * p.x() + 1, 2 * p.y() + 1)), qGray(rendered.pixel(p)), 2) << p.x();
    im->setModified(false);  // the ROI is not to be kept
}

TEST(ToLayout, TheFlimViewAppendsItsPictureWithItsPdfAndTheImagesFile)
{
    TestWindows windows;
    // A one-frame FLIM image of 2 x 1 pixels read from a data file of its own.
    BioImage image(1);
    ASSERT_EQ(image.setupFormat({1, 1}, 1, 2, 1, 1, 1, 1), 0);
    image.setLoaded(true);
    auto* p = static_cast<std::uint8_t*>(image.frameData(0, 0, 0, 0));
    p[0] = 3;
    p[1] = 2;
    image.flimStore = flimtesting::storeOf({{10, 10, 20}, {30, 10}});
    const std::string file = kdtest::testPath("flim.dtf");
    ASSERT_TRUE(kdtest::writeFileBytes(file, {0}));
    image.setFilePath(file);
    image.fpos = 4096;
    image.dataIdString("FLIM_SESSION_7", false);
    BioImage* subject = &image;
    BioImageUtilDlgFlimView view(nullptr, [&] { return subject; });
    view.resize(220, 96);
    view.show();
    view.grab();

    LayoutWindowT* layout = frontLayoutWindow();
    ASSERT_NE(layout, nullptr);
    LayoutController& d = *layout->document;
    d.clear();
    ASSERT_EQ(view.flimToLayout(), 0);
    ASSERT_EQ(pictures(d).size(), 1u);
    const LayoutElementFile& pic = *pictures(d)[0];
    ASSERT_TRUE(pic.image);
    EXPECT_TRUE(pic.image->hasPdf());
    EXPECT_NEAR(pictureSize(pic.image).width, 220, 1);
    ASSERT_TRUE(pic.url);
    EXPECT_EQ(kv::filePathOfUrl(*pic.url).value_or(""), file);
    EXPECT_EQ(pic.fpos, 4096);
    EXPECT_EQ(pic.dataID, std::string(image.dataId()).substr(0, 11));
    EXPECT_TRUE(pic.autoPosition);
    EXPECT_FALSE(pic.storeAsJpeg);

    // Without FLIM data nothing goes in.
    BioImage plain(1);
    subject = &plain;
    EXPECT_EQ(view.flimToLayout(), 0);
    EXPECT_EQ(pictures(d).size(), 1u);
}
