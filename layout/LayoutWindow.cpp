#include "layout/LayoutWindow.h"

#include <filesystem>

#include <cstdlib>

#include "foundation/alert.h"
#include "platform/url.h"

std::function<bool(LayoutWindowT*)>& LayoutWindowT::makeController()
{
    static std::function<bool(LayoutWindowT*)> f;
    return f;
}

std::function<void()>& LayoutMenu::optionDialog()
{
    static std::function<void()> f;
    return f;
}

std::function<std::function<int()>()>& LayoutMenu::frontWindowAppender()
{
    static std::function<std::function<int()>()> f;
    return f;
}

LayoutMenu::Options& LayoutMenu::options()
{
    static Options o;
    return o;
}

namespace {

LayoutWindowT*& generalWindow()
{
    static LayoutWindowT* w = nullptr;
    return w;
}

// The Layout menu's own commands, by tag; each is the canvas action of the same row.
struct LayoutMenuRow {
    const char* title;
    const char* action;
    const char* key;
    long tag;
};
const LayoutMenuRow layoutMenuRows[] = {
    {"append to Layout", "appendToFrontLayout:", "l", msgAppendToLayout},
    {"zoom...", "zoomDialog:", "", 1},
    {"to Front", "toFront:", "", 2},
    {"to Back", "toBack:", "", 3},
    {"align Left", "alignLeft:", "", 4},
    {"align Right", "alignRight:", "", 5},
    {"align Top", "alignTop:", "", 6},
    {"align Bottom", "alignBottom:", "", 7},
    {"Horiz. regular interval", "horizRegularInterval:", "", 8},
    {"Vert. regular interval", "vertRegularInterval:", "", 9},
    {"options...", "doOptionDialog:", "", 10},
};

LayoutWindowT* mainLayoutWindow()
{
    kv::host::Host* h = kv::host::host();
    kv::host::Window* w = h ? h->mainWindow() : nullptr;
    auto* c = w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
    return c ? dynamic_cast<LayoutWindowT*>(c->windowt()) : nullptr;
}

// The canvas commands of the Layout menu answer only in a layout window (no
// other window has a canvas to act on), and those that act on the selection
// only while it holds what they need: moving to the front or back a selected
// element among others, aligning and spacing at least two.
bool canvasCommandEnabled(const LayoutController* doc, const std::string& action)
{
    if (!doc)
        return false;
    if (action == "zoomDialog:")
        return true;
    const std::size_t selected = doc->selectedElements().size();
    if (action == "toFront:" || action == "toBack:")
        return selected > 0 && doc->elements.size() > 1;
    return selected > 1;
}

// Where the collection and other per-user layout files live.
std::string dataHome()
{
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
        return std::string(x) + "/Kelv Desk";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share/Kelv Desk";
    return {};
}

} // namespace

LayoutWindowT::LayoutWindowT() = default;

LayoutWindowT::~LayoutWindowT()
{
    if (generalWindow() == this)
        generalWindow() = nullptr;
}

bool LayoutWindowT::construct()
{
    const bool ok = makeController() && makeController()(this);
    if (ok)
        frameChanged();
    updateWindowTitle();
    return ok;
}

std::string LayoutWindowT::windowTitle() const
{
    if (!document || !document->isFileValid)
        return "Layout";
    return "Layout(" + kv::lastPathComponent(document->url()) + ")";
}

void LayoutWindowT::updateWindowTitle()
{
    if (kv::host::Window* w = const_cast<LayoutWindowT*>(this)->window())
        w->setTitle(windowTitle());
}

namespace {

// Content that closing or quitting would lose: elements not saved in a package
// or changed since (content saved and unchanged is not lost).
bool holdsUnsavedContent(const LayoutController* document)
{
    const bool saved = document && document->isFileValid && !document->isDirty;
    return document && !document->elements.empty() && !saved;
}

} // namespace

