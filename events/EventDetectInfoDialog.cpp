#include "events/EventDetectInfoDialog.h"

#include <algorithm>
#include <cmath>

#include "element/timeUnitTable.h"
#include "bridges/excel.h"
#include "events/EventIgorExport.h"
#include "foundation/alert.h"
#include "foundation/cstring.h"
#include "foundation/dialogs.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "image/document/BioImageUtilDlg.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/status.h"

namespace {

void showTag(windowT& w, long tag, bool shown)
{
    if (kv::host::View* root = w.contentView())
        if (kv::host::View* v = root->viewWithTag(tag))
            v->setHidden(!shown);
}

void enableTag(windowT& w, long tag, bool enabled)
{
    if (kv::host::View* root = w.contentView())
        if (kv::host::View* v = root->viewWithTag(tag))
            setControlEnabled(enabled, v);
}

// The set pop-up (tag 24): its items are the sets from the first on, so the
// selected item's index is the set's.
kv::host::View* setPopUp(windowT& w)
{
    kv::host::View* root = w.contentView();
    return root ? root->viewWithTag(24) : nullptr;
}

int intOfTag(windowT& w, long tag)
{
    kv::host::View* root = w.contentView();
    kv::host::View* v = root ? root->viewWithTag(tag) : nullptr;
    return v ? intValueOf(v) : 0;
}

}  // namespace

EventDetectInfoDialog& EventDetectInfoDialog::eventInfoWindow()
{
    static EventDetectInfoDialog* w = new EventDetectInfoDialog;
    return *w;
}

void installEventDetectInfoWindow()
{
    EventDetect::infoWindowForget() = [](const EventDetect* d) {
        EventDetectInfoDialog& w = EventDetectInfoDialog::eventInfoWindow();
        if (w.detect == d)
            w.showFor(nullptr);
    };
    EventDetect::infoWindowRefresh() = [](EventDetect* d) { EventDetectInfoDialog::eventInfoWindow().showFor(d); };
    EventDetect::infoWindowSubject() = []() -> const EventDetect* { return EventDetectInfoDialog::eventInfoWindow().detect; };
}

std::function<int(EventDetectInfoDialog&)>& EventDetectInfoDialog::graphCopier()
{
    static std::function<int(EventDetectInfoDialog&)> f;
    return f;
}

std::function<void(EventDetectInfoDialog&)>& EventDetectInfoDialog::graphSetup()
{
    static std::function<void(EventDetectInfoDialog&)> f;
    return f;
}

namespace {

// The action menu's items, in order.
struct ActionItem {
    long tag;
    const char* title;
};
const ActionItem kActionItems[] = {
    {100, "Export to Igor Pro..."},       {101, "Copy"},
    {102, "Export as a binary file..."}, {103, "Export as text files..."},
    {104, "Export to Excel..."},          {110, "Event detection..."},
    {113, "Event ensemble..."},
};

// The action menu asks the window before it opens and hands it the chosen item.
class ActionMenuDelegate : public kv::host::MenuDelegate {
public:
    explicit ActionMenuDelegate(EventDetectInfoDialog& w) : w_(w) {}
    void menuNeedsUpdate(kv::host::Menu* menu) override { w_.menuNeedsUpdate(menu); }
    void menuItemChosen(kv::host::MenuItem* item) override
    {
        if (item)
            w_.doCommand(item->tag());
    }
    bool validateMenuItem(kv::host::MenuItem* item) override { return item && item->isEnabled(); }

private:
    EventDetectInfoDialog& w_;
};

}  // namespace

void EventDetectInfoDialog::makeActionMenu()
{
    kv::host::Host* h = kv::host::host();
    if (actionMenu_ || !h)
        return;
    actionMenu_ = h->createMenu("");
    if (!actionMenu_)
        return;
    actionMenuDelegate_ = std::make_unique<ActionMenuDelegate>(*this);
    actionMenu_->setAutoenablesItems(false);
    actionMenu_->setDelegate(actionMenuDelegate_.get());
    for (const ActionItem& a : kActionItems)
        actionMenu_->addItem(a.title, "menuAction:", "", a.tag, 0);
}

