#pragma once
// BioImageLaserScience: a Laser Science recording: B.tim (frame count + 1,
// width, height, then the event lines whose word starts with "A" giving the
// frame times), B.log (the binning) and one file per frame, B.2, B.3, ... with
// the frame number + 2 in lower-case hexadecimal.
#include <string>

#include "formats/BioImageExternalFormat.h"

class BioImageLaserScience : public BioImageExternalFormat {
public:
    enum : std::int32_t { formatCode = 5 };
    BioImageLaserScience();
    ~BioImageLaserScience() override;

    // 0; 256 for a name not ending in ".tim", an unreadable .tim file, or a
    // .tim head that gives no frame or no frame size; 266 with the message
    // stored for a frame file that is missing or shorter than a frame.
    int readFile(const std::string& path);
    std::string formatName() const override { return "LSR format"; }

    // The file of frame k: base + "." + (k + 2) in lower-case hexadecimal.
    static std::string frameFileName(const std::string& base, std::int64_t k);
};
