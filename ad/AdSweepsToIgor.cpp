// Record windows to Igor Pro, channel by channel: a single record sends one
// wave, the multi-sweep window one wave per group.
#include "ad/AdDialog.h"
#include "ad/AdDialogPlus.h"
#include "bridges/igor.h"
#include "foundation/stringf.h"

int AdDialog::sendChannelToIgor(int channel, std::int64_t first, std::int64_t last, const AdChannelWave& how)
{
    // The leading :: picks the free function; without it the method would call itself.
    return ::sendChannelToIgor(*this, channel, first, last, how);
}

// Sends the groups one after another, each as its own wave, and stops at the first status that is
// not 0. A window with one group or none takes the single-record path and keeps the given name.
int AdDialogMultiSweep::sendChannelToIgor(int channel, std::int64_t first, std::int64_t last,
                                          const AdChannelWave& how)
{
    const std::int32_t n = sweepCount();
    if (n <= 1)
        return ::sendChannelToIgor(*this, channel, first, last, how);
    const std::string base = how.waveName ? std::string(how.waveName) : "ad" + dataId();
    const std::uint16_t black[3] = {0, 0, 0};
    const std::uint16_t* colour = how.colour ? how.colour : black;
    DisplayScope scope(*this);
    // The loop sets points to each group's length for the code that reads the record, and the
    // value is put back after the loop, on failure too.
    const std::int32_t keptPoints = points;
    int st = 0;
    for (std::int32_t k = 1; k <= n && st == 0; ++k) {
        scope.show({k - 1, -1});
        points = displayedPoints();
        // Group numbers in names start at 1: base "adx" gives "adx1", "adx2".
        const std::string name = stringf("%@%d", base, k);
        AdChannelWave sweep = how;
        sweep.waveName = name.c_str();
        // Only the first wave asks for a display; later ones are appended to the top graph.
        sweep.display = how.display && k == 1;
        // A sweep shorter than the asked range sends what it has.
        st = ::sendChannelToIgor(*this, channel, first, std::min<std::int64_t>(last, points - 1), sweep);
        if (st == 0 && how.display && k > 1)
            st = igor::send(stringf("AppendToGraph %@;ModifyGraph rgb=(%u,%u,%u),lsize=%.1f", igor::legalName(name),
                                    unsigned(colour[0]), unsigned(colour[1]), unsigned(colour[2]),
                                    double(how.lineSize)));
    }
    points = keptPoints;
    return st;
}
