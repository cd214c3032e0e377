// The toolkit side of the peak dialogs: the peak dialog's window "DialogPeak"
// (its tagged controls behind PeakDialogControls), the note output dialog
// "DialogPeakPlotNoteOut", the Igor export dialog "AdPeakPlotIgorDialog" and
// the colour picker of the peak colours (Qt's colour dialog).
#include "ad/AdPeakDialogNS.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QShowEvent>
#include <QWindow>
#include <QButtonGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QTableWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QShowEvent>
#include <QWindow>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <map>

#include "ad/AdPeakDialog.h"
#include "ad/AdPeakPlotIgor.h"
#include "ad/AdPreferences.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/stringf.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtPlacement.h"

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QColor qcolourOf(const PeakColour& c) { return QColor(c.red >> 8, c.green >> 8, c.blue >> 8); }

bool pickColour(PeakColour& c)
{
    const QColor chosen = QColorDialog::getColor(qcolourOf(c), nullptr, QString());
    if (!chosen.isValid())
        return false;
    c.red = std::uint16_t(chosen.red() * 257);
    c.green = std::uint16_t(chosen.green() * 257);
    c.blue = std::uint16_t(chosen.blue() * 257);
    return true;
}

// ---------------------------------------------------------------- peak dialog

// A row label of the dialog (7 the baseline's, 8 the peak's): a press on it
// drags that level or window of the current peak on the record's sweep view,
// as a press there would; without a drag it acts as a button.
class PeakDialogTextFieldMouseTrack : public QPushButton {
public:
    PeakDialogTextFieldMouseTrack(int which, QWidget* parent) : QPushButton(parent), which_(which) {}

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        AdPeakControls* r = AdPeakDialog::shared().record;
        tracking_ = e->button() == Qt::LeftButton && r && r->beginPeakDrag && r->beginPeakDrag(which_);
        if (!tracking_)
            QPushButton::mousePressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        AdPeakControls* r = AdPeakDialog::shared().record;
        if (!tracking_)
            QPushButton::mouseMoveEvent(e);
        else if (r && r->dragPeak)
            r->dragPeak();
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        AdPeakControls* r = AdPeakDialog::shared().record;
        if (!tracking_) {
            QPushButton::mouseReleaseEvent(e);
            return;
        }
        tracking_ = false;
        if (r && r->endPeakDrag)
            r->endPeakDrag();
    }

private:
    int which_;
    bool tracking_ = false;
};

