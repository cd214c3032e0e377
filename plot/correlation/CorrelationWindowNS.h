#pragma once
// The toolkit side of the correlation window, loaded from the window file
// "kv_correlationNS": the plot of the curves in question with their fits, the
// result browser (a tree of the window's rows, dragged between windows with
// the private "corr" type), and the tab view with the fit panel, the
// computation and scanning-FCS controls and the spike-timing tab. Every
// tagged control shows the model's control of its tag and hands a change to
// the model's command of that tag. One window per correlation object, made
// when it first opens.
#include <QAbstractItemModel>
#include <QTreeView>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

#include "foundation/windowT.h"
#include "plot/correlation/CorrelationUI.h"

class QTabWidget;
class QCheckBox;
class QComboBox;
class QTextEdit;
class CorrelationWindowNS;
class CorrelationBrowserTabNS;
class QMimeData;

class CorrelationPlotViewNS : public QWidget {
public:
    CorrelationPlotViewNS(kv::CorrelationUI* ui, QWidget* parent);
    kv::CorrelationUI* ui;
    // The plot's contextual menu ("Copy", "Export to Igor", "add to Layout"),
    // each item enabled while the browser has rows in question.
    void fillContextMenu(QMenu& menu);

    // What a drag out of the plot carries: the plot's picture, then the
    // window's pasteboard item (a stored set's file).
    QMimeData* dragContents();

protected:
    void paintEvent(QPaintEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    QPoint pressedAt;
    bool pressed = false;
};

// The line counts of the first channel and point over the recording's time
// (seconds), shown below the plot while scanning FCS is on.
class ScanGraphViewNS : public QWidget {
public:
    ScanGraphViewNS(kv::CorrelationUI* ui, QWidget* parent);
    kv::CorrelationUI* ui;

protected:
    void paintEvent(QPaintEvent* e) override;
};

// The program's one scanning-FCS image: the scan lines (one column per group
// of lines) with the counting windows outlined in red.
class ScanImageWindowNS : public QWidget {
public:
    ScanImageWindowNS();
    // Takes the image; a new window also takes its display range.
    void setImage(const kv::corr::ScanLineImage& image, bool newRange);
    kv::corr::ScanLineImage image;
    double low = 0, high = 1;
    const kv::CorrelationUI* owner = nullptr;

protected:
    void paintEvent(QPaintEvent* e) override;
};
// The scanning-FCS image window, null before the first image.
ScanImageWindowNS* scanImageWindow();

// The window's rows as a tree for the browser: the rows' table itself, read
// when a cell is shown (names, fit results and counts are made only for the
// rows on screen); a reload only re-indexes the rows under their parents.
class CorrelationBrowserModelNS : public QAbstractItemModel {
public:
    explicit CorrelationBrowserModelNS(CorrelationWindowNS* owner);
    CorrelationWindowNS* owner;
    // The rows were listed again: the tree follows them. none: they are the
    // rows shown; moved: the same columns (what is open and selected in the
    // tree follows its rows); rebuilt: other columns, the tree starts anew.
    enum class Change { none, moved, rebuilt };
    Change reset();
    // The window's row of an index (-1 for none) and the index of a row.
    static std::int64_t rowOf(const QModelIndex& index);
    QModelIndex indexOfRow(std::int64_t row, int column = 0) const;

