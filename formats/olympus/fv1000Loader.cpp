#include "formats/olympus/fv1000Loader.h"

#include "formats/BioImageTiff.h"

BioImage::Loader fv1000FillReferenceImage(BioImageTiffBase& image)
{
    return [&image](BioImage& reference) -> int {
        return int(image.tiff.readStrips(0, reference.frameData(0, 0, 0, 0), nullptr, nullptr));
    };
}

std::function<void()> fv1000RedrawBlock(BioImage& image)
{
    return [&image] { image.setNeedsDisplayInRect(nullptr); };
}
