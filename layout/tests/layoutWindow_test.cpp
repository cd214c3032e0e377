// Layout windows on the offscreen Qt host: a layout of every kind of element
// saved, reopened and exported; the canvas's mouse; "append to Layout" from
// another window.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QScreen>
#include <QMenu>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QFileDialog>
#include <QToolButton>

#include <poppler-qt6.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Pref.h"
#include "foundation/nalvoExtension.h"
#include "foundation/wincNS.h"
#include "layout/LayoutHostNS.h"
#include "layout/LayoutWindowController.h"
#include "layout/tests/layoutTesting.h"
#include "platform/alertHost.h"
#include "platform/dispatch.h"
#include "platform/fileIO.h"
#include "platform/memoryInfo.h"
#include "platform/qt/qtCanvas.h"
#include "platform/panels.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/unwritableTargets.h"
#include "platform/status.h"
#include "platform/url.h"
#include "platform/testing/recordingUrlOpener.h"

namespace fs = std::filesystem;

namespace {

LayoutImage testPicture(int w, int h, QColor c)
{
    QImage q(w, h, QImage::Format_RGBA8888);
    q.fill(c);
    QPainter p(&q);
    p.setPen(Qt::black);
    p.drawLine(0, 0, w - 1, h - 1);
    p.end();
    return layoutImageFromQImage(q, w, h);
}

std::vector<std::uint8_t> recordsOf(LayoutController& d)
{
    std::vector<std::uint8_t> out;
    for (const LayoutElementRef& e : d.elements) {
        flatHeapT b;
        flattenBegin(b, 1501);
        e->flatten(b);
        out.insert(out.end(), b.data() + 8, b.data() + flattenedSize(b));
    }
    return out;
}

class LayoutWindows : public kdtest::TempFolderTest {
protected:
    PrefStore store;
    void SetUp() override
    {
        kv::qt::testing::host();
        PrefStore::setCurrent(&store);
        LayoutController::setIsAppendHorizontal(true);
        LayoutController::setSpacing(vec2<double>(20, 20));
    }
    void TearDown() override
    {
        // The windows the test closed go now, with their documents: the
        // general window closed here is not the next test's general window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        LayoutWindowController::savePanelForTests = nullptr;
        LayoutWindowController::alertForTests = nullptr;
        PrefStore::setCurrent(nullptr);
    }
};

} // namespace

TEST_F(LayoutWindows, AFigureSavesReopensIdenticalAndExportsItsText)
{
    auto* w = new KVLayoutFile;
    ASSERT_TRUE(w->construct());
    LayoutController& d = *w->document;
    const kv::AttributedString title("Figure 1: calcium wave", {kv::Font{"DejaVu Sans", 14, true, false},
                                                               kv::Color::black()});
    const kv::CanvasSize size{300, 20};
    d.addText(nullptr, &title, {40, 30}, &size);
    d.addImage(testPicture(200, 100, Qt::green), nullptr, "cell 1", true, kv::fileUrl("/data/cell1.tif"), 42,
               "sweep 3", true);
    d.addImage(testPicture(300, 200, Qt::white), nullptr, "", true, std::nullopt, 0, "", false); // a plot's picture
    d.addRightArrowAt({60, 300});
    LayoutElementRef box = d.addBoxAt({300, 400});
    LayoutElementRef circle = d.addCircleAt({450, 400});
    ASSERT_EQ(d.group_({box, circle}), 0);
    const std::string pkg = path("figure.layout");
    ASSERT_EQ(d.save(pkg, false, true), 0);
    EXPECT_TRUE(fs::exists(pkg + "/image.jpeg"));
    EXPECT_TRUE(fs::exists(pkg + "/image.pdf"));
    const std::vector<std::uint8_t> saved = recordsOf(d);

    ASSERT_EQ(openLayoutFileWindow(pkg), 0);
    LayoutWindowT* reopened = frontLayoutWindow();
    ASSERT_NE(reopened, nullptr);
    ASSERT_NE(reopened, w);
    LayoutController& r = *reopened->document;
    ASSERT_EQ(r.elements.size(), d.elements.size());
    EXPECT_EQ(recordsOf(r), saved);
    auto* img = dynamic_cast<LayoutElementFile*>(r.elements[1].get());
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->textForPlacard(), "cell1.tif [sweep 3]");
    EXPECT_EQ(img->fpos, 42);
    ASSERT_TRUE(img->loadImageIfNecessary());
    EXPECT_EQ(img->loadImageIfNecessary()->width, 200);
    EXPECT_EQ(reopened->windowTitle(), "figure.layout");

    // The export prints every used page; its text is real text.
    const std::string pdf = path("figure.pdf");
    messageT m;
    m.code = msgWritePdf;
    m.object = kv::Value(kv::fileUrl(pdf));
    ASSERT_EQ(reopened->message(&m), 0);
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(QString::fromStdString(pdf));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->numPages(), 1);
    EXPECT_NE(doc->page(0)->text(QRectF()).toStdString().find("Figure 1: calcium wave"), std::string::npos);
    // The reference reader of PDF text reads it too.
    const std::string text = kdtest::commandOutput("pdftotext '" + pdf + "' - 2>/dev/null");
    EXPECT_NE(text.find("Figure 1: calcium wave"), std::string::npos) << "pdftotext: " << text;
    reopened->document->isDirty = false;
    reopened->requestClose();
    d.isDirty = false;
    w->requestClose();
}

// File > Export > "a PDF file" of the whole layout and of a selection, to a
// file that cannot be written: "export error!", and what stood at the chosen
// name stays as it was.
TEST_F(LayoutWindows, AnExportThatCannotBeWrittenSaysSoAndLeavesWhatStoodThere)
{
    auto* w = new KVLayoutFile;
    ASSERT_TRUE(w->construct());
    LayoutController& d = *w->document;
    d.addImage(testPicture(200, 100, Qt::green), nullptr, "cell 1", true, std::nullopt, 0, "", false);
    d.addBoxAt({300, 400});
    kdtest::TempFolder targets;
    for (const bool selection : {false, true}) {
        if (selection)
            d.select(d.elements);
        else
            d.deSelectAll();
        for (const kdtest::UnwritableTarget& t :
             kdtest::unwritableTargets(targets.dir() / (selection ? "selection" : "layout"), "figure.pdf")) {
            SCOPED_TRACE(std::string(selection ? "the selection: " : "the layout: ") + t.what);
            const auto before = kdtest::folderContents(targets.dir());
            lastErrorMessage("", std::nullopt);
            messageT m;
            m.code = msgWritePdf;
            m.object = kv::Value(kv::fileUrl(t.path));
            int st;
            {
                std::optional<kdtest::FileSizeLimit> full;
                if (t.diskFull)
                    full.emplace(512);
                st = w->message(&m);
            }
            // The file system's code of the cause, said as the other writers say it.
            const bool folderThere = t.what.find("folder stands") != std::string::npos;
            EXPECT_EQ(st, t.diskFull ? kMacDiskFullErr : folderThere ? kMacObjectIsFolderErr : kMacDirNotFoundErr);
            messageForFailure(st);
            EXPECT_EQ(lastErrorMessage(), t.diskFull      ? "Disk space full!"
                                          : folderThere ? "A folder exists with that name."
                                                        : "The folder was not found (a part of the path is not a folder).");
            EXPECT_EQ(kdtest::folderContents(targets.dir()), before);
        }
    }
    d.isDirty = false;
    w->requestClose();
}

