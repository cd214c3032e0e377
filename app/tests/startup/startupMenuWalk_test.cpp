// The program's real start-up, offscreen, with a time-lapse open in its image
// window and a ROI on it: every item of every menu of the menu bar, of the
// image's context menu, of the tracing display's context menu in each of its
// mouse modes and of its menu bar, and of an event ensemble's outline and cross-correlation table
// is opened as the user opens it and every enabled item is chosen. Each
// choice must show for itself: a window or dialog, an alert, a file panel, the
// clipboard, the log, a check mark, a change of the image or of the watched
// window's picture, or be named below with what it does that none of these
// shows. Every disabled item is named with why it is disabled.
// Dialogs are answered with their Cancel button (or Escape, or their close
// button). An item that shows a submenu carries no key: its key would do nothing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QKeyEvent>
#include <QTimer>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeView>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/appMenus.h"
#include "app/kelvMain.h"
#include "app/kelv_cocoa.h"
#include "app/tests/openedWindows.h"
#include "app/tests/startup/startupTestSupport.h"
#include "ad/AdDialog.h"
#include "formats/openFileDispatcher.h"
#include "foundation/PacketLocation.h"
#include "formats/tests/tiffTestSupport.h"
#include "foundation/LogWindow.h"
#include "image/document/BioImageView.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "layout/LayoutWindow.h"
#include "neuron/app/NeuronTracerWindowController.h"
#include "neuron/app/tracingRuns.h"
#include "neuron/app/tracingStartup.h"
#include "neuron/ns/src/gui/workspace.h"
#include "platform/alertHost.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/panels.h"
#include "platform/qt/qtHost.h"
#include "platform/testing/kdtest.h"
#include "seqplot/SeqPlotBase.h"

