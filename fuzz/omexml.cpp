// OME-XML pixel records on any text: the records, their plane cubes under a
// bound of directories, and the counts and calibration applied to an image.
#include <string_view>

#include "containers/refsT.h"
#include "formats/OMEXMLPixel.h"
#include "image/document/BioImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    OMEPlaneBound bound;
    bound.directories = [](const std::string& name) -> std::int64_t { return name.empty() ? 64 : 8; };
    bound.samplesPerDirectory = 3;
    refsT<OMEXMLPixel> records;
    if (readOMEXMLPixels(records, text, &bound) != 0)
        return 0;
    for (std::int64_t i = 0; i < records.count(); ++i) {
        const OMEXMLPixel& r = *records.at(i);
        const std::int64_t entries = std::int64_t(r.tiffDataList().size());
        for (std::int64_t k = 0; k < entries && k < 64; ++k)
            r.tiffDataFileName(k);
        if (r.valid) {
            BioImage image(2);
            OMEXMLPixel::applyToImage(r, image);
        }
    }
    return 0;
}
