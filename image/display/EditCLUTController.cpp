/*
 * Runs a modal window for editing an image's colour tables and keeps its widgets in step with an
 * EditCLUT, which holds the lists, the selections and the edited table. Each widget action comes
 * back from the modal loop as a number: the field behind it is read into the edited table, the
 * editor acts, and the window is filled again from the editor. Row selection and the Remove menu
 * reach the editor through Qt signals meanwhile. The editor and the window state live on the stack
 * of that one call, and the handlers refer to them.
 */
#include "image/display/EditCLUTController.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTableView>

#include <cmath>

#include "foundation/alert.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/display/EditCLUT.h"
#include "image/display/ImageBase.h"
#include "platform/dialogHost.h"
#include "platform/qt/qtCanvas.h"

namespace {

// One list of tables: index and name of each.
class LutListModel : public QAbstractTableModel {
public:
    explicit LutListModel(ColorLutList* list) : list_(list) {}
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(list_->size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& i, int role) const override
    {
        // The row is checked against the live list, which may have shrunk since the view last
        // asked; an empty entry shows as a blank row.
        if (role != Qt::DisplayRole || i.row() < 0 || i.row() >= int(list_->size()) || !(*list_)[std::size_t(i.row())])
            return {};
        const ColorLut& l = *(*list_)[std::size_t(i.row())];
        return i.column() == 0 ? QVariant(int(l.index)) : QVariant(QString::fromStdString(l.name));
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (role != Qt::DisplayRole || o != Qt::Horizontal)
            return {};
        return section == 0 ? QStringLiteral("index") : QStringLiteral("name");
    }
    // The model holds no copy of the list, so an empty reset is enough to make the view ask for
    // everything again. It also drops the selection, which show() puts back.
    void reload()
    {
        beginResetModel();
        endResetModel();
    }

private:
    ColorLutList* list_;
};

// Paints one colour box through the editor.
class BoxPainter : public QObject {
public:
    // The target is also the QObject parent, so the painter is deleted with its widget and the
    // caller need not keep it.
    BoxPainter(EditCLUT& editor, EditCLUT::Box box, QWidget* target)
        : QObject(target), editor_(editor), box_(box), target_(target)
    {
        target->installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o != target_ || e->type() != QEvent::Paint)
            return false;
        QPainter p(target_);
        kv::QtCanvas canvas(p, true, target_->height());
        const QColor text = target_->palette().color(QPalette::WindowText);
        editor_.drawBox(box_, canvas, {0, 0, double(target_->width()), double(target_->height())},
                        kv::Color{text.redF(), text.greenF(), text.blueF(), 1});
        // True ends the event here, so the widget's own painting does not run over the box.
        return true;
    }

private:
    EditCLUT& editor_;
    EditCLUT::Box box_;
    QWidget* target_;
};

QString text(const std::optional<std::string>& s)
{
    return s ? QString::fromStdString(*s) : QString();
}

