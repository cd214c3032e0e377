// The delegate's own File menu commands: Open, New from the pasteboard's image
// and the segment list.
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <gtest/gtest.h>

#include "app/appMenus.h"
#include "app/kelv_cocoa.h"
#include "app/segmentList.h"
#include "element/KELVFileOpenPanel.h"
#include "foundation/windowT.h"
#include "image/sequence/ConfiguredImage.h"
#include "image/sequence/SeqImage.h"
#include "layout/LayoutWindow.h"
#include "layout/LayoutWindowController.h"
#include "platform/fileIO.h"
#include "platform/testing/kdtest.h"
#include "platform/byteOrder.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

kv::host::MenuItem* fileItem(const std::string& title)
{
    kv::host::Menu* file = mainMenu()->item(1)->submenu();
    for (int i = 0; file && i < file->itemCount(); ++i) {
        kv::host::MenuItem* it = file->item(i);
        if (it->title() == title)
            return it;
        if (kv::host::Menu* sub = it->submenu())
            for (int j = 0; j < sub->itemCount(); ++j)
                if (sub->item(j)->title() == title)
                    return sub->item(j);
    }
    return nullptr;
}

// A data element with a window part that answers the note query with a line per element.
class Record : public ElOp, public windowT {
public:
    int elements = 0;
    int read = 0;
    int readFromDataFile(int mode, int, bool, std::uint8_t*) override
    {
        // Mode 0 starts again at the first element and any other mode steps to the next. With
        // elements = 3, reads 1 to 3 return 0 and the fourth returns 261, which ends the file.
        read = mode == 0 ? 1 : read + 1;
        return read <= elements ? 0 : 261;
    }
    int message(messageT* m) override
    {
        // Only the note query is answered here; all other messages keep the window's usual
        // handling.
        if (m->code != msgLog)
            return windowT::message(m);
        // An element count of 99 marks the record whose second note fails, so its listing stops
        // long before its elements run out.
        if (read == 2 && elements == 99)
            return 256; // a note that fails ends this file's listing
        *reinterpret_cast<std::string*>(m->param1) = datafile.name() + " #" + std::to_string(read) + "\n";
        return 0;
    }
};

} // namespace

TEST(DelegateCommands, OpenItemAndSpokenOpenRunTheOpenPanel)
{
    kv::qt::testing::host();
    int panels = 0;
    // The runner counts its calls in a local of this test, so it has to be removed again at the
    // end. An empty optional stands for a cancelled panel, and nothing is opened.
    setFileOpenPanelRunner([&](KELVFileOpenPanel&, const FileOpenPanelRequest&) {
        ++panels;
        return std::optional<FileOpenPanelChoice>(); // cancelled
    });
    kelv_cocoa::Environment env;
    env.withWindows = false;
    kelv_cocoa d(env);
    buildApplicationMenus();
    kv::host::MenuItem* open = fileItem("Open");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->action(), "openFile:");
    EXPECT_EQ(open->keyEquivalent(), "o");
    d.menuAction(open);
    EXPECT_EQ(panels, 1);
    // The spoken word must reach the same panel as the menu item, so the count goes from 1 to 2.
    d.speechRecognizerDidRecognizeCommand("open");
    EXPECT_EQ(panels, 2);
    setFileOpenPanelRunner(nullptr);
}

