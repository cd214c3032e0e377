#include "app/appMenus.h"
#include "events/TinyEventCounterController.h"

#include "app/aboutPanel.h"
#include "app/helpMenu.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string_view>
#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QFont>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QTextEdit>

#include "element/KELVFileOpenPanel.h"
#include "formats/AVMovieWindowController.h"
#include "formats/openFileDispatcher.h"
#include "foundation/LogWindow.h"
#include "foundation/PreferenceFile.h"
#include "image/sequence/SeqImageOfflineCombinedSegments.h"
#include "image/sequence/SeqImageTracker.h"
#include "app/spokenCommands.h"
#include "foundation/alert.h"
#include "foundation/dialogs.h"
#include "foundation/fileT.h"
#include "foundation/nalvoExtension.h"
#include "foundation/windowT.h"
#include "platform/panels.h"
#include "layout/LayoutWindow.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtPrintDialog.h"
#include "platform/url.h"
#include "platform/windowPlacement.h"

using kv::host::Menu;
using kv::host::MenuItem;
using kv::host::ModCommand;
using kv::host::ModOption;
using kv::host::Window;

namespace {

std::function<void()> quitHandler;
std::function<int()> speechToggle;
std::function<std::optional<std::string>(const std::string&, const std::string&)> textInput;

windowControllerT* mainController()
{
    kv::host::Host* h = kv::host::host();
    Window* w = h ? h->mainWindow() : nullptr;
    return w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
}

// The movie player window in front, if it is: it saves a copy of its movie itself.
AVMovieWindowController* frontMoviePlayer()
{
    return dynamic_cast<AVMovieWindowController*>(QApplication::activeWindow());
}

// The target while the menu is open, else the main window's controller.
messageReceiverT* targetOf(menuT& m)
{
    return m.target ? m.target : mainController();
}

int send(messageReceiverT* to, std::int64_t code, std::int64_t param1 = 0, void* ref = nullptr)
{
    messageT m;
    m.code = code;
    m.param1 = param1;
    m.objectRef = ref;
    return deliverMessage(to, &m);
}

bool enabledBy(messageReceiverT* to, std::int64_t code, const char* selector, MenuItem* item)
{
    messageT q;
    q.code = msgMenuQuery;
    q.param1 = code;
    q.selector = selector;
    q.objectRef = item;
    return deliverMessage(to, &q) == statusOK;
}

// Enables the items a window put into a submenu of the File menu (below).
void enableItemsOfTarget(messageReceiverT* target, Menu* menu);

// Gives a submenu a fresh owned menu, not part of the menu bar.
void resetSubmenu(menuT& m)
{
    m.createMenu("");
}

// The menus the application itself puts in the menu bar. The others there (the
// image and A/D option menus) belong to the window that put them in.
std::vector<QPointer<QMenu>>& applicationMenus()
{
    static auto* menus = new std::vector<QPointer<QMenu>>; // never destroyed
    return *menus;
}

bool isApplicationMenu(const QMenu* m)
{
    const std::vector<QPointer<QMenu>>& all = applicationMenus();
    return m && std::find(all.begin(), all.end(), m) != all.end();
}

std::vector<std::unique_ptr<menuT>>& launchMenus()
{
    static auto* menus = new std::vector<std::unique_ptr<menuT>>; // never destroyed
    return *menus;
}

} // namespace

Menu* mainMenu()
{
    static std::unique_ptr<Menu> bar;
    if (!bar && kv::host::host())
        bar = kv::host::host()->createMenu("");
    return bar.get();
}

void installMenu(menuT& m, const std::string& title)
{
    Menu* menu = m.createMenu(title);
    Menu* bar = mainMenu();
    if (!menu || !bar)
        return;
    MenuItem* item = bar->addItem(title, "", "", 0, 0);
    item->setSubmenu(menu);
    kv::host::host()->addKeyEquivalentMenu(menu);
    if (auto* q = dynamic_cast<kv::qt::QtMenu*>(menu))
        applicationMenus().emplace_back(q->qmenu());
}

void setSpeechRecognitionToggle(std::function<int()> toggle)
{
    speechToggle = std::move(toggle);
}

void setQuitHandler(std::function<void()> quit)
{
    quitHandler = std::move(quit);
}

void setTextInputDialog(std::function<std::optional<std::string>(const std::string&, const std::string&)> ask)
{
    textInput = std::move(ask);
}

FileMenuImportSubmenu& importSubmenu()
{
    static auto* m = new FileMenuImportSubmenu;
    return *m;
}

FileMenuExportSubmenu& exportSubmenu()
{
    static auto* m = new FileMenuExportSubmenu;
    return *m;
}

// ---- File ----