namespace {

// Items whose choice none of the signs above shows, each with what it does.
// A path is the menu titles down to the item, joined by " > ".
const std::map<std::string, std::string>& quietItems()
{
    static const std::map<std::string, std::string> all{
        {"Kelv Desk > About Kelv Desk", "the about panel, which the launch already shows"},
        {"File > New > from Clipboard", "nothing on the clipboard is a picture: no image to open"},
        {"File > Update Preference file", "writes the preferences back to their file"},
        {"(*) File > Update Preference file", "writes the preferences back to their file"},
        {"(layout) Edit > Select All", "selects every element of the layout: the new layout has none"},
        {"(FFT) File > Export > to R",
         "sends the spectra to R, which plots them in a graphics window of its own, not the program's"},
        {"Window > Minimize", "minimises the window: the offscreen platform has no minimised state"},
        {"Window > Log", "brings the log window, already shown, to the front"},
        {"Window > lapse.tif", "brings the walked image window, already in front, to the front"},
        {"Edit > Paste Special", "applies the last copied image's settings: copied from this image, nothing changes"},
        {"Edit > Log", "writes the image's text to the log window"},
        {"Layout > append image and plots to Layout as a page", "adds a page to the front layout, already shown"},
        {"ImageOption(each image) > ROI > find active ROI", "flashes the active ROI in the image window"},
        {"image context > find active ROI", "flashes the active ROI in the image window"},
        {"image context > expand this ROI to full frame",
         "the ROI under the pointer takes the whole frame: the ROI the walk draws again is already whole"},
        // The tracing display of an image with nothing traced yet.
        {"tracing display context (Spine) > Stubby", "types the selected spines: nothing is traced, none is selected"},
        {"tracing display context (Spine) > Thin", "types the selected spines: nothing is traced, none is selected"},
        {"tracing display context (Spine) > Mushroom", "types the selected spines: nothing is traced, none is selected"},
        {"tracing display context (Spine) > Other", "types the selected spines: nothing is traced, none is selected"},
        {"tracing display context (Spine) > Delete", "deletes the selected spines: nothing is traced, none is selected"},
        {"tracing display context (Neurite) > Soma", "types the selected neurites: nothing is traced, none is selected"},
        {"tracing display context (Neurite) > Basal Dendrite",
         "types the selected neurites: nothing is traced, none is selected"},
        {"tracing display context (Neurite) > Apical Dendrite",
         "types the selected neurites: nothing is traced, none is selected"},
        {"tracing display context (Neurite) > Axon", "types the selected neurites: nothing is traced, none is selected"},
        {"tracing display context (Neurite) > Unknown", "types the selected neurites: nothing is traced, none is selected"},
        {"tracing display context (Neurite) > Select Sub-Trees",
         "selects the sub-trees of the selected neurites: nothing is traced, none is selected"},
        {"tracing display context (ROI) > 100% Width (X)",
         "takes the tracing region whole along x: a display just shown has the whole volume as its region"},
        {"tracing display context (ROI) > 100% Height (Y)",
         "takes the tracing region whole along y: a display just shown has the whole volume as its region"},
        {"tracing display context (ROI) > 100% Length (Z)",
         "takes the tracing region whole along z: a display just shown has the whole volume as its region"},
        {"tracing display context (ROI) > 100% All Dimensions",
         "takes the tracing region whole: a display just shown has the whole volume as its region"},
        {"ensemble cross-correlation table context > select all",
         "selects every pair of cells: the events of one ROI make one cell, the table has no pairs"},
        {"ensemble cross-correlation table context > deselect all",
         "deselects the pairs of cells: the events of one ROI make one cell, the table has no pairs"},
        {"tracing display context (ROI) > Visualize",
         "shows the tracing region alone: the region is the whole volume, the view stays as it was"},
        {"tracing display context (ROI) > Build Spines",
         "finds spines along the traced neurites in a run of its own, which reports when it ends: nothing is traced"},
        {"tracing display > Edit > Delete Measurements",
         "changes the traced model, its selection or its labels, which the display's picture of the walked image does not show (the tracing command tests see each)"},
        {"tracing display > Edit > Delete Selected",
         "changes the traced model, its selection or its labels, which the display's picture of the walked image does not show (the tracing command tests see each)"},
        {"tracing display > Edit > Join / Unjoin 2-Selected",
         "changes the traced model, its selection or its labels, which the display's picture of the walked image does not show (the tracing command tests see each)"},
        {"tracing display > Edit > Set 1-Selected as Origin",
         "changes the traced model, its selection or its labels, which the display's picture of the walked image does not show (the tracing command tests see each)"},
        {"tracing display > Edit > Select All Connected",
         "changes the traced model, its selection or its labels, which the display's picture of the walked image does not show (the tracing command tests see each)"},
        {"tracing display > Edit > Select Sub-Trees",
         "changes the traced model, its selection or its labels, which the display's picture of the walked image does not show (the tracing command tests see each)"},
        {"tracing display > Edit > Select by Type / Function > *",
         "changes the traced model, its selection or its labels, which the display's picture of the walked image does not show (the tracing command tests see each)"},
        {"tracing display > Edit > Select Spines with Invalid S.A.",
         "changes the traced model, its selection or its labels, which the display's picture of the walked image does not show (the tracing command tests see each)"},
        {"tracing display > Edit > Create Neurite Selection Paths",
         "changes the traced model, its selection or its labels, which the display's picture of the walked image does not show (the tracing command tests see each)"},
        {"tracing display > Edit > Add Selected Spines to Classifier",
         "adds the selected spines to the classifier: the walked model has no spines"},
        {"tracing display > Edit > Transpose Children of Selected Vertices",
         "reverses the order of the selected vertices' branches, which only later sectioning and SWC numbering show"},
        {"tracing display > Edit > Hide Selected",
         "changes the traced model, its selection or its labels, which the display's picture of the walked image does not show (the tracing command tests see each)"},
        {"tracing display > Edit > Unhide All",
         "changes the traced model, its selection or its labels, which the display's picture of the walked image does not show (the tracing command tests see each)"},
        {"tracing display > Edit > Select All",
         "changes the traced model, its selection or its labels, which the display's picture of the walked image does not show (the tracing command tests see each)"},
        {"tracing display > Edit > Deselect All",
         "changes the traced model, its selection or its labels, which the display's picture of the walked image does not show (the tracing command tests see each)"},
        {"tracing display > Edit > Convert Measurements",
         "changes the traced model, its selection or its labels, which the display's picture of the walked image does not show (the tracing command tests see each)"},
        {"tracing display > Run > Edge Labeling > *",
         "changes the traced model, its selection or its labels, which the display's picture of the walked image does not show (the tracing command tests see each)"},
        {"tracing display > Run > Sholl Analysis (Bonfire)",
         "keeps the Sholl analysis of the session's model for the image's Sholl overlay, which the image draws"},
        {"tracing display > Run > Projections > Maximum",
         "the current choice of its group: choosing it again changes nothing"},
        {"tracing display > Run > Number of CPU's > 1",
         "the current choice of its group (the count the shipped configuration gives): choosing it again changes "
         "nothing"},
        {"tracing display > View > Palette > Standard",
         "the current choice of its group: choosing it again changes nothing"},
        {"tracing display > View > Line / Point Size > 1 px",
         "the current choice of its group: choosing it again changes nothing"},
        {"tracing display > View > XY Projection (Axial)",
         "the current choice of its group: choosing it again changes nothing"},
        {"tracing display > View > Flash Hidden",
         "flashes the hidden parts of the model: Unhide All left none hidden"},
        {"tracing display > Render > Neurite Vertex Shape > Solid Ellipse",
         "the current choice of its group: choosing it again changes nothing"},
        {"tracing display > Render > Neurite Edge Shape > Line",
         "the current choice of its group: choosing it again changes nothing"},
        {"tracing display > Render > Neurite Edge Color > Single Color",
         "the current choice of its group: choosing it again changes nothing"},
        {"tracing display > Render > Spine Shape > Solid Ellipse",
         "the current choice of its group: choosing it again changes nothing"},
        {"tracing display > Render > Model Shape (Neurite, Edge, Spine) > *",
         "changes the traced model, its selection or its labels, which the display's picture of the walked image does not show (the tracing command tests see each)"},
        {"tracing display > Help > Contents...",
         "opens the help page in the desktop's browser, which offscreen runs have none of"},
    };
    return all;
}

// Items the walk finds disabled, each with why it is disabled on the walked
// image: a 16-bit time-lapse of one channel and one plane with one ROI, the
// program's other windows closed. A trailing * names every item below a path.
const std::map<std::string, std::string>& disabledItems()
{
    static const std::map<std::string, std::string> all{
        {"File > Duplicate Data", "only the sweep images of the program's own files duplicate their data"},
        {"File > Export > to R", "exports plots and A/D records: an image window does not answer it"},
        {"File > Export > text to Clipboard", "exports plots and A/D records: an image window does not answer it"},
        {"image context > Export > to R", "exports plots and A/D records: an image window does not answer it"},
        {"image context > Export > text to Clipboard",
         "exports plots and A/D records: an image window does not answer it"},
        {"File > Export > 3D Movie file...",
         "records the image as its own 3-D view shows it, and that view is not open"},
        {"image context > Export > 3D Movie file...",
         "records the image as its own 3-D view shows it, and that view is not open"},
        {"Edit > Undo", "only while the text field that has the keyboard holds an edit"},
        {"Edit > Redo", "only while the text field that has the keyboard holds an undone edit"},
        {"Edit > Cut", "serves text fields and layouts: an image window has no selection to cut"},
        {"Edit > Paste", "serves text fields and layouts: an image takes what was copied through Paste Special"},
        {"Edit > Duplicate", "serves layouts: an image window has no selection to duplicate"},
        {"Edit > Clear", "serves text fields and layouts: an image window has no selection to clear"},
        {"Edit > Select All", "serves text fields and layouts: an image window has no items to select"},
        {"Edit > Copy Special > sparse image positions", "needs a sparse image: the image has no sparse pixel list"},
        {"ImageOption(each image) > sparse image...", "needs a sparse image: the image has no sparse pixel list"},
        {"Layout > *", "acts on the layout window in front: no layout is in front"},
        {"ImageOption(general) > Keep params among segments >    *",
         "a part of \"Keep params among segments\", which is off"},
        {"ImageOption(general) > Show subregion boundary", "needs two sub-images or more: the image has one"},
        {"ImageOption(each image) > adjust tiling...", "needs a tiling grid of two cells or more: the image has none"},
        {"ImageOption(each image) > Analyze > cross-mask between two wave length pair...", "needs a second channel"},
        {"ImageOption(each image) > Analyze > correlation of two images...", "needs a second channel"},
        {"ImageOption(each image) > Analyze > cluster analysis...", "needs a second channel"},
        {"ImageOption(each image) > Intensity Scattered Plots", "needs a second channel"},
        {"ImageOption(each image) > Correct Gap between F1&F2...", "needs a second channel"},
        // Titled by whether the OpenCV library is found, disabled either way.
        // With another window in front (the log, a plain-text file, a new layout, an FFT window).
        {"(*) File > Duplicate Data", "only the sweep images of the program's own files duplicate their data"},
        {"(*) Edit > Undo", "only while the text that has the keyboard holds an edit"},
        {"(*) Edit > Redo", "only while the text that has the keyboard holds an undone edit"},
        {"(*) Edit > Paste Special...", "applies a copied image's settings to an image: the window in front is none"},
        {"(*) Edit > Paste Special", "applies a copied image's settings to an image: the window in front is none"},
        {"(*) Edit > Log format...", "the format of an image's log text: the window in front is no image"},
        {"(*) Edit > Exported image format...", "the format of an image's exported picture: the window in front is no image"},
        {"(*) Edit > Log", "writes an image's or a record's text to the log: the window in front has none to write"},
        {"(Log) File > Save as...", "the log saves through Save and its text export only"},
        // A text that has the keyboard takes these itself.
        {"(*) Edit > Cut", "only with a selection in the text that has the keyboard: the walk selects none"},
        {"(*) Edit > Copy", "only with a selection in the text that has the keyboard: the walk selects none"},
        {"(*) Edit > Paste", "text that has the keyboard takes only text: Copy Thumbnail left a picture on the clipboard"},
        {"(*) Edit > Select All", "only for a text that is not empty: the walk's Edit > Clear emptied it before"},
        {"(Log) Edit > Duplicate", "a text window's copy and paste act on its text: nothing to duplicate"},
        {"(text file) Edit > Duplicate", "a text window's copy and paste act on its text: nothing to duplicate"},
        {"(Log) File > Export > to Igor", "exports plots and A/D records: a text window holds neither"},
        {"(Log) File > Export > to R", "exports plots and A/D records: a text window holds neither"},
        {"(text file) File > Save", "only once the text has changed: the file's text is as read"},
        {"(text file) File > Export > to Igor", "exports plots and A/D records: a text window holds neither"},
        {"(text file) File > Export > to R", "exports plots and A/D records: a text window holds neither"},
        {"(text file) File > Export > text file...",
         "the log's export of its text: a text file's window saves its text with Save and Save as..."},
        {"(layout) File > Save", "only once the layout has changed: the new layout has nothing to save"},
        {"(layout) File > Save as...", "only once the layout has changed: the new layout has nothing to save"},
        {"(layout) File > Export > *", "exports the layout's elements: the new layout has none"},
        {"(layout) File > Print...", "prints the layout's elements: the new layout has none"},
        {"(layout) Edit > Cut", "acts on the selected elements: the new layout has none"},
        {"(layout) Edit > Copy", "acts on the selected elements: the new layout has none"},
        {"(layout) Edit > Duplicate", "acts on the selected elements: the new layout has none"},
        {"(layout) Edit > Clear", "acts on the layout's elements: the new layout has none"},
        {"(layout) Layout > append to Layout", "appends the window in front to a layout: the layout itself is in front"},
        {"(layout) Layout > to Front", "arranges the selected elements: the new layout has none"},
        {"(layout) Layout > to Back", "arranges the selected elements: the new layout has none"},
        {"(layout) Layout > align *", "arranges the selected elements: the new layout has none"},
        {"(layout) Layout > Horiz. regular interval", "arranges the selected elements: the new layout has none"},
        {"(layout) Layout > Vert. regular interval", "arranges the selected elements: the new layout has none"},
        {"(FFT) File > Save", "the spectra are computed from their record: the FFT window keeps no file"},
        {"(FFT) File > Save as...", "the spectra are computed from their record: the FFT window keeps no file"},
        {"(FFT) Edit > Cut", "serves text fields and layouts: the FFT window has no selection"},
        {"(FFT) Edit > Paste", "serves text fields and layouts: the FFT window takes nothing pasted"},
        {"(FFT) Edit > Duplicate", "serves layouts: the FFT window has no selection"},
        {"(FFT) Edit > Clear", "serves text fields and layouts: the FFT window has no selection"},
        {"(FFT) Edit > Select All", "serves text fields and layouts: the FFT window has no items to select"},
        {"ImageOption(each image) > Analyze > line edge detection*",
         "the program does not run an edge detection of lines, with or without the OpenCV library"},
        {"ImageOption(each image) > Analyze > Particle tracker...",
         "the program has no particle tracker: the item only shows by its check mark whether a tracking result exists"},
        {"ImageOption(each image) > 3D > PSF (point spread function) fitting...", "needs a z-stack of two planes or more"},
        {"ImageOption(each image) > 3D > Create a Z-compressed image", "needs a z-stack of two planes or more"},
        {"ImageOption(each image) > 3D > Deconvolution 3D using a PSF image...", "needs a z-stack of two planes or more"},
        {"ImageOption(each image) > 3D > Deconvolution 3D...", "needs a z-stack of two planes or more"},
        {"ImageOption(each image) > Create a floating point pixel image",
         "only in a computed display mode (ratio, F/F0 and the like): the image shows its raw values"},
        {"Window > camera > image", "brings the camera's image window to the front: no camera is open"},
        {"tracing display > Render > Spine Shape > Voxels",
         "needs the spine voxels that the configuration keeps (\"render\" / \"spine_voxels\"), off by default"},
        {"Window > camera > full frame", "brings the camera's full-frame window to the front: no camera is open"},
        {"ensemble cross-correlation table context > spike data pair to R",
         "needs one chosen pair of cells: the events of one ROI make one cell, the table has no pairs"},
    };
    return all;
}

// The libraries whose absence a reason of the disabled items gives, by the
// reason's path: where the library is found the reason is false.
const std::map<std::string, std::string>& missingLibraries()
{
    static const std::map<std::string, std::string> all{};
    return all;
}

// Whether a listed path names a path: a trailing * names every item below it,
// a leading "(*) " the item with any window in front but the image.
bool matches(const std::string& listed, const std::string& path)
{
    if (listed.rfind("(*) ", 0) == 0) {
        const std::size_t close = path.find(") ");
        return path.rfind("(", 0) == 0 && close != std::string::npos &&
               matches(listed.substr(4), path.substr(close + 2));
    }
    return listed == path || (listed.back() == '*' && path.rfind(listed.substr(0, listed.size() - 1), 0) == 0);
}

bool named(const std::map<std::string, std::string>& list, const std::string& path)
{
    for (const auto& [p, why] : list)
        if (matches(p, path))
            return true;
    return false;
}

// Items not chosen: they end the walk's own surroundings.
const std::map<std::string, std::string>& notChosen()
{
    static const std::map<std::string, std::string> all{
        {"Kelv Desk > Quit Kelv Desk", "ends the program (the launch test quits)"},
        {"File > Quit", "ends the program (the launch test quits)"},
        {"File > Close", "closes the walked image window (the close tests close windows)"},
        {"(*) File > Close", "closes the walked window: chosen last, once the rest of its menus are walked"},
        {"(*) Edit > Undo", "the undo of the text that has the keyboard, as with the image in front"},
        {"(*) Edit > Redo", "the redo of the text that has the keyboard, as with the image in front"},
        {"File > Export > to ImageJ", "starts ImageJ, a program of its own, with the image (the ImageJ tests)"},
        {"image context > Export > to ImageJ", "starts ImageJ, a program of its own, with the image (the ImageJ tests)"},
        {"File > Export > to Excel",
         "starts the desktop's spreadsheet program with the sequence's workbook (the Excel export tests)"},
        {"image context > Export > to Excel",
         "starts the desktop's spreadsheet program with the sequence's workbook (the Excel export tests)"},
        {"(Log) File > Export > to Excel", "starts the desktop's spreadsheet program with the text (the Excel export tests)"},
        {"(text file) File > Export > to Excel",
         "starts the desktop's spreadsheet program with the text (the Excel export tests)"},
        {"File > Export > to Photoshop", "starts the image editor, a program of its own, with the frame (the image editor tests)"},
        {"image context > Export > to Photoshop",
         "starts the image editor, a program of its own, with the frame (the image editor tests)"},
        {"Edit > Undo", "the undo of the text field that has the keyboard: enabled only while that field holds an "
                        "edit, which depends on where the focus lands, not on the program"},
        {"Edit > Redo", "the redo of the text field that has the keyboard, as Undo"},
        {"image context > Scale...", "its scale-bar sheet from the context menu is left waiting offscreen; the option "
                                     "menu's Scale... is walked"},
        {"ImageOption(each image) > 3D > *", "3-D views draw with OpenGL, which the offscreen platform lacks (the GL tests)"},
        {"image context > 3D > *", "3-D views draw with OpenGL, which the offscreen platform lacks (the GL tests)"},
        {"tracing display > File > Close",
         "closes the traced image in the display, whose other items would then be met grey (the tracing open tests)"},
        {"tracing display > View > 3D Viewer...",
         "3-D views draw with OpenGL, which the offscreen platform lacks (the GL tests)"},
        {"tracing display > File > Export to NeuronJ",
         "starts ImageJ, a program of its own, with the image (the tracing export tests)"},
    };
    return all;
}

bool skipped(const std::string& path)
{
    return named(notChosen(), path);
}

using startuptest::pump;

void writeTimeLapse(const std::string& path)
{
    startuptest::writeTimeLapse(path, 48, 32, 4, [](int f, int x, int y) { return std::uint16_t(100 * f + 3 * x + y); });
}

// Answers every modal dialog that comes up while an item runs, as a user
// would who does not want it: Cancel, else Escape, else the close button.
class DialogAnswerer {
public:
    DialogAnswerer()
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start();
    }
    int dialogsSeen() const { return seen_; }
    // While the program quits, questions are answered with OK (discard what the walk made).
    bool okFirst = false;
    // While the walk reads a context menu that a window opens itself.
    bool leaveMenus = false;
    // While the walk makes what a later menu needs: a dialog's run ("detect"), then OK.
    bool confirm = false;
    // While the walk closes what it made: its questions about saving are answered "Don't Save".
    bool discard = false;
    // The windows there before the item: any other that shows is its dialog.
    void setBaseline(std::set<QWidget*> windows) { baseline_ = std::move(windows); }

private:
    QWidget* dialog() const
    {
        if (QWidget* w = QApplication::activePopupWidget())
            return w;
        if (QWidget* w = QApplication::activeModalWidget())
            return w;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && !baseline_.count(w) && !qobject_cast<QMenu*>(w))
                return w;
        return nullptr;
    }
    void answer()
    {
        QWidget* w = dialog();
        if (!w || (leaveMenus && qobject_cast<QMenu*>(w))) {
            last_ = nullptr;
            return;
        }
        if (w != last_) {
            ++seen_;
            last_ = w;
            tries_ = 0;
        }
        ++tries_;
        if (qobject_cast<QMenu*>(w)) {
            w->close();
            return;
        }
        auto button = [w](const char* text, long tag) -> QAbstractButton* {
            for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                if (b->isVisible() && b->isEnabled() &&
                    (b->text().remove('&').compare(text, Qt::CaseInsensitive) == 0 ||
                     b->property("tag").toLongLong() == tag))
                    return b;
            return nullptr;
        };
        if (tries_ > 60) {
            // A window that takes none of these: out of the way.
            baseline_.insert(w);
            return;
        }
        if (confirm && !detected_.count(w))
            for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                if (b->isVisible() && b->isEnabled() && b->objectName() == "detect") {
                    detected_.insert(w);
                    b->click();
                    return;
                }
        // A question about unsaved work the walk made, while it is let go: not saved.
        if (QAbstractButton* dontSave = okFirst || discard ? button("Don't Save", -1) : nullptr) {
            dontSave->click();
            return;
        }
        // A dialog may show before its modal loop runs: Cancel is pressed on every tick.
        if (QAbstractButton* ok = okFirst || confirm ? button("OK", 1) : nullptr) {
            ok->click();
        } else if (QAbstractButton* cancel = button("Cancel", 2)) {
            cancel->click();
        } else if (tries_ < 5) {
            QWidget* to = w->focusWidget() ? w->focusWidget() : w;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(to, &press);
            QApplication::sendEvent(to, &release);
        } else if (w != QApplication::activeModalWidget() && w != QApplication::activePopupWidget()) {
            // A panel that the program's own modal loop runs until its OK (the
            // tracing window's "Image Info...") ends with OK; any other window of
            // the item's that is no dialog (a preview, a plot) is left to the item.
            if (QAbstractButton* ok = button("OK", 1))
                ok->click();
            else
                baseline_.insert(w);
        } else if (tries_ < 30) {
            w->close();
        } else if (QAbstractButton* ok = button("OK", 1)) {
            ok->click();  // a dialog without Cancel ends with OK
        }
    }
    QTimer timer_;
    QPointer<QWidget> last_;
    std::set<QWidget*> baseline_, detected_;
    int tries_ = 0, seen_ = 0;
};