TEST(DelegateCommands, NewFromClipboardMakesAnImageNamedClipboard)
{
    kv::qt::testing::host();
    kelv_cocoa::Environment env;
    env.withWindows = false;
    kelv_cocoa d(env);
    buildApplicationMenus();
    kv::host::MenuItem* item = fileItem("from Clipboard");
    ASSERT_NE(item, nullptr);

    // Text on the clipboard is not an image, so the command must leave the list of imported images
    // empty.
    QGuiApplication::clipboard()->setText(QStringLiteral("no image"));
    d.menuAction(item);
    EXPECT_TRUE(d.importedImages().empty());

    QImage colour(3, 2, QImage::Format_RGB32);
    colour.fill(qRgb(10, 20, 30));
    // One pixel differs from the fill so that position is checked as well as colour. At x = 2, y =
    // 1 in an image 3 wide it has index 1 * 3 + 2 = 5, the p[5] read below.
    colour.setPixel(2, 1, qRgb(200, 100, 50));
    QGuiApplication::clipboard()->setImage(colour);
    d.menuAction(item);
    ASSERT_EQ(d.importedImages().size(), 1u);
    SeqImage& im = *d.importedImages()[0];
    EXPECT_EQ(im.title, "clipboard");
    EXPECT_EQ(im.frameCount(), 1);
    // One row per channel in the order red, green, blue: first the fill's value, then that of the
    // odd pixel.
    const int want[3][2] = {{10, 200}, {20, 100}, {30, 50}};
    for (int c = 0; c < 3; ++c) {
        auto* p = static_cast<std::uint8_t*>(im.frameData(0, c, 0, 0));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], want[c][0]) << c;
        EXPECT_EQ(p[5], want[c][1]) << c;
    }
}

TEST(DelegateCommands, NewLayoutAndLabnoteOpenEmptyLayoutWindowsInFront)
{
    kv::qt::testing::host();
    kv::qt::testing::NewWindowsClosed openedHere;
    kdtest::TempFolder temp;
    kelv_cocoa::Environment env;
    env.withWindows = false;
    kelv_cocoa d(env);
    buildApplicationMenus();
    // A front layout window that is not a file window counts as none, so the checks below cannot
    // pass on some other kind of layout window.
    auto frontFileWindow = [] {
        LayoutWindowT* w = frontLayoutWindow();
        return w && w->isFileWindow() ? w : nullptr;
    };

    kv::host::MenuItem* layout = fileItem("Layout");
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->action(), "newLayout:");
    d.menuAction(layout);
    LayoutWindowT* plain = frontFileWindow();
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->document->elements.empty());
    EXPECT_FALSE(plain->document->isLabnote);
    // Closed before the lab note is made, so that the next look at the front window cannot find
    // this one.
    plain->requestClose();

    // A lab note asks for its place at once, as a lab note.
    const std::string place = (temp.dir() / "day 1.labnote").string();
    bool askedAsLabnote = false;
    // The hook is static and captures a local by reference, so it is cleared as soon as the
    // command has returned. Its argument shows whether the panel was asked for a lab note.
    LayoutWindowController::savePanelForTests = [&](bool isLabnote) {
        askedAsLabnote = isLabnote;
        return std::optional<LayoutController::SavePanelChoice>({place, true});
    };
    kv::host::MenuItem* labnote = fileItem("Labnote");
    ASSERT_NE(labnote, nullptr);
    d.menuAction(labnote);
    LayoutWindowController::savePanelForTests = nullptr;
    EXPECT_TRUE(askedAsLabnote);
    LayoutWindowT* note = frontFileWindow();
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->document->isLabnote);
    EXPECT_TRUE(note->document->elements.empty());
    EXPECT_EQ(note->windowTitle(), "day 1.labnote");
    // The package is already on disk although nothing has been added to the note: choosing its
    // place creates it.
    EXPECT_TRUE(kv::isDocumentPackage(place));
    note->requestClose();
}

namespace {
// A configuration window that records how it was shown.
struct ShownConfigWindow : ConfiguredImageConfigWindow {
    // The results are kept in the test's variables because the window is handed over as a
    // unique_ptr and may be gone by the time they are checked.
    bool* creation;
    int* presented;
    ShownConfigWindow(bool* c, int* p) : creation(c), presented(p) {}
    std::array<int, 4> countFields() const override { return {1, 1, 1, 1}; }
    void setCountFields(const std::array<int, 4>&) override {}
    double frameIntervalField() const override { return 1; }
    void setFrameIntervalField(double) override {}
    double zIntervalField() const override { return 1; }
    void setZIntervalField(double) override {}
    void setCreationMode(bool c) override { *creation = c; }
    void reloadOutline() override {}
    void reloadItem(ConfiguredImageElement*) override {}
    void present(bool) override { ++*presented; }
    void close() override {}
};
} // namespace