class PeakDialogWindow : public QWidget, public PeakDialogControls {
public:
    PeakDialogWindow()
    {
        setObjectName(QStringLiteral("DialogPeak"));
        setWindowFlag(Qt::Tool);
        // A floating panel: it stays above the document window in front (the A/D
        // window is made the front window right after the panel is brought to front).
        QObject::connect(qApp, &QApplication::focusChanged, this, [this] { floatAboveFrontWindow(); });
        // The controls at the left, the peak table of a multi-sweep window at the right.
        auto* outer = new QHBoxLayout(this);
        auto* top = new QVBoxLayout;
        outer->addLayout(top);
        table_ = new QTableWidget(this);
        table_->setObjectName(QStringLiteral("peakTable"));
        table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        outer->addWidget(table_);
        table_->hide();
        auto* copy = new QAction(table_);
        copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
        copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        table_->addAction(copy);
        QObject::connect(copy, &QAction::triggered, this, [this] { copyTable(); });
        auto* head = new QGridLayout;
        top->addLayout(head);
        typeBox_ = new QGroupBox(this);
        auto* box = new QGridLayout(typeBox_);
        top->addWidget(typeBox_);
        plotPart_ = new QGroupBox(this);
        auto* plot = new QGridLayout(plotPart_);
        top->addWidget(plotPart_);
        auto* kinetics = new QGridLayout;
        top->addLayout(kinetics);

        auto* selector = combo(1, head, 0, 0);
        for (int i = 1; i <= 4; ++i)
            selector->addItem(qs(stringf("peak %d", i)));
        auto* channel = combo(3, head, 0, 1);
        channel->addItem(QStringLiteral("none"));
        for (int i = 1; i <= 8; ++i)
            channel->addItem(qs(stringf("ch %d", i)));
        check(35, QStringLiteral("freeze all"), head, 0, 2);
        pressable(29, head, 1, 0);
        pressable(30, head, 1, 1);
        label(31, head, 1, 2);
        label(120, head, 1, 3)->setText(QStringLiteral("!"));
        // The manual's section on peaks.
        auto* help = new QPushButton(QStringLiteral("?"), this);
        help->setFixedWidth(28);
        QObject::connect(help, &QPushButton::clicked, this,
                         [] { alertForError(openHelpPage("electrophysiology.html#peakDetect")); });
        head->addWidget(help, 0, 3);

        static const char* const types[] = {"negative peak", "positive peak", "mean",     "slope",
                                            "ratio",         "fit",           "max slope", "min slope",
                                            "absolute peak", "ratio of peaks", "event count"};
        auto* type = combo(5, box, 0, 0);
        for (int t = 0; t <= 10; ++t)
            type->addItem(QString::fromLatin1(types[t]), t);
        label(59, box, 0, 1)->setText(QStringLiteral("fit:"));
        auto* fit = combo(6, box, 0, 2);
        fit->addItem(QStringLiteral("single exponential"), 0);
        fit->addItem(QStringLiteral("double exponential"), 1);
        fit->addItem(QStringLiteral("straight line"), 2);
        label(4, box, 1, 0)->setWordWrap(true);
        label(9, box, 2, 1)->setText(QStringLiteral("start [ms]"));
        label(10, box, 2, 2)->setText(QStringLiteral("width [ms]"));
        rowLabel(7, box, 3, 0);
        field(11, box, 3, 1);
        field(12, box, 3, 2);
        button(33, QStringLiteral("from display"), box, 3, 3);
        rowLabel(8, box, 4, 0);
        field(13, box, 4, 1);
        field(14, box, 4, 2);
        button(32, QStringLiteral("from display"), box, 4, 3);
        radio(15, QStringLiteral("auto"), box, 5, 0);
        radio(16, QStringLiteral("manual"), box, 5, 1);
        auto* group = new QButtonGroup(this);
        group->addButton(static_cast<QAbstractButton*>(controls_[15]));
        group->addButton(static_cast<QAbstractButton*>(controls_[16]));
        check(23, QStringLiteral("smooth"), box, 5, 2);
        label(25, box, 6, 0);
        field(26, box, 6, 1);
        label(27, box, 6, 2)->setText(QStringLiteral("post"));
        field(28, box, 6, 3);
        label(100, box, 7, 0)->setText(QStringLiteral("threshold"));
        field(101, box, 7, 1);
        field(21, box, 8, 0);
        field(22, box, 8, 1);
        label(110, box, 8, 2);

        check(34, QStringLiteral("peak plot"), top);
        label(36, plot, 0, 0)->setText(QStringLiteral("peak range"));
        field(38, plot, 0, 1);
        field(39, plot, 0, 2);
        label(37, plot, 1, 0)->setText(QStringLiteral("base range"));
        field(40, plot, 1, 1);
        field(41, plot, 1, 2);
        button(17, QStringLiteral("restart"), plot, 2, 1);
        button(18, QStringLiteral("replot"), plot, 2, 2);

        label(43, kinetics, 0, 0)->setText(QStringLiteral("kinetics"));
        field(44, kinetics, 0, 1, false);
        label(45, kinetics, 0, 2)->setText(QStringLiteral("to"));
        field(47, kinetics, 0, 3, false);
        label(48, kinetics, 0, 4)->setText(QStringLiteral("%"));
        button(46, QStringLiteral("report"), kinetics, 0, 5);
        for (long tag : {21, 22, 110})
            controls_[tag]->hide();
    }