int EventDetectInfoDialog::open()
{
    if (!hasController())
        loadNibWindow("DialogEventDetectInfo");
    makeActionMenu();
    return 0;
}

void EventDetectInfoDialog::menuNeedsUpdate(kv::host::Menu* menu)
{
    if (!menu || menu != actionMenu_.get())
        return;
    for (int i = 0; i < menu->itemCount(); ++i)
        if (kv::host::MenuItem* item = menu->item(i); item && item->tag() == 113)
            item->setEnabled(detect && detect->canMakeEnsemble());
}

void EventDetectInfoDialog::slideEditChanged(long tag)
{
    sliding = true;
    doCommand(tag);
    if (detect)
        detect->drawNow();
    sliding = false;
}

void EventDetectInfoDialog::prepareSlideEdit(kv::host::View* control)
{
    if (!control || !hasEvents() || !BioImageUtilDlg::applySlideEdit)
        return;
    const EventDetect& d = *detect;
    const EventDetect::Unit& u = current();
    const std::int64_t S = u.start(), E = u.end(), N = d.sampleCount();
    // Times in the unit the fields show them in.
    auto shown = [&](double ms) { return ms * 0.001 * timeUnitTable::factor(int(d.timeUnitCode())); };
    BioImageUtilDlg::SlideEditSettings e;
    e.autoStepKind = 10;
    switch (control->tag()) {
    case 10:
        e.isInteger = false;
        e.step = 0.1f;
        e.minValue = 1e-6;
        e.maxValue = 1e6;
        e.format = "%.2f";
        break;
    case 17:
        e.minValue = 1;
        e.maxValue = double(set().events.size());
        break;
    case 6:
        e.minValue = 0;
        e.maxValue = double(E - 1);
        break;
    case 8:
        e.isInteger = false;
        e.minValue = 0;
        e.maxValue = shown(d.timeForSample(E - 1));
        e.format = "%.1f";
        break;
    case 11:
        e.minValue = double(S + 1);
        e.maxValue = double(N - 1);
        break;
    case 12:
        e.isInteger = false;
        e.minValue = shown(d.timeForSample(S + 1));
        e.maxValue = shown(d.timeForSampleCount(N - 1));
        e.format = "%.1f";
        break;
    case 19:
        e.minValue = double(S);
        e.maxValue = double(E);
        break;
    case 200:
        e.isInteger = false;
        e.step = 0.1f;
        e.minValue = shown(d.timeForSample(S));
        e.maxValue = shown(d.timeForSample(E));
        e.format = "%.1f";
        break;
    default:
        return;
    }
    e.callback = [](void*, void* object, float) {
        auto* v = static_cast<kv::host::View*>(object);
        EventDetectInfoDialog::eventInfoWindow().slideEditChanged(v->tag());
    };
    e.callbackObject = control;
    BioImageUtilDlg::applySlideEdit(control, e);
}

void EventDetectInfoDialog::showFor(EventDetect* d)
{
    if (!kv::dispatch::isMainThread()) {
        kv::dispatch::sync([this, d] { showFor(d); });
        return;
    }
    if (d)
        open();
    detect = d;
    if (!d || !d->hasResult) {
        if (hasController())
            setVisible(false);
        return;
    }
    refresh();
    setVisible(true);
}

bool EventDetectInfoDialog::hasEvents() const
{
    return detect && detect->hasResult && detect->currentSet >= 0 && detect->currentSet < 4 && set().enabled &&
           !set().events.empty();
}

double EventDetectInfoDialog::shownTime(std::int64_t sample) const
{
    return detect->timeForSample(sample) * 0.001 * timeUnitTable::factor(int(detect->timeUnitCode()));
}

