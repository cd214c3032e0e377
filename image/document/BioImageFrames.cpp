// The pixel buffer of an image: sizes, frame offsets, pixel values, frame times
// and the selection of the current frame and plane.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageToolPanel.h"
#include "image/document/BioImageUtilDlg.h"
#include "platform/status.h"

namespace {

// What pixelsForFrames, dataByteSize and packedSize answer when header sizes
// multiply out beyond 63 bits: more than any memory or file can hold.
constexpr std::int64_t tooManyPixels = std::numeric_limits<std::int64_t>::max();

// Sizes may be negative, hence the absolute values. The first factor is widened before the
// multiplication, so a product such as 60000 x 60000, which does not fit an int, comes out right.
std::int64_t absArea(const rectT<int>& r)
{
    return std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
}

} // namespace

// ---------------------------------------------------------------- sizes

std::int64_t BioImage::pixelsPerFrame() const
{
    // Counts one component of one plane: the fixed count if set, else tile count times the area of
    // one tile, else the sum over the subimages. A tiled image without a tile rectangle answers 0.
    std::int64_t p = 0;
    if (fixedPixelCount > 0) {
        p = fixedPixelCount;
    } else if (isTiled()) {
        p = subRects.count() > 0 ? subImageCount() * absArea(*subRects.at(0)) : 0;
    } else {
        for (std::int64_t i = 0; i < subRects.count(); ++i)
            p += absArea(*subRects.at(i));
    }
    // The result is also kept in a member, so this const method writes shared state on each call.
    pixelsPerFramePlane = p;
    return p;
}

// Counts the pixels stored in frames 0 to n - 1, which is also the offset at which frame n starts.
// Each product and sum is checked, and the first overflow answers tooManyPixels. Example: 100
// pixels, one plane, two wavelengths, two leading frames of which the first is dark: n = 4 gives
// 200 + 100 + 2 x 200 = 700.
std::int64_t BioImage::pixelsForFrames(std::int64_t n) const
{
    if (n < 1)
        return 0;
    std::int64_t p = 0, total = 0, rest = 0;
    if (__builtin_mul_overflow(pixelsPerFrame(), std::int64_t(std::max(planeCount, 1)), &p))
        return tooManyPixels;
    // Leading auxiliary frames can differ in component count, so they are added one at a time; the
    // frames after them are multiplied out in one step.
    const std::int64_t lead = std::min<std::int64_t>(n, auxFrameCount());
    for (std::int64_t f = 0; f < lead; ++f) {
        std::int64_t k = 0;
        if (__builtin_mul_overflow(std::int64_t(frameComponents(f)), p, &k) || __builtin_add_overflow(total, k, &total))
            return tooManyPixels;
    }
    // Frames after the leading ones get room for wavelengthCount components, trailing ones
    // included, although frameComponents answers 1 for those. Offsets in the buffer rely on this
    // fixed step.
    if (__builtin_mul_overflow(n - lead, std::int64_t(wavelengthCount), &rest) ||
        __builtin_mul_overflow(rest, p, &rest) || __builtin_add_overflow(total, rest, &total))
        return tooManyPixels;
    return total;
}

// A negative f stands for the current frame. The answer is either 1 or wavelengthCount, depending
// on whether f is a leading, data or trailing frame.
int BioImage::frameComponents(std::int64_t f) const
{
    if (f < 0)
        f = currentFrame;
    const std::int64_t a = auxFrameCount(), last = frameCount_ - 1 - trailingFrameCount();
    // This test has to come before the one for leading frames: a dark frame 0 is a leading frame
    // too, yet it holds all wavelengths.
    if (f == 0 && (expFlags & expDark))
        return wavelengthCount;
    if (f < a)
        return 1;
    if (f <= last)
        return wavelengthCount;
    return 1;
}

// Walks from the kind of frame 0 up to frame k, since a kind follows from the one before it. With
// expDark, expExtra1 and expExtra3 set, k = 0, 1, 2 give 0, 4, 6. Without any of the four bits the
// kind is 1 and stays 1.
int BioImage::componentKind(std::int64_t k) const
{
    const bool b2 = expFlags & expExtra1, b3 = expFlags & expExtra2, b4 = expFlags & expExtra3;
    int kind = (expFlags & expDark) ? 0 : b2 ? 4 : b3 ? 5 : b4 ? 6 : 1;
    // each later frame takes the next set bit after its predecessor's kind
    for (std::int64_t f = 1; f <= k; ++f)
        kind = kind == 0 ? (b2 ? 4 : b3 ? 5 : 6) : kind == 4 ? (b3 ? 5 : 6) : kind == 1 ? 1 : 6;
    return kind;
}