    // ---- PeakDialogControls
    void show(long tag, bool shown) override
    {
        if (QWidget* w = at(tag))
            w->setVisible(shown);
    }
    void enable(long tag, bool enabled) override
    {
        if (QWidget* w = at(tag))
            w->setEnabled(enabled);
    }
    void setText(long tag, const std::string& text) override
    {
        QWidget* w = at(tag);
        if (auto* l = qobject_cast<QLabel*>(w))
            l->setText(qs(text));
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            e->setText(qs(text));
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            b->setText(qs(text));
    }
    void setValue(long tag, double value) override { setText(tag, stringf("%g", value)); }
    double value(long tag) override
    {
        auto* e = qobject_cast<QLineEdit*>(at(tag));
        if (!e)
            return 0;
        double v = e->text().toDouble();
        const auto l = limits_.find(tag);
        if (l != limits_.end())
            v = std::clamp(v, l->second.first, l->second.second);
        return v;
    }
    void setState(long tag, bool on) override
    {
        if (auto* b = qobject_cast<QAbstractButton*>(at(tag)))
            b->setChecked(on);
    }
    bool state(long tag) override
    {
        auto* b = qobject_cast<QAbstractButton*>(at(tag));
        return b && b->isChecked();
    }
    void selectIndex(long tag, int index) override
    {
        if (auto* c = qobject_cast<QComboBox*>(at(tag)))
            c->setCurrentIndex(index);
    }
    int selectedIndex(long tag) override
    {
        auto* c = qobject_cast<QComboBox*>(at(tag));
        return c ? c->currentIndex() : -1;
    }
    void selectItemTag(long tag, int itemTag) override
    {
        if (auto* c = qobject_cast<QComboBox*>(at(tag)))
            c->setCurrentIndex(c->findData(itemTag));
    }
    int selectedItemTag(long tag) override
    {
        auto* c = qobject_cast<QComboBox*>(at(tag));
        return c && c->currentIndex() >= 0 ? c->currentData().toInt() : -1;
    }
    void enableItem(long tag, int index, bool enabled) override
    {
        auto* c = qobject_cast<QComboBox*>(at(tag));
        auto* m = c ? qobject_cast<QStandardItemModel*>(c->model()) : nullptr;
        if (m && m->item(index))
            m->item(index)->setEnabled(enabled);
    }
    void setLimits(long tag, double low, double high, double /*step*/) override { limits_[tag] = {low, high}; }
    void clearLimits(long tag) override { limits_.erase(tag); }
    void setTextColour(long tag, const PeakColour& colour) override
    {
        if (QWidget* w = at(tag))
            w->setStyleSheet(QStringLiteral("color: %1").arg(qcolourOf(colour).name()));
    }
    void enableTypeBox(bool enabled) override { typeBox_->setEnabled(enabled); }

