#include "platform/qt/qtAlertHost.h"
#include "platform/qt/testing/qtTesting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// Clicks the button with the given text (or, for an empty text, the standard OK
// button) once the alert shows; an alert without that button is closed, so a
// failing test never hangs. The wait ends with the test: an alert that never
// showed leaves no click for a later test's alert.
void clickWhenShown(const QString& text, std::vector<QString>* seen = nullptr)
{
    QTimer::singleShot(20, kv::qt::testing::testScope(), [text, seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return clickWhenShown(text, seen);
        QAbstractButton* target = text.isEmpty() ? box->button(QMessageBox::Ok) : nullptr;
        for (QAbstractButton* b : box->buttons()) {
            if (seen)
                seen->push_back(b->text());
            if (!text.isEmpty() && b->text() == text)
                target = b;
        }
        if (target)
            target->click();
        else
            box->done(-1);
    });
}

TEST(QtAlertHost, ACriticalQuestionShowsTheCautionSignNotTheErrorSign)
{
    kv::qt::testing::app();
    kv::qt::QtAlertHost host;
    kv::AlertRequest alert;
    alert.style = 2;
    alert.message = "Discard cells?";
    alert.secondButton = "Cancel";
    QMessageBox::Icon shown = QMessageBox::NoIcon;
    QTimer::singleShot(20, [&shown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            shown = box->icon();
    });
    clickWhenShown("Cancel");
    EXPECT_EQ(host.runModal(alert), kv::kAlertSecondButtonReturn);
    EXPECT_EQ(shown, QMessageBox::Warning);
}

// A short message under a title: the box is wide enough for the whole title
// and the title bar's buttons, not cut to "N… r".
TEST(QtAlertHost, AShortMessageLeavesRoomForTheWholeTitle)
{
    kv::qt::testing::app();
    kv::qt::QtAlertHost host;
    kv::AlertRequest alert;
    alert.title = "NeuronTracer";
    alert.message = "Vertices: 4\nEdges: 3\nOrigins: 1\nSpines: 3";
    int width = 0, needed = 0;
    QTimer::singleShot(20, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            width = box->width();
            needed = box->fontMetrics().horizontalAdvance(box->windowTitle()) + 150;
        }
    });
    clickWhenShown("");
    host.runModal(alert);
    EXPECT_GE(width, needed);
}

// Acts on the alert once it shows; when it is still up half a second later,
// presses its "Save", so that a key or close box that did nothing fails the
// test as an answer no one gave instead of hanging it. Both waits end with the test.
void actWhenShown(const std::function<void(QMessageBox*)>& act, int saveAfterMs = 500)
{
    QTimer::singleShot(20, kv::qt::testing::testScope(), [act, saveAfterMs] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return actWhenShown(act, saveAfterMs);
        act(box);
        QPointer<QMessageBox> still(box);
        QTimer::singleShot(saveAfterMs, kv::qt::testing::testScope(), [still] {
            if (!still)
                return;
            for (QAbstractButton* b : still->buttons())
                if (b->text() == "Save")
                    return b->click();
            still->done(-1);
        });
    });
}

// A save question's Escape and close box answer Cancel, and Don't Save where
// Cancel is not offered: never Save. Unanswered within its time, the question
// answers its first button.
TEST(QtAlertHost, EscapeAndTheCloseBoxOfASaveQuestionNeverSave)
{
    kv::qt::testing::app();
    kv::qt::QtAlertHost host;
    const std::vector<std::string> withCancel = {"Don't Save", "Cancel", "Save"};
    const std::vector<std::string> withoutCancel = {"Don't Save", "Save"};
    const struct {
        const char* name;
        const std::vector<std::string>* buttons;
        std::function<void(QMessageBox*)> act;
        long response;
    } cases[] = {
        {"Escape with Cancel", &withCancel, [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); },
         kv::kAlertFirstButtonReturn + 1},
        {"close box with Cancel", &withCancel, [](QMessageBox* b) { b->close(); }, kv::kAlertFirstButtonReturn + 1},
        {"Escape without Cancel", &withoutCancel, [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); },
         kv::kAlertFirstButtonReturn},
        {"close box without Cancel", &withoutCancel, [](QMessageBox* b) { b->close(); },
         kv::kAlertFirstButtonReturn},
    };
    for (const auto& c : cases) {
        kv::AlertRequest alert;
        alert.message = "The content of \"notes.txt\" is not saved.  Save?";
        alert.buttons = *c.buttons;
        actWhenShown(c.act);
        EXPECT_EQ(host.runModal(alert), c.response) << c.name;
    }
    kv::AlertRequest unanswered;
    unanswered.message = "The content of \"notes.txt\" is not saved.  Save?";
    unanswered.buttons = withoutCancel;
    unanswered.answerWithin = 0.05;
    actWhenShown([](QMessageBox*) {}, 3000);
    EXPECT_EQ(host.runModal(unanswered), kv::kAlertFirstButtonReturn) << "Don't Save when no one answers";
}

