/*
 * Creates, stores, reads and edits the bit masks that an image keeps for the planes of its frames.
 * The operations share the image's mask list: ensure gives it one buffer of the right size per
 * plane, and thresholding, or copying into an empty list, goes through it first. The editing
 * operations then write bits in place and finish with changed, which refreshes the view and marks
 * the image modified. Rows follow each other without padding, so a row may start in the middle of
 * a byte; much of the code here exists to handle that, above all where several threads write.
 */
#include "image/document/BioImageMask.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "numeric/ParticleAnalysis.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"

namespace {

constexpr std::uint32_t maskBlockId = 22;
constexpr std::int32_t maskBlockVersion = 1;

// Bit 10, for example, is bit 2 of byte 1. The index is not checked against the buffer.
bool bitAt(const std::uint8_t* p, std::int64_t i) { return (p[i >> 3] >> (i & 7)) & 1; }

// Reads, changes and writes back a whole byte, so two threads must not set bits of the same byte
// at once, even different bits.
void setBit(std::uint8_t* p, std::int64_t i, bool on)
{
    const std::uint8_t m = std::uint8_t(1u << (i & 7));
    if (on)
        p[i >> 3] |= m;
    else
        p[i >> 3] &= std::uint8_t(~m);
}

// Each byte is widened to unsigned before its shift, so a high top byte does not shift into the
// sign of an int, and the result does not depend on the byte order of the host.
std::int32_t readLE32(const std::uint8_t* p)
{
    return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                        std::uint32_t(p[3]) << 24);
}

// Packs bytes of 0 or 1 (count of them) into bits from bit 0 of dst, whole
// bytes at a time in parallel chunks; the bits after count in the last byte keep theirs.
void packBits(std::uint8_t* dst, const std::uint8_t* values, std::int64_t count)
{
    // With 20 values, two bytes are packed whole and values 16 to 19 go through setBit. Fewer than
    // 8 values give no parallel job at all.
    const std::int64_t fullBytes = count / 8;
    constexpr std::int64_t chunk = 1 << 14;
    kv::dispatch::parallelFor(std::size_t((fullBytes + chunk - 1) / chunk), [&](std::size_t c) {
        const std::int64_t b0 = std::int64_t(c) * chunk, b1 = std::min(fullBytes, b0 + chunk);
        for (std::int64_t b = b0; b < b1; ++b) {
            const std::uint8_t* v = values + 8 * b;
            // The values are shifted without being masked, so anything other than 0 or 1 would
            // spill into the bits of neighbouring pixels.
            dst[b] = std::uint8_t(v[0] | v[1] << 1 | v[2] << 2 | v[3] << 3 | v[4] << 4 | v[5] << 5 | v[6] << 6 |
                                  v[7] << 7);
        }
    });
    // Runs after the parallel part on the calling thread, since setBit has to preserve the rest of
    // the last byte.
    for (std::int64_t i = fullBytes * 8; i < count; ++i)
        setBit(dst, i, values[i] != 0);
}

// Thresholds n pixels of type T into bits: bit i = (pixel i <= t); whole bytes
// are written, the bits after n in the last byte becoming 0.
template <class T>
void thresholdInto(std::uint8_t* bits, const T* px, std::int64_t n, T t)
{
    // Ten pixels give two bytes, the second with two bits in use. A float pixel that is NaN fails
    // the comparison and gets a clear bit.
    const std::int64_t bytes = (n + 7) / 8;
    for (std::int64_t b = 0; b < bytes; ++b) {
        std::uint8_t v = 0;
        const std::int64_t i0 = b * 8, i1 = std::min(n, i0 + 8);
        for (std::int64_t i = i0; i < i1; ++i)
            v |= std::uint8_t((px[i] <= t) << (i - i0));
        bits[b] = v;
    }
}

} // namespace