std::int64_t EventDetectInfoDialog::sampleOfTyped(long tag) const
{
    const double f = timeUnitTable::factor(int(detect->timeUnitCode()));
    const double T = const_cast<EventDetectInfoDialog*>(this)->itemDoubleValue(tag);
    return detect->samplesForTime(T / f * 1000);
}

void EventDetectInfoDialog::refresh()
{
    open();
    if (!detect) {
        setItemString(25, "data id: -");
    } else {
        setItemText(25, "data id: %@  chan#: %d", detect->sourceName(), detect->channel + 1);
    }
    const bool popup = detect && detect->hasResult && !detect->setsFixed();
    showTag(*this, 24, popup);
    showTag(*this, 111, popup);
    const bool has = hasEvents();
    for (long t : {120L, 3L, 20L, 1L, 2L, 4L})
        enableTag(*this, t, has);
    if (!has) {
        // Nothing of an earlier event stays: its peak time, baseline and waveform go too.
        for (long t : {17L, 23L, 6L, 11L, 8L, 12L, 19L, 200L, 10L, 22L})
            setItemString(t, "-");
        setItemString(9, "");
        setItemString(112, "");
        enableTag(*this, 4,
                  detect && detect->hasResult && detect->currentSet >= 0 && detect->currentSet < 4 && set().enabled);
        if (graphSetup())
            graphSetup()(*this);
        return;
    }
    EventDetect& d = *detect;
    EventDetect::Set& s = set();
    if (kv::host::View* v = setPopUp(*this); v && kv::host::dialogHost())
        kv::host::dialogHost()->selectItem(v, d.currentSet);
    d.currentEvent = std::clamp<std::int32_t>(d.currentEvent, 0, std::int32_t(s.events.size()) - 1);
    const EventDetect::Unit& u = current();
    const char* unit = timeUnitTable::name(int(d.timeUnitCode()), 0);
    setItemInteger(17, d.currentEvent + 1);
    setItemString(23, d.eventCountText());
    setItemInteger(6, u.start());
    setItemInteger(11, u.end());
    setItemText(32, "%s:", unit);
    setItemText(8, "%.1f", shownTime(u.start()));
    setItemText(12, "%.1f", shownTime(u.end()));
    setItemInteger(19, u.peak());
    setItemText(200, "%.1f", shownTime(u.peak()));
    setItemString(201, unit);
    setItemText(10, "%.2f", u.value());
    setItemString(9, d.unitText().empty() ? std::string() : "[" + d.unitText() + "]");
    const double W = s.slopeWindowMs;
    std::string slope = "-";
    if (W > 0) {
        const std::int64_t K = d.samplesForTime(W), S = u.start(), N = d.sampleCount();
        if (S >= 0 && S < N && S + K >= 0 && S + K < N)
            slope = stringf("%.3f [%@/msec]", (d.sampleValue(S + K) - d.sampleValue(S)) / W, d.unitText());
    }
    setItemString(22, slope);
    enableTag(*this, 20,
              u.peakIndexAdjusted >= 0 || u.startIndexAdjusted >= 0 || u.endIndexAdjusted >= 0 || u.manual ||
                  !u.detected);
    std::string base = stringf("baseline %.2f", double(d.setBaselineAt(s, u.peak())));
    if (d.baseline.noiseSD > 0)
        base += stringf(", sd %.2f", double(d.baseline.noiseSD));
    setItemString(112, base);
    if (graphSetup())
        graphSetup()(*this);
}

int EventDetectInfoDialog::revealCurrentEvent()
{
    if (!detect)
        return kStatusError;
    if (!hasEvents())
        return 0;
    const vec2<double> r = detect->visibleTimeRange();
    const double T = detect->timeForSample(current().peak()) * 0.001;
    if (T < r.x || T > r.y) {
        const double start = std::max(0.0, T - (r.y - r.x) / 3);
        detect->setTimeRange(start, start + (r.y - r.x));
        detect->refreshWindowControls();
    }
    return 0;
}

void EventDetectInfoDialog::snapshot()
{
    if (!sliding)
        detect->toBinary(detect->scratchBytes);
}