struct EditorWindow {
    EditCLUT& editor;
    QWidget* root;
    // Indexed like editor.luts and EditCLUT::List; an entry stays null when the window has no view
    // of that name.
    QTableView* views[3] = {nullptr, nullptr, nullptr};
    LutListModel* models[3] = {nullptr, nullptr, nullptr};
    QWidget* boxes[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    // True while show() changes selections: selectRow signals at once, and without this flag the
    // handler would report the row back to the editor and call show() again.
    bool syncing = false;

    // Null when no descendant has this name and type, which callers test.
    template <class W>
    W* find(const char* name) const
    {
        return root->findChild<W*>(name);
    }

    // The lists, the selections, the fields of the edited table and the boxes as the editor has them.
    void show(bool fields)
    {
        syncing = true;
        for (int l = 0; l < 3; ++l) {
            if (!views[l])
                continue;
            if (models[l]->rowCount({}) != int(editor.luts[l].size()))
                models[l]->reload();
            const int row = editor.selectedRow[l];
            if (row < 0)
                views[l]->clearSelection();
            else
                views[l]->selectRow(row);
        }
        if (fields && editor.clut) {
            const ColorLut& c = *editor.clut;
            if (auto* e = find<QLineEdit>("name"))
                e->setText(QString::fromStdString(c.name));
            if (auto* e = find<QLineEdit>("index"))
                e->setText(QString::number(c.index));
            if (auto* e = find<QLineEdit>("formulaR"))
                e->setText(text(c.formulaR));
            if (auto* e = find<QLineEdit>("formulaG"))
                e->setText(text(c.formulaG));
            if (auto* e = find<QLineEdit>("formulaB"))
                e->setText(text(c.formulaB));
        }
        if (auto* b = find<QCheckBox>("byFormula"); b && editor.clut)
            b->setChecked(editor.clut->byFormula);
        if (auto* l = find<QLabel>("indexCategory"))
            l->setText(QString::fromStdString(editor.category));
        if (auto* b = find<QPushButton>("updateOriginal"))
            b->setEnabled(editor.updateOriginalEnabled);
        // update() only schedules a paint; BoxPainter draws later from the editor's state at that
        // time.
        for (QWidget* b : boxes)
            if (b)
                b->update();
        syncing = false;
    }

    // What a field holds goes into the edited table.
    void readField(long tag)
    {
        ColorLut* c = editor.clut.get();
        if (!c)
            return;
        auto fieldText = [&](const char* name) {
            auto* e = find<QLineEdit>(name);
            return e ? e->text().toStdString() : std::string();
        };
        switch (tag) {
        case 6: c->formulaR = fieldText("formulaR"); break;
        case 7: c->formulaG = fieldText("formulaG"); break;
        case 8: c->formulaB = fieldText("formulaB"); break;
        case 9: c->name = fieldText("name"); break;
        case 10: {
            // strtod takes the leading number, so "12a" gives 12 and empty text gives 0.
            const double v = std::strtod(fieldText("index").c_str(), nullptr);
            // Text such as "inf" or "nan" leaves the index alone. The clamp comes before the cast
            // because a double outside the 16-bit range has no defined conversion: "40000" becomes
            // 32767 and "-3.7" becomes -3.
            if (std::isfinite(v))
                c->index = std::int16_t(std::clamp(std::trunc(v), -32768.0, 32767.0));
            break;
        }
        case 11:
            if (auto* b = find<QCheckBox>("byFormula")) {
                // Set before resetRgbs(), so that the call finds the new setting in the table.
                c->byFormula = b->isChecked();
                c->resetRgbs();
            }
            break;
        default: break;
        }
    }
};

} // namespace

std::function<bool(const std::string&)>& EditCLUTController::confirmUnstoredChanges()
{
    static std::function<bool(const std::string&)> ask = [](const std::string& question) {
        return alertf(nullptr, true, "%@", question) != kStatusCancelled;
    };
    return ask;
}

std::function<void(EditCLUT&)>& EditCLUTController::onOpen()
{
    static std::function<void(EditCLUT&)> hook;
    return hook;
}