// Size in bytes over all planes and over the components that frameComponents reports, so a
// negative f means the current frame. The entry in the time table is not included.
std::int64_t BioImage::frameBytes(std::int64_t f) const
{
    return pixelsPerFrame() * frameComponents(f) * planeCount * bytesPerPixel();
}

// Size of the whole buffer: a table of one 4-byte time per allocated frame, then the pixels. It
// works from allocatedFrames, not frameCount_, so allocateData must set that member before it
// asks.
std::uint64_t BioImage::dataByteSize() const
{
    const std::int64_t n = allocatedFrames, b = bytesPerPixel();
    // A line scan is sized by its number of lines times the line width, not by frames. The width
    // comes from the first subimage, or from the sensor width divided by the binning if there is
    // none; a binning of 0 counts as 1.
    if (isLineScan()) {
        const std::int64_t w =
            isTiled() || subRects.count() > 0 ? subRect(0).s.x : sensorRect.s.x / (binning.x ? binning.x : 1);
        return std::uint64_t(std::int64_t(lineScanLines) * b * std::abs(w) * wavelengthCount + 4 * n);
    }
    std::int64_t bytes = 0;
    // Overflow answers the largest 63-bit value, which allocateData recognizes and refuses instead
    // of passing a wrapped, too small size to the allocator.
    if (__builtin_mul_overflow(pixelsForFrames(n), b, &bytes) || __builtin_add_overflow(bytes, 4 * n, &bytes))
        return std::uint64_t(tooManyPixels);
    return std::uint64_t(bytes);
}

// Room for the packed image, header included. Unlike dataByteSize it counts frameCount_ frames,
// and it adds 6 bytes for each entry of the point list, whose three coordinates are 16-bit.
std::uint64_t BioImage::packedSize() const
{
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(std::int64_t(bytesPerPixel()), pixelsForFrames(frameCount_), &bytes) ||
        __builtin_add_overflow(bytes, headerSize() + 4 * frameCount_ + 6 * pointList.count() + 4, &bytes))
        return std::uint64_t(tooManyPixels);
    return std::uint64_t(bytes);
}

// ---------------------------------------------------------------- offsets

std::int64_t BioImage::frameOffset(std::int64_t f, int channel, std::int64_t sub, std::int64_t z) const
{
    // Out-of-range arguments answer 0, which is also the offset of the very first block. A caller
    // that must tell the two apart has to check the arguments itself, as frameData does.
    if (f < 0 || f >= frameCount_ || channel < 0 || channel >= wavelengthCount || sub < 0 ||
        sub >= subImageCount())
        return 0;
    if (z < 0)
        z = std::min<std::int64_t>(planeCount - 1, currentZ);
    if (z >= planeCount)
        return 0;
    // The offset is in pixels and starts after the time table. Within a frame the planes follow
    // one another, each plane holds its channels, and each channel its subimages. With 100 pixels,
    // two channels, four planes and no leading frames, frame 1, plane 3, channel 1 starts at 800 +
    // 100 x (1 + 3 x 2) = 1500.
    const std::int64_t p = pixelsPerFrame();
    std::int64_t offset = pixelsForFrames(f) + p * (channel + z * frameComponents(f));
    if (fixedPixelCount > 0) {
        if (sub > 0)
            offset += fixedPixelCount;
    } else if (isTiled()) {
        offset += sub * absArea(subRect(0));
    } else {
        // Untiled subimages can differ in size, so the areas of those before this one are added
        // up; tiles share one size and need only a multiplication.
        for (std::int64_t i = 0; i < sub; ++i)
            offset += absArea(*subRects.at(i));
    }
    return offset;
}

// Both limits are needed because setFrameCount changes frameCount_ without touching the buffer or
// allocatedFrames.
bool BioImage::isFrameAllocated(std::int64_t f) const
{
    return f >= 0 && f < std::min(frameCount_, allocatedFrames);
}