int LayoutWindowT::askSaveBeforeClose()
{
    if (!holdsUnsavedContent(document))
        return 0;
    // Save writes the layout to its package, or asks for one as File > Save does.
    const long answer = views ? views->askDiscard("Content of Layout is discarded.") : kAlertCancelReturn;
    return answerDiscardQuestion(answer, [this] {
        return document->save(document->isFileValid ? document->url() : std::string(), false, true);
    });
}

bool LayoutWindowT::refuseQuitApplication()
{
    answeredForQuit_ = false;
    if (askSaveBeforeClose() == 257)
        return true;
    answeredForQuit_ = true;
    return false;
}

void LayoutWindowT::requestClose()
{
    // The window stays until its PDF export under way has ended.
    if ((document && document->exportingPdf) || askSaveBeforeClose() != 0)
        return; // Cancel keeps the window
    close();
}

double LayoutWindowT::toolPanelsWidth()
{
    return views ? views->zoomFieldRight() : 0;
}

windowRect LayoutWindowT::frameToSave()
{
    const LayoutRect r = LayoutController::circumscribingRect(document ? document->elements
                                                                       : std::vector<LayoutElementRef>{});
    return windowRect(r.x, r.y, r.width, r.height);
}

windowT::pdfExportPlaceT LayoutWindowT::pdfExportPlace()
{
    if (!document || !document->isFileValid || document->url().empty())
        return windowToolPanelT::pdfExportPlace();
    const std::string& u = document->url();
    return {kv::deletingLastPathComponent(u), kv::deletingPathExtensionOf(kv::lastPathComponent(u))};
}

namespace {

// The edit commands of the menu bar and their canvas actions.
const char* editAction(std::int64_t code)
{
    switch (code) {
    case msgCut: return "cut:";
    case msgCopy: return "copy:";
    case msgPaste: return "paste:";
    case msgDuplicate: return "duplicate:";
    case msgClear: return "clear:";
    case msgSelectAll: return "selectAll:";
    case msgUndo: return "undo:";
    case msgRedo: return "redo:";
    case msgSave: return "save:";
    case msgSaveAs: return "saveAs:";
    case msgPrint: return "print:";
    default: return nullptr;
    }
}

} // namespace

int LayoutWindowT::message(messageT* m)
{
    switch (m->code) {
    case msgWindowMenuEntry: {
        // Listed as titled: "untitled" or its file's name, "Layout" or "Layout(<file>)".
        kv::host::Window* w = window();
        m->object = kv::Value::dictionaryOf({{"isBold", true}, {"title", w ? w->title() : windowTitle()}});
        m->objectRef = w;
        return 0;
    }
    case msgAppendToLayout:
        return statusNotHandled; // a layout does not append itself
    case msgTerminating:
        // The program ends: content saved nowhere asks unless the quit answered.
        if (!answeredForQuit_)
            askSaveBeforeClose();
        return 0;
    case msgWritePdf: {
        // The layout's pages (or its selection) on paper, never a picture of the window.
        const kv::Url* u = m->object.asUrl();
        const std::optional<std::string> p = u ? kv::filePathOfUrl(*u) : std::nullopt;
        const std::string* s = m->object.asString();
        const std::string path = p ? *p : s ? *s : std::string();
        if (!views)
            return statusNotHandled;
        if (path.empty())
            return statusError;
        return views->exportPdf(path);
    }
    case msgMenuQuery: {
        if (m->param1 == msgAppendToLayout)
            return 1;
        if (m->param1 == msgWritePdf)
            return document && !document->elements.empty() ? 0 : 1;
        const char* a = editAction(m->param1);
        if (!a || !document)
            break;
        const bool any = !document->elements.empty();
        const bool selected = !document->selectedElements().empty();
        switch (m->param1) {
        case msgCut:
        case msgCopy:
        case msgDuplicate: return selected ? 0 : 1;
        case msgPaste: return 0;
        case msgUndo: return document->undoManager.canUndo() ? 0 : 1;
        case msgRedo: return document->undoManager.canRedo() ? 0 : 1;
        default: return any ? 0 : 1;
        }
    }
    default:
        if (const char* a = editAction(m->code); a && views) {
            const int st = views->command(a);
            if (st != statusNotHandled)
                return st;
        }
        break;
    }
    return windowToolPanelT::message(m);
}

