#include "layout/LayoutWindowController.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QFontDialog>
#include <QMenu>
#include <QSignalBlocker>
#include <QToolBar>
#include <QToolButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "foundation/Pref.h"
#include "foundation/SlideTextEditNS.h"
#include "foundation/alert.h"
#include "foundation/smallControlsNS.h"
#include "foundation/windowT.h"
#include "platform/dialogHost.h"
#include "image/document/DialogMatrixNS.h"
#include "layout/LayoutBrowserNS.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtPanelHost.h"
#include "platform/panels.h"
#include "platform/url.h"

std::function<std::optional<LayoutController::SavePanelChoice>(bool)> LayoutWindowController::savePanelForTests;
std::function<long(const std::string&)> LayoutWindowController::alertForTests;
std::function<std::optional<kv::Font>(const kv::Font&)> LayoutWindowController::fontPanel;

namespace {

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const QString layoutFilter = QStringLiteral("layout (*.layout)"), noteFilter = QStringLiteral("lab note (*.labnote)");

// The save panel of a layout or lab note. The package's name ends in the
// extension of its kind, whatever was typed: a layout named otherwise would
// not open as one again. The replace question names that package (or older
// single file), the one the save replaces, never the file of the typed name.
class LayoutSavePanel : public QFileDialog {
public:
    LayoutSavePanel(QWidget* parent, bool isLabnote)
        : QFileDialog(parent, QString(), QStringLiteral("untitled")), isLabnote_(isLabnote)
    {
        setAcceptMode(QFileDialog::AcceptSave);
        setOption(QFileDialog::DontUseNativeDialog, true);
        setOption(QFileDialog::DontConfirmOverwrite, true);
        setNameFilters(isLabnote ? QStringList{noteFilter} : QStringList{layoutFilter, noteFilter});
        setDefaultSuffix(isLabnote ? QStringLiteral("labnote") : QStringLiteral("layout"));
        QObject::connect(this, &QFileDialog::filterSelected, this, [this](const QString& f) {
            setDefaultSuffix(f == noteFilter ? QStringLiteral("labnote") : QStringLiteral("layout"));
        });
    }

    bool noteChosen() const { return isLabnote_ || selectedNameFilter() == noteFilter; }

    std::string packagePath() const
    {
        return kv::pathForSaveFormat(selectedFiles().front().toStdString(), kinds, noteChosen() ? 1 : 0);
    }

    void accept() override
    {
        if (!selectedFiles().isEmpty()) {
            const std::string path = packagePath();
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::symlink_status(path, ec)) &&
                !kv::qt::askToReplaceFromPanel(this, path))
                return;
            // A package is a folder, which the file dialog would open instead
            // of choosing: the package named is the choice.
            if (std::filesystem::is_directory(path, ec)) {
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }

    inline static const std::vector<kv::SaveFormat> kinds = {{"layout", {"layout"}}, {"lab note", {"labnote"}}};

private:
    bool isLabnote_;
};

std::optional<LayoutController::SavePanelChoice> runSavePanel(QWidget* parent, bool isLabnote)
{
    if (LayoutWindowController::savePanelForTests)
        return LayoutWindowController::savePanelForTests(isLabnote);
    LayoutSavePanel d(parent, isLabnote);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
        return std::nullopt;
    LayoutController::SavePanelChoice c;
    c.path = d.packagePath();
    c.asLabnote = d.noteChosen() || kv::saveFormatOfPath(c.path, LayoutSavePanel::kinds) == std::optional<std::size_t>(1);
    return c;
}

void showSwatch(QToolButton* b, const kv::Color& c)
{
    QPixmap px(20, 14);
    px.fill(kv::QtCanvas::toQColor(c));
    b->setIcon(QIcon(px));
    b->setProperty("colour", kv::QtCanvas::toQColor(c));
}

} // namespace

