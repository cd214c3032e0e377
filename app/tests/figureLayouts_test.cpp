// A figure layout as a user keeps it: composed in the layout window, saved as
// a package, closed, opened again by every road a file takes into the program
// (the open panel, the command line, the dispatcher, a package's own
// "parameters" file) and exported to PDF.
#include <gtest/gtest.h>

#include <QImage>
#include <QPageLayout>
#include <QPainter>

#include <poppler-qt6.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <typeinfo>
#include <unistd.h>

#include "app/appMenus.h"
#include "app/kelvMain.h"
#include "app/kelv_cocoa.h"
#include "element/KELVFileOpenPanel.h"
#include "formats/openFileDispatcher.h"
#include "foundation/Pref.h"
#include "layout/LayoutHostNS.h"
#include "layout/LayoutViewNS.h"
#include "layout/LayoutWindowController.h"
#include "platform/fileIO.h"
#include "platform/panels.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtPrintDialog.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "platform/url.h"

namespace fs = std::filesystem;

namespace {

LayoutImage picture(int w, int h, QColor fill)
{
    QImage q(w, h, QImage::Format_RGBA8888);
    q.fill(fill);
    QPainter p(&q);
    p.fillRect(QRect(w / 4, h / 4, w / 2, h / 2), Qt::black);
    p.end();
    return layoutImageFromQImage(q, w, h);
}

// What a reopened element must show again: its kind, frame and picture.
struct Shown {
    std::string kind;
    LayoutRect frame;
    std::string stored;
    int pixelWidth = 0, pixelHeight = 0;
    QColor centre, corner;
};

std::vector<Shown> shownBy(LayoutController& d)
{
    std::vector<Shown> out;
    for (const LayoutElementRef& e : d.elements) {
        Shown s;
        s.kind = typeid(*e).name();
        s.frame = e->destRect;
        if (auto* f = dynamic_cast<LayoutElementFile*>(e.get())) {
            s.stored = f->filenameInPackage;
            if (LayoutImage img = f->loadImageIfNecessary()) {
                const QImage q = qImageOfLayoutImage(*img);
                s.pixelWidth = q.width();
                s.pixelHeight = q.height();
                s.centre = q.pixelColor(q.width() / 2, q.height() / 2);
                s.corner = q.pixelColor(2, 2);
            }
        }
        out.push_back(s);
    }
    return out;
}

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
           std::abs(a.blue() - b.blue()) <= 12;
}

void expectSame(const std::vector<Shown>& a, const std::vector<Shown>& b, const char* road)
{
    SCOPED_TRACE(road);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("element " + std::to_string(i));
        EXPECT_EQ(a[i].kind, b[i].kind);
        EXPECT_DOUBLE_EQ(a[i].frame.x, b[i].frame.x);
        EXPECT_DOUBLE_EQ(a[i].frame.y, b[i].frame.y);
        EXPECT_DOUBLE_EQ(a[i].frame.width, b[i].frame.width);
        EXPECT_DOUBLE_EQ(a[i].frame.height, b[i].frame.height);
        EXPECT_EQ(a[i].stored, b[i].stored);
        EXPECT_EQ(a[i].pixelWidth, b[i].pixelWidth);
        EXPECT_EQ(a[i].pixelHeight, b[i].pixelHeight);
        EXPECT_TRUE(near(a[i].centre, b[i].centre)) << a[i].centre.name().toStdString() << " "
                                                    << b[i].centre.name().toStdString();
        EXPECT_TRUE(near(a[i].corner, b[i].corner)) << a[i].corner.name().toStdString() << " "
                                                    << b[i].corner.name().toStdString();
    }
}

LayoutWindowT* layoutWindowTitled(const std::string& title)
{
    for (kv::host::Window* w : kv::host::appWindows()) {
        auto* c = w && w->isVisible() ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
        auto* l = c ? dynamic_cast<KVLayoutFile*>(c->windowt()) : nullptr;
        if (l && l->document && w->title() == title)
            return l;
    }
    return nullptr;
}