// What a user sees change when an item is chosen.
struct Signs {
    std::size_t alerts = 0;
    int beeps = 0;
    std::size_t panels = 0;
    int clipboard = 0;
    int dialogs = 0;
    std::set<QWidget*> windows;
    std::string image;
    std::string front;  // what the window in front holds, when it is not the image
    QImage picture;  // of the window the walk watches, when it watches one
};

std::set<QWidget*> visibleWindows()
{
    std::set<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !qobject_cast<QMenu*>(w))
            out.insert(w);
    return out;
}

// Each ROI's kind and bounds at the current frame, in order.
std::string rois(SeqImage& s)
{
    std::string out;
    for (std::int64_t i = 0; i < s.rois().count(); ++i) {
        const rectT<int> b = roiBoundsAtFrame(s.roiSet, std::int32_t(i), s.currentFrame);
        out += " [" + std::to_string(int(s.rois().at(i)->isPolygon())) + " " + std::to_string(b.o.x) + " " +
               std::to_string(b.o.y) + " " + std::to_string(b.s.x) + " " + std::to_string(b.s.y) + "]";
    }
    return out;
}

std::string imageState(SeqImage* s)
{
    if (!s)
        return "gone";
    kv::host::Window* w = s->window();
    return std::to_string(s->zoomPercent) + " " + std::to_string(s->currentFrame) + " " +
           std::to_string(s->rois().count()) + " " + std::to_string(s->displayMode()) + " " +
           std::to_string(s->aspectPercent) + " " + (w ? w->title() : std::string("-")) + " " +
           std::to_string(s->dependants.size()) + " " + std::to_string(int(s->isModified())) + rois(*s);
}

