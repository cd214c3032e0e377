#pragma once
// The record store's outline on Qt: an outline view over AdMetaBrowser with
// the columns "1000" (title), "1001" (comment), "1002" (time) and "1003"
// (interval/duration in ms), and its context menu ("dismiss", "export").
#include <QWidget>

#include <functional>

#include "ad/AdMetaBrowser.h"

class MyOutlineViewNS;
class QMenu;

class AdMetaBrowserNS : public QWidget {
public:
    AdMetaBrowserNS(AdMeta& store, QWidget* parent = nullptr);
    ~AdMetaBrowserNS() override;

    AdMetaBrowser& browser() { return browser_; }
    MyOutlineViewNS* outlineView() const { return view_; }
    // The context menu as it is built where the user asks for it.
    QMenu* buildContextMenu(QWidget* parent);
    // The items of the "export" submenu (title and action), set by the window.
    std::vector<std::pair<QString, std::function<void()>>> exportItems;

private:
    // The stored widths of the columns "1000"–"1002"; without one the title
    // column fits the longest title.
    void applyColumnWidths(AdMeta& store);

    AdMetaBrowser browser_;
    MyOutlineViewNS* view_ = nullptr;
};