// Installed again after another alert host took its place (a headless one for
// a quiet stretch), the program's alerts show as boxes again.
// The window in front, over which a question stands, goes while the question
// waits (the about panel goes at the next press anywhere, the press on the
// question too): the question does not go with it, nor take the program: it
// is asked again, and the answer given to it then is the one answered.
TEST(QtAlertHost, AQuestionWhoseWindowGoesWhileItWaitsIsAskedAgain)
{
    kv::qt::testing::app();
    kv::qt::QtAlertHost host;
    auto* front = new QWidget;
    front->setWindowTitle("About");
    front->show();
    QApplication::setActiveWindow(front);
    kv::AlertRequest alert;
    alert.message = "The content of \"notes.txt\" is not saved.  Save?";
    alert.buttons = {"Save", "Don't Save"};
    int shown = 0;
    QTimer::singleShot(20, [&] {
        if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            ++shown;
        front->deleteLater();  // the press that closes the panel
        QTimer::singleShot(10, [&] {
            if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                ++shown;
            clickWhenShown("Don't Save");
        });
    });
    EXPECT_EQ(host.runModal(alert), kv::kAlertFirstButtonReturn + 1);
    EXPECT_EQ(shown, 2) << "asked once, then again once its window had gone";
}

TEST(QtAlertHost, InstalledAgainItTakesBackThePlaceOfAnother)
{
    kv::qt::testing::app();
    kv::qt::installQtAlertHost();
    kv::AlertHost& qtAlerts = kv::AlertHost::current();
    EXPECT_NE(dynamic_cast<kv::qt::QtAlertHost*>(&qtAlerts), nullptr);
    kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared());
    kv::qt::installQtAlertHost();
    EXPECT_EQ(&kv::AlertHost::current(), &qtAlerts);
}

TEST(QtAlertHost, ButtonsAndResponses)
{
    kv::qt::testing::app();
    kv::qt::QtAlertHost host;
    kv::AlertRequest alert;
    alert.message = "Discard changes?";
    alert.secondButton = "Cancel";
    std::vector<QString> seen;
    clickWhenShown("Cancel", &seen);
    EXPECT_EQ(host.runModal(alert), kv::kAlertSecondButtonReturn);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0] == "Ok" || seen[1] == "Ok");
    clickWhenShown("Ok");
    EXPECT_EQ(host.runModal(alert), kv::kAlertFirstButtonReturn);

    kv::AlertRequest single;
    single.message = "Done.";
    seen.clear();
    clickWhenShown(QString(), &seen);
    EXPECT_EQ(host.runModal(single), kv::kAlertFirstButtonReturn);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(QtAlertHost, HelpOpensThePageAndKeepsTheAlert)
{
    kv::qt::testing::app();
    kv::qt::QtAlertHost host;
    int helped = 0;
    kv::AlertRequest alert;
    alert.message = "With help";
    alert.helpPage = "general.html";
    alert.help = [&] {
        ++helped;
        clickWhenShown(QString());
    };
    QTimer::singleShot(20, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->button(QMessageBox::Help))
            box->button(QMessageBox::Help)->click();
        else if (box)
            box->done(-1);
    });
    EXPECT_EQ(host.runModal(alert), kv::kAlertFirstButtonReturn);
    EXPECT_EQ(helped, 1);
}

} // namespace

