// The event ensemble document reader on any bytes: the archive, its
// experiments with their events and waveforms, and its plots.
#include <cstdio>

#include "events/ensemble/EventEnsemble.h"
#include "fuzz/fuzzSupport.h"
#include "platform/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = inputFile("input.events", data, size);
    {
        std::string error;
        std::unique_ptr<EventEnsemble> e = EventEnsemble::readFile(path, error);
        if (e)
            for (int i = 0; i < 4; ++i)
                e->periodName(i);
    }
    kv::dispatch::drainMainQueue();
    std::remove(path.c_str());
    return 0;
}