// File > Save of a layout the disk has no room for says why and leaves the
// package as it was, with the changes still to be saved.
TEST_F(LayoutWindows, ASaveThatCannotBeWrittenSaysWhyAndLeavesThePackage)
{
    auto* w = new KVLayoutFile;
    ASSERT_TRUE(w->construct());
    LayoutController& d = *w->document;
    d.addImage(testPicture(200, 100, Qt::green), nullptr, "cell 1", true, std::nullopt, 0, "", false);
    kdtest::TempFolder temp;
    const std::string package = temp.path("figure.layout");
    ASSERT_EQ(d.save(package, false, true), 0);
    d.addBoxAt({300, 400});
    ASSERT_TRUE(d.isDirty);
    const auto before = kdtest::folderContents(temp.dir());
    lastErrorMessage("", std::nullopt);
    messageT m;
    m.code = msgSave;
    int st;
    {
        kdtest::FileSizeLimit full(512);
        st = w->message(&m);
    }
    EXPECT_EQ(st, kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "File I/O error");  // the file grew past what it may be
    EXPECT_EQ(kdtest::folderContents(temp.dir()), before);
    EXPECT_TRUE(d.isDirty);
    d.isDirty = false;
    w->requestClose();

    // Save As of a layout never saved, whose pictures wait in its own folder.
    auto* fresh = new KVLayoutFile;
    ASSERT_TRUE(fresh->construct());
    fresh->document->addImage(testPicture(200, 100, Qt::blue), nullptr, "cell 2", true, std::nullopt, 0, "", false);
    const std::string chosen = temp.path("second.layout");
    QTimer::singleShot(50, [chosen] {
        if (auto* f = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            if (auto* name = f->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(QString::fromStdString(chosen));
            QMetaObject::invokeMethod(f, "accept");
        }
    });
    lastErrorMessage("", std::nullopt);
    m.code = msgSaveAs;
    {
        kdtest::FileSizeLimit full(512);
        st = fresh->message(&m);
    }
    EXPECT_EQ(st, kStatusMessageStored);
    // The reason of the copy that failed, not a general error.
    EXPECT_EQ(lastErrorMessage(), "File I/O error");
    EXPECT_EQ(kdtest::folderContents(temp.dir()), before);
    fresh->document->isDirty = false;
    fresh->requestClose();
}

// A placed image exported alone is its stored file copied to the chosen name;
// a copy that cannot be made whole leaves what stood there as it was.
TEST_F(LayoutWindows, APlacedImageExportedAloneReplacesAFileOnlyWithAWholeCopy)
{
    auto* w = new KVLayoutFile;
    ASSERT_TRUE(w->construct());
    LayoutController& d = *w->document;
    const LayoutElementRef placed = d.addImage(testPicture(400, 300, Qt::green), nullptr, "cell 1", true,
                                               kv::fileUrl("/data/cell1.tif"), 0, "", true);
    ASSERT_EQ(d.save(path("figure.layout"), false, true), 0);
    auto* img = dynamic_cast<LayoutElementFile*>(placed.get());
    ASSERT_NE(img, nullptr);
    const std::string stored = img->urlInFilePackage();
    ASSERT_GT(fs::file_size(stored), 2048u);
    const std::string name = "cell1." + img->defaultExportPathExtension();
    const fs::path targets = path("targets");
    for (const kdtest::UnwritableTarget& t : kdtest::unwritableTargets(targets, name)) {
        SCOPED_TRACE(t.what);
        const auto before = kdtest::folderContents(targets);
        int st;
        {
            std::optional<kdtest::FileSizeLimit> full;
            if (t.diskFull)
                full.emplace(1024);
            st = img->exportToFile(t.path);
        }
        EXPECT_NE(st, 0);
        EXPECT_EQ(kdtest::folderContents(targets), before);
    }
    // A writable place gets the stored bytes, replacing what stood there.
    const std::string out = path(name);
    { std::FILE* f = std::fopen(out.c_str(), "w"); std::fputs("old", f); std::fclose(f); }
    ASSERT_EQ(img->exportToFile(out), 0);
    EXPECT_EQ(kdtest::readFileBytes(out), kdtest::readFileBytes(stored));

    // The layout's export asks the program's save panel for a name of the
    // element's own type, which the panel gives every name it answers.
    auto* controller = LayoutWindowController::of(w);
    ASSERT_NE(controller, nullptr);
    d.select({placed});
    kv::ScriptedPanelHost panels;
    kv::PanelHost* kept = kv::PanelHost::setCurrent(&panels);
    const std::string exported = path("exported." + img->defaultExportPathExtension());
    panels.choose(exported);
    EXPECT_EQ(controller->canvas()->command("doExport:"), 0);
    kv::PanelHost::setCurrent(kept);
    ASSERT_EQ(panels.seen().size(), 1u);
    EXPECT_EQ(panels.seen()[0].allowedTypes, (std::vector<kv::ContentType>{{img->defaultExportPathExtension(), ""}}));
    EXPECT_EQ(kdtest::readFileBytes(exported), kdtest::readFileBytes(stored));

    // Chosen alone in the layout's export, an image whose stored file is gone
    // says "export error!" and writes no picture as PDF under that file's name.
    fs::remove(stored);
    const std::string lost = path("lost." + img->defaultExportPathExtension());
    lastErrorMessage("", std::nullopt);
    EXPECT_NE(controller->canvas()->exportSelectionTo(lost), 0);
    EXPECT_EQ(lastErrorMessage(), "export error!");
    EXPECT_FALSE(fs::exists(lost));
    d.isDirty = false;
    w->requestClose();
}

TEST_F(LayoutWindows, ShiftSnapsARotationDragToMultiplesOf45)
{
    auto* w = new KVLayoutFile;
    ASSERT_TRUE(w->construct());
    auto* c = LayoutWindowController::of(w);
    ASSERT_NE(c, nullptr);
    c->widget()->resize(700, 700);
    ASSERT_TRUE(kv::qt::testing::showAndWait(c->widget()));
    LayoutController& d = *w->document;
    auto e = std::make_shared<LayoutElementDraw>(&d);
    e->path.addRect({100, 100, 200, 100});
    d.addDraw(e, false);
    d.select({e});
    LayoutViewNS* v = c->canvas();
    const LayoutRect r = e->destRect;
    const QPoint handle(int(r.x + r.width / 2), int(r.y - 10));
    const QPointF centre(r.x + r.width / 2, r.y + r.height / 2);
    const struct {
        double angle, stored;
    } cases[] = {{67, 45}, {68, 90}, {-30, -45}};
    for (const auto& k : cases) {
        e->rotationDeg = 0;
        QTest::mousePress(v, Qt::LeftButton, Qt::NoModifier, handle);
        // The drag angle is measured from straight up, clockwise.
        const double a = (k.angle - 90) * M_PI / 180;
        const QPoint to(int(std::lround(centre.x() + 80 * std::cos(a))), int(std::lround(centre.y() + 80 * std::sin(a))));
        QMouseEvent move(QEvent::MouseMove, QPointF(to), v->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                         Qt::ShiftModifier);
        QApplication::sendEvent(v, &move);
        QTest::mouseRelease(v, Qt::LeftButton, Qt::ShiftModifier, to);
        EXPECT_EQ(e->rotationDeg, k.stored) << k.angle;
        d.select({e});
    }
    // The rotation is one undoable step.
    EXPECT_EQ(d.undoManager.undoActionName(), "shape/location change");
    d.isDirty = false;
    w->requestClose();
}

TEST_F(LayoutWindows, AppendToLayoutPastesAWindowsPictureWithItsData)
{
    // What an image or plot window's Copy writes first: its picture and its data's identity.
    auto picture = std::make_shared<kv::host::Image>();
    picture->width = 100;
    picture->height = 50;
    picture->rgba.assign(100 * 50 * 4, 200);
    struct CopyingWindow : windowT {
        using windowT::windowT;
        kv::host::ImageRef picture;
        kv::host::ImageRef makeImage(kv::host::View*) override { return picture; }
        std::optional<kv::host::PasteboardWriter> pasteboardItem() override
        {
            return elementPasteboardItem("file:///data/run7.dta", 4096, "sweep 12");
        }
    };
    wincNS::installAsDefaultController();
    CopyingWindow source("DialogAbout");
    setWindowControllerFactory(nullptr);
    ASSERT_TRUE(source.hasController());
    source.picture = picture;
    messageT m;
    m.code = msgAppendToLayout;
    // The copy is made (Copy Thumbnail leaves a thumbnail on the pasteboard),
    // and the front layout takes the window's whole picture.
    ASSERT_EQ(source.message(&m), statusOK);
    LayoutWindowT* front = frontLayoutWindow();
    ASSERT_NE(front, nullptr);
    LayoutController& d = *front->document;
    ASSERT_EQ(d.elements.size(), 2u); // the data identifier above the picture
    auto* label = dynamic_cast<LayoutElementText*>(d.elements[0].get());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text.string(), "sweep 12");
    auto* f = dynamic_cast<LayoutElementFile*>(d.elements[1].get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->fpos, 4096);
    EXPECT_EQ(f->dataID, "sweep 12");
    EXPECT_NEAR(f->destRect.width, 37, 1e-9);
    EXPECT_NEAR(f->destRect.height, 18.5, 1e-9); // the picture's shape, not the thumbnail's square
    EXPECT_TRUE(f->fileHoldsImage);
    // The general window asks before it discards its content.
    std::string asked;
    LayoutWindowController::alertForTests = [&](const std::string& s) {
        asked = s;
        return 1000L;
    };
    front->requestClose();
    EXPECT_EQ(asked, "Content of Layout is discarded.");
}

TEST_F(LayoutWindows, PastingAnotherProgramsFileElementCopiesNoFile)
{
    auto* w = new KVLayoutFile;
    ASSERT_TRUE(w->construct());
    LayoutController& d = *w->document;
    const std::string secret = path("secret.txt");
    { std::FILE* f = std::fopen(secret.c_str(), "w"); std::fputs("private", f); std::fclose(f); }
    // A file element record whose pasteboard extra names a file of the user's.
    auto fe = std::make_shared<LayoutElementFile>(&d);
    fe->destRect = {10, 10, 50, 20};
    fe->originalFilename = "secret.txt";
    d.addElement(fe);
    flatHeapT b;
    flattenBegin(b, 0);
    const std::int32_t one = 1;
    packBufferAppendValue(b, one);
    fe->flatten(b);
    flattenArchivedObject(b, kv::Value(kv::fileUrl(secret)), false);
    d.removeElement(fe);
    // The records on the clipboard as another program puts them there, pasted.
    auto paste = [&](const flatHeapT& records) {
        auto* mime = new QMimeData;
        mime->setData(QString::fromStdString(applicationIdentifier() + ".LayoutElement"),
                      QByteArray(reinterpret_cast<const char*>(records.data()), qsizetype(flattenedSize(records))));
        QGuiApplication::clipboard()->setMimeData(mime);
        return LayoutWindowController::of(w)->command("paste:");
    };
    ASSERT_EQ(paste(b), 0);
    ASSERT_EQ(d.elements.size(), 1u);
    const std::string folder = d.storageFolder(false);
    EXPECT_TRUE(folder.empty() || !fs::exists(fs::path(folder) / "secret.txt"));
    EXPECT_TRUE(static_cast<LayoutElementFile&>(*d.elements[0]).filenameInPackage.empty());
    // Nor does an image record without a picture take that of a file of the user's it names.
    const std::string picture = path("private.png");
    ASSERT_TRUE(QImage(20, 10, QImage::Format_RGB32).save(QString::fromStdString(picture)));
    LayoutElementImage named(&d);
    named.url = kv::fileUrl(picture);
    flatHeapT ib;
    flattenBegin(ib, 0);
    packBufferAppendValue(ib, one);
    named.flatten(ib);
    ASSERT_EQ(paste(ib), 0);
    ASSERT_EQ(d.elements.size(), 2u);
    auto& pasted = static_cast<LayoutElementFile&>(*d.elements[1]);
    EXPECT_EQ(pasted.image, nullptr);
    EXPECT_FALSE(pasted.pictureToStore);
    d.isDirty = false;
    w->requestClose();
}

