// Configured images on any bytes: the configuration file, its elements (own
// image records and files of other formats through the dispatcher) and the
// assembled frames.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "formats/configuredImageReaders.h"
#include "fuzz/fuzzSupport.h"
#include "image/sequence/ConfiguredImage.h"
#include "platform/dispatch.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installConfiguredImageReaders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = inputFile("input.cimg", data, size);
    {
        int status = 0;
        std::unique_ptr<ConfiguredImage> image = ConfiguredImage::openFile(path, false, status);
        if (image) {
            const std::int64_t frames = std::min<std::int64_t>(image->frameCount(), 16);
            for (std::int64_t f = 0; f < frames; ++f)
                for (int c = 0; c < image->wavelengthCount; ++c)
                    image->frameData(f, c, 0, 0);
        }
    }
    kv::dispatch::drainMainQueue();
    std::remove(path.c_str());
    return 0;
}
