// The record store's window: an overlaid-sweeps record window over one group
// of the store at a time, the group stepper, the store's outline beside the
// traces, the exports of the selected records and the save of the record
// store file when the window closes.
#include <algorithm>

#include "ad/AdIgor.h"
#include "ad/AdMeta.h"
#include "ad/AdMetaBrowser.h"
#include "ad/AdMetaExport.h"
#include "foundation/alert.h"
#include "foundation/fileT.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/url.h"

namespace {

int indexOfTag(kv::host::Menu* menu, long tag)
{
    for (int i = 0; i < menu->itemCount(); ++i)
        if (menu->item(i)->tag() == tag)
            return i;
    return -1;
}

// Inserts the item after the one of tag `after` (at the end when there is none).
void insertAfter(kv::host::Menu* menu, long after, const char* title, long tag)
{
    const int at = indexOfTag(menu, after);
    if (at < 0)
        menu->addItem(title, "menuAction:", "", tag, 0);
    else
        menu->insertItem(at + 1, title, "menuAction:", "", tag, 0);
}

}  // namespace

std::function<AdMetaBrowser*(AdMeta&)>& AdMeta::attachBrowser()
{
    static std::function<AdMetaBrowser*(AdMeta&)> f;
    return f;
}

std::function<windowControllerT*()>& AdMeta::makeWindowController()
{
    static std::function<windowControllerT*()> f;
    return f;
}

AdMeta* AdMeta::openItem(const std::string& path, std::int64_t position, int& status)
{
    auto* w = new AdMeta;
    const ElOpFile file(path);
    status = w->openDataFile(file);
    if (status == 0 && w->groups.count() == 0)
        status = kStatusError;
    if (status == 0) {
        w->setFile(file);
        status = w->openWindow();
        if (status == 0 && !w->hasController())
            status = kStatusError;
    }
    if (status != 0) {
        delete w;
        return nullptr;
    }
    if (attachBrowser())
        w->browser = attachBrowser()(*w);
    if (position >= 0)
        w->fpos = position;
    else if (const AdMultiT* g = w->groups.at(0); g && g->firstRecord())
        w->fpos = g->firstRecord()->fpos;
    if (w->gotoRecordAndRefresh(1, 0) != 0)
        w->gotoRecordAndRefresh(0, 0);
    // The store's window is named after its file (the layout's title is a placeholder).
    if (kv::host::Window* win = w->window())
        win->setTitle(file.name());
    // A store whose shown record has no samples to read (a file cut inside
    // them) opens no empty window: the failure is the answer.
    if (w->channelCount > 0 && w->hasNoData()) {
        status = kStatusFileIO;
        delete w;
        return nullptr;
    }
    w->setVisible(true);
    return w;
}

void AdMeta::storeBackSettings()
{
    if (!groupShown)
        return;
    const auto& own = AdDialogMultiSweep::groups;
    if (AdDialog* first = own.empty() ? nullptr : own.front()->first()) {
        first->copySettingsFrom(*this, true);
        // What changed in the window goes into the data file through the
        // group's first record, while "save back parameters" is on.
        if (isModified()) {
            first->saveBackHeaderNeeded_ = true;
            if (const int st = first->saveBackHeader(false))
                alertForError(st);
            saveBackHeaderNeeded_ = false;
        }
    }
    if (const AdMultiT* g = groups.at(shownGroupIndex); g && g->firstRecord())
        g->firstRecord()->copySettingsFrom(*this, true);
}

int AdMeta::gotoRecordAndRefresh(int type, std::int64_t offset)
{
    if (const int st = gotoGroup(type, offset, type == 1 ? fpos : -1))
        return st;
    if (browser) {
        const std::int64_t row = browser->rowOf(std::int32_t(currentGroup));
        rowToSelect = std::int32_t(row + 1);
        focusMean = focusRecord = -1;
        browser->selectRow(row);
    }
    showGroup(true, true);
    return 0;
}