// Bits of dst outside the given range keep their values, also within the first and last byte. The
// ranges must not overlap, because the aligned case uses memcpy. A count of zero or less does
// nothing.
void copyBits(std::uint8_t* dst, std::int64_t dstBit, const std::uint8_t* src, std::int64_t srcBit,
              std::int64_t count)
{
    if (count <= 0)
        return;
    dst += dstBit >> 3;
    dstBit &= 7;
    src += srcBit >> 3;
    srcBit &= 7;
    // When both positions have the same offset within a byte, the middle can be copied as bytes.
    // From bit 5 with a count of 20, three single bits reach the boundary, two bytes are copied
    // whole and one bit remains.
    if (dstBit == srcBit) {
        std::int64_t i = 0;
        // leading bits up to a byte boundary
        while (dstBit != 0 && i < count) {
            setBit(dst, dstBit, bitAt(src, srcBit));
            ++dstBit;
            ++srcBit;
            ++i;
            if (dstBit == 8) {
                ++dst;
                ++src;
                dstBit = srcBit = 0;
            }
        }
        const std::int64_t whole = (count - i) / 8;
        if (whole > 0) {
            std::memcpy(dst, src, std::size_t(whole));
            dst += whole;
            src += whole;
            i += whole * 8;
        }
        // Both pointers are at a byte boundary here if any bits remain, so k counts from bit 0 of
        // the current byte.
        for (std::int64_t k = 0; i < count; ++i, ++k)
            setBit(dst, k, bitAt(src, k));
        return;
    }
    // With different offsets no byte of src matches a byte of dst, so each bit is moved by itself.
    for (std::int64_t i = 0; i < count; ++i)
        setBit(dst, dstBit + i, bitAt(src, srcBit + i));
}

std::int64_t BioImage::Mask::planeCount() const
{
    return owner->subImageCount();
}

// A sub-image's extent can be negative, hence the absolute value; widening to 64 bits first keeps
// the most negative int from overflowing.
vec2<std::int64_t> BioImage::Mask::planeSize(std::int64_t n) const
{
    if (owner->fixedPixelCount > 0)
        return n == 0 ? vec2<std::int64_t>{owner->fixedPixelCount, 1} : vec2<std::int64_t>{0, 0};
    const rectT<int> r = owner->subRect(n);
    return {std::abs(std::int64_t(r.s.x)), std::abs(std::int64_t(r.s.y))};
}

std::int64_t BioImage::Mask::ensure()
{
    refsT<heapT<unsigned char>>& masks = planeMasks();
    const std::int64_t planes = planeCount();
    masks.truncate(planes);
    while (masks.count() < planes)
        if (!masks.addNew())
            return kMacMemFullErr;
    // Works from the last plane down, so when a resize fails the planes below it still have their
    // former size. The list itself has already been brought to the right length.
    for (std::int64_t n = planes - 1; n >= 0; --n)
        if (std::int64_t st = masks.at(n)->resize(planeByteSize(n), true))
            return st;
    return 0;
}

void BioImage::Mask::writeParamBlock(std::vector<std::uint8_t>& out) const
{
    const refsT<heapT<unsigned char>>& masks = planeMasks();
    // Eight bytes for version and plane count, then four plus the data for each plane. Two planes
    // of 800 pixels have 104 bytes each, giving a payload of 8 + 2 * 108 = 224; the length and id
    // words in front are not counted in it.
    std::size_t payload = 8;
    for (std::int64_t n = 0; n < masks.count(); ++n)
        payload += 4 + std::size_t(masks.at(n)->count());
    out.reserve(out.size() + 8 + payload);
    kv::appendLE32(out, std::uint32_t(payload));
    kv::appendLE32(out, maskBlockId);
    kv::appendLE32(out, std::uint32_t(maskBlockVersion));
    kv::appendLE32(out, std::uint32_t(masks.count()));
    for (std::int64_t n = 0; n < masks.count(); ++n) {
        const heapT<unsigned char>& m = *masks.at(n);
        kv::appendLE32(out, std::uint32_t(m.count()));
        if (m.count() > 0)
            out.insert(out.end(), m.data(), m.data() + m.count());
    }
}