// A picture file dropped on a layout whose picture the reader refuses becomes
// a file icon, and the user is told why, as on the stored and clipboard
// roads; a whole picture file and a file of another kind say nothing.
TEST_F(LayoutWindows, ADroppedPictureFileThatCannotBeReadIsSaid)
{
    auto* w = new KVLayoutFile;
    ASSERT_TRUE(w->construct());
    LayoutController& d = *w->document;
    QImage noise(60, 40, QImage::Format_RGB32);
    noise.fill(qRgb(20, 200, 90));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(noise.save(&buffer, "JPEG", 90));
    }
    kdtest::TempFolder temp;
    auto write = [&](const std::string& name, const QByteArray& b) {
        const std::string p = temp.path(name);
        EXPECT_TRUE(kdtest::writeFileBytes(p, std::vector<std::uint8_t>(b.begin(), b.end())));
        return p;
    };
    const struct {
        const char* name;
        QByteArray bytes;
        bool said;
    } files[] = {
        {"cut.jpg", jpeg.left(jpeg.size() / 2), true},
        {"whole.jpg", jpeg, false},
        {"notes.dat", QByteArray("some bytes of no picture"), false},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        kv::HeadlessAlertHost::shared().clear();
        ASSERT_NE(d.addContentOfURL(write(f.name, f.bytes), {20, 20}, 0), nullptr);
        const auto records = kv::HeadlessAlertHost::shared().records();
        if (f.said) {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].request.message, std::string("The picture \"") + f.name +
                                                      "\" cannot be read: it is cut or damaged. It is placed as a "
                                                      "file icon.");
        } else {
            EXPECT_TRUE(records.empty()) << records.front().request.message;
        }
    }
    d.isDirty = false;
    w->requestClose();
}

// A picture pasted from another program is measured before it is decoded, as
// on every picture road, also where the toolkit offers the image object it
// would decode from the same bytes: one it refuses adds nothing and is said.
TEST_F(LayoutWindows, APastedPictureIsMeasuredAsOnEveryRoadAndOneRefusedIsSaid)
{
    auto* w = new KVLayoutFile;
    ASSERT_TRUE(w->construct());
    LayoutController& d = *w->document;
    const QImage noise = kv::qt::testing::patternPicture(300, 200);
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(noise.save(&buffer, "JPEG", 90));
    }
    const struct {
        const char* what;
        const char* type;
        QByteArray bytes;
        const char* cause;
    } refused[] = {
        {"a GIF of an empty screen and a frame of 16000 x 16000 pixels", "image/gif",
         QByteArray::fromHex("47494638396100000000800000000000ffffff2c00000000803e803e0002024401003b"),
         "its header gives 16000 x 16000 pixels, more than its 35 bytes can hold"},
        {"a GIF whose logical screen is 8192 x 8192 pixels", "image/gif",
         QByteArray::fromHex("47494638396100200020800000000000ffffff2c00000000010001000002024401003b"),
         "its header gives 8192 x 8192 pixels, more than its 35 bytes can hold"},
        {"a JPEG cut at half its bytes", "image/jpeg", jpeg.left(jpeg.size() / 2), "it is cut or damaged"},
        {"a 12-bit JPEG", "image/jpeg", kv::qt::testing::jpegOf(noise, 0, 12),
         "it is a 12-bit JPEG, which this program does not read (it reads 8-bit JPEGs)"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        auto* mime = new QMimeData;
        mime->setData(QString::fromUtf8(r.type), r.bytes);
        mime->setImageData(QImage(3, 3, QImage::Format_RGB32));  // a stand-in for the toolkit's decoding
        QGuiApplication::clipboard()->setMimeData(mime);
        kv::HeadlessAlertHost::shared().clear();
        EXPECT_EQ(LayoutWindowController::of(w)->command("paste:"), 0);
        EXPECT_TRUE(d.elements.empty());
        ASSERT_EQ(kv::HeadlessAlertHost::shared().records().size(), 1u);
        EXPECT_EQ(kv::HeadlessAlertHost::shared().records().back().request.message,
                  std::string("The picture on the clipboard cannot be read: ") + r.cause + ".");
    }
    // The whole JPEG pastes as its picture, without a word, and so does one
    // whose scan header its decoder corrects with a warning, and ones with
    // bytes it skips with a warning between their scans' data and markers.
    for (const QByteArray& whole :
         {jpeg, kv::qt::testing::jpegOf(noise, 1), kv::qt::testing::withBytesBeforeMarkers(jpeg),
          kv::qt::testing::withBytesBeforeMarkers(kv::qt::testing::progressiveJpegOf(noise))}) {
        auto* mime = new QMimeData;
        mime->setData(QStringLiteral("image/jpeg"), whole);
        QGuiApplication::clipboard()->setMimeData(mime);
        kv::HeadlessAlertHost::shared().clear();
        const std::size_t before = d.elements.size();
        EXPECT_EQ(LayoutWindowController::of(w)->command("paste:"), 0);
        ASSERT_EQ(d.elements.size(), before + 1);
        EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());
    }
    d.isDirty = false;
    w->requestClose();
}

// A picture file put on a layout (dropped, or its address pasted) that cannot
// be read joins as a file icon and is said with why; a whole one shows its
// picture, also one whose decoder corrects its scan header, and a file of
// another kind is a file icon without a word.
TEST_F(LayoutWindows, APictureFileThatCannotBeReadJoinsAsAFileIconAndIsSaid)
{
    auto* w = new KVLayoutFile;
    ASSERT_TRUE(w->construct());
    LayoutController& d = *w->document;
    const QImage noise = kv::qt::testing::patternPicture(300, 200);
    const QByteArray jpeg = kv::qt::testing::jpegOf(noise);
    const struct {
        const char* name;
        QByteArray bytes;
        bool picture;
        const char* cause;  // of the alert; none: no alert
    } files[] = {
        {"whole.jpg", jpeg, true, nullptr},
        {"scan-start.jpg", kv::qt::testing::jpegOf(noise, 1), true, nullptr},
        {"extra-bytes.jpg", kv::qt::testing::withBytesBeforeMarkers(jpeg), true, nullptr},
        {"twelve-bit.jpg", kv::qt::testing::jpegOf(noise, 0, 12), false,
         "it is a 12-bit JPEG, which this program does not read (it reads 8-bit JPEGs)"},
        {"cut.jpg", jpeg.left(jpeg.size() - 40), false, "it is cut or damaged"},
        {"notes.dta", QByteArray("sweep 1\n"), false, nullptr},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string p = path(f.name);
        ASSERT_TRUE(kdtest::writeFileBytes(p, std::vector<std::uint8_t>(f.bytes.begin(), f.bytes.end())));
        kv::HeadlessAlertHost::shared().clear();
        LayoutElementRef e = d.addContentOfURL(p, {50, 50});
        auto* file = dynamic_cast<LayoutElementFile*>(e.get());
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->loadImageIfNecessary() != nullptr, f.picture);
        if (f.cause) {
            ASSERT_EQ(kv::HeadlessAlertHost::shared().records().size(), 1u);
            EXPECT_EQ(kv::HeadlessAlertHost::shared().records()[0].request.message,
                      "The picture \"" + std::string(f.name) + "\" cannot be read: " + f.cause +
                          ". It is placed as a file icon.");
        } else {
            EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());
        }
    }
    d.isDirty = false;
    w->requestClose();
}