int AdMeta::showRecord(int mode, int count, bool)
{
    // Stepping through the records of the file is stepping through the groups
    // of the store. The record at the window's position (the peak plot's
    // marker points it there) shows the group that holds it.
    if (mode == 1 && count == 0) {
        const std::int64_t kept = currentGroup;
        if (gotoRecordAndRefresh(1, 0) == 0)
            return 0;
        currentGroup = kept;
    }
    switch (mode) {
    case 0: return gotoRecordAndRefresh(0, count);
    case 2: return gotoRecordAndRefresh(2, count);
    default: return gotoRecordAndRefresh(3, count);
    }
}

void AdMeta::updateWindowControls(bool markDirty)
{
    // The record window's refresh, not the overlaid-sweep window's: a store's
    // window keeps the peak switch and the mean, overlay and count controls.
    AdDialog::updateWindowControls(markDirty);
    kv::host::View* content = contentView();
    kv::host::View* stepper = content ? content->viewWithTag(1) : nullptr;
    kv::host::DialogHost* d = kv::host::dialogHost();
    if (!stepper || !d)
        return;
    const bool wasRefreshing = refreshingControls;
    refreshingControls = true;
    const long n = long(groups.count());
    stepper->setHidden(n < 2);
    if (n >= 2) {
        d->setIntegerRange(stepper, 1, n);
        d->setIntegerValue(stepper, long(currentGroup) + 1);
    }
    refreshingControls = wasRefreshing;
}

bool AdMeta::doCommand(long tag)
{
    if (tag != 1)
        return AdDialogMultiSweep::doCommand(tag);
    if (refreshingControls)
        return true;
    kv::host::View* content = contentView();
    kv::host::View* stepper = content ? content->viewWithTag(1) : nullptr;
    kv::host::DialogHost* d = kv::host::dialogHost();
    if (!stepper || !d)
        return true;
    const long value = d->integerValue(stepper);
    if (value == long(currentGroup) + 1 || value < 1 || value > long(groups.count()))
        return true;
    currentGroup = value - 1;
    if (browser) {
        const std::int64_t row = browser->rowOf(std::int32_t(currentGroup));
        rowToSelect = std::int32_t(row + 1);
        browser->selectRow(row);
    }
    showGroup(true, true);
    markSweepDirty(true);
    return true;
}

std::function<std::unique_ptr<AdMeta::ExportOptionsView>(const std::string&)>& AdMeta::exportOptionsView()
{
    static std::function<std::unique_ptr<ExportOptionsView>(const std::string&)> make;
    return make;
}

std::vector<AdConv*> AdMeta::selectedRecords() const
{
    return browser ? browser->selectedRecords() : std::vector<AdConv*>{};
}

namespace {

// The save panel of an export with its option view below it: the chosen
// path, or the panel's status.
int chooseExportPath(AdMeta& w, const char* title, const char* extension, const char* options, std::string& path)
{
    fileT::savePanelRequestT request;
    const auto& make = AdMeta::exportOptionsView();
    const std::unique_ptr<AdMeta::ExportOptionsView> view = make ? make(options) : nullptr;
    request.accessoryView = view ? view->view() : nullptr;
    const std::string folder = kv::deletingLastPathComponent(w.dataFile.path());
    const kv::Url where = kv::fileUrl(folder, true);
    kv::Value types;
    if (extension) {
        types = kv::Value::array();
        types.append(kv::Value(std::string(extension)));
    }
    const AdConv* shown = w.AdDialogMultiSweep::groups.empty() ? nullptr : w.AdDialogMultiSweep::groups[0]->first();
    const std::string name = proposedExportName(w.dataFile, shown ? *shown : static_cast<const AdConv&>(w));
    if (const int st = fileT::runSavePanel(request, folder.empty() ? nullptr : &where, types, name, title, "", ""))
        return st;
    const std::optional<std::string> p = request.file.url ? kv::filePathOfUrl(*request.file.url) : std::nullopt;
    if (!p)
        return kStatusError;
    path = *p;
    return 0;
}

}  // namespace

int AdMeta::beginTextExport()
{
    const std::vector<AdConv*> records = selectedRecords();
    if (records.empty())
        return kStatusError;
    std::string path;
    if (const int st = chooseExportPath(*this, "export as text file(s)", nullptr, "ViewAdExportAsText", path))
        return st;
    return writeTextFiles(path, records, AdTextExportOptions::fromPreferences());
}