    QWidget* at(long tag) const
    {
        const auto i = controls_.find(tag);
        return i == controls_.end() ? nullptr : i->second;
    }
    QGroupBox* plotPart_ = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override
    {
        AdPeakDialog::shared().requestClose();
        e->ignore();
        hide();
    }
    void showEvent(QShowEvent* e) override
    {
        QWidget::showEvent(e);
        floatAboveFrontWindow();
    }

private:
    // The window system keeps the panel above the document window in front by
    // holding it as that window's transient (it owns nothing of it); questions,
    // dialogs and other panels are left alone.
    void floatAboveFrontWindow()
    {
        QWidget* front = QApplication::activeWindow();
        if (!isVisible() || !windowHandle() || !front || front == this || front->windowType() == Qt::Tool ||
            front->windowModality() != Qt::NonModal || qobject_cast<QDialog*>(front) || !front->windowHandle())
            return;
        if (windowHandle()->transientParent() != front->windowHandle())
            windowHandle()->setTransientParent(front->windowHandle());
        raise();
    }
    void command(long tag) { AdPeakDialog::shared().doCommand(tag); }
    template <class W>
    W* place(long tag, W* w, QGridLayout* grid, int row, int column)
    {
        w->setProperty("tag", int(tag));
        controls_[tag] = w;
        grid->addWidget(w, row, column);
        return w;
    }
    QComboBox* combo(long tag, QGridLayout* g, int r, int c)
    {
        auto* w = place(tag, new QComboBox(this), g, r, c);
        QObject::connect(w, &QComboBox::activated, this, [this, tag](int) { command(tag); });
        return w;
    }
    QLabel* label(long tag, QGridLayout* g, int r, int c) { return place(tag, new QLabel(this), g, r, c); }
    // The value and row labels answer a press (colour picker, level drag).
    void pressable(long tag, QGridLayout* g, int r, int c)
    {
        auto* b = place(tag, new QPushButton(this), g, r, c);
        b->setFlat(true);
        QObject::connect(b, &QPushButton::clicked, this, [this, tag] { command(tag); });
    }
    void rowLabel(long tag, QGridLayout* g, int r, int c)
    {
        auto* b = place(tag, new PeakDialogTextFieldMouseTrack(tag == 8 ? 0 : 1, this), g, r, c);
        b->setFlat(true);
    }
    void field(long tag, QGridLayout* g, int r, int c, bool acts = true)
    {
        auto* w = place(tag, new QLineEdit(this), g, r, c);
        if (acts)
            QObject::connect(w, &QLineEdit::editingFinished, this, [this, tag] { command(tag); });
        else
            // The kinetics percentages go straight into their preferences.
            QObject::connect(w, &QLineEdit::editingFinished, this, [w, tag] {
                Pref(tag == 44 ? "AdPeakKineticsPercentFrom" : "AdPeakKineticsPercentTo")
                    .setValue(kv::Value(std::clamp(w->text().toDouble(), 0.0, 100.0)));
            });
    }
    void check(long tag, const QString& text, QGridLayout* g, int r, int c)
    {
        auto* w = place(tag, new QCheckBox(text, this), g, r, c);
        QObject::connect(w, &QCheckBox::clicked, this, [this, tag] { command(tag); });
    }
    void check(long tag, const QString& text, QVBoxLayout* v)
    {
        auto* w = new QCheckBox(text, this);
        w->setProperty("tag", int(tag));
        controls_[tag] = w;
        v->addWidget(w);
        QObject::connect(w, &QCheckBox::clicked, this, [this, tag] { command(tag); });
    }
    void radio(long tag, const QString& text, QGridLayout* g, int r, int c)
    {
        auto* w = place(tag, new QRadioButton(text, this), g, r, c);
        QObject::connect(w, &QRadioButton::clicked, this, [this, tag] { command(tag); });
    }
    void button(long tag, const QString& text, QGridLayout* g, int r, int c)
    {
        auto* w = place(tag, new QPushButton(text, this), g, r, c);
        QObject::connect(w, &QPushButton::clicked, this, [this, tag] { command(tag); });
    }

    std::map<long, QWidget*> controls_;
    std::map<long, std::pair<double, double>> limits_;
    QGroupBox* typeBox_ = nullptr;

public:
    // Fills the table from a multi-sweep window's peak table, or hides it.
    void showTable(const AdPeakDialog::PeakTable* t)
    {
        table_->setVisible(t != nullptr);
        text_ = nullptr;
        if (!t)
            return;
        text_ = t->text;
        const int rows = t->rowCount ? t->rowCount() : 0;
        table_->clear();
        table_->setColumnCount(int(t->columns.size()));
        table_->setRowCount(rows);
        for (std::size_t c = 0; c < t->columns.size(); ++c) {
            table_->setHorizontalHeaderItem(int(c), new QTableWidgetItem(qs(t->columns[c].second)));
            for (int r = 0; r < rows; ++r)
                table_->setItem(r, int(c), new QTableWidgetItem(qs(t->cell ? t->cell(r, t->columns[c].first) : "")));
        }
    }
    // The whole table as text on the clipboard; nothing when it has none.
    void copyTable()
    {
        const std::string text = text_ ? text_() : std::string();
        if (!text.empty())
            QGuiApplication::clipboard()->setText(qs(text));
    }
    QTableWidget* table_ = nullptr;

private:
    std::function<std::string()> text_;
};

