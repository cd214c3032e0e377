#pragma once
// The image's stacked-plane 3-D view as the image sees it (made by
// BioImage::makeOpenGLCompanion): its settings travel as one 232-byte record
// in the parameter file (block 12).
#include <cstdint>

#include "image/document/BioImage.h"

struct BioImageOpenGLCompanion : BioImage::OwnedPart {
    static constexpr int viewRecordSize = 232;
    // Takes the settings from a record in the file's byte order (native: little-endian).
    virtual void restoreViewParams(const std::uint8_t* record, bool nativeByteOrder) = 0;
    // Writes the settings into a record; false when there is nothing to keep
    // (the view was never opened), and the file then gets no block.
    virtual bool storeViewRecord(std::uint8_t* record) = 0;
    // Opens the view's window on the image (or refreshes it when open): 0, or an error status.
    virtual int openView() = 0;
};
