// The ROI table window of a sequence ("DialogSeqImageEditTmroi"): a table
// beside the image window with a colour swatch, the number and the integer
// rectangle of every ROI; cells are typed into, the colour swatch opens the
// colour picker on a double click, and the buttons add, delete, copy and paste
// ROIs. The sequence runs the dialog (SeqImage::editTmroiByKeyDialog); this
// file is its window and the "edit ROI..." command.
#include <QAbstractItemView>
#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QVariant>

#include <memory>

#include "foundation/alert.h"
#include "foundation/messageT.h"
#include "foundation/nalvoExtension.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/BioImageScale.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "platform/qt/qtHost.h"
#include "platform/status.h"

namespace {

constexpr std::int64_t msgEditRoiTable = 31170, msgRoiBlink = 31154;
constexpr int kFirstColumn = 1000, kColumnCount = 8;
const RGBColor kNoEntryColor{61440, 0, 0};

// The dialog's window: the ROI blink tick goes to the sequence, everything else to the window.
class DialogEditTmroi : public windowT {
public:
    explicit DialogEditTmroi(SeqImage& seq) : seq_(seq) {}
    int message(messageT* m) override
    {
        if (m && m->code == msgRoiBlink)
            return seq_.handleMessage(m);
        return windowT::message(m);
    }

private:
    SeqImage& seq_;
};

// A filled circle of diameter 9 in the ROI's colour.
QIcon colorSwatch(const RGBColor& c)
{
    QPixmap pm(11, 11);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba64(c.red, c.green, c.blue));
    p.drawEllipse(QRectF(1, 1, 9, 9));
    return QIcon(pm);
}

class RoiTableDialog : public SeqImage::RoiTableDialogHost {
public:
    explicit RoiTableDialog(SeqImage& seq) : seq_(seq), dialog_(seq) {}

    bool open()
    {
        auto* controller = new wincNS;
        if (dialog_.loadNibWindow("DialogSeqImageEditTmroi", controller) != 0 || !controller->widget())
            return false;
        kv::host::View* content = dialog_.contentView();
        auto* view = dynamic_cast<kv::qt::QtView*>(content ? content->viewWithTag(100) : nullptr);
        table_ = view ? qobject_cast<QTableWidget*>(view->widget()) : nullptr;
        if (!table_)
            return false;
        if (kv::host::Window* image = seq_.window())
            moveWindowSideBySide(dialog_.window(), image, 0, 0, true);
        table_->setColumnCount(kColumnCount);
        table_->setHorizontalHeaderLabels({"", "#", "left", "top", "right", "bottom", "width", "height"});
        table_->verticalHeader()->setVisible(false);
        table_->setSelectionBehavior(QAbstractItemView::SelectRows);
        table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
        table_->setColumnWidth(0, 24);
        table_->setColumnWidth(1, 36);
        for (int c = 2; c < kColumnCount; ++c)  // every column in view at the window's width
            table_->setColumnWidth(c, 62);
        QObject::connect(table_, &QTableWidget::itemChanged, &alive_, [this](QTableWidgetItem* item) {
            if (filling_)
                return;
            bool ok = false;
            const int v = item->text().trimmed().toInt(&ok);
            const int row = item->row(), column = item->column() + kFirstColumn;
            if (ok)
                seq_.setRoiTableValue(row, column, v);
            // rebuilt once the edit is over (the item is still in use here), unless
            // the dialog has ended meanwhile (Return both commits the edit and presses OK)
            QTimer::singleShot(0, &alive_, [this] { reload(); });
        });
        QObject::connect(table_, &QTableWidget::itemSelectionChanged, &alive_, [this] {
            if (filling_)
                return;
            const QModelIndexList rows = table_->selectionModel()->selectedRows();
            seq_.setRoiTableSelection(rows.isEmpty() ? -1 : rows.first().row());
        });
        QObject::connect(table_, &QTableWidget::cellDoubleClicked, &alive_, [this](int row, int column) {
            if (column != 0 || !pickOverlayColor || row < 0 || row >= seq_.roiColors.count())
                return;
            const RGBColor now = *seq_.roiColors.at(row);
            if (const auto chosen = pickOverlayColor({now.red, now.green, now.blue})) {
                seq_.setRoiTableColor(row, RGBColor{(*chosen)[0], (*chosen)[1], (*chosen)[2]});
                reload();
            }
        });
        fill();
        // The current ROI is selected once the window is on screen.
        if (seq_.roiSet.activeRoi >= 0)
            QTimer::singleShot(0, &alive_, [this] { selectActiveRoi(); });
        return true;
    }

    void reload() override
    {
        fill();
        selectActiveRoi();
    }
    long runUntilControl() override { return dialog_.modalLoop(true); }
    std::vector<int> selectedRows() override
    {
        std::vector<int> rows;
        for (const QModelIndex& i : table_->selectionModel()->selectedRows())
            rows.push_back(i.row());
        return rows;
    }
    void close() override { dialog_.close(); }

private:
    void fill()
    {
        filling_ = true;
        const QSignalBlocker quiet(table_);
        const int n = int(seq_.rois().count());
        table_->setRowCount(n);
        for (int r = 0; r < n; ++r) {
            auto* swatch = new QTableWidgetItem;
            swatch->setIcon(colorSwatch(r < seq_.roiColors.count() ? *seq_.roiColors.at(r) : kNoEntryColor));
            swatch->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            table_->setItem(r, 0, swatch);
            for (int c = 1; c < kColumnCount; ++c) {
                auto* item = new QTableWidgetItem(QString::fromStdString(seq_.roiTableText(r, c + kFirstColumn)));
                if (c == 1)
                    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                table_->setItem(r, c, item);
            }
        }
        filling_ = false;
    }
    void selectActiveRoi()
    {
        const int active = seq_.roiSet.activeRoi;
        if (active < 0 || active >= table_->rowCount())
            return;
        filling_ = true;
        table_->clearSelection();
        table_->selectRow(active);
        table_->scrollToItem(table_->item(active, 1));
        filling_ = false;
    }

    SeqImage& seq_;
    DialogEditTmroi dialog_;
    QTableWidget* table_ = nullptr;
    bool filling_ = false;
    // The context of the deferred refills: they are dropped with the dialog.
    QObject alive_;
};

// True when a ROI changes shape over the frames (more than one key-frame shape).
bool framesHoldDifferentRois(SeqImage& seq)
{
    for (std::int64_t i = 0; i < seq.rois().count(); ++i)
        if (const Roi* r = seq.rois().at(i); r && r->elements.count() > 1)
            return true;
    return false;
}

} // namespace

void installRoiTableDialog()
{
    SeqImage::makeRoiTableDialog = [](SeqImage& seq) -> std::unique_ptr<SeqImage::RoiTableDialogHost> {
        auto dialog = std::make_unique<RoiTableDialog>(seq);
        if (!dialog->open())
            return nullptr;
        return dialog;
    };
    setImageCommandAction(msgEditRoiTable, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        if (!seq)
            return int(kStatusNotSupported);
        if (framesHoldDifferentRois(*seq)) {
            alertCriticalf(nullptr, false,
                           "Because frames hold different ROI sets, ROIs can not be edited with this function.");
            return 0;
        }
        return seq->editTmroiByKeyDialog();
    });
}
