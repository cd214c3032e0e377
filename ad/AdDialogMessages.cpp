// The record window's numbered messages: the Option menu's items and their
// validation, saving, copying, logging, the export and import items, the
// contextual menu and the queries other windows ask a record window.
#include <cstring>

#include "ad/AdIgor.h"
#include "ad/AdDialog.h"
#include "ad/AdDialogCorrelation.h"
#include "ad/AdDialogPlus.h"
#include "ad/AdFftWindows.h"
#include "ad/AdMetaExport.h"
#include "ad/EventDetectAD.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "platform/dialogHost.h"
#include "platform/host.h"
#include "platform/status.h"

bool AdDialog::hasDetectionResult()
{
    const EventDetectAD* d = eventDetector(false);
    return d && d->hasResult;
}

std::function<int()>& AdDialog::settingsDialog()
{
    static std::function<int()> f;
    return f;
}

std::function<int()>& AdDialog::noteFormatDialog()
{
    static std::function<int()> f;
    return f;
}

std::function<std::unique_ptr<menuT>()>& AdDialog::makeExportSubmenu()
{
    static std::function<std::unique_ptr<menuT>()> f;
    return f;
}

namespace {

bool isOptionItem(std::int64_t code)
{
    switch (code) {
    case 31028: case 31198: case 31003: case 31205: case 31072: case 31009: case 31069: case 31204: case 31071:
        return true;
    default: return false;
    }
}

}  // namespace

int AdDialog::message(messageT* m)
{
    if (!m)
        return statusNotHandled;
    const std::int64_t code = m->code;
    if (isOptionItem(code))
        return optionMenuPerform(code);
    if (code == msgMenuQuery) {
        const std::int64_t item = m->param1;
        auto* menuItem = static_cast<kv::host::MenuItem*>(m->objectRef);
        if (isOptionItem(item)) {
            const auto [enabled, checked] = optionMenuState(item);
            if (menuItem && item != 31071)
                menuItem->setChecked(checked);
            return enabled ? statusOK : 1;
        }
        switch (item) {
        case 31052:
            if (menuItem)
                menuItem->setChecked(kv::CorrelationUI::windowHost() &&
                                     kv::CorrelationUI::windowHost()->hasWindow(*correlation));
            return statusOK;
        case 31075:
            if (menuItem)
                menuItem->setChecked(hasEventDetector());
            // Not while the detector's own dialog waits: the choice would delete it.
            return eventDetector(false) && eventDetector(false)->dialogsWaiting > 0 ? 1 : statusOK;
        case 31073: return statusOK;
        case 31070:
        case 31125:
        case 30009:
        case 30015:
        case 30027:
        case 30046:
        case 30047:
        case 30048: return databuf_valid ? statusOK : 1;
        case 30018: return databuf_valid && igorExport() ? statusOK : 1;
        case 31078:
        case 31079: return hasDetectionResult() ? statusOK : 1;
        default: break;
        }
        return windowT::message(m);
    }
    switch (code) {
    case 30015: {
        // "text file..." of the Export submenu: the record's sweeps as text. The
        // menu shows why a file could not be written, once.
        return int(failureWithMessage(runTextExportPanel(*this)));
    }
    case 31073:
    case 30046: return settingsDialog() ? settingsDialog()() : statusNotHandled;
    case 30048: return noteFormatDialog() ? noteFormatDialog()() : statusNotHandled;
    case 31070: return extractData();
    case 31075: return toggleEventDetection();
    case 31078:
        if (hasDetectionResult())
            return EventDetect::shownStatus(eventDetector(false)->exportBinary());
        return windowT::message(m);
    case 31079:
        // The events tables of the detection sets as text files.
        if (hasDetectionResult())
            return EventDetect::shownStatus(eventDetector(false)->exportTextFiles());
        return windowT::message(m);
    case 31080: {
        EventDetectAD* d = eventDetector(true);
        const int st = d->importBinary();
        if (EventDetect::infoWindowRefresh())
            EventDetect::infoWindowRefresh()(d);
        invalidate(nullptr);
        return st;
    }
    case 31125: return runMaskDialog();
    case 31052: {
        int st = 0;
        if (kv::CorrelationUI::windowHost() && kv::CorrelationUI::windowHost()->hasWindow(*correlation))
            correlation->closeWindow();
        else
            st = showCorrelation();
        saveBackHeaderNeeded_ = true;
        return st;
    }
    case 31043:
        if (m->resultPtr)
            *m->resultPtr = std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<AdConv*>(this)));
        return 0;
    case 31056:
        if (m->resultPtr)
            *m->resultPtr = std::int64_t(reinterpret_cast<std::intptr_t>(this));
        return 0;
    case msgPrint:
        // A printer that cannot be opened or written says so.
        return int(failureWithMessage(printRecord()));
    case 31044: {
        const std::int32_t kept = layoutRepeatCount;
        layoutRepeatCount = 1;
        doCommand(43);
        layoutRepeatCount = kept;
        // The record shown meanwhile refreshed the count field with the 1.
        if (kv::host::View* content = contentView(); content && kv::host::dialogHost())
            if (kv::host::View* f = content->viewWithTag(46))
                kv::host::dialogHost()->setIntegerValue(f, layoutRepeatCount);
        return 0;
    }
    case msgRecordSwitched:
        if (m->param1 == std::int64_t(reinterpret_cast<std::intptr_t>(this))) {
            if (fftWindow)
                fftWindow->calcFFT();
            if (frequencyChart)
                frequencyChart->message(m);
        }
        return windowT::message(m);
    case 31062: markSweepDirty(true); return 0;
    case msgRedraw:
        // Drawn again whole (a preference file was read): the traces too, in the
        // colours now in force, not the picture of them kept from before.
        markSweepDirty(true);
        return windowT::message(m);
    case 30005:
    case 30042: return saveBackHeader(false);
    case 30009: return saveAs();
    case 30011:
        if (auto* menu = static_cast<kv::host::Menu*>(m->objectRef))
            menu->addItem("Detected Events (binary)...", "menuAction:", "", 31080, 0);
        return 0;
    case 30013:
        if (auto* menu = static_cast<kv::host::Menu*>(m->objectRef)) {
            menu->addItem("Detected Events (binary)", "menuAction:", "", 31078, 0);
            menu->addItem("Detected Events (text)", "menuAction:", "", 31079, 0);
        }
        return 0;
    case 30018: return igorExport() ? igorExport()(*this) : statusNotHandled;
    case 30027: {
        AdOptions& o = options();
        if (!o.peakClipboard)
            o.peakClipboard = std::make_unique<std::array<std::uint8_t, 192>>();
        peaksToBlock(o.peakClipboard->data());
        return windowT::message(m);
    }
    case 30047: return logMessage(m);
    case 30054:
        if (hasController() && window() && window()->isVisible()) {
            if (auto* list = static_cast<std::vector<windowControllerT*>*>(m->objectRef)) {
                list->push_back(controller());
                return 0;
            }
        }
        return windowT::message(m);
    case 30065:
        m->object = kv::Value(std::int64_t(reinterpret_cast<std::intptr_t>(window())));
        return 0;
    default: break;
    }
    return windowT::message(m);
}