// The pixels begin behind the time table of 4 bytes per allocated frame. The result is valid only
// as long as allocatedFrames is the count the buffer was made with.
unsigned char* BioImage::pixelBase() const
{
    unsigned char* d = elopDatabuf.data();
    return d ? d + 4 * allocatedFrames : nullptr;
}

// Returns the address of one subimage block, or null if the block does not exist, the image is
// closing or loading failed. It can block the calling thread while a loader runs. A negative z
// means the current plane.
void* BioImage::frameData(std::int64_t f, int channel, std::int64_t sub, std::int64_t z)
{
    if (!elopDatabuf.data() || closing)
        return nullptr;
    // A background reader is still filling the buffer: wait until it passed f.
    for (;;) {
        // A negative value means that there is no loading to wait for. The acquire load makes
        // pixel writes visible that were made before a matching release store of this counter.
        const std::int64_t loaded = loadedFrames.load(std::memory_order_acquire);
        if (loaded < 0 || f < loaded)
            break;
        // Tested after the frame count, so a frame that was read before the failure is still
        // handed out.
        if (closing || loadFailed.load(std::memory_order_acquire))
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Only blocks inside the frames actually allocated have pixels; a leading
    // auxiliary frame holds only the components it stores (the next frame follows).
    const int channels = f < auxFrameCount() ? frameComponents(f) : wavelengthCount;
    // The channel limit is tighter than the one in frameOffset: in a one-component leading frame,
    // channel 1 would point into the next frame.
    if (!isFrameAllocated(f) || channel < 0 || channel >= channels || sub < 0 || sub >= subImageCount())
        return nullptr;
    const std::int64_t zz = z < 0 ? std::min<std::int64_t>(planeCount - 1, currentZ) : z;
    if (zz < 0 || zz >= planeCount)
        return nullptr;
    const std::int64_t b = bytesPerPixel();
    const std::int64_t offset = frameOffset(f, channel, sub, zz);
    // The last check compares the end of the block, in bytes, with what the buffer really holds.
    // It catches sizes that were changed after the buffer was allocated, where the index checks
    // alone would pass.
    const std::int64_t blockPixels = fixedPixelCount > 0 ? fixedPixelCount : absArea(subRect(sub));
    const std::int64_t pixelBytes = elopDatabuf.count() - 4 * allocatedFrames;
    if ((offset + blockPixels) * b > pixelBytes)
        return nullptr;
    return pixelBase() + b * offset;
}

// Entry f of the table at the start of the buffer. Only a missing buffer is checked, so the caller
// must keep f within 0 to allocatedFrames - 1, as timeOfFrame does.
std::int32_t* BioImage::frameTimeEntry(std::int64_t f) const
{
    unsigned char* d = elopDatabuf.data();
    return d ? reinterpret_cast<std::int32_t*>(d) + f : nullptr;
}

// A half-open range: the first frame after the leading ones, and one past the last frame before
// the trailing ones.
std::pair<std::int64_t, std::int64_t> BioImage::dataFrameRange() const
{
    return {auxFrameCount(), frameCount_ - trailingFrameCount()};
}

vec2<std::int32_t> BioImage::displayBinning() const
{
    return usesSensorPixels() ? vec2<std::int32_t>{1, 1} : binning;
}

rectT<int> BioImage::displaySubRect(std::int64_t n) const
{
    if (!usesSensorPixels())
        return subRect(n);
    // In this mode displayBinning is 1 x 1, so the divisions leave the sensor rectangle unchanged.
    rectT<int> r = subRectInSensorPixels(n);
    vec2<std::int32_t> b = displayBinning();
    return rectT<int>(r.o.x / b.x, r.o.y / b.y, r.s.x / b.x, r.s.y / b.y);
}

// ---------------------------------------------------------------- pixel values

int BioImage::pixelValueAt(double& out, std::int64_t index, std::int64_t sub, std::int64_t f, int channel,
                           std::int64_t z)
{
    // Only -1 stands for the current frame or plane; other negative values fail the range check
    // below. On any error out keeps its old value.
    if (f == -1)
        f = currentFrame;
    if (z == -1)
        z = std::min<std::int64_t>(planeCount - 1, currentZ);
    if (sub < 0 || sub >= subImageCount() || f < 0 || f >= frameCount_ || channel < 0 ||
        channel >= frameComponents(f) || z < 0 || z >= planeCount)
        return kStatusError;
    // The index counts within a single subimage, row by row. A subimage of 200 x 100 takes 0 to
    // 19999, and a larger index is refused rather than reaching into the next block.
    const std::int64_t limit = fixedPixelCount > 0 ? fixedPixelCount : absArea(isTiled() ? subRect(0) : subRect(sub));
    if (index < 0 || index >= limit)
        return kStatusError;
    const void* p = correctedFramePixels(f, channel, sub, z);
    if (!p)
        return kStatusError;
    out = 0;
    // visitPixels supplies the pointer in the type of the stored pixels, so the index steps by
    // whole pixels and each type is widened to double.
    visitPixels(pixelType_(), p, [&](auto* v) { out = double(v[index]); });
    return 0;
}

// Answers a position in the point list for images that have one, and otherwise the index of the
// pixel under x, y, in the form pixelValueAt expects. -1 means nothing was hit.
std::int64_t BioImage::nearestMarkIndex(double x, double y, std::int64_t sub) const
{
    if (fixedPixelCount > 0 || hasPointList()) {
        const std::int64_t n = pointList.count();
        std::int64_t best = -1;
        double bestValue = std::numeric_limits<double>::infinity();
        // Runs from the last mark to the first with a strict comparison, so of two equally near
        // marks the one later in the list wins.
        for (std::int64_t i = n - 1; i >= 0; --i) {
            const vec3<unsigned short>* p = pointList.at(i);
            // The z of a mark counts as a third distance, so a mark with a large z is harder to
            // hit even with x and y right on it.
            const double dx = p->x - x, dy = p->y - y, s = p->z;
            const double v = dx * dx + dy * dy + s * s;
            if (v < bestValue) {
                bestValue = v;
                best = i;
            }
        }
        // The limit applies to the squared distance. With z = 0, a mark 4 and 3 pixels away gives
        // 25 and is hit; one 5 and 1 pixels away gives 26 and is not.
        return best >= 0 && bestValue < 26.0 ? best : -1;
    }
    const rectT<int> r = subRect(sub);
    // The bounds are checked before the cast, which then only drops the fraction: x = 3.7, y = 2.2
    // in a subimage 100 wide gives 3 + 2 x 100 = 203.
    if (x >= 0 && x < r.s.x && y >= 0 && y < r.s.y)
        return std::int64_t(x) + std::int64_t(y) * std::abs(r.s.x);
    return -1;
}

// ---------------------------------------------------------------- times

double BioImage::timeOfFrame(std::int64_t f) const
{
    const double u = timeUnitMs();
    if (isLineScan()) {
        const double e = u * double(exposureTicks);
        const double perLine = e > 0 ? e / double(lineScanLines ? lineScanLines : 1) : 1000.0;
        return double(f) * perLine;
    }
    // A fixed interval takes precedence over the stored times and ignores timeOffset.
    if (fixedInterval > 0)
        return float(f) * fixedInterval;
    // Reads a table entry only if it lies inside the allocated table; otherwise the time is 0.
    auto entry = [this](std::int64_t k) -> std::int32_t {
        const std::int32_t* t = k >= 0 && k < allocatedFrames ? frameTimeEntry(k) : nullptr;
        return t ? *t : 0;
    };
    if (databuf_valid && f >= 0 && f < frameCount_) {
        const std::int32_t t = entry(f);
        // For this source the stored number is already the time, so it is not multiplied by the
        // unit.
        if (sourceType == 18)
            return float(t) + timeOffset;
        return timeOffset + u * t;
    }
    if (f >= frameCount_ && frameCount_ > 0)
        return u * entry(frameCount_ - 1);
    return 0;
}

// ---------------------------------------------------------------- frames and planes

std::int64_t BioImage::setFrameCount(std::int64_t n)
{
    // The count never falls below 1, and it is stored first because setCurrentFrame clamps against
    // it. The buffer and allocatedFrames stay as they are until allocateData runs.
    frameCount_ = std::max<std::int64_t>(n, 1);
    setCurrentFrame(frameCount_ == 1 ? 0 : std::clamp<std::int64_t>(currentFrame, 0, frameCount_ - 1), false);
    return frameCount_;
}

// Shared by both setters below. The float copy belongs to the frame or plane shown before and is
// dropped, and the header is marked for saving because it records the current frame.
void BioImage::frameOrPlaneChanged()
{
    floatFrame.allocate(0, false);
    bufferSet.setChangedFlags();
    saveBackHeaderNeeded_ = true;
}

std::int64_t BioImage::setCurrentFrame(std::int64_t f, bool notify)
{
    // Out-of-range requests go to the nearest valid frame. The caller gets back the frame really
    // selected.
    f = std::clamp<std::int64_t>(f, 0, frameCount_ - 1);
    if (f == currentFrame)
        return f;
    currentFrame = f;
    frameOrPlaneChanged();
    // The member is already changed at this point; only window work goes to the main thread. The
    // closure reads currentFrame when it runs, not when it was queued.
    onMainThread([this, notify] {
        if (!notify)
            return;
        frameChangedFlag = 1;
        needsRender = 1;
        if (hasController()) {
            invalidate(nullptr);
            overlayLink2.owner = this;
            syncLinkedSequences(overlayLink2);
        }
        if (BioImageUtilDlg::shared().subject() == this)
            BioImageUtilDlg::shared().showFrameNumber();
        if (hasController())
            showIndexOnSlider(*this, 113, currentFrame, frameCount_);
    });
    return currentFrame;
}

std::int64_t BioImage::setCurrentZ(std::int64_t z, bool notify)
{
    // The inner maximum keeps the upper bound at 0 or more even if planeCount is 0; a clamp with
    // its bounds crossed would be undefined.
    z = std::clamp<std::int64_t>(z, 0, std::max(planeCount, 1) - 1);
    if (z == currentZ)
        return z;
    currentZ = z;
    frameOrPlaneChanged();
    if (notify) {
        needsRender = 1;
        onMainThread([this] {
            if (hasController()) {
                invalidate(nullptr);
                overlayLink2.owner = this;
                syncLinkedSequences(overlayLink2);
            }
            if (BioImageUtilDlg::shared().subject() == this)
                BioImageUtilDlg::shared().updateZText();
            if (hasController())
                showIndexOnSlider(*this, 112, currentZ, planeCount);
        });
        // Passes the plane on to the linked image. The early return for an unchanged plane ends
        // the exchange when two images link to each other: asked for plane 9, a partner with 6
        // planes settles on 5, sends 5 back, and the next call changes nothing.
        if (overlayLink.linked && overlayLink.zLink == 1)
            overlayLink.linked->setCurrentZ(z, true);
    }
    return currentZ;
}

// ---------------------------------------------------------------- allocation

int BioImage::allocateData()
{
    closing = false;
    // A loader writes into the buffer, so it has to finish before the buffer is resized or its
    // time table cleared.
    waitForLoader();
    paramHistory.clear();
    // Must come before dataByteSize, which computes both the time table and the pixels from this
    // count.
    allocatedFrames = frameCount_;
    int result = isLocked();
    if (result == 0) {
        const std::uint64_t s = dataByteSize();
        const bool have = elopDatabuf.data() != nullptr;
        // A buffer of exactly the right size is reused, and the member tells others that this
        // happened. It is only marked as not loaded.
        bufferKeptByAllocation = have && std::uint64_t(elopDatabuf.count()) == s;
        if ((!have && s == 0) || bufferKeptByAllocation) {
            setLoaded(false);
        } else if (s >= std::uint64_t(tooManyPixels)) {
            result = -108;  // sizes beyond 63 bits are not asked of the memory
        } else {
            result = int(elopDatabuf.allocate(std::int64_t(s), true));
        }
        // Clears just the time table, so entries that have not been filled read as 0, in a reused
        // buffer too.
        if (result == 0 && elopDatabuf.data())
            std::memset(elopDatabuf.data(), 0, std::size_t(4 * allocatedFrames));
    }
    floatFrame.allocate(0, false);
    bufferSet.setChangedFlags();
    needsRender.pixelsChanged();  // loaded or new pixels, also in a kept buffer
    return result;
}

void BioImage::releaseData()
{
    // The loader must be done before the base class lets go of the memory it writes to.
    waitForLoader();
    frameOffsetTable.allocate(0, false);
    ElOp::releaseData();
    pixelMasks.clear();
    clearImageBufferSet(bufferSet);
}

// ---------------------------------------------------------------- copies

int BioImage::copyParamsFrom(BioImage& other)
{
    derivedFrom(other);
    memoText = other.memoText;
    if (other.hasPointList()) {
        if (pointList.resize(other.pointList.count(), false) == 0) {
            fixedPixelCount = other.fixedPixelCount;
            pointListAttribute = other.pointListAttribute;
            std::memcpy(pointList.data(), other.pointList.data(),
                        std::size_t(other.pointList.count()) * sizeof(vec3<unsigned short>));
        }
    }
    // Parameters travel by way of a packed header: the other image writes one and this image reads
    // it. What the header cannot hold, such as an eighth subimage, does not come across this way.
    std::uint8_t buffer[recordHeaderRoom] = {};
    other.packHeader(buffer);
    return unpackHeader(buffer);
}

int BioImage::copyDataFrom(BioImage& other)
{
    if (!other.databuf_valid)
        return kStatusError;
    if (int st = copyParamsFrom(other))
        return st;
    // The sizes are compared after the parameters were taken over. They differ if the header could
    // not carry the whole geometry, and then nothing is copied.
    if (dataByteSize() != other.dataByteSize())
        return kStatusError;
    if (int st = allocateData())
        return st;
    if (elopDatabuf.data() && other.elopDatabuf.data())
        std::memcpy(elopDatabuf.data(), other.elopDatabuf.data(), std::size_t(other.dataByteSize()));
    setLoaded(true);
    // The copy points to the same place in the same file as its source, but is marked so that the
    // header there is not overwritten from it.
    datafile = other.datafile;
    fpos = other.fpos;
    header_overwritable = false;
    return 0;
}

// ---------------------------------------------------------------- drawing all channels

int BioImage::drawAllChannels(kv::Canvas& c)
{
    const rectT<int> f = frameRect();
    // Both zoom and aspect are percentages, so the vertical scale needs 0.01 twice. Zoom 200 with
    // aspect 50 gives 2 across and 1 down.
    const double sx = zoomPercent * 0.01, sy = zoomPercent * 0.0001 * aspectPercent;
    const int w = int(f.s.x * sx), h = int(f.s.y * sy);
    // Panels are stacked from top to bottom, in the source as in the destination. Display mode 5
    // uses a single panel. With no panels the loop does not run and the result is 0.
    const int panels = displayMode_ == 5 ? 1 : displayChannelCount();
    const int bw = std::abs(imageRect.s.x), bh = panels > 0 ? std::abs(imageRect.s.y) / panels : 0;
    kv::CurrentCanvasScope scope(c);
    for (int ch = 0; ch < panels; ++ch) {
        const rectT<int> source(imageRect.o.x, imageRect.o.y + ch * bh, bw, bh);
        const rectT<double> dest(0, double(ch) * h, w, h);
        if (int st = drawDisplayRect(source, dest, 0))
            return st;
    }
    return 0;
}

int BioImage::drawPixelsInRect(int channel, const rectT<int>& source, const rectT<double>& dest,
                               const rectT<double>* dirty, std::int64_t drawingMode, bool drawOverlays,
                               const ImageDeformParam* transform, bool lastFlag)
{
    kv::Canvas* c = kv::currentCGContext();
    if (!c)
        return kStatusError;
    int st;
    {
        // The inner block restores the canvas state, and with it the clip, before other windows
        // are told about the drawing.
        kv::CanvasStateScope state(*c);
        c->clipToRect({dest.o.x, dest.o.y, dest.s.x, dest.s.y});
        st = drawBioImagePanelCore(channel, source, dest, dirty, drawingMode, drawOverlays, transform, lastFlag);
    }
    if (!applicationTerminating.load()) {
        kv::Value info = kv::Value::dictionary();
        info.set("sorcRectNobin", kv::Value(stringFromRect(rectT<double>(source.o.x, source.o.y, source.s.x, source.s.y))));
        info.set("destRect", kv::Value(stringFromRect(dest)));
        const std::int64_t self = std::int64_t(reinterpret_cast<std::intptr_t>(this));
        // Every window gets the message, whatever status the drawing returned. The call waits
        // until the handlers are done, so the address sent as a number need not outlive this
        // method. It is skipped while the program terminates.
        kv::dispatch::sync([self, channel, info] {
            const listT<windowT*> all = windowT::allWindows();
            for (std::int64_t i = 0; i < all.count(); ++i) {
                messageT m;
                m.code = msgChannelDrawn;
                m.param1 = self;
                m.param2 = channel;
                m.object = info;
                deliverMessage(*all.at(i), &m);
            }
        });
    }
    return st;
}

std::pair<double, double> BioImage::sphereMean(int channel, const vec3<double>& center, double radius)
{
    // Center and radius are in the units of the pixel size and plane step; a missing calibration
    // counts as 1. cz converts the center's depth to a plane number, which need not be whole.
    const double sx = scaleBar.pixelSizeUm > 0 ? scaleBar.pixelSizeUm : 1.0, sy = sx;
    const double sz = planeCount >= 2 && zStepUm > 0 ? zStepUm : 1.0;
    const double cz = center.z / sz;
    // h is half the diagonal of a voxel. A voxel centered closer than radius - h lies wholly
    // inside the sphere, one farther than radius + h wholly outside. With unit voxels h is about
    // 0.87, so radius 3 gives squared limits of about 4.55 and 14.95.
    const double h = std::sqrt(2 * sx * sx + sz * sz) / 2;
    const double inner = radius > h ? (radius - h) * (radius - h) : 0;
    const double outer = (radius + h) * (radius + h);
    const rectT<int> r = subRect(0);
    const int w = std::abs(r.s.x), hgt = std::abs(r.s.y);
    // The box around the sphere is clipped to the image, so a sphere partly outside is averaged
    // over the part that exists.
    const int x0 = std::max(0, int(std::floor((center.x - radius - h) / sx))), x1 = std::min(w - 1, int(std::ceil((center.x + radius + h) / sx)));
    const int y0 = std::max(0, int(std::floor((center.y - radius - h) / sy))), y1 = std::min(hgt - 1, int(std::ceil((center.y + radius + h) / sy)));
    const int z0 = std::max(0, int(std::floor(cz - (radius + h) / sz))), z1 = std::min(planeCount - 1, int(std::ceil(cz + (radius + h) / sz)));
    auto read = [&](int x, int y, int z, double& v) {
        return pixelValueAt(v, std::int64_t(x) + std::int64_t(y) * w, 0, -1, channel, z) == 0;
    };
    auto dist2 = [&](double x, double y, double z) {
        const double dx = x * sx - center.x, dy = y * sy - center.y, dz = (z - cz) * sz;
        return dx * dx + dy * dy + dz * dz;
    };
    double sum = 0, count = 0;
    for (int z = z0; z <= z1; ++z)
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                double v;
                // The distance is tested first, so no pixel is fetched for voxels that do not
                // count.
                if (dist2(x, y, z) < inner && read(x, y, z, v)) {
                    sum += v;
                    count += 1;
                }
            }
    // More than 10 whole voxels suffice. With unit voxels and the center on a voxel deep in a
    // stack, radius 3 finds 33 and stops here; radius 2 finds 7 and goes on to the border voxels.
    if (count > 10)
        return {sum / count, count};
    // Voxels on the border count by the part of a 3 x 3 x 3 grid of samples inside.
    double nearestValue = 0, nearestDistance = std::numeric_limits<double>::infinity();
    const double r2 = radius * radius;
    for (int z = z0; z <= z1; ++z)
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                double v;
                const double d = dist2(x, y, z);
                if (d >= outer || !read(x, y, z, v))
                    continue;
                // Updated before whole voxels are skipped, so the nearest readable voxel is known
                // whatever its distance class.
                if (d < nearestDistance) {
                    nearestDistance = d;
                    nearestValue = v;
                }
                if (d < inner)
                    continue;  // counted in the first pass
                // k counts through the grid in base 3, giving offsets of -1/3, 0 and 1/3 on each
                // axis. Each sample inside adds 1/27, so the returned count can be fractional. The
                // sums of the first pass are kept.
                for (int k = 0; k < 27; ++k) {
                    const double ox = (k % 3 - 1) / 3.0, oy = (k / 3 % 3 - 1) / 3.0, oz = (k / 9 - 1) / 3.0;
                    if (dist2(x + ox, y + oy, z + oz) < r2) {
                        sum += v / 27;
                        count += 1.0 / 27;
                    }
                }
            }
    if (count > 0)
        return {sum / count, count};
    // Reached when no sample fell inside, as with a radius of 0.1 around a point 0.15 away from
    // the nearest voxel center. The count of 0 tells the caller that this is a single nearest
    // value, or 0 if nothing was readable.
    return {nearestValue, 0};
}
