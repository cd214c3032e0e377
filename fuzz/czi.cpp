// The CZI reader on any bytes: the header and directories, every sub-block
// read and decoded, the metadata and attachments, and the image opened with
// the background load of its planes.
#include <cstdio>

#include "formats/czi/BioImageZeissCZI.h"
#include "formats/czi/CziContainer.h"
#include "fuzz/fuzzSupport.h"
#include "platform/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = inputFile("input.czi", data, size);
    {
        czi::Reader r;
        if (r.open(path) == 0) {
            for (std::size_t i = 0; i < r.subBlocks().size() && i < 64; ++i) {
                czi::SubBlock b;
                czi::Bitmap bm;
                if (r.readSubBlock(i, b) == 0)
                    czi::Reader::decode(b, bm);
            }
            std::string xml;
            r.readMetadata(xml);
            std::vector<std::uint8_t> a;
            for (std::size_t i = 0; i < r.attachments().size() && i < 16; ++i)
                r.readAttachment(i, a);
        }
    }
    {
        BioImageZeissCZI image;
        if (image.open(path, nullptr) == 0)
            finishBackgroundLoad(image);
    }
    kv::dispatch::drainMainQueue();
    std::remove(path.c_str());
    return 0;
}
