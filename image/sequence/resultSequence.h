#pragma once
// A new sequence for a command's result, made by the program's factory of
// result images (which the image windows keep and close like any other).
#include <memory>

#include "image/sequence/SeqImage.h"

inline std::unique_ptr<SeqImage> newResultSequence()
{
    std::unique_ptr<BioImage> made = BioImage::makeOfflineImage ? BioImage::makeOfflineImage() : nullptr;
    if (auto* seq = dynamic_cast<SeqImage*>(made.get())) {
        (void)made.release();
        return std::unique_ptr<SeqImage>(seq);
    }
    return std::make_unique<SeqImage>();
}
