// Text windows of files, note windows and the progress panel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>
#include <QProgressBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextImageFormat>

#include "app/HTMLNoteWindow.h"
#include "app/ProgressPanel.h"
#include "foundation/MyTextEditWindowDeleteOnMouseInGoAway.h"
#include "foundation/alert.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "platform/alertHost.h"
#include "platform/panels.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

// Drives text file windows, a note window and a progress panel as a user would, and checks what is
// asked, what remains alive and what reaches the disk. The text window tests open a file, edit it,
// queue the answer in the shared headless alert host and only then close, quit or end, since the
// question is answered from that queue. Tests that count questions rely on the host's records
// being cleared beforehand, and they turn its echo back on when done. A weak liveness token tells
// whether a window has destroyed itself; a window that remains is deleted by the test.
TEST(TextFileWindow, ClosingDestroysItUnlessTheSaveQuestionIsCancelled)
{
    kv::qt::testing::host();
    const std::string path = kdtest::testPath("notes.txt");
    std::ofstream(path) << "a note\n";
    auto& alerts = kv::HeadlessAlertHost::shared();
    alerts.setEcho(false);

    // Made with new and not deleted here: an accepted close destroys the object itself, so a local
    // variable would be destroyed twice.
    auto* unchanged = new MyTextEditWindowDeleteOnMouseInGoAway;
    ASSERT_EQ(unchanged->readFile(path), 0);
    EXPECT_EQ(unchanged->text(), "a note\n");
    ASSERT_EQ(unchanged->openWindow(windowRect(50, 50, 280, 380), "notes.txt", true), 0);
    EXPECT_TRUE(unchanged->canClose());
    // Taken while the window lives. After requestClose the pointer may dangle, so only the token
    // can be asked whether the object is gone.
    std::weak_ptr<const void> alive = unchanged->liveness();
    alerts.clear();
    unchanged->requestClose();
    EXPECT_TRUE(alive.expired());
    EXPECT_TRUE(alerts.records().empty());

    auto* changed = new MyTextEditWindowDeleteOnMouseInGoAway;
    ASSERT_EQ(changed->readFile(path), 0);
    ASSERT_EQ(changed->openWindow(windowRect(50, 50, 280, 380), "notes.txt", true), 0);
    changed->appendText("more");
    alive = changed->liveness();
    alerts.pushResponse(kv::kAlertSecondButtonReturn);  // Cancel
    changed->requestClose();
    // An assertion that stops the test, because the second requestClose below would otherwise be
    // called on a destroyed window.
    ASSERT_FALSE(alive.expired());
    ASSERT_EQ(alerts.records().size(), 1u);
    EXPECT_EQ(alerts.records()[0].request.message, "The content of \"notes.txt\" is not saved.  Save?");
    // Saving writes the text back to its file, then the window goes.
    alerts.pushResponse(kAlertSaveReturn);
    changed->requestClose();
    EXPECT_TRUE(alive.expired());
    std::ifstream in(path);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, "a note\nmore");
    alerts.setEcho(true);
}

namespace {
// Binary mode keeps line ends untranslated, so texts compare byte for byte. A file that can't be
// opened gives an empty string, the same as an empty file.
std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
} // namespace

