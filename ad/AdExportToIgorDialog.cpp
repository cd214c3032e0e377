#include "ad/AdIgor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ad/AdConv.h"
#include "bridges/igor.h"
#include "element/timeUnitTable.h"
#include "foundation/dialogs.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "platform/dialogHost.h"
#include "platform/status.h"

namespace {

// The time-unit pop-up lists microseconds to hours: item index + 1 is the unit + 3.
constexpr int kFirstListedUnit = -2, kLastListedUnit = 2;

} // namespace

int runAdExportToIgorDialog(AdConv& record, int sweepCount, const AdChannelSender& sender)
{
    // Without an Igor Pro there is nothing to export to: the dialog says so before it opens.
    if (!igor::channel().available())
        return igor::notFound();
    AdExportToIgorSettings s = adExportToIgorSettings;
    windowT w;
    if (w.loadNibWindow("DialogAdExportToIgor") != 0 || !w.hasController() || !kv::host::dialogHost())
        return kStatusError;
    w.setHelp("electrophysiology.html#exportToIgor", -4);
    const DialogControls c{w, kv::host::dialogHost()};
    const int channels = std::min(record.channelCount, 8);
    const bool partShown = record.shownFrom != 0 || record.shownTo != record.duration;
    c.setState(5, s.wholeRecord || !partShown);
    c.setState(6, !s.wholeRecord && partShown);
    c.setState(8, s.display);
    c.setState(9, s.scaleBars);
    c.setState(12, s.showAxes);
    c.setState(14, s.black);
    c.setState(15, s.layout);
    // The box shows the remembered wish for a new layout as it is.
    c.setState(16, s.newLayout);
    c.setInteger(19, std::clamp<long>(long(s.timeUnit), kFirstListedUnit, kLastListedUnit) - kFirstListedUnit + 1);
    c.setText(95, "plot" + record.dataId());
    for (int k = 0; k < 8; ++k) {
        const long b = 9 * k;
        const AdExportToIgorSettings::Channel& cs = s.channels[k];
        c.setState(22 + b, k < channels && cs.exportOn);
        c.setText(23 + b, stringf("ad%@_%d", record.dataId(), k + 1));
        c.setInteger(24 + b, cs.axis == 1 ? 2 : 1);
        c.setInteger(25 + b, cs.axisStart);
        c.setInteger(27 + b, cs.axisEnd);
        c.setText(28 + b, stringf("%.1f", double(cs.verticalBar)));
        if (k < channels)
            c.setText(29 + b, std::string(record.channels[k].unit, ::strnlen(record.channels[k].unit, 6)));
        c.setText(30 + b, stringf("%.2f", double(cs.gain)));
    }
    auto refresh = [&] {
        c.enable(5, partShown);
        c.enable(6, partShown);
        const bool bars = s.display && s.scaleBars;
        for (long t : {9L, 12L, 14L, 15L, 94L})
            c.enable(t, s.display);
        c.enable(16, s.display && s.layout);
        c.enable(21, bars);
        c.hide(10, !bars);
        c.hide(95, !s.display);
        c.setText(10, stringf("%.1f", double(s.timeBarLength) * timeUnitTable::factor(int(s.timeUnit))));
        c.setText(11, timeUnitTable::name(int(s.timeUnit), 1));
        bool any = false;
        for (int k = 0; k < 8; ++k) {
            const long b = 9 * k;
            const bool present = k < channels, ticked = present && s.channels[k].exportOn;
            any = any || ticked;
            c.enable(22 + b, present);
            c.hide(22 + b, !present);
            for (long t = 23; t <= 30; ++t)
                c.hide(t + b, !ticked || (t == 28 && !bars));
            c.enable(29 + b, bars);
        }
        c.enable(1, any);
    };
    for (;;) {
        refresh();
        const long tag = w.modalLoop(false);
        if (tag == 2 || tag == 0)
            return kStatusCancelled;
        if (tag == 5 || tag == 6) {
            s.wholeRecord = tag == 5;
        } else if (tag == 8 || tag == 9 || tag == 12 || tag == 14 || tag == 15 || tag == 16) {
            bool& flag = tag == 8 ? s.display
                         : tag == 9 ? s.scaleBars
                         : tag == 12 ? s.showAxes
                         : tag == 14 ? s.black
                         : tag == 15 ? s.layout
                                     : s.newLayout;
            flag = c.state(tag);
        } else if (tag == 10) {
            s.timeBarLength = float(std::atof(c.text(10).c_str()) / timeUnitTable::factor(int(s.timeUnit)));
        } else if (tag == 19) {
            s.timeUnit = c.integer(19) - 1 + kFirstListedUnit;
        } else if (tag >= 22 && tag < 22 + 72 && (tag - 22) % 9 == 0) {
            s.channels[(tag - 22) / 9].exportOn = c.state(tag) ? 1 : 0;
        } else if (tag == 100) {
            adExportToIgorSettings = s;
            return kStatusCancelled;
        } else if (tag == 1) {
            std::vector<std::string> names(static_cast<std::size_t>(channels));
            for (int k = 0; k < channels; ++k) {
                AdExportToIgorSettings::Channel& cs = s.channels[k];
                if (!cs.exportOn)
                    continue;
                const long b = 9 * k;
                if (s.display) {
                    cs.axis = std::int16_t(c.integer(24 + b) == 2 ? 1 : 0);
                    cs.axisStart = std::int16_t(std::clamp<long>(c.integer(25 + b), 0, 100));
                    cs.axisEnd = std::int16_t(std::clamp<long>(c.integer(27 + b), 0, 100));
                    if (s.scaleBars)
                        cs.verticalBar = float(std::atof(c.text(28 + b).c_str()));
                }
                cs.gain = float(std::atof(c.text(30 + b).c_str()));
                names[std::size_t(k)] = c.text(23 + b);
            }
            adExportToIgorSettings = s;
            const std::string plot = c.text(95);
            c.enable(1, false);
            c.enable(2, false);
            w.setVisible(false);
            return exportAdRecordToIgor(record, &plot, &names, sweepCount, sender);
        }
    }
}
