#pragma once
// JPEG XR sub-blocks of CZI files, decoded by the decoder program
// kd-jpegxr-decoder (formats/czi/jpegxr/): libjxr can fault on damaged data,
// so it never runs inside the program. Each thread that decodes keeps one
// decoder process, started on first use and again after a failure; it ends
// with the thread.
#include "formats/czi/CziContainer.h"

namespace czi {

// The pixels of a JPEG XR sub-block: its physical size and pixel type, which
// the image must have; 0, or 266 with a message.
kvStatus decodeJpegXr(const SubBlock& block, Bitmap& out);

} // namespace czi