bool loadPeakDialog(AdPeakDialog& d)
{
    auto* w = new PeakDialogWindow;
    // The kinetics percentages get their defaults when missing.
    w->setValue(44, Pref("AdPeakKineticsPercentFrom").doubleForKey(10));
    w->setValue(47, Pref("AdPeakKineticsPercentTo").doubleForKey(90));
    d.controls = w;
    d.setVisible = [w](bool shown) { w->setVisible(shown); };
    d.isVisible = [w] { return w->isVisible(); };
    d.setTitle = [w](const std::string& t) { w->setWindowTitle(qs(t)); };
    d.showPlotPart = [w](bool shown) { w->plotPart_->setVisible(shown); };
    d.showTable = [w](const AdPeakDialog::PeakTable* t) { w->showTable(t); };
    // On the screen, wherever the stored or computed place lies. The place is
    // that of the content: a move would put the frame there, its right and
    // bottom edges past the screen's by the frame's width.
    d.moveTo = [w](double x, double y) {
        w->setGeometry(kv::qt::storedGeometryOnScreen(x, y, w->width(), w->height()));
    };
    d.openBeside = [w](kv::host::Window* record) {
        auto* r = dynamic_cast<kv::qt::QtWindow*>(record);
        kv::qt::openBeside(w, r ? r->widget() : nullptr);
    };
    return true;
}

// ---------------------------------------------------------------- note output

bool runNoteDialog(AdPeakPlot&, AdPeakPlot::NoteRequest& request)
{
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("DialogPeakPlotNoteOut"));
    dialog.setWindowTitle(QStringLiteral("Note output"));
    auto* grid = new QGridLayout(&dialog);
    auto* id = new QLineEdit(qs(request.timeZeroId.substr(0, 11)), &dialog);
    id->setProperty("tag", 6);
    auto* seconds = new QLineEdit(QString::number(request.timeZeroSeconds), &dialog);
    seconds->setProperty("tag", 7);
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setProperty("tag", 1);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    cancel->setProperty("tag", 2);
    grid->addWidget(new QLabel(QStringLiteral("time zero at sweep:"), &dialog), 0, 0);
    grid->addWidget(id, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("time zero [sec]:"), &dialog), 1, 0);
    grid->addWidget(seconds, 1, 1);
    grid->addWidget(cancel, 2, 0);
    grid->addWidget(ok, 2, 1);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    request.timeZeroId = id->text().toStdString();
    request.timeZeroSeconds = seconds->text().toInt();
    return true;
}

// ---------------------------------------------------------------- Igor export

void setLabel(char (&to)[20], const QString& text)
{
    std::memset(to, 0, sizeof to);
    const std::string s = text.toStdString().substr(0, 19);
    std::memcpy(to, s.data(), s.size());
}