// The option dialog: the append direction (9), the spacing (6, 8) and the
// options A (choice 12) and B (check box 14, only with cell 2 of choice 12).
void runLayoutOptionDialog()
{
    windowT dialog;
    auto* controller = new wincNS;
    if (dialog.loadNibWindow("DialogLayoutOption", controller) != 0 || !controller->widget())
        return;
    QWidget* root = controller->widget();
    dialogmatrix::connectCells(controller, root, 9);
    dialogmatrix::connectCells(controller, root, 12);
    dialogmatrix::selectCell(root, 9, LayoutController::isAppendHorizontal() ? 1 : 2);
    const vec2<double> s = LayoutController::spacing();
    dialog.setItemInteger(6, long(s.x));
    dialog.setItemInteger(8, long(s.y));
    LayoutMenu::Options& o = LayoutMenu::options();
    dialogmatrix::selectCell(root, 12, o.a() ? 2 : 1);
    dialog.setItemInteger(14, o.b() ? 1 : 0);
    long tag = 0;
    do {
        if (QWidget* b = dialogmatrix::tagged(root, 14))
            b->setEnabled(dialogmatrix::selectedCell(root, 12) == 2);
        tag = dialog.modalLoop(false);
    } while (tag != 1 && tag != 2 && tag != 0);
    if (tag != 1)
        return;
    if (kv::host::DialogHost* host = kv::host::dialogHost(); host && dialog.window())
        host->makeFirstResponderSelf(dialog.window()); // ends the editing of a field
    LayoutController::setIsAppendHorizontal(dialogmatrix::selectedCell(root, 9) == 1);
    auto number = [&](long t, double present) {
        const double v = dialog.itemDoubleValue(t);
        return std::isfinite(v) ? v : present;
    };
    LayoutController::setSpacing(vec2<double>(number(6, s.x), number(8, s.y)));
    o.setA(dialogmatrix::selectedCell(root, 12) == 2);
    o.setB(dialog.isItemChecked(14));
}