std::int64_t BioImage::Mask::readParamBlock(const std::uint8_t* p, std::size_t n)
{
    std::size_t at = 0;
    auto readInt = [&](std::int32_t& v) {
        // at never exceeds n, so this unsigned subtraction cannot wrap. The check on each mask's
        // byte count further down preserves that.
        if (n - at < 4)
            return false;
        v = readLE32(p + at);
        at += 4;
        return true;
    };
    std::int32_t version = 0, planes = 0;
    if (!readInt(version))
        return kStatusError;
    // Returns before the list is touched, so a block of a newer version leaves the present masks
    // as they are.
    if (version > maskBlockVersion)
        return 0;
    if (!readInt(planes))
        return kStatusError;
    // Planes beyond those of the image are not read, and a negative count is taken as zero, which
    // empties the list.
    const std::int64_t count = std::clamp<std::int64_t>(planes, 0, planeCount());
    refsT<heapT<unsigned char>>& masks = planeMasks();
    masks.truncate(count);
    while (masks.count() < count)
        if (!masks.addNew())
            return kMacMemFullErr;
    std::int64_t status = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        std::int32_t bytes = 0;
        if (!readInt(bytes)) {
            status = kStatusError;
            break;
        }
        // A byte count that the block does not hold, or that is not the
        // plane's, is refused before anything is allocated for it.
        if (bytes < 0 || std::size_t(bytes) > n - at || bytes != planeByteSize(i)) {
            storePendingText("The image's mask block is damaged: a mask does not fit its plane.");
            // Leaves the loop instead of returning, so that the masks already read still pass
            // through validateFrameMasks below.
            status = kStatusError;
            break;
        }
        heapT<unsigned char>& m = *masks.at(i);
        if (std::int64_t st = m.allocate(bytes, true)) {
            status = st;
            break;
        }
        if (bytes > 0)
            std::memcpy(m.data(), p + at, std::size_t(bytes));
        at += std::size_t(bytes);
    }
    validateFrameMasks(*owner);
    return status;
}

std::int64_t BioImage::Mask::thresholdPlanes(std::int64_t frame, int channel, std::int64_t z, double threshold)
{
    if (std::int64_t st = ensure())
        return st;
    const std::int64_t type = owner->pixelType_();
    // Pixels of integer types are compared with the threshold cut to a whole number: 12.7 becomes
    // 12, which masks 12 but not 13. The clamp comes before the conversion because converting a
    // double outside the range of int64 is undefined; a threshold that is not finite counts as 0
    // here.
    const std::int64_t it = std::isfinite(threshold) ? std::int64_t(std::trunc(std::clamp(threshold, -9.2e18, 9.2e18)))
                                                     : 0;
    for (std::int64_t n = 0; n < planeCount(); ++n) {
        const std::int64_t pixels = planePixels(n);
        if (pixels <= 0)
            continue;
        const void* px = owner->correctedFramePixels(frame, channel, n, z);
        // A plane whose pixels cannot be had keeps the bits it had, because ensure does not clear
        // a mask that already has its size.
        if (!px)
            continue;
        std::uint8_t* bits = planeMasks().at(n)->data();
        switch (type) {
        case kPixelU8: thresholdInto(bits, static_cast<const std::uint8_t*>(px), pixels, std::uint8_t(it)); break;
        case kPixelU16:
        case kPixel12Bit:
        case kPixel14Bit:
            thresholdInto(bits, static_cast<const std::uint16_t*>(px), pixels, std::uint16_t(it));
            break;
        case kPixelS16: thresholdInto(bits, static_cast<const std::int16_t*>(px), pixels, std::int16_t(it)); break;
        case kPixelS8: thresholdInto(bits, static_cast<const std::int8_t*>(px), pixels, std::int8_t(it)); break;
        case kPixelS32: thresholdInto(bits, static_cast<const std::int32_t*>(px), pixels, std::int32_t(it)); break;
        case kPixelFloat: thresholdInto(bits, static_cast<const float*>(px), pixels, float(threshold)); break;
        default: break;
        }
    }
    changed();
    return 0;
}