// A layout whose stored picture is cut (in its header or in its pixels),
// empty, missing, a pipe, a link out of the package, too large to decode,
// larger than its bytes can hold or a 12-bit JPEG opens with the element as a file icon
// and an alert naming the element and why, at once (the pipe is not waited
// on, the link not followed).
TEST_F(LayoutWindows, AStoredPictureThatCannotBeReadIsNamedWhenTheLayoutOpens)
{
    const std::string whole = path("whole.layout");
    {
        auto* w = new KVLayoutFile;
        ASSERT_TRUE(w->construct());
        LayoutController& d = *w->document;
        d.addImage(testPicture(200, 150, Qt::green), nullptr, "", true, kv::fileUrl("/data/hs.tif"), 0, "hs", true);
        ASSERT_EQ(d.save(whole, false, true), 0);
        ASSERT_TRUE(fs::exists(whole + "/image.jpeg"));
        d.isDirty = false;
        w->requestClose();
    }
    const std::vector<std::uint8_t> jpeg = kdtest::readFileBytes(whole + "/image.jpeg");
    // The same picture whose frame header says 65000 x 65000 pixels.
    std::vector<std::uint8_t> huge = jpeg;
    for (std::size_t i = 2; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 7] = 0xFD;
            huge[i + 6] = huge[i + 8] = 0xE8;
            break;
        }
    // The same picture of 12 bits a sample, and with the scan start 1 its
    // decoder corrects with a warning.
    std::vector<std::uint8_t> twelve = jpeg, scanStart = jpeg;
    for (std::size_t i = 2; i + 4 < jpeg.size() && jpeg[i] == 0xFF; i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3])) {
        if (jpeg[i + 1] == 0xC0)
            twelve[i + 4] = 12;
        if (jpeg[i + 1] == 0xDA) {
            scanStart[i + 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]) - 3] = 1;
            break;
        }
    }
    ASSERT_NE(twelve, jpeg);
    ASSERT_NE(scanStart, jpeg);
    const std::string elsewhere = path("elsewhere.jpeg");
    kdtest::writeFileBytes(elsewhere, jpeg);
    auto write = [](const std::string& p, const std::vector<std::uint8_t>& b) {
        fs::remove(p);
        kdtest::writeFileBytes(p, b);
    };
    struct Case {
        const char* what;
        std::function<void(const std::string&)> damage;
        const char* cause;
    } cases[] = {
        {"cut to 300 bytes", [&](const std::string& p) { write(p, {jpeg.begin(), jpeg.begin() + 300}); },
         "it is cut or damaged"},
        // Its decoder gives the upper part and only warns.
        {"cut in its pixels", [&](const std::string& p) { write(p, {jpeg.begin(), jpeg.end() - 40}); },
         "it is cut or damaged"},
        {"a GIF of 35 bytes whose screen is 8192 x 8192 pixels",
         [&](const std::string& p) {
             write(p, {'G', 'I', 'F', '8', '9', 'a', 0, 0x20, 0, 0x20, 0x80, 0, 0, 0, 0, 0, 0xff, 0xff,
                       0xff, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, ';'});
         },
         "its header gives 8192 x 8192 pixels, more than its 35 bytes can hold"},
        {"empty", [&](const std::string& p) { write(p, {}); }, "it is empty"},
        {"missing", [](const std::string& p) { fs::remove(p); }, "it does not exist"},
        {"a pipe", [](const std::string& p) { fs::remove(p); ::mkfifo(p.c_str(), 0600); }, "it is a pipe, not a file"},
        {"a link out of the package", [&](const std::string& p) { fs::remove(p); fs::create_symlink(elsewhere, p); },
         "it is a link to a file outside the layout"},
        {"65000 x 65000 pixels", [&](const std::string& p) { write(p, huge); },
         "it is 65000 x 65000 pixels, more than the 32768 a side a layout shows"},
        {"12 bits a sample", [&](const std::string& p) { write(p, twelve); },
         "it is a 12-bit JPEG, which this program does not read (it reads 8-bit JPEGs)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pkg = path("case" + std::to_string(++n) + ".layout");
        fs::copy(whole, pkg, fs::copy_options::recursive);
        c.damage(pkg + "/image.jpeg");
        kv::HeadlessAlertHost::shared().clear();
        LayoutWindowT* w = openedAgain(pkg, 1);
        ASSERT_NE(w, nullptr);
        auto* f = dynamic_cast<LayoutElementFile*>(w->document->elements[0].get());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->loadImageIfNecessary(), nullptr);
        ASSERT_FALSE(kv::HeadlessAlertHost::shared().records().empty());
        EXPECT_EQ(kv::HeadlessAlertHost::shared().records().back().request.message,
                  "The layout \"" + fs::path(pkg).filename().string() +
                      "\" shows an element as a file icon:\nThe stored picture \"image.jpeg\" of the element "
                      "\"hs.tif\" cannot be read: " + c.cause + ".");
        w->document->isDirty = false;
        w->requestClose();
    }
    // The whole layout opens with its picture and without a word, and so does
    // one whose stored picture's decoder corrects its scan start.
    const std::string corrected = path("corrected.layout");
    fs::copy(whole, corrected, fs::copy_options::recursive);
    write(corrected + "/image.jpeg", scanStart);
    for (const std::string& pkg : {whole, corrected}) {
        SCOPED_TRACE(pkg);
        kv::HeadlessAlertHost::shared().clear();
        ASSERT_EQ(openLayoutFileWindow(pkg), 0);
        LayoutWindowT* w = frontLayoutWindow();
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());
        ASSERT_EQ(w->document->elements.size(), 1u);
        EXPECT_NE(static_cast<LayoutElementFile&>(*w->document->elements[0]).loadImageIfNecessary(), nullptr);
        w->requestClose();
    }
}

// A layout of an earlier version kept a picture dropped as an image only as
// its file's name: it opens showing the picture from that file (in its PDF
// too), and when the file cannot be read, as a file icon with an alert that
// names the file and why.
TEST_F(LayoutWindows, AnImageKeptOnlyAsItsFileNameShowsThatFileOrNamesIt)
{
    QImage source(120, 80, QImage::Format_RGB32);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            source.setPixelColor(x, y, QColor(x * 2, y * 3, 255 - x));
    const std::string picture = path("slice.TIF");
    ASSERT_TRUE(source.save(QString::fromStdString(picture), "TIFF"));
    // The record as the earlier version wrote it: the URL and no picture.
    const std::string pkg = path("earlier.layout");
    {
        auto* w = new KVLayoutFile;
        ASSERT_TRUE(w->construct());
        auto e = std::make_shared<LayoutElementImage>(w->document);
        e->url = kv::fileUrl(picture);
        e->destRect = {50, 60, 44.4, 29.6};
        w->document->addElement(e);
        ASSERT_EQ(w->document->save(pkg, false, true), 0);
        w->document->isDirty = false;
        w->requestClose();
    }
    const std::vector<std::uint8_t> tiff = kdtest::readFileBytes(picture);
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* cause; // of the alert; none: the picture shows
    } cases[] = {
        {"beside", [] {}, nullptr},
        {"missing", [&] { fs::remove(picture); }, "it does not exist"},
        {"no picture", [&] { kdtest::writeFileBytes(picture, {'t', 'e', 'x', 't', '\n'}); },
         "it holds no picture this program reads, or it is cut"},
        {"a pipe", [&] { fs::remove(picture); ::mkfifo(picture.c_str(), 0600); }, "it is a pipe, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(picture);
        kdtest::writeFileBytes(picture, tiff);
        c.change();
        kv::HeadlessAlertHost::shared().clear();
        LayoutWindowT* w = openedAgain(pkg, 1);
        ASSERT_NE(w, nullptr);
        auto* f = dynamic_cast<LayoutElementFile*>(w->document->elements[0].get());
        ASSERT_NE(f, nullptr);
        EXPECT_NEAR(f->destRect.width, 44.4, 1e-9);
        const std::vector<kv::HeadlessAlertHost::Record> alerts = kv::HeadlessAlertHost::shared().records();
        const std::string pdf = path("earlier.pdf");
        ASSERT_EQ(LayoutWindowController::of(w)->printToPdf(pdf), 0);
        const std::vector<std::vector<std::string>> rows = imageRows(pdf);
        const std::string listed = kdtest::commandOutput("pdfimages -list '" + pdf + "' 2>&1");
        if (!c.cause) {
            EXPECT_TRUE(alerts.empty());
            const LayoutImage shown = f->loadImageIfNecessary();
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(qImageOfLayoutImage(*shown).convertToFormat(QImage::Format_RGB32), source);
            ASSERT_EQ(rows.size(), 1u) << listed;
            ASSERT_GE(rows[0].size(), 5u);
            EXPECT_EQ(rows[0][2] + " " + rows[0][3] + " x " + rows[0][4], "image 120 x 80");
        } else {
            EXPECT_EQ(f->loadImageIfNecessary(), nullptr);
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].request.message,
                      "The layout \"earlier.layout\" shows an element as a file icon:\nThe element \"slice.TIF\" "
                      "keeps no picture of its own, and its picture file \"" + picture + "\" cannot be read: " +
                          c.cause + ".");
            EXPECT_TRUE(rows.empty()) << listed;
        }
        w->document->isDirty = false;
        w->requestClose();
    }
    fs::remove(picture);
}

