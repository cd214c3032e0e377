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

    // 0; 256 for an unreadable header, no data file, or data the image cannot
    // hold as they are (element types without a pixel type here); 266 with the
    // reason for compressed data, a data file shorter than the header counts,
    // and a header or data file that cannot be read.
    int readFile(const std::string& path);
    std::string formatName() const override { return "MetaImage format"; }
};