struct Walk {
    kelv_cocoa& delegate;
    SeqImage* image = nullptr;
    QWidget* imageWindow = nullptr;  // the window in front while its menus are walked
    kv::ScriptedPanelHost& panels;
    DialogAnswerer& answerer;
    int clipboardChanges = 0;
    std::vector<std::string> silent, keyedSubmenus, disabled, unopened;
    // Names the window in front when it is not the image: "(Log) " and so on.
    std::string prefix;
    std::map<std::string, std::string> chosen;  // path: the sign it showed
    int items = 0;
    QElapsedTimer clock;

    Signs signs()
    {
        Signs s;
        s.alerts = kv::HeadlessAlertHost::shared().records().size();
        s.beeps = kv::HeadlessAlertHost::shared().beeps();
        if (auto* h = dynamic_cast<kv::qt::QtHost*>(kv::host::host()))
            s.beeps += h->beepCount();
        s.panels = panels.seen().size();
        s.clipboard = clipboardChanges;
        s.dialogs = answerer.dialogsSeen();
        s.windows = visibleWindows();
        s.image = imageState(image);
        if (frontState)
            s.front = frontState();
        if (QWidget* w = watched ? watched() : nullptr)
            s.picture = w->grab().toImage();
        return s;
    }

    // Brings the image window to the front again and closes what the last item left open.
    void restore(const std::set<QWidget*>& before)
    {
        // The ROI items need a ROI: one is drawn again when an item took them all.
        if (image && image->rois().count() == 0)
            image->addRectRoi(rectT<double>(4, 4, 12, 10));
        for (QWidget* w : visibleWindows())
            if (!before.count(w) && w != imageWindow)
                w->close();
        pump();
        if (imageWindow) {
            imageWindow->show();
            imageWindow->activateWindow();
            // A text window's text has the keyboard, as after a click into it.
            if (auto* text = imageWindow->findChild<QTextEdit*>())
                text->setFocus();
        }
        pump();
    }

