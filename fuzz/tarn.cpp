// The Tarn lab image reader on any bytes: the .pic header with its comment and
// the frames of the simple sequence, as recorded and as raw counts.
#include <cstdio>

#include "formats/vendor/TarnLabFormat.h"
#include "fuzz/fuzzSupport.h"
#include "platform/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = inputFile("input.pic", data, size);
    TarnHeader h{};
    TarnImageSimple::readHeader(&h, path);
    for (const bool raw : {false, true}) {
        TarnImageSimple image;
        if (image.readFile(path, raw) == 0)
            finishBackgroundLoad(image);
    }
    kv::dispatch::drainMainQueue();
    std::remove(path.c_str());
    return 0;
}