void BioImage::Mask::growOrShrink(bool grow, double sizeX, double sizeY)
{
    // The factor -0.499 keeps an even box from gaining a pixel. A size of 3 gives -1 to 1, and a
    // size of 4 gives -1 to 2, which is four pixels; output x then looks at x - 2 to x + 1.
    const std::int64_t loX = std::int64_t(std::trunc(-0.499 * sizeX)), hiX = std::int64_t(std::trunc(0.5 * sizeX));
    const std::int64_t loY = std::int64_t(std::trunc(-0.499 * sizeY)), hiY = std::int64_t(std::trunc(0.5 * sizeY));
    // Past this test lo <= 0 <= hi holds on both axes, which is what lets the sliding windows
    // below start at the pixel itself. A size of -4 gives lo 1 and hi -2 and returns without a
    // change.
    if (hiX < loX || hiY < loY)
        return;
    refsT<heapT<unsigned char>>& masks = planeMasks();
    for (std::int64_t n = 0; n < masks.count(); ++n) {
        const vec2<std::int64_t> s = planeSize(n);
        const std::int64_t w = s.x, h = s.y;
        heapT<unsigned char>& mask = *masks.at(n);
        if (w <= 0 || h <= 0 || mask.count() < w * h / 8 + 1 || !mask.data())
            continue;
        // Output pixel (x, y) looks at source pixels x - hi .. x - lo (and so in y),
        // clipped to the plane: grow sets it when any of them is set, shrink
        // keeps it only when all are set. Both are separable: a pass along the
        // rows, then one down blocks of columns, each keeping running counts of
        // the window as it slides (the window always holds the pixel itself, so
        // each step adds at most one value and drops at most one). Every job
        // writes only its own rows or columns of a byte matrix, and the packing
        // writes whole bytes, so no update of one job can be lost to another.
        // With rows of whole bytes a block of columns writes its own bytes of
        // the mask at once; otherwise the result is packed afterwards.
        const bool direct = w % 8 == 0;
        std::unique_ptr<std::uint8_t[]> across(new (std::nothrow) std::uint8_t[std::size_t(w * h)]);
        std::unique_ptr<std::uint8_t[]> out(direct ? nullptr : new (std::nothrow) std::uint8_t[std::size_t(w * h)]);
        if (!across || (!direct && !out))
            continue;  // no room for the work: the plane stays as it is
        const std::uint8_t* bits = mask.data();
        // count is the number of pixels in the clipped window, not the full box. What lies outside
        // the plane therefore never clears a pixel when shrinking: a fully set plane stays fully
        // set up to its edges.
        auto decide = [grow](std::int32_t set, std::int64_t count) {
            return std::uint8_t(grow ? set > 0 : set == count);
        };
        kv::dispatch::parallelFor(std::size_t(h), [&](std::size_t y) {
            std::vector<std::uint8_t> in(static_cast<std::size_t>(w));
            const std::int64_t first = std::int64_t(y) * w;
            for (std::int64_t x = 0; x < w; ++x)
                in[std::size_t(x)] = bitAt(bits, first + x);
            std::uint8_t* o = across.get() + first;
            // The window of pixel 0, with nothing before the row's start. For a width of 5 and a
            // size of 3 it covers 0 to 1, so count is 2; at pixel 2 it covers 1 to 3, and at pixel
            // 4 only 3 to 4.
            std::int64_t a = 0, b = std::min(w - 1, -loX);
            std::int32_t set = 0;
            for (std::int64_t x = a; x <= b; ++x)
                set += in[std::size_t(x)];
            for (std::int64_t i = 0; i < w; ++i) {
                if (i > 0) {
                    if (const std::int64_t nb = std::min(w - 1, i - loX); nb > b)
                        set += in[std::size_t(b = nb)];
                    if (const std::int64_t na = std::max<std::int64_t>(0, i - hiX); na > a)
                        set -= in[std::size_t(a++)];
                }
                o[i] = decide(set, b - a + 1);
            }
        });
        // Must stay a multiple of 8: in the direct case each block then starts at a byte boundary
        // and no two jobs share a byte of the mask.
        constexpr std::int64_t block = 64;
        kv::dispatch::parallelFor(std::size_t((w + block - 1) / block), [&](std::size_t k) {
            const std::int64_t x0 = std::int64_t(k) * block, m = std::min(block, w - x0);
            std::int32_t set[block] = {};
            // Adds or removes one row of the first pass for all columns of the block together, so
            // set[j] is the number of set values in column x0 + j of the current window.
            auto add = [&](std::int64_t row, std::int32_t sign) {
                const std::uint8_t* r = across.get() + row * w + x0;
                for (std::int64_t j = 0; j < m; ++j)
                    set[j] += sign * r[j];
            };
            std::int64_t a = 0, b = std::min(h - 1, -loY);
            for (std::int64_t y = a; y <= b; ++y)
                add(y, 1);
            for (std::int64_t i = 0; i < h; ++i) {
                if (i > 0) {
                    if (const std::int64_t nb = std::min(h - 1, i - loY); nb > b)
                        add(b = nb, 1);
                    if (const std::int64_t na = std::max<std::int64_t>(0, i - hiY); na > a)
                        add(a++, -1);
                }
                const std::int64_t count = b - a + 1;
                if (direct) {
                    // Overwriting the mask is possible now because the first pass has taken all it
                    // needs from it into across. Both i * w and x0 are multiples of 8 here, so the
                    // division is exact.
                    std::uint8_t* o = mask.data() + (i * w + x0) / 8;
                    for (std::int64_t j = 0; j < m; j += 8) {
                        std::uint8_t byte = 0;
                        for (std::int64_t q = 0; q < 8; ++q)
                            byte = std::uint8_t(byte | decide(set[j + q], count) << q);
                        o[j / 8] = byte;
                    }
                } else {
                    std::uint8_t* o = out.get() + i * w + x0;
                    for (std::int64_t j = 0; j < m; ++j)
                        o[j] = decide(set[j], count);
                }
            }
        });
        if (!direct)
            packBits(mask.data(), out.get(), w * h);
    }
    changed();
}