// A picture of 6000 x 6000 pixels (above the toolkit's own 128 MB reading
// limit once decoded) stays a picture: after the layout is saved and opened
// again, without a word, and in its PDF. Where the memory at hand cannot hold
// it, the alert names its size.
TEST_F(LayoutWindows, ALargePictureIsReadBackAndOneTheMemoryCannotHoldIsNamed)
{
    const std::string big = path("big6000.layout");
    {
        auto* w = new KVLayoutFile;
        ASSERT_TRUE(w->construct());
        LayoutController& d = *w->document;
        d.addImage(testPicture(6000, 6000, Qt::green), nullptr, "", true, kv::fileUrl("/data/grey-6000.tif"), 0,
                   "g6", true);
        ASSERT_EQ(d.save(big, false, true), 0);
        d.isDirty = false;
        w->requestClose();
    }
    kv::HeadlessAlertHost::shared().clear();
    ASSERT_EQ(openLayoutFileWindow(big), 0);
    LayoutWindowT* w = frontLayoutWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());
    ASSERT_EQ(w->document->elements.size(), 1u);
    const LayoutImage read = static_cast<LayoutElementFile&>(*w->document->elements[0]).loadImageIfNecessary();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->width, 6000);
    EXPECT_EQ(read->height, 6000);
    // The PDF draws the picture, not an icon: its page shows the green.
    const std::string pdf = path("big6000.pdf");
    ASSERT_EQ(LayoutWindowController::of(w)->printToPdf(pdf), 0);
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(QString::fromStdString(pdf));
    ASSERT_TRUE(doc);
    const QImage page = doc->page(0)->renderToImage(36, 36).convertToFormat(QImage::Format_RGB32);
    int green = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            green += c.green() > 200 && c.red() < 60 && c.blue() < 60;
        }
    EXPECT_GT(green, 1000);
    w->requestClose();

    // 6000 x 6000 x 4 bytes is 137.3 MB: twice that is more than 200 MB of free memory.
    kv::FixedMemoryInfo little(std::uint64_t(200) << 20);
    kv::MemoryInfo::setCurrent(&little);
    kv::HeadlessAlertHost::shared().clear();
    ASSERT_EQ(openLayoutFileWindow(big), 0);
    kv::MemoryInfo::setCurrent(nullptr);
    w = frontLayoutWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_FALSE(kv::HeadlessAlertHost::shared().records().empty());
    EXPECT_EQ(kv::HeadlessAlertHost::shared().records().back().request.message,
              "The layout \"big6000.layout\" shows an element as a file icon:\nThe stored picture \"image.jpeg\" of "
              "the element \"grey-6000.tif\" cannot be read: it is 6000 x 6000 pixels, 138 MB once decoded, more "
              "than the memory free for it.");
    w->requestClose();
}

// The first page of a PDF is shown at twice its points, a poster-sized page
// at most 8192 pixels a side, and none when the memory free cannot hold it.
TEST_F(LayoutWindows, APdfPageIsDrawnAtMost8192PixelsASideWithinTheMemoryFree)
{
    const std::string poster = path("poster.pdf");
    // 20000 x 100 points, a blue box at points 10000 to 10100 across, 20 to 80 down.
    ASSERT_TRUE(kv::qt::testing::writePdfPageWithABox(poster, 20000, 100, QRectF(10000, 20, 100, 60)));
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(kv::readWholeFile(poster, bytes, std::int64_t(1) << 20), 0);
    const LayoutImage page = layoutHost()->decodePicture(bytes);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->width, 8192);
    EXPECT_EQ(page->height, 41);
    EXPECT_DOUBLE_EQ(page->pointWidth, 20000);
    EXPECT_DOUBLE_EQ(page->pointHeight, 100);
    const std::size_t inBox = (std::size_t(20) * 8192 + 4110) * 4;
    EXPECT_LT(page->rgba[inBox], 60);
    EXPECT_GT(page->rgba[inBox + 2], 200);

    // 8192 x 41 x 4 bytes, twice, is more than 2 MB of free memory.
    // The stored-picture alert then says why.
    kv::FixedMemoryInfo little(std::uint64_t(2) << 20);
    kv::MemoryInfo::setCurrent(&little);
    EXPECT_EQ(layoutHost()->decodePicture(bytes), nullptr);
    EXPECT_EQ(layoutHost()->pictureFault(bytes),
              "its page is 8192 x 41 pixels, 2 MB once drawn, more than the memory free for it");
    kv::MemoryInfo::setCurrent(nullptr);
    EXPECT_EQ(layoutHost()->pictureFault(bytes), "");

    // A page drawn large is held once: at its peak the drawing takes at most twice the page drawn.
    const std::string large = path("large.pdf");
    ASSERT_TRUE(kv::qt::testing::writePdfPageWithABox(large, 2048, 2048, QRectF(100, 100, 1000, 1500)));
    ASSERT_EQ(kv::readWholeFile(large, bytes, std::int64_t(1) << 20), 0);
    kdtest::ResidentPeak peak;
    if (!peak.available())
        return;  // the peak resident memory cannot be measured here
    const LayoutImage drawn = layoutHost()->decodePicture(bytes);
    ASSERT_NE(drawn, nullptr);
    ASSERT_EQ(drawn->width, 4096);
    const std::int64_t pageBytes = std::int64_t(4096) * 4096 * 4;
    EXPECT_LE(peak.bytesAbove(), 2 * pageBytes) << "a page of " << (pageBytes >> 20) << " MB drawn";
}

// A picture is stored as a PDF of its pixels without loss, a mask only where
// some are see-through; one larger than Qt's PDF writer takes at once (which
// ended the program near 2 GB) goes in as bands of rows from where the picture
// holds its pixels, not from copies of it.
// A stored PDF picture goes into the layout's PDF as its own page, lines and
// text, without its pixels being drawn: they are drawn when a screen shows it.
TEST_F(LayoutWindows, AStoredPdfPictureIsPlacedAsItsPageAndDrawnOnlyForTheScreen)
{
    const std::string pkg = path("stored-page.layout");
    {
        QByteArray page;
        {
            QBuffer buffer(&page);
            buffer.open(QIODevice::WriteOnly);
            QPdfWriter writer(&buffer);
            writer.setResolution(72);
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            writer.setPageSize(QPageSize(QSizeF(300, 200), QPageSize::Point));
            QPainter p(&writer);
            p.fillRect(QRectF(0, 0, 300, 200), Qt::yellow);
            p.setFont(QFont(QStringLiteral("DejaVu Sans"), 12));
            p.drawText(QPointF(20, 100), QStringLiteral("stored plot seven"));
        }
        auto picture = std::make_shared<kv::host::Image>(*testPicture(300, 200, Qt::yellow));
        picture->pdf = std::make_shared<const std::vector<std::uint8_t>>(page.begin(), page.end());
        auto* w = new KVLayoutFile;
        ASSERT_TRUE(w->construct());
        w->document->addImage(picture, nullptr, "", true, std::nullopt, 0, "", false);
        ASSERT_EQ(w->document->save(pkg, false, true), 0);
        w->document->isDirty = false;
        w->requestClose();
    }
    LayoutWindowT* w = openedAgain(pkg, 1);
    ASSERT_NE(w, nullptr);
    auto* f = dynamic_cast<LayoutElementFile*>(w->document->elements[0].get());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(kv::pathExtensionOf(f->filenameInPackage), "pdf");
    const std::string pdf = path("stored-page.pdf");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(LayoutWindowController::of(w)->printToPdf(pdf), 0);
        EXPECT_EQ(f->image, nullptr) << "the stored page was drawn into pixels for the PDF";
        EXPECT_TRUE(imageRows(pdf).empty());
        const std::string text = kdtest::commandOutput("pdftotext '" + pdf + "' - 2>/dev/null");
        EXPECT_NE(text.find("stored plot seven"), std::string::npos) << text;
    }
    // A screen draws its pixels, at the size it shows them (its device pixels
    // included), and again only when it shows them larger.
    struct RecordingHost : LayoutHost {
        LayoutHost* real = layoutHost();
        std::vector<std::pair<int, int>> drawn;
        LayoutImage readPicture(const std::string& p) override { return real->readPicture(p); }
        LayoutImage decodePicture(const std::vector<std::uint8_t>& b) override { return real->decodePicture(b); }
        bool pdfPageShows(const std::vector<std::uint8_t>& b) override { return real->pdfPageShows(b); }
        std::vector<std::string> readableImageTypes() const override { return real->readableImageTypes(); }
        double devicePixelRatio(kv::Canvas& c) override { return real->devicePixelRatio(c); }
        LayoutImage pdfPageAtSize(const std::shared_ptr<const std::vector<std::uint8_t>>& pdf, double width,
                                  double height) override
        {
            LayoutImage i = real->pdfPageAtSize(pdf, width, height);
            if (i)
                drawn.emplace_back(i->width, i->height);
            return i;
        }
        bool encodeJpeg(const kv::host::Image& i, double q, std::vector<std::uint8_t>& out) override
        {
            return real->encodeJpeg(i, q, out);
        }
        bool encodePdf(const kv::host::Image& i, std::vector<std::uint8_t>& out) override { return real->encodePdf(i, out); }
        kv::CanvasSize measure(const kv::AttributedString& t, double m) override { return real->measure(t, m); }
    } host;
    setLayoutHost(&host);
    const auto drawAt = [&](double scale, double ratio) {
        QImage shown(int(400 * scale * ratio), int(300 * scale * ratio), QImage::Format_ARGB32_Premultiplied);
        shown.setDevicePixelRatio(ratio);
        shown.fill(Qt::white);
        {
            kv::QtImageCanvas c(shown);
            c.scale(scale, scale);
            f->draw(c, {0, 0, 300, 200}, true, false, false);
        }
        int yellow = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                yellow += shown.pixel(x, y) == QColor(Qt::yellow).rgb();
        return double(yellow) / (300 * 200 * scale * scale * ratio * ratio);
    };
    EXPECT_GT(drawAt(1, 1), 0.5);
    EXPECT_GT(drawAt(0.5, 2), 0.5);
    EXPECT_GT(drawAt(0.5, 1), 0.5);
    EXPECT_EQ(host.drawn, (std::vector<std::pair<int, int>>{{300, 200}}));
    EXPECT_GT(drawAt(1, 2), 0.5);
    EXPECT_GT(drawAt(2.5, 1), 0.5);
    EXPECT_EQ(host.drawn, (std::vector<std::pair<int, int>>{{300, 200}, {600, 400}, {750, 500}}));
    EXPECT_EQ(f->image, nullptr) << "the screen's pixels are kept apart from the element's picture";
    // The PDF still places the page, and the pasteboard gets the stored picture.
    EXPECT_EQ(LayoutWindowController::of(w)->printToPdf(pdf), 0);
    EXPECT_TRUE(imageRows(pdf).empty());
    const kv::Value copied = f->pasteboardPropertyListForType("image/png");
    EXPECT_FALSE(copied.isNull());
    setLayoutHost(host.real);
    w->document->isDirty = false;
    w->requestClose();
}

