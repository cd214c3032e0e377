#pragma once
// The core windows of layouts: the general layout window (LayoutWindowT, not
// tied to a file), a layout or lab note of a package (KVLayoutFile) and the
// layout collection kept in the preferences folder (KVLayoutCollection); and
// the application's Layout menu. The toolkit side (LayoutWindowController)
// builds the window, owns the document and answers the calls of Views.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/menuT.h"
#include "foundation/windowToolPanelT.h"
#include "layout/LayoutDocument.h"

class LayoutWindowT : public windowToolPanelT {
public:
    // What the core window asks of its controller.
    class Views {
    public:
        virtual ~Views() = default;
        // "This layout has been modified." with Save, Cancel and Don't Save:
        // 1000, 1001, 1002.
        virtual long askSave() = 0;
        // An alert with OK and Cancel: true for OK.
        virtual bool confirm(const std::string& message) = 0;
        // The question before unsaved content is lost (runDiscardQuestion):
        // kAlertDontSaveReturn, kAlertCancelReturn or kAlertSaveReturn.
        virtual long askDiscard(const std::string& message) = 0;
        // A canvas command by its action name ("copy:", "toFront:" ...); 270 when it has none.
        virtual int command(const std::string& action) = 0;
        // Prints the whole layout into a PDF file; 0 or the failure.
        virtual int printToPdf(const std::string& path) = 0;
        // Exports to a PDF file: the whole layout, or the selected elements; 0 or the failure.
        virtual int exportPdf(const std::string& path) = 0;
        // The right edge of the zoom field.
        virtual double zoomFieldRight() = 0;
    };

    LayoutWindowT();
    ~LayoutWindowT() override;

    LayoutController* document = nullptr; // the controller's
    Views* views = nullptr;
    // Made by the toolkit side at start; binds a controller to the core window.
    static std::function<bool(LayoutWindowT*)>& makeController();

    // Builds the controller and sets the title; false when there is no controller.
    bool construct();
    virtual bool isFileWindow() const { return false; }
    virtual void updateWindowTitle();
    virtual std::string windowTitle() const;
    // Content never saved or changed since: "Content of Layout is discarded."
    // with Don't Save, Save and Cancel. 0 go on, 257 keep the window. Quitting
    // asks it as closing does.
    int askSaveBeforeClose() override;
    // The save question before the program ends, while Cancel can still keep
    // it running; at the end itself (a request to end no one made in the
    // program) it is asked again only when the quit did not answer it.
    bool refuseQuitApplication() override;

    void requestClose() override;
    bool canClose() override { return true; }
    double toolPanelsWidth() override;
    windowRect frameToSave() override;
    // A layout stored in a package: the package's folder and its name without
    // the extension ("figure" for "figure.layout").
    pdfExportPlaceT pdfExportPlace() override;
    int message(messageT* m) override;

protected:
    bool answeredForQuit_ = false; // the question of this quit was answered: not asked again as it ends
};

class KVLayoutFile : public LayoutWindowT {
public:
    bool isFileWindow() const override { return true; }
    std::string windowTitle() const override;
    int askSaveBeforeClose() override;
    void requestClose() override;
    int message(messageT* m) override;
};

class KVLayoutCollection : public KVLayoutFile {
public:
    std::string windowTitle() const override { return "collection"; }
    // Not beside the collection's package, which lives among the program's own files.
    pdfExportPlaceT pdfExportPlace() override { return windowToolPanelT::pdfExportPlace(); }
    int askSaveBeforeClose() override { return 0; }
    void requestClose() override { setVisible(false); }
    int message(messageT* m) override;
    // The collection's package: "<data home>/Preferences/kelv_layoutcollection.layout".
    static std::string collectionPath();
};

// Opens a package in a new layout file window (made key and shown); 0 or the load's status.
int openLayoutFileWindow(const std::string& path);
// The layout window in front (the general one when none is visible), shown; none without a host.
// The general one brought up for the window from, whose picture it takes, opens beside that window.
LayoutWindowT* frontLayoutWindow(kv::host::Window* from = nullptr);
// The general layout window, made on first use.
LayoutWindowT* generalLayoutWindow();
// The layout collection window: made (hidden) on first use, loading the
// collection package; each call then shows it when hidden and hides it when
// shown. Answers the window (none without a host).
KVLayoutCollection* toggleLayoutCollection();
// A new, empty layout file window, shown in front as the key window, beside the
// window that was in front; none without a host.
KVLayoutFile* newLayout();
// A new lab note: a new layout file window whose save panel asks for its place as a lab note.
int newLabnote();

// The application's Layout menu.
class LayoutMenu : public menuT {
public:
    void update() override;
    int doMenuCommand(long tag) override;
    // The option dialog of the append direction and spacing (installed by the toolkit side).
    static std::function<void()>& optionDialog();
    // "append to Layout" of a front window that is no document's (the FLIM
    // histogram's window): its append, or none when the front window has
    // nothing to append (installed by the application).
    static std::function<std::function<int()>()>& frontWindowAppender();
    // The dialog's options A and B, kept where the program stores them with
    // its sequence preferences (the application points them there); A starts
    // off, B on.
    struct Options {
        std::uint8_t* aByte = &ownA;
        std::uint8_t* bByte = &ownB;
        std::uint8_t ownA = 0, ownB = 1;
        bool a() const { return *aByte != 0; }
        bool b() const { return *bByte != 0; }
        void setA(bool on) { *aByte = on ? 1 : 0; }
        void setB(bool on) { *bByte = on ? 1 : 0; }
    };
    static Options& options();
};