// ---------------------------------------------------------------- file windows

std::string KVLayoutFile::windowTitle() const
{
    // A layout not yet saved is titled as the program's untitled documents are.
    const std::string name = document ? kv::lastPathComponent(document->url()) : std::string();
    return name.empty() ? "untitled" : name;
}

int KVLayoutFile::askSaveBeforeClose()
{
    if (!document || !document->isDirty)
        return 0;
    const long answer = views ? views->askSave() : 1002;
    if (answer == 1001)
        return 257;
    if (answer != 1000)
        return 0;
    const int st = document->save(document->isFileValid ? document->url() : std::string(), false, true);
    if (st == 257)
        return 257; // the save panel was cancelled: the changes stay with the open window
    if (st != 0)
        return views && views->confirm("Save failed. Abandon changes?") ? 0 : 257;
    return 0;
}

void KVLayoutFile::requestClose()
{
    if ((document && document->exportingPdf) || askSaveBeforeClose() != 0)
        return;
    if (document)
        document->isDirty = false;
    close();
}

int KVLayoutFile::message(messageT* m)
{
    switch (m->code) {
    case msgTerminating:
    case msgWillClose:
        if (!(m->code == msgTerminating && answeredForQuit_))
            askSaveBeforeClose();
        if (document)
            document->isDirty = false;
        return 0;
    default:
        break;
    }
    return LayoutWindowT::message(m);
}

std::string KVLayoutCollection::collectionPath()
{
    const std::string home = dataHome();
    return home.empty() ? std::string() : home + "/Preferences/kelv_layoutcollection.layout";
}

int KVLayoutCollection::message(messageT* m)
{
    if (m->code == msgStorePreferences || m->code == msgTerminating) {
        if (document && document->isDirty && !collectionPath().empty())
            document->save(collectionPath(), false, false);
        return 0;
    }
    return KVLayoutFile::message(m);
}

// ---------------------------------------------------------------- the program's layout windows

int openLayoutFileWindow(const std::string& path)
{
    auto* w = new KVLayoutFile;
    if (!w->construct() || !w->document) {
        w->close();
        return statusError;
    }
    const int st = w->document->load(path, false);
    w->updateWindowTitle();
    w->setVisible(true);
    if ((st == 0 || st == 266) && w->document->fileWasSet)
        w->document->fileWasSet();
    if (st != 0 && st != 266) {
        w->close();
        return st;
    }
    if (st == 266)
        showAlert(1, w->document->pendingMessage);
    return 0;
}

LayoutWindowT* generalLayoutWindow()
{
    // A general window that was closed has lost its controller and document.
    if (generalWindow() && !generalWindow()->document)
        generalWindow() = nullptr;
    if (!generalWindow()) {
        auto* w = new LayoutWindowT;
        if (!w->construct()) {
            w->close();
            return nullptr;
        }
        generalWindow() = w;
    }
    return generalWindow();
}

LayoutWindowT* frontLayoutWindow(kv::host::Window* from)
{
    for (kv::host::Window* hw : kv::host::appWindows()) {
        if (!hw || !hw->isVisible())
            continue;
        auto* c = dynamic_cast<windowControllerT*>(hw->owner());
        if (auto* l = c ? dynamic_cast<LayoutWindowT*>(c->windowt()) : nullptr; l && l->document)
            return l;
    }
    LayoutWindowT* g = generalLayoutWindow();
    if (g) {
        g->setVisible(true);
        // Beside the window whose picture it takes, which stays in view.
        if (kv::host::Window* w = g->window(); w && from && from != w)
            w->openBeside(from);
    }
    return g;
}