// The sizes of the pictures a PDF holds (pdfimages), without their masks.
std::multiset<std::pair<int, int>> imageSizesIn(const std::string& pdf)
{
    std::multiset<std::pair<int, int>> sizes;
    std::istringstream in(kdtest::commandOutput("pdfimages -list '" + pdf + "' 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string page, num, type;
        int w = 0, h = 0;
        if (f >> page >> num >> type >> w >> h && type == "image")
            sizes.insert({w, h});
    }
    return sizes;
}

// File > Export > "a PDF file" of the window's layout into pdf, as the save
// panel sends it; the file read back, none when the export failed.
std::unique_ptr<Poppler::Document> exportedPdf(LayoutWindowT* w, const std::string& pdf)
{
    messageT m;
    m.code = msgWritePdf;
    m.object = kv::Value(kv::fileUrl(pdf));
    if (w->message(&m) != 0)
        return nullptr;
    return Poppler::Document::load(QString::fromStdString(pdf));
}

// Every road of a file into the program: the hosts, the layout documents of the dispatcher.
struct Roads {
    kv::qt::testing::NewWindowsClosed openedHere;
    PrefStore store;
    int questions = 0;
    long answer = 1000;
    Roads()
    {
        kv::qt::testing::host();
        PrefStore::setCurrent(&store);
        installLayoutDocuments();
        LayoutWindowController::alertForTests = [this](const std::string& s) {
            EXPECT_EQ(s, "Content of Layout is discarded.");
            ++questions;
            return answer;
        };
    }
    ~Roads()
    {
        LayoutWindowController::alertForTests = nullptr;
        setFileOpenPanelRunner(nullptr);
        PrefStore::setCurrent(nullptr);
    }
};

} // namespace