int AdMeta::beginIgorBinaryExport()
{
    const std::vector<AdConv*> records = selectedRecords();
    if (records.empty())
        return kStatusError;
    std::string path;
    if (const int st = chooseExportPath(*this, "export as Igor binary file(s)", nullptr, "ViewAdExportAsIgorBinary", path))
        return st;
    return writeIgorBinaryFiles(path, records, adIgorFileTypeFromPreferences());
}

int AdMeta::beginAbfExport()
{
    const std::vector<AdConv*> records = selectedRecords();
    if (records.empty())
        return 0;
    prepareAbfExport(records);
    std::string path;
    if (const int st = chooseExportPath(*this, "export as Axograph format file(s)", "abf", "ViewExportABF", path))
        return st;
    return writeAbfFile(path, records);
}

int AdMeta::exportSelectedToIgor()
{
    for (AdConv* r : selectedRecords()) {
        if (const int st = r->loadRecord(1, 0, false))
            return st;
        int st = 0;
        for (int c = 0; c < r->channelCount && st == 0; ++c) {
            AdChannelWave how;
            how.display = true;
            how.keepAxes = c > 0;
            st = ::sendChannelToIgor(*r, c, 0, std::int64_t(r->pointsPerChannel()) - 1, how);
        }
        r->releaseData();
        if (st != 0)
            return st;
    }
    return 0;
}

int AdMeta::message(messageT* m)
{
    if (!m)
        return statusNotHandled;
    switch (m->code) {
    case 30013:
        if (auto* menu = static_cast<kv::host::Menu*>(m->objectRef)) {
            insertAfter(menu, 30018, "to Igor from multiply selected records...", 30019);
            insertAfter(menu, 30019, "Igor binary file(s) (.ibw or .pxp)...", 30021);
            insertAfter(menu, 30015, "text file(s) from multiply selected records...", 30016);
            menu->addItem("Axon ABF file(s)", "menuAction:", "", 31055, 0);
        }
        return AdDialogMultiSweep::message(m);
    case msgMenuQuery: {
        const std::size_t n = browser ? browser->selectedRowCount() : 0;
        switch (m->param1) {
        case 30016:
        case 30019: return n < 2 ? 1 : statusOK;
        case 30021: return n == 0 ? 1 : statusOK;
        case 31055: return statusOK;
        default: return AdDialogMultiSweep::message(m);
        }
    }
    case 30015: {
        // The shown record's sweeps: the store's own record part is not read from a file.
        AdConv* shown = AdDialogMultiSweep::groups.empty() ? nullptr : AdDialogMultiSweep::groups[0]->first();
        if (!shown)
            return kStatusError;
        const int st = runTextExportPanel(*shown);
        markSweepDirty(true);
        return int(failureWithMessage(st));
    }
    // The menu that sent an export shows why it failed, once.
    case 30016: return int(failureWithMessage(beginTextExport()));
    case 30021: return int(failureWithMessage(beginIgorBinaryExport()));
    case 31055: return int(failureWithMessage(beginAbfExport()));
    case 30019: return int(failureWithMessage(exportSelectedToIgor()));
    case msgTerminating:
        // Quitting closes no window: the store keeps its grouping in its file
        // now, as it does when its window closes.
        storeBackSettings();
        if (const int st = saveMetaFile())
            alertForError(st);
        return AdDialogMultiSweep::message(m);
    case 30042:
        storeBackSettings();
        AdDialogMultiSweep::groups.clear();
        groupShown = false;
        return saveMetaFile();
    case 30047:
        if (auto* text = reinterpret_cast<std::string*>(m->param1))
            *text = noteText();
        return 0;
    default: break;
    }
    return AdDialogMultiSweep::message(m);
}

void AdMeta::close()
{
    messageT closing{30042};
    // A record store file that cannot be written is said, not passed over.
    if (const int st = message(&closing))
        alertForError(st);
    windowT::close();
    kv::dispatch::async([this] { delete this; });
}