KVLayoutCollection* toggleLayoutCollection()
{
    // Kept until the program ends.
    static KVLayoutCollection* collection = nullptr;
    static bool shown = false;
    if (!collection) {
        auto* w = new KVLayoutCollection;
        if (!w->construct() || !w->document) {
            w->close();
            return nullptr;
        }
        const std::string path = KVLayoutCollection::collectionPath();
        std::error_code ec;
        if (!path.empty() && std::filesystem::exists(path, ec) && w->askSaveBeforeClose() != 257)
            w->document->load(path, false);
        w->updateWindowTitle();
        w->setVisible(false);
        collection = w;
        shown = false;
    }
    // Its close box only hides it: ask the window itself whether it shows.
    if (kv::host::Window* hw = collection->window())
        shown = hw->isVisible();
    shown = !shown;
    collection->setVisible(shown);
    return collection;
}

KVLayoutFile* newLayout()
{
    kv::host::Host* h = kv::host::host();
    kv::host::Window* front = h ? h->mainWindow() : nullptr;
    auto* w = new KVLayoutFile;
    if (!w->construct() || !w->document) {
        w->close();
        return nullptr;
    }
    // Beside the window that was in front, over none of it.
    if (kv::host::Window* hw = w->window(); hw && front && front != hw)
        hw->openBeside(front);
    w->setVisible(true);
    if (kv::host::Window* hw = w->window())
        hw->show(); // in front, as the key window
    return w;
}

int newLabnote()
{
    KVLayoutFile* w = newLayout();
    if (!w)
        return statusError;
    w->document->isLabnote = true;
    const int st = w->document->save(std::string(), true, false);
    w->updateWindowTitle();
    return st == 257 ? 0 : st;
}

// ---------------------------------------------------------------- the Layout menu

void LayoutMenu::update()
{
    if (!nsMenu)
        return;
    nsMenu->removeAllItems();
    kv::host::Host* h = kv::host::host();
    kv::host::Window* w = h ? h->mainWindow() : nullptr;
    auto* c = w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
    for (const LayoutMenuRow& r : layoutMenuRows) {
        kv::host::MenuItem* i = nsMenu->addItem(r.title, "menuAction:", r.key, r.tag, r.key[0] ? kv::host::ModCommand : 0);
        if (!i)
            continue;
        // Appending is the front window's: greyed where it has nothing to append
        // (a layout does not append itself).
        bool enabled = true;
        if (r.tag == msgAppendToLayout && !c)
            enabled = frontWindowAppender() && frontWindowAppender()();
        else if (r.tag != msgAppendToLayout && r.tag != 10) {
            const LayoutWindowT* l = mainLayoutWindow();
            enabled = canvasCommandEnabled(l ? l->document : nullptr, r.action);
        } else if (r.tag == msgAppendToLayout && c) {
            messageT q;
            q.code = msgMenuQuery;
            q.param1 = r.tag;
            q.objectRef = i;
            const int answer = deliverMessage(c, &q);
            enabled = answer == statusOK || answer == statusNotHandled;
        }
        i->setEnabled(enabled);
    }
    // The front window may change or extend the menu.
    if (c) {
        messageT m;
        m.code = msgAddLayoutItems;
        m.param1 = reinterpret_cast<std::int64_t>(nsMenu);
        m.objectRef = nsMenu;
        deliverMessage(c, &m);
    }
}

int LayoutMenu::doMenuCommand(long tag)
{
    kv::host::Host* h = kv::host::host();
    kv::host::Window* w = h ? h->mainWindow() : nullptr;
    auto* c = w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
    if (tag == msgAppendToLayout || tag == msgAppendToLayoutAsPage) {
        if (!c) {
            const std::function<int()> append = frontWindowAppender() ? frontWindowAppender()() : nullptr;
            return tag == msgAppendToLayout && append ? append() : statusEventNotHandled;
        }
        messageT m;
        m.code = tag;
        return deliverMessage(c, &m);
    }
    if (tag == 10) {
        if (optionDialog())
            optionDialog()();
        return 0;
    }
    LayoutWindowT* l = mainLayoutWindow();
    for (const LayoutMenuRow& r : layoutMenuRows)
        if (r.tag == tag && l && l->views)
            return l->views->command(r.action);
    return statusEventNotHandled;
}