namespace {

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
    bar->setObjectName(QStringLiteral("zoomBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 2, 4, 2);
    // The zoom in percent; a slide steps through the usual percentages.
    static const std::int32_t kZoomSteps[] = {10, 20, 30, 40, 50, 75, 100, 150, 200, 300, 400, 500};
    auto* zoomField = new SlideTextEditNS(bar);
    SlideTextEdit* zoomSteps = zoomField->slideTextEdit();
    zoomSteps->isInteger = true;
    zoomSteps->minValue = 1;
    zoomSteps->maxValue = 10000;
    zoomSteps->valueCount = std::int32_t(std::size(kZoomSteps));
    zoomSteps->values = kZoomSteps;
    teMagnify_ = zoomField;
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
    makeToolbar(window);
    column->addWidget(toolbar_);
    column->addWidget(bar);
    // The browsers beside the canvas, closed until a lab note is shown.
    splitView_ = new QSplitter(Qt::Horizontal, window);
    splitView_->setObjectName(QStringLiteral("splitView"));
    auto* browsers = new QSplitter(Qt::Vertical, splitView_);
    dirBrowser_ = new LayoutBrowserViewNS(true, browsers);
    dirBrowser_->setObjectName(QStringLiteral("dirBrowser"));
    fileBrowser_ = new LayoutBrowserViewNS(false, browsers);
    fileBrowser_->setObjectName(QStringLiteral("fileBrowser"));
    splitView_->addWidget(browsers);
    splitView_->addWidget(scroll_);
    splitView_->setCollapsible(0, true);
    splitView_->setStretchFactor(1, 1);
    splitView_->setSizes({0, 500});
    dirBrowser_->clickedOutsideRows = [this] { dirBrowserClicked(); };
    QObject::connect(dirBrowser_, &QAbstractItemView::doubleClicked, dirBrowser_,
                     [this](const QModelIndex& i) { doubleClickInDirBrowser(i); });
    QObject::connect(fileBrowser_, &QAbstractItemView::doubleClicked, fileBrowser_,
                     [this](const QModelIndex& i) { doubleClickInFileBrowser(i); });
    QObject::connect(dirBrowser_->selectionModel(), &QItemSelectionModel::selectionChanged, dirBrowser_,
                     [this] { outlineViewSelectionDidChange(); });
    column->addWidget(splitView_, 1);
    window->resize(500, 500);
    window->move(100, 100);

    LayoutController* doc = layout_.get();
    doc->showZoom = [this](long pct) {
        if (teMagnify_)
            teMagnify_->setText(QString::number(pct));
    };
    // Typed and ended, or slid and let go.
    zoomField->onAction = [this](SlideTextEditNS* f) {
        bool ok = false;
        const double v = f->text().toDouble(&ok);
        if (ok && layout_)
            layout_->setZoom(v * 0.01);
    };
    doc->isFileWindow = [w] { return w->isFileWindow(); };
    doc->printToPdf = [this](const std::string& p) { return printToPdf(p); };
    doc->runSavePanel = [this](bool isLabnote) { return runSavePanel(widget(), isLabnote); };
    doc->fileWasSet = [this] { fileWasSet(); };
    doc->openLayoutFileWindow = [](const std::string& p) { openLayoutFileWindow(p); };
    doc->hostWindow = [w] { return w->window(); };
    canvas_->selectionFlagsDrawn = [this](std::uint32_t flags) {
        // After the drawing, as the canvas draws on: the toolbar follows the selection.
        QTimer::singleShot(0, canvas_, [this, flags] { updateToolbar(flags); });
    };
    w->document = doc;
    w->views = this;
    w->helpPartialURL = doc->isLabnote ? "general.html#labnote" : "general.html#layoutwindow";
    saveTimer_.setInterval(120000);
    QObject::connect(&saveTimer_, &QTimer::timeout, &saveTimer_, [this] { periodicAction(); });
    saveTimer_.start();
    return initWithWindow(window, w);
}

// ---------------------------------------------------------------- toolbar

void LayoutWindowController::makeToolbar(QWidget* window)
{
    toolbar_ = new QToolBar(window);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Its menu hides it; the zoom bar's brings it back.
    for (QWidget* w : {static_cast<QWidget*>(toolbar_), window->findChild<QWidget*>(QStringLiteral("zoomBar"))}) {
        if (!w)
            continue;
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(w, &QWidget::customContextMenuRequested, w, [this, w](const QPoint& at) {
            QMenu m;
            QAction* a = m.addAction(toolbar_->isVisible() ? QStringLiteral("hide toolbar") : QStringLiteral("show toolbar"));
            a->setData(1);
            QObject::connect(a, &QAction::triggered, toolbar_, [this] { showHideToolbar(); });
            m.exec(w->mapToGlobal(at));
        });
    }
    auto named = [](QAction* a, const char* id) {
        a->setObjectName(QString::fromUtf8(id));
        return a;
    };
    auto item = [&](const char* id, const QString& label, QWidget* control) {
        auto* holder = new QWidget(toolbar_);
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(2, 0, 2, 0);
        row->setSpacing(3);
        if (!label.isEmpty())
            row->addWidget(new QLabel(label, holder));
        control->setParent(holder);
        row->addWidget(control);
        return named(toolbar_->addWidget(holder), id);
    };
    auto number = [&](const char* id, const QString& label, double lo, double hi, double step, int decimals) {
        auto* f = new QDoubleSpinBox;
        f->setRange(lo, hi);
        f->setSingleStep(step);
        f->setDecimals(decimals);
        f->setKeyboardTracking(false);
        f->setObjectName(QString::fromUtf8(id));
        item(id, label, f);
        return f;
    };

    // Font: the font panel for the selected texts.
    QAction* fonts = named(toolbar_->addAction(QStringLiteral("font")), "fonts");
    QObject::connect(fonts, &QAction::triggered, toolbar_, [this] {
        kv::Font present = LayoutElementText::defaultFont();
        for (const LayoutElementRef& e : layout_->selectedElements())
            if (auto* t = dynamic_cast<LayoutElementText*>(e.get()); t && !t->text.empty() &&
                                                                    t->text.runs().front().attributes.font) {
                present = *t->text.runs().front().attributes.font;
                break;
            }
        std::optional<kv::Font> f;
        if (fontPanel) {
            f = fontPanel(present);
        } else {
            bool ok = false;
            const QFont q = QFontDialog::getFont(&ok, kv::QtCanvas::toQFont(present), widget());
            if (ok)
                f = kv::Font{q.family().toStdString(), q.pointSizeF() > 0 ? q.pointSizeF() : present.size, q.bold(),
                             q.italic()};
        }
        if (f)
            changeFont(*f);
    });

    // Font size stepper: one point smaller or larger.
    auto* stepper = new QWidget;
    auto* stepRow = new QHBoxLayout(stepper);
    stepRow->setContentsMargins(0, 0, 0, 0);
    stepRow->setSpacing(1);
    for (int step : {-1, 1}) {
        auto* b = new QToolButton(stepper);
        b->setText(step < 0 ? QStringLiteral("A-") : QStringLiteral("A+"));
        b->setObjectName(step < 0 ? QStringLiteral("fontSmaller") : QStringLiteral("fontLarger"));
        QObject::connect(b, &QToolButton::clicked, toolbar_, [this, step] {
            LayoutToolbarItem i;
            i.identifier = "fontSizeStepper";
            i.value = step;
            toolbarAction(i);
        });
        stepRow->addWidget(b);
    }
    item("fontSizeStepper", QString(), stepper);

    // Text frame: the frame switch of the selected texts and of new ones.
    textFrameButton_ = new QCheckBox(QStringLiteral("frame"));
    textFrameButton_->setObjectName(QStringLiteral("textFrameButton"));
    textFrameButton_->setChecked(Pref("layoutToolbartextFrame", false).boolForKey(false));
    QObject::connect(textFrameButton_, &QCheckBox::toggled, toolbar_, [this](bool on) {
        Pref("layoutToolbartextFrame").setValue(kv::Value(on));
        LayoutToolbarItem i;
        i.identifier = "textFrameSwitch";
        i.value = on ? 1 : 0;
        toolbarAction(i);
    });
    item("textFrame", QString(), textFrameButton_);

    // Colour of drawings and lines.
    colour_ = new QToolButton;
    colour_->setObjectName(QStringLiteral("colorWell"));
    showSwatch(colour_, kv::Color{1, 0.231, 0.188, 1});
    QObject::connect(colour_, &QToolButton::clicked, toolbar_, [this] {
        const QColor present = colour_->property("colour").value<QColor>();
        std::optional<kv::Color> c;
        if (layoutColourPanel().pick)
            c = layoutColourPanel().pick(kv::QtCanvas::fromQColor(present));
        if (!c)
            return;
        showSwatch(colour_, *c);
        LayoutToolbarItem i;
        i.identifier = "color";
        i.color = *c;
        toolbarAction(i);
    });
    item("color", QStringLiteral("color"), colour_);

    lineThickness_ = number("lineThickness", QStringLiteral("line"), 0.1, 100000, 0.5, 1);
    lineThickness_->setValue(Pref("layoutToolbarDrawLineThickness", 1.0).doubleForKey(1));
    QObject::connect(lineThickness_, &QDoubleSpinBox::valueChanged, toolbar_, [this](double v) {
        Pref("layoutToolbarDrawLineThickness").setValue(kv::Value(v));
        LayoutToolbarItem i;
        i.identifier = "lineThickness";
        i.value = v;
        toolbarAction(i);
    });

    // The arrow switch: an arrowhead at the start, at the end.
    auto* arrows = new QWidget;
    auto* arrowRow = new QHBoxLayout(arrows);
    arrowRow->setContentsMargins(0, 0, 0, 0);
    for (const char* key : {"layoutToolbarArrowBeginingEnd", "layoutToolbarArrowEndingEnd"}) {
        auto* b = new QToolButton(arrows);
        const bool start = std::string(key) == "layoutToolbarArrowBeginingEnd";
        b->setObjectName(QString::fromUtf8(key));
        auto* a = new QAction(start ? QStringLiteral("<-") : QStringLiteral("->"), b);
        a->setToolTip(start ? QStringLiteral("arrowhead at the start") : QStringLiteral("arrowhead at the end"));
        a->setCheckable(true);
        a->setChecked(Pref(key, false).boolForKey(false));
        b->setDefaultAction(a);
        (start ? arrowAtStart_ : arrowAtEnd_) = a;
        const std::string k = key;
        QObject::connect(a, &QAction::toggled, toolbar_, [this, k](bool on) {
            Pref(k).setValue(kv::Value(on));
            LayoutToolbarItem i;
            i.identifier = k;
            i.value = on ? 1 : 0;
            toolbarAction(i);
        });
        arrowRow->addWidget(b);
    }
    item("arrowSw", QStringLiteral("arrow"), arrows);

    arrowSize_ = number("arrowSizeTE", QStringLiteral("size"), 0, 100000, 1, 1);
    arrowSize_->setValue(Pref("layoutToolbarArrowSize", 10.0).doubleForKey(10));
    arrowAngle_ = number("arrowAngleTE", QStringLiteral("angle"), 0, 180, 1, 1);
    arrowAngle_->setValue(Pref("layoutToolbarArrowAngle", 25.0).doubleForKey(25));
    for (QDoubleSpinBox* f : {arrowSize_, arrowAngle_})
        QObject::connect(f, &QDoubleSpinBox::valueChanged, toolbar_, [this, f](double v) {
            LayoutToolbarItem i;
            i.identifier = f->objectName().toStdString();
            i.value = v;
            toolbarAction(i);
        });

    toolbar_->addSeparator();
    // Shapes, dates and times at the centre of the visible area.
    auto* addButton = new QToolButton;
    addButton->setText(QStringLiteral("add"));
    addButton->setPopupMode(QToolButton::InstantPopup);
    auto* addMenu = new QMenu(addButton);
    for (const auto& [title, action] : std::vector<std::pair<const char*, const char*>>{
             {"line", "addLine:"}, {"right arrow", "addRightArrow:"}, {"both arrows", "addBothArrow:"},
             {"box", "addBox:"}, {"circle", "addCircle:"}, {"date and time", "addDateTime:"},
             {"date", "addDate:"}, {"time", "addTime:"}}) {
        QAction* a = addMenu->addAction(QString::fromUtf8(title));
        const std::string act = action;
        QObject::connect(a, &QAction::triggered, toolbar_, [this, act] {
            if (canvas_)
                canvas_->command(act);
        });
    }
    addButton->setMenu(addMenu);
    item("add", QString(), addButton);

    QAction* pencil = named(toolbar_->addAction(QStringLiteral("pencil")), "pencil");
    pencil->setCheckable(true);
    QObject::connect(pencil, &QAction::toggled, toolbar_, [this, pencil](bool on) {
        if (canvas_ && canvas_->pencilDrawing() != on)
            canvas_->pencilAction();
        if (canvas_ && !canvas_->pencilDrawing() && pencil->isChecked()) {
            QSignalBlocker b(pencil);
            pencil->setChecked(false);
        }
    });

    QAction* collection = named(toolbar_->addAction(QStringLiteral("collection")), "collection");
    QObject::connect(collection, &QAction::triggered, toolbar_, [] { toggleLayoutCollection(); });
    updateToolbar(0);
}

QAction* LayoutWindowController::toolbarItem(const std::string& identifier) const
{
    if (!toolbar_)
        return nullptr;
    for (QAction* a : toolbar_->actions())
        if (a->objectName().toStdString() == identifier)
            return a;
    return nullptr;
}

void LayoutWindowController::updateToolbar(std::uint32_t flags)
{
    if (!toolbar_ || !layout_)
        return;
    auto show = [&](const char* id, bool on) {
        if (QAction* a = toolbarItem(id))
            a->setVisible(on);
    };
    if (flags != toolbarFlags_) {
        toolbarFlags_ = flags;
        show("textFrame", flags & 16u);
        show("fontSizeStepper", flags & 16u);
        show("color", flags & 2u);
        show("lineThickness", flags & 2u);
        show("arrowSw", flags & 4u);
        show("arrowSizeTE", flags & 8u);
        show("arrowAngleTE", flags & 8u);
    }
    // The controls show the selection's values (a selected drawing or line
    // made them the toolbar's choice when it was drawn).
    for (const LayoutElementRef& e : layout_->selectedElements()) {
        if (auto* t = dynamic_cast<LayoutElementText*>(e.get())) {
            QSignalBlocker b(textFrameButton_);
            textFrameButton_->setChecked(t->frameSw);
        }
        if (auto* d = dynamic_cast<LayoutElementDraw*>(e.get())) {
            if (d->color)
                showSwatch(colour_, *d->color);
            QSignalBlocker b(lineThickness_);
            lineThickness_->setValue(d->lineWidth);
        }
        if (auto* l = dynamic_cast<LayoutElementLine*>(e.get())) {
            QSignalBlocker b1(arrowSize_), b2(arrowAngle_), b3(arrowAtStart_), b4(arrowAtEnd_);
            arrowSize_->setValue(l->arrowSize);
            arrowAngle_->setValue(l->arrowAngleDeg);
            arrowAtStart_->setChecked(l->arrowAtStart);
            arrowAtEnd_->setChecked(l->arrowAtEnd);
        }
    }
}

void LayoutWindowController::toolbarAction(const LayoutToolbarItem& item)
{
    if (!layout_)
        return;
    for (const LayoutElementRef& e : layout_->selectedElements())
        e->toolbarAction(item);
    if (canvas_)
        canvas_->update();
}

void LayoutWindowController::changeFont(const kv::Font& f)
{
    if (!layout_ || !canvas_)
        return;
    if (canvas_->changeFontOfEditedText(f))
        return;
    bool any = false;
    for (const LayoutElementRef& e : layout_->selectedElements())
        if (auto* t = dynamic_cast<LayoutElementText*>(e.get())) {
            t->applyFont(f);
            any = true;
        }
    if (any)
        layout_->isDirty = true;
    else
        LayoutElementText::setDefaultFont(f);
    canvas_->update();
}

void LayoutWindowController::showHideToolbar()
{
    if (toolbar_)
        toolbar_->setVisible(!toolbar_->isVisible());
}

LayoutWindowController* LayoutWindowController::of(LayoutWindowT* w)
{
    return w ? dynamic_cast<LayoutWindowController*>(w->views) : nullptr;
}

LayoutWindowController* LayoutWindowController::frontOne(kv::host::Window* from)
{
    return of(frontLayoutWindow(from));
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
    LayoutController* d = layout_.get();
    if (core_) {
        core_->updateWindowTitle();
        core_->helpPartialURL = d && d->isLabnote ? "general.html#labnote" : "general.html#layoutwindow";
    }
    if (!d || !splitView_)
        return;
    if (dirBrowser_->browserModel()->root().url().empty() && !d->url().empty())
        setDirBrowserRoot(labnoteBrowserRootFor(d->url()));
    const int pane = d->isLabnote ? 150 : 0;
    const int total = std::max(splitView_->width(), pane + 100);
    splitView_->setSizes({pane, total - pane});
}

int LayoutWindowController::browserPaneWidth() const
{
    return splitView_ ? splitView_->sizes().value(0) : 0;
}

void LayoutWindowController::setDirBrowserRoot(const std::string& folder)
{
    if (dirBrowser_)
        dirBrowser_->browserModel()->setRoot(folder);
}

void LayoutWindowController::dirBrowserClicked()
{
    const std::string root = dirBrowser_->browserModel()->root().url();
    if (root.empty())
        return;
    const std::string up = std::filesystem::path(root).parent_path().string();
    if (!up.empty() && up != root)
        setDirBrowserRoot(up);
}

namespace {

// Opens a browser's file as the program opens files (a lab note in a window of its own).
void openBrowserItem(KVLayoutBrowserItem* item)
{
    if (!item)
        return;
    if (item->isLabnote()) {
        openLayoutFileWindow(item->url());
        return;
    }
    if (layoutFileOpener())
        layoutFileOpener()(item->url(), 0, nullptr);
}

} // namespace

void LayoutWindowController::doubleClickInDirBrowser(const QModelIndex& index)
{
    KVLayoutBrowserItem* item = dirBrowser_->browserModel()->itemOf(index);
    if (!index.isValid() || !item)
        return;
    if (item->isDirectory() && !item->isLabnote())
        setDirBrowserRoot(item->url());
    else
        openBrowserItem(item);
}

void LayoutWindowController::doubleClickInFileBrowser(const QModelIndex& index)
{
    if (index.isValid())
        openBrowserItem(fileBrowser_->browserModel()->itemOf(index));
}

void LayoutWindowController::outlineViewSelectionDidChange()
{
    const QModelIndexList sel = dirBrowser_->selectionModel()->selectedIndexes();
    if (sel.isEmpty())
        return;
    KVLayoutBrowserItem* item = dirBrowser_->browserModel()->itemOf(sel.front());
    if (!item)
        return;
    LayoutController* d = layout_.get();
    if (item->isLabnote() && d && item->url() != d->url() && core_ && core_->askSaveBeforeClose() != 257) {
        d->load(item->url(), true);
        fileWasSet();
    }
    std::string folder;
    if (item->isDirectory() && !item->isLabnote())
        folder = item->url();
    else if (item->isLabnote())
        folder = std::filesystem::path(item->url()).parent_path().string();
    if (folder != fileBrowser_->browserModel()->root().url())
        fileBrowser_->browserModel()->setRoot(folder);
}

void LayoutWindowController::cleanupOnClose()
{
    saveTimer_.stop();
    if (layout_)
        layout_->undoManager.removeAllActions();
    wincNS::cleanupOnClose();
}

void LayoutWindowController::runAlertSheetModal(QMessageBox& box)
{
    // The question belongs to this window: in front of it (and of the floating
    // panels), on its screen, and the window waits for the answer.
    QWidget* window = widget();
    if (window) {
        window->show();
        window->raise();
        window->activateWindow();
    }
    box.setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QApplication::beep();
    box.exec();
}

long LayoutWindowController::askSave()
{
    // At the program's end the one discard question, without Cancel and answered in time.
    if (EndOfRunQuestions::active())
        return runDiscardQuestion("This layout has been modified. Save it?") == kAlertSaveReturn ? 1000 : 1002;
    if (alertForTests)
        return alertForTests("This layout has been modified.");
    QMessageBox box(widget());
    box.setIcon(QMessageBox::Warning);
    box.setText(QStringLiteral("This layout has been modified."));
    box.setInformativeText(QStringLiteral("Save it?"));
    QPushButton* save = box.addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* dontSave = box.addButton(QStringLiteral("Don't Save"), QMessageBox::DestructiveRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    runAlertSheetModal(box);
    return box.clickedButton() == save ? 1000 : box.clickedButton() == dontSave ? 1002 : 1001;
}

bool LayoutWindowController::confirm(const std::string& message)
{
    if (alertForTests)
        return alertForTests(message) == 1000;
    QMessageBox box(widget());
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromStdString(message));
    QPushButton* ok = box.addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel);
    runAlertSheetModal(box);
    return box.clickedButton() == ok;
}

long LayoutWindowController::askDiscard(const std::string& message)
{
    return alertForTests && !EndOfRunQuestions::active() ? alertForTests(message) : runDiscardQuestion(message);
}

int LayoutWindowController::command(const std::string& action)
{
    return canvas_ ? canvas_->command(action) : statusNotHandled;
}

int LayoutWindowController::printToPdf(const std::string& path)
{
    return canvas_ ? canvas_->printToPdf(path) : statusNotHandled;
}

int LayoutWindowController::exportPdf(const std::string& path)
{
    return canvas_ ? canvas_->exportPdf(path) : statusNotHandled;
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
    setFrontLayoutPaste([](const kv::host::PasteboardWriters& writers) {
        if (LayoutWindowController* c = LayoutWindowController::frontOne())
            if (c->canvas() && !writers.empty()) {
                const std::unique_ptr<QMimeData> mime(kv::qt::toMimeData(writers));
                c->canvas()->receive(mime.get(), nullptr, nullptr, {});
            }
    });
    LayoutMenu::optionDialog() = runLayoutOptionDialog;
    layoutColourPanel().pick = [](const kv::Color& present) -> std::optional<kv::Color> {
        const QColor chosen =
            QColorDialog::getColor(kv::QtCanvas::toQColor(present), nullptr, QString(), QColorDialog::ShowAlphaChannel);
        if (!chosen.isValid())
            return std::nullopt;
        return kv::QtCanvas::fromQColor(chosen);
    };
    layoutColourPanel().showInWell = [](kv::host::View* v, const kv::Color& c) {
        auto* view = dynamic_cast<kv::qt::QtView*>(v);
        if (auto* well = view ? dynamic_cast<ColorWellNS*>(view->widget()) : nullptr)
            well->setColor(kv::QtCanvas::toQColor(c));
    };
    return true;
}();
}
