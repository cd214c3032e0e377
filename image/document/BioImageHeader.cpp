// The 868-byte image header: written from the members and read back, field by
// field, in the machine's order (little-endian) or big-endian.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "image/document/BioImage.h"
#include "image/document/headerBytes.h"
#include "platform/status.h"

namespace {

using headerBytes::Reader;
using headerBytes::Writer;

// The region block has to end exactly where hLapseOffset begins; another size would make the raw
// copy run over it or leave a gap.
static_assert(BioImage::roiBlockOffset + BioImage::roiBlockSize == 618);
static_assert(ElOp::elementHeaderSize + BioImage::imageHeaderSize == ElOp::recordHeaderRoom);

// Header offsets.
enum : int {
    // Byte offsets from the start of the image record. Some areas have two uses: hTiles lies in
    // the second of the seven 8-byte slots at hSubrects, so fTiled decides how those bytes are
    // read. The seven slots end at 92, where hRotation begins.
    hType = 0, hExpFlags = 2, hChannels = 4, hPlanes = 6, hLastF2 = 8, hFlags = 10, hBack1 = 12, hBack2 = 16,
    hBoundary = 20, hBinX = 28, hBinY = 30, hSubrectN = 32, hSubrects = 36, hTiles = 44, hRotation = 92,
    hLineScanLines = 96, hSparsePixN = 100, hSparseBits = 104, hSparseCross = 105, hSparseLine = 106,
    hZInterval = 108, hRatio112 = 112, hLutIds = 124, hHalfRanges = 132, hCrosstalk = 164, hOutlierPix = 188,
    hOutlierThres = 190, hLutId = 196, hFrameN = 198, hDuration = 202, hInterval = 206, hZoom = 210,
    hYRatio = 212, hDispMin3 = 214, hDispMax3 = 218, hInitialPos = 222, hContSmooth = 230, hDispMode = 232,
    hInverted = 234, hLutMin3 = 236, hLutMax3 = 240, hCurFrame = 244, hRange5 = 248, hFlags2 = 264,
    hUserRectOfs = 266, hRoi = 270, hLapseOffset = 618, hRatio622 = 622, hCameraType = 644, hCameraInf = 648,
    hGapCorrect = 756, hSubsec = 760, hRatio762 = 762, hAverageN = 768, hDeform770 = 770, hScale774 = 774,
    hLutId2 = 780, hRange1 = 782, hLutIdRatio = 798, hLinkedAd = 800, hRatio810 = 810, hHighImage = 816,
    hLutId3 = 840, hDispMin = 842, hPixelSize = 846, hScaleSize = 850, hDispMax = 854, hDeform866 = 866
};

// flags1 bits
enum : std::uint16_t { fFixedBackground = 1, fAlways1 = 2, fExtendedValid = 8, fBleedThrough = 16, fTiled = 64 };

// Stores the edges in the order top, left, bottom, right, 16 bits each. The casts keep only the
// low 16 bits, so edges must lie within -32768 to 32767 to be read back unchanged.
void putRect(Writer& w, int at, const rectT<int>& r)
{
    w.i16(at, std::int16_t(r.top()));
    w.i16(at + 2, std::int16_t(r.left()));
    w.i16(at + 4, std::int16_t(r.bottom()));
    w.i16(at + 6, std::int16_t(r.right()));
}

// Accepts edges in either order and answers a rectangle with sizes of 0 or more: left 10 and right
// 4 become x = 4 with width 6.
rectT<int> getRect(const Reader& r, int at)
{
    const int top = r.i16(at), left = r.i16(at + 2), bottom = r.i16(at + 4), right = r.i16(at + 6);
    return rectT<int>(std::min(left, right), std::min(top, bottom), std::abs(right - left), std::abs(bottom - top));
}

// Takes 16 bytes in the order getRange expects. The lookup table index and the inverted flag are
// stored elsewhere in the record.
void putRange(Writer& w, int at, const DisplayRangeRecord& d)
{
    w.f32(at, float(d.dispMin));
    w.f32(at + 4, float(d.dispMax));
    w.f32(at + 8, float(d.rangeMin));
    w.f32(at + 12, float(d.rangeMax));
}

// Same order as putRange in half the room: 2 bytes a value, 8 a record.
void putHalfRange(Writer& w, int at, const DisplayRangeRecord& d)
{
    w.half(at, d.dispMin);
    w.half(at + 2, d.dispMax);
    w.half(at + 4, d.rangeMin);
    w.half(at + 6, d.rangeMax);
}

// Stores values read from a header, keeping dispMin < dispMax.
void setReadRange(DisplayRangeRecord& d, double lo, double hi, double rangeLo, double rangeHi)
{
    d.rangeMin = rangeLo;
    d.rangeMax = rangeHi;
    if (lo > hi) {
        // Swapped limits mean a reversed display, so the swap also flips the flag. The flag must
        // therefore be set before this call, as unpackDisplaySettings does.
        std::swap(lo, hi);
        d.inverted = !d.inverted;
    } else if (lo == hi) {
        // Equal limits are moved apart by 1, downward if they sit at the top of the range so as
        // not to leave it. With a range maximum of 4095, 4095 and 4095 become 4094 and 4095, while
        // 100 and 100 become 100 and 101.
        if (hi == d.rangeMax)
            lo -= 1.0;
        else
            hi += 1.0;
    }
    d.dispMin = lo;
    d.dispMax = hi;
}

void getRange(const Reader& r, int at, DisplayRangeRecord& d)
{
    setReadRange(d, r.f32(at), r.f32(at + 4), r.f32(at + 8), r.f32(at + 12));
}

void getHalfRange(const Reader& r, int at, DisplayRangeRecord& d)
{
    setReadRange(d, r.half(at), r.half(at + 2), r.half(at + 4), r.half(at + 6));
}

// Which record each bit of the inverted-flags word belongs to.
constexpr int invertedBitRecord[8] = {0, 1, 2, 5, 6, 3, 7, 8};

// Converting a double outside the 32-bit range, or one that is not a number, is undefined, so both
// cases are settled before the cast. 3e9 gives 2147483647, -2.7 gives -2, and not-a-number gives
// 0.
std::int32_t truncInt(double v)
{
    if (!(v == v))
        return 0;
    return std::int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

} // namespace

// The element header comes first and the image record right behind it, both in one buffer, which
// needs room for recordHeaderRoom bytes.
void BioImage::packHeader(std::uint8_t* buffer)
{
    ElOp::packHeader(buffer);
    packImageHeader(buffer + elementHeaderSize, isIntel);
}

// The element header has to be read first: only after that is isIntel fetched and used as the byte
// order of the image record. A failure there leaves the image fields untouched.
int BioImage::unpackHeader(const std::uint8_t* buffer)
{
    if (int st = ElOp::unpackHeader(buffer))
        return st;
    return unpackImageHeader(buffer + elementHeaderSize, false, isIntel);
}

void BioImage::packImageHeader(std::uint8_t* record, bool native)
{
    if (!record)
        return;
    // Fields that are skipped below must read as 0, because the reader takes some zeros to mean
    // absent. An example is hLutId3, which stays 0 for a single wavelength.
    std::memset(record, 0, imageHeaderSize);
    Writer w{record, native};

    w.u16(hSubsec, exp_time_subsec);
    w.i16(hType, std::int16_t(pixelType_()));
    w.u32(hLineScanLines, lineScanLines);
    w.i32(hSparsePixN, std::int32_t(pointList.count()));
    w.u16(hExpFlags, std::uint16_t(expFlags & 0x1F));
    // Stored as one less than the count, so 0 means one wavelength.
    w.i16(hChannels, std::int16_t(wavelengthCount - 1));
    // Two values share this word: bit 0 is firstF2, the rest the plane count less one. Five planes
    // with firstF2 set give 2 x 4 + 1 = 9; the reader takes bit 0 and then (9 >> 1) + 1 = 5.
    w.u16(hPlanes, std::uint16_t(2 * (planeCount - 1) + (firstF2 ? 1 : 0)));
    w.i16(hLastF2, std::int16_t(lastF2));

    putRect(w, hBoundary, frameRect());
    w.i16(hBinX, std::int16_t(binning.x));
    w.i16(hBinY, std::int16_t(binning.y));

    // Collected here and in the lines below, and written only when all bits are known.
    // fExtendedValid tells the reader that the bleed-through and outlier fields are filled in.
    std::uint16_t flags = fAlways1 | fExtendedValid;
    if (isTiled()) {
        flags |= fTiled;
        const rectT<int> r = subRects.count() > 0 ? *subRects.at(0) : rectT<int>();
        // Only height and width of the tile are written, in the places of bottom and right. Top
        // and left stay 0 from the clearing above, so getRect returns a tile of this size at the
        // origin.
        w.i16(hSubrects + 4, std::int16_t(std::max(r.s.y, 0)));
        w.i16(hSubrects + 6, std::int16_t(std::max(r.s.x, 0)));
        w.i16(hTiles, std::int16_t(tilesX));
        w.i16(hTiles + 2, std::int16_t(tilesY));
        w.i16(hTiles + 4, std::int16_t(overlapX));
        w.i16(hTiles + 6, std::int16_t(overlapY));
    } else {
        // There is room for seven rectangles; subimages beyond that are not saved.
        const int n = int(std::min<std::int64_t>(subRects.count(), 7));
        w.i32(hSubrectN, n);
        for (int i = 0; i < n; ++i)
            putRect(w, hSubrects + 8 * i, subRect(i));
        if (isLineScan() && n < 7) {
            // The end points of the scanned line use the first free slot after the rectangles,
            // which is why at most six may be taken. The reader finds them by the same count.
            const int at = hSubrects + 8 * n;
            w.i16(at, std::int16_t(lineScanStart.y));
            w.i16(at + 2, std::int16_t(lineScanStart.x));
            w.i16(at + 4, std::int16_t(lineScanEnd.y));
            w.i16(at + 6, std::int16_t(lineScanEnd.x));
        }
    }

    w.i32(hFrameN, std::int32_t(frameCount_));
    w.i32(hDuration, std::int32_t(exposureTicks));
    w.i32(hInterval, std::int32_t(frameIntervalOrExposure()));
    w.i16(hZoom, std::int16_t(zoomPercent));
    w.i16(hYRatio, std::int16_t(aspectPercent));

    rectT<int> frame(int(windowFrame.o.x), int(windowFrame.o.y), int(windowFrame.s.x), int(windowFrame.s.y));
    std::int16_t scroll[2] = {scrollOrigin[0], scrollOrigin[1]};
    // With a window open, its present position and scroll offset are saved; otherwise the values
    // last read or set are written again.
    if (hasController()) {
        windowRect f = contentRectTopLeft();
        frame = rectT<int>(int(f.o.x), int(f.o.y), int(f.s.x), int(f.s.y));
        windowRect v = visibleRect();
        scroll[0] = std::int16_t(v.o.x);
        scroll[1] = std::int16_t(v.o.y);
    }
    putRect(w, hInitialPos, frame);
    w.i16(hUserRectOfs, scroll[0]);
    w.i16(hUserRectOfs + 2, scroll[1]);

    if (fixedBackgroundOn)
        flags |= fFixedBackground;
    if (bleedThroughOn)
        flags |= fBleedThrough;
    w.u16(hFlags, flags);
    w.f32(hRotation, rotationDegrees);
    w.f32(hBack1, float(backgroundValue(0)));
    w.f32(hBack2, float(backgroundValue(1)));

    // Bits 8 to 10 mark channels that are switched off, so a word of 0 means all three are on.
    // With only the second one off, the bit set is 0x200.
    std::uint16_t flags2 = (frameBackgroundOn ? 1 : 0) | (headerFlag2 ? 2 : 0);
    for (int c = 0; c < 3; ++c)
        if (!channelSwitches[c])
            flags2 |= std::uint16_t(1u << (8 + c));
    w.u16(hFlags2, flags2);
    // Bit 0 is the flag, bits 1 to 8 the filter, bits 9 to 15 its size. Filter 10 with size 5 and
    // the flag clear gives 20 + 2560 = 2580. Sizes above 127 lose their upper bits.
    w.u16(hContSmooth, std::uint16_t((headerBit0Flag & 1) | ((displayFilter & 0xFF) << 1) |
                                     ((displayFilterSize & 0x7F) << 9)));

    w.raw(hRoi, roiHeader, roiBlockSize);
    w.raw(hHighImage, calciumParams, calciumParamsSize);
    w.i32(hCameraType, sourceType);
    w.raw(hCameraInf, acqParams, acqParamsSize);
    w.i16(hDispMode, std::int16_t(displayMode_));
    w.i16(hLutId, displayRanges[0].lutIndex);
    w.i16(hLutIdRatio, displayRanges[5].lutIndex);

    // The top bit is not an inverted flag: it tells the reader that the range of record 0 is
    // stored as floats from hDispMin on. The lower bits are assigned through the table, so bit 3
    // belongs to record 5, and record 4 has no bit.
    std::uint16_t inverted = 0x8000;
    for (int bit = 0; bit < 8; ++bit)
        if (displayRanges[invertedBitRecord[bit]].inverted)
            inverted |= std::uint16_t(1u << bit);
    w.u16(hInverted, inverted);
    putRange(w, hRange5, displayRanges[5]);
    // Written one by one since the fields are not contiguous: the minimum is at 842 and the other
    // three start at 854, with pixel size and scale bar size in between.
    w.f32(hDispMin, float(displayRanges[0].dispMin));
    w.f32(hDispMax, float(displayRanges[0].dispMax));
    w.f32(hDispMax + 4, float(displayRanges[0].rangeMin));
    w.f32(hDispMax + 8, float(displayRanges[0].rangeMax));
    w.i16(hLutId2, displayRanges[1].lutIndex);
    putRange(w, hRange1, displayRanges[1]);

    // These four slots have two forms. A single wavelength stores whole numbers from the record
    // now in use; more wavelengths store floats from record 6 (two) or record 2 (three or more).
    // The reader needs the wavelength count to tell them apart.
    if (wavelengthCount == 1) {
        const DisplayRangeRecord& d = displayRange ? *displayRange : displayRanges[0];
        w.i32(hDispMin3, truncInt(d.dispMin));
        w.i32(hDispMax3, truncInt(d.dispMax));
        w.i32(hLutMin3, truncInt(d.rangeMin));
        w.i32(hLutMax3, truncInt(d.rangeMax));
    } else {
        const DisplayRangeRecord& d = displayRanges[wavelengthCount == 2 ? 6 : 2];
        w.f32(hDispMin3, float(d.dispMin));
        w.f32(hDispMax3, float(d.dispMax));
        w.f32(hLutMin3, float(d.rangeMin));
        w.f32(hLutMax3, float(d.rangeMax));
        w.i16(hLutId3, d.lutIndex);
    }
    // Each record gets an index word and an 8-byte range. The order of this list must be the same
    // in unpackDisplaySettings. Record 6 is also written in full above when there are two
    // wavelengths.
    const int halfRecords[4] = {3, 6, 7, 8};
    for (int i = 0; i < 4; ++i) {
        w.i16(hLutIds + 2 * i, displayRanges[halfRecords[i]].lutIndex);
        putHalfRange(w, hHalfRanges + 8 * i, displayRanges[halfRecords[i]]);
    }
    for (int i = 0; i < 12; ++i)
        w.half(hCrosstalk + 2 * i, *bleedThroughParams.at(i));
    // Three radii of 5 bits in one word: 1, 2 and 3 give 1 + 64 + 3072 = 3137. A radius above 31
    // loses its upper bits.
    std::uint16_t radii = 0;
    for (int c = 0; c < 3; ++c) {
        radii |= std::uint16_t((outlierFilters[c].radius & 0x1F) << (5 * c));
        w.half(hOutlierThres + 2 * c, outlierFilters[c].threshold);
    }
    w.u16(hOutlierPix, radii);
    w.i32(hCurFrame, std::int32_t(currentFrame));
    w.f32(hLapseOffset, timeOffset);

    // the ratio and calcium block, and correction fields as their owners keep them; the scale bar lays out its own
    writeCalciumParamToHeader(ratioParams, w.b, w.native);
    scaleBar.toImageParam(w.b, w.native);
    w.raw(hLinkedAd, linkedAdId_, 10);
    w.u16(hAverageN, std::uint16_t(averageCount));
    w.i16(hGapCorrect, std::int16_t(channel2Offset.x));
    w.i16(hGapCorrect + 2, std::int16_t(channel2Offset.y));
    w.f32(hZInterval, zStepUm);
    bufferSet.writeDeformParamToHeader(w.b, w.native);

    // Bit 0 is set when the marks are off, so a cleared byte means marks on and both windows
    // hidden.
    w.u8(hSparseBits, std::uint8_t((sparseMarksOn ? 0 : 1) | (plotWindowShown ? 0x10 : 0) | (fitTabShown ? 0x20 : 0)));
    w.u8(hSparseCross, std::uint8_t(sparseMarkSize & 0xFF));
    w.u8(hSparseLine, std::uint8_t(sparseMarkLineWidth & 0xFF));
}

// Reads the record into the members. With paramsOnly, geometry, pixel type, frame count and
// acquisition data stay as they are, and only settings are taken. An error return can leave some
// members already replaced, so the image should not be used as if unchanged.
int BioImage::unpackImageHeader(const std::uint8_t* record, bool paramsOnly, bool native)
{
    if (!record)
        return kStatusError;
    const Reader r{record, native};
    const std::uint16_t flags = r.u16(hFlags);

    if (!paramsOnly) {
        expFlags = r.u16(hExpFlags) & 0x1F;
        // Keeps a damaged count from indexing past the per-channel arrays.
        wavelengthCount = std::clamp<int>(r.i16(hChannels) + 1, 1, maxChannels);
        lastF2 = r.i16(hLastF2);
        const std::uint16_t planes = r.u16(hPlanes);
        firstF2 = planes & 1;
        planeCount = (planes >> 1) + 1;
        if (lastF2 > 1 || lastF2 < 0)
            return kStatusError;
        // The cast through 16 bits unsigned avoids sign extension: a stored 0x8001 becomes 32769
        // and not a huge 32-bit number.
        ImageBase::setPixelType(std::uint32_t(std::uint16_t(r.i16(hType))), false);
        imagePixelType_ = std::int32_t(std::uint16_t(r.i16(hType)));
        fixedPixelCount = 0;
        pointList.clear();
        // A count of 0 or less means no list. The room test uses 6 bytes a point and is skipped if
        // recordRoomInFile_ is negative. Checking before the resize avoids a large allocation for
        // a bad count.
        const std::int32_t points = r.i32(hSparsePixN);
        // A point list larger than any frame of 16-bit coordinates, or than the
        // rest of the file the record is read from, is a damaged record.
        if (points > 0 && (std::int64_t(points) > (std::int64_t(1) << 26) ||
                           (recordRoomInFile_ >= 0 && 6 * std::int64_t(points) > recordRoomInFile_) ||
                           pointList.resize(points, true) != 0))
            return kStatusError;

        sensorRect = getRect(r, hBoundary);
        std::int32_t bx = r.i16(hBinX), by = r.i16(hBinY);
        // Binning is used as a divisor, so 0 and negative values become 1.
        setBinning({bx > 0 ? bx : 1, by > 0 ? by : 1});
        subRects.clear();
        int n = 0;
        if (flags & fTiled) {
            const rectT<int> tile = getRect(r, hSubrects);
            subRects.appendCopy(tile);
            tilesX = r.i16(hTiles);
            tilesY = r.i16(hTiles + 2);
            overlapX = r.i16(hTiles + 4);
            overlapY = r.i16(hTiles + 6);
            n = 1;
            // Tile counts and overlaps can describe a frame whose sides do not fit an int. It is
            // refused here, with the tiling reset so that no later call computes with it; tx and
            // ty keep the numbers for the message.
            if (!frameFitsInt()) {
                const vec2<std::int64_t> s = tiledFrameSize();
                const int tx = tilesX, ty = tilesY;
                tilesX = tilesY = overlapX = overlapY = 0;
                return errorf("The image's tiled frame, %ld x %ld pixels in %d x %d tiles, is larger than any frame "
                              "the program can hold (at most %d pixels a side).",
                              s.x, s.y, tx, ty, INT32_MAX);
            }
        } else {
            tilesX = tilesY = overlapX = overlapY = 0;
            n = std::clamp<std::int32_t>(r.i32(hSubrectN), 0, 7);
            for (int i = 0; i < n; ++i) {
                rectT<int> s = getRect(r, hSubrects + 8 * i);
                // An empty rectangle is replaced by one of 500 x 500 at the same origin.
                if (s.s.x == 0 || s.s.y == 0)
                    s = rectT<int>(s.o.x, s.o.y, 500, 500);
                if (subRects.count() < maxSubRects())
                    subRects.appendCopy(intersectRect(s));
            }
            if (n < 7) {
                // The slot after the last rectangle, as in packImageHeader. It is read whether or
                // not the image is a line scan.
                const int at = hSubrects + 8 * n;
                lineScanStart = {r.i16(at + 2), r.i16(at)};
                lineScanEnd = {r.i16(at + 6), r.i16(at + 4)};
            }
        }
        // Nothing is allocated yet, but dataByteSize counts allocatedFrames, so the member is set
        // here to give the size of the stored data. setFrameCount raises a count below 1 to 1.
        allocatedFrames = setFrameCount(r.i32(hFrameN));
        exposureTicks = r.i32(hDuration);
        frameIntervalTicks = r.i32(hInterval);
        headerBit0Flag = r.u16(hContSmooth) & 1;
        lineScanLines = r.u32(hLineScanLines);
        // Without a stored number of lines, the height of the first subimage is used.
        if (lineScanLines == 0) {
            const rectT<int> s = subRects.count() > 0 ? *subRects.at(0) : subRect(0);
            lineScanLines = std::uint32_t(std::abs(s.s.y));
        }
        sourceType = r.i32(hCameraType);
        r.raw(hCameraInf, acqParams, acqParamsSize);
        exp_time_subsec = r.u16(hSubsec);
    } else {
        // The single bit of expFlags that counts as a setting; the others describe which frames
        // are stored and must keep matching the data in memory.
        expFlags = (expFlags & ~expLastRoiBackground) | (r.u16(hExpFlags) & expLastRoiBackground);
    }

    const float rotation = r.f32(hRotation);
    // Angles beyond 360 degrees either way, and not-a-number, which is the only value unequal to
    // itself, become 0.
    rotationDegrees = std::fabs(rotation) > 360.0f || rotation != rotation ? 0.0f : rotation;
    const std::int16_t aspect = r.i16(hYRatio);
    aspectPercent = aspect > 0 ? aspect : 100;
    setZoomPercent(r.i16(hZoom), true);
    const rectT<int> frame = getRect(r, hInitialPos);
    windowFrame = rectT<double>(frame.o.x, frame.o.y, frame.s.x, frame.s.y);
    scrollOrigin[0] = r.i16(hUserRectOfs);
    scrollOrigin[1] = r.i16(hUserRectOfs + 2);
    r.raw(hRoi, roiHeader, roiBlockSize);
    r.raw(hHighImage, calciumParams, calciumParamsSize);
    timeOffset = r.f32(hLapseOffset);
    fixedBackgroundOn = flags & fFixedBackground ? 1 : 0;
    *backgroundValues.at(0) = r.f32(hBack1);
    *backgroundValues.at(1) = r.f32(hBack2);
    const std::uint16_t flags2 = r.u16(hFlags2);
    frameBackgroundOn = flags2 & 1;
    // Clamped against frameCount_, which was set above or, with paramsOnly, is that of the image
    // in memory. No windows are notified while the members are still being filled.
    setCurrentFrame(std::clamp<std::int64_t>(r.i32(hCurFrame), 0, frameCount_ - 1), false);
    readCalciumParamFromHeader(ratioParams, r.b, r.native);

    // Must follow the wavelength count and the pixel type, since both decide how the range fields
    // are read.
    unpackDisplaySettings(record, native);

    bleedThroughOn = flags & fBleedThrough ? 1 : 0;
    // Without this bit the bleed-through fields hold nothing to rely on, so the factors are set to
    // 0 instead of being read.
    if (flags & fExtendedValid) {
        for (int i = 0; i < 12; ++i)
            *bleedThroughParams.at(i) = r.half(hCrosstalk + 2 * i);
        const std::uint16_t radii = r.u16(hOutlierPix);
        for (int c = 0; c < 3; ++c) {
            outlierFilters[c].radius = (radii >> (5 * c)) & 0x1F;
            outlierFilters[c].threshold = float(r.half(hOutlierThres + 2 * c));
        }
    } else {
        for (int i = 0; i < 12; ++i)
            *bleedThroughParams.at(i) = 0;
    }
    displayMode_ = r.i16(hDispMode);
    for (int c = 0; c < 3; ++c)
        channelSwitches[c] = (flags2 >> (8 + c)) & 1 ? 0 : 1;
    refreshDisplayRecord();
    headerFlag2 = (flags2 >> 1) & 1;
    r.raw(hLinkedAd, linkedAdId_, 10);
    // The field holds 10 bytes without a terminator of its own, so one is put behind it.
    linkedAdId_[10] = 0;
    scaleBar.fromImageParam(r.b, r.native);
    // An average cannot span more than the lines of a line scan or the frames of a series. The
    // inner maximum keeps the upper bound from falling below the lower one.
    const std::int64_t k = isLineScan() ? std::int64_t(lineScanLines) : frameCount_;
    averageCount = std::int32_t(std::clamp<std::int64_t>(r.u16(hAverageN), 1, std::max<std::int64_t>(k, 1)));
    bufferSet.readDeformParamFromHeader(r.b, r.native);
    const std::uint16_t smooth = r.u16(hContSmooth);
    // Undoes the packing: 2580 gives (2580 >> 1) & 0xFF = 10 and 2580 >> 9 = 5.
    displayFilter = (smooth >> 1) & 0xFF;
    displayFilterSize = smooth >> 9;
    if (displayFilter == 7) {
        // the old 5 x 5 gaussian is the sized gaussian of size 5
        displayFilter = 10;
        displayFilterSize = 5;
    }
    channel2Offset = {double(r.i16(hGapCorrect)), double(r.i16(hGapCorrect + 2))};
    zStepUm = r.f32(hZInterval);
    // Cleared this late because setCurrentFrame above may have raised it; right after reading,
    // members and header agree.
    saveBackHeaderNeeded_ = false;
    const std::uint8_t bits = r.u8(hSparseBits);
    sparseMarksOn = bits & 1 ? 0 : 1;
    plotWindowShown = (bits >> 4) & 1;
    fitTabShown = (bits >> 5) & 1;
    // A stored 0 stands for not set and gives the default size of 5, as it gives a line width of 1
    // below.
    sparseMarkSize = r.u8(hSparseCross) ? r.u8(hSparseCross) : 5;
    sparseMarkLineWidth = r.u8(hSparseLine) ? r.u8(hSparseLine) : 1;
    return 0;
}

// Takes over just the background settings of a record and leaves the rest of the image alone.
// There is no test for null, so the caller must pass a whole record.
void BioImage::unpackFixedBackground(const std::uint8_t* record, bool native)
{
    const Reader r{record, native};
    fixedBackgroundOn = r.u16(hFlags) & fFixedBackground ? 1 : 0;
    *backgroundValues.at(0) = r.f32(hBack1);
    *backgroundValues.at(1) = r.f32(hBack2);
    frameBackgroundOn = r.u16(hFlags2) & 1;
}

// Reads ranges, lookup tables, display mode and channel switches. Usable alone to take the look of
// another record, but wavelengthCount and the pixel type must already be those of this image.
void BioImage::unpackDisplaySettings(const std::uint8_t* record, bool native)
{
    const Reader r{record, native};
    const std::uint16_t inverted = r.u16(hInverted);
    // Set before any range is read, because setReadRange flips the flag when it finds the limits
    // swapped.
    for (int bit = 0; bit < 8; ++bit)
        displayRanges[invertedBitRecord[bit]].inverted = (inverted >> bit) & 1;
    DisplayRangeRecord& d0 = displayRanges[0];
    d0.lutIndex = r.i16(hLutId);
    // Three layouts for record 0: floats from hDispMin on if the top bit is set; otherwise the
    // slots at hDispMin3 and hLutMin3, as floats for float pixels and as whole numbers for the
    // rest.
    if (inverted & 0x8000) {
        setReadRange(d0, r.f32(hDispMin), r.f32(hDispMax), r.f32(hDispMax + 4), r.f32(hDispMax + 8));
    } else if (pixelType_() == kPixelFloat) {
        setReadRange(d0, r.f32(hDispMin3), r.f32(hDispMax3), r.f32(hLutMin3), r.f32(hLutMax3));
    } else {
        setReadRange(d0, r.i32(hDispMin3), r.i32(hDispMax3), r.i32(hLutMin3), r.i32(hLutMax3));
    }
    // An index of 0 means that no settings were stored for this record, so it takes all of record
    // 0, including its inverted flag.
    if (r.i16(hLutId2) == 0) {
        displayRanges[1] = d0;
    } else {
        displayRanges[1].lutIndex = r.i16(hLutId2);
        getRange(r, hRange1, displayRanges[1]);
    }
    displayRanges[5].lutIndex = r.i16(hLutIdRatio);
    getRange(r, hRange5, displayRanges[5]);
    const int halfRecords[4] = {3, 6, 7, 8};
    for (int i = 0; i < 4; ++i) {
        displayRanges[halfRecords[i]].lutIndex = r.i16(hLutIds + 2 * i);
        getHalfRange(r, hHalfRanges + 8 * i, displayRanges[halfRecords[i]]);
    }
    // For two wavelengths this replaces the short form of record 6 read in the loop above, but
    // only if an index was stored; otherwise the short form stays.
    if (wavelengthCount >= 2) {
        DisplayRangeRecord& d = displayRanges[wavelengthCount == 2 ? 6 : 2];
        if (wavelengthCount >= 3 || r.i16(hLutId3) != 0) {
            d.lutIndex = r.i16(hLutId3);
            setReadRange(d, r.f32(hDispMin3), r.f32(hDispMax3), r.f32(hLutMin3), r.f32(hLutMax3));
        }
    }
    // A record with a single wavelength leaves this index at 0, so record 2 then follows record 0.
    if (r.i16(hLutId3) == 0)
        displayRanges[2] = d0;
    displayMode_ = r.i16(hDispMode);
    const std::uint16_t flags2 = r.u16(hFlags2);
    for (int c = 0; c < 3; ++c)
        channelSwitches[c] = (flags2 >> (8 + c)) & 1 ? 0 : 1;
    // Comes last, once ranges, mode and switches are all in place.
    refreshDisplayRecord();
}

// The smallest of the partial readers: mode and channel switches change, while ranges and lookup
// tables keep their present values.
void BioImage::unpackDisplayModeFlags(const std::uint8_t* record, bool native)
{
    const Reader r{record, native};
    displayMode_ = r.i16(hDispMode);
    const std::uint16_t flags2 = r.u16(hFlags2);
    for (int c = 0; c < 3; ++c)
        channelSwitches[c] = (flags2 >> (8 + c)) & 1 ? 0 : 1;
    refreshDisplayRecord();
}
