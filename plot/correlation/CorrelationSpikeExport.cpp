// The spike exports of the correlation window's browser: the event list of
// one spike train (its peak times or their counts per bin) to the clipboard,
// a CSV file or R, and the raw spike timing data set to Igor Pro through its
// owner.
#include <cmath>

#include "bridges/Rscript.h"
#include "foundation/SlideTextEdit.h"
#include "foundation/fileT.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "platform/dialogHost.h"
#include "platform/fileIO.h"
#include "platform/host.h"
#include "platform/status.h"
#include "platform/url.h"
#include "plot/correlation/CorrelationUI.h"
#include "plot/graph/igorExport.h"

namespace kv {

namespace {

// The dialog's controls: 1 OK, 2 Cancel, 3 the bin width, 4 the output, 5
// counting in bins, 6 the fullest bin, 7 the row, 8 the R variable's name.
constexpr long kOK = 1, kCancel = 2, kBinWidth = 3, kOutput = 4, kUseBins = 5, kMaxCount = 6, kRow = 7, kRName = 8;

// The dialog: an edit of the bin width ends a round of its loop, so that the
// fullest bin shown follows it.
class EventListDialog : public windowT {
public:
    bool doCommand(long tag) override
    {
        if (tag != kBinWidth)
            return windowT::doCommand(tag);
        if (host::View* content = contentView())
            lastActionSender = content->viewWithTag(tag);
        return true;
    }
};

} // namespace

CorrelationUI::SpikeEventListSettings& CorrelationUI::spikeEventListSettings()
{
    static SpikeEventListSettings s;
    return s;
}

std::pair<std::int64_t, int> CorrelationUI::spikeTrainOfRow(std::int64_t row) const
{
    if (row < 0 || row >= std::int64_t(items.size()))
        return {0, 0};
    const Item& it = items[std::size_t(row)];
    return it.isSpike() ? std::pair<std::int64_t, int>{it.roi, it.unit} : std::pair<std::int64_t, int>{it.first, it.second};
}

int CorrelationUI::exportEventPeakTime()
{
    const std::vector<std::int64_t> rows = selectedOrAllItems();
    if (rows.size() != 1)
        return kStatusOK;
    const auto [position, channel] = spikeTrainOfRow(rows.front());
    EventListDialog dialog;
    if (dialog.loadNibWindow("kv_correlationExportSpikeEventListNS") != 0 || !dialog.hasController())
        return kStatusError;
    SpikeEventListSettings& kept = spikeEventListSettings();
    host::DialogHost* dh = host::dialogHost();
    host::View* content = dialog.contentView();
    auto view = [&](long tag) { return content ? content->viewWithTag(tag) : nullptr; };
    dialog.setItemText(kRow, "pos: %d chan: %d", int(position), channel);
    if (SlideTextEdit* te = slideTextEditOf(view(kBinWidth))) {
        SlideTextEdit* fields[4] = {te, nullptr, nullptr, nullptr};
        const bool integer[4] = {false, false, false, false};
        const std::int32_t kinds[4] = {10, 10, 10, 10};
        const vec2<double> ranges[4] = {{0.01, 1000}, {0.01, 1000}, {0.01, 1000}, {0.01, 1000}};
        const char* const formats[4] = {"%.1f", nullptr, nullptr, nullptr};
        setupSlideTextEditsInt(fields, integer, kinds, ranges, formats, 0, nullptr, nullptr, nullptr);
    }
    dialog.setItemText(kBinWidth, "%.1f", kept.binWidth);
    dialog.setItemInteger(kUseBins, kept.useBins ? 1 : 0);
    if (host::View* v = view(kOutput); v && dh)
        dh->setIntegerValue(v, kept.output);
    host::Window* parent = windowHost() ? windowHost()->hostWindow(*this) : nullptr;
    const bool sheet = dh && parent && dialog.window();
    if (sheet)
        dh->beginSheet(dialog.window(), parent);
    long tag = 0;
    for (;;) {
        const bool bins = dialog.isItemChecked(kUseBins);
        if (host::View* v = view(kMaxCount))
            v->setHidden(!bins);
        dialog.setItemText(kMaxCount, "max event count / bin: %d",
                           maxEventsPerBin(channel, position, dialog.itemDoubleValue(kBinWidth)));
        tag = dialog.modalLoop(false);
        if (tag == kOK || tag == kCancel || tag == 0)
            break;
    }
    int st = kStatusOK;
    if (tag == kOK) {
        if (dh && dialog.window())
            dh->makeFirstResponderSelf(dialog.window());
        kept.useBins = dialog.isItemChecked(kUseBins);
        const double w = dialog.itemDoubleValue(kBinWidth);
        // A bin width the field cannot hold keeps the last one.
        if (std::isfinite(w) && w > 0)
            kept.binWidth = w;
        if (host::View* v = view(kOutput); v && dh)
            kept.output = int(dh->integerValue(v));
        const double binWidth = kept.useBins ? kept.binWidth : 0;
        if (kept.output == 3) {
            host::View* name = view(kRName);
            const std::string variable = graph::legalRName(name && dh ? dh->stringValue(name) : std::string());
            std::vector<std::int32_t> counts;
            std::vector<double> times;
            times.reserve(10000);
            exportSpikeEvents(channel, position, nullptr, &counts, &times, binWidth);
            st = kept.useBins ? rbridge::sendInts(variable, counts.data(), std::int64_t(counts.size()))
                              : rbridge::sendDoubles(variable, times.data(), std::int64_t(times.size()));
        } else {
            std::string text;
            text.reserve(10000);
            exportSpikeEvents(channel, position, &text, nullptr, nullptr, binWidth);
            if (!text.empty() && kept.output == 1) {
                host::Host* h = host::host();
                if (host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr)
                    pb->write({host::PasteboardWriter::ofText(text)});
            } else if (!text.empty()) {
                fileT::savePanelRequestT request;
                Value types = Value::array();
                types.append(Value(std::string("csv")));
                const std::string proposed = stringf("%s_%s", name().c_str(), itemLabel(rows.front()).c_str());
                if (fileT::runSavePanel(request, nullptr, types, proposed, "", "", "") == kStatusOK) {
                    const std::optional<std::string> path =
                        request.file.url ? filePathOfUrl(*request.file.url) : std::nullopt;
                    // The file is written whole or not at all: an existing one stays until the new one is complete.
                    if (!path || path->empty())
                        st = kStatusError;
                    else if (const int e = writeFileAtomically(*path, reinterpret_cast<const std::uint8_t*>(text.data()),
                                                               text.size());
                             e != 0)
                        st = macErrorFromErrno(e);
                }
            }
        }
    }
    if (sheet)
        dh->endSheet(dialog.window());
    dialog.close();
    return st;
}

void CorrelationUI::exportRawSpikeTimingToIgor()
{
    SpikeTimingBrowser* set = spikeTimingDataSet();
    if (!set)
        return;
    messageT m;
    m.code = msgSpikeTimingToIgor;
    m.objectRef = set;
    broadcastMessageRecord(&m);
}

} // namespace kv