    QModelIndex index(int row, int column, const QModelIndex& parent) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent) const override;
    int columnCount(const QModelIndex& parent) const override;
    bool hasChildren(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

private:
    // The rows and columns shown; the children of row r are childRows[childStart[r]
    // .. childStart[r + 1]) (the top's at slot n), and each row's place under its parent.
    std::vector<kv::CorrelationUI::Item> shown;
    std::vector<int> shownColumns;
    std::vector<std::string> shownTitles;
    std::vector<std::int32_t> childStart, childRows, place;
    bool built = false;
    std::pair<const std::int32_t*, std::size_t> childrenOf(std::int64_t row) const;
};

// The result browser: its rows as a tree, the colour dot of each curve, the
// contextual menu, Delete and Backspace, and dragging rows in and out.
class CorrelationBrowserNS : public QTreeView {
public:
    explicit CorrelationBrowserNS(CorrelationWindowNS* owner);
    CorrelationWindowNS* owner;
    CorrelationBrowserModelNS* rows;
    // The top-level rows shown, and the text of a shown row's column (the
    // path from the top: the top-level row, then its child, and so on).
    int topLevelItemCount() const;
    int childCount(const std::vector<int>& path) const;
    QString text(const std::vector<int>& path, int column) const;
    QModelIndex indexAt(const std::vector<int>& path, int column = 0) const;
    // The window's rows of the selected tree rows.
    std::vector<std::int64_t> selectedRows() const;
    // The contextual menu: selecting, and the commands of the tab shown.
    void fillContextMenu(QMenu& menu);

protected:
    void dragMoveEvent(QDragMoveEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
};

// The handle below the browser: dragging it makes the browser and the window
// taller or shorter by the same amount, the window's top edge staying where it is.
class CorrelationBrowserTabNS : public QWidget {
public:
    explicit CorrelationBrowserTabNS(CorrelationWindowNS* owner);
    CorrelationWindowNS* owner;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    double startY = 0, lastY = 0;
    int startWindowHeight = 0, startBrowserHeight = 0;
    bool dragging = false;
};

class CorrelationWindowNS : public QWidget {
public:
    explicit CorrelationWindowNS(kv::CorrelationUI* ui);
    ~CorrelationWindowNS() override;
    // Rebuilds the browser, shows the controls' state and redraws.
    void refresh();
    // The rows were listed again: the browser shows them (its cells are read
    // when drawn), the plot and the title follow.
    void reloadRows();
    // Shows the model's controls in their widgets (without reporting back).
    void showControls();
    // The widget of a tag (the window file's), null for none.
    QWidget* tagged(long tag) const;
    // Runs the browser command of a menu tag (31291, 31292, 31293, 31287, 31288, 31289, 30035, 30036).
    void browserCommand(long tag);

    kv::CorrelationUI* ui;
    CorrelationPlotViewNS* plot = nullptr;
    ScanGraphViewNS* scanGraph = nullptr;
    CorrelationBrowserNS* browser = nullptr;
    CorrelationBrowserTabNS* handle = nullptr;
    // The browser's height set with its handle (-1: the layout's); while one
    // is set the tab view keeps its distance from the window's top and takes
    // the window's resizing on the fit and spike tabs.
    int browserHeight = -1;
    void applyBrowserHeight();
    QTabWidget* tabs = nullptr;
    QTextEdit* fitText = nullptr;
    QWidget *scanningBox = nullptr, *fccsBox = nullptr;
    class QToolButton* disclosure = nullptr;
    std::map<long, QWidget*> controls;
    // The model choices kept by key (check boxes, the model pop-up, fields).
    std::map<std::string, QWidget*> choices;
    // The spike-timing tab: the source's spike-timing browser goes into it the
    // first time the tab shows with a source that has one.
    QWidget* spikeTab = nullptr;
    bool spikeTabFilled = false;
    // Puts the rows and controls of a spike-timing browser into the tab's
    // (empty) widget; installed by the spike-timing windows (none: the tab stays empty).
    static std::function<void(QWidget* tab, SpikeTimingBrowser& browser)>& spikeTabMaker();

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void bindControls();
    void controlChanged(long tag);
    bool refreshing = false;
    // The callback objects of the fields whose drag refreshes the window, and
    // the tag of the field being dragged (0 none).
    struct DragBinding {
        CorrelationWindowNS* window = nullptr;
        long tag = 0;
    };
    std::map<long, DragBinding> dragBindings;
    long draggedTag = 0;
    // What the program's menus and window list talk to: a core window whose
    // messages (save, save as, close, the menu queries) go to the correlation
    // window, bound to this window through its controller.
    std::unique_ptr<windowT> document;
    std::unique_ptr<windowControllerT> documentController;
};

// The window host installed at start.
void installCorrelationWindows();
CorrelationWindowNS* correlationWindowOf(const kv::CorrelationUI& ui);