#include "platform/qt/qtHost.h"
#include "platform/qt/qtPanelHost.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QFileInfo>

namespace {

TEST(QtPanelHost, SavePanelAnswersTheChosenPathOrCancel)
{
    kv::qt::testing::app();
    kv::PanelOptions o;
    o.allowedTypes = {{"nii.gz", "gzip"}, {"tif", ""}};
    o.defaultName = "out.tif";
    o.directory = QDir::tempPath().toStdString();
    EXPECT_EQ(kv::qt::nameFiltersFor(o), QStringList{"*.nii.gz *.tif"});
    kv::qt::QtPanelHost host;
    auto answer = [](bool accept) {
        QTimer::singleShot(50, [accept] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (d && accept)
                QMetaObject::invokeMethod(d, "accept");
            else if (d)
                d->reject();
        });
    };
    answer(false);
    EXPECT_FALSE(host.runPanel(o).has_value());
    answer(true);
    auto chosen = host.runPanel(o);
    ASSERT_TRUE(chosen.has_value());
    ASSERT_EQ(chosen->size(), 1u);
    EXPECT_NE(chosen->front().find("out.tif"), std::string::npos);
}

// A save panel answers a name of a type it allows: a name typed with another
// extension gets the first allowed one, as one typed without any does.
TEST(QtPanelHost, SavePanelNamesCarryAnAllowedExtension)
{
    kv::qt::testing::app();
    kv::qt::QtPanelHost host;
    const struct {
        std::vector<kv::ContentType> allowed;
        const char* typed;
        const char* answered;
    } cases[] = {
        {{{"jpeg", ""}}, "hopper.tif", "hopper.tif.jpeg"},
        {{{"jpeg", ""}}, "hopper.JPEG", "hopper.JPEG"},
        {{{"jpeg", ""}}, "hopper", "hopper.jpeg"},
        {{{"pdf", ""}}, "fig1.layout", "fig1.layout.pdf"},
        {{{"nii.gz", "gzip"}, {"tif", ""}}, "brain.nii.gz", "brain.nii.gz"},
    };
    for (const auto& c : cases) {
        kv::PanelOptions o;
        o.allowedTypes = c.allowed;
        o.defaultName = c.typed;
        o.directory = QDir::tempPath().toStdString();
        QTimer::singleShot(50, [] {
            if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
                QMetaObject::invokeMethod(d, "accept");
        });
        const auto chosen = host.runPanel(o);
        ASSERT_TRUE(chosen.has_value()) << c.typed;
        EXPECT_EQ(QFileInfo(QString::fromStdString(chosen->front())).fileName().toStdString(), c.answered);
    }
}

// The panel's message heads it, above the folder and the list: under the name
// and type fields it read as a stray label.
TEST(QtPanelHost, SavePanelMessageHeadsThePanel)
{
    kv::qt::testing::app();
    kv::qt::QtPanelHost host;
    kv::PanelOptions o;
    o.title = "Export Image data";
    o.message = "File name?";
    o.allowedTypes = {{"tif", ""}};
    o.defaultName = "cell.tif";
    o.directory = QDir::tempPath().toStdString();
    int messageY = -1, lookInY = -1, nameY = -1, labels = 0;
    QTimer::singleShot(50, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        for (QLabel* l : d->findChildren<QLabel*>())
            if (l->text() == "File name?" && l->isVisible()) {
                ++labels;
                messageY = l->mapTo(d, QPoint(0, 0)).y();
            }
        if (auto* look = d->findChild<QWidget*>("lookInCombo"))
            lookInY = look->mapTo(d, QPoint(0, 0)).y();
        if (auto* name = d->findChild<QWidget*>("fileNameEdit"))
            nameY = name->mapTo(d, QPoint(0, 0)).y();
        d->reject();
    });
    EXPECT_FALSE(host.runPanel(o).has_value());
    EXPECT_EQ(labels, 1);
    ASSERT_GE(lookInY, 0);
    ASSERT_GE(nameY, 0);
    EXPECT_LT(messageY, lookInY);
    EXPECT_LT(messageY, nameY);
}

