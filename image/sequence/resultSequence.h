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

// Where a command's result window opens: the source window's content rectangle
// moved offset points right and offset points down, in the top-left screen
// coordinates that openImageWindow takes; the source's kept frame when it shows
// no window.
inline rectT<double> resultPlacementBelowRight(BioImage& source, double offset)
{
    rectT<double> placement = source.windowFrame;
    if (source.hasController()) {
        const windowRect c = source.contentRectTopLeft();
        placement = rectT<double>(c.left(), c.top(), c.right() - c.left(), c.bottom() - c.top());
    }
    placement.o.x += offset;
    placement.o.y += offset;
    return placement;
}
