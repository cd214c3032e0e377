#pragma once
// An image read by the system's image reader (PNG, JPEG, BMP, GIF and the other
// kinds the toolkit decodes): one frame of 8- or 16-bit samples, grey or
// red-green-blue. The decoder is installed by the user interface; headless
// there is none and no file is taken.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/BioImageExternalFormat.h"

// A decoded picture: channels planes of width x height samples.
struct SystemImage {
    std::int32_t width = 0, height = 0;
    int channels = 1;            // 1 grey, 3 red, green, blue
    int bytesPerSample = 1;      // 1 or 2
    std::vector<std::uint8_t> planes;  // channel by channel, rows from the top, native byte order
};
// Decodes the file; false when it is not a picture the system reads.
using SystemImageDecoder = std::function<bool(const std::string& path, SystemImage& out)>;
void setSystemImageDecoder(SystemImageDecoder decoder);
const SystemImageDecoder& systemImageDecoder();

class BioImageApple : public BioImageExternalFormat {
public:
    BioImageApple();
    ~BioImageApple() override;
    // Takes the picture as its one frame, titled title; 256 for a picture that
    // is empty or whose planes are not the size its figures give.
    int setup(const SystemImage& picture, const std::string& title);
};
