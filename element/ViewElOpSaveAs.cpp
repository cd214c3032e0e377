#include "element/ViewElOpSaveAs.h"

#include "element/ElOp.h"
#include "element/ElOpNames.h"
#include "foundation/alert.h"
#include "foundation/fileT.h"
#include "platform/panels.h"
#include "platform/status.h"

#include <algorithm>
#include <cctype>

namespace {

// The program's own save panel, carrying the accessory's view when there is
// one, and the program's alert.
class PlainSavePanel : public ElOpSavePanelHost {
public:
    int runModal(const Setup& s, ViewElOpSaveAs& accessory, std::string& folder) override
    {
        kv::PanelOptions o;
        o.isOpenPanel = false;
        if (!s.folder.empty())
            o.directory = s.folder;
        o.defaultName = s.name;
        o.prompt = s.prompt;
        o.message = s.message;
        setAllowedFileExtensions(o, kv::Value(s.extension));
        // A data file chosen that exists is added to (asked about afterwards),
        // not replaced: the panel asks no replace question for it.
        if (!s.extension.empty())
            o.saveFormats = {{"Kelv Desk data", {s.extension}, true}};
        if (accessory.view)
            setPanelAccessoryView(o, accessory.view->view(), false);
        auto chosen = kv::PanelHost::current().runPanel(o);
        if (accessory.view) {
            accessory.view->takeValues();
            // A suggestion button ended the panel: its code, in the panel's folder.
            if (int code = accessory.view->endCode()) {
                folder = accessory.view->endFolder();
                return code;
            }
        }
        if (!chosen || chosen->empty())
            return 0;
        ElOpFile f(chosen->front());
        folder = f.folder();
        accessory.userEnteredFilename(f.name(), true);
        return 1;
    }
    int confirmAppend(const std::string& text) override
    {
        return int(showAlert(kAlertStyleInformational, text, AlertText("Cancel")));
    }
};

PlainSavePanel gPlain;
ElOpSavePanelHost* gHost = nullptr;

}  // namespace

void setElOpSavePanelHost(ElOpSavePanelHost* host) { gHost = host; }
ElOpSavePanelHost* elOpSavePanelHost() { return gHost ? gHost : &gPlain; }

std::unique_ptr<ViewElOpSaveAsView> makeViewElOpSaveAsView(ViewElOpSaveAs& accessory)
{
    return viewElOpSaveAsViewFactory ? viewElOpSaveAsViewFactory(accessory) : nullptr;
}

void ViewElOpSaveAs::updateAutoNames(const ElOpFile& file)
{
    if (eo) {
        // The name is worked out on the element's own file settings, which are
        // put back afterwards: the record keeps its place in its file, so it
        // still steps to its neighbours and writes its header back.
        ElOpFile saved(eo->datafile);
        const std::int64_t savedPosition = eo->fpos;
        const bool overwritable = eo->header_overwritable, listComplete = eo->isSeglistComplete;
        eo->setFile(file);
        // No free automatic name: the button offers none.
        autoName = eo->assignAutoFileName() == 0 ? eo->datafile.name() : std::string();
        eo->setFile(saved);
        eo->fpos = savedPosition;
        eo->header_overwritable = overwritable;
        eo->isSeglistComplete = listComplete;
    }
    autoName2Hidden = true;
    refreshView();
    if (!file.exists())
        return;
    std::string base = file.baseName();
    std::string ext = file.extension();
    // The trailing number; the stem is what stands before its plain decimal
    // form, so leading zeros stay in the stem (run007 -> run00 + 8).
    std::string stem = base;
    long number = 1;
    std::size_t i = base.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(base[i - 1])))
        --i;
    if (i < base.size()) {
        number = std::strtol(base.c_str() + i, nullptr, 10);
        std::size_t len = std::to_string(number).size();
        stem = base.substr(0, base.size() - std::min(len, base.size() - i));
    }
    for (long n = number + 1; n < number + 1000000; ++n) {
        std::string candidate = numberedFileName(stem, n, 0, ext.empty() ? "" : "." + ext);
        ElOpFile f(file);
        f.setLeafName(candidate);
        if (!f.exists()) {
            autoName2 = candidate;
            autoName2Hidden = (autoName2 == autoName);
            refreshView();
            return;
        }
    }
}

std::string ViewElOpSaveAs::userEnteredFilename(const std::string& name, bool confirmed)
{
    if (!confirmed)
        return name;
    fname = name;
    return "__tmpname";
}

void ViewElOpSaveAs::didChangeToDirectory(const std::string& folder, const std::string& typed)
{
    updateAutoNames(ElOpFile(folder + "/" + typed));
}

int ViewElOpSaveAs::action(int buttonCode) const
{
    return (buttonCode == resultAutoName || buttonCode == resultAutoName2) ? buttonCode : 0;
}

int ElOp::saveAs(ElOpFile& file, bool selectPrompt, bool* compressFlag, int* jpegQuality)
{
    ElOpSavePanelHost* host = elOpSavePanelHost();
    ViewElOpSaveAs accessory(jpegQuality);
    accessory.eo = this;
    accessory.compressEnabled = compressFlag != nullptr;
    accessory.compress = compressFlag ? *compressFlag : false;
    accessory.loadView();
    ElOpSavePanelHost::Setup setup;
    setup.prompt = selectPrompt ? "Select" : "Save";
    setup.message = "Select (to append) or Input a file name";
    setup.name = datafile.baseName();
    setup.folder = datafile.folder();
    setup.extension = fileExtension();
    accessory.updateAutoNames(datafile);
    std::string folder = setup.folder;
    int result = host->runModal(setup, accessory, folder);
    std::string chosen;
    if (result == 1)
        chosen = accessory.fname;
    else if (result == ViewElOpSaveAs::resultAutoName)
        chosen = accessory.autoName;
    else if (result == ViewElOpSaveAs::resultAutoName2)
        chosen = accessory.autoName2;
    else {
        file.assign(datafile);
        return kStatusCancelled;
    }
    file = ElOpFile(folder + "/" + chosen);
    if (compressFlag)
        *compressFlag = accessory.compress;
    if (jpegQuality)
        *jpegQuality = accessory.jpegQualityValue;
    if (file.exists() && !holdsRecords(file))
        return notADataFile(file);
    if (file.exists())
        return host->confirmAppend("Appending the data to an existing file.");
    return 0;
}

int ElOp::chooseDataFile(bool selectPrompt)
{
    ElOpFile chosen(datafile);
    if (const int st = saveAs(chosen, selectPrompt))
        return st;
    setFile(chosen);
    const std::string id = fileDataID();
    dataIdString(id.substr(0, dataIdLength).c_str(), false);
    return 0;
}
