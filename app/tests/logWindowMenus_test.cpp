// The log window as a user drives it: its menus, the edit keys in its text and
// in a dialog's text field, Print and "a PDF file".
#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QTest>
#include <QAbstractItemView>
#include <QAccessible>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "app/appMenus.h"
#include "foundation/LogWindow.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "platform/host.h"
#include "platform/alertHost.h"
#include "platform/panels.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtPrintDialog.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace fs = std::filesystem;
namespace qtt = kv::qt::testing;

namespace {

std::string readAll(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A PDF whose page carries text: a font and no picture.
void expectTextPdf(const fs::path& p)
{
    std::string pdf = readAll(p);
    ASSERT_EQ(pdf.rfind("%PDF", 0), 0u) << p;
    EXPECT_NE(pdf.find("/Font"), std::string::npos) << "no text on the page";
    EXPECT_EQ(pdf.find("/Subtype /Image"), std::string::npos) << "a picture on the page";
}

struct LogWindowDriven : ::testing::Test {
    kdtest::TempFolder temp;  // a folder of each test's own: the tests may run side by side
    const fs::path& dir = temp.dir();
    kv::ScriptedPanelHost panels;
    kv::PanelHost* previousPanels = nullptr;
    kv::AlertHost* previousAlerts = nullptr;
    std::unique_ptr<LogWindow> log;
    QWidget* top = nullptr;
    QTextEdit* edit = nullptr;

    void SetUp() override
    {
        qtt::host();
        kv::qt::installDialogHost();
        wincNS::installAsDefaultController();
        buildApplicationMenus();
        kv::HeadlessAlertHost::shared().clear();
        kv::HeadlessAlertHost::shared().setEcho(false);
        previousAlerts = kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared());
        previousPanels = kv::PanelHost::setCurrent(&panels);

        log = std::make_unique<LogWindow>();
        log->appendText("first line\nsecond line\n");
        ASSERT_EQ(log->openWindow({100, 100, 300, 200}, "Log", true), 0);
        top = static_cast<kv::qt::QtWindow*>(log->window())->widget();
        edit = top->findChild<QTextEdit*>();
        ASSERT_NE(edit, nullptr);
        qtt::showAndWait(top);
        top->activateWindow();
        edit->setFocus();
        qtt::pumpUntil([&] { return QApplication::activeWindow() == top && edit->hasFocus(); }, 2000);
    }
    void TearDown() override
    {
        log.reset();
        qtt::pumpEvents();
        kv::PanelHost::setCurrent(previousPanels);
        kv::AlertHost::setCurrent(previousAlerts);
    }
    bool isMain() const { return QApplication::activeWindow() == top; }

    // The menu of the menu bar (or its Export submenu), updated as when it opens.
    QMenu* opened(const std::string& title)
    {
        kv::host::Menu* bar = mainMenu();
        kv::host::Menu* found = nullptr;
        for (int i = 0; bar && i < bar->itemCount(); ++i)
            if (bar->item(i)->title() == title)
                found = bar->item(i)->submenu();
        if (title == "Export")
            found = exportSubmenu().nsMenu;
        auto* qm = dynamic_cast<kv::qt::QtMenu*>(found);
        if (!qm)
            return nullptr;
        QMetaObject::invokeMethod(qm->qmenu(), "aboutToShow");
        return qm->qmenu();
    }
    QAction* item(const std::string& menu, const std::string& title)
    {
        QMenu* m = opened(menu);
        for (QAction* a : m ? m->actions() : QList<QAction*>())
            if (a->text().remove('&').toStdString() == title)
                return a;
        return nullptr;
    }
    std::string lastAlert() const
    {
        auto r = kv::HeadlessAlertHost::shared().records();
        return r.empty() ? std::string() : r.back().request.message;
    }
};

} // namespace