// Every edit of a text file's window marks it changed, and no road out of the
// window drops it unasked: closing asks with Don't Save, Cancel and Save; Quit
// and a request to end that no one made in the program (a signal, the session's
// end) ask with Don't Save and Save, the latter within a time, unanswered
// keeping the file. The file's bytes change only for Save, and then hold what
// the window showed.
TEST(TextFileWindow, EveryEditAsksOnEveryRoadAndOnlySaveWritesTheFile)
{
    kv::qt::testing::host();
    const std::string path = kdtest::testPath("notes.txt");
    const std::string original = "a note\nline two\n";
    auto& alerts = kv::HeadlessAlertHost::shared();
    alerts.setEcho(false);

    using Edit = std::function<void(MyTextEditWindow&, QTextEdit&)>;
    const std::vector<std::pair<const char*, Edit>> edits = {
        {"typing",
         [](MyTextEditWindow&, QTextEdit& e) {
             e.moveCursor(QTextCursor::End);
             QTest::keyClicks(&e, "typed");
         }},
        {"cut",
         [](MyTextEditWindow&, QTextEdit& e) {
             QTextCursor c(e.document());
             // The cursor starts at the beginning of the document, so this selects the first line
             // without its newline. The view takes over the selection only through setTextCursor,
             // as the cursor is a separate object.
             c.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
             e.setTextCursor(c);
             e.cut();
         }},
        {"paste",
         [](MyTextEditWindow&, QTextEdit& e) {
             // Sets its own clipboard text, since the cut edit that runs earlier leaves something
             // else there.
             QApplication::clipboard()->setText("pasted ");
             e.moveCursor(QTextCursor::Start);
             e.paste();
         }},
        {"select all, clear",
         [](MyTextEditWindow& w, QTextEdit&) {
             // The order matters: the first message makes the selection that the second one
             // clears. This edit goes through the window's messages, the others through the view.
             for (std::int64_t code : {msgSelectAll, msgClear}) {
                 messageT m;
                 m.code = code;
                 w.message(&m);
             }
         }},
    };
    const std::vector<std::string> withCancel = {"Don't Save", "Cancel", "Save"};
    const std::vector<std::string> withoutCancel = {"Don't Save", "Save"};
    enum class Road { close, quit, terminate };
    enum class Answer { save, dontSave, cancel, none };
    struct Case {
        const char* name;
        Road road;
        Answer answer;
    };
    // Cancel is tried only on close and no answer only on terminate, because the other questions
    // have no such button or no time limit.
    const Case cases[] = {
        {"close, Save", Road::close, Answer::save},
        {"close, Don't Save", Road::close, Answer::dontSave},
        {"close, Cancel", Road::close, Answer::cancel},
        {"quit, Save", Road::quit, Answer::save},
        {"quit, Don't Save", Road::quit, Answer::dontSave},
        {"terminate, Save", Road::terminate, Answer::save},
        {"terminate, Don't Save", Road::terminate, Answer::dontSave},
        {"terminate, no answer", Road::terminate, Answer::none},
    };
    // Each case on its own: one that fails leaves the others to be checked.
    auto check = [&](const Edit& edit, const Case& c) {
        {
            // The inner block closes the stream, so the text is on disk before readFile. Each case
            // writes the file anew because a Save case before it has changed it.
            std::ofstream(path, std::ios::binary) << original;
        }
        auto* w = new MyTextEditWindowDeleteOnMouseInGoAway;
        ASSERT_EQ(w->readFile(path), 0);
        ASSERT_EQ(w->openWindow(windowRect(50, 50, 280, 380), "notes.txt", true), 0);
        auto* controller = dynamic_cast<wincNS*>(w->controller());
        QTextEdit* view = controller && controller->widget() ? controller->widget()->findChild<QTextEdit*>() : nullptr;
        ASSERT_NE(view, nullptr);
        // Opening must not mark the text changed; otherwise the check after the edit would prove
        // nothing about the edit.
        ASSERT_FALSE(w->isDirty_.load());
        edit(*w, *view);
        // Read before the road is taken, since closing may destroy the view. It must differ from
        // the original, or the check of the file's bytes couldn't tell Save from Don't Save.
        const std::string shown = view->toPlainText().toStdString();
        ASSERT_NE(shown, original);
        EXPECT_TRUE(w->isDirty_.load()) << "the edit marks the text changed";

        alerts.clear();
        const bool twoButtons = c.road != Road::close;
        switch (c.answer) {
        // An answer is a button's position. Without Cancel, Save moves from third place to second,
        // the first button's code plus 1, which in the closing question would mean Cancel.
        case Answer::save: alerts.pushResponse(twoButtons ? kv::kAlertFirstButtonReturn + 1 : kAlertSaveReturn); break;
        case Answer::dontSave: alerts.pushResponse(kAlertDontSaveReturn); break;
        case Answer::cancel: alerts.pushResponse(kAlertCancelReturn); break;
        case Answer::none: break;  // the headless question answers as time running out does
        }
        std::weak_ptr<const void> alive = w->liveness();
        messageT terminating;
        terminating.code = msgTerminating;
        switch (c.road) {
        case Road::close: w->requestClose(); break;
        case Road::quit:
            // A quit first asks whether the window refuses, then sends the terminating message.
            // Both steps run here, and the single record expected below shows that the second
            // doesn't ask again.
            EXPECT_FALSE(controller->refuseQuitApplication());
            w->message(&terminating);
            break;
        case Road::terminate: w->message(&terminating); break;
        }
        ASSERT_EQ(alerts.records().size(), 1u) << "asked once";
        const kv::AlertRequest asked = alerts.records()[0].request;
        EXPECT_EQ(asked.message, "The content of \"notes.txt\" is not saved.  Save?");
        EXPECT_EQ(asked.buttons, twoButtons ? withoutCancel : withCancel);
        EXPECT_EQ(asked.answerWithin > 0, c.road == Road::terminate) << "only no one's request to end has a limit";
        EXPECT_EQ(bytesOf(path), c.answer == Answer::save ? shown : original);
        // Only an accepted close destroys the window. Quit, terminate and a cancelled close leave
        // the object alive, so the test must delete it.
        EXPECT_EQ(alive.expired(), c.road == Road::close && c.answer != Answer::cancel);
        if (!alive.expired()) {
            w->isDirty_ = false;
            delete w;
        }
    };
    for (const auto& [editName, edit] : edits)
        for (const Case& c : cases) {
            // Names the pair in any failure: 4 edits by 8 cases make 32 runs of the same check.
            SCOPED_TRACE(std::string(editName) + ", " + c.name);
            check(edit, c);
        }
    alerts.setEcho(true);
}

