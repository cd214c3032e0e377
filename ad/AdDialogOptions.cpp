// The record window's Option menu: the options every record window shares,
// their mirror check boxes 301-305 in the window, and the two spectrum windows
// the menu opens.
#include "ad/AdDialog.h"
#include "ad/AdFftWindows.h"
#include "platform/dialogHost.h"
#include "platform/host.h"

AdOptions& AdDialog::options()
{
    static AdOptions o;
    return o;
}

namespace {

// The option an item toggles; none for another item.
bool* optionOf(std::int64_t item)
{
    AdOptions& o = AdDialog::options();
    switch (item) {
    case 31028: return &o.saveBackParameters;
    case 31198: return &o.keepPreviousDispRange;
    case 31003: return &o.autoGotoNextPacket;
    case 31205: return &o.keepPreviousPeakCondition;
    case 31072: return &o.useIndependentPeakParam;
    default: return nullptr;
    }
}

// The mirror check boxes in order and the items they stand for.
constexpr std::int64_t kMirrors[5][2] = {{301, 31028}, {302, 31198}, {303, 31003}, {304, 31205}, {305, 31072}};

}  // namespace

int AdDialog::optionMenuPerform(std::int64_t item)
{
    if (bool* option = optionOf(item)) {
        *option = !*option;
        if (item == 31072 && *option)
            markSweepDirty(false);
        refreshOptionMirrors();
        return 0;
    }
    if (item == 31009) {
        if (!fftWindow) {
            fftWindow = new AdFFTWindowController(*this);
            fftWindow->calcFFT();
        }
        return 0;
    }
    if (item == 31069) {
        if (!frequencyChart)
            frequencyChart = new AdFrequencyChart(*this);
        return 0;
    }
    return statusNotHandled;
}

std::pair<bool, bool> AdDialog::optionMenuState(std::int64_t item) const
{
    if (const bool* option = optionOf(item))
        return {item != 31205 || !options().useIndependentPeakParam, *option};
    if (item == 31009)
        return {true, fftWindow != nullptr};
    if (item == 31069)
        return {true, frequencyChart != nullptr};
    return {false, false};
}

void AdDialog::refreshOptionMirrors()
{
    kv::host::View* content = contentView();
    kv::host::DialogHost* d = kv::host::dialogHost();
    if (!content || !d)
        return;
    for (const auto& [tag, item] : kMirrors)
        if (kv::host::View* v = content->viewWithTag(tag))
            d->setState(v, *optionOf(item) ? 1 : 0);
}

int AdDialog::message(messageT* m)
{
    if (!m)
        return statusNotHandled;
    if (optionOf(m->code) || m->code == 31009 || m->code == 31069)
        return optionMenuPerform(m->code);
    if (m->code == msgMenuQuery && (optionOf(m->param1) || m->param1 == 31009 || m->param1 == 31069)) {
        const auto [enabled, checked] = optionMenuState(m->param1);
        if (auto* menuItem = static_cast<kv::host::MenuItem*>(m->objectRef))
            menuItem->setChecked(checked);
        return enabled ? statusOK : 1;
    }
    if (m->code == 31075)
        return toggleEventDetection();
    if (m->code == msgRecordSwitched && m->param1 == std::int64_t(reinterpret_cast<std::intptr_t>(this))) {
        if (fftWindow)
            fftWindow->calcFFT();
        if (frequencyChart)
            frequencyChart->message(m);
    }
    return windowT::message(m);
}
