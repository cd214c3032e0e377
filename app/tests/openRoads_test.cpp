// The roads by which files reach the dispatcher: drops on a window and File > Open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <fstream>

#include "app/appMenus.h"
#include "app/fileDrops.h"
#include "element/KELVFileOpenPanel.h"
#include "platform/alertHost.h"
#include "platform/host.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

// Exercises two ways of opening documents: an application-wide event filter that hands dropped
// local paths to a callback, and the open command with its panel replaced by a fixed choice. In
// the first test the callback only collects paths, so nothing is loaded. The second goes on to
// real windows and the alerts recorded by the headless host.
TEST(FileDrops, FilesDroppedOnAWindowAreOpenedOneByOne)
{
    QApplication* app = kv::qt::testing::app();
    std::vector<std::string> opened;
    FileDropOpener drops([&](const std::string& p) { opened.push_back(p); });
    app->installEventFilter(&drops);
    QWidget window;
    window.show();
    // A plain QWidget refuses drops by default and the test never enables them, so the filter must
    // be installed before the window is shown.
    EXPECT_TRUE(window.acceptDrops());

    QMimeData files;
    // Three URLs give two paths: the https one is no local file and is skipped, with the order
    // kept.
    files.setUrls({QUrl::fromLocalFile("/data/a.tif"), QUrl("https://example.org/b.tif"),
                   QUrl::fromLocalFile("/data/c.dtf")});
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(drops.eventFilter(&window, &drop));
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(opened, (std::vector<std::string>{"/data/a.tif", "/data/c.dtf"}));

    // a drop of text is not a document
    QMimeData text;
    text.setText("hello");
    QDropEvent other(QPointF(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    EXPECT_FALSE(drops.eventFilter(&window, &other));
    EXPECT_EQ(opened.size(), 2u);
    app->removeEventFilter(&drops);
}

TEST(FileOpenCommand, EachChosenFileOpensAndAFailureDoesNotStopTheOthers)
{
    kv::qt::testing::host();
    kv::qt::testing::NewWindowsClosed openedHere;
    const std::string good = kdtest::testPath("chosen.txt");
    std::ofstream(good) << "notes\n";
    setFileOpenPanelRunner([&](KELVFileOpenPanel&, const FileOpenPanelRequest& q) {
        EXPECT_TRUE(q.offerOpenAsStack);
        // The missing file comes first, so the good one opens only if the loop survives a failure.
        return std::optional<FileOpenPanelChoice>(
            FileOpenPanelChoice{{kdtest::testPath("missing.txt"), good}, {}, false});
    });
    // The alert host is shared, so earlier records would spoil the count of 1 below.
    auto& alerts = kv::HeadlessAlertHost::shared();
    alerts.clear();
    openDocumentsFromPanel();
    bool shown = false;
    for (kv::host::Window* w : kv::host::appWindows())
        shown = shown || w->title() == "chosen.txt";
    EXPECT_TRUE(shown);
    EXPECT_EQ(alerts.records().size(), 1u);  // the missing file's alert
    // The runner is global and captures the local path by reference, so it must not outlive this
    // test.
    setFileOpenPanelRunner(nullptr);
}