TEST_F(LogWindowDriven, AnItemIsEnabledOnlyWhenItsCommandRuns)
{
    if (!isMain())
        GTEST_SKIP() << "the offscreen platform did not activate the window";
    // The program's Excel takes the text; here one that keeps what it was handed.
    std::vector<std::string> handed;
    setExcelBridge([&] {
        handed.push_back(kv::host::host()->generalPasteboard()->text());
        return 0;
    });
    struct BridgeGone {
        ~BridgeGone() { setExcelBridge(nullptr); }
    } bridgeGone;
    struct Row {
        const char* menu;
        const char* title;
        bool enabled;
    };
    const Row rows[] = {
        {"File", "Close", true},
        {"File", "Save", true},
        {"File", "Save as...", false},
        {"File", "Duplicate Data", false},
        {"File", "Print...", true},
        {"Edit", "Select All", true},
        {"Edit", "Log format...", false},
        {"Edit", "Exported image format...", false},
        {"Edit", "Paste Special...", false},
        {"Export", "to Excel", true},
        {"Export", "a PDF file", true},
        {"Export", "text file...", true},
        {"Export", "text to Clipboard", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.menu) + " > " + r.title);
        QAction* a = item(r.menu, r.title);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->isEnabled(), r.enabled);
    }

    // "to Excel" hands the log's text to Excel; the text's own contextual menu
    // offers it the same way.
    item("Export", "to Excel")->trigger();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed.front(), "first line\nsecond line\n");
    std::unique_ptr<QMenu> context = logTextContextMenu(*log, edit, QPoint(5, 5));
    ASSERT_FALSE(context->actions().isEmpty());
    QAction* excel = context->actions().front();
    EXPECT_EQ(excel->text().toStdString(), "to Excel");
    EXPECT_TRUE(excel->isEnabled());
    EXPECT_TRUE(context->actions().value(1)->isSeparator());

    // Select All selects the log's text.
    item("Edit", "Select All")->trigger();
    EXPECT_EQ(edit->textCursor().selectedText().replace(QChar(0x2029), '\n').toStdString(),
              "first line\nsecond line\n");

    // "a PDF file" asks where and writes the text as text.
    panels.choose((dir / "log.pdf").string());
    item("Export", "a PDF file")->trigger();
    ASSERT_EQ(panels.seen().size(), 1u);
    EXPECT_EQ(panels.seen()[0].title, "Export as a PDF file");
    expectTextPdf(dir / "log.pdf");
}

TEST_F(LogWindowDriven, TextToClipboardCopiesTheSelectionElseTheWholeText)
{
    if (!isMain())
        GTEST_SKIP() << "the offscreen platform did not activate the window";
    QClipboard* board = QGuiApplication::clipboard();
    // Nothing selected: the whole text.
    board->setText(QStringLiteral("before"));
    QTextCursor c = edit->textCursor();
    c.clearSelection();
    edit->setTextCursor(c);
    QAction* toClipboard = item("Export", "text to Clipboard");
    ASSERT_NE(toClipboard, nullptr);
    ASSERT_TRUE(toClipboard->isEnabled());
    toClipboard->trigger();
    EXPECT_EQ(board->text().toStdString(), "first line\nsecond line\n");

    // A selection: only the selected characters.
    board->setText(QStringLiteral("before"));
    c.setPosition(6);
    c.setPosition(17, QTextCursor::KeepAnchor);
    edit->setTextCursor(c);
    item("Export", "text to Clipboard")->trigger();
    EXPECT_EQ(board->text().toStdString(), "line\nsecond");

    // An empty log leaves the clipboard as it was.
    log->clear();
    board->setText(QStringLiteral("kept"));
    item("Export", "text to Clipboard")->trigger();
    EXPECT_EQ(board->text().toStdString(), "kept");
}

