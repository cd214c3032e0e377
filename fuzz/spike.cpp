// The spike timing file reader on any bytes: the records of the sums and their
// children, the rows sorted in both orders, and every column's text worked out
// as the browser shows it.
#include "fuzz/fuzzSupport.h"
#include "numeric/spikeTimingBrowser.h"

namespace {

// A unit whose recording the file says is very long is binned into as many
// bins (up to 2^26) and its statistics take seconds: right for a real
// recording, but it only slows the search here.
bool quick(const SpikeTimingUnit& u, const SpikeTimingParams& p)
{
    return !(u.duration / p.binWidth > double(1 << 18));
}

bool quick(SpikeTimingSum& s, const SpikeTimingParams& p)
{
    if (!quick(static_cast<const SpikeTimingUnit&>(s), p))
        return false;
    for (std::size_t k = 0; k < s.children.size(); ++k)
        if (!quick(s.children[k], p))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SpikeTimingBrowser b;
    if (b.readFileImage(std::vector<std::uint8_t>(data, data + size)) != 0 && b.sums.empty())
        return 0;
    for (const bool pairFirst : {false, true}) {
        b.settings.pairFirst = pairFirst;
        b.rebuildRows();
    }
    b.visibleRows();
    const SpikeTimingParams p = b.params();
    // a few units only: each is a full correlation
    std::size_t units = 0;
    for (auto& node : b.sums) {
        SpikeTimingSum& s = *node.sum;
        if (!quick(s, p))
            continue;
        for (std::size_t k = 0; k <= s.children.size() && units < 8; ++k, ++units) {
            SpikeTimingUnit& u = k == 0 ? s : s.children[k - 1];
            for (const int column : {101, 103, 104, 105})
                u.columnText(column, p, 0.1);
            u.text(0);
            u.text(3);
            u.siSummary();
        }
    }
    return 0;
}