void FileMenu::build()
{
    resetSubmenu(importSubmenu());
    resetSubmenu(exportSubmenu());
    installMenu(*this, "File");
    if (!nsMenu)
        return;
    // "New": a plain menu whose items the application delegate performs.
    if (kv::host::Host* h = kv::host::host()) {
        // "New" and "Convert" are plain menus whose items the application
        // delegate performs: they pass through the application's menu delegate.
        newMenu_ = h->createMenu("New");
        newMenu_->setDelegate(applicationMenuDelegate());
        newMenu_->setAutoenablesItems(false);
        newMenu_->addItem("Layout", "newLayout:", "", 0, 0);
        newMenu_->addItem("Labnote", "newLabnote:", "", 0, 0);
        newMenu_->addItem("from Clipboard", "newImageFromClipboard:", "", 0, 0);
        newMenu_->addItem("Configured Image", "newConfiguredImage:", "", 0, 0);
        newMenu_->addItem("Correlation Viewer from data in clipboard", "newCorrelationViewFromScrap:", "", 0, 0);
        nsMenu->addItem("New", "", "", 0, 0)->setSubmenu(newMenu_.get());
    }
    nsMenu->addItem("Open", "openFile:", "o", 0);
    nsMenu->addItem("Close", "closeWindow:", "w", 0);
    nsMenu->addItem("Save", "save:", "s", 0);
    nsMenu->addItem("Save as...", "saveAs:", "S", 0);
    nsMenu->addSeparator();
    nsMenu->addItem("Duplicate Data", "duplicateInstance:", "", 0);
    nsMenu->addSeparator();
    nsMenu->addItem("Import", "", "", 0, 0)->setSubmenu(importSubmenu().nsMenu);
    nsMenu->addItem("Export", "", "", 0, 0)->setSubmenu(exportSubmenu().nsMenu);
    if (kv::host::Host* h = kv::host::host()) {
        convertMenu_ = h->createMenu("Convert");
        convertMenu_->setDelegate(applicationMenuDelegate());
        convertMenu_->setAutoenablesItems(false);
        convertMenu_->addItem("Zeiss CZI..", "convertCZI:", "", 0, 0);
        convertMenu_->addItem("nrrd -> nii.gz", "convertNrrdToNii:", "", 0, 0);
        nsMenu->addItem("Convert", "", "", 0, 0)->setSubmenu(convertMenu_.get());
    }
    nsMenu->addSeparator();
    nsMenu->addItem("Page Setup...", "runPageLayout:", "P", 0);
    nsMenu->addItem("Print...", "print:", "p", 0);
    nsMenu->addSeparator();
    nsMenu->addItem("Update Preference file", "updatePrefFile:", "", 0);
    nsMenu->addItem("Save Preference as...", "savePrefAs:", "", 0);
    nsMenu->addSeparator();
    nsMenu->addItem("List Segments info...", "listSegmentsInfo:", "", 0, 0);
}

namespace {
// The File menu's items that the main window performs, and the messages they send.
struct FileRow {
    const char* action;
    long code;
};
const FileRow fileRows[] = {
    {"save:", msgSave}, {"saveAs:", msgSaveAs}, {"duplicateInstance:", msgDuplicateData}, {"print:", msgPrint}};
} // namespace

void FileMenu::update()
{
    if (!nsMenu)
        return;
    windowControllerT* c = mainController();
    for (int i = 0; i < nsMenu->itemCount(); ++i) {
        MenuItem* it = nsMenu->item(i);
        if (!it || it->isSeparator() || it->submenu())
            continue;
        const std::string action = it->action();
        if (action == "closeWindow:") {
            it->setEnabled(c && c->validateMenuItem(it));
            continue;
        }
        for (const FileRow& r : fileRows)
            if (action == r.action)
                it->setEnabled((c && enabledBy(c, r.code, r.action, it)) ||
                               (!c && r.code == msgSaveAs && frontMoviePlayer()));
    }
}

void FileMenuImportSubmenu::update()
{
    if (!nsMenu)
        return;
    nsMenu->removeAllItems();
    // The application's importers.
    nsMenu->addItem("electrophys data from Igor", "importADFromIgor:", "", 0, 0);
    nsMenu->addItem("image data as text", "importImageAsText:", "", 0, 0);
    nsMenu->addItem("auto correlation data as text", "importAutocorrelationAsText:", "", 0, 0);
    // The window adds its own import items.
    send(target, msgAddImportItems, 0, nsMenu);
    enableItemsOfTarget(target, nsMenu);
}

int FileMenuImportSubmenu::doMenuCommand(long tag)
{
    messageReceiverT* t = targetOf(*this);
    if (!t)
        return statusNotHandled;
    int r = send(t, msgImportCommand, tag);
    if (r != statusNotHandled)
        return r;
    return send(t, tag);
}

namespace {
struct ExportRow {
    const char* title;
    const char* key;
    long tag;
    long query;
};
const ExportRow exportRows[] = {
    {"to Igor", "e", msgExportToIgor, msgExportToIgor},
    {"to Excel", "", msgExportToExcel, msgExportToExcel},
    {"to R", "", msgExportToR, msgExportToR},
    {"a PDF file", "", msgExportPdfPanel, msgWritePdf},
    {"text to Clipboard", "", msgCopyAsText, msgCopyAsText},
    {"text file...", "", msgExportTextFile, msgExportTextFile},
};

// The items a window put into a submenu of the File menu are enabled as the
// window answers their query, as its other menu items are: greyed when it
// answers that the command cannot run now, enabled when it answers yes or
// does not answer. The submenu's own rows were enabled by their queries.
void enableItemsOfTarget(messageReceiverT* target, Menu* menu)
{
    for (int i = 0; i < menu->itemCount(); ++i) {
        MenuItem* it = menu->item(i);
        if (!it || it->isSeparator() || it->submenu() || it->tag() == 0)
            continue;
        const long tag = it->tag();
        if (std::any_of(std::begin(exportRows), std::end(exportRows), [tag](const ExportRow& r) { return r.tag == tag; }))
            continue;
        messageT q;
        q.code = msgMenuQuery;
        q.param1 = tag;
        q.objectRef = it;
        const int r = deliverMessage(target, &q);
        it->setEnabled(r == statusOK || r == statusNotHandled);
    }
}
} // namespace

std::unique_ptr<QMenu> logTextContextMenu(LogWindow& log, QTextEdit* edit, const QPoint& at)
{
    std::unique_ptr<QMenu> menu(edit->createStandardContextMenu(at));
    QAction* first = menu->actions().value(0);
    auto* excel = new QAction(QStringLiteral("to Excel"), menu.get());
    excel->setData(qlonglong(msgExportToExcel));
    // Enabled as the log answers the File menu's query for the same command.
    kv::qt::QtMenuItem item(nullptr, excel);
    messageT q;
    q.code = msgMenuQuery;
    q.param1 = msgExportToExcel;
    q.objectRef = static_cast<kv::host::MenuItem*>(&item);
    const int r = log.message(&q);
    excel->setEnabled(r == statusOK || r == statusNotHandled);
    menu->insertAction(first, excel);
    menu->insertSeparator(first);
    return menu;
}

