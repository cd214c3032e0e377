#pragma once
// BioImageIplab: an IPLab image file (type code IPLI): a 2120-byte header
// with the pixel type, the size, the frame count and a colour table, then the
// frames one after another.
#include <functional>
#include <optional>
#include <string>

#include "formats/BioImageExternalFormat.h"

class BioImageIplab : public BioImageExternalFormat {
public:
    enum : std::int32_t { formatCode = 3 };
    static constexpr std::int64_t headerBytes = 2120;
    BioImageIplab();
    ~BioImageIplab() override;

    // 0; 256 for a missing file, byte 4 not 0, a height below 2, a data type
    // other than 0, 1, 3, 6, or a size the file does not hold; 260 for a short
    // header; 257 when cancelled.
    int readFile(const std::string& path);
    // The loader step of the format set-up: every frame from the position
    // after the header, then the frame times from the frame interval.
    int loadFrames();
    std::string formatName() const override { return "IPLab format"; }

    // The pixel type of a header's data type; 0 for a refused one.
    static std::uint32_t pixelTypeOfDataType(int dataType);
    // Whether a file is an IPLab image: by its type code IPLI, or (since copies
    // lose their type codes) by a header whose fields describe pixels the file holds.
    static bool isIplabFile(const std::string& path);
    // The dialog "DialogIplabFrameInterval": the frame interval typed in its
    // item 4, none when cancelled or without windows.
    static std::function<std::optional<int>()> askFrameInterval;

private:
    std::string path_;
};
