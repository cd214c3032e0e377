#include "layout/LayoutWindowController.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <chrono>

#include "foundation/alert.h"
#include "platform/url.h"

std::function<std::optional<LayoutController::SavePanelChoice>(bool)> LayoutWindowController::savePanelForTests;
std::function<long(const std::string&)> LayoutWindowController::alertForTests;

namespace {

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::optional<LayoutController::SavePanelChoice> runSavePanel(QWidget* parent, bool isLabnote)
{
    if (LayoutWindowController::savePanelForTests)
        return LayoutWindowController::savePanelForTests(isLabnote);
    QFileDialog d(parent, QString(), QStringLiteral("untitled"));
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setOption(QFileDialog::DontUseNativeDialog, true);
    const QString layoutFilter = QStringLiteral("layout (*.layout)"), noteFilter = QStringLiteral("lab note (*.labnote)");
    d.setNameFilters(isLabnote ? QStringList{noteFilter} : QStringList{layoutFilter, noteFilter});
    d.setDefaultSuffix(isLabnote ? QStringLiteral("labnote") : QStringLiteral("layout"));
    QObject::connect(&d, &QFileDialog::filterSelected, &d, [&d, noteFilter](const QString& f) {
        d.setDefaultSuffix(f == noteFilter ? QStringLiteral("labnote") : QStringLiteral("layout"));
    });
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
        return std::nullopt;
    LayoutController::SavePanelChoice c;
    c.path = d.selectedFiles().front().toStdString();
    c.asLabnote = isLabnote || d.selectedNameFilter() == noteFilter ||
                  kv::pathExtensionOf(c.path) == "labnote";
    return c;
}

void runOptionDialog()
{
    QDialog d;
    d.setWindowTitle(QStringLiteral("Layout options"));
    auto* form = new QFormLayout(&d);
    auto* horizontal = new QRadioButton(QStringLiteral("horizontal"));
    auto* vertical = new QRadioButton(QStringLiteral("vertical"));
    horizontal->setProperty("tag", 9);
    (LayoutController::isAppendHorizontal() ? horizontal : vertical)->setChecked(true);
    auto* row = new QHBoxLayout;
    row->addWidget(horizontal);
    row->addWidget(vertical);
    form->addRow(QStringLiteral("append"), row);
    const vec2<double> s = LayoutController::spacing();
    auto* sx = new QSpinBox;
    auto* sy = new QSpinBox;
    for (QSpinBox* b : {sx, sy})
        b->setRange(-10000, 10000);
    sx->setProperty("tag", 6);
    sy->setProperty("tag", 8);
    sx->setValue(int(s.x));
    sy->setValue(int(s.y));
    form->addRow(QStringLiteral("spacing x"), sx);
    form->addRow(QStringLiteral("spacing y"), sy);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    form->addRow(buttons);
    if (d.exec() != QDialog::Accepted)
        return;
    LayoutController::setIsAppendHorizontal(horizontal->isChecked());
    LayoutController::setSpacing(vec2<double>(sx->value(), sy->value()));
}

} // namespace

LayoutWindowController::LayoutWindowController() : layout_(std::make_unique<LayoutController>())
{
    lastSaveErrorTime_ = monotonicSeconds();
}

LayoutWindowController::~LayoutWindowController()
{
    saveTimer_.stop();
    if (core_) {
        core_->views = nullptr;
        core_->document = nullptr;
    }
    if (canvas_)
        canvas_->setParent(nullptr), delete canvas_;
}

