// The file chooser on the offscreen Qt platform: a saved layout (a folder
// package) is offered as one document; a plain folder is entered.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>

#include "element/KELVFileOpenPanelNS.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace fs = std::filesystem;

namespace {

QFileDialog* shownDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// Runs the panel in folder; act works on the dialog once its listing shows name.
std::optional<FileOpenPanelChoice> runWith(const std::string& folder, const QString& name,
                                           std::function<void(QFileDialog*, QAbstractItemView*, QModelIndex)> act)
{
    bool acted = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFileDialog* d = shownDialog();
        if (!d || acted)
            return;
        auto* list = d->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        if (!list || !list->model())
            return;
        for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r) {
            const QModelIndex i = list->model()->index(r, 0, list->rootIndex());
            if (i.data().toString() == name) {
                acted = true;
                act(d, list, i);
                return;
            }
        }
    });
    poll.start();
    // Whatever happens, the panel does not stay open.
    QTimer::singleShot(30000, [] {
        if (QFileDialog* d = shownDialog())
            d->reject();
    });
    KELVFileOpenPanel accessory;
    FileOpenPanelRequest q;
    q.startFolder = folder;
    auto choice = runQtFileOpenPanel(accessory, q);
    EXPECT_TRUE(acted) << name.toStdString() << " was not listed";
    return choice;
}

void doubleClick(QAbstractItemView* view, const QModelIndex& i)
{
    view->scrollTo(i);
    const QPoint at = view->visualRect(i).center();
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                           QEvent::MouseButtonRelease}) {
        QMouseEvent e(t, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                      t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &e);
    }
}

} // namespace

TEST(FileOpenPanelQt, APackageIsChosenAsOneDocumentAndAFolderIsEntered)
{
    kv::qt::testing::host();
    kdtest::TempFolder temp;
    const fs::path pkg = temp.dir() / "fig1.layout";
    fs::create_directories(pkg);
    std::ofstream(pkg / "parameters") << "x";
    std::ofstream(pkg / "image.jpeg") << "x";
    fs::create_directories(temp.dir() / "data");
    std::ofstream(temp.dir() / "data" / "cell.tif") << "x";

    // A double click on the package opens it; it is not entered.
    std::optional<FileOpenPanelChoice> c =
        runWith(temp.dir().string(), "fig1.layout", [](QFileDialog*, QAbstractItemView* v, QModelIndex i) {
            doubleClick(v, i);
        });
    ASSERT_TRUE(c);
    EXPECT_EQ(c->paths, std::vector<std::string>{pkg.string()});

    // Its name typed and Open: the same.
    c = runWith(temp.dir().string(), "fig1.layout", [](QFileDialog* d, QAbstractItemView*, QModelIndex) {
        if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(QStringLiteral("fig1.layout"));
        QMetaObject::invokeMethod(d, "accept");
    });
    ASSERT_TRUE(c);
    EXPECT_EQ(c->paths, std::vector<std::string>{pkg.string()});

    // A plain folder is entered: the panel then lists its files.
    c = runWith(temp.dir().string(), "data", [](QFileDialog* d, QAbstractItemView* v, QModelIndex i) {
        doubleClick(v, i);
        QTimer::singleShot(200, d, [d] {
            EXPECT_EQ(d->directory().dirName().toStdString(), "data");
            d->reject();
        });
    });
    EXPECT_FALSE(c);
}