void FileMenuExportSubmenu::update()
{
    if (!nsMenu)
        return;
    nsMenu->removeAllItems();
    nsMenu->setAutoenablesItems(false);
    for (const ExportRow& r : exportRows) {
        MenuItem* it = nsMenu->addItem(r.title, "menuAction:", r.key, r.tag);
        it->setEnabled(enabledBy(target, r.query, nullptr, it));
    }
    send(target, msgAddExportItems, 0, nsMenu);
    enableItemsOfTarget(target, nsMenu);
}

int FileMenuExportSubmenu::doMenuCommand(long tag)
{
    messageReceiverT* t = targetOf(*this);
    if (!t)
        return statusNotHandled;
    int r;
    switch (tag) {
    case msgExportPdfPanel:
        return exportPdf(t);
    case msgExportTextFile:
    case msgCopyAsText:
    case msgExportToExcel:
    case msgExportToR:
    case msgExportToIgor:
        r = send(t, tag);
        break;
    default:
        r = send(t, msgExportCommand, tag);
        if (r == statusNotHandled)
            r = send(t, tag);
        break;
    }
    // The item was enabled, so the target takes the command: 270 means it cannot
    // be done here, and the user is told so, as of the message a command stored
    // for the user (266).
    if (r == kStatusNotSupported || r == kStatusMessageStored)
        alertForError(r);
    return r;
}

namespace {

// The name the PDF panel proposes: the window's name with ".pdf" in place of
// the extension a file's name ends in ("tl16.tif" gives "tl16.pdf"; a title
// such as "Plot 1.5" keeps its number), so that the panel never shows the
// file the window was read from.
std::string pdfNameOf(const std::string& name)
{
    if (name.empty())
        return name;
    std::string base = name;
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0 && base.size() - dot - 1 >= 1 && base.size() - dot - 1 <= 5) {
        const auto ext = std::string_view(base).substr(dot + 1);
        const bool word = std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isalnum(c) != 0; }) &&
                          std::any_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
        if (word)
            base.resize(dot);
    }
    return base + ".pdf";
}

} // namespace

int FileMenuExportSubmenu::exportPdf(messageReceiverT* t)
{
    windowT::pdfExportPlaceT place;
    if (windowT* w = t->windowt())
        place = w->pdfExportPlace();
    // PDF is the panel's one format: a name typed with another extension
    // gets ".pdf" added, and the replace question names that file, the one
    // written.
    kv::PanelOptions panel;
    panel.isOpenPanel = false;
    if (!place.folder.empty())
        panel.directory = place.folder;
    panel.saveFormats = {{"PDF", {"pdf"}, false}};
    panel.title = "Export as a PDF file";
    panel.showsResizeIndicator = true;
    panel.defaultName = pdfNameOf(place.name);
    const auto chosen = kv::PanelHost::current().runPanel(panel);
    if (!chosen || chosen->empty() || chosen->front().empty())
        return kStatusCancelled;
    messageT m;
    m.code = msgWritePdf;
    m.object = kv::Value(kv::fileUrl(chosen->front()));
    int r = deliverMessage(t, &m);
    if (r != statusOK)
        alertForError(r);
    return r;
}

// ---- Edit ----

namespace {
struct EditRow {
    const char* title;
    const char* action;
    const char* key;
    unsigned modifiers;
    long tag;
};
const EditRow editRows[] = {
    {"Undo", "undo:", "z", ModCommand, msgUndo},
    {"Redo", "redo:", "Z", ModCommand, msgRedo},
    {"Cut", "cut:", "x", ModCommand, msgCut},
    {"Copy", "copy:", "c", ModCommand, msgCopy},
    {"Copy Thumbnail", "copyThumbnail:", "c", ModCommand | ModOption, msgCopyThumbnail},
    {nullptr, "copySpecial:", "", 0, msgCopySpecial},
    {"Paste", "paste:", "v", ModCommand, msgPaste},
    {"Paste Special...", "pasteSpecialDialog:", "", ModCommand, msgPasteSpecialDialog},
    {"Paste Special", "pasteSpecial:", "V", ModCommand, msgPasteSpecial},
    {"Duplicate", "duplicate:", "d", ModCommand, msgDuplicate},
    {"Clear", "clear:", "", ModCommand, msgClear},
    {"Select All", "selectAll:", "a", ModCommand, msgSelectAll},
    {"Log", "log:", "n", ModCommand, msgLog},
    {"Log format...", "memoFormat:", "", ModCommand, msgLogFormat},
    {"Exported image format...", "pictFormat:", "", ModCommand, msgPictFormat},
};
} // namespace

void EditMenu::update()
{
    if (!nsMenu)
        return;
    nsMenu->removeAllItems();
    for (const EditRow& r : editRows) {
        if (!r.title) {
            // Copy Special: present only when the target answers its query; a menu
            // handed back becomes the entry's submenu.
            messageT q;
            q.code = msgMenuQuery;
            q.param1 = msgCopySpecial;
            if (deliverMessage(target, &q) != statusOK)
                continue;
            if (auto* sub = static_cast<Menu*>(q.objectRef)) {
                nsMenu->addItem("Copy Special", r.action, "", r.tag, 0)->setSubmenu(sub);
            } else {
                MenuItem* it = nsMenu->addItem("Copy Special...", r.action, "C", r.tag);
                it->setEnabled(enabledBy(target, r.tag, r.action, it));
            }
            continue;
        }
        MenuItem* it = nsMenu->addItem(r.title, r.action, r.key, r.tag, r.modifiers);
        it->setEnabled(enabledBy(target, r.tag, r.action, it));
    }
}

