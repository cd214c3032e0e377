#pragma once
// The save panel of elements: besides typing a name, the user picks the
// automatic date-based name or the next free name of a numbered series.
//
// The panel itself is the host's; this is the accessory's logic and the
// element's saveAs over a small panel interface. The accessory's controls on
// screen (ViewElOpSaveAsNS) come from the window file "ViewElOpSaveAs".
#include <memory>
#include <string>

#include "element/ElOpFile.h"

class ElOp;
class ViewElOpSaveAs;

namespace kv::host {
class View;
}

// The accessory's controls on screen, made by the user interface.
class ViewElOpSaveAsView {
public:
    virtual ~ViewElOpSaveAsView() = default;
    // The view the save panel carries.
    virtual kv::host::View* view() = 0;
    // The suggestions of the accessory changed: new titles, autoName2 shown or hidden.
    virtual void showAutoNames() = 0;
    // The code a suggestion button ended the panel with (2323, 2324), else 0,
    // and the panel's folder at that moment.
    virtual int endCode() const = 0;
    virtual std::string endFolder() const = 0;
    // Hands the check box and the quality field back to the accessory.
    virtual void takeValues() = 0;
};

// Loads the controls from "ViewElOpSaveAs" for the accessory as it stands
// (compress enabled and checked, the quality shown or the view narrowed);
// none without a user interface, off the main thread or without the file.
std::unique_ptr<ViewElOpSaveAsView> makeViewElOpSaveAsView(ViewElOpSaveAs& accessory);
// What makes the controls for makeViewElOpSaveAsView: installed by the user
// interface (ViewElOpSaveAsNS) when it is linked in; none headless.
using ViewElOpSaveAsViewFactory = std::unique_ptr<ViewElOpSaveAsView> (*)(ViewElOpSaveAs& accessory);
inline ViewElOpSaveAsViewFactory viewElOpSaveAsViewFactory = nullptr;

class ViewElOpSaveAs {
public:
    static constexpr int resultAutoName = 2323;
    static constexpr int resultAutoName2 = 2324;

    explicit ViewElOpSaveAs(int* quality = nullptr) : jpegQuality(quality), jpegQualityValue(quality ? *quality : 0) {}

    ElOp* eo = nullptr;
    std::string fname;       // the name the user typed
    bool compress = false;
    bool compressEnabled = false;
    std::string autoName;    // title of the first suggestion button
    std::string autoName2;   // title of the second one
    bool autoName2Hidden = true;
    int* jpegQuality = nullptr;
    int jpegQualityValue = 0;  // the quality field: the caller's value, handed back at the end
    bool showsJpegQuality() const { return jpegQuality != nullptr; }
    // The controls on screen once loadView made them; none without a user interface.
    std::unique_ptr<ViewElOpSaveAsView> view;

    void loadView() { view = makeViewElOpSaveAsView(*this); }
    void refreshView()
    {
        if (view)
            view->showAutoNames();
    }

    // Refreshes both suggestions for the file to be written.
    void updateAutoNames(const ElOpFile& file);
    // The save panel's delegate: keeps the typed name; a confirmed name is
    // answered with "__tmpname" so that the panel never questions or replaces
    // an existing file itself (appending is asked about afterwards).
    std::string userEnteredFilename(const std::string& name, bool confirmed);
    // The panel moved to another folder; `typed` is the name in its name field.
    void didChangeToDirectory(const std::string& folder, const std::string& typed);
    // A suggestion button: the code that ends the panel (2323, 2324), else 0.
    int action(int buttonCode) const;
};

// What the element's save panel needs of the host's save panel.
class ElOpSavePanelHost {
public:
    virtual ~ElOpSavePanelHost() = default;
    struct Setup {
        std::string prompt;      // "Select" or "Save"
        std::string message;
        std::string name;        // the name field
        std::string folder;
        std::string extension;   // the only allowed one
    };
    // Runs the panel modally with the accessory; returns 1 when the user
    // confirmed a name, the accessory's codes, or anything else for Cancel.
    // `folder` receives the panel's folder at the end.
    virtual int runModal(const Setup& setup, ViewElOpSaveAs& accessory, std::string& folder) = 0;
    // "Appending the data to an existing file." with Cancel: 257 for Cancel.
    virtual int confirmAppend(const std::string& text) = 0;
};

// The host that saveAs uses. Without one installed, the program's save panel
// (kv::PanelHost) runs with the accessory's view when there is one, and the
// append question is an alert.
void setElOpSavePanelHost(ElOpSavePanelHost* host);
ElOpSavePanelHost* elOpSavePanelHost();
