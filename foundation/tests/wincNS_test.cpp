// The window controller on the offscreen Qt host, and the shared window messages.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/SlideTextEditNS.h"
#include "foundation/log.h"
#include "foundation/menuT.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtHost.h"
#include "platform/status.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace qtt = kv::qt::testing;

namespace {

// A dialog that records its commands and closes when asked, as closable
// windows do; its answers to chosen codes can be set.
class dialogT : public windowT {
public:
    explicit dialogT(const std::string& nib = "TestDialog") : windowT(nib) {}
    std::vector<long> commands;
    std::vector<std::int64_t> received;
    std::map<std::int64_t, int> answers; // code (or asked-about code of a query) -> answer
    int requests = 0;
    bool closable = true;
    std::string logText;
    bool doCommand(long tag) override
    {
        commands.push_back(tag);
        return true;
    }
    void requestClose() override
    {
        ++requests;
        if (closable)
            close();
    }
    bool canClose() override { return closable; }
    int message(messageT* m) override
    {
        received.push_back(m->code);
        std::int64_t key = m->code == msgMenuQuery ? -m->param1 : m->code;
        auto it = answers.find(key);
        if (it != answers.end())
            return it->second;
        if (m->code == msgLog && !logText.empty()) {
            *reinterpret_cast<std::string*>(m->param1) = logText;
            return statusOK;
        }
        return windowT::message(m);
    }
};

struct recordingDelegate : applicationDelegateT {
    std::vector<std::int64_t> codes;
    int message(messageT* m) override
    {
        codes.push_back(m->code);
        return applicationDelegateT::message(m);
    }
};

struct WincTest : ::testing::Test {
    void SetUp() override
    {
        qtt::host();
        wincNS::setUiDirectory(KD_TEST_DATA_DIR);
        wincNS::installAsDefaultController();
    }
    void TearDown() override
    {
        setWindowControllerFactory(nullptr);
        applicationTerminating = false;
        qtt::pumpEvents();
    }
    static QWidget* widgetOf(windowT& w) { return static_cast<wincNS*>(w.nsWindowController)->widget(); }
};

} // namespace

TEST_F(WincTest, DialogFromAUiFileReachesDoCommandWithTheSender)
{
    dialogT d;
    ASSERT_TRUE(d.hasController());
    QWidget* top = widgetOf(d);
    EXPECT_NE(qobject_cast<QDialog*>(top), nullptr);
    EXPECT_DOUBLE_EQ(d.totalR.s.x, 240);
    d.setVisible(true);
    qtt::pumpEvents();
    auto* ok = top->findChild<QPushButton*>("okButton");
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(d.commands, std::vector<long>{3});
    EXPECT_EQ(d.lastActionSender, d.contentView()->viewWithTag(3));

    auto* edit = top->findChild<QLineEdit*>("value");
    QTest::keyClicks(edit, "5");
    EXPECT_EQ(d.commands.back(), 4); // a text edit counts as an action of its field

    // A button made for the window reports its clicks the same way.
    QPushButton* made = static_cast<wincNS*>(d.nsWindowController)->makeButton(top, "?", {5, 5, 20, 20}, 9);
    EXPECT_EQ(made->geometry(), QRect(5, 95, 20, 20)); // 120 - 5 - 20 from the top
    QTest::mouseClick(made, Qt::LeftButton);
    EXPECT_EQ(d.commands.back(), 9);

    dialogT missing("NoSuchDialog");
    EXPECT_FALSE(missing.hasController());
    EXPECT_EQ(missing.loadNibWindow("../TestDialog"), statusError);
}

// Window files load without the system's Designer plugins (Qt Quick's widget
// would bring Qt Quick, QML and the network library), and the application's
// plugin folders are as they were.
TEST_F(WincTest, WindowFilesLoadWithoutDesignerPlugins)
{
    auto designerPluginMapped = [] {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.find("/designer/") != std::string::npos)
                return true;
        return false;
    };
    const QStringList folders = QCoreApplication::libraryPaths();
    dialogT d;
    ASSERT_TRUE(d.hasController());
    EXPECT_FALSE(designerPluginMapped());
    EXPECT_EQ(QCoreApplication::libraryPaths(), folders);
}