TEST(FigureLayouts, ASavedFigureReopensByEveryRoadAsItWasAndPrintsItsPages)
{
    Roads roads;
    kdtest::TempFolder temp;
    const std::string pkg = (temp.dir() / "fig1.layout").string();

    // Two images and two plots appended as "append to Layout" appends them, and a caption.
    LayoutWindowT* general = frontLayoutWindow();
    ASSERT_NE(general, nullptr);
    LayoutController& d = *general->document;
    d.addImage(picture(200, 120, Qt::green), nullptr, "cell 1", true, kv::fileUrl("/data/cell1.tif"), 0, "cell 1", true);
    d.addImage(picture(150, 90, Qt::red), nullptr, "", true, kv::fileUrl("/data/cell2.tif"), 0, "cell 2", true);
    LayoutElementRef plot1 = d.addImage(picture(300, 200, Qt::white), nullptr, "", true, std::nullopt, 0, "", false);
    LayoutElementRef plot2 = d.addImage(picture(320, 180, Qt::yellow), nullptr, "", true, std::nullopt, 0, "", false);
    const kv::AttributedString caption("Figure 1: calcium wave", {kv::Font{"DejaVu Sans", 14, true, false},
                                                                 kv::Color::black()});
    const kv::CanvasSize captionSize{300, 20};
    d.addText(nullptr, &caption, {40, 400}, &captionSize);
    // The second plot on the third page of the first row: pages 0 and 2 are used.
    LayoutRect far = plot2->destRect;
    far.x = 2 * LayoutController::kPageWidth + 40;
    d.changeShape({plot2}, {far});

    // Save As: the package holds its parameters and one file per picture.
    ASSERT_EQ(d.save(pkg, false, true), 0);
    EXPECT_EQ(general->windowTitle(), "Layout(fig1.layout)");
    for (const char* f : {"parameters", "image.jpeg", "image 1.jpeg", "image.pdf", "image 1.pdf"})
        EXPECT_TRUE(fs::is_regular_file(fs::path(pkg) / f)) << f;
    EXPECT_EQ(static_cast<LayoutElementFile*>(plot1.get())->filenameInPackage, "image.pdf");
    EXPECT_EQ(static_cast<LayoutElementFile*>(plot2.get())->filenameInPackage, "image 1.pdf");
    const std::vector<Shown> saved = shownBy(d);
    // The window that "append to Layout" filled exports its pages, not a picture of itself.
    const std::string generalPdf = (temp.dir() / "general.pdf").string();
    std::unique_ptr<Poppler::Document> generalDoc = exportedPdf(general, generalPdf);
    ASSERT_TRUE(generalDoc);
    EXPECT_EQ(generalDoc->numPages(), 2);
    // The pages are the paper of the page setup.
    const QPageLayout& paper = kv::qt::sharedPageLayout();
    const QRectF sheet = paper.fullRect(QPageLayout::Point), area = paper.paintRect(QPageLayout::Point);
    EXPECT_NEAR(generalDoc->page(0)->pageSizeF().width(), sheet.width(), 0.5);

    // Changed after the save, it asks once (Cancel keeps it); saved again it
    // closes without a question.
    LayoutRect moved = plot1->destRect;
    moved.y += 10;
    d.changeShape({plot1}, {moved});
    roads.answer = 1001;
    general->requestClose();
    EXPECT_EQ(roads.questions, 1);
    ASSERT_NE(generalLayoutWindow()->document, nullptr);
    moved.y -= 10;
    d.changeShape({plot1}, {moved});
    ASSERT_EQ(d.save(d.url(), false, true), 0);
    general->requestClose();
    EXPECT_EQ(roads.questions, 1);
    kv::qt::testing::pumpEvents(50);

    // The dispatcher: the package, and the package's own parameters file.
    for (const std::string& given : {pkg, pkg + "/parameters"}) {
        PacketLocation l(given);
        ASSERT_EQ(openFileDispatcher(l), 0) << given;
        LayoutWindowT* w = layoutWindowTitled("fig1.layout");
        ASSERT_NE(w, nullptr) << given;
        EXPECT_EQ(w->document->url(), pkg);
        expectSame(shownBy(*w->document), saved, given.c_str());
        w->requestClose(); // unchanged: no question
        EXPECT_EQ(roads.questions, 1);
        kv::qt::testing::pumpEvents(20);
        EXPECT_EQ(layoutWindowTitled("fig1.layout"), nullptr);
    }

    // The open panel offers the package as one document of the layout type.
    KELVFileOpenPanel accessory;
    bool asDocument = false;
    std::uint32_t typeSeen = 0;
    accessory.fileFilterCallback = [&](const std::string&, bool notFolder, std::uint32_t type, std::uint32_t) {
        asDocument = notFolder;
        typeSeen = type;
        return true;
    };
    EXPECT_TRUE(accessory.shouldEnable(pkg));
    EXPECT_TRUE(asDocument);
    EXPECT_EQ(typeSeen, 0x6B764C59u); // 'kvLY'
    EXPECT_EQ(accessory.selectionDidChange(pkg), "");
    accessory.waitAbort();
    EXPECT_EQ(accessory.rowCount(), 0);
    setFileOpenPanelRunner([&](KELVFileOpenPanel&, const FileOpenPanelRequest&) {
        return std::optional<FileOpenPanelChoice>(FileOpenPanelChoice{{pkg}, {}, false});
    });
    openDocumentsFromPanel();
    LayoutWindowT* fromPanel = layoutWindowTitled("fig1.layout");
    ASSERT_NE(fromPanel, nullptr);
    expectSame(shownBy(*fromPanel->document), saved, "open panel");
    fromPanel->requestClose();

    // The command line: the package's name as a shell completes it, relative to
    // where the program was started.
    kelv_cocoa::Environment env;
    env.withWindows = false;
    env.openFileDispatcher = [](PacketLocation& l) { return openFileDispatcher(l); };
    kelv_cocoa delegate(env);
    delegate.finishInitialization = true;
    const fs::path here = fs::current_path();
    fs::current_path(temp.dir());
    delegate.applicationOpenFile("fig1.layout/");
    fs::current_path(here);
    LayoutWindowT* fromCommandLine = layoutWindowTitled("fig1.layout");
    ASSERT_NE(fromCommandLine, nullptr);
    expectSame(shownBy(*fromCommandLine->document), saved, "command line");

    // File > Export > a PDF file with nothing selected: the used pages on the
    // page setup's paper, the caption as text, each picture once at its size.
    const std::string pdf = (temp.dir() / "fig1.pdf").string();
    messageT m;
    m.code = msgWritePdf;
    m.object = kv::Value(kv::fileUrl(pdf));
    ASSERT_EQ(fromCommandLine->message(&m), 0);
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(QString::fromStdString(pdf));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->numPages(), 2);
    for (int i = 0; i < 2; ++i) {
        const QSizeF size = doc->page(i)->pageSizeF();
        EXPECT_NEAR(size.width(), sheet.width(), 0.5);
        EXPECT_NEAR(size.height(), sheet.height(), 0.5);
    }
    EXPECT_NE(doc->page(0)->text(QRectF()).toStdString().find("Figure 1: calcium wave"), std::string::npos);
    EXPECT_NE(kdtest::commandOutput("pdftotext '" + pdf + "' - 2>/dev/null").find("Figure 1: calcium wave"), std::string::npos);
    // Each picture at its own pixel size: the JPEG ones as stored, those stored
    // as PDF from inside their page (not as the screen's rendering of it).
    const std::multiset<std::pair<int, int>> expected{{200, 120}, {150, 90}, {300, 200}, {320, 180}};
    EXPECT_EQ(imageSizesIn(pdf), expected);

    // The first page looks as the canvas draws it on paper.
    auto* controller = LayoutWindowController::of(fromCommandLine);
    ASSERT_NE(controller, nullptr);
    QImage drawn(int(std::lround(sheet.width())), int(std::lround(sheet.height())), QImage::Format_RGB32);
    drawn.fill(Qt::white);
    {
        kv::QtImageCanvas c(drawn);
        c.translate(area.left(), area.top());
        controller->canvas()->drawPages(c, area.width(), area.height());
    }
    doc->setRenderHint(Poppler::Document::Antialiasing, true);
    const QImage printed = doc->page(0)->renderToImage(72, 72).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(printed.size(), drawn.size());
    double difference = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb a = drawn.pixel(x, y), b = printed.pixel(x, y);
            difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    EXPECT_LT(difference / (3.0 * drawn.width() * drawn.height()), 4.0);

    // One plot selected: its picture as a one-page PDF of its size.
    LayoutController& r = *fromCommandLine->document;
    r.select({r.elements[2]});
    const std::string one = (temp.dir() / "plot.pdf").string();
    m.object = kv::Value(kv::fileUrl(one));
    ASSERT_EQ(fromCommandLine->message(&m), 0);
    std::unique_ptr<Poppler::Document> single = Poppler::Document::load(QString::fromStdString(one));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->numPages(), 1);
    EXPECT_NEAR(single->page(0)->pageSizeF().width(), r.elements[2]->destRect.width, 1);
    r.deSelectAll();
    fromCommandLine->requestClose();
    EXPECT_EQ(roads.questions, 1);
}