int EditMenu::doMenuCommand(long tag)
{
    windowControllerT* c = mainController();
    if (!c)
        return statusEventNotHandled;
    return send(c, tag);
}

// ---- Misc Option ----

void MiscOptionMenu::update()
{
    if (!nsMenu)
        return;
    nsMenu->removeAllItems();
    MenuItem* speech = nsMenu->addItem("Speech Recognition", "menuAction:", "", kMiscSpeechRecognition);
    speech->setChecked(kv::speech::runningRecognizer() != nullptr);
    speech->setEnabled(true);
    nsMenu->addItem("Sholl (bonfire) summary", "menuAction:", "", SeqImageNeuronTracer::msgShollBonfireSummary)
        ->setEnabled(true);
    nsMenu->addItem("Sholl (bonfire) export", "menuAction:", "", SeqImageNeuronTracer::msgShollBonfireExport)
        ->setEnabled(true);
}

int MiscOptionMenu::doMenuCommand(long tag)
{
    if (tag == kMiscSpeechRecognition)
        return speechToggle ? speechToggle() : 0;
    if (tag == SeqImageNeuronTracer::msgShollBonfireSummary || tag == SeqImageNeuronTracer::msgShollBonfireExport)
        return SeqImageNeuronTracer::shollBonfireCommand ? SeqImageNeuronTracer::shollBonfireCommand(tag) : 0;
    return 0;
}

// ---- Window ----

namespace {

// A window that an answer names by number: the address of one of the program's
// own windows (its core window) or of a host window. Only a window that is
// open now is found, so a stale number names none.
Window* windowNamedBy(const kv::Value& v)
{
    const std::optional<std::int64_t> n = v.asInteger();
    if (!n || *n == 0)
        return nullptr;
    for (Window* w : kv::host::appWindows())
        if (std::int64_t(reinterpret_cast<std::intptr_t>(w)) == *n)
            return w;
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i)
        if (windowT* c = *all.at(i); c && std::int64_t(reinterpret_cast<std::intptr_t>(c)) == *n)
            return c->window();
    return nullptr;
}

void setBold(MenuItem* it)
{
    if (auto* q = dynamic_cast<kv::qt::QtMenuItem*>(it)) {
        QFont f = q->action_()->font();
        f.setBold(true);
        q->action_()->setFont(f);
    }
}

// The windows the launch leaves unmade until chosen, in the launch's order.
struct WindowMadeOnFirstUse {
    std::string title;
    bool bold = false;
    std::function<windowT*()> make;
    std::function<kv::Value()> children;
    bool made = false;             // made, or tried and not made: no longer stood for
    Window* window = nullptr;      // the window made
};
struct WindowsMadeOnFirstUse {
    std::vector<WindowMadeOnFirstUse> windows;
    bool listed = false;
    std::vector<Window*> before;   // the windows open when they were listed
};
WindowsMadeOnFirstUse& windowsMadeOnFirstUse()
{
    static WindowsMadeOnFirstUse w;
    return w;
}

bool isOpen(Window* w, const std::vector<Window*>& open)
{
    return w && std::find(open.begin(), open.end(), w) != open.end();
}

// Makes the window an entry stands for (once) and gives its window, none
// when it was not made or has gone since.
Window* makeWindowMadeOnFirstUse(int index)
{
    WindowsMadeOnFirstUse& all = windowsMadeOnFirstUse();
    if (index < 0 || index >= int(all.windows.size()))
        return nullptr;
    WindowMadeOnFirstUse& w = all.windows[size_t(index)];
    if (!w.made) {
        w.made = true;
        windowT* core = w.make ? w.make() : nullptr;
        w.window = core ? core->window() : nullptr;
    }
    return isOpen(w.window, kv::host::appWindows()) ? w.window : nullptr;
}

} // namespace

void addWindowMadeOnFirstUse(std::string title, bool bold, std::function<windowT*()> make,
                             std::function<kv::Value()> children)
{
    windowsMadeOnFirstUse().windows.push_back({std::move(title), bold, std::move(make), std::move(children)});
}

void listWindowsMadeOnFirstUse()
{
    WindowsMadeOnFirstUse& all = windowsMadeOnFirstUse();
    if (all.listed)
        return;
    all.listed = true;
    all.before = kv::host::appWindows();
}

void forgetWindowsMadeOnFirstUse()
{
    windowsMadeOnFirstUse() = WindowsMadeOnFirstUse();
}

WindowMenu::Answer WindowMenu::answerOf(const kv::Value& v)
{
    if (v.isDictionary())
        return {windowNamedBy(v.get("window")), v};
    return {windowNamedBy(v), kv::Value()};
}

