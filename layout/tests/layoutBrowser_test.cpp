// The lab note's browsers: what the folder and file browsers list, the first
// root, choosing a lab note and moving up, on the offscreen Qt host.
#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "foundation/Pref.h"
#include "layout/LayoutBrowserNS.h"
#include "layout/LayoutWindowController.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> namesOf(KVLayoutBrowserItem& item)
{
    std::set<std::string> out;
    for (const auto& c : item.children())
        out.insert(c->name());
    return out;
}

class LayoutBrowser : public kdtest::TempFolderTest {
protected:
    PrefStore store;
    std::string year;
    void SetUp() override
    {
        kv::qt::testing::host();
        PrefStore::setCurrent(&store);
        year = path("notes/2024");
        fs::create_directories(year + "/sub");
        for (const char* f : {"note.pdf", "other.pdf", ".hidden", "data.tif", "loose.LABNOTE"})
            std::ofstream(year + "/" + f) << "x";
        // Two saved lab notes (packages).
        for (const char* n : {"note.labnote", "second.labnote"}) {
            LayoutController d;
            d.isLabnote = true;
            const kv::CanvasSize size{100, 20};
            const std::string t = n;
            d.addText(&t, nullptr, {40, 40}, &size);
            ASSERT_EQ(d.save(year + "/" + n, true, true), 0);
        }
        fs::remove(year + "/second.pdf"); // the PDF the save keeps beside it
    }
    void TearDown() override { PrefStore::setCurrent(nullptr); }
};

} // namespace

TEST_F(LayoutBrowser, TheBrowsersListFoldersLabNotesAndTheOtherFiles)
{
    KVLayoutBrowserItem dirs;
    dirs.setURL(year, nullptr, true);
    EXPECT_EQ(namesOf(dirs), (std::set<std::string>{"sub", "note.labnote", "second.labnote", "loose.LABNOTE"}));
    KVLayoutBrowserItem files;
    files.setURL(year, nullptr, false);
    // A lab note's own PDF, dot files and lab-note files are left out; another PDF is shown.
    EXPECT_EQ(namesOf(files), (std::set<std::string>{"sub", "note.labnote", "second.labnote", "other.pdf", "data.tif"}));
    KVLayoutBrowserItem* sub = nullptr;
    for (const auto& c : files.children())
        if (c->name() == "sub")
            sub = c.get();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->parent(), &files);
    EXPECT_EQ(sub->root(), &files);
    EXPECT_FALSE(sub->isDirBrowser());
    EXPECT_EQ(files.child(99), nullptr);
    // The listing is kept until the item gets a path again.
    std::ofstream(year + "/new.txt") << "x";
    EXPECT_EQ(namesOf(files).count("new.txt"), 0u);
    files.setURL(year, nullptr, false);
    EXPECT_EQ(namesOf(files).count("new.txt"), 1u);
    // Something that is not a folder lists nothing.
    KVLayoutBrowserItem file;
    file.setURL(year + "/data.tif", nullptr, false);
    EXPECT_EQ(file.numberOfChildren(), 0u);
    EXPECT_EQ(labnoteBrowserRootFor("/notes/2024/note.labnote"), "/notes");
    EXPECT_EQ(labnoteBrowserRootFor("/notes/2024/note.labnote/"), "/notes");
}

TEST_F(LayoutBrowser, ALabNoteWindowBrowsesItsNotebookAndOpensTheChosenNote)
{
    ASSERT_EQ(openLayoutFileWindow(year + "/note.labnote"), 0);
    LayoutWindowT* w = frontLayoutWindow();
    LayoutWindowController* c = LayoutWindowController::of(w);
    ASSERT_NE(c, nullptr);
    LayoutBrowserViewNS* dirs = c->dirBrowser();
    EXPECT_EQ(dirs->browserModel()->root().url(), path("notes"));
    EXPECT_EQ(c->browserPaneWidth(), 150);

    // The year folder cannot be chosen, the other lab note can and opens here.
    LayoutBrowserModelNS* m = dirs->browserModel();
    ASSERT_EQ(m->rowCount(), 1);
    const QModelIndex yearIndex = m->index(0, 0);
    EXPECT_FALSE(m->flags(yearIndex) & Qt::ItemIsSelectable);
    QModelIndex second, note;
    for (int i = 0; i < m->rowCount(yearIndex); ++i) {
        const QModelIndex k = m->index(i, 0, yearIndex);
        if (m->itemOf(k)->name() == "second.labnote")
            second = k;
        if (m->itemOf(k)->name() == "note.labnote")
            note = k;
    }
    ASSERT_TRUE(second.isValid() && note.isValid());
    EXPECT_FALSE(m->hasChildren(second)); // a package is chosen, not opened

    // Choosing the note that is open does not load it again.
    LayoutController* doc = c->layout();
    doc->elements.front()->destRect.x = 77;
    dirs->selectionModel()->select(note, QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(doc->elements.front()->destRect.x, 77);
    EXPECT_EQ(c->fileBrowser()->browserModel()->root().url(), year);

    doc->isDirty = false;
    dirs->selectionModel()->select(second, QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(doc->url(), year + "/second.labnote");
    ASSERT_EQ(doc->elements.size(), 1u);
    auto* t = dynamic_cast<LayoutElementText*>(doc->elements.front().get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text.string(), "second.labnote");
    EXPECT_EQ(w->windowTitle(), "second.labnote");

    // A folder double-clicked becomes the root; a click outside the rows goes up again.
    Q_EMIT dirs->doubleClicked(yearIndex);
    EXPECT_EQ(m->root().url(), year);
    EXPECT_EQ(m->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), "2024");
    c->dirBrowserClicked();
    EXPECT_EQ(m->root().url(), path("notes"));
    c->dirBrowserClicked();
    EXPECT_EQ(m->root().url(), fs::path(path("notes")).parent_path().string());
    doc->isDirty = false;
    w->requestClose();
}

TEST_F(LayoutBrowser, APlainLayoutKeepsTheBrowsersClosedAndTheCollectionToggles)
{
    LayoutController d;
    const kv::CanvasSize size{100, 20};
    const std::string t = "figure";
    d.addText(&t, nullptr, {40, 40}, &size);
    ASSERT_EQ(d.save(path("fig.layout"), false, true), 0);
    ASSERT_EQ(openLayoutFileWindow(path("fig.layout")), 0);
    LayoutWindowT* w = frontLayoutWindow();
    LayoutWindowController* c = LayoutWindowController::of(w);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->browserPaneWidth(), 0);
    w->requestClose();

    // Three uses of the collection item: shown, hidden, shown, the same window.
    KVLayoutCollection* first = toggleLayoutCollection();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->window(), nullptr);
    EXPECT_TRUE(first->window()->isVisible());
    EXPECT_EQ(first->windowTitle(), "collection");
    EXPECT_EQ(toggleLayoutCollection(), first);
    EXPECT_FALSE(first->window()->isVisible());
    toggleLayoutCollection();
    EXPECT_TRUE(first->window()->isVisible());
    first->setVisible(false);
}
