// The save panel's accessory on the offscreen Qt platform: its controls from the
// window file, a suggestion button ending the real file dialog with its name,
// and the scripted panel of batch runs still answering with the accessory made.
#include "element/ViewElOpSaveAs.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>

#include "element/tests/ElOpTestSupport.h"
#include "platform/alertHost.h"
#include "platform/host.h"
#include "platform/panels.h"
#include "platform/status.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtPanelHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

class SaveAsAccessory : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        kv::qt::testing::app();
    }
};

QWidget* widgetOf(ViewElOpSaveAs& a)
{
    auto* v = a.view ? dynamic_cast<kv::qt::QtView*>(a.view->view()) : nullptr;
    return v ? v->widget() : nullptr;
}

TEST_F(SaveAsAccessory, LoadsItsControlsFromTheWindowFile)
{
    int quality = 75;
    ViewElOpSaveAs withQuality(&quality);
    withQuality.compressEnabled = true;
    withQuality.compress = true;
    withQuality.loadView();
    QWidget* w = widgetOf(withQuality);
    ASSERT_NE(w, nullptr);
    // The suggestion buttons answer by their tags.
    EXPECT_EQ(withQuality.view->view()->viewWithTag(2323)->tag(), 2323);
    EXPECT_NE(withQuality.view->view()->viewWithTag(2324), nullptr);
    auto* compress = w->findChild<QCheckBox*>("compress");
    ASSERT_NE(compress, nullptr);
    EXPECT_TRUE(compress->isEnabled());
    EXPECT_TRUE(compress->isChecked());
    EXPECT_EQ(w->findChild<QLineEdit*>("jpegQualityTE")->text(), "75");
    withQuality.autoName = "6D1701.dat";
    withQuality.autoName2 = "run008.dat";
    withQuality.autoName2Hidden = false;
    withQuality.refreshView();
    EXPECT_EQ(w->findChild<QPushButton*>("autoName")->text(), "6D1701.dat");
    EXPECT_EQ(w->findChild<QPushButton*>("autoName2")->text(), "run008.dat");
    EXPECT_FALSE(w->findChild<QPushButton*>("autoName2")->isHidden());

    // Without a quality to set the view ends 4 points left of the quality label.
    ViewElOpSaveAs plain;
    plain.loadView();
    QWidget* p = widgetOf(plain);
    ASSERT_NE(p, nullptr);
    auto* title = p->findChild<QLabel*>("jpegQualityTitle");
    EXPECT_EQ(p->width(), title->x() - 4);
    EXPECT_TRUE(p->findChild<QLineEdit*>("jpegQualityTE")->isHidden());
    EXPECT_FALSE(p->findChild<QCheckBox*>("compress")->isEnabled());
}

// Runs `user` inside the next modal file dialog.
void inNextFileDialog(std::function<void(QFileDialog*)> user)
{
    QTimer::singleShot(50, [user] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        user(d);
    });
}

TEST_F(SaveAsAccessory, SuggestionButtonEndsTheFileDialogWithItsName)
{
    touch(path("run007.dat"));
    TestElement e;
    e.setFilePath(path("run007.dat"));
    kv::qt::QtPanelHost qtPanels;
    kv::PanelHost::setCurrent(&qtPanels);
    bool compress = false;
    int quality = 80;
    ElOpFile chosen;
    // The numbered suggestion, with compression switched on and a new quality.
    inNextFileDialog([](QFileDialog* d) {
        auto* next = d->findChild<QPushButton*>("autoName2");
        ASSERT_NE(next, nullptr);
        EXPECT_TRUE(next->isVisible());
        EXPECT_EQ(next->text(), "run008.dat");
        d->findChild<QCheckBox*>("compress")->setChecked(true);
        d->findChild<QLineEdit*>("jpegQualityTE")->setText("42");
        next->click();
    });
    EXPECT_EQ(e.saveAs(chosen, false, &compress, &quality), 0);
    EXPECT_EQ(chosen.path(), path("run008.dat"));
    EXPECT_TRUE(compress);
    EXPECT_EQ(quality, 42);
    // The dialog moves to a folder whose series goes on further; then the
    // automatic name of the day, in that folder.
    std::filesystem::create_directories(dir / "sub");
    touch(path("sub/run007.dat"));
    touch(path("sub/run008.dat"));
    std::string shown;
    inNextFileDialog([&shown, this](QFileDialog* d) {
        // As a user does: the folder typed into the name field and confirmed.
        auto* field = d->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(field, nullptr);
        field->setText(QString::fromStdString(path("sub")));
        static_cast<QDialog*>(d)->accept();
        EXPECT_EQ(d->directory().absolutePath().toStdString(), path("sub"));
        EXPECT_EQ(d->findChild<QPushButton*>("autoName2")->text(), "run009.dat");
        auto* automatic = d->findChild<QPushButton*>("autoName");
        ASSERT_NE(automatic, nullptr);
        shown = automatic->text().toStdString();
        automatic->click();
    });
    EXPECT_EQ(e.saveAs(chosen, false), 0);
    EXPECT_EQ(shown.size(), std::string("6D1701.dat").size());
    EXPECT_EQ(chosen.path(), path("sub/" + shown));
    // The name field's own name (the data file's, without extension) gets the
    // extension; the dialog does not question the existing file: the append
    // question comes afterwards (Cancel here).
    kv::HeadlessAlertHost alerts;
    alerts.setEcho(false);
    kv::AlertHost* before = kv::AlertHost::setCurrent(&alerts);
    alerts.pushResponse(kv::kAlertSecondButtonReturn);  // Cancel
    inNextFileDialog([](QFileDialog* d) {
        QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
    });
    EXPECT_EQ(e.saveAs(chosen, false), 257);
    EXPECT_EQ(chosen.path(), path("run007.dat"));
    ASSERT_EQ(alerts.records().size(), 1u);
    EXPECT_EQ(alerts.records()[0].request.message, "Appending the data to an existing file.");
    kv::AlertHost::setCurrent(before);
    kv::PanelHost::setCurrent(nullptr);
    // The element keeps its own data file throughout.
    EXPECT_EQ(e.datafile.path(), path("run007.dat"));
}

TEST_F(SaveAsAccessory, ScriptedPanelAnswersWithTheAccessoryMade)
{
    TestElement e;
    e.setFilePath(path("orig.dat"));
    kv::ScriptedPanelHost scripted;
    kv::PanelHost::setCurrent(&scripted);
    scripted.choose(path("typed.dat"));
    ElOpFile chosen;
    EXPECT_EQ(e.saveAs(chosen, true), 0);
    EXPECT_EQ(chosen.path(), path("typed.dat"));
    ASSERT_EQ(scripted.seen().size(), 1u);
    EXPECT_NE(scripted.seen()[0].accessoryView, nullptr);

    // An existing file that is not a data file is refused before any append
    // question, and left as it was.
    {
        std::ofstream out(path("notes.dat"));
        out << "written by another program\n";
    }
    kv::HeadlessAlertHost alerts;
    alerts.setEcho(false);
    kv::AlertHost* before = kv::AlertHost::setCurrent(&alerts);
    scripted.choose(path("notes.dat"));
    EXPECT_EQ(e.saveAs(chosen, true), 266);
    EXPECT_EQ(lastErrorMessage(),
              "\"notes.dat\" is not a whole Kelv Desk data file: nothing was added to it. Choose another file name.");
    EXPECT_TRUE(alerts.records().empty());
    EXPECT_EQ(std::filesystem::file_size(path("notes.dat")), 27u);
    kv::AlertHost::setCurrent(before);
    kv::PanelHost::setCurrent(nullptr);
}

}  // namespace