void BioImage::Mask::clearAll()
{
    refsT<heapT<unsigned char>>& masks = planeMasks();
    // Clears the spare bytes along with the pixel bits; a mask without data is passed over.
    for (std::int64_t n = 0; n < masks.count(); ++n)
        if (masks.at(n)->data())
            std::memset(masks.at(n)->data(), 0, std::size_t(masks.at(n)->count()));
    changed();
}

std::int64_t BioImage::Mask::copyFromBitMatrix(const matT<unsigned char>& bits)
{
    // Existing masks are not resized here, so the size test below has to cover a plane that no
    // longer fits the image.
    if (planeMasks().count() == 0)
        if (std::int64_t st = ensure())
            return st;
    const rectT<int> r = owner->subRect(0);
    const std::int64_t w = std::abs(std::int64_t(r.s.x)), h = std::abs(std::int64_t(r.s.y));
    heapT<unsigned char>* plane = planeMasks().at(0);
    if (!plane || !plane->data() || plane->count() < w * h / 8 + 1 || !bits.data() || bits.h_ < h ||
        bits.strideX_ * 8 < w) {
        storePendingText("The mask cannot be copied: the bit matrix does not cover the image.");
        return kStatusError;
    }
    // Matrix rows start at a byte, mask rows do not: with a width of 10, row 1 starts at bit 10 of
    // the plane. Only with widths that are a multiple of 8 does each row take the byte-wise path
    // of copyBits.
    for (std::int64_t j = 0; j < h; ++j)
        copyBits(plane->data(), j * w, bits.data() + j * bits.strideX_, 0, w);
    changed();
    return 0;
}