TEST_F(LayoutWindows, APictureIsStoredAsAPdfInBandsThePdfWriterTakes)
{
    const auto pictureOf = [](int width, int height, bool seeThrough) {
        auto img = std::make_shared<kv::host::Image>();
        img->width = width;
        img->height = height;
        img->pointWidth = width;
        img->pointHeight = height;
        img->rgba.resize(std::size_t(width) * std::size_t(height) * 4);
        // The upper half red, the lower blue; the first pixel see-through if asked.
        const std::uint8_t red[4] = {220, 20, 20, 255}, blue[4] = {20, 20, 220, 255};
        std::uint32_t r, b;
        std::memcpy(&r, red, 4);
        std::memcpy(&b, blue, 4);
        auto* px = reinterpret_cast<std::uint32_t*>(img->rgba.data());
        const std::size_t half = std::size_t(width) * std::size_t(height / 2);
        std::fill(px, px + half, r);
        std::fill(px + half, px + std::size_t(width) * std::size_t(height), b);
        if (seeThrough)
            img->rgba[3] = 0;
        return img;
    };
    // The pictures of a PDF: "image" or "smask", width x height, each a line.
    const auto listed = [&](const std::vector<std::uint8_t>& pdf) {
        const std::string file = path("stored.pdf");
        EXPECT_EQ(kv::writeFileAtomically(file, pdf.data(), pdf.size()), 0);
        std::istringstream list(kdtest::commandOutput("pdfimages -list '" + file + "' 2>/dev/null"));
        std::string line, all;
        while (std::getline(list, line)) {
            std::istringstream row(line);
            std::string page, num, type, width, height, color;
            if (row >> page >> num >> type >> width >> height >> color && page == "1")
                all += type + " " + width + "x" + height + " " + color + "\n";
        }
        return all;
    };
    std::vector<std::uint8_t> pdf;
    ASSERT_TRUE(layoutHost()->encodePdf(*pictureOf(40, 30, false), pdf));
    EXPECT_EQ(listed(pdf), "image 40x30 rgb\n");
    // Read back, it is the picture it was.
    const LayoutImage back = layoutHost()->decodePicture(pdf);
    ASSERT_NE(back, nullptr);
    EXPECT_DOUBLE_EQ(back->pointWidth, 40);
    EXPECT_NEAR(back->rgba[0], 220, 4);
    EXPECT_NEAR(back->rgba[back->rgba.size() - 2], 220, 4);
    ASSERT_TRUE(layoutHost()->encodePdf(*pictureOf(40, 30, true), pdf));
    EXPECT_EQ(listed(pdf), "image 40x30 rgb\nmask 40x30 -\n");

    // 8200 x 8200 pixels, 269 MB: two bands of 4100 rows, the store at its
    // peak within twice the picture (copies of the whole took four times it).
    const LayoutImage large = pictureOf(8200, 8200, false);
    ASSERT_GT(std::int64_t(large->rgba.size()), kv::kMostWrittenPictureBytes);
    kdtest::ResidentPeak peak;
    ASSERT_TRUE(layoutHost()->encodePdf(*large, pdf));
    if (peak.available())
        EXPECT_LE(peak.bytesAbove(), 2 * std::int64_t(large->rgba.size()))
            << "storing a picture of " << (large->rgba.size() >> 20) << " MB";
    EXPECT_EQ(listed(pdf), "image 8200x4100 rgb\nimage 8200x4100 rgb\n");
}

TEST_F(LayoutWindows, PrintingSkipsUnusedPagesAndDoubleClicksOpenTheData)
{
    auto* w = new KVLayoutFile;
    ASSERT_TRUE(w->construct());
    LayoutController& d = *w->document;
    d.addBoxAt({100, 100});
    d.addBoxAt({2 * 566 + 100, 100});
    const std::string pdf = path("pages.pdf");
    ASSERT_EQ(LayoutWindowController::of(w)->printToPdf(pdf), 0);
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(QString::fromStdString(pdf));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->numPages(), 2); // pages (0, 0) and (2, 0), not the empty one between

    // A picture opens its data file at its record; a web page is shown by its address only.
    const std::string data = path("run7.dta");
    { std::FILE* f = std::fopen(data.c_str(), "w"); std::fputs("x", f); std::fclose(f); }
    std::string opened;
    std::int64_t at = -1;
    kv::Value options;
    layoutFileOpener() = [&](const std::string& p, std::int64_t fpos, const kv::Value* given) {
        opened = p;
        at = fpos;
        options = given ? *given : kv::Value();
        return 0;
    };
    LayoutElementRef pic = d.addImage(testPicture(20, 20, Qt::red), nullptr, "", true, kv::fileUrl(data), 512, "", false);
    EXPECT_TRUE(pic->handleDoubleClick());
    EXPECT_EQ(opened, data);
    EXPECT_EQ(at, 512);
    EXPECT_TRUE(options.isNull());
    // The 3-D viewers' states dropped with the picture go with it.
    pic->additionalData = kv::Value::dictionary();
    pic->additionalData.set("viewer", kv::Value(7));
    EXPECT_TRUE(pic->handleDoubleClick());
    ASSERT_TRUE(options.isDictionary());
    ASSERT_NE(options.find("viewer"), nullptr);
    EXPECT_EQ(options.find("viewer")->longLongValue(), 7);
    LayoutElementRef web = d.addElementFromString(kv::AttributedString("see https://example.org/cells"), false, {50, 600});
    auto* f = dynamic_cast<LayoutElementFile*>(web.get());
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->isWeb());
    // A web page opens in the desktop's browser at its address.
    kdtest::RecordingUrlOpener browser;
    kv::UrlOpener* before = kv::UrlOpener::setCurrent(&browser);
    EXPECT_TRUE(f->handleDoubleClick());
    kv::UrlOpener::setCurrent(before);
    EXPECT_EQ(browser.urls, std::vector<std::string>{"https://example.org/cells"});
    layoutFileOpener() = nullptr;
    d.isDirty = false;
    w->requestClose();
}

TEST_F(LayoutWindows, LabNotesAutosaveAndKeepAPdfBesideThem)
{
    auto* w = new KVLayoutFile;
    ASSERT_TRUE(w->construct());
    auto* c = LayoutWindowController::of(w);
    ASSERT_TRUE(kv::qt::testing::showAndWait(c->widget()));
    LayoutController& d = *w->document;
    const std::string s = "observed at 14:02";
    d.addText(&s, nullptr, {40, 40}, nullptr);
    c->periodicAction(); // a lab note never saved is not autosaved
    const std::string note = path("day1.labnote");
    EXPECT_FALSE(fs::exists(note));
    // The window's help opens its manual page in the desktop's browser: the layout
    // window's page until it is saved as a lab note, then the lab note's.
    kdtest::RecordingUrlOpener opener;
    kv::UrlOpener* was = kv::UrlOpener::setCurrent(&opener);
    EXPECT_TRUE(w->nsWindowController->performAction("help:"));
    ASSERT_EQ(d.save(note, true, true), 0);
    EXPECT_TRUE(fs::exists(path("day1.pdf")));
    EXPECT_TRUE(d.isLabnote);
    EXPECT_TRUE(w->nsWindowController->performAction("help:"));
    kv::UrlOpener::setCurrent(was);
    ASSERT_EQ(opener.urls.size(), 2u);
    const std::string manual = "/Kelv%20Desk%20manual/general.html#";
    EXPECT_NE(opener.urls[0].find(manual + "layoutwindow"), std::string::npos) << opener.urls[0];
    EXPECT_NE(opener.urls[1].find(manual + "labnote"), std::string::npos) << opener.urls[1];
    EXPECT_EQ(w->windowTitle(), "day1.labnote");
    const std::string more = "second entry";
    d.addText(&more, nullptr, {40, 80}, nullptr);
    ASSERT_TRUE(d.isDirty);
    c->periodicAction();
    EXPECT_FALSE(d.isDirty);
    LayoutController r;
    ASSERT_EQ(r.load(note, true), 0);
    EXPECT_TRUE(r.isLabnote);
    EXPECT_EQ(r.elements.size(), 2u);
    w->requestClose();
}

