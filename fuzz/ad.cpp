// The A/D data file readers on any bytes: every record of a data file with its
// header, channels and samples, and the same bytes as a pulse raw data file.
#include <cstdio>

#include "ad/AdConv.h"
#include "ad/AdPulseRaw.h"
#include "element/ElOpFile.h"
#include "fuzz/fuzzSupport.h"
#include "platform/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = inputFile("input.dta", data, size);
    AdConv::loadEveryRecord(path, [](int, AdConv& r) {
        r.pointsForDuration();
        r.samplingInterval();
    });
    {
        ElOpFile f(path);
        if (f.openRead() == 0) {
            const PulseRawSettings s;
            AdConv r;
            readPulseRawData(r, f, "input.dat", 0, f.forkSize() / 2, s.gain, s.intervalUs);
            f.close();
        }
    }
    kv::dispatch::drainMainQueue();
    std::remove(path.c_str());
    return 0;
}