// Saving onto an existing file asks whether to replace it only when the format
// the name ends up with replaces the file; a format that adds to the file (the
// program's data file of many packets) keeps its records and asks nothing.
TEST(QtPanelHost, SavePanelAsksToReplaceOnlyForAFormatThatReplaces)
{
    kv::qt::testing::app();
    kv::qt::QtPanelHost host;
    const QString folder = QDir::tempPath() + "/kd-replace-question";
    QDir().mkpath(folder);
    for (const char* name : {"old.dtf", "old.tif"}) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const struct {
        const char* typed;
        int filter;  // the format chosen in the panel
        bool asked;
    } cases[] = {
        {"old.dtf", 0, false},  // adds a packet: nothing to replace
        {"old", 0, false},      // gets .dtf from the chosen format
        {"old.tif", 1, true},   // a TIFF replaces the file
        {"old", 1, true},
        {"new.tif", 1, false},  // no file there yet
    };
    for (const auto& c : cases) {
        kv::PanelOptions o;
        o.saveFormats = {{"Data", {"dtf"}, true}, {"TIFF", {"tif"}, false}};
        o.defaultName = c.typed;
        o.directory = folder.toStdString();
        bool asked = false;
        // The case's timers go with it: the answer to a question that was not
        // asked does not press a button of a later case's or test's alert.
        QObject caseScope;
        QTimer::singleShot(50, &caseScope, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!d)
                return;
            const QString filter = d->nameFilters().at(c.filter);
            d->selectNameFilter(filter);
            d->filterSelected(filter);  // as the user's choice of it sends
            d->selectFile(c.typed);
            QTimer::singleShot(50, &caseScope, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    asked = true;
                    box->button(QMessageBox::Yes)->click();
                }
            });
            QMetaObject::invokeMethod(d, "accept");
        });
        const auto chosen = host.runPanel(o);
        ASSERT_TRUE(chosen.has_value()) << c.typed;
        EXPECT_EQ(asked, c.asked) << c.typed << " as format " << c.filter;
    }
    QDir(folder).removeRecursively();
}

// A save panel of one format that replaces its file asks to replace the file
// it hands back (the typed name with the format's extension added), named in
// the question, and only when that file is there: "tl16.tif" typed in the PDF
// panel asks about "tl16.tif.pdf", never about the image beside it. A panel
// given only the types it allows hands names back the same way, and asks the
// same way.
TEST(QtPanelHost, SavePanelOfOneFormatAsksAboutTheFileItWrites)
{
    kv::qt::testing::app();
    kv::qt::QtPanelHost host;
    const QString folder = QDir::tempPath() + "/kd-replace-allowed";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (const char* name : {"tl16.tif", "old.pdf", "shown.tif.pdf"}) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const struct {
        const char* typed;
        const char* question;  // the file named, or none asked about
        const char* answered;
    } cases[] = {
        {"tl16.tif", nullptr, "tl16.tif.pdf"},
        {"tl16.pdf", nullptr, "tl16.pdf"},
        {"old.pdf", "old.pdf", "old.pdf"},
        {"old", "old.pdf", "old.pdf"},
        {"shown.tif", "shown.tif.pdf", "shown.tif.pdf"},
    };
    for (const bool byAllowedTypes : {false, true})
    for (const auto& c : cases) {
        SCOPED_TRACE(byAllowedTypes ? "allowed types" : "a format");
        kv::PanelOptions o;
        o.isOpenPanel = false;
        if (byAllowedTypes)
            o.allowedTypes = {{"pdf", ""}};
        else
            o.saveFormats = {{"PDF", {"pdf"}, false}};
        o.defaultName = c.typed;
        o.directory = folder.toStdString();
        QString question;
        QObject caseScope;  // the case's timers go with it, as above
        QTimer::singleShot(50, &caseScope, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!d)
                return;
            QTimer::singleShot(50, &caseScope, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    question = box->text();
                    box->button(QMessageBox::Yes)->click();
                }
            });
            QMetaObject::invokeMethod(d, "accept");
        });
        const auto chosen = host.runPanel(o);
        ASSERT_TRUE(chosen.has_value()) << c.typed;
        EXPECT_EQ(QFileInfo(QString::fromStdString(chosen->front())).fileName().toStdString(), c.answered);
        if (c.question)
            EXPECT_EQ(question.toStdString(), std::string(c.question) + " already exists.\nDo you want to replace it?")
                << c.typed;
        else
            EXPECT_TRUE(question.isEmpty()) << c.typed << ": " << question.toStdString();
    }
    QDir(folder).removeRecursively();
}

