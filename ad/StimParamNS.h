#pragma once
// The outline of the stimulus parameter sets beside the on-line window's
// controls: groups at the root, their units below, titles edited in place,
// a group's expansion kept with it, units and groups dragged into new places.
// Selecting a unit applies it to the window.
#include <QTreeWidget>

class QPushButton;
class StimParam;
class StimParamBase;
class StimParamSettingsHost;

class StimParamOutlineViewNS : public QTreeWidget {
public:
    explicit StimParamOutlineViewNS(QWidget* parent = nullptr);
    ~StimParamOutlineViewNS() override;

    // Shows the library (which starts empty when not read yet), with no
    // header, and applies selected units to host.
    void setupWitnOutlineView(StimParam* library, StimParamSettingsHost* host);
    // The buttons the selection enables (either may be null).
    void setButtons(QPushButton* deleteButton, QPushButton* updateButton);
    // Rebuilds the rows from the library; the item to be selected is selected.
    void reloadData();
    StimParamBase* itemOf(QTreeWidgetItem* row) const;
    QTreeWidgetItem* rowOf(const StimParamBase* item) const;

    // The buttons' actions.
    void newGroup();
    void newUnit();
    void update();
    void deleteParam();
    void updateButtons();

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void detachLibrary();
    void selectionChangedToRow();
    StimParam* library_ = nullptr;
    StimParamSettingsHost* host_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    StimParamBase* dragged_ = nullptr;
    bool reloading_ = false;
};
