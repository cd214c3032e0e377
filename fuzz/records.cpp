// The small record readers on any bytes: flattened records and their children
// (as deep as they nest), the A/D unit records and their stimulus wrapper, and
// the element parameter file of an image with every block it holds (also as
// the parameter file of a traced image, whose blocks are the tracer's session
// records), and the QDot tracker's results block in both byte orders.
#include <cstdio>

#include "element/ElOpFile.h"
#include "element/ElOpRecords.h"
#include "foundation/flatten.h"
#include "fuzz/fuzzSupport.h"
#include "analysis/tracking/qdot/QDotTracker.h"
#include "image/document/BioImage.h"
#include "image/sequence/SeqImageTracker.h"
#include "platform/dispatch.h"

namespace {

void walk(const unsigned char* payload, std::uint64_t count, int depth)
{
    forEachFlatChild(payload, count, [depth](const flatRecordT& r) {
        AdUnitRecord unit;
        bool flag = false;
        if (std::uint32_t(r.tag) == adUnitTag)
            adUnitUnflatten(unit, r.payload, r.length);
        else if (std::uint32_t(r.tag) == adUnitStimulusTag)
            adUnitStimulusUnflatten(unit, flag, r.payload, r.length);
        if (depth < 16)
            walk(r.payload, r.length, depth + 1);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    walk(data, size, 0);
    const std::string path = inputFile("input.kvprm", data, size);
    {
        BioImage image(2);
        ElOpFile file(path);
        image.loadParamFile(&file, -1);
    }
    {
        SeqImageNeuronTracer traced;
        ElOpFile file(path);
        traced.loadParamFile(&file, -1);
        for (std::int64_t f = -1; f < 2; ++f)
            traced.findNeuronTracer(f, 0);
    }
    for (bool native : {true, false}) {
        SeqImageTracker seq;
        readQdotTrackerBlock(seq, data, size, native);
    }
    kv::dispatch::drainMainQueue();
    std::remove(path.c_str());
    return 0;
}