TEST_F(LogWindowDriven, EditKeysReachTheFocusedTextBeforeTheMenus)
{
    if (!isMain())
        GTEST_SKIP() << "the offscreen platform did not activate the window";
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(edit->textCursor().hasSelection());
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "first line\nsecond line\n");
    // Paste into the log's text at its end.
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    edit->moveCursor(QTextCursor::End);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(log->text(), "first line\nsecond line\npasted");

    // A dialog's text field: select all, copy, replace by a paste.
    QDialog dialog(top);
    auto* field = new QLineEdit(QStringLiteral("name.txt"), &dialog);
    (new QVBoxLayout(&dialog))->addWidget(field);
    qtt::showAndWait(&dialog);
    dialog.activateWindow();
    field->setFocus();
    qtt::pumpUntil([&] { return field->hasFocus(); }, 2000);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(field->selectedText().toStdString(), "name.txt");
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "name.txt");
    QGuiApplication::clipboard()->setText(QStringLiteral("other.txt"));
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->text().toStdString(), "other.txt");
    dialog.close();
}

TEST_F(LogWindowDriven, PrintPutsTheTextOnThePageAsText)
{
    if (!isMain())
        GTEST_SKIP() << "the offscreen platform did not activate the window";
    const fs::path out = dir / "printed.pdf";
    bool answered = false, hadField = false;
    // The print dialog: its file name typed as a user would, then Print.
    std::function<void()> answer = [&] {
        auto* d = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        if (!d) {
            QTimer::singleShot(20, answer);
            return;
        }
        answered = true;
        if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("filename")); name && name->isEnabled()) {
            hadField = true;
            name->setFocus();
            QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(name, QString::fromStdString(out.string()));
        }
        d->accept();
    };
    QTimer::singleShot(0, answer);
    item("File", "Print...")->trigger();
    ASSERT_TRUE(answered);
    if (!hadField)
        GTEST_SKIP() << "the print dialog offers no file to print to here";
    expectTextPdf(out);
}

TEST_F(LogWindowDriven, APopUpListCarriesNoMenuBarWhileItsWindowDoes)
{
    installWindowMenuBars();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* popUp = new QComboBox;
    popUp->addItems({"histogram", "cross correlation"});
    layout->addWidget(popUp);
    qtt::showAndWait(&window);
    EXPECT_NE(window.findChild<QMenuBar*>(QStringLiteral("kd.menuBar"), Qt::FindDirectChildrenOnly), nullptr);
    popUp->showPopup();
    QWidget* list = popUp->view()->window();
    ASSERT_TRUE(qtt::pumpUntil([&] { return list->isVisible(); }, 2000));
    EXPECT_EQ(list->findChild<QMenuBar*>(QStringLiteral("kd.menuBar")), nullptr);
    popUp->hidePopup();

    // Nor does a question or a modal dialog: no command runs from them while they wait.
    QMessageBox box(QMessageBox::Warning, "", "Content of Layout is discarded.", QMessageBox::Ok, &window);
    box.open();
    QDialog modal;
    modal.setLayout(new QVBoxLayout);
    modal.layout()->addWidget(new QLabel("exposure"));
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    qtt::pumpEvents(20);
    for (QWidget* w : {static_cast<QWidget*>(&box), static_cast<QWidget*>(&modal)})
        EXPECT_EQ(w->findChild<QMenuBar*>(QStringLiteral("kd.menuBar"), Qt::FindDirectChildrenOnly), nullptr)
            << w->metaObject()->className();
    modal.hide();
    box.hide();
}

// Every window's menu bar tells the accessibility interface (a screen reader,
// a test driving the program) where its own items are, not where the first
// window's are.
TEST_F(LogWindowDriven, EachMenuBarReportsThePlacesOfItsOwnItems)
{
    installWindowMenuBars();
    QWidget first, second;
    for (QWidget* w : {&first, &second}) {
        auto* layout = new QVBoxLayout(w);
        layout->addWidget(new QLabel("window"));
        w->resize(400, 200);
    }
    first.move(10, 10);
    second.move(500, 400);
    qtt::showAndWait(&first);
    qtt::showAndWait(&second);
    qtt::pumpEvents(20);
    for (QWidget* w : {&first, &second}) {
        auto* bar = w->findChild<QMenuBar*>(QStringLiteral("kd.menuBar"), Qt::FindDirectChildrenOnly);
        ASSERT_NE(bar, nullptr);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(bar);
        ASSERT_NE(a, nullptr);
        const QList<QAction*> items = bar->actions();
        ASSERT_GE(items.size(), 2);
        ASSERT_EQ(a->childCount(), items.size());
        for (int i = 0; i < items.size(); ++i) {
            QAccessibleInterface* item = a->child(i);
            ASSERT_NE(item, nullptr) << i;
            const QRect own = bar->actionGeometry(items[i]);
            EXPECT_EQ(item->rect(), QRect(bar->mapToGlobal(own.topLeft()), own.size()))
                << items[i]->text().toStdString() << (w == &first ? " of the first window" : " of the second");
            EXPECT_EQ(item->text(QAccessible::Name), QString(items[i]->text()).remove('&'));
        }
    }
}