MenuItem* WindowMenu::addEntry(Menu* menu, const Answer& a, std::vector<Window*>& path)
{
    if (!a.entry.isDictionary()) {
        // A window alone: its title, bringing it to the front.
        if (!a.window || a.window->title().empty())
            return nullptr;
        MenuItem* it = menu->addItem(a.window->title(), "makeKeyAndOrderFront:", "", 0, 0);
        entries_[it] = a.window;
        return it;
    }
    const std::string* t = a.entry.get("title").asString();
    std::string title = t ? *t : std::string();
    if (title.empty() && a.window)
        title = a.window->title();
    if (title.empty())
        return nullptr;
    const bool standsFor = a.madeOnFirstUse >= 0;
    MenuItem* it = menu->addItem(title, a.window || standsFor ? "makeKeyAndOrderFront:" : "", "", 0, 0);
    if (a.window)
        entries_[it] = a.window;
    if (standsFor)
        madeOnFirstUse_[it] = a.madeOnFirstUse;
    if (a.entry.get("isBold").boolValue())
        setBold(it);
    it->setEnabled(!a.entry.get("disabled").boolValue());

    // The submenu: the entry's children, then the entries listed under its
    // window. A window already on the way down is not listed under again (an
    // entry naming its own window as parent would list itself without end).
    std::vector<Answer> below;
    for (const kv::Value& c : a.entry.get("children").items())
        below.push_back(answerOf(c));
    if (a.window && std::find(path.begin(), path.end(), a.window) == path.end())
        for (const Answer& other : answers_)
            if (other.entry.isDictionary() && windowNamedBy(other.entry.get("parent")) == a.window)
                below.push_back(other);
    kv::host::Host* h = kv::host::host();
    if (below.empty() || !h)
        return it;
    std::unique_ptr<Menu> sub = h->createMenu("");
    sub->setDelegate(applicationMenuDelegate());
    sub->setAutoenablesItems(false);
    path.push_back(a.window);
    for (const Answer& b : below)
        addEntry(sub.get(), b, path);
    path.pop_back();
    if (sub->itemCount() == 0)
        return it;
    if (a.window || standsFor) {
        // An item holding a submenu is not chosen itself: its window comes first in the submenu.
        MenuItem* own = sub->insertItem(0, title, "makeKeyAndOrderFront:", "", 0, 0);
        own->setEnabled(it->isEnabled());
        if (a.window)
            entries_[own] = a.window;
        else
            madeOnFirstUse_[own] = a.madeOnFirstUse;
    }
    it->setSubmenu(sub.get());
    submenus_.push_back(std::move(sub));
    return it;
}

void WindowMenu::update()
{
    if (!nsMenu)
        return;
    nsMenu->removeAllItems();
    entries_.clear();
    madeOnFirstUse_.clear();
    submenus_.clear();
    answers_.clear();
    kv::host::Host* h = kv::host::host();
    MenuItem* minimize = nsMenu->addItem("Minimize", "miniaturize:", "m", msgMinimize);
    minimize->setEnabled(h && h->mainWindow());
    MenuItem* rearrange = nsMenu->addItem("Rearrange windows...", "menuAction:", "", msgRearrange, 0);
    nsMenu->addSeparator();
    // Every window's answer, in the windows' order: a window reference, or a
    // dictionary whose window the handler may also hand over as the reference.
    // The windows made on first use keep the place they were listed at: after
    // the windows open then, each made or standing as its entry.
    const std::vector<Window*> open = kv::host::appWindows();
    std::vector<std::pair<Window*, int>> order;  // a window, or the index of a window not made yet
    const WindowsMadeOnFirstUse& firstUse = windowsMadeOnFirstUse();
    if (!firstUse.listed) {
        for (Window* w : open)
            order.emplace_back(w, -1);
    } else {
        std::vector<Window*> made;
        for (const WindowMadeOnFirstUse& f : firstUse.windows)
            if (f.made && isOpen(f.window, open))
                made.push_back(f.window);
        for (Window* w : open)
            if (isOpen(w, firstUse.before) && !isOpen(w, made))
                order.emplace_back(w, -1);
        for (size_t i = 0; i < firstUse.windows.size(); ++i) {
            const WindowMadeOnFirstUse& f = firstUse.windows[i];
            if (!f.made)
                order.emplace_back(nullptr, int(i));
            else if (isOpen(f.window, open))
                order.emplace_back(f.window, -1);
        }
        for (Window* w : open)
            if (!isOpen(w, firstUse.before) && !isOpen(w, made))
                order.emplace_back(w, -1);
    }
    for (const auto& [w, standIn] : order) {
        if (standIn >= 0) {
            const WindowMadeOnFirstUse& f = firstUse.windows[size_t(standIn)];
            Answer a;
            a.entry = kv::Value::dictionary();
            a.entry.set("title", kv::Value(f.title));
            if (f.bold)
                a.entry.set("isBold", kv::Value(true));
            if (f.children)
                if (kv::Value c = f.children(); c.isArray() && c.size() > 0)
                    a.entry.set("children", c);
            a.madeOnFirstUse = standIn;
            answers_.push_back(a);
            continue;
        }
        messageT m;
        m.code = msgWindowMenuEntry;
        if (windowMessage(w, &m) != statusOK)
            continue;
        Answer a = answerOf(m.object);
        if (m.objectRef)
            a.window = static_cast<Window*>(m.objectRef);
        if (a.window || a.entry.isDictionary())
            answers_.push_back(a);
    }
    // Bold entries first, then the others, each in the order met; an entry
    // with a parent is listed under its parent only.
    int added = 0;
    for (bool boldPass : {true, false})
        for (const Answer& a : answers_) {
            if (a.entry.get("isBold").boolValue() != boldPass || a.entry.contains("parent"))
                continue;
            std::vector<Window*> path;
            if (addEntry(nsMenu, a, path))
                ++added;
        }
    rearrange->setEnabled(added >= 2);
    // The event counter on the simulated counter input (no counter device exists here).
    nsMenu->addSeparator();
    nsMenu->addItem("Event counter (simulated input)", "openEventCounter:", "", 0, 0);
}

bool WindowMenu::choose(MenuItem* item)
{
    Window* chosen = nullptr;
    if (auto standIn = madeOnFirstUse_.find(item); standIn != madeOnFirstUse_.end()) {
        // The window is made now, and then shown as if it had been there.
        chosen = makeWindowMadeOnFirstUse(standIn->second);
        if (!chosen)
            return true;
    } else if (auto it = entries_.find(item); it != entries_.end()) {
        chosen = it->second;
    } else {
        return false;
    }
    for (Window* w : kv::host::appWindows())
        if (w == chosen) {
            // A window of the program shows through its own core window, which
            // may have work to do first (the on-line window starts its timer).
            windowT* core = nullptr;
            const listT<windowT*> all = windowT::allWindows();
            for (std::int64_t i = 0; i < all.count(); ++i)
                if (windowT* c = *all.at(i); c && c->window() == w)
                    core = c;
            if (core)
                core->setVisible(true);
            w->show();
            break;
        }
    return true;
}

