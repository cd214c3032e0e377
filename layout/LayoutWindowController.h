#pragma once
// The toolkit side of a layout window: the window with its zoom field over the
// scrolling canvas, the layout document it owns, the lab-note autosave and the
// save panel.
#include <QPointer>
#include <QModelIndex>
#include <QTimer>

#include <memory>

#include "foundation/wincNS.h"
#include "layout/LayoutViewNS.h"
#include "layout/LayoutWindow.h"

class LayoutBrowserViewNS;
class QAction;
class QSplitter;
class QCheckBox;
class QDoubleSpinBox;
class QLineEdit;
class QMessageBox;
class QScrollArea;
class QToolBar;
class QToolButton;

class LayoutWindowController : public wincNS, public LayoutWindowT::Views {
public:
    LayoutWindowController();
    ~LayoutWindowController() override;

    // Builds the window for the core window and binds it.
    bool initWithLayoutWindow(LayoutWindowT* w);
    static LayoutWindowController* of(LayoutWindowT* w);
    // The layout window in front (the general one when none is visible, beside from).
    static LayoutWindowController* frontOne(kv::host::Window* from = nullptr);

    LayoutController* layout() { return layout_.get(); }
    LayoutViewNS* canvas() const { return canvas_; }
    QLineEdit* teMagnify() const { return teMagnify_; }

    // ---- the toolbar ----
    QToolBar* toolbar() const { return toolbar_; }
    // The item by its identifier ("color", "lineThickness", "arrowSizeTE",
    // "arrowAngleTE", "arrowSw", "fontSizeStepper", "collection", "add",
    // "pencil", "textFrame", "fonts").
    QAction* toolbarItem(const std::string& identifier) const;
    std::uint32_t toolbarFlags() const { return toolbarFlags_; }
    // Shows the items for the selected kinds: bit 4 text (frame, font size),
    // bit 1 drawings (colour, line thickness), bit 2 lines (arrow switch),
    // bit 3 arrows (arrow size and angle); the controls show the values of
    // the selection.
    void updateToolbar(std::uint32_t flags);
    // Hands a toolbar control to every selected element.
    void toolbarAction(const LayoutToolbarItem& item);
    // The font chosen for the selected texts (the selection of a text being edited).
    void changeFont(const kv::Font& f);
    void showHideToolbar();

    // ---- the lab note's browsers ----
    LayoutBrowserViewNS* dirBrowser() const { return dirBrowser_; }
    LayoutBrowserViewNS* fileBrowser() const { return fileBrowser_; }
    // The width of the browser pane (0: closed).
    int browserPaneWidth() const;
    void setDirBrowserRoot(const std::string& folder);
    // The folder browser's root moves one folder up.
    void dirBrowserClicked();
    void doubleClickInDirBrowser(const QModelIndex& index);
    void doubleClickInFileBrowser(const QModelIndex& index);
    // A lab note chosen in the folder browser opens in this window; the file
    // browser shows the chosen folder or the lab note's folder.
    void outlineViewSelectionDidChange();

    // The lab-note autosave (every 120 s).
    void periodicAction();
    // After the document's URL changed: title and browser.
    void fileWasSet();
    void cleanupOnClose() override;
    // Tests answer the save panel and the alerts themselves.
    static std::function<std::optional<LayoutController::SavePanelChoice>(bool)> savePanelForTests;
    static std::function<long(const std::string&)> alertForTests;
    // The font panel (QFontDialog unless a test sets its own): none when cancelled.
    static std::function<std::optional<kv::Font>(const kv::Font&)> fontPanel;

    // Views
    long askSave() override;
    bool confirm(const std::string& message) override;
    long askDiscard(const std::string& message) override;
    int command(const std::string& action) override;
    int printToPdf(const std::string& path) override;
    int exportPdf(const std::string& path) override;
    double zoomFieldRight() override;

private:
    void makeToolbar(QWidget* window);
    // Runs the alert in front of this window until it is answered (the box
    // then tells the button clicked).
    void runAlertSheetModal(QMessageBox& box);
    std::unique_ptr<LayoutController> layout_;
    QToolBar* toolbar_ = nullptr;
    QCheckBox* textFrameButton_ = nullptr;
    QDoubleSpinBox* lineThickness_ = nullptr;
    QDoubleSpinBox* arrowSize_ = nullptr;
    QDoubleSpinBox* arrowAngle_ = nullptr;
    QToolButton* colour_ = nullptr;
    QAction* arrowAtStart_ = nullptr;
    QAction* arrowAtEnd_ = nullptr;
    std::uint32_t toolbarFlags_ = 0xFFFFFFFF;
    QSplitter* splitView_ = nullptr;
    LayoutBrowserViewNS* dirBrowser_ = nullptr;
    LayoutBrowserViewNS* fileBrowser_ = nullptr;
    LayoutWindowT* core_ = nullptr;
    LayoutViewNS* canvas_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QLineEdit* teMagnify_ = nullptr;
    QTimer saveTimer_;
    double lastSaveErrorTime_ = 0;
};