// File > "Page Setup..." (Ctrl+Shift+P) chooses the paper: the print panel
// starts from it, the text's PDF file is written on it, and a cancelled page
// setup keeps the paper chosen before.
TEST_F(LogWindowDriven, PageSetupChoosesThePaperOfPrintsAndPdfFiles)
{
    if (!isMain())
        GTEST_SKIP() << "the offscreen platform did not activate the window";
    const kdtest::KeptValue keptPaper{kv::qt::sharedPageLayout()};
    const kdtest::KeptValue keptSetup{kv::qt::pageSetupDialog()};
    const kdtest::KeptValue keptPrint{kv::qt::printDialog()};
    QAction* shown = item("File", "Page Setup...");
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isEnabled());
    EXPECT_EQ(shown->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    // The item as the application's menu delegate performs it.
    kv::host::MenuItem* setupItem = nullptr;
    for (int i = 0; i < mainMenu()->itemCount(); ++i)
        if (kv::host::Menu* file = mainMenu()->item(i)->submenu(); file && mainMenu()->item(i)->title() == "File")
            for (int k = 0; k < file->itemCount(); ++k)
                if (file->item(k)->title() == "Page Setup...")
                    setupItem = file->item(k);
    ASSERT_NE(setupItem, nullptr);
    EXPECT_EQ(setupItem->action(), "runPageLayout:");

    const QPageLayout a5(QPageSize(QPageSize::A5), QPageLayout::Landscape, QMarginsF(30, 30, 30, 30), QPageLayout::Point);
    int asked = 0;
    kv::qt::pageSetupDialog() = [&](QPrinter& p) {
        ++asked;
        p.setPageLayout(a5);
        return true;
    };
    EXPECT_TRUE(performApplicationAction(setupItem));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(kv::qt::sharedPageLayout().pageSize().id(), QPageSize::A5);
    EXPECT_EQ(kv::qt::sharedPageLayout().orientation(), QPageLayout::Landscape);
    // Cancelled: the paper stays.
    kv::qt::pageSetupDialog() = [&](QPrinter& p) {
        ++asked;
        EXPECT_EQ(p.pageLayout().pageSize().id(), QPageSize::A5) << "the panel shows the paper in use";
        p.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF()));
        return false;
    };
    EXPECT_TRUE(performApplicationAction(setupItem));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(kv::qt::sharedPageLayout().pageSize().id(), QPageSize::A5);

    // Print...: the panel starts from the paper (cancelled here).
    std::optional<QPageLayout> offered;
    kv::qt::printDialog() = [&](QPrinter& p) {
        offered = p.pageLayout();
        return false;
    };
    item("File", "Print...")->trigger();
    ASSERT_TRUE(offered.has_value());
    EXPECT_EQ(offered->pageSize().id(), QPageSize::A5);
    EXPECT_EQ(offered->orientation(), QPageLayout::Landscape);

    // "a PDF file" of the text: its pages are that paper.
    panels.choose((dir / "paper.pdf").string());
    item("Export", "a PDF file")->trigger();
    const std::string info = kdtest::commandOutput("pdfinfo '" + (dir / "paper.pdf").string() + "' 2>&1");
    EXPECT_NE(info.find("Page size:       595 x 420 pts (A5)"), std::string::npos) << info;
}
