#pragma once
// The toolkit side of a layout window: the window with its zoom field over the
// scrolling canvas, the layout document it owns, the lab-note autosave and the
// save panel.
#include <QPointer>
#include <QTimer>

#include <memory>

#include "foundation/wincNS.h"
#include "layout/LayoutViewNS.h"
#include "layout/LayoutWindow.h"

class QLineEdit;
class QScrollArea;

class LayoutWindowController : public wincNS, public LayoutWindowT::Views {
public:
    LayoutWindowController();
    ~LayoutWindowController() override;

    // Builds the window for the core window and binds it.
    bool initWithLayoutWindow(LayoutWindowT* w);
    static LayoutWindowController* of(LayoutWindowT* w);
    // The layout window in front (the general one when none is visible).
    static LayoutWindowController* frontOne();

    LayoutController* layout() { return layout_.get(); }
    LayoutViewNS* canvas() const { return canvas_; }
    QLineEdit* teMagnify() const { return teMagnify_; }

    // The lab-note autosave (every 120 s).
    void periodicAction();
    // After the document's URL changed: title and browser.
    void fileWasSet();
    void cleanupOnClose() override;
    // Tests answer the save panel and the alerts themselves.
    static std::function<std::optional<LayoutController::SavePanelChoice>(bool)> savePanelForTests;
    static std::function<long(const std::string&)> alertForTests;

    // Views
    long askSave() override;
    bool confirm(const std::string& message) override;
    int command(const std::string& action) override;
    int printToPdf(const std::string& path) override;
    double zoomFieldRight() override;

private:
    std::unique_ptr<LayoutController> layout_;
    LayoutWindowT* core_ = nullptr;
    LayoutViewNS* canvas_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QLineEdit* teMagnify_ = nullptr;
    QTimer saveTimer_;
    double lastSaveErrorTime_ = 0;
};