// A window file's slide fields load as slide fields (other classes stay Qt's)
// and report once per edit or slide, not at every key.
TEST_F(WincTest, SlideFieldsFromAUiFileReportAtTheEndOfAnEdit)
{
    dialogT d("TestSlideFields");
    ASSERT_TRUE(d.hasController());
    QWidget* top = widgetOf(d);
    auto* field = dynamic_cast<SlideTextEditNS*>(top->findChild<QLineEdit*>("count"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->geometry(), QRect(20, 20, 60, 22));
    EXPECT_EQ(field->text(), "10");
    auto* plain = top->findChild<QLineEdit*>("plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(dynamic_cast<SlideTextEditNS*>(plain), nullptr);

    field->slideTextEdit()->minValue = 0;
    field->slideTextEdit()->maxValue = 12;
    auto mouse = [&](QEvent::Type type, double y) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(5, y), field->mapToGlobal(QPointF(5, y)), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(field, &e);
    };
    mouse(QEvent::MouseButtonPress, 5);
    mouse(QEvent::MouseMove, -3);  // 3 points above: two steps
    EXPECT_EQ(field->text(), "12");
    mouse(QEvent::MouseMove, -30);
    EXPECT_EQ(field->text(), "12");  // held at the maximum
    EXPECT_TRUE(d.commands.empty());
    mouse(QEvent::MouseButtonRelease, -30);
    EXPECT_EQ(d.commands, std::vector<long>{6});

    d.commands.clear();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "3");
    EXPECT_TRUE(d.commands.empty());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(d.commands, std::vector<long>{6});
    QTest::keyClicks(plain, "1");
    EXPECT_EQ(d.commands.back(), 7);
}

TEST_F(WincTest, CloseBoxAsksTheWindowAndAnswersNo)
{
    dialogT d;
    d.closable = false;
    QPointer<QWidget> top = widgetOf(d);
    qtt::showAndWait(top);
    EXPECT_FALSE(top->close()); // the close box
    EXPECT_EQ(d.requests, 1);
    EXPECT_TRUE(top->isVisible());
    EXPECT_TRUE(d.hasController());

    // A window that agrees closes itself through close().
    d.closable = true;
    top->close();
    EXPECT_EQ(d.requests, 2);
    EXPECT_FALSE(d.hasController());
    qtt::pumpEvents();
    EXPECT_TRUE(top.isNull());

    // While terminating the close box closes at once.
    dialogT e;
    e.closable = false;
    QPointer<QWidget> etop = widgetOf(e);
    qtt::showAndWait(etop);
    applicationTerminating = true;
    EXPECT_TRUE(etop->close());
    EXPECT_EQ(e.requests, 0);
    EXPECT_FALSE(etop->isVisible());
}

TEST_F(WincTest, MenuValidationEnablesOnZeroAnd270Only)
{
    dialogT d;
    windowControllerT* c = d.nsWindowController;
    kv::host::Host* h = kv::host::host();
    std::unique_ptr<kv::host::Menu> menu = h->createMenu("File");
    kv::host::MenuItem* item = menu->addItem("Thing", "menuAction:", "", 12345);
    kv::host::MenuItem* close = menu->addItem("Close", "closeWindow:", "w", 0);
    struct Case {
        int answer;
        bool enabled;
    };
    for (Case k : {Case{0, true}, Case{270, true}, Case{1, false}, Case{256, false}, Case{257, false}}) {
        d.answers[-12345] = k.answer;
        EXPECT_EQ(c->validateMenuItem(item), k.enabled) << k.answer;
    }
    d.closable = true;
    EXPECT_TRUE(c->validateMenuItem(close));
    d.closable = false;
    EXPECT_FALSE(c->validateMenuItem(close));
}

TEST_F(WincTest, BaseWindowAnswersTheMenuQueries)
{
    windowT w("TestDialog");
    ASSERT_TRUE(w.hasController());
    struct Case {
        std::int64_t askedAbout;
        int answer;
    };
    for (Case k : {Case{msgPrint, 0}, Case{msgCopy, 0}, Case{msgCopyThumbnail, 0}, Case{msgWritePdf, 0},
                   Case{msgCopyAsText, 1}, Case{msgExportToExcel, 1}}) {
        messageT q;
        q.code = msgMenuQuery;
        q.param1 = k.askedAbout;
        EXPECT_EQ(w.message(&q), k.answer) << k.askedAbout;
    }
    // Duplicate applies when copy and paste both apply; paste goes unanswered here.
    messageT q;
    q.code = msgMenuQuery;
    q.param1 = msgDuplicate;
    EXPECT_EQ(w.message(&q), 1);
    dialogT d;
    d.answers[-msgPaste] = 0;
    EXPECT_EQ(d.message(&q), 0);

    // Without a controller nothing applies.
    windowT bare;
    q.param1 = msgCopy;
    EXPECT_EQ(bare.message(&q), 1);
    q.param1 = msgWritePdf;
    EXPECT_EQ(bare.message(&q), 1);
}