std::function<int(AdDialog&)>& AdDialog::igorExport()
{
    // The export dialog, then the export of the record's channels by its settings (ad/AdIgor.h).
    static std::function<int(AdDialog&)> f = [](AdDialog& a) {
        return runAdExportToIgorDialog(a, a.sweepCount(), [&a](AdConv&, int c, std::int64_t first, std::int64_t last,
                                                             const AdChannelWave& how) {
            return a.sendChannelToIgor(c, first, last, how);
        });
    };
    return f;
}

int AdDialog::logMessage(messageT* m)
{
    if (auto* text = reinterpret_cast<std::string*>(m->param1))
        *text = noteText();
    AdDialogMean& mean = sharedMeanWindow();
    if (static_cast<AdDialog*>(&mean) == this) {
        if (mean.hideAfterLog) {
            AdDialog* source = mean.firstSource;
            mean.setVisible(false);
            if (source && source->hasController())
                source->selectWindow();
        }
        return 0;
    }
    if (static_cast<AdDialog*>(&sharedMultiSweepWindow()) == this || !options().autoGotoNextPacket)
        return 0;
    // A record in no data file has no next one: it stays, as on the last
    // record of a file.
    if (!datafile.hasLocation()) {
        kv::host::beep();
        return 0;
    }
    const std::int64_t kept = fpos;
    if (showRecord(1, 1, false) != 0) {
        fpos = kept;
        setLoaded(false);
        showRecord(1, 0, false);
        kv::host::beep();
    }
    return 0;
}

int AdDialog::saveBackHeader(bool finalCall)
{
    if (hasController() && window() && window()->isVisible())
        if (kv::host::View* field = contentView() ? contentView()->viewWithTag(49) : nullptr)
            if (kv::host::DialogHost* d = kv::host::dialogHost()) {
                const std::string text = d->stringValue(field);
                const std::string now(comment, strnlen(comment, commentLength));
                if (text != now) {
                    setComment(text.substr(0, commentLength - 1));
                    saveBackHeaderNeeded_ = true;
                }
            }
    if (!options().saveBackParameters)
        return 0;
    return ElOp::saveBackHeader(finalCall);
}

bool AdDialog::addExportMenu(bool queryOnly, menuT* menu)
{
    if (queryOnly)
        return true;
    if (!menu || !menu->nsMenu)
        return false;
    menu->nsMenu->addItem("Copy", "menuAction:", "c", 30027, kv::host::ModCommand);
    menu->nsMenu->addItem("append to Layout", "appendToFrontLayout:", "l", 31044, kv::host::ModCommand);
    if (!exportSubmenu_ && makeExportSubmenu())
        exportSubmenu_ = makeExportSubmenu()();
    if (kv::host::Menu* sub = exportSubmenu_ ? exportSubmenu_->createMenu("") : nullptr) {
        sub->setAutoenablesItems(false);
        exportSubmenu_->target = this;
        exportSubmenu_->update();
        menu->nsMenu->addItem("export", "", "", 0, 0)->setSubmenu(sub);
    }
    windowT::addExportMenu(false, menu);
    return true;
}