TEST_F(LayoutWindows, TheLayoutMenuAndTheFileWindowsAnswers)
{
    LayoutMenu menu;
    ASSERT_TRUE(menu.createMenu("Layout"));
    menu.update();
    ASSERT_EQ(menu.nsMenu->itemCount(), 11);
    EXPECT_EQ(menu.nsMenu->item(0)->title(), "append to Layout");
    EXPECT_EQ(menu.nsMenu->item(0)->tag(), msgAppendToLayout);
    EXPECT_EQ(menu.nsMenu->item(0)->keyEquivalent(), "l");
    EXPECT_EQ(menu.nsMenu->item(10)->title(), "options...");

    auto* w = new KVLayoutFile;
    ASSERT_TRUE(w->construct());
    LayoutController& d = *w->document;
    messageT q;
    q.code = msgMenuQuery;
    q.param1 = msgWritePdf;
    EXPECT_NE(w->message(&q), 0); // nothing to print to PDF
    d.addBoxAt({100, 100});
    EXPECT_EQ(w->message(&q), 0);
    d.addBoxAt({300, 100});
    EXPECT_EQ(w->message(&q), 0);
    // With no window in front "append to Layout" has nothing to append: greyed.
    EXPECT_FALSE(menu.nsMenu->item(0)->isEnabled());
    // With the layout in front it is greyed too: a layout does not append itself.
    QWidget* top = LayoutWindowController::of(w)->widget();
    ASSERT_TRUE(kv::qt::testing::showAndWait(top));
    top->activateWindow();
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return QApplication::activeWindow() == top; }, 2000));
    menu.update();
    EXPECT_EQ(menu.nsMenu->item(0)->tag(), msgAppendToLayout);
    EXPECT_FALSE(menu.nsMenu->item(0)->isEnabled());
    EXPECT_TRUE(menu.nsMenu->item(1)->isEnabled());
    // Closing asks to save a modified layout; Cancel keeps it open.
    std::string asked;
    LayoutWindowController::alertForTests = [&](const std::string& s) {
        asked = s;
        return 1001L;
    };
    EXPECT_EQ(w->askSaveBeforeClose(), 257);
    EXPECT_EQ(asked, "This layout has been modified.");
    // A never-saved layout whose save panel is cancelled stays open with its changes.
    LayoutWindowController::alertForTests = [](const std::string&) { return 1000L; };
    LayoutWindowController::savePanelForTests = [](bool) { return std::optional<LayoutController::SavePanelChoice>(); };
    EXPECT_EQ(w->askSaveBeforeClose(), 257);
    EXPECT_TRUE(d.isDirty);
    d.isDirty = false;
    w->requestClose();

    // The general window's title names its package once it has one.
    LayoutWindowT* g = generalLayoutWindow();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->windowTitle(), "Layout");
    g->document->addBoxAt({50, 50});
    ASSERT_EQ(g->document->save(path("general.layout"), false, true), 0);
    EXPECT_EQ(g->windowTitle(), "Layout(general.layout)");
    // Its last element removed, the next save asks for a place again.
    g->document->removeElement(g->document->elements[0]);
    EXPECT_FALSE(g->document->isFileValid);
    g->requestClose();
}

// The Layout menu's canvas commands are greyed where they would do nothing: in a
// window that is no layout, and in a layout while the selection lacks what they
// act on.
TEST_F(LayoutWindows, TheLayoutMenuGreysCanvasCommandsWithNothingToActOn)
{
    LayoutMenu menu;
    ASSERT_TRUE(menu.createMenu("Layout"));
    auto enabledTitles = [&] {
        menu.update();
        std::vector<std::string> on;
        for (int i = 1; i < 10; ++i)
            if (menu.nsMenu->item(i)->isEnabled())
                on.push_back(menu.nsMenu->item(i)->title());
        return on;
    };
    QWidget other;
    other.resize(200, 100);
    ASSERT_TRUE(kv::qt::testing::showAndWait(&other));
    other.activateWindow();
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return QApplication::activeWindow() == &other; }, 2000));
    EXPECT_EQ(enabledTitles(), std::vector<std::string>{}) << "no layout in front";
    EXPECT_TRUE(menu.nsMenu->item(10)->isEnabled()); // options...

    auto* w = new KVLayoutFile;
    ASSERT_TRUE(w->construct());
    LayoutController& d = *w->document;
    QWidget* top = LayoutWindowController::of(w)->widget();
    ASSERT_TRUE(kv::qt::testing::showAndWait(top));
    top->activateWindow();
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return QApplication::activeWindow() == top; }, 2000));
    const LayoutElementRef a = d.addBoxAt({100, 100});
    const LayoutElementRef b = d.addBoxAt({300, 100});
    const std::vector<std::string> arranging = {"to Front", "to Back", "align Left", "align Right", "align Top",
                                                "align Bottom", "Horiz. regular interval", "Vert. regular interval"};
    const struct {
        std::vector<LayoutElementRef> selected;
        std::vector<std::string> enabled;
    } cases[] = {
        {{}, {"zoom..."}},
        {{a}, {"zoom...", "to Front", "to Back"}},
        {{a, b}, [&] {
             std::vector<std::string> all{"zoom..."};
             all.insert(all.end(), arranging.begin(), arranging.end());
             return all;
         }()},
    };
    for (const auto& c : cases) {
        d.select(c.selected);
        EXPECT_EQ(enabledTitles(), c.enabled) << c.selected.size() << " selected";
    }
    d.isDirty = false;
    w->requestClose();
}

namespace {
LayoutRect normalizedRect(const LayoutRect& r)
{
    return {std::min(r.x, r.x + r.width), std::min(r.y, r.y + r.height), std::abs(r.width), std::abs(r.height)};
}
} // namespace

// Every item of the toolbar's "add" menu adds its shape, line or date stamp
// at the centre of the visible part of the layout.
TEST_F(LayoutWindows, TheToolbarsAddMenuAddsEachOfItsItems)
{
    auto* w = new KVLayoutFile;
    ASSERT_TRUE(w->construct());
    auto* c = LayoutWindowController::of(w);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(kv::qt::testing::showAndWait(c->widget()));
    QMenu* add = nullptr;
    for (QToolButton* b : c->widget()->findChildren<QToolButton*>())
        if (b->text() == QStringLiteral("add"))
            add = b->menu();
    ASSERT_NE(add, nullptr);
    LayoutController& d = *w->document;
    ASSERT_EQ(add->actions().size(), 8);
    std::vector<LayoutRect> added;
    for (QAction* a : add->actions()) {
        const std::size_t before = d.elements.size();
        a->trigger();
        ASSERT_EQ(d.elements.size(), before + 1) << a->text().toStdString();
        added.push_back(normalizedRect(d.elements.back()->destRect));
    }
    // All at one point: the box and the circle are centred on it, the lines
    // and the date stamps start there.
    const LayoutPoint p{added[3].x + added[3].width / 2, added[3].y + added[3].height / 2};
    for (std::size_t i = 0; i < added.size(); ++i) {
        const LayoutRect& r = added[i];
        const bool centred = std::abs(r.x + r.width / 2 - p.x) < 1 && std::abs(r.y + r.height / 2 - p.y) < 1;
        const bool starts = std::abs(r.x - p.x) < 12 && std::abs(r.y - p.y) < 12;
        EXPECT_TRUE(centred || starts) << add->actions()[qsizetype(i)]->text().toStdString();
    }
    d.isDirty = false;
    w->requestClose();
}