    void open(kv::host::Menu* m)
    {
        if (auto* q = dynamic_cast<kv::qt::QtMenu*>(m))
            Q_EMIT q->qmenu()->aboutToShow();
        else if (m && m->delegate())
            m->delegate()->menuNeedsUpdate(m);
    }

    // The menu at a path of titles, found afresh (menus are rebuilt as windows
    // come and go): the first title names a menu of the bar or "image context".
    std::function<kv::host::Menu*(const std::string&)> root;
    // A window whose picture shows what its items did (the tracing display).
    std::function<QWidget*()> watched;
    // Waits for what a chosen item started in the background to end (the tracing runs).
    std::function<void()> settle;
    // What the window in front holds (a text and its selection, a layout's
    // elements), when it is not the image.
    std::function<std::string()> frontState;
    kv::host::Menu* resolve(const std::vector<std::string>& path)
    {
        kv::host::Menu* m = root(path.front());
        for (std::size_t i = 1; m && i < path.size(); ++i) {
            open(m);
            kv::host::Menu* next = nullptr;
            for (int k = 0; k < m->itemCount() && !next; ++k)
                if (!m->item(k)->isSeparator() && m->item(k)->title() == path[i])
                    next = m->item(k)->submenu();
            m = next;
        }
        return m;
    }

    static std::string joinedPath(const std::vector<std::string>& path)
    {
        std::string s;
        for (const std::string& t : path)
            s += (s.empty() ? "" : " > ") + t;
        return s;
    }

    void walk(const std::vector<std::string>& path)
    {
        kv::host::Menu* m = resolve(path);
        if (!m || path.size() > 5 || clock.elapsed() > 150000)
            return;
        open(m);
        // The menu's titles as it first opens: each is looked up again before it is chosen.
        std::vector<std::string> titles;
        for (int i = 0; i < m->itemCount(); ++i)
            titles.push_back(m->item(i)->isSeparator() ? std::string() : m->item(i)->title());
        std::set<std::string> done;
        for (const std::string& title : titles) {
            if (title.empty() || !done.insert(title).second)
                continue;
            m = resolve(path);
            if (!m)
                return;
            open(m);
            kv::host::MenuItem* item = nullptr;
            for (int i = 0; i < m->itemCount() && !item; ++i)
                if (!m->item(i)->isSeparator() && m->item(i)->title() == title)
                    item = m->item(i);
            if (!item)
                continue;
            std::vector<std::string> below = path;
            below.push_back(title);
            const std::string here = prefix + joinedPath(below);
            if (item->submenu()) {
                if (!item->keyEquivalent().empty())
                    keyedSubmenus.push_back(here + " (" + item->keyEquivalent() + ")");
                walk(below);
                continue;
            }
            if (!item->isEnabled()) {
                disabled.push_back(here);
                continue;
            }
            if (skipped(here))
                continue;
            choose(item, here, path);
        }
    }

    void choose(kv::host::MenuItem* item, const std::string& here, const std::vector<std::string>& path)
    {
        auto* q = dynamic_cast<kv::qt::QtMenuItem*>(item);
        if (!q)
            return;
        const bool wasChecked = item->isChecked();
        const std::string title = item->title();
        run(here, [q] { q->action_()->trigger(); }, [&]() -> std::string {
            // A check mark that turns: seen when the menu opens again.
            if (kv::host::Menu* again = resolve(path)) {
                open(again);
                for (int i = 0; i < again->itemCount(); ++i)
                    if (again->item(i)->title() == title && again->item(i)->isChecked() != wasChecked)
                        return "check";
            }
            return {};
        });
    }

    // Runs one item and notes the sign it showed; check is asked when none of the others showed.
    void run(const std::string& here, const std::function<void()>& trigger, const std::function<std::string()>& check)
    {
        ++items;
        theLogWindow().markAppended();
        if (std::getenv("KD_MENU_WALK_TRACE"))
            std::fprintf(stderr, "walk %lld: %s\n", (long long)clock.elapsed(), here.c_str());
        const Signs before = signs();
        answerer.setBaseline(before.windows);
        trigger();
        pump(10);
        const Signs after = signs();
        std::string sign;
        if (after.alerts != before.alerts || after.beeps != before.beeps)
            sign = "alert";
        else if (after.panels != before.panels)
            sign = "panel";
        else if (after.dialogs != before.dialogs)
            sign = "dialog";
        else if (after.windows != before.windows)
            sign = "window";
        else if (after.clipboard != before.clipboard)
            sign = "clipboard";
        else if (!theLogWindow().appendedSinceMark().empty())
            sign = "log";
        else if (after.image != before.image)
            sign = "image";
        else if (after.front != before.front)
            sign = "content";
        else if (after.picture != before.picture)
            sign = "picture";
        if (sign.empty() && check)
            sign = check();
        // The Help menu's pages open in the desktop's browser, which offscreen runs have none of.
        if (sign.empty() && here.rfind("Help > ", 0) == 0)
            sign = "manual page";
        if (sign.empty() && !named(quietItems(), here))
            silent.push_back(here);
        chosen[here] = sign;
        if (std::getenv("KD_MENU_WALK_TRACE"))
            std::fprintf(stderr, "  sign: %s\n", sign.c_str());
        restore(before.windows);
    }