// A save panel that carries an accessory as tall as the program's export options
// still shows a dozen names of its folder, on a screen of a laptop's height.
TEST(QtPanelHost, ASavePanelWithAnAccessoryShowsADozenNames)
{
    kv::qt::testing::app();
    kv::qt::QtPanelHost host;
    QWidget accessory;
    accessory.setMinimumSize(560, 290);
    kv::PanelOptions o;
    o.accessoryView = kv::qt::QtView::of(&accessory);
    o.defaultName = "out.tif";
    o.directory = QDir::tempPath().toStdString();
    int listHeight = 0, rowHeight = 0, headHeight = 0;
    QRect panel, screen;
    QTimer::singleShot(100, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        for (const char* name : {"listView", "treeView"})
            if (auto* list = d->findChild<QAbstractItemView*>(name); list && list->isVisible()) {
                listHeight = list->viewport()->height();
                rowHeight = list->fontMetrics().height();
                // The column heads stay one row high.
                if (auto* tree = qobject_cast<QTreeView*>(list))
                    headHeight = tree->header()->height();
            }
        panel = d->frameGeometry();
        screen = d->screen()->availableGeometry();
        d->reject();
    });
    EXPECT_FALSE(host.runPanel(o).has_value());
    EXPECT_GE(listHeight, 10 * rowHeight);
    EXPECT_LE(headHeight, 2 * rowHeight);
    EXPECT_TRUE(screen.contains(panel)) << panel.height() << " high on a screen of " << screen.height();
}

// A panel asked for from a modal dialog belongs to it, so it opens over the dialog.
TEST(QtPanelHost, APanelFromADialogOpensOverIt)
{
    kv::qt::testing::app();
    QDialog dialog;
    dialog.setObjectName("asking");
    kv::qt::QtPanelHost host;
    kv::PanelOptions o;
    o.isOpenPanel = true;
    o.directory = QDir::tempPath().toStdString();
    QWidget* parentOfPanel = nullptr;
    QTimer::singleShot(0, &dialog, [&] {
        QTimer::singleShot(50, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            parentOfPanel = d ? d->parentWidget() : nullptr;
            if (d)
                d->reject();
        });
        host.runPanel(o);
        dialog.accept();
    });
    dialog.exec();
    EXPECT_EQ(parentOfPanel, &dialog);
}

} // namespace

#include "platform/cancel.h"
#include "platform/qt/qtCancelKeys.h"

#include <QTest>
#include <QWidget>