bool runIgorExportDialog(AdPeakPlotIgor& plot, PeakPlotExportSettings& s)
{
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("AdPeakPlotIgorDialog"));
    dialog.setWindowTitle(QStringLiteral("Export to Igor"));
    auto* grid = new QGridLayout(&dialog);
    std::map<int, QWidget*> at;
    auto tagged = [&](int tag, QWidget* w, int row, int column) {
        w->setProperty("tag", tag);
        at[tag] = w;
        grid->addWidget(w, row, column);
        return w;
    };
    auto box = [&](int tag, const char* text, int row, int column) {
        return static_cast<QCheckBox*>(tagged(tag, new QCheckBox(QString::fromLatin1(text), &dialog), row, column));
    };
    auto radio = [&](int tag, const char* text, int row, int column) {
        return static_cast<QRadioButton*>(
            tagged(tag, new QRadioButton(QString::fromLatin1(text), &dialog), row, column));
    };
    auto edit = [&](int tag, const QString& text, int row, int column) {
        return static_cast<QLineEdit*>(tagged(tag, new QLineEdit(text, &dialog), row, column));
    };
    QCheckBox* raw = box(5, "raw values", 0, 0);
    QCheckBox* rawLayout = box(16, "graph in layout", 0, 1);
    QCheckBox* mean = box(6, "mean values", 1, 0);
    QCheckBox* meanLayout = box(17, "graph in layout", 1, 1);
    QCheckBox* stdev = box(7, "standard deviation", 1, 2);
    QLineEdit* window = edit(8, QString::number(s.windowSeconds), 1, 3);
    auto* zeroGroup = new QButtonGroup(&dialog);
    QRadioButton* zeroNone = radio(102, "no time zero", 2, 0);
    QRadioButton* zeroId = radio(10, "time zero at sweep", 2, 1);
    QRadioButton* zeroSeconds = radio(11, "time zero [sec]", 2, 2);
    for (QRadioButton* r : {zeroNone, zeroId, zeroSeconds})
        zeroGroup->addButton(r);
    const std::string id(s.timeZeroId, strnlen(s.timeZeroId, sizeof s.timeZeroId));
    QLineEdit* zeroIdField = edit(12, qs(id), 3, 1);
    QLineEdit* zeroSecondsField = edit(13, QString::number(s.timeZeroSeconds), 3, 2);
    auto* colourGroup = new QButtonGroup(&dialog);
    QRadioButton* black = radio(18, "black", 4, 0);
    QRadioButton* coloured = radio(19, "peak colours", 4, 1);
    colourGroup->addButton(black);
    colourGroup->addButton(coloured);
    QCheckBox* saveTable = box(100, "save mean table", 5, 0);
    QCheckBox* copyTable = box(101, "copy mean table", 5, 1);
    std::array<QCheckBox*, 4> peakOn{}, baseOn{};
    std::array<QLineEdit*, 4> peakLabel{}, baseLabel{};
    std::array<QPushButton*, 4> peakWell{}, baseWell{};
    std::array<bool, 4> has{};
    for (int k = 0; k < 4; ++k) {
        has[k] = std::any_of(plot.units.begin(), plot.units.end(),
                             [k](const AdPeakPlotUnit& u) { return !u.isMissing(k); });
        peakOn[k] = box(35 + k, "", 6 + k, 0);
        peakOn[k]->setText(qs(stringf("peak %d", k + 1)));
        peakLabel[k] = edit(43 + k, QString::fromLatin1(s.peakLabels[k], int(strnlen(s.peakLabels[k], 20))), 6 + k, 1);
        peakWell[k] = static_cast<QPushButton*>(tagged(20 + k, new QPushButton(&dialog), 6 + k, 2));
        baseOn[k] = box(39 + k, "", 6 + k, 3);
        baseOn[k]->setText(qs(stringf("base %d", k + 1)));
        baseLabel[k] = edit(47 + k, QString::fromLatin1(s.baseLabels[k], int(strnlen(s.baseLabels[k], 20))), 6 + k, 4);
        baseWell[k] = static_cast<QPushButton*>(tagged(24 + k, new QPushButton(&dialog), 6 + k, 5));
        for (QWidget* w : {static_cast<QWidget*>(peakOn[k]), static_cast<QWidget*>(baseOn[k])})
            w->setEnabled(has[k]);
    }
    auto* ok = static_cast<QPushButton*>(tagged(1, new QPushButton(QStringLiteral("OK"), &dialog), 10, 5));
    ok->setDefault(true);
    auto* cancel = static_cast<QPushButton*>(tagged(2, new QPushButton(QStringLiteral("Cancel"), &dialog), 10, 4));
    saveTable->setChecked(s.saveMeanTable != 0);
    copyTable->setChecked(s.copyMeanTable != 0);

    // The controls follow the copy of the settings.
    auto refresh = [&] {
        zeroNone->setChecked(s.timeZeroMode != 1 && s.timeZeroMode != 2);
        zeroId->setChecked(s.timeZeroMode == 1);
        zeroSeconds->setChecked(s.timeZeroMode == 2);
        zeroIdField->setVisible(s.timeZeroMode == 1);
        zeroSecondsField->setVisible(s.timeZeroMode == 2);
        raw->setChecked(s.exportRaw != 0);
        rawLayout->setChecked(s.rawGraphInLayout != 0);
        rawLayout->setVisible(s.exportRaw != 0);
        mean->setChecked(s.exportMean != 0);
        meanLayout->setChecked(s.meanGraphInLayout != 0);
        stdev->setChecked(s.exportStd != 0);
        for (QWidget* w : {static_cast<QWidget*>(meanLayout), static_cast<QWidget*>(window),
                           static_cast<QWidget*>(stdev)})
            w->setVisible(s.exportMean != 0);
        black->setChecked(s.colourMode == 0);
        coloured->setChecked(s.colourMode != 0);
        for (int k = 0; k < 4; ++k) {
            peakOn[k]->setChecked(has[k] && s.skipPeak[k] == 0);
            baseOn[k]->setChecked(has[k] && s.skipBase[k] == 0);
            peakLabel[k]->setVisible(peakOn[k]->isChecked());
            baseLabel[k]->setVisible(baseOn[k]->isChecked());
            peakWell[k]->setStyleSheet(
                QStringLiteral("background: %1").arg(qcolourOf(sharedPeakColours()[k]).name()));
            baseWell[k]->setStyleSheet(
                QStringLiteral("background: %1").arg(qcolourOf(sharedBaseColours()[k]).name()));
            peakWell[k]->setVisible(s.colourMode != 0 && peakOn[k]->isChecked());
            baseWell[k]->setVisible(s.colourMode != 0 && baseOn[k]->isChecked());
        }
    };
    s.timeZeroMode = 1;
    refresh();
    auto on = [&](QAbstractButton* b, auto&& act) {
        QObject::connect(b, &QAbstractButton::clicked, &dialog, [&, act](bool) {
            act();
            refresh();
        });
    };
    on(raw, [&] { s.exportRaw = !s.exportRaw; });
    on(mean, [&] { s.exportMean = !s.exportMean; });
    on(stdev, [&] { s.exportStd = !s.exportStd; });
    on(rawLayout, [&] { s.rawGraphInLayout = !s.rawGraphInLayout; });
    on(meanLayout, [&] { s.meanGraphInLayout = !s.meanGraphInLayout; });
    on(zeroNone, [&] { s.timeZeroMode = 0; });
    on(zeroId, [&] { s.timeZeroMode = 1; });
    on(zeroSeconds, [&] { s.timeZeroMode = 2; });
    on(black, [&] { s.colourMode = 0; });
    on(coloured, [&] { s.colourMode = 1; });
    for (int k = 0; k < 4; ++k) {
        on(peakOn[k], [&, k] { s.skipPeak[k] = !s.skipPeak[k]; });
        on(baseOn[k], [&, k] { s.skipBase[k] = !s.skipBase[k]; });
        // A confirmed colour goes at once into the shared entry.
        on(peakWell[k], [k] { pickColour(sharedPeakColours()[k]); });
        on(baseWell[k], [k] { pickColour(sharedBaseColours()[k]); });
        QObject::connect(peakLabel[k], &QLineEdit::editingFinished, &dialog,
                         [&, k] { setLabel(s.peakLabels[k], peakLabel[k]->text()); });
        QObject::connect(baseLabel[k], &QLineEdit::editingFinished, &dialog,
                         [&, k] { setLabel(s.baseLabels[k], baseLabel[k]->text()); });
    }
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    for (int k = 0; k < 4; ++k) {
        setLabel(s.peakLabels[k], peakLabel[k]->text());
        setLabel(s.baseLabels[k], baseLabel[k]->text());
    }
    s.saveMeanTable = saveTable->isChecked() ? 1 : 0;
    s.copyMeanTable = copyTable->isChecked() ? 1 : 0;
    s.windowSeconds = std::int16_t(std::clamp(window->text().toInt(), -32768, 32767));
    std::memset(s.timeZeroId, 0, sizeof s.timeZeroId);
    const std::string zid = zeroIdField->text().toStdString().substr(0, 19);
    std::memcpy(s.timeZeroId, zid.data(), zid.size());
    s.timeZeroSeconds = zeroSecondsField->text().toInt();
    return true;
}

} // namespace

bool pickPeakColour(PeakColour& colour) { return pickColour(colour); }

void installAdPeakDialogs()
{
    AdPeakDialog::windowLoader() = loadPeakDialog;
    AdPeakControls::colourPicker() = pickColour;
    AdPeakPlot::noteDialog = runNoteDialog;
    AdPeakPlotIgor::exportSettingsDialog = runIgorExportDialog;
    // The stored frame of the peak panel is the window's own while it has one.
    adPeakPanelFrame() = [](double& x, double& y, double& w, double& h) {
        auto* window = dynamic_cast<PeakDialogWindow*>(AdPeakDialog::shared().controls);
        if (!window)
            return false;
        const QRect g = window->geometry();
        x = g.x();
        y = g.y();
        w = g.width();
        h = g.height();
        return true;
    };
}

// Installed while the program starts (kept by the library's INSTALLS).
bool kdAdPeakDialogNSInstalled = (installAdPeakDialogs(), true);