    // A context menu that a window builds with the toolkit itself, opened by
    // request (a right click): its items as they read, and the one titled
    // choose chosen when it is enabled. Menus run modally or not alike.
    std::vector<std::pair<std::string, bool>> popUp(const std::function<void()>& request, const std::string& choose)
    {
        std::vector<std::pair<std::string, bool>> read;
        bool seen = false;
        answerer.leaveMenus = true;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            watch.stop();
            seen = true;
            QAction* chosenAction = nullptr;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator() || a->menu())
                    continue;
                const std::string t = a->text().remove('&').toStdString();
                read.push_back({t, a->isEnabled()});
                if (!chosenAction && a->isEnabled() && t == choose)
                    chosenAction = a;
            }
            menu->hide();
            answerer.leaveMenus = false;
            if (chosenAction)
                chosenAction->trigger();

        });
        watch.start();
        request();
        for (int i = 0; i < 200 && !seen; ++i)
            pump(1);
        watch.stop();
        answerer.leaveMenus = false;
        return read;
    }

    // A menu bar that a window builds with the toolkit itself (the tracing
    // display's): each menu opened as the user opens it, every enabled item
    // chosen from it afresh, submenus walked in turn. An item that is never
    // enabled carries its reason as its tool tip, or is named among the disabled items.
    void walkToolkitMenu(const std::string& path, const std::function<QMenu*()>& menu)
    {
        QMenu* m = menu();
        if (!m || clock.elapsed() > 150000)
            return;
        Q_EMIT m->aboutToShow();
        std::vector<std::string> titles;
        for (QAction* a : m->actions())
            if (!a->isSeparator())
                titles.push_back(a->text().toStdString());
        auto find = [](QMenu* in, const std::string& title) -> QAction* {
            if (!in)
                return nullptr;
            Q_EMIT in->aboutToShow();
            for (QAction* a : in->actions())
                if (!a->isSeparator() && a->text().toStdString() == title)
                    return a;
            return nullptr;
        };
        std::set<std::string> done;
        for (const std::string& title : titles) {
            if (!done.insert(title).second)
                continue;
            QAction* a = find(menu(), title);
            if (!a)
                continue;
            const std::string here = path + " > " + title;
            if (a->menu()) {
                walkToolkitMenu(here, [menu, find, title]() -> QMenu* {
                    QAction* sub = find(menu(), title);
                    return sub ? sub->menu() : nullptr;
                });
                continue;
            }
            if (!a->isEnabled()) {
                const QString tip = a->toolTip();
                if (tip.isEmpty() || tip == a->text() || tip == QString(a->text()).remove('&'))
                    disabled.push_back(here);
                continue;
            }
            if (skipped(here))
                continue;
            const bool wasChecked = a->isChecked();
            run(here, [this, menu, find, title] {
                if (QAction* now = find(menu(), title))
                    now->trigger();
                if (settle)
                    settle();
            }, [&, title, wasChecked]() -> std::string {
                QAction* again = find(menu(), title);
                return again && again->isChecked() != wasChecked ? "check" : "";
            });
        }
    }

    // Every item of such a menu, each chosen from the menu opened afresh.
    void walkPopUp(const std::string& name, const std::function<void()>& request)
    {
        const std::vector<std::pair<std::string, bool>> titles = popUp(request, {});
        if (titles.empty())
            unopened.push_back(name);
        std::set<std::string> done;
        for (const auto& [title, enabled] : titles) {
            const std::string here = name + " > " + title;
            if (!done.insert(title).second)
                continue;
            if (!enabled) {
                disabled.push_back(here);
                continue;
            }
            if (skipped(here))
                continue;
            run(here, [&, t = title] { popUp(request, t); }, nullptr);
        }
    }
};

}  // namespace