std::int64_t BioImage::Mask::keepLargestParticle(const matT<unsigned char>& bits)
{
    const rectT<int> r = owner->subRect(0);
    const std::int64_t w = std::abs(std::int64_t(r.s.x)), h = std::abs(std::int64_t(r.s.y));
    // A matrix too small for the image counts as having no particle, so the result is 0 and the
    // mask is unchanged.
    if (!bits.data() || bits.h_ < h || bits.strideX_ * 8 < w)
        return 0;
    ParticleAnalysis pa(w, h, 1);
    if (!pa.volume.data())
        return kMacMemFullErr;
    for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t* row = bits.data() + y * bits.strideX_;
        for (std::int64_t x = 0; x < w; ++x)
            pa.volume.data()[y * w + x] = bitAt(row, x);
    }
    // Comes before firstPlaneFilled, which clears the plane, so a failed labelling or an empty
    // matrix leaves the old mask intact.
    if (pa.labelParticles(1, 2) != 0 || pa.particles.count() == 0)
        return 0;
    pa.sortParticlesBySize();
    std::int64_t status = 0;
    heapT<unsigned char>* plane = firstPlaneFilled(0, status);
    if (!plane)
        return status;
    const heapT<vec3<short>>& largest = *pa.particles.at(0);
    for (std::int64_t i = 0; i < largest.count(); ++i) {
        // The particle's points are turned into bit numbers of the unpadded plane; the test below
        // skips points beyond an existing mask that is smaller than the image.
        const std::int64_t bit = w * largest.data()[i].y + largest.data()[i].x;
        if (bit / 8 < plane->count())
            setBit(plane->data(), bit, true);
    }
    changed();
    return 0;
}

// Fills the spare bytes too and does not call changed, which is left to the caller once its own
// bits are written. A missing plane or one without data gives null with status still 0, so callers
// have to test the pointer.
heapT<unsigned char>* BioImage::Mask::firstPlaneFilled(std::uint8_t value, std::int64_t& status)
{
    status = 0;
    if (planeMasks().count() == 0)
        if ((status = ensure()) != 0)
            return nullptr;
    heapT<unsigned char>* plane = planeMasks().at(0);
    if (!plane || !plane->data())
        return nullptr;
    std::memset(plane->data(), value, std::size_t(plane->count()));
    return plane;
}

std::int64_t BioImage::Mask::maskedPixelCount() const
{
    std::int64_t total = 0;
    const refsT<heapT<unsigned char>>& masks = planeMasks();
    for (std::int64_t n = 0; n < masks.count(); ++n) {
        const heapT<unsigned char>& m = *masks.at(n);
        // Limits the count to bits the buffer really has, in case the mask is smaller than its
        // plane.
        const std::int64_t pixels = std::min(planePixels(n), m.count() * 8);
        const std::uint8_t* p = m.data();
        if (!p)
            continue;
        for (std::int64_t b = 0; b < pixels / 8; ++b)
            total += std::popcount(unsigned(p[b]));
        // The last partial byte is counted bit by bit, so spare bits do not count even when
        // firstPlaneFilled has set them. With 20 pixels these are bits 16 to 19.
        for (std::int64_t i = pixels / 8 * 8; i < pixels; ++i)
            total += bitAt(p, i);
    }
    return total;
}

// The caches are flagged as well as the view, since pixels may have to be rendered again under the
// new mask. ensure, readParamBlock and firstPlaneFilled do not call this themselves.
void BioImage::Mask::changed()
{
    owner->bufferSet.setChangedFlags();
    owner->needsRender = 1;
    owner->setNeedsDisplayInRect(nullptr);
    owner->setModified(true);
}