void EventDetectInfoDialog::finish()
{
    detect->markChanged();
    refresh();
}

void EventDetectInfoDialog::reveal()
{
    revealCurrentEvent();
    refresh();
}

void EventDetectInfoDialog::storeAdjusted(std::int32_t& field, std::int64_t value)
{
    if (value == field)
        return;
    snapshot();
    field = std::int32_t(value);
    finish();
}

bool EventDetectInfoDialog::doCommand(long tag)
{
    if (!detect)
        return false;
    EventDetect& d = *detect;
    const bool has = hasEvents();
    // Clamped between lo and hi, the smaller of the two being the lower bound.
    auto between = [](std::int64_t v, std::int64_t a, std::int64_t b) {
        return std::clamp(v, std::min(a, b), std::max(a, b));
    };
    switch (tag) {
    case 1:
    case 2:
        if (!has)
            return true;
        tag == 1 ? d.nextEvent() : d.previousEvent();
        reveal();
        return true;
    case 3: {
        if (!has)
            return true;
        snapshot();
        std::vector<EventDetect::Unit>& list = set().events;
        list.erase(list.begin() + d.currentEvent);
        d.currentEvent = std::min<std::int32_t>(d.currentEvent, std::int32_t(list.size()) - 1);
        d.currentEvent = std::max(d.currentEvent, 0);
        d.markChanged();
        reveal();
        return true;
    }
    case 4: {
        if (!d.hasResult || d.currentSet < 0 || d.currentSet > 3)
            return true;
        snapshot();
        EventDetect::Unit u;
        std::vector<EventDetect::Unit>& list = set().events;
        std::size_t at = 0;
        if (has) {
            const EventDetect::Unit& c = current();
            u = c;
            u.peakIndexAdjusted = u.startIndexAdjusted = u.endIndexAdjusted = c.peak() + 10;
            u.manualAmplitude = float(c.value());
            at = std::size_t(d.currentEvent) + 1;
        }
        u.detected = 0;
        u.manual = 1;
        list.insert(list.begin() + std::ptrdiff_t(at), u);
        d.currentEvent = std::int32_t(at);
        d.markChanged();
        refresh();
        return true;
    }
    case 17:
        if (!has)
            return true;
        d.currentEvent = std::clamp<std::int32_t>(intOfTag(*this, 17) - 1, 0, std::int32_t(set().events.size()) - 1);
        reveal();
        return true;
    case 20:
        if (!has)
            return true;
        snapshot();
        if (current().detected) {
            EventDetect::Unit& u = current();
            u.manual = 0;
            u.peakIndexAdjusted = u.startIndexAdjusted = u.endIndexAdjusted = -1;
            finish();
        }
        return true;
    case 24: {
        kv::host::View* v = setPopUp(*this);
        const int k = v && kv::host::dialogHost() ? kv::host::dialogHost()->selectedItem(v) : -1;
        if (k >= 0 && k <= 3 && k != d.currentSet) {
            d.currentSet = k;
            refresh();
            revealCurrentEvent();
        }
        return true;
    }
    case 100:
        if (const int st = exportEventsToIgorWithDialog(d); st != 0 && st != kStatusCancelled)
            alertForError(st);
        return true;
    case 101: {
        messageT copy;
        copy.code = 30027;
        message(&copy);
        return true;
    }
    case 102:
    case 103:
        // A file that cannot be written says why.
        if (const int st = EventDetect::shownStatus(tag == 102 ? d.exportBinary() : d.exportTextFiles());
            st != 0 && st != kStatusCancelled)
            alertForError(st);
        return true;
    case 104:
        if (const int st = exportToExcel(); st != 0)
            alertForError(st);
        return true;
    case 110:
        d.openDialog(0, nullptr, 0);
        d.markChanged();
        return true;
    case 113:
        d.openEnsemble();
        return true;
    default:
        break;
    }
    if (!has)
        return false;
    EventDetect::Unit& u = current();
    const std::int64_t S = u.start(), E = u.end(), N = d.sampleCount();
    switch (tag) {
    case 6:
        storeAdjusted(u.startIndexAdjusted, between(intOfTag(*this, 6), 0, E - 1));
        return true;
    case 8:
        storeAdjusted(u.startIndexAdjusted, between(sampleOfTyped(8), 0, E));
        return true;
    case 11:
        storeAdjusted(u.endIndexAdjusted, between(intOfTag(*this, 11), S + 1, N - 1));
        return true;
    case 12:
        storeAdjusted(u.endIndexAdjusted, between(sampleOfTyped(12), S + 1, N - 1));
        return true;
    case 19:
        storeAdjusted(u.peakIndexAdjusted, between(intOfTag(*this, 19), S, E));
        return true;
    case 200:
        storeAdjusted(u.peakIndexAdjusted, between(sampleOfTyped(200), S, E));
        return true;
    case 10: {
        u.manualValueOverride = 0;
        const float typed = float(itemDoubleValue(10));
        if (typed != u.manualAmplitude) {
            u.manual = 1;
            snapshot();
            u.manualAmplitude = typed;
            finish();
        }
        return true;
    }
    default:
        return false;
    }
}

