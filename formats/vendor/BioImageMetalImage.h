#pragma once
// BioImageMetalImage: a MetaImage volume, a text header ("key = values" lines,
// extension mhd) naming a raw data file beside it. Opening the raw file opens
// the header of the same name. The data are x fastest, then y, slices, frames.
#include <string>

#include "formats/BioImageExternalFormat.h"

class BioImageMetalImage : public BioImageExternalFormat {
public:
    BioImageMetalImage();
    ~BioImageMetalImage() override;

    // 0; 256 for an unreadable header, no data file, a data file that does not
    // hold the pixels the header counts, or data the image cannot hold as they
    // are (compressed data, several components a pixel, element types without
    // a pixel type here).
    int readFile(const std::string& path);
    std::string formatName() const override { return "MetaImage format"; }
};