TEST(StartUpMenuWalk, EveryEnabledItemOfEveryMenuShowsWhatItDid)
{
    kdtest::TempFolder temp;
    const std::string lapse = temp.path("lapse.tif");
    writeTimeLapse(lapse);
    kv::ScriptedPanelHost panels;
    std::unique_ptr<DialogAnswerer> answerer;  // lives on while the program quits
    bool launched = false;
    KelvMainOptions o;
    o.prepare = [](kelv_cocoa::Environment&) { kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared()); };
    o.afterLaunch = [&](kelv_cocoa& d) {
        launched = true;
        struct QuitAfterwards {
            std::unique_ptr<DialogAnswerer>& answerer;
            ~QuitAfterwards()
            {
                if (answerer)
                    answerer->okFirst = true;
                QTimer::singleShot(0, [] { requestQuit(); });
            }
        } quit{answerer};
        kv::PanelHost::setCurrent(&panels);
        const std::set<windowT*> before;  // the time-lapse named on the command line opens at launch
        kv::host::Menu* bar = mainMenu();
        ASSERT_NE(bar, nullptr);
        answerer = std::make_unique<DialogAnswerer>();
        Walk walk{d, nullptr, nullptr, panels, *answerer};
        walk.clock.start();
        for (int i = 0; i < 200 && !newImage(before); ++i)
            pump();
        auto* seq = dynamic_cast<SeqImage*>(newImage(before));
        ASSERT_NE(seq, nullptr) << "the time-lapse opened in an image window (panels asked: " << panels.seen().size()
                                << ", a new image: " << (newImage(before) != nullptr) << ")";
        ASSERT_EQ(seq->addRectRoi(rectT<double>(4, 4, 12, 10)), 0);
        auto* top = dynamic_cast<kv::qt::QtWindow*>(seq->window());
        ASSERT_NE(top, nullptr);
        walk.image = seq;
        walk.imageWindow = top->widget();
        QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, [&walk] { ++walk.clipboardChanges; });
        walk.restore(visibleWindows());

        // The menu bar, menu by menu.
        std::vector<std::string> menus;
        for (int i = 0; i < bar->itemCount(); ++i)
            menus.push_back(bar->item(i)->title());
        walk.root = [&](const std::string& title) -> kv::host::Menu* {
            if (title == "image context") {
                auto* viewWidget = dynamic_cast<QWidget*>(seq->imageViewCore);
                kv::qt::QtView* view = viewWidget ? kv::qt::QtView::of(viewWidget) : nullptr;
                if (!view)
                    return nullptr;
                // Opened over the ROI.
                const double z = seq->zoomPercent / 100.0;
                QCursor::setPos(viewWidget->mapToGlobal(QPoint(int(8 * z), int(8 * z))));
                return view->menu();
            }
            for (int i = 0; i < bar->itemCount(); ++i)
                if (bar->item(i)->title() == title)
                    return bar->item(i)->submenu();
            return nullptr;
        };
        for (const std::string& title : menus)
            walk.walk({title});
        // The image's context menu, opened over its ROI.
        walk.walk({"image context"});

        // The tracing display of the image, shown from its menu as the user
        // shows it, and its view's context menu in each mouse mode of its Mode
        // menu. An item may hide the display ("no show"): it is shown again.
        const std::set<QWidget*> beforeTracer = visibleWindows();
        auto tracerDisplay = [&]() -> NeuronTracerDisplayWindow* {
            const listT<windowT*> all = windowT::allWindows();
            for (std::int64_t i = 0; i < all.count(); ++i)
                if (auto* c = dynamic_cast<NeuronTracerDisplayWindow*>((*all.at(i))->nsWindowController);
                    c && c->widget() && c->widget()->isVisible())
                    return c;
            if (kv::host::Menu* tracer = walk.resolve({"ImageOption(each image)", "Analyze", "NeuronTracer"}))
                for (int i = 0; i < tracer->itemCount(); ++i)
                    if (tracer->item(i)->title() == "show")
                        if (auto* q = dynamic_cast<kv::qt::QtMenuItem*>(tracer->item(i)))
                            q->action_()->trigger();
            pump(20);
            for (std::int64_t i = 0; i < windowT::allWindows().count(); ++i)
                if (auto* c = dynamic_cast<NeuronTracerDisplayWindow*>((*windowT::allWindows().at(i))->nsWindowController);
                    c && c->widget() && c->widget()->isVisible())
                    return c;
            return nullptr;
        };
        auto modeMenu = [](NeuronTracerDisplayWindow* d) -> QMenu* {
            for (QMenu* m : d->widget()->findChildren<QMenu*>())
                if (m->title().remove('&') == "Mode")
                    return m;
            return nullptr;
        };
        NeuronTracerDisplayWindow* display = tracerDisplay();
        ASSERT_NE(display, nullptr) << "NeuronTracer > show opened the tracing display";
        QMenu* modes = modeMenu(display);
        ASSERT_NE(modes, nullptr) << "the tracing display's Mode menu";
        std::vector<std::string> modeTitles;
        for (QAction* mode : modes->actions())
            if (!mode->isSeparator())
                modeTitles.push_back(mode->text().remove('&').toStdString());
        walk.watched = [&]() -> QWidget* {
            const listT<windowT*> all = windowT::allWindows();
            for (std::int64_t i = 0; i < all.count(); ++i)
                if (auto* c = dynamic_cast<NeuronTracerDisplayWindow*>((*all.at(i))->nsWindowController);
                    c && c->widget() && c->widget()->isVisible())
                    return c->widget();
            return nullptr;
        };
        for (const std::string& modeTitle : modeTitles) {
            // The mode chosen in the display's Mode menu, then a right click on its view.
            auto request = [&, modeTitle] {
                NeuronTracerDisplayWindow* d = tracerDisplay();
                QMenu* m = d ? modeMenu(d) : nullptr;
                if (!m || !d->mouseView())
                    return;
                // Opened as the user opens it, the menu checks the mode in use; choosing
                // that one again would switch it off.
                Q_EMIT m->aboutToShow();
                for (QAction* a : m->actions())
                    if (a->text().remove('&').toStdString() == modeTitle && !a->isChecked())
                        a->trigger();
                QWidget* view = d->mouseView();
                const QPoint at(10, 10);
                QContextMenuEvent e(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
                QApplication::sendEvent(view, &e);
            };
            walk.walkPopUp("tracing display context (" + modeTitle + ")", request);
        }
        // The tracing display's own menu bar, menu by menu, in the Neurite
        // mode, which draws the model's selection; the configuration carries
        // the constants of the spine-stem selection.
        {
            // Once: the support folder lives on between runs of the walk.
            const std::string path = app_startup_state().configFile;
            std::string text;
            if (std::FILE* in = std::fopen(path.c_str(), "r")) {
                for (int c; (c = std::fgetc(in)) != EOF;)
                    text += char(c);
                std::fclose(in);
            }
            ASSERT_FALSE(text.empty()) << "the tracing configuration " << path;
            if (text.find("[spines]") == std::string::npos) {
                std::FILE* config = std::fopen(path.c_str(), "a");
                ASSERT_NE(config, nullptr) << path;
                std::fputs("\n[spines]\nmerge_value=1.0\nmerge_power=1.0\n", config);
                std::fclose(config);
            }
        }
        if (NeuronTracerDisplayWindow* d = tracerDisplay())
            if (QMenu* m = modeMenu(d)) {
                Q_EMIT m->aboutToShow();
                for (QAction* a : m->actions())
                    if (a->text().remove('&') == "Neurite" && !a->isChecked())
                        a->trigger();
            }
        std::vector<std::string> tracerMenus;
        display = tracerDisplay();  // the context menus' "no show" may have made the display anew
        if (QMenuBar* bar = display ? display->widget()->findChild<QMenuBar*>() : nullptr)
            for (QAction* a : bar->actions())
                if (a->menu())
                    tracerMenus.push_back(a->text().toStdString());
        EXPECT_EQ(tracerMenus.size(), 6u) << "the tracing display's menu bar";
        // A tracing run and the projections after an image filter work in the
        // background, and a run refuses a second one: each ends before the next item.
        walk.settle = [] {
            for (int i = 0; i < 2000 && (tracing_run_under_way() || workspace_projections_running()); ++i)
                pump(1);
            pump(5);
        };
        for (const std::string& title : tracerMenus)
            walk.walkToolkitMenu("tracing display > " + title, [&, title]() -> QMenu* {
                NeuronTracerDisplayWindow* d = tracerDisplay();
                QMenuBar* bar = d ? d->widget()->findChild<QMenuBar*>() : nullptr;
                if (bar)
                    for (QAction* a : bar->actions())
                        if (a->menu() && a->text().toStdString() == title)
                            return a->menu();
                return nullptr;
            });
        walk.watched = nullptr;
        walk.settle = nullptr;
        walk.restore(beforeTracer);

        // The event ensemble of the ROI's detected events, made from the
        // time-course plot's menu as the user makes it, and the context menu of
        // its outline's row.
        const std::set<QWidget*> beforeEnsemble = visibleWindows();
        auto plotItem = [&](const std::string& title) {
            for (std::int64_t i = 0; i < seq->plots.count(); ++i)
                if (auto* p = dynamic_cast<SeqPlotBase*>(*seq->plots.at(i)); p && p->windowVisible())
                    if (kv::host::Menu* m = p->contextualMenu ? p->contextualMenu->nsMenu : nullptr) {
                        if (m->delegate())
                            m->delegate()->menuNeedsUpdate(m);
                        for (int k = 0; k < m->itemCount(); ++k)
                            if (m->item(k)->title() == title && m->item(k)->isEnabled()) {
                                m->delegate()->menuItemChosen(m->item(k));
                                return true;
                            }
                    }
            return false;
        };
        // A ROI over the whole image shows its time-course plots.
        if (kv::host::Menu* roi = walk.resolve({"ImageOption(each image)", "ROI"}))
            for (int i = 0; i < roi->itemCount(); ++i)
                if (roi->item(i)->title() == "put a ROI over entire image")
                    if (auto* q = dynamic_cast<kv::qt::QtMenuItem*>(roi->item(i)))
                        q->action_()->trigger();
        pump(20);
        answerer->confirm = true;
        EXPECT_TRUE(plotItem("Event detection...")) << "the plot's Event detection...";
        pump(40);
        EXPECT_TRUE(plotItem("Create event detect Ensemble")) << "the plot's Create event detect Ensemble";
        pump(40);
        answerer->confirm = false;
        QTreeView* outline = nullptr;
        for (QWidget* w : visibleWindows())
            if (!beforeEnsemble.count(w))
                for (QTreeView* t : w->findChildren<QTreeView*>())
                    if (t->contextMenuPolicy() == Qt::CustomContextMenu && t->model() && t->model()->rowCount() > 0)
                        outline = t;
        EXPECT_NE(outline, nullptr) << "the ensemble window with its outline";
        if (outline) {
            QPointer<QTreeView> tree = outline;
            walk.walkPopUp("ensemble outline context", [tree] {
                if (!tree)
                    return;
                const QRect row = tree->visualRect(tree->model()->index(0, 0));
                Q_EMIT tree->customContextMenuRequested(row.center());
            });
        }
        // The cross-correlation table that the compared plot's type "crosscorr"
        // shows in place of its graph, and the table's context menu.
        QComboBox* compared = nullptr;
        QWidget* ensembleWindow = outline ? outline->window() : nullptr;
        if (ensembleWindow)
            compared = ensembleWindow->findChild<QComboBox*>("comparedPlotType");
        EXPECT_NE(compared, nullptr) << "the ensemble's compared plot type";
        const int cross = compared ? compared->findData(QStringLiteral("crosscorr")) : -1;
        EXPECT_GE(cross, 0) << "the cross-correlation among the compared plot types";
        if (compared && cross >= 0) {
            compared->setCurrentIndex(cross);
            Q_EMIT compared->activated(cross);
            pump(20);
            QPointer<QTreeView> table;
            for (QTreeView* t : ensembleWindow->findChildren<QTreeView*>())
                if (t != outline && t->isVisible() && t->contextMenuPolicy() == Qt::CustomContextMenu)
                    table = t;
            EXPECT_NE(table, nullptr) << "the cross-correlation table";
            if (table)
                walk.walkPopUp("ensemble cross-correlation table context", [table] {
                    if (table)
                        Q_EMIT table->customContextMenuRequested(QPoint(5, 5));
                });
        }
        answerer->discard = true;
        walk.restore(beforeEnsemble);
        answerer->discard = false;

        // The other kinds of windows, each in front in turn with its File and Edit
        // menus (the other menus of the bar act on image windows, walked above):
        // the log, a plain-text file's window, a layout and an A/D record's FFT window.
        const std::set<QWidget*> beforeOthers = visibleWindows();
        auto widgetOf = [](windowT* w) -> QWidget* {
            auto* q = w ? dynamic_cast<kv::qt::QtWindow*>(w->window()) : nullptr;
            return q ? q->widget() : nullptr;
        };
        auto opened = [&](const std::string& path) -> windowT* {
            std::set<windowT*> known;
            const listT<windowT*> all = windowT::allWindows();
            for (std::int64_t i = 0; i < all.count(); ++i)
                known.insert(*all.at(i));
            PacketLocation at(path);
            EXPECT_EQ(openFileDispatcher(at), 0) << path;
            pump(20);
            const listT<windowT*> now = windowT::allWindows();
            for (std::int64_t i = 0; i < now.count(); ++i)
                if (!known.count(*now.at(i)))
                    return *now.at(i);
            return nullptr;
        };
        // The window's File > Close is chosen last, when the rest is walked.
        auto walkWindow = [&](const std::string& name, QWidget* front, const std::vector<std::string>& menus,
                              std::function<std::string()> state) {
            EXPECT_NE(front, nullptr) << "the " << name << " window to walk";
            if (!front)
                return;
            front->show();
            walk.imageWindow = front;
            walk.prefix = "(" + name + ") ";
            walk.frontState = std::move(state);
            walk.restore(visibleWindows());
            for (const std::string& m : menus)
                walk.walk({m});
            kv::host::Menu* file = walk.resolve({"File"});
            walk.open(file);
            kv::host::MenuItem* close = nullptr;
            for (int i = 0; file && i < file->itemCount(); ++i)
                if (!file->item(i)->isSeparator() && file->item(i)->title() == "Close")
                    close = file->item(i);
            EXPECT_TRUE(close && close->isEnabled()) << "File > Close with the " << name << " window in front";
            walk.frontState = nullptr;
            walk.imageWindow = nullptr;  // not brought back
            if (close && close->isEnabled())
                walk.choose(close, walk.prefix + "File > Close (last)", {"File"});
            walk.prefix.clear();
        };
        // A text window's text and selection.
        auto textState = [](QWidget* window) {
            return [window = QPointer<QWidget>(window)]() -> std::string {
                QTextEdit* edit = window ? window->findChild<QTextEdit*>() : nullptr;
                if (!edit)
                    return "gone";
                const QTextCursor c = edit->textCursor();
                return edit->toPlainText().toStdString() + "|" + std::to_string(c.selectionStart()) + " " +
                       std::to_string(c.selectionEnd());
            };
        };
        QWidget* logWindow = widgetOf(&theLogWindow());
        walkWindow("Log", logWindow, {"File", "Edit"}, textState(logWindow));
        const std::string notes = temp.path("notes.txt");
        {
            std::FILE* f = std::fopen(notes.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs("first line\nsecond line\n", f);
            std::fclose(f);
        }
        QWidget* textWindow = widgetOf(opened(notes));
        walkWindow("text file", textWindow, {"File", "Edit"}, textState(textWindow));
        KVLayoutFile* layout = newLayout();
        pump(20);
        walkWindow("layout", widgetOf(layout), {"File", "Edit", "Layout"}, [layout]() -> std::string {
            const LayoutController* d = layout ? layout->document : nullptr;
            return d ? std::to_string(d->elements.size()) + " " + std::to_string(d->selectedElements().size()) : "gone";
        });
        const std::string record = temp.path("recording.dta");
        std::filesystem::copy_file(KD_SOURCE_DIR "/ad/tests/data/recording.dta", record);
        auto* ad = dynamic_cast<AdDialog*>(opened(record));
        EXPECT_NE(ad, nullptr) << "the recording opened in an A/D record window";
        QWidget* fftWindow = nullptr;
        if (ad) {
            messageT m;
            m.code = 31009;
            EXPECT_EQ(ad->message(&m), 0);
            pump(20);
            for (QWidget* w : visibleWindows())
                if (w->objectName() == "AdFFT")
                    fftWindow = w;
        }
        walkWindow("FFT", fftWindow, {"File", "Edit"}, nullptr);
        walk.imageWindow = top->widget();
        answerer->discard = true;
        walk.restore(beforeOthers);
        answerer->discard = false;

        EXPECT_LT(walk.clock.elapsed(), 150000) << "the walk stopped at its time limit";
        EXPECT_GT(walk.items, 50);
        std::string silent;
        for (const std::string& s : walk.silent)
            silent += "\n  " + s;
        EXPECT_TRUE(walk.silent.empty()) << "items chosen that showed nothing (give them their command, or name "
                                            "what they do among the quiet items):"
                                         << silent;
        std::string unnamed;
        for (const std::string& d : walk.disabled)
            if (!named(disabledItems(), d))
                unnamed += "\n  " + d;
        EXPECT_TRUE(unnamed.empty()) << "items disabled without a reason (give them their command, or name why "
                                        "they are disabled among the disabled items):"
                                     << unnamed;
        for (const auto& [path, why] : disabledItems()) {
            const bool met = std::any_of(walk.disabled.begin(), walk.disabled.end(),
                                         [&](const std::string& d) { return matches(path, d); });
            // Undo and Redo follow the keyboard focus: they may be met enabled.
            EXPECT_TRUE(met || skipped(path)) << "a disabled item the walk no longer meets disabled: " << path;
        }
        // A reason that a library is missing holds only where it is missing.
        for (const auto& [path, why] : disabledItems()) {
            const auto library = missingLibraries().find(path);
            if (library == missingLibraries().end()) {
                EXPECT_TRUE(why.find("library") == std::string::npos || why.find("with or without") != std::string::npos)
                    << "a disabled item's reason names a library without a probe of it: " << path << ": " << why;
                continue;
            }
            EXPECT_FALSE(isDynamicLibraryAvailable(library->second))
                << "the reason of " << path << " names a missing library that this machine has: " << why;
        }
        for (const std::string& d : walk.unopened)
            ADD_FAILURE() << "a context menu the walk could not open: " << d;
        std::string keyed;
        for (const std::string& s : walk.keyedSubmenus)
            keyed += "\n  " + s;
        EXPECT_TRUE(walk.keyedSubmenus.empty()) << "items with a submenu that show a key:" << keyed;
        for (const auto& [path, why] : quietItems())
            EXPECT_TRUE(std::any_of(walk.chosen.begin(), walk.chosen.end(),
                                    [&](const auto& chosen) { return matches(path, chosen.first); }))
                << "a quiet item the walk no longer meets: " << path;
    };
    EXPECT_EQ(startuptest::runProgram(o, {lapse}), 0);
    // The quit's questions about what the walk made were answered.
    answerer.reset();
    kv::PanelHost::setCurrent(nullptr);
    EXPECT_TRUE(launched);
}