// A figure of one picture, as "To Layout" makes it, saved and opened again in
// a window of its own: File > Export > "a PDF file" is enabled and exports it,
// as it is in the window the picture went to; a layout without elements has
// nothing to export.
TEST(FigureLayouts, AFigureOfOnePictureReopenedCanBeExportedAsAPdfFile)
{
    Roads roads;
    kdtest::TempFolder temp;
    const std::string pkg = (temp.dir() / "one picture.layout").string();
    buildApplicationMenus();
    ASSERT_NE(exportSubmenu().nsMenu, nullptr);
    auto pdfItemEnabled = [](messageReceiverT* w) {
        exportSubmenu().target = w;
        exportSubmenu().update();
        kv::host::MenuItem* it = nullptr;
        for (int i = 0; i < exportSubmenu().nsMenu->itemCount(); ++i)
            if (exportSubmenu().nsMenu->item(i)->title() == "a PDF file")
                it = exportSubmenu().nsMenu->item(i);
        exportSubmenu().target = nullptr;
        EXPECT_NE(it, nullptr);
        return it && it->isEnabled();
    };

    auto* empty = new KVLayoutFile;
    ASSERT_TRUE(empty->construct());
    EXPECT_FALSE(pdfItemEnabled(empty));
    empty->requestClose();

    LayoutWindowT* general = frontLayoutWindow();
    ASSERT_NE(general, nullptr);
    LayoutController& d = *general->document;
    d.clear(); // what another figure left in the window
    d.addImage(picture(240, 160, Qt::green), nullptr, "", true, kv::fileUrl("/data/cell1.tif"), 0, "cell 1", true);
    ASSERT_EQ(d.elements.size(), 1u);
    EXPECT_TRUE(pdfItemEnabled(general));
    ASSERT_EQ(d.save(pkg, false, true), 0);
    general->requestClose();
    kv::qt::testing::pumpEvents(20);

    PacketLocation l(pkg);
    ASSERT_EQ(openFileDispatcher(l), 0);
    LayoutWindowT* reopened = layoutWindowTitled("one picture.layout");
    ASSERT_NE(reopened, nullptr);
    ASSERT_EQ(reopened->document->elements.size(), 1u);
    EXPECT_TRUE(pdfItemEnabled(reopened));
    const std::string pdf = (temp.dir() / "one picture.pdf").string();
    std::unique_ptr<Poppler::Document> doc = exportedPdf(reopened, pdf);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->numPages(), 1);
    EXPECT_EQ(imageSizesIn(pdf), (std::multiset<std::pair<int, int>>{{240, 160}}));
    reopened->requestClose();
    EXPECT_EQ(roads.questions, 0);
}