std::vector<kv::host::Point> rearrangedTopLefts(int n, std::int64_t columns, const kv::host::Rect& area)
{
    std::vector<kv::host::Point> out;
    columns = std::max<std::int64_t>(columns, 1);
    // More columns than windows: one row (and no sum that could overflow).
    const std::int64_t rows = columns >= n ? 1 : std::max<std::int64_t>(1, (n + columns - 1) / columns);
    const double top = area.y + area.h;
    for (std::int64_t k = 0; k < n; ++k) {
        const std::int64_t r = k / columns, c = k % columns;
        out.push_back({area.x + double(c) * area.w / double(columns), top - double(r) * area.h / double(rows)});
    }
    return out;
}

std::int64_t rearrangeColumnCount(const std::string& answer)
{
    return std::max<std::int64_t>(1, std::strtoll(answer.c_str(), nullptr, 10));
}

int WindowMenu::doMenuCommand(long tag)
{
    if (tag != msgRearrange)
        return 0;
    // A floating tool panel (the image utility panel) stays where it is: the
    // windows are arranged beside it, as every window keeps clear of it (put
    // into a row of its own, a panel taller than the row would cover the
    // windows above it).
    std::vector<Window*> visible, panels;
    for (Window* w : kv::host::appWindows())
        if (w->isVisible())
            (w->isFloatingPanel() ? panels : visible).push_back(w);
    if (visible.size() <= 1)
        return 0;
    std::stable_sort(visible.begin(), visible.end(),
                     [](Window* a, Window* b) { return a->title() < b->title(); });
    // The room the screen shows windows in (without the panels of the desktop).
    kv::host::Rect f = kv::host::mainScreen().visibleFrame;
    f.x += 4;
    f.w -= 4;
    for (Window* p : panels) {
        // The side of the panel with the more room.
        const kv::host::Rect r = p->frame();
        const double left = std::min(r.x, r.x + r.w), right = std::max(r.x, r.x + r.w);
        if (right <= f.x || left >= f.x + f.w)
            continue;
        const double end = f.x + f.w;
        if (end - right >= left - f.x) {
            f.x = right + 4;
            f.w = end - f.x;
        } else {
            f.w = left - 4 - f.x;
        }
    }
    if (f.w < 1)
        f = kv::host::mainScreen().visibleFrame;
    const int n = int(visible.size());
    if (!textInput)
        return statusCancelled;
    std::optional<std::string> answer =
        textInput(std::to_string(int(std::ceil(std::sqrt(double(n))))),
                  "Rearrange windows (n=" + std::to_string(n) + "). Number of Columns?");
    if (!answer)
        return statusCancelled;
    std::vector<kv::host::Point> at = rearrangedTopLefts(n, rearrangeColumnCount(*answer), f);
    for (int k = 0; k < n; ++k) {
        // A window taller (wider) than its cell keeps its size and comes up
        // (left) as far as it must to lie wholly on the screen.
        Window* w = visible[size_t(k)];
        const kv::host::Rect now = w->frame();
        const double width = std::abs(now.w), height = std::abs(now.h);
        const kv::host::Rect cell{at[size_t(k)].x, at[size_t(k)].y - height, width, height};
        const kv::host::Rect placed = kv::host::fitFrameToScreen(cell, kv::host::visibleFrameFor(cell));
        w->setFrameTopLeftPoint(placed.x, placed.y + placed.h);
    }
    return 0;
}

// ---- opening documents ----

void openDocumentsFromPanel()
{
    refsT<PacketLocation> chosen;
    bool asStack = false;
    if (runFileOpenPanel(chosen, false, {}, {}, &asStack) != 0)
        return;
    if (asStack) {
        alertForError(openCombinedSegments(chosen));
        return;
    }
    // One document per location, in the panel's order (a MetaImage chosen by
    // its header and its data file opens once); a failure does not stop the others.
    std::vector<PacketLocation> locations;
    for (std::int64_t i = 0; i < chosen.count(); ++i)
        locations.push_back(*chosen.at(i));
    for (PacketLocation& l : eachDocumentOnce(std::move(locations)))
        alertForError(openFileDispatcher(l));
}

// ---- the application menu and the launch ----

namespace {
class ApplicationMenu : public menuT {
};
} // namespace

void buildApplicationMenus()
{
    if (!kv::host::host() || !launchMenus().empty())
        return;
    setModalMenuBar(mainMenu);
    auto app = std::make_unique<ApplicationMenu>();
    installMenu(*app, "Kelv Desk");
    if (app->nsMenu) {
        app->nsMenu->addItem("About Kelv Desk", "openAboutPanel:", "", 0);
        app->nsMenu->addSeparator();
        app->nsMenu->addItem("Quit Kelv Desk", "terminate:", "q", 0);
    }
    auto file = std::make_unique<FileMenu>();
    file->build();
    auto edit = std::make_unique<EditMenu>();
    installMenu(*edit, "Edit");
    auto layout = std::make_unique<LayoutMenu>();
    installMenu(*layout, "Layout");
    auto misc = std::make_unique<MiscOptionMenu>();
    installMenu(*misc, "Misc Option");
    auto window = std::make_unique<WindowMenu>();
    installMenu(*window, "Window");
    launchMenus().push_back(std::move(app));
    launchMenus().push_back(std::move(file));
    launchMenus().push_back(std::move(edit));
    launchMenus().push_back(std::move(layout));
    launchMenus().push_back(std::move(misc));
    launchMenus().push_back(std::move(window));
    launchMenus().push_back(kv::help::initHelpMenu());
}

