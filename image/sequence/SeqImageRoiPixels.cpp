// The pixels of one ROI of a sequence, visited with their values.
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"

// Turns a ROI, or a whole sub-image, into a list of pixel indices and hands each listed pixel's
// value to a callback. A ROI number outside the list, such as -1, selects the whole sub-image,
// whereas a ROI without a shape at the given time yields an empty list, never null.
// forEachRoiPixel relies on that and walks the list without a check.
std::shared_ptr<const std::vector<std::int32_t>> SeqImage::roiPixelIndices(std::int64_t time, std::int64_t subImage,
                                                                           std::int32_t roi, const std::uint8_t* mask)
{
    const rectT<int> q = subRect(subImage);
    // A bin of 0 counts as 1, so that the scaling below cannot collapse the rectangle to nothing.
    const vec2<std::int32_t> bin{binning.x ? binning.x : 1, binning.y ? binning.y : 1};
    if (roi >= 0 && roi < rois().count()) {
        Roi::Element* shape = keyedRecordAt(*rois().at(roi), time);
        if (!shape)
            return std::make_shared<const std::vector<std::int32_t>>();
        return pixelIndicesInRect(*shape, roiIsOval != 0, bin, q, mask);
    }
    // The whole sub-image, as a rectangle even where ROIs are drawn as ovals.
    Roi whole(rectT<double>(double(q.o.x) * bin.x, double(q.o.y) * bin.y, double(q.s.x) * bin.x, double(q.s.y) * bin.y));
    // The rectangle was scaled up by the bin because the same bin is passed on with it: origin 64
    // and width 128 at bin 2 become 128 and 256.
    Roi::Element* e = whole.elements.at(0);
    if (!e)
        return std::make_shared<const std::vector<std::int32_t>>();
    return pixelIndicesInRect(*e, false, bin, q, mask);
}

template <class T>
void SeqImage::forEachRoiPixel(std::int64_t time, std::int64_t subImage, std::int32_t roi, const T* pixels,
                               const std::uint8_t* mask, const std::function<void(std::int64_t, double)>& visit)
{
    // Null pixels mean no visits at all, not an error.
    if (!pixels)
        return;
    const std::shared_ptr<const std::vector<std::int32_t>> list = roiPixelIndices(time, subImage, roi, mask);
    // The callback gets the same index that reads the buffer, so pixels must cover every index in
    // the list.
    for (const std::int32_t i : *list)
        visit(std::int64_t(i), double(pixels[i]));
}

// The template's body is in this source file, so only the pixel types instantiated here can be
// linked from elsewhere.
template void SeqImage::forEachRoiPixel<float>(std::int64_t, std::int64_t, std::int32_t, const float*, const std::uint8_t*, const std::function<void(std::int64_t, double)>&);
template void SeqImage::forEachRoiPixel<unsigned short>(std::int64_t, std::int64_t, std::int32_t, const unsigned short*, const std::uint8_t*, const std::function<void(std::int64_t, double)>&);
template void SeqImage::forEachRoiPixel<unsigned char>(std::int64_t, std::int64_t, std::int32_t, const unsigned char*, const std::uint8_t*, const std::function<void(std::int64_t, double)>&);
template void SeqImage::forEachRoiPixel<signed char>(std::int64_t, std::int64_t, std::int32_t, const signed char*, const std::uint8_t*, const std::function<void(std::int64_t, double)>&);
template void SeqImage::forEachRoiPixel<short>(std::int64_t, std::int64_t, std::int32_t, const short*, const std::uint8_t*, const std::function<void(std::int64_t, double)>&);
template void SeqImage::forEachRoiPixel<int>(std::int64_t, std::int64_t, std::int32_t, const int*, const std::uint8_t*, const std::function<void(std::int64_t, double)>&);
