// The Olympus FV3000 reader on any bytes: the scan of the container, its XML
// fragments, the image set-up and the background load of every plane.
#include <cstdio>

#include "formats/olympus/OlympusFV3000file.h"
#include "fuzz/fuzzSupport.h"
#include "platform/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = inputFile("input.oir", data, size);
    {
        OlympusFV3000file image;
        if (image.loadOirFile(path, nullptr) == 0)
            finishBackgroundLoad(image);
    }
    kv::dispatch::drainMainQueue();
    std::remove(path.c_str());
    return 0;
}
