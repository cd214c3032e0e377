#pragma once
// The record store's window on Qt: the record window's controls and sweep view
// on the left side of a split view, the store's packet list on its right. A
// resize of the window goes to the sweep side, so that the packet list keeps
// its width; the window is never narrower than the sweep side's width (as the
// window opened or as the divider last left it) with the divider. A window
// that first shows narrower than both (fitted beside a tool panel) narrows the
// list instead, so that the sweep side's controls stay in view.
#include <QPointer>
#include <QSize>

#include "ad/AdDialogNS.h"

class AdMeta;
class AdMetaBrowser;
class AdMetaBrowserNS;
class QLabel;
class QSplitter;

class AdMetaWindowController : public AdDialogNS {
public:
    bool initWithWindowNibName(const std::string& nibName, windowT* w) override;
    QSplitter* splitView() const { return splitView_; }
    // The split view's side that holds the sweep view.
    QWidget* mainViewOfSplitView() const { return mainView_; }
    AdMetaBrowserNS* packetList() const { return packetList_; }
    // The "loading" notice of the packet list.
    QLabel* loadingPacketList() const { return loadingPacketList_; }
    // The sweep side's width with the divider's, and 20 high.
    QSize minWindowSize() const;
    QWidget* viewForInitialSize() const override { return mainView_; }

private:
    // The window takes its minimum size from minWindowSize.
    void applyMinimumSize();
    QPointer<QSplitter> splitView_;
    QPointer<QWidget> mainView_;
    QPointer<AdMetaBrowserNS> packetList_;
    QPointer<QLabel> loadingPacketList_;
};

// Makes record store windows with this controller.
void installAdMetaWindowController();
