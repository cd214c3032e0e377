// The program's own image data files on any bytes: the record header, the
// data block in every form, the background loader and every frame it fills.
#include <algorithm>

#include "fuzz/fuzzSupport.h"
#include "image/document/BioImage.h"
#include "platform/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = inputFile("input.dts", data, size);
    {
        BioImage image(1);
        ElOpInfo at;
        at.file = ElOpFile(path);
        at.value = 0;
        if (image.openDataFile(at, true, false) == 0) {
            // Every frame answers: loaded, or null once the load failed.
            const std::int64_t frames = std::min<std::int64_t>(image.frameCount(), 64);
            for (std::int64_t f = 0; f < frames; ++f)
                for (int c = 0; c < image.wavelengthCount; ++c)
                    image.frameData(f, c, 0, 0);
        }
    }
    kv::dispatch::drainMainQueue();
    return 0;
}