// A layout saved under a name of another kind gets the package extension, so
// that it opens as a layout again.
TEST_F(LayoutWindows, TheSavePanelGivesThePackageItsExtension)
{
    auto* w = new KVLayoutFile;
    ASSERT_TRUE(w->construct());
    LayoutController& d = *w->document;
    d.addBoxAt({100, 100});
    for (const auto& [typed, saved] : std::vector<std::pair<std::string, std::string>>{
             {"fig4.tif", "fig4.tif.layout"}, {"fig5", "fig5.layout"}, {"fig6.LAYOUT", "fig6.LAYOUT"}}) {
        const std::string chosen = path(typed);
        QTimer::singleShot(50, [chosen] {
            if (auto* f = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                // typed into the name field, as the user does
                if (auto* name = f->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(QString::fromStdString(chosen));
                QMetaObject::invokeMethod(f, "accept");
            }
        });
        ASSERT_EQ(d.save(std::string(), false, true), 0) << typed;
        EXPECT_EQ(d.url(), path(saved)) << typed;
        EXPECT_TRUE(fs::is_regular_file(path(saved) + "/parameters")) << typed;
        LayoutController back;
        EXPECT_EQ(back.load(path(saved), true), 0) << typed;
        EXPECT_EQ(back.elements.size(), 1u) << typed;
    }
    d.isDirty = false;
    w->requestClose();
}

// The save panel asks about the package it would replace, named as the save
// names it (the typed name with the package extension), and never about the
// file of the typed name, which the save leaves alone. No keeps the package
// and the panel open.
TEST_F(LayoutWindows, TheSavePanelAsksAboutThePackageItWouldReplace)
{
    auto* w = new KVLayoutFile;
    ASSERT_TRUE(w->construct());
    LayoutController& d = *w->document;
    d.addBoxAt({100, 100});
    auto makePackage = [&](const std::string& name) {
        fs::create_directories(path(name));
        std::ofstream(path(name) + "/parameters", std::ios::binary) << "old";
    };
    const struct {
        const char* typed;
        std::vector<std::string> files, packages;  // there before the save
        const char* asked;                         // the name in the question, or none
        const char* saved;
    } cases[] = {
        {"fig7.tif", {"fig7.tif"}, {"fig7.tif.layout"}, "fig7.tif.layout", "fig7.tif.layout"},
        {"fig8.txt", {}, {"fig8.txt.layout"}, "fig8.txt.layout", "fig8.txt.layout"},
        {"fig9.tif", {"fig9.tif"}, {}, nullptr, "fig9.tif.layout"},
        // The package named as it is, or without its extension: a folder on
        // disk, replaced after Yes, not opened in the panel.
        {"fig10", {}, {"fig10.layout"}, "fig10.layout", "fig10.layout"},
        {"fig11.layout", {}, {"fig11.layout"}, "fig11.layout", "fig11.layout"},
    };
    // Types the name into the panel and accepts it; answers the question
    // (Yes or No) and, after No, closes the panel.
    auto answerPanel = [](const std::string& chosen, bool yes, std::string& question) {
        QTimer::singleShot(50, [chosen, yes, &question] {
            auto* f = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!f)
                return;
            if (auto* name = f->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(QString::fromStdString(chosen));
            QTimer::singleShot(50, [f, yes, &question] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    question = box->text().toStdString();
                    box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
                }
                // After No the panel stays open and is closed here; after
                // Yes it is gone by now, or the save never comes.
                QTimer::singleShot(yes ? 500 : 50, [p = QPointer<QFileDialog>(f)] {
                    if (p)
                        p->reject();
                });
            });
            QMetaObject::invokeMethod(f, "accept");
        });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        for (const std::string& f : c.files)
            std::ofstream(path(f), std::ios::binary) << "an image";
        for (const std::string& p : c.packages)
            makePackage(p);
        std::string question;
        answerPanel(path(c.typed), true, question);
        ASSERT_EQ(d.save(std::string(), false, true), 0);
        if (c.asked)
            EXPECT_EQ(question, std::string(c.asked) + " already exists.\nDo you want to replace it?");
        else
            EXPECT_EQ(question, "");
        EXPECT_EQ(d.url(), path(c.saved));
        EXPECT_NE(kdtest::folderContents(path(c.saved))["parameters"], "old");
        for (const std::string& f : c.files)
            EXPECT_EQ(kdtest::folderContents(temp.dir())[f], "an image") << f;
    }
    makePackage("kept.txt.layout");
    std::string question;
    answerPanel(path("kept.txt"), false, question);
    d.save(std::string(), false, true);
    EXPECT_EQ(question, "kept.txt.layout already exists.\nDo you want to replace it?");
    EXPECT_EQ(kdtest::folderContents(path("kept.txt.layout"))["parameters"], "old");
    EXPECT_NE(d.url(), path("kept.txt.layout"));
    d.isDirty = false;
    w->requestClose();
}

// Quitting with layouts open: the general window's content that nobody saved is
// asked about as its close box asks, and Cancel keeps the program running; saved
// and unchanged it asks nothing; a modified file window offers its save, saves,
// and is not asked again as the program ends.
TEST_F(LayoutWindows, QuittingAsksOnlyForContentThatWouldBeLost)
{
    std::vector<std::string> asked;
    long answer = 1001;
    LayoutWindowController::alertForTests = [&](const std::string& s) {
        asked.push_back(s);
        return answer;
    };
    LayoutWindowT* g = generalLayoutWindow();
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(g->refuseQuitApplication()); // nothing in it
    g->document->addBoxAt({50, 50});
    EXPECT_TRUE(g->refuseQuitApplication()); // Cancel
    answer = 1000;
    EXPECT_FALSE(g->refuseQuitApplication()); // Ok: discarded
    EXPECT_EQ(asked, (std::vector<std::string>(2, "Content of Layout is discarded.")));
    ASSERT_EQ(g->document->save(path("general.layout"), false, true), 0);
    asked.clear();
    EXPECT_FALSE(g->refuseQuitApplication());
    EXPECT_TRUE(asked.empty());
    g->requestClose();
    EXPECT_TRUE(asked.empty());

    auto* w = new KVLayoutFile;
    ASSERT_TRUE(w->construct());
    LayoutController& d = *w->document;
    d.addBoxAt({100, 100});
    const std::string pkg = path("figure.layout");
    ASSERT_EQ(d.save(pkg, false, true), 0);
    d.addBoxAt({300, 100});
    answer = 1001; // Cancel
    EXPECT_TRUE(w->refuseQuitApplication());
    EXPECT_TRUE(d.isDirty);
    answer = 1000; // Save
    asked.clear();
    EXPECT_FALSE(w->refuseQuitApplication());
    EXPECT_EQ(asked, std::vector<std::string>{"This layout has been modified."});
    EXPECT_FALSE(d.isDirty);
    messageT ending;
    ending.code = msgTerminating;
    EXPECT_EQ(w->message(&ending), 0);
    EXPECT_EQ(asked.size(), 1u);
    ASSERT_EQ(openLayoutFileWindow(pkg), 0);
    LayoutWindowT* reopened = frontLayoutWindow();
    ASSERT_NE(reopened, nullptr);
    ASSERT_NE(reopened, w);
    EXPECT_EQ(reopened->document->elements.size(), 2u);
    reopened->requestClose();
    w->requestClose();
}

// A layout whose stored window frame is a billion points wide and high (a
// damaged or hostile file) opens in a window that fits the screen, and paints.
TEST_F(LayoutWindows, AHugeStoredWindowFrameOpensFittedToTheScreen)
{
    const std::string pkg = path("frame-huge.layout");
    fs::create_directories(pkg);
    fs::copy_file(std::string(KD_TEST_DATA_DIR) + "/frame-huge.layout/parameters", pkg + "/parameters");
    fs::permissions(pkg + "/parameters", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(openLayoutFileWindow(pkg), 0);
    LayoutWindowT* w = frontLayoutWindow();
    ASSERT_NE(w, nullptr);
    auto* qw = dynamic_cast<kv::qt::QtWindow*>(w->window());
    ASSERT_NE(qw, nullptr);
    QWidget* widget = qw->widget();
    kv::qt::testing::showAndWait(widget);
    const QRect screen = widget->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(widget->frameGeometry())) << widget->frameGeometry().width() << " x "
                                                          << widget->frameGeometry().height();
    const QImage shot = kv::qt::testing::grabWindow(widget);
    EXPECT_LE(shot.width(), screen.width());
    EXPECT_FALSE(shot.isNull());
    widget->close();
}

// A new layout shows its first page, white within the grey around it, ready
// to be filled; the page is one page of the layout.
TEST_F(LayoutWindows, ANewEmptyLayoutShowsItsPage)
{
    KVLayoutFile* w = newLayout();
    ASSERT_NE(w, nullptr);
    LayoutWindowController* c = LayoutWindowController::of(w);
    ASSERT_TRUE(c && c->canvas());
    auto* qw = dynamic_cast<kv::qt::QtWindow*>(w->window());
    ASSERT_NE(qw, nullptr);
    kv::qt::testing::showAndWait(qw->widget());
    LayoutViewNS* canvas = c->canvas();
    const QImage shot = canvas->grab().toImage();
    const double z = canvas->zoom();
    // Inside the page (566 x 813 points at the canvas zoom), away from its edges.
    const QPoint inside(int(100 * z), int(100 * z));
    ASSERT_TRUE(shot.rect().contains(inside)) << shot.width() << " x " << shot.height();
    EXPECT_EQ(shot.pixelColor(inside), QColor(Qt::white));
    qw->widget()->close();
}

// The Window menu lists each layout window by its title: a new layout as
// "untitled", the general window as "Layout" until it is saved, then with
// its package's name.
TEST_F(LayoutWindows, TheWindowMenuListsEachLayoutByItsTitle)
{
    auto entryTitle = [](windowT* w) {
        messageT m;
        m.code = msgWindowMenuEntry;
        EXPECT_EQ(w->message(&m), 0);
        EXPECT_EQ(m.objectRef, w->window());
        const std::string* t = m.object.get("title").asString();
        return t ? *t : std::string();
    };
    KVLayoutFile* fresh = newLayout();
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(fresh->window(), nullptr);
    EXPECT_EQ(fresh->window()->title(), "untitled");
    EXPECT_EQ(entryTitle(fresh), "untitled");
    fresh->requestClose();

    LayoutWindowT* g = generalLayoutWindow();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(entryTitle(g), "Layout");
    g->document->addBoxAt({50, 50});
    ASSERT_EQ(g->document->save(path("listed.layout"), false, true), 0);
    EXPECT_EQ(entryTitle(g), "Layout(listed.layout)");
    g->document->isDirty = false;
    g->document->elements.clear();
    g->requestClose();
}