Menu* optionMenusPlace()
{
    for (auto& m : launchMenus())
        if (dynamic_cast<WindowMenu*>(m.get()))
            return m->nsMenu;
    return nullptr;
}

namespace {

// Gives the program's windows a menu bar with the program's menus (the toolkit
// here has one menu bar per window where the Mac has one for all): windows that
// lay their content out, and document windows that place it themselves. Every
// bar shows the application's menus of the main menu and follows it as menus come
// and go; the menus a window puts in while it is the main one (the image option
// menus, the A/D option menu) show only in the bar of the window last made active,
// as the Mac's one bar shows them only while that window is in front.
// The accessibility interface of the windows' menu bars. Every bar holds the
// same actions (the application's menus), and the toolkit keeps one
// interface per action, placed in the bar that asked first: a screen reader
// (or a test driving the program by it) would click the first window's items
// from any other window. Each bar therefore gives interfaces of its own, one
// per item of that bar.
class BarItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    BarItemAccessible(QMenuBar* bar, QAction* action) : bar_(bar), action_(action) {}
    bool isValid() const override { return bar_ && action_; }
    QObject* object() const override { return nullptr; }  // the action's own interface stays Qt's
    QWindow* window() const override { return bar_ ? bar_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return bar_ ? QAccessible::queryAccessibleInterface(bar_.data()) : nullptr; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 && childCount() == 1 ? QAccessible::queryAccessibleInterface(action_->menu()) : nullptr;
    }
    int childCount() const override { return action_ && action_->menu() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* c) const override { return c && c == child(0) ? 0 : -1; }
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !action_)
            return QString();
        // The title without its mnemonic marks ("&&" stands for one "&").
        const QString title = action_->text();
        QString plain;
        for (qsizetype i = 0; i < title.size(); ++i) {
            if (title[i] == u'&' && i + 1 < title.size())
                ++i;
            plain += title[i];
        }
        return plain;
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        const QRect r = bar_->actionGeometry(action_);
        return QRect(bar_->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::MenuItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        s.disabled = !action_->isEnabled();
        s.invisible = !action_->isVisible() || !bar_->isVisible();
        s.hasPopup = action_->menu() != nullptr;
        if (bar_->activeAction() == action_)
            s.focused = s.hotTracked = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name != pressAction() || !isValid() || !action_->isEnabled())
            return;
        if (action_->menu())
            bar_->setActiveAction(action_);  // opens its menu below this bar's item
        else
            action_->trigger();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QMenuBar> bar_;
    QPointer<QAction> action_;
};