TEST_F(WincTest, UnhandledCodesTravelToTheDelegateAndAnswer270)
{
    recordingDelegate app;
    setApplicationDelegate(&app);
    dialogT d;
    messageT m;
    m.code = 31999;
    EXPECT_EQ(d.message(&m), statusNotHandled);
    EXPECT_EQ(app.codes, std::vector<std::int64_t>{31999});
    windowT bare; // no controller: 270 without reaching the delegate
    EXPECT_EQ(bare.message(&m), statusNotHandled);
    EXPECT_EQ(app.codes.size(), 1u);
    // 30051 on a hidden window passes on and adds nothing.
    std::vector<windowControllerT*> visible;
    messageT v;
    v.code = msgCollectVisible;
    v.param1 = reinterpret_cast<std::int64_t>(&visible);
    EXPECT_EQ(d.message(&v), statusNotHandled);
    EXPECT_TRUE(visible.empty());
    d.setVisible(true);
    qtt::pumpEvents();
    EXPECT_EQ(d.message(&v), statusOK);
    EXPECT_EQ(visible, std::vector<windowControllerT*>{d.nsWindowController});
    setApplicationDelegate(nullptr);
}

TEST_F(WincTest, BroadcastReachesEachWindowOnceAndSkipsClosedOnes)
{
    // "first" closes c, which comes later in the window list, when it gets the broadcast.
    struct closer : dialogT {
        dialogT* victim = nullptr;
        int message(messageT* m) override
        {
            if (m->code == msgMemoryWarning && victim)
                victim->close();
            return dialogT::message(m);
        }
    };
    dialogT a, b;
    closer first;
    dialogT c;
    first.victim = &c;
    auto count = [](dialogT& d) { return std::count(d.received.begin(), d.received.end(), msgMemoryWarning); };
    messageT m;
    m.code = msgMemoryWarning;
    broadcastMessageRecord(&m);
    EXPECT_EQ(count(a), 1);
    EXPECT_EQ(count(b), 1);
    EXPECT_EQ(count(first), 1);
    EXPECT_EQ(count(c), 0); // closed before its turn

    // From a worker thread the broadcast runs on the main thread and waits.
    std::atomic<bool> done{false};
    std::thread t([&] {
        messageT w;
        w.code = msgMemoryWarning;
        broadcastMessageRecord(&w);
        done = true;
    });
    EXPECT_TRUE(qtt::pumpUntil([&] { return done.load(); }));
    t.join();
    EXPECT_EQ(count(a), 2);

    applicationTerminating = true;
    broadcastMessageRecord(&m);
    EXPECT_EQ(count(a), 2);
}

// Windows opened by a delivery are not in the list the broadcast started with.
TEST_F(WincTest, BroadcastSkipsWindowsOpenedWhileItRuns)
{
    struct opener : dialogT {
        std::vector<std::unique_ptr<dialogT>> opened;
        int message(messageT* m) override
        {
            if (m->code == msgMemoryWarning)
                opened.push_back(std::make_unique<dialogT>());
            return dialogT::message(m);
        }
    };
    opener first, second;
    messageT m;
    m.code = msgMemoryWarning;
    broadcastMessageRecord(&m);
    ASSERT_EQ(first.opened.size(), 1u);
    ASSERT_EQ(second.opened.size(), 1u);
    for (auto* d : {first.opened[0].get(), second.opened[0].get()})
        EXPECT_EQ(std::count(d->received.begin(), d->received.end(), msgMemoryWarning), 0);
    broadcastMessageRecord(&m); // the next broadcast reaches them
    EXPECT_EQ(std::count(first.opened[0]->received.begin(), first.opened[0]->received.end(), msgMemoryWarning), 1);
}

