#pragma once
// The toolkit side of the correlation window, loaded from the window file
// "kv_correlationNS": the plot of the curves in question with their fits, the
// result browser (a tree of the window's rows, dragged between windows with
// the private "corr" type), and the tab view with the fit panel, the
// computation and scanning-FCS controls and the spike-timing tab. Every
// tagged control shows the model's control of its tag and hands a change to
// the model's command of that tag. One window per correlation object, made
// when it first opens.
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <map>

#include "plot/correlation/CorrelationUI.h"

class QTabWidget;
class QCheckBox;
class QComboBox;
class QTextEdit;
class CorrelationWindowNS;

class CorrelationPlotViewNS : public QWidget {
public:
    CorrelationPlotViewNS(kv::CorrelationUI* ui, QWidget* parent);
    kv::CorrelationUI* ui;
    // The plot's contextual menu ("Copy", "Export to Igor", "add to Layout"),
    // each item enabled while the browser has rows in question.
    void fillContextMenu(QMenu& menu);

protected:
    void paintEvent(QPaintEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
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

// The result browser: its rows as a tree, the colour dot of each curve, the
// contextual menu, Delete and Backspace, and dragging rows in and out.
class CorrelationBrowserNS : public QTreeWidget {
public:
    explicit CorrelationBrowserNS(CorrelationWindowNS* owner);
    CorrelationWindowNS* owner;
    // The model row of an item (-1 for none) and the items of the model rows.
    static std::int64_t rowOf(const QTreeWidgetItem* item);
    std::map<std::int64_t, QTreeWidgetItem*> itemOfRow;

protected:
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
    bool dropMimeData(QTreeWidgetItem* parent, int index, const QMimeData* data, Qt::DropAction action) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    void dragMoveEvent(QDragMoveEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
};

class CorrelationWindowNS : public QWidget {
public:
    explicit CorrelationWindowNS(kv::CorrelationUI* ui);
    // Rebuilds the browser, shows the controls' state and redraws.
    void refresh();
    // Shows the model's controls in their widgets (without reporting back).
    void showControls();
    // The widget of a tag (the window file's), null for none.
    QWidget* tagged(long tag) const;
    // Runs the browser command of a menu tag (31291, 31292, 31293, 31287, 30035, 30036).
    void browserCommand(long tag);

    kv::CorrelationUI* ui;
    CorrelationPlotViewNS* plot = nullptr;
    ScanGraphViewNS* scanGraph = nullptr;
    CorrelationBrowserNS* browser = nullptr;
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

private:
    void bindControls();
    void controlChanged(long tag);
    bool refreshing = false;
};

// The window host installed at start.
void installCorrelationWindows();
CorrelationWindowNS* correlationWindowOf(const kv::CorrelationUI& ui);
