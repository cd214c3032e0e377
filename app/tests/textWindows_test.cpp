// Text windows of files, note windows and the progress panel.
#include <gtest/gtest.h>

#include <fstream>

#include <QLabel>
#include <QProgressBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextImageFormat>

#include "app/HTMLNoteWindow.h"
#include "app/ProgressPanel.h"
#include "foundation/MyTextEditWindowDeleteOnMouseInGoAway.h"
#include "platform/alertHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

TEST(TextFileWindow, ClosingDestroysItUnlessTheSaveQuestionIsCancelled)
{
    kv::qt::testing::host();
    const std::string path = kdtest::testPath("notes.txt");
    std::ofstream(path) << "a note\n";
    auto& alerts = kv::HeadlessAlertHost::shared();
    alerts.setEcho(false);

    auto* unchanged = new MyTextEditWindowDeleteOnMouseInGoAway;
    ASSERT_EQ(unchanged->readFile(path), 0);
    EXPECT_EQ(unchanged->text(), "a note\n");
    ASSERT_EQ(unchanged->openWindow(windowRect(50, 50, 280, 380), "notes.txt", true), 0);
    EXPECT_TRUE(unchanged->canClose());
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
    ASSERT_FALSE(alive.expired());
    ASSERT_EQ(alerts.records().size(), 1u);
    EXPECT_EQ(alerts.records()[0].request.message, "The content of \"notes.txt\" is not saved.  Save?");
    // Saving writes the text back to its file, then the window goes.
    alerts.pushResponse(kv::kAlertFirstButtonReturn);
    changed->requestClose();
    EXPECT_TRUE(alive.expired());
    std::ifstream in(path);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, "a note\nmore");
    alerts.setEcho(true);
}

TEST(HTMLNoteWindow, ClicksOnAPictureHalveThenRestoreItsHeight)
{
    kv::qt::testing::app();
    HTMLNoteWindow note;
    note.resize(300, 200);
    QTextEdit* view = note.webview();
    EXPECT_FALSE(view->isReadOnly());
    QImage picture(40, 100, QImage::Format_RGB32);
    picture.fill(Qt::red);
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
        c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        return int(c.charFormat().toImageFormat().height());
    };
    const QPoint onPicture = view->cursorRect(QTextCursor(view->document())).center() + QPoint(10, 20);
    note.mouseUpAt(onPicture);
    EXPECT_EQ(heightNow(), 50);
    note.mouseUpAt(onPicture);
    EXPECT_EQ(heightNow(), 100);
}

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