// A quit answered Don't Save that another window then refused leaves the
// window open: what is typed afterwards is asked about when the program ends.
TEST(TextFileWindow, EditsAfterAQuitThatDidNotHappenAreAskedAboutAgain)
{
    kv::qt::testing::host();
    const std::string path = kdtest::testPath("notes.txt");
    {
        std::ofstream(path, std::ios::binary) << "a note\n";
    }
    auto& alerts = kv::HeadlessAlertHost::shared();
    alerts.setEcho(false);
    alerts.clear();
    auto* w = new MyTextEditWindowDeleteOnMouseInGoAway;
    ASSERT_EQ(w->readFile(path), 0);
    ASSERT_EQ(w->openWindow(windowRect(50, 50, 280, 380), "notes.txt", true), 0);
    w->appendText("first");
    alerts.pushResponse(kAlertDontSaveReturn);
    EXPECT_FALSE(w->refuseQuitApplication());
    w->appendText(" and more");  // the quit did not happen: the user types on
    alerts.pushResponse(kv::kAlertFirstButtonReturn + 1);  // Save
    messageT terminating;
    terminating.code = msgTerminating;
    w->message(&terminating);
    // One question at the quit and one at the end. The edit between them makes the difference from
    // a quit that goes straight on to terminating, which asks once.
    EXPECT_EQ(alerts.records().size(), 2u);
    // Don't Save left the file alone but kept "first" in the window, so the later Save writes both
    // additions.
    EXPECT_EQ(bytesOf(path), "a note\nfirst and more");
    w->isDirty_ = false;
    delete w;
    alerts.setEcho(true);
}

