#pragma once
#include <memory>

#include "platform/status.h"

class BioImage;

// Puts the readers of the vendor and lab formats into the open-file
// dispatcher's table (IPLab, Laser Science, PCX, Bio-Rad PIC, Argus,
// MetaImage, PrairieView, Olympus FV1000 and FV3000, Zeiss CZI) and the Fluoview test and open into the TIFF
// family's choice. Called once at start by every program that opens files.
void installVendorFormatReaders();

// Shows an image a reader filled (unless show is false), then hands it to the
// caller's slot or to its window; an image neither keeps is deleted. 0.
kvStatus keepDispatchedImage(std::unique_ptr<BioImage> image, bool show, std::unique_ptr<BioImage>* slot);