bool LayoutWindowController::initWithLayoutWindow(LayoutWindowT* w)
{
    core_ = w;
    auto* window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(window);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 2, 4, 2);
    teMagnify_ = new QLineEdit(bar);
    teMagnify_->setObjectName(QStringLiteral("teMagnify"));
    teMagnify_->setFixedWidth(60);
    teMagnify_->setText(QStringLiteral("100"));
    row->addWidget(new QLabel(QStringLiteral("zoom"), bar));
    row->addWidget(teMagnify_);
    row->addStretch(1);
    scroll_ = new QScrollArea(window);
    scroll_->setWidgetResizable(false);
    scroll_->setBackgroundRole(QPalette::Dark);
    canvas_ = new LayoutViewNS(layout_.get());
    scroll_->setWidget(canvas_);
    column->addWidget(bar);
    column->addWidget(scroll_, 1);
    window->resize(500, 500);
    window->move(100, 100);

    LayoutController* doc = layout_.get();
    doc->showZoom = [this](long pct) {
        if (teMagnify_)
            teMagnify_->setText(QString::number(pct));
    };
    QObject::connect(teMagnify_, &QLineEdit::editingFinished, teMagnify_, [this] {
        bool ok = false;
        const double v = teMagnify_->text().toDouble(&ok);
        if (ok && layout_)
            layout_->setZoom(v * 0.01);
    });
    doc->isFileWindow = [w] { return w->isFileWindow(); };
    doc->printToPdf = [this](const std::string& p) { return printToPdf(p); };
    doc->runSavePanel = [this](bool isLabnote) { return runSavePanel(widget(), isLabnote); };
    doc->fileWasSet = [this] { fileWasSet(); };
    doc->openLayoutFileWindow = [](const std::string& p) { openLayoutFileWindow(p); };
    w->document = doc;
    w->views = this;
    saveTimer_.setInterval(120000);
    QObject::connect(&saveTimer_, &QTimer::timeout, &saveTimer_, [this] { periodicAction(); });
    saveTimer_.start();
    return initWithWindow(window, w);
}

LayoutWindowController* LayoutWindowController::of(LayoutWindowT* w)
{
    return w ? dynamic_cast<LayoutWindowController*>(w->views) : nullptr;
}

LayoutWindowController* LayoutWindowController::frontOne()
{
    return of(frontLayoutWindow());
}

void LayoutWindowController::periodicAction()
{
    LayoutController* d = layout_.get();
    if (!d || !d->isLabnote || !d->isDirty || !d->isFileValid || !widget() || !widget()->isVisible())
        return;
    const int st = d->save(d->url(), false, false);
    if (st == 0 || st == -45 || st == -46 || st == -61 || st == EACCES || st == EROFS || st == EPERM)
        return;
    if (monotonicSeconds() - lastSaveErrorTime_ > 300) {
        lastSaveErrorTime_ = monotonicSeconds();
        confirm("file save error (" + kv::lastPathComponent(d->url()) + ")");
    }
}

void LayoutWindowController::fileWasSet()
{
    if (core_)
        core_->updateWindowTitle();
}

void LayoutWindowController::cleanupOnClose()
{
    saveTimer_.stop();
    if (layout_)
        layout_->undoManager.removeAllActions();
    wincNS::cleanupOnClose();
}

long LayoutWindowController::askSave()
{
    if (alertForTests)
        return alertForTests("This layout has been modified.");
    QMessageBox box(widget());
    box.setText(QStringLiteral("This layout has been modified."));
    box.setInformativeText(QStringLiteral("Save it?"));
    QPushButton* save = box.addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.addButton(QStringLiteral("Don't Save"), QMessageBox::DestructiveRole);
    box.exec();
    return box.clickedButton() == save ? 1000 : box.clickedButton() == cancel ? 1001 : 1002;
}

bool LayoutWindowController::confirm(const std::string& message)
{
    if (alertForTests)
        return alertForTests(message) == 1000;
    return showAlert(1, message, "Cancel") == 0;
}

int LayoutWindowController::command(const std::string& action)
{
    return canvas_ ? canvas_->command(action) : statusNotHandled;
}

int LayoutWindowController::printToPdf(const std::string& path)
{
    return canvas_ ? canvas_->printToPdf(path) : statusNotHandled;
}

double LayoutWindowController::zoomFieldRight()
{
    return teMagnify_ ? teMagnify_->geometry().right() + 1 : 0;
}

// Linking the toolkit side in installs the layout windows, the front layout's
// paste for "append to Layout" and the option dialog before main runs.
extern "C" {
bool kdLayoutNSInstalled = [] {
    LayoutWindowT::makeController() = [](LayoutWindowT* w) {
        auto* c = new LayoutWindowController;
        if (!c->initWithLayoutWindow(w)) {
            delete c;
            return false;
        }
        return true;
    };
    setFrontLayoutPaste([] {
        if (LayoutWindowController* c = LayoutWindowController::frontOne())
            if (c->canvas())
                c->canvas()->receive(QGuiApplication::clipboard()->mimeData(), nullptr, nullptr, {});
    });
    LayoutMenu::optionDialog() = runOptionDialog;
    return true;
}();
}
