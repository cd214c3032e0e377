// The text importers on any bytes: the first byte picks the reader, the rest is
// the text: 0 an image data text file (its images and their pixels), 1 an auto
// correlation text from the pasteboard, 2 a correlation table from the pasteboard.
#include <memory>
#include <string>

#include "app/textImport.h"
#include "fuzz/fuzzSupport.h"
#include "image/sequence/SeqImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    kv::textimport::CorrelationText curve;
    switch (data[0] % 3) {
    case 0: {
        const std::string path = inputFile("images.txt", data + 1, size - 1);
        kv::textimport::readImageFile(path, [](std::unique_ptr<SeqImage>) {});
        break;
    }
    case 1:
        kv::textimport::parseAutocorrelation(text, curve);
        break;
    default:
        kv::textimport::parseCorrelationTable(text, curve);
        break;
    }
    return 0;
}
