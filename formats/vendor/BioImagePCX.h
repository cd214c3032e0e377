#pragma once
// BioImagePCX: an 8-bit, one-plane ZSoft PCX picture as a one-frame grey image
// (the file's palette is not used).
#include <string>

#include "formats/BioImageExternalFormat.h"

class BioImagePCX : public BioImageExternalFormat {
public:
    enum : std::int32_t { formatCode = 8 };
    BioImagePCX();
    ~BioImagePCX() override;

    // 0; 256 for a name not ending in ".pcx", a missing file, a line layout
    // that does not match the frame or data that end early; 260 for a short
    // header; 266 with "PCX format file does not contain 8 bit image!".
    int readFile(const std::string& path);
    std::string formatName() const override { return "PCX format"; }
};
