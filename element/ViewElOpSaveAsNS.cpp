// The save panel's accessory on Qt: the controls of "ViewElOpSaveAs" (the
// compress check box, the two suggestion buttons, the JPEG quality field and its
// label), bound to the accessory's logic. Once the panel shows it, the accessory
// acts as the panel's delegate: it follows the panel's folder, keeps the panel
// from questioning an existing file (appending is asked afterwards) and ends the
// panel with a suggestion button's code.
#include "element/ViewElOpSaveAs.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <cstdlib>

#include "foundation/wincNS.h"
#include "platform/dispatch.h"
#include "platform/qt/qtHost.h"

namespace {

class ViewElOpSaveAsNS : public QObject, public ViewElOpSaveAsView {
public:
    ViewElOpSaveAsNS(ViewElOpSaveAs& accessory, QWidget* view) : a_(accessory), view_(view) {}
    ~ViewElOpSaveAsNS() override { delete view_.data(); }

    // Finds the controls and shows the accessory's state; false when the file lacks one.
    bool loadView()
    {
        compress_ = view_->findChild<QCheckBox*>("compress");
        autoName_ = view_->findChild<QPushButton*>("autoName");
        autoName2_ = view_->findChild<QPushButton*>("autoName2");
        jpegQualityTE_ = view_->findChild<QLineEdit*>("jpegQualityTE");
        jpegQualityTitle_ = view_->findChild<QLabel*>("jpegQualityTitle");
        if (!compress_ || !autoName_ || !autoName2_ || !jpegQualityTE_ || !jpegQualityTitle_)
            return false;
        compress_->setEnabled(a_.compressEnabled);
        compress_->setChecked(a_.compress);
        if (a_.showsJpegQuality()) {
            jpegQualityTE_->setText(QString::number(a_.jpegQualityValue));
        } else {
            // Without a quality to set the view ends 4 points left of its label.
            jpegQualityTE_->hide();
            jpegQualityTitle_->hide();
            view_->resize(jpegQualityTitle_->x() - 4, view_->height());
        }
        // The controls are placed by hand: the panel's layout keeps this size.
        view_->setMinimumSize(view_->size());
        for (QPushButton* b : {autoName_.data(), autoName2_.data()})
            QObject::connect(b, &QPushButton::clicked, this, [this, b] { clicked(b); });
        view_->installEventFilter(this);
        showAutoNames();
        return true;
    }

    kv::host::View* view() override { return view_ ? kv::qt::QtView::of(view_) : nullptr; }

    void showAutoNames() override
    {
        if (!autoName_ || !autoName2_)
            return;
        autoName_->setText(QString::fromStdString(a_.autoName));
        // No free name of the day: nothing to choose.
        autoName_->setEnabled(!a_.autoName.empty());
        autoName2_->setText(QString::fromStdString(a_.autoName2));
        autoName2_->setHidden(a_.autoName2Hidden);
    }

    int endCode() const override { return endCode_; }
    std::string endFolder() const override { return endFolder_; }

    void takeValues() override
    {
        if (compress_)
            a_.compress = compress_->isChecked();
        if (jpegQualityTE_ && a_.showsJpegQuality())
            a_.jpegQualityValue = int(std::strtol(jpegQualityTE_->text().toUtf8().constData(), nullptr, 10));
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == view_ && e->type() == QEvent::Show)
            attach();
        return false;
    }

private:
    // Becomes the delegate of the panel that shows the view.
    void attach()
    {
        auto* panel = qobject_cast<QFileDialog*>(view_->window());
        if (!panel || panel == panel_)
            return;
        panel_ = panel;
        endCode_ = 0;
        panel->setOption(QFileDialog::DontConfirmOverwrite, true);
        lastTyped_ = typedName();
        // Every move of the dialog to another folder (typed, clicked, from the
        // history) changes the root of its file model.
        if (auto* model = panel->findChild<QFileSystemModel*>())
            QObject::connect(model, &QFileSystemModel::rootPathChanged, this, [this](const QString& dir) {
                a_.didChangeToDirectory(dir.toStdString(), typedName());
            });
    }

    // The name in the panel's name field, with the extension the panel adds.
    // A folder typed to move there (or an emptied field) stands for the name
    // that was there before.
    std::string typedName()
    {
        auto* field = panel_ ? panel_->findChild<QLineEdit*>("fileNameEdit") : nullptr;
        if (!field)
            return lastTyped_;
        QString name = field->text();
        if (name.isEmpty() || name.contains(QLatin1Char('/')))
            return lastTyped_;
        if (!name.contains(QLatin1Char('.')) && !panel_->defaultSuffix().isEmpty())
            name += QLatin1Char('.') + panel_->defaultSuffix();
        lastTyped_ = name.toStdString();
        return lastTyped_;
    }

    void clicked(QPushButton* b)
    {
        int code = a_.action(b->property("tag").toInt());
        if (!code || !panel_)
            return;
        endCode_ = code;
        endFolder_ = panel_->directory().absolutePath().toStdString();
        static_cast<QDialog*>(panel_.data())->done(code);
    }

    ViewElOpSaveAs& a_;
    QPointer<QWidget> view_;
    QPointer<QCheckBox> compress_;
    QPointer<QPushButton> autoName_, autoName2_;
    QPointer<QLineEdit> jpegQualityTE_;
    QPointer<QLabel> jpegQualityTitle_;
    QPointer<QFileDialog> panel_;
    int endCode_ = 0;
    std::string endFolder_;
    std::string lastTyped_;
};

std::unique_ptr<ViewElOpSaveAsView> makeQtView(ViewElOpSaveAs& accessory)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !kv::dispatch::isMainThread())
        return nullptr;
    QWidget* loaded = wincNS::loadWindowFile("ViewElOpSaveAs");
    if (!loaded)
        return nullptr;
    auto view = std::make_unique<ViewElOpSaveAsNS>(accessory, loaded);
    if (!view->loadView())
        return nullptr;
    return view;
}

}  // namespace

// Linking the toolkit side in installs it before main runs: the build names
// this symbol to the linker, so the file is kept wherever Qt is linked.
extern "C" {
bool kdViewElOpSaveAsNSInstalled = (viewElOpSaveAsViewFactory = &makeQtView, true);
}
