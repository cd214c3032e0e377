// The TIFF reader on any bytes: the header, the directory chain and the pixels
// of the first pages, through the image class that opens TIFF files.
#include <algorithm>

#include "formats/BioImageTiff.h"
#include "fuzz/fuzzSupport.h"
#include "platform/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = inputFile("input.tif", data, size);
    {
        BioImageTiff image;
        if (image.readFile(path) == 0) {
            const std::int64_t pages = std::min<std::int64_t>(image.pageCount(), 8);
            for (std::int64_t p = 1; p < pages; ++p)
                if (image.readPage(p, false) != 0)
                    break;
        }
    }
    kv::dispatch::drainMainQueue();
    return 0;
}
