/*
 * Places a browser list beside the utility panel's controls and resizes the panel window to reveal
 * or cover it. attachDataBrowser comes first: it records the width of the controls, makes the
 * single outline view and gives the shared dialog two callbacks that read it. toggleSidePanel then
 * follows the preference and works from those recorded widths.
 */
#include "image/document/BioImageUtilSidePanelNS.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QWidget>

#include "foundation/MyOutlineViewNS.h"
#include "foundation/Pref.h"
#include "image/document/BioImageDataBrowser.h"
#include "image/document/BioImageUtilPanelNS.h"

namespace {

constexpr const char* kShowSidePanel = "BioImageUtilPanel_showSidePanel";
constexpr int kBrowserWidth = 420;

MyOutlineViewNS* outlineView = nullptr;
int minWidth = 0;                // the panel's width with its controls alone
int widthWithBrowserOpened = 0;  // the width while the side panel is open

std::string column(int property) { return std::to_string(property); }

} // namespace

void attachDataBrowser(BioImageUtilPanelNS& panel)
{
    QWidget* w = panel.widget();
    // A repeated call stops here, so minWidth is measured once, before the panel has ever been
    // widened.
    if (!w || outlineView)
        return;
    minWidth = w->width();
    widthWithBrowserOpened = minWidth + kBrowserWidth;
    outlineView = new MyOutlineViewNS(w);
    outlineView->setProperty("tag", 520);
    outlineView->setGeometry(minWidth, 0, kBrowserWidth - 4, w->height());
    BioImageUtilDlg& dlg = BioImageUtilDlg::shared();
    BioImageUtilDlg::DataBrowser& browser = dlg.dataBrowser();
    outlineView->attachBrowser(&browser, {{column(kColumnDataId), "data id"},
                                          {column(kColumnLinkedAd), "linked AD"},
                                          {column(kColumnCheck), ""},
                                          {column(kColumnTime), "time"},
                                          {column(kColumnComment), "comment"},
                                          {column(kColumnNote), "note"}});
    // On a non-zero result the outline view stays, but the two callbacks below are not installed.
    if (browser.setupBrowser(outlineView) != 0)
        return;
    outlineView->header()->resizeSection(0, std::max(75, outlineView->header()->sectionSize(0)));
    outlineView->header()->resizeSection(1, 98);
    dlg.sidePanelShown = [] { return outlineView && outlineView->isVisible(); };
    dlg.selectedBrowserRows = [] {
        std::vector<std::uint64_t> rows;
        if (!outlineView || !outlineView->selectionModel())
            return rows;
        // Rows that have no item behind them are left out, so the result can be shorter than the
        // selection.
        for (const QModelIndex& i : outlineView->selectionModel()->selectedRows())
            if (ListViewItem* item = outlineView->itemModel()->itemOf(i))
                rows.push_back(item->itemID);
        return rows;
    };
}

void toggleSidePanel(BioImageUtilPanelNS& panel)
{
    QWidget* w = panel.widget();
    if (!w)
        return;
    const bool on = Pref(kv::Value(kShowSidePanel)).boolForKey(false);
    if (on) {
        // The limit is raised before the resize because Qt holds a resize to the maximum width,
        // which hiding sets to minWidth.
        w->setMaximumWidth(1000);
        w->resize(widthWithBrowserOpened, w->height());
        if (outlineView) {
            // With controls 300 wide and an opened width of 720, the view starts at x 300 and is
            // 416 wide.
            outlineView->setGeometry(minWidth, 0, widthWithBrowserOpened - minWidth - 4, w->height());
            outlineView->show();
        }
        BioImageUtilDlg& dlg = BioImageUtilDlg::shared();
        if (BioImage* subject = dlg.subject()) {
            dlg.dataBrowser().setImage(subject);
            dlg.dataBrowser().rebuild();
        }
    } else {
        // Keeps a width the user dragged to for the next opening; a panel that is already narrow
        // does not overwrite it.
        if (w->width() > minWidth)
            widthWithBrowserOpened = w->width();
        if (outlineView)
            outlineView->hide();
        w->setMaximumWidth(std::max(minWidth, 1));
        w->resize(minWidth, w->height());
    }
}
