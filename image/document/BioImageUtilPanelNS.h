#pragma once
// The utility panel's window on Qt: one floating tool window from
// "BioImageUtilPanel.ui" that stays above the image windows while the program
// is active. It shows the subject image's values, stacks its boxes by what the
// image has, and hosts the display range box.
#include <array>

#include <QWidget>

#include "foundation/wincNS.h"
#include "image/document/BioImageUtilDialogLutBoxView.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/BioImageUtilMenus.h"

class BioImageUtilDlgFlimView;
class QAction;
class QGroupBox;
class QMenu;

// The display range box widget: a flipped view drawing the box through a canvas.
class LutBoxViewNS : public QWidget {
public:
    explicit LutBoxViewNS(QWidget* parent);
    BioImageUtilDialogLutBoxView box;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool dragging_ = false;
};

class BioImageUtilPanelNS : public wincNS, public BioImageUtilDlg::Host {
public:
    // Makes the panel window the first time; the window afterwards.
    static BioImageUtilPanelNS* openWindow();
    static BioImageUtilPanelNS* instance();

    int update(BioImage& image) override;
    void setPanelVisible(bool show) override;
    bool panelVisible() const override;
    vec2<double> origin() const override;
    void moveOrigin(vec2<double> p) override;
    void redraw() override;
    void hideSequenceControls() override;
    void setControlVisible(int tag, bool shown) override;
    void setupChannelSwitches() override;
    void setFieldText(int tag, const std::string& text) override;
    void updateOptionSwitches() override;
    BioImageUtilDialogLutBoxView* lutBox() override { return lutView_ ? &lutView_->box : nullptr; }
    // The information text of the subject (empty without one).
    void updateInfoText() override;
    // Rebuilds the display-mode pop-up for the image.
    void updateDisplayModePopUp(BioImage& image);

    // Joins the image side to the panel: the panel opens with the first image
    // window, follows the image that is activated or clicked, and shows the
    // status line and range box changes of its subject.
    static void install();

    QWidget* control(int tag) const;
    QGroupBox* box(UtilPanelBox b) const { return boxes_[b]; }
    LutBoxViewNS* lutView() const { return lutView_; }
    const std::array<vec2<double>, utilPanelBoxCount>& framePos() const { return framePos_; }

    QMenu* lutMenu() const { return lutMenu_; }
    QMenu* filterMenu() const { return filterMenu_; }
    // Fills a menu from the items; the actions carry their tags.
    void fillMenu(QMenu* menu, const std::vector<UtilMenuItem>& items);
    void menuNeedsUpdate(QMenu* menu);

private:
    void setText(int tag, const QString& text);
    void menuAction(QAction* a);
    QMenu* lutMenu_ = nullptr;
    QMenu* filterMenu_ = nullptr;
    bool updating_ = false;
    std::array<QGroupBox*, utilPanelBoxCount> boxes_{};
    std::array<vec2<double>, utilPanelBoxCount> framePos_{};
    LutBoxViewNS* lutView_ = nullptr;
    BioImageUtilDlgFlimView* flimView_ = nullptr;  // in the FLIM box
};
