#pragma once
// Pieces the TIFF writers share: the region of a frame that is written, the
// pixels of one page, and the entries every page carries (dates, colour map,
// resolution).
#include <cstdint>
#include <optional>

#include "containers/geometry.h"
#include "containers/heapT.h"
#include "platform/status.h"
#include "formats/tiffWriter.h"

class BioImage;
class ColorLut;

namespace kv_tiff {
void put32le(std::uint8_t* p, std::uint32_t v);
}

namespace tiffpages {

// The part of a frame plane that is written: an origin inside the plane, the
// written size, and the plane's row length and height.
struct Region {
    std::int64_t x = 0, y = 0;
    std::int64_t width = 0, height = 0;
    std::int64_t stride = 0, frameHeight = 0;
    bool isCut() const { return width != stride || height != frameHeight || x != 0 || y != 0; }
};

// The pixels of one page: one frame plane and its type code (6 for float data).
struct Source {
    const void* pixels = nullptr;
    int type = 1;
};

// The whole frame, or the active ROI's bounding rectangle when the image is a
// sequence with an active ROI and the export preference "activeROI" is on.
Region frameRegion(BioImage& img, bool allowRoi);
// 266 with the reader's "image size is too large." beyond 32767 pixels.
kvStatus checkSize(std::int64_t width, std::int64_t height);
// Whether the modified pixels combine several stored planes (frames averaged).
bool combinesPlanes(BioImage& img, std::int64_t frame, bool modification);
// The plane of a frame and channel: the computed display-mode image, the
// combined planes as floats, or the stored (or corrected) pixels.
kvStatus framePlane(BioImage& img, std::int64_t frame, int channel, bool computed, bool modification,
                    heapT<float>& floats, Source& s);

// A frame as the window draws it, 8-bit RGB of the region's size: the window's
// picture (of the frame it last drew) when it has one that large, else the
// rendered frame through the first channel's colour table.
void renderedColor(BioImage& img, std::int64_t frame, const Region& g, std::uint8_t* out);

// Keeps the frame and plane an image window shows while an export steps
// through others, and gives them back, drawn again, when it ends.
class ShownPlace {
public:
    explicit ShownPlace(BioImage& img);
    ~ShownPlace();
    ShownPlace(const ShownPlace&) = delete;
    ShownPlace& operator=(const ShownPlace&) = delete;

private:
    BioImage& img_;
    std::int64_t frame_, z_;
};

kvStatus addDateEntries(kv_tiff::PageWriter& w, kv_tiff::Entries& e, const BioImage& img, std::int64_t frame);
// 768 SHORTs: 256 red, 256 green, 256 blue.
kvStatus addColorMap(kv_tiff::PageWriter& w, kv_tiff::Entries& e, ColorLut& lut);
// XResolution and YResolution (RATIONAL) when the image has a pixel size:
// pixels per centimetre with ResolutionUnit 3, or pixels per micrometre with
// ResolutionUnit 1 (none) for pages whose ImageJ description gives the unit.
enum class ResolutionUnit { centimetre, imageJMicrometre };
kvStatus addResolution(kv_tiff::PageWriter& w, kv_tiff::Entries& e, const BioImage& img, ResolutionUnit unit);

} // namespace tiffpages