// A window whose controller is gone stays among the program's windows until the
// event loop deletes it; meanwhile it names no owner, so the window list passes
// it over instead of reaching the controller that is gone.
TEST_F(WincTest, AWindowWaitingForDeletionNamesNoOwner)
{
    auto d = std::make_unique<dialogT>();
    QPointer<QWidget> widget = widgetOf(*d);
    QPointer<wincNS> controller = static_cast<wincNS*>(d->nsWindowController);
    kv::host::Window* w = d->nsWindow;
    ASSERT_NE(w, nullptr);
    d.reset();
    ASSERT_TRUE(controller);
    delete controller.data(); // as the event loop does after the close
    ASSERT_TRUE(widget) << "the window goes with the next turn of the event loop";
    EXPECT_EQ(w->owner(), nullptr);
    EXPECT_EQ(windowT::allWindows().count(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(widget);
}

TEST_F(WincTest, PdfOfTheWindowImage)
{
    windowT w("TestDialog");
    kdtest::TempFolder temp;
    std::string path = temp.path("window.pdf");
    messageT m;
    m.code = msgWritePdf;
    EXPECT_EQ(w.message(&m), statusError); // no URL
    {
        std::ofstream old(path);
        old << "old content";
    }
    m.object = kv::Url{"file://" + path};
    EXPECT_EQ(w.message(&m), statusOK);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
    EXPECT_NE(bytes.find("/Count 1"), std::string::npos);

    // A target in a folder that does not exist: the file layer's answer, which
    // says so, and nothing written.
    m.object = kv::Url{"file:///nonexistent-folder/x.pdf"};
    EXPECT_EQ(w.message(&m), kMacFileNotFoundErr);

    windowT bare;
    EXPECT_EQ(bare.message(&m), statusNotHandled); // no image

    // A window whose image cannot be made: 256, and the file there is kept.
    struct blankWindow : windowT {
        using windowT::windowT;
        kv::host::ImageRef makeImage(kv::host::View*) override { return std::make_shared<kv::host::Image>(); }
    } blank("TestDialog");
    {
        std::ofstream old(path);
        old << "old content";
    }
    m.object = kv::Url{"file://" + path};
    EXPECT_EQ(blank.message(&m), statusError);
    std::ifstream kept(path);
    std::string keptText((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(keptText, "old content");
    std::remove(path.c_str());
}

namespace {
struct collectingSink : kv::log::Sink {
    std::string text;
    int shown = 0;
    void write(std::string_view t) override { text += t; }
    void show(bool visible) override { shown += visible ? 1 : 0; }
};
} // namespace

TEST_F(WincTest, LogAppendsTheWindowsTextAndShowsTheLog)
{
    collectingSink sink;
    kv::log::Sink* previous = kv::log::setSink(&sink);
    dialogT d;
    auto* c = static_cast<wincNS*>(d.nsWindowController);
    d.logText = "ROI 1 mean 12.5\n";
    c->log();
    EXPECT_EQ(sink.text, "ROI 1 mean 12.5\n");
    EXPECT_EQ(sink.shown, 1);

    d.logText.clear();
    d.answers[msgLog] = statusOK; // handled, but no text: shows the log only
    c->log();
    EXPECT_EQ(sink.text, "ROI 1 mean 12.5\n");
    EXPECT_EQ(sink.shown, 2);

    d.answers[msgLog] = statusNotHandled;
    c->log();
    EXPECT_EQ(sink.shown, 2);
    kv::log::setSink(previous);
}

TEST_F(WincTest, CopyWithNothingToCopyLeavesTheClipboardAlone)
{
    QGuiApplication::clipboard()->setText("user's text");
    windowT bare; // no controller, no writers
    messageT m;
    m.code = msgCopy;
    EXPECT_EQ(bare.message(&m), statusNotHandled);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "user's text");

    // A window that can give an image ends with only the 100 x 100-point thumbnail.
    windowT w("TestDialog");
    EXPECT_EQ(w.message(&m), statusOK);
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(md, nullptr);
    EXPECT_TRUE(md->hasFormat("image/tiff"));
    EXPECT_FALSE(md->hasText());
}

namespace {
// A window with text to copy; records its wheel and delete calls.
struct textWindow : windowT, pasteboardSourceT {
    using windowT::windowT;
    bool text = true;
    std::vector<std::pair<int, int>> wheel; // axis, delta
    int deletes = 0;
    bool hasTextContent() override { return text; }
    pasteboardSourceT* textContentProvider() override { return this; }
    kv::host::PasteboardWriters pasteboardWriters() override
    {
        return {kv::host::PasteboardWriter::ofText("t\t1.5\n")};
    }
    bool scrollWheel(unsigned, int axis, int delta, double, double) override
    {
        wheel.emplace_back(axis, delta);
        return true;
    }
    bool deleteSelection() override
    {
        ++deletes;
        return true;
    }
};
} // namespace

TEST_F(WincTest, WriteObjectToPasteboardAnswers)
{
    struct emptySource : pasteboardSourceT {
        kv::host::PasteboardWriters pasteboardWriters() override { return {}; }
    } nothing;
    textWindow w("TestDialog");
    QGuiApplication::clipboard()->setText("kept");
    EXPECT_EQ(writeObjectToPasteboard(nullptr), statusNotHandled);
    EXPECT_EQ(writeObjectToPasteboard(&nothing), statusError);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept"); // nothing given: the pasteboard stays
    EXPECT_EQ(writeObjectToPasteboard(&w), statusOK);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "t\t1.5\n");
}

TEST_F(WincTest, CopyAsTextExcelAndLayoutAnswers)
{
    textWindow w("TestDialog");
    messageT m;
    m.code = msgCopyAsText;
    EXPECT_EQ(w.message(&m), statusOK);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "t\t1.5\n");
    messageT q;
    q.code = msgMenuQuery;
    q.param1 = msgExportToExcel;
    // Without an Excel installed the item is greyed; with one, enabled.
    std::unique_ptr<kv::host::Menu> menu(kv::host::host()->createMenu("Export"));
    kv::host::MenuItem* item = menu->addItem("to Excel", "menuAction:", "", msgExportToExcel, 0);
    q.objectRef = item;
    EXPECT_EQ(w.message(&q), 1);
    // No tool tip of its own: the toolkit's default, the item's text.
    EXPECT_EQ(dynamic_cast<kv::qt::QtMenuItem*>(item)->action_()->toolTip().toStdString(), "to Excel");
    int handedOver = 0;
    setExcelBridge([&] { return ++handedOver, 0; });
    EXPECT_EQ(w.message(&q), statusOK);
    m.code = msgExportToExcel;
    EXPECT_EQ(w.message(&m), statusOK);
    EXPECT_EQ(handedOver, 1);
    setExcelBridge(nullptr);
    m.code = msgExportToExcel; // copies the text, then there is no Excel to hand it to
    EXPECT_EQ(w.message(&m), statusNotHandled);

    // Append to Layout on a window that cannot copy: 270, the layout untouched.
    int pastes = 0;
    setFrontLayoutPaste([&](const kv::host::PasteboardWriters&) { ++pastes; });
    windowT bare;
    m.code = msgAppendToLayout;
    EXPECT_EQ(bare.message(&m), statusNotHandled);
    EXPECT_EQ(pastes, 0);
    EXPECT_EQ(w.message(&m), statusOK);
    EXPECT_EQ(pastes, 1);
    setFrontLayoutPaste(nullptr);

    // A thumbnail without an image leaves the pasteboard alone.
    QGuiApplication::clipboard()->setText("kept");
    m.code = msgCopyThumbnail;
    EXPECT_EQ(bare.message(&m), statusNotHandled);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
}

TEST_F(WincTest, WheelAndDeleteKeyReachTheCoreWindow)
{
    textWindow w("TestDialog");
    QWidget* top = widgetOf(w);
    qtt::showAndWait(top);
    // 84 eighths of a degree: 0.7 of a wheel unit, horizontally only.
    QWheelEvent e(QPointF(10, 10), top->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(84, 0), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(top, &e);
    ASSERT_EQ(w.wheel.size(), 1u);
    EXPECT_EQ(w.wheel[0], std::make_pair(0, 0));
    QWheelEvent v(QPointF(10, 10), top->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -360), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(top, &v);
    ASSERT_EQ(w.wheel.size(), 2u);
    EXPECT_EQ(w.wheel[1], std::make_pair(1, -3));

    QTest::keyClick(top, Qt::Key_Delete);
    QTest::keyClick(top, Qt::Key_Backspace);
    EXPECT_EQ(w.deletes, 2);
}