long EditCLUTController::runModalWithImage(ImageBase* image)
{
    windowT dialog;
    auto* controller = new wincNS;
    if (dialog.loadNibWindow("EditCLUT", controller) != 0 || !controller->widget())
        return 0;
    EditCLUT editor(image);
    editor.awakeFromNib();
    EditorWindow w{editor, controller->widget()};
    static const char* const viewNames[3] = {"tvApp", "tvUser", "tvFile"};
    for (int l = 0; l < 3; ++l) {
        w.views[l] = w.find<QTableView>(viewNames[l]);
        if (!w.views[l])
            continue;
        w.models[l] = new LutListModel(&editor.luts[l]);
        // A Qt view does not own its model; the parent ties the model's life to the view.
        w.models[l]->setParent(w.views[l]);
        w.views[l]->setModel(w.models[l]);
        w.views[l]->setSelectionBehavior(QAbstractItemView::SelectRows);
        w.views[l]->setSelectionMode(QAbstractItemView::SingleSelection);
        w.views[l]->verticalHeader()->hide();
        w.views[l]->setContextMenuPolicy(Qt::CustomContextMenu);
        // Selected rows only: the current row a view takes with the focus selects nothing.
        QItemSelectionModel* selection = w.views[l]->selectionModel();
        // The view got this selection model from setModel(), so the connection has to come after
        // that call.
        QObject::connect(selection, &QItemSelectionModel::selectionChanged, w.views[l], [&w, l, selection] {
            if (w.syncing)
                return;
            const QModelIndexList rows = selection->selectedRows();
            // A cleared selection changes nothing in the editor.
            if (rows.isEmpty())
                return;
            w.editor.selectionChanged(EditCLUT::List(l), rows.first().row());
            w.show(true);
        });
    }
    // The user and file lists offer their rows for removal; the built-in tables stay.
    for (int l : {int(EditCLUT::User), int(EditCLUT::File)}) {
        QTableView* view = w.views[l];
        if (!view)
            continue;
        QObject::connect(view, &QWidget::customContextMenuRequested, view, [&w, view, l](const QPoint& at) {
            // The row is -1 for a click below the last row. The position is in viewport
            // coordinates, which is why the viewport maps it to the screen.
            const int row = view->indexAt(at).row();
            // The clicked row goes under its own list and -1 under the other; removeLut() takes no
            // row, so this call has to come first.
            w.editor.menuWillOpen(l == EditCLUT::File ? row : -1, l == EditCLUT::User ? row : -1);
            QMenu menu;
            QAction* remove = menu.addAction(QStringLiteral("Remove"));
            if (menu.exec(view->viewport()->mapToGlobal(at)) == remove) {
                w.editor.removeLut();
                w.show(false);
            }
        });
    }
    static const char* const boxNames[5] = {"boxR", "boxG", "boxB", "boxCol", "boxGraph"};
    // The cast ties the order of boxNames to the values of EditCLUT::Box.
    for (int b = 0; b < 5; ++b)
        if ((w.boxes[b] = w.find<QWidget>(boxNames[b])))
            new BoxPainter(editor, EditCLUT::Box(b), w.boxes[b]);
    w.show(true);

    kv::host::DialogHost* host = kv::host::dialogHost();
    kv::host::Window* parent = image ? image->window() : nullptr;
    const bool sheet = host && parent && dialog.window();
    if (sheet)
        host->beginSheet(dialog.window(), parent);
    if (onOpen())
        onOpen()(editor);
    long end = 0;
    for (;;) {
        const long tag = dialog.modalLoop(true);
        // A zero tag ends the loop with Cancel's result, but without calling okOrCancel().
        if (tag == 0) {
            end = 2;
            break;
        }
        if (tag == 1 || tag == 2) {
            // False keeps the window open for further editing.
            if (editor.okOrCancel(tag, confirmUnstoredChanges())) {
                end = tag;
                break;
            }
            continue;
        }
        // The field is read first, since the actions below work on the edited table.
        w.readField(tag);
        switch (tag) {
        case 3: editor.updateOriginal(); break;
        case 4: editor.putToUserPref(); break;
        case 5: editor.putToFileProper(); break;
        case 6:
        case 7:
        case 8: editor.formulaChanged(); break;
        case 9:
        case 10:
        case 11: editor.paramChanged(); break;
        default: break;
        }
        // Tags 6 to 10 leave the fields as typed: an index entered as 40000 stays visible while
        // the table holds 32767. The other actions fill the fields again.
        w.show(tag == 11 || (tag >= 3 && tag <= 5));
    }
    if (sheet)
        host->endSheet(dialog.window());
    // The image draws again with its tables as stored.
    if (end == 1 && image)
        image->invalidate(nullptr);
    return end;
}
