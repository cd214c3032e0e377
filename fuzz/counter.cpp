// The event counter recording reader on any bytes: the header, the pulse
// times, and the rate curve and level steps the plots are drawn from.
#include <cstdio>

#include "events/TinyEventCounter.h"
#include "fuzz/fuzzSupport.h"
#include "platform/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = inputFile("input.counter", data, size);
    {
        TinyEventCounter c;
        if (c.read(path) == 0) {
            std::vector<double> sec, hz;
            std::vector<std::uint8_t> level;
            c.rateCurve(sec, hz);
            c.levelSteps(sec, level);
            c.expTimeSec();
        }
    }
    kv::dispatch::drainMainQueue();
    std::remove(path.c_str());
    return 0;
}