class BarAccessible : public QAccessibleWidget {
public:
    explicit BarAccessible(QMenuBar* bar) : QAccessibleWidget(bar, QAccessible::MenuBar) {}
    int childCount() const override { return int(bar()->actions().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QAction*> items = bar()->actions();
        return index >= 0 && index < items.size() ? itemOf(bar(), items[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* c) const override
    {
        const QList<QAction*> items = bar()->actions();
        for (int i = 0; i < int(items.size()); ++i)
            if (itemOf(bar(), items[i]) == c)
                return i;
        return -1;
    }

private:
    QMenuBar* bar() const { return static_cast<QMenuBar*>(widget()); }
    // The interface of an item of a bar, made once and gone with the bar or the action.
    static QAccessibleInterface* itemOf(QMenuBar* bar, QAction* action)
    {
        static std::map<std::pair<const QObject*, const QObject*>, QAccessible::Id> made;
        const auto key = std::make_pair(static_cast<const QObject*>(bar), static_cast<const QObject*>(action));
        if (auto it = made.find(key); it != made.end())
            return QAccessible::accessibleInterface(it->second);
        const QAccessible::Id id = QAccessible::registerAccessibleInterface(new BarItemAccessible(bar, action));
        made.emplace(key, id);
        auto forget = [key, id] {
            if (auto it = made.find(key); it != made.end() && it->second == id) {
                made.erase(it);
                QAccessible::deleteAccessibleInterface(id);
            }
        };
        QObject::connect(bar, &QObject::destroyed, forget);
        QObject::connect(action, &QObject::destroyed, forget);
        return QAccessible::accessibleInterface(id);
    }
};

QAccessibleInterface* windowMenuBarAccessible(const QString& className, QObject* o)
{
    if (className == QLatin1String("QMenuBar") && o && o->objectName() == QLatin1String("kd.menuBar"))
        return new BarAccessible(static_cast<QMenuBar*>(o));
    return nullptr;
}

class MenuBarInstaller : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (main_ && o == main_) {
            if (e->type() == QEvent::ActionAdded || e->type() == QEvent::ActionRemoved) {
                // A menu a window puts in shows only in the front window's bar:
                // only that bar changes (refilling every bar for each of them
                // made opening hundreds of windows cost their square).
                QAction* a = static_cast<QActionEvent*>(e)->action();
                if (a && !isApplicationMenu(a->menu()))
                    refreshBarOf(front_);
                else
                    refreshAll();
            }
            return false;
        }
        if (e->type() == QEvent::WindowActivate && o->isWidgetType()) {
            // Seen before the window's own handling, which may put its menus in.
            auto* w = static_cast<QWidget*>(o);
            if (w->isWindow() && w->findChild<QMenuBar*>(QStringLiteral("kd.menuBar"), Qt::FindDirectChildrenOnly) &&
                front_ != w) {
                // The bars of the window that was in front and of the one now
                // in front change; the others show the application's menus as before.
                QPointer<QWidget> before = front_;
                front_ = w;
                refreshBarOf(before);
                refreshBarOf(w);
            }
            return false;
        }
        if (e->type() != QEvent::Show)
            return false;
        auto* w = qobject_cast<QWidget*>(o);
        // A window or dialog without a title of its own is the program's, not its executable's.
        if (w && w->isWindow() && w->windowTitle().isEmpty() && w->windowType() != Qt::Popup &&
            w->windowType() != Qt::ToolTip)
            w->setWindowTitle(QStringLiteral("Kelv Desk"));
        // Pop-up lists and menus, and tool tips, are no windows of the program's own;
        // a question, sheet or modal dialog waits for its answer with no menus of its
        // own (from them a command could run in the middle of the question).
        if (!w || !w->isWindow() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip ||
            w->windowModality() != Qt::NonModal || qobject_cast<QMessageBox*>(w) ||
            w->findChild<QMenuBar*>(QStringLiteral("kd.menuBar"), Qt::FindDirectChildrenOnly))
            return false;
        const bool laidOut = w->layout() && !w->layout()->menuBar();
        if (!laidOut && !w->property("kdDocumentWindow").toBool())
            return false;
        if (!watchMainMenu())
            return false;
        auto* menuBar = new QMenuBar(w);
        menuBar->setObjectName(QStringLiteral("kd.menuBar"));
        fill(menuBar);
        bars_.push_back(menuBar);
        if (laidOut) {
            // The bar shows now, not once the events queued behind this one
            // are handled, and the window takes its height with it: the
            // window is placed on the screen (and beside its owner) at the
            // size it keeps, not a bar's height shorter.
            w->layout()->setMenuBar(menuBar);
            menuBar->show();
            w->layout()->activate();
        } else {
            kv::qt::QtWindow::of(w)->insetMenuBar(menuBar);
        }
        return false;
    }

private:
    bool watchMainMenu()
    {
        if (main_)
            return true;
        auto* bar = dynamic_cast<kv::qt::QtMenu*>(mainMenu());
        if (!bar)
            return false;
        main_ = bar->qmenu();
        main_->installEventFilter(this);
        return true;
    }
    void fill(QMenuBar* bar)
    {
        const bool front = front_ && bar->window() == front_;
        std::vector<QAction*> want;
        for (QAction* a : main_->actions())
            if (front || isApplicationMenu(a->menu()))
                want.push_back(a);
        // Only what differs is taken out or put in: the application's menus are
        // in every bar, and taking one out of a bar costs a walk over all the
        // bars that hold it.
        for (QAction* a : bar->actions())
            if (std::find(want.begin(), want.end(), a) == want.end())
                bar->removeAction(a);
        for (std::size_t i = 0; i < want.size(); ++i) {
            const QList<QAction*> now = bar->actions();
            if (qsizetype(i) < now.size() && now[qsizetype(i)] == want[i])
                continue;
            if (now.contains(want[i]))
                bar->removeAction(want[i]);  // out of its place
            const QList<QAction*> rest = bar->actions();
            bar->insertAction(qsizetype(i) < rest.size() ? rest[qsizetype(i)] : nullptr, want[i]);
        }
    }
    void refreshBarOf(const QWidget* window)
    {
        if (!window)
            return;
        for (const QPointer<QMenuBar>& b : bars_)
            if (b && b->window() == window)
                fill(b);
    }
    void refreshAll()
    {
        bars_.erase(std::remove_if(bars_.begin(), bars_.end(), [](const QPointer<QMenuBar>& b) { return !b; }),
                    bars_.end());
        for (const QPointer<QMenuBar>& b : bars_)
            fill(b);
    }
    QPointer<QMenu> main_;
    QPointer<QWidget> front_;  // the window last made active that has a bar
    std::vector<QPointer<QMenuBar>> bars_;
};

} // namespace

void installWindowMenuBars()
{
    static MenuBarInstaller* installer = nullptr;
    if (installer || !qApp)
        return;
    installer = new MenuBarInstaller;
    qApp->installEventFilter(installer);
    QAccessible::installFactory(windowMenuBarAccessible);
}

bool performApplicationAction(MenuItem* item)
{
    if (!item)
        return false;
    const std::string action = item->action();
    if (kv::help::performHelpAction(action))
        return true;
    if (action == "openFile:") {
        openDocumentsFromPanel();
        return true;
    }
    if (action == "saveAs:") {
        // Core windows save through their own message; the movie player is none.
        AVMovieWindowController* player = mainController() ? nullptr : frontMoviePlayer();
        if (player)
            player->saveAs();
        return player != nullptr;
    }
    if (action == "runPageLayout:") {
        // The paper of every print and of the layout's PDF files.
        kv::qt::runPageSetup();
        return true;
    }
    if (action == "openEventCounter:") {
        TinyEventCounterController::openSimulated();
        return true;
    }
    if (action == "openAboutPanel:") {
        kv::about::openAboutPanel();
        return true;
    }
    if (action == "terminate:") {
        if (quitHandler)
            quitHandler();
        return true;
    }
    if (action == "updatePrefFile:" || action == "savePrefAs:") {
        // A preference file that cannot be written is said, not passed over.
        kvStatus s = action == "updatePrefFile:" ? updatePreferenceFile() : savePreferenceAs();
        if (s != 0 && s != kStatusCancelled)
            alertForError(s);
        return true;
    }
    if (action == "miniaturize:") {
        kv::host::Host* h = kv::host::host();
        if (auto* w = dynamic_cast<kv::qt::QtWindow*>(h ? h->mainWindow() : nullptr))
            w->widget()->showMinimized();
        return true;
    }
    if (action == "makeKeyAndOrderFront:") {
        for (auto& m : launchMenus())
            if (auto* wm = dynamic_cast<WindowMenu*>(m.get()); wm && wm->choose(item))
                return true;
        return true;
    }
    return false;
}