TEST(DelegateCommands, NewConfiguredImageOpensItsWindowInCreationModeAndCancelDeletesIt)
{
    kv::qt::testing::host();
    kelv_cocoa::Environment env;
    env.withWindows = false;
    kelv_cocoa d(env);
    buildApplicationMenus();
    kv::host::MenuItem* item = fileItem("Configured Image");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->action(), "newConfiguredImage:");

    bool creation = false;
    int presented = 0;
    ConfiguredImageNS* shown = nullptr;
    // makeWindow() and discard() give access to shared hooks; the copies kept here and below
    // restore them at the end, since the replacements refer to locals of this test.
    auto keepMake = ConfiguredImageNS::makeWindow();
    ConfiguredImageNS::makeWindow() = [&](ConfiguredImageNS& cfg) -> std::unique_ptr<ConfiguredImageConfigWindow> {
        shown = &cfg;
        return std::make_unique<ShownConfigWindow>(&creation, &presented);
    };
    ConfiguredImage* discarded = nullptr;
    auto keepDiscard = ConfiguredImage::discard();
    ConfiguredImage::discard() = [&](ConfiguredImage* image) {
        discarded = image;
        // The replacement takes over the whole job of discarding, so it must delete the image
        // itself.
        delete image;
    };
    d.menuAction(item);
    EXPECT_EQ(presented, 1);
    EXPECT_TRUE(creation);
    ASSERT_NE(shown, nullptr);
    // Read before close(), because cancelling deletes the image and shown must not be used
    // afterwards. The comparison that follows looks only at the addresses.
    ConfiguredImage* owner = shown->parent;
    ASSERT_NE(owner, nullptr);
    shown->close();  // Cancel
    EXPECT_EQ(discarded, owner);
    ConfiguredImageNS::makeWindow() = keepMake;
    ConfiguredImage::discard() = keepDiscard;
}

TEST(SegmentList, FileKindsByTypeCodeThenByName)
{
    using kv::segments::FileKind;
    // A matching type code decides the kind whatever the name says: notes.txt with kvAd is ad.
    // With type 0 the extension decides, and there case matters for .dts (CELLS.DTS is none) but
    // RUN.DTA is still ad.
    const std::uint32_t ad = kv::fourCharCode("kvAd"), image = kv::fourCharCode("kvBI");
    struct {
        const char* path;
        std::uint32_t type;
        FileKind kind;
    } cases[] = {
        {"/d/run.dta", 0, FileKind::ad},   {"/d/RUN.DTA", 0, FileKind::ad},
        {"/d/cells.dts", 0, FileKind::image}, {"/d/cells.dtf", 0, FileKind::image},
        {"/d/CELLS.DTS", 0, FileKind::none},  {"/d/CELLS.DTS", image, FileKind::image},
        {"/d/notes.txt", ad, FileKind::ad},   {"/d/notes.txt", 0, FileKind::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv::segments::fileKind(c.path, c.type), c.kind) << c.path << " " << c.type;
}

TEST(SegmentList, OneLinePerElementAndAFailingNoteEndsItsFile)
{
    std::vector<std::string> lines;
    std::vector<kv::segments::FileKind> made;
    kv::segments::ElementMaker make = [&](kv::segments::FileKind kind) -> std::unique_ptr<ElOp> {
        made.push_back(kind);
        auto r = std::make_unique<Record>();
        // The kind has already been pushed, so the size is 1 for the first file, which gets three
        // elements; the second gets 99 and thereby the failing note.
        r->elements = made.size() == 1 ? 3 : 99;
        return r;
    };
    const int n = kv::segments::listSegments({"/d/a.dta", "/d/skip.txt", "/d/b.dts", "/d/none.DTS"}, make,
                                             [&](const std::string& l) { lines.push_back(l); });
    // skip.txt and none.DTS have no kind, so no element is even made for them.
    EXPECT_EQ(made, (std::vector<kv::segments::FileKind>{kv::segments::FileKind::ad, kv::segments::FileKind::image}));
    EXPECT_EQ(lines, (std::vector<std::string>{"a.dta #1\n", "a.dta #2\n", "a.dta #3\n", "b.dts #1\n"}));
    // Counts the lines written, three from a.dta and one from b.dts, not the files or the elements
    // read.
    EXPECT_EQ(n, 4);
}