// File > Export > "a PDF file" of a layout stored in a package proposes the
// package's folder and its name with ".pdf" for ".layout", in the general window that
// saved it and in the window of its own it opens in again; a layout never saved
// proposes its window's title wherever the panel opens.
TEST(FigureLayouts, ThePdfPanelOfAStoredLayoutProposesItsFolderAndName)
{
    Roads roads;
    kdtest::TempFolder temp;
    kv::ScriptedPanelHost panels;
    kv::PanelHost* previousPanels = kv::PanelHost::setCurrent(&panels);
    buildApplicationMenus();
    const std::string folder = temp.dir().string(), pkg = folder + "/tolay.layout";
    // The panel the Export submenu shows for the window, answered with pdf.
    auto panelFor = [&](LayoutWindowT* w, const std::string& pdf) {
        panels.choose(pdf);
        exportSubmenu().target = w;
        exportSubmenu().doMenuCommand(msgExportPdfPanel);
        exportSubmenu().target = nullptr;
        return panels.seen().empty() ? kv::PanelOptions{} : panels.seen().back();
    };

    LayoutWindowT* general = frontLayoutWindow();
    ASSERT_NE(general, nullptr);
    LayoutController& d = *general->document;
    d.clear(); // what another figure left in the window
    d.isFileValid = false;
    d.addImage(picture(240, 160, Qt::green), nullptr, "", true, kv::fileUrl("/data/cell1.tif"), 0, "cell 1", true);
    kv::PanelOptions p = panelFor(general, folder + "/unsaved.pdf");
    EXPECT_EQ(p.title, "Export as a PDF file");
    EXPECT_EQ(p.defaultName, "Layout.pdf");
    EXPECT_EQ(p.directory, std::nullopt);

    ASSERT_EQ(d.save(pkg, false, true), 0);
    p = panelFor(general, folder + "/saved.pdf");
    EXPECT_EQ(p.defaultName, "tolay.pdf");
    EXPECT_EQ(p.directory, folder);
    general->requestClose();
    kv::qt::testing::pumpEvents(20);

    PacketLocation l(pkg);
    ASSERT_EQ(openFileDispatcher(l), 0);
    LayoutWindowT* reopened = layoutWindowTitled("tolay.layout");
    ASSERT_NE(reopened, nullptr);
    const std::string pdf = folder + "/tolay.pdf";
    p = panelFor(reopened, pdf);
    EXPECT_EQ(p.defaultName, "tolay.pdf");
    EXPECT_EQ(p.directory, folder);
    // The file chosen there holds the layout's page with its picture.
    std::unique_ptr<Poppler::Document> written = Poppler::Document::load(QString::fromStdString(pdf));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->numPages(), 1);
    EXPECT_EQ(imageSizesIn(pdf), (std::multiset<std::pair<int, int>>{{240, 160}}));
    reopened->requestClose();
    kv::PanelHost::setCurrent(previousPanels);
    EXPECT_EQ(roads.questions, 0);
}