namespace {

TEST(QtCancelKeys, CtrlPeriodAndEscapeHoldTheCancelRequest)
{
    kv::qt::testing::app();
    kv::qt::installCancelKeys();
    QWidget w;
    kv::qt::testing::showAndWait(&w);
    kv::setCancelRequested(false);
    QTest::keyPress(&w, Qt::Key_Period, Qt::ControlModifier);
    EXPECT_TRUE(kv::cancelRequested());
    QTest::keyRelease(&w, Qt::Key_Period, Qt::ControlModifier);
    EXPECT_FALSE(kv::cancelRequested());
    QTest::keyPress(&w, Qt::Key_Period);
    EXPECT_FALSE(kv::cancelRequested());
    QTest::keyPress(&w, Qt::Key_Escape);
    EXPECT_TRUE(kv::cancelRequested());
    QTest::keyRelease(&w, Qt::Key_Escape);
    EXPECT_FALSE(kv::cancelRequested());
}

TEST(QtCancelKeys, TheRequestEndsWhateverOrderTheKeysAreLetGoInAndWhenTheFocusMoves)
{
    kv::qt::testing::app();
    kv::qt::installCancelKeys();
    QWidget w, other;
    kv::qt::testing::showAndWait(&w);
    // Control let go first: the release of '.' carries no Control.
    kv::setCancelRequested(false);
    QTest::keyPress(&w, Qt::Key_Period, Qt::ControlModifier);
    ASSERT_TRUE(kv::cancelRequested());
    QTest::keyRelease(&w, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_FALSE(kv::cancelRequested());
    QTest::keyPress(&w, Qt::Key_Period, Qt::ControlModifier);
    QTest::keyRelease(&w, Qt::Key_Period, Qt::NoModifier);
    EXPECT_FALSE(kv::cancelRequested());
    // The key closed the window that had the focus: the release goes elsewhere.
    QTest::keyPress(&w, Qt::Key_Escape);
    ASSERT_TRUE(kv::cancelRequested());
    kv::qt::testing::showAndWait(&other);
    other.activateWindow();
    w.hide();
    kv::qt::testing::pumpUntil([] { return !kv::cancelRequested(); }, 2000);
    EXPECT_FALSE(kv::cancelRequested());
    kv::setCancelRequested(false);
}

} // namespace

namespace {

TEST(QtAlertHost, SheetAnswersThroughItsCompletion)
{
    kv::qt::testing::app();
    kv::qt::QtAlertHost host;
    kv::AlertRequest alert;
    alert.message = "Save changes?";
    alert.secondButton = "Don't Save";
    alert.helpPage = "general.html";
    int helped = 0;
    alert.help = [&] { ++helped; };
    long response = 0;
    host.beginSheet(alert, nullptr, [&](long r) { response = r; });
    auto press = [](QMessageBox::StandardButton which, const QString& text) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            QAbstractButton* b = which != QMessageBox::NoButton ? box->button(which) : nullptr;
            for (QAbstractButton* c : box->buttons())
                if (!b && c->text() == text)
                    b = c;
            if (b) {
                b->click();
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return press(QMessageBox::Help, QString()); }));
    EXPECT_EQ(helped, 1);
    EXPECT_EQ(response, 0);
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return press(QMessageBox::NoButton, "Don't Save"); }));
    EXPECT_EQ(response, kv::kAlertSecondButtonReturn);
}

} // namespace

// The program writes its prompts' line breaks as "\r"; the text dialog shows
// them as line breaks (a space in their place ran the lines together).
TEST(QtTextDialog, APromptsLineBreaksAreShownAndTheAnswerComesBack)
{
    kv::qt::testing::app();
    const struct {
        const char* prompt;
        const char* shown;
    } cases[] = {
        {"Name of IP address of the slave PC?\r(IP address is displayed in the PC)",
         "Name of IP address of the slave PC?\n(IP address is displayed in the PC)"},
        {"one\r\ntwo\rthree\n", "one\ntwo\nthree\n"},
        {"no break", "no break"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv::qt::promptText(c.prompt).toStdString(), c.shown) << c.prompt;

    QString label, proposed;
    auto answer = [&](bool accept) {
        QTimer::singleShot(20, [&, accept] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            label = dialog->labelText();
            proposed = dialog->textValue();
            dialog->setTextValue(QStringLiteral("10.0.0.2"));
            accept ? dialog->accept() : dialog->reject();
        });
    };
    answer(true);
    EXPECT_EQ(kv::qt::askText(nullptr, QStringLiteral("Kelv Desk"), cases[0].prompt, "127.0.0.1"),
              std::optional<std::string>("10.0.0.2"));
    EXPECT_EQ(label.toStdString(), cases[0].shown);
    EXPECT_EQ(proposed.toStdString(), "127.0.0.1");
    answer(false);
    EXPECT_EQ(kv::qt::askText(nullptr, QString(), "Cancel me", ""), std::nullopt);
}