int EventDetectInfoDialog::message(messageT* m)
{
    if (m->code == 30038) {
        if (!detect || detect->scratchBytes.empty())
            return 0;
        std::vector<std::uint8_t> bytes;
        bytes.swap(detect->scratchBytes);
        const int st = detect->fromBinary(bytes.data(), bytes.size());
        refresh();
        detect->setNeedsDisplay();
        return st;
    }
    switch (m->code) {
    case msgMenuQuery:
        if (m->param1 == 30018 || m->param1 == 30027)
            return detect ? 0 : 1;
        if (m->param1 == 30038)
            return detect && !detect->scratchBytes.empty() ? 0 : 1;
        break;
    case 30013:
        // The File menu's export submenu holds what the action menu holds.
        if (auto* menu = static_cast<kv::host::Menu*>(m->objectRef)) {
            menu->removeAllItems();
            if (actionMenu_)
                for (int i = 0; i < actionMenu_->itemCount(); ++i)
                    if (kv::host::MenuItem* item = actionMenu_->item(i))
                        menu->addItem(item->title(), item->action(), item->keyEquivalent(), item->tag(),
                                      item->keyModifiers());
        }
        return 0;
    case 30027:
        if (!detect)
            return kStatusError;
        return graphCopier() ? graphCopier()(*this) : kStatusNotSupported;
    case 31154:
        // The blink tick redraws the owner while a blinking mark shows, then goes on to it.
        if (detect)
            if (windowT* owner = detect->ownerWindow()) {
                if (detect->isLoaded() && detect->hasResult && (detect->displayFlags & 3))
                    owner->invalidate(nullptr);
                return owner->message(m);
            }
        return 0;
    default:
        break;
    }
    return windowT::message(m);
}

std::string excelSheetName(const std::string& sourceName, int set)
{
    const std::string name = sourceName.size() >= 27
                                 ? stringf("%s_%s(%d)", utf8Prefix(sourceName, 12).c_str(),
                                           utf8Suffix(sourceName, 13).c_str(), set + 1)
                                 : stringf("%s(%d)", sourceName.c_str(), set + 1);
    std::string sheet;
    sanitizeSheetName(sheet, name);
    return sheet;
}

int EventDetectInfoDialog::exportToExcel()
{
    if (!detect)
        return kStatusError;
    if (!excel::channel())
        return kStatusNotSupported;  // no Excel to take the tables
    excel::ExcelControl control;
    bool first = true;
    for (int i = 0; i < 4; ++i) {
        if (detect->sets[i].events.empty())
            continue;
        const std::string table = detect->eventsText(i);
        control.sheetName = excelSheetName(detect->sourceName(), i);
        control.run(excel::newSheetScript(first, control.sheetName));
        first = false;
        excel::putTextOnPasteboard(table);
        control.paste();
    }
    return 0;
}