// A plain text file's window saves plain text under the name typed, which the
// program opens again as the text it showed; Save and Save as leave the
// window titled by the file's whole name.
TEST(TextFileWindow, SaveAndSaveAsWritePlainTextUnderTheNameTypedAndKeepItAsTitle)
{
    kv::qt::testing::host();
    kdtest::TempFolder temp;
    const std::string notes = temp.path("notes.txt"), copy = temp.path("copy.txt");
    std::ofstream(notes, std::ios::binary) << "a note\n";
    kv::ScriptedPanelHost panels;
    // Declared after the panel host it refers to, so it is destroyed first and the host outlives
    // its use as the current one.
    kdtest::UseAsCurrent<kv::PanelHost> panelsInUse{panels};
    auto* w = new MyTextEditWindowDeleteOnMouseInGoAway;
    ASSERT_EQ(w->readFile(notes), 0);
    ASSERT_EQ(w->openWindow(windowRect(50, 50, 280, 380), "notes.txt", true), 0);
    w->appendText("saved");
    w->controller()->performAction("save:");
    EXPECT_EQ(bytesOf(notes), "a note\nsaved");
    EXPECT_EQ(w->window()->title(), "notes.txt");

    w->appendText(" copied");
    // The choice is queued before the action, which takes its answer from the scripted host.
    panels.choose(copy);
    w->controller()->performAction("saveAs:");
    ASSERT_FALSE(panels.seen().empty());
    EXPECT_EQ(panels.seen().back().defaultName, "notes.txt") << "the panel proposes the file's name";
    EXPECT_EQ(panels.seen().back().directory, temp.dir().string()) << "in the file's folder";
    EXPECT_TRUE(std::filesystem::is_regular_file(copy)) << "no package, no extension added";
    EXPECT_FALSE(std::filesystem::exists(copy + ".rtfd"));
    EXPECT_EQ(w->window()->title(), "copy.txt");
    // Save as also moves the window to the new file, not just its title.
    EXPECT_EQ(w->file.pathString('/').value(), copy);
    // Can be a local variable because it is never opened, so no close will destroy it.
    MyTextEditWindowDeleteOnMouseInGoAway reopened;
    ASSERT_EQ(reopened.readFile(copy), 0) << "the program reads back what it wrote";
    EXPECT_EQ(reopened.text(), "a note\nsaved copied");
    EXPECT_EQ(bytesOf(notes), "a note\nsaved") << "the first file stays as it was saved";
    w->isDirty_ = false;
    delete w;
}

// A click halves the picture's height from 100 to 50, and the next one brings back 100. The height
// is read from the document's image format, not from the screen.
TEST(HTMLNoteWindow, ClicksOnAPictureHalveThenRestoreItsHeight)
{
    kv::qt::testing::app();
    HTMLNoteWindow note;
    note.resize(300, 200);
    QTextEdit* view = note.webview();
    EXPECT_FALSE(view->isReadOnly());
    QImage picture(40, 100, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The resource name must match the name set in the image format below, which is how the
    // document finds the picture.
    view->document()->addResource(QTextDocument::ImageResource, QUrl("pic"), picture);
    QTextImageFormat f;
    f.setName("pic");
    f.setWidth(40);
    f.setHeight(100);
    view->textCursor().insertImage(f);
    note.show();
    kv::qt::testing::pumpEvents(20);
    auto heightNow = [&] {
        QTextCursor c(view->document());
        // An inserted image counts as one character. Stepping over it puts the cursor right after
        // it, where charFormat gives the image's own format.
        c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        return int(c.charFormat().toImageFormat().height());
    };
    // The caret rectangle at position 0 stands at the picture's left edge, so the point is moved
    // 10 to the right, within the width of 40.
    const QPoint onPicture = view->cursorRect(QTextCursor(view->document())).center() + QPoint(10, 20);
    note.mouseUpAt(onPicture);
    EXPECT_EQ(heightNow(), 50);
    note.mouseUpAt(onPicture);
    EXPECT_EQ(heightNow(), 100);
}

// Without a host the panel makes its own, 40 wider than the label, so a label of 130 would give a
// host of 170 and a bar of 130. A host passed in becomes 250 wide whatever the label, and with
// false as the last argument no bar is made.
TEST(ProgressPanel, WidthFromTheLabelAloneOrTheHost)
{
    kv::qt::testing::app();
    const QString message = QStringLiteral("Exporting to Excel...");
    ProgressPanel own;
    own.make(nullptr, &message, true);
    ASSERT_TRUE(own.host && own.label && own.bar);
    EXPECT_EQ(own.host->width(), own.label->width() + 40);
    EXPECT_EQ(own.host->height(), 70);
    EXPECT_EQ(own.bar->width(), own.host->width() - 40);
    EXPECT_EQ(own.bar->value(), 0);

    QWidget box;
    ProgressPanel inBox;
    inBox.make(&box, &message, false);
    EXPECT_EQ(box.width(), 250);
    EXPECT_EQ(inBox.bar, nullptr);
    EXPECT_EQ(inBox.label->text(), message);
}
