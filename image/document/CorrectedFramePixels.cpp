// The one entry through which frame pixels are read: stored pixels, the gated
// photon-count copy of a FLIM image, or the processed copy (filtered,
// projected, scaled, mirrored, masked, shifted and rotated, outliers removed,
// rows averaged) cached by the image's correction state, keyed by the request
// that made it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "image/document/BioImage.h"
#include "image/document/FlimImage.h"
#include "image/pixels/planeCorrection.h"
#include "platform/byteOrder.h"
#include "platform/host.h"
#include "platform/status.h"

// Copies one region and then zeroes the pixels its mask marks. Bit k of the mask, lowest bit of
// each byte first, belongs to pixel k in row order: pixel 10 is bit 2 of byte 1, so a byte value
// of 4 there clears it. Without a mask the copy stands as it is, and pixels past the end of a
// short mask are kept.
void copyMaskedSubImage(const void* source, void* destination, std::int64_t w, std::int64_t h, int bytesPerPixel,
                        const unsigned char* mask, std::int64_t maskBytes)
{
    if (w <= 0 || h <= 0 || !source || !destination || bytesPerPixel <= 0)
        return;
    const std::int64_t n = w * h;
    // memmove, so source and destination may overlap or be the same memory.
    std::memmove(destination, source, std::size_t(n * bytesPerPixel));
    if (!mask)
        return;
    auto* d = static_cast<unsigned char*>(destination);
    for (std::int64_t k = 0; k < n && k / 8 < maskBytes; ++k)
        if (mask[k / 8] & (1u << (k % 8)))
            std::memset(d + k * bytesPerPixel, 0, std::size_t(bytesPerPixel));
}

// ---------------------------------------------------------------- registration

namespace {

// The table entry at row plane, column frame; none outside the table.
const BioImage::DeformCorrectT::ShiftRotate* tableEntry(const matTb<BioImage::DeformCorrectT::ShiftRotate>& m,
                                                        std::int64_t frame, std::int64_t plane)
{
    // The storage is tested as well as the bounds, so an empty table yields null for whatever
    // indices the caller passes.
    auto* d = m.data();
    if (!d || frame < 0 || plane < 0 || frame >= m.w_ || plane >= m.h_)
        return nullptr;
    // Rows are strideX_ entries apart, which need not equal the width w_ that the frame index is
    // checked against.
    return d + plane * m.strideX_ + frame;
}

} // namespace

// Finds the rigid correction for the frame and slice on display. The result points into bufferSet,
// so it follows later edits and must not be kept across a replacement of the table. Null means
// there is nothing to apply.
const BioImage::DeformCorrectT::ShiftRotate* BioImage::frameRegistration() const
{
    const DeformCorrectT& s = bufferSet;
    // A single image has no table: its one correction lives in fixed and is reported when a
    // component differs from zero. A NaN also compares unequal to zero and so counts as a
    // correction.
    if (frameCount_ <= 1 && planeCount < 2) {
        const bool any = s.fixed.x != 0 || s.fixed.y != 0 || s.fixed.angle != 0;
        return any ? &s.fixed : nullptr;
    }
    if (!s.perFrame.data() || currentFrame < 0 || currentFrame >= frameCount_)
        return nullptr;
    // A current slice past the end is held to the last row; a negative one passes through and is
    // turned away by tableEntry.
    const std::int64_t row = std::min<std::int64_t>(planeCount - 1, currentZ);
    return tableEntry(s.perFrame, currentFrame, row);
}

namespace {

using ImgBufT = BioImage::DeformCorrectT::ImgBufT;
using Param = BioImage::DeformCorrectT::Param;
using ShiftRotate = BioImage::DeformCorrectT::ShiftRotate;

bool hasTranslation(const BioImage& im)
{
    return im.bufferSet.hasShiftRotate();
}

// Gathers the settings that decide how a plane is processed into one value, which serves both as
// the instructions for produceStages and as the cache key. A new setting that changes the pixels
// must be filled in here and compared in sameCorrectionRequest, or a stale plane would be returned
// after the setting changes.
void buildCorrectionRequest(Param& r, BioImage& im, std::int64_t frame, std::int64_t plane, int channel,
                            std::int32_t mode)
{
    r.image = &im;
    r.frame = frame;
    r.channel = channel;
    r.shift = ShiftRotate();
    // Without a correction the shift stays at its default, so old values in fixed cannot make two
    // requests differ.
    if (hasTranslation(im)) {
        const auto& s = im.bufferSet;
        // The table is consulted for series and stacks; a single image, or a position outside the
        // table, falls back on fixed.
        const ShiftRotate* e = (im.frameCount() > 1 || im.planeCount >= 2) ? tableEntry(s.perFrame, frame, plane) : nullptr;
        r.shift = e ? *e : s.fixed;
        // The second channel carries its own offset on top of the frame's shift. The angle is
        // shared by the channels.
        if (channel == 1) {
            r.shift.x += s.channel2Offset.x;
            r.shift.y += s.channel2Offset.y;
        }
    }
    r.filterMode = mode;
    r.filterParam = im.displayFilterSize;
    r.flag = im.mirror ? 1 : 0;
    r.timeSeries[0] = im.bleachCorrection.tau;
    r.timeSeries[1] = im.bleachCorrection.baseline;
    // A channel number outside the per-channel arrays leaves the depth and outlier fields at their
    // defaults instead of reading past the arrays.
    if (channel >= 0 && channel < BioImage::maxChannels) {
        r.depth[0] = im.depthCorrections[channel].tau;
        r.depth[1] = im.depthCorrections[channel].baseline;
        r.channelInt = im.outlierFilters[channel].radius;
        r.channelFloat = im.outlierFilters[channel].threshold;
    }
    // The selector lets one of the two windows through and sets the other to 1, so later code can
    // take the larger of them as the window length and still tell from planeWindowA which kind was
    // asked for.
    r.planeWindowA = im.planeWindowSelector == 1 ? im.planeWindowA : 1;
    r.planeWindowB = im.planeWindowSelector == 1 ? 1 : im.planeWindowB;
    r.frameBytes = im.pixelsPerFrame() * im.bytesPerPixel();
    // Row averaging applies to line scans; for other images the count is held at 1, which switches
    // the stage off.
    r.lineAveraging = im.isLineScan() ? im.averageCount : 1;
    // The photon gate belongs to the sparse path in correctedFramePixels, which compares the gate
    // fields itself, so here they are held at a constant value.
    r.gate[0] = r.gate[1] = 0;
    // The joint-channel switch and the unmixing matrix (its first nine values, row by row).
    r.flag2 = im.headerFlag2;
    r.params = im.bleedThroughParams;
}

// Decides whether a cached plane still answers a request. The slice number is not part of the key:
// buffers are stored by slice, and the caller picks the slice. A NaN in a compared floating-point
// field makes the requests differ even from themselves, so such a plane is computed again at each
// call.
bool sameCorrectionRequest(const Param& a, const Param& b)
{
    if (a.image != b.image || a.frame != b.frame || a.channel != b.channel)
        return false;
    if (!(a.shift.x == b.shift.x && a.shift.y == b.shift.y && a.shift.angle == b.shift.angle))
        return false;
    if (a.filterMode != b.filterMode)
        return false;
    // The filter size counts for modes 8 and 10. In the other modes a changed size leaves the
    // cached planes in use.
    if ((a.filterMode == 8 || a.filterMode == 10) && a.filterParam != b.filterParam)
        return false;
    if (a.flag != b.flag || a.planeWindowA != b.planeWindowA || a.planeWindowB != b.planeWindowB ||
        a.frameBytes != b.frameBytes || a.lineAveraging != b.lineAveraging)
        return false;
    if (!(a.timeSeries[0] == b.timeSeries[0] && a.timeSeries[1] == b.timeSeries[1] && a.depth[0] == b.depth[0] &&
          a.depth[1] == b.depth[1]))
        return false;
    if (a.gate[0] != b.gate[0] || a.gate[1] != b.gate[1] || a.channelInt != b.channelInt ||
        !(a.channelFloat == b.channelFloat))
        return false;
    if (a.flag2 != b.flag2 || a.params.count() != b.params.count())
        return false;
    if (a.params.count() == 0)
        return true;
    // Equal non-zero counts without storage on either side cannot be compared, so they count as
    // different and lead to a new computation.
    if (!a.params.data() || !b.params.data())
        return false;
    for (std::int64_t i = 0; i < a.params.count(); ++i)
        if (!(a.params.data()[i] == b.params.data()[i]))
            return false;
    return true;
}

// Whether the channels of the plane's frame are produced together and unmixed:
// a sequence of two or more channels with the joint switch on.
bool jointChannels(const BioImage& im, const Param& r)
{
    return r.flag2 != 0 && im.isSequence() && im.wavelengthCount >= 2;
}

// Tells whether the stored pixels can be handed out directly. Its tests must cover every stage of
// produceStages: a stage missing here would be skipped whenever it is the sole one switched on.
bool needsCorrection(BioImage& im, const Param& r, std::int64_t plane)
{
    if (hasTranslation(im) || validateFrameMasks(im) || r.filterMode != 0 || r.channelInt > 0 || r.flag)
        return true;
    // With one frame the bleach factor would be exp(0) = 1, so a time constant alone asks for no
    // work. The depth constant below is likewise ignored for a single slice.
    if (im.frameCount() >= 2 && r.timeSeries[0] != 0)
        return true;
    if (r.lineAveraging > 1 || (im.planeCount >= 2 && r.depth[0] != 0))
        return true;
    // The window is cut off at the end of the stack. With 10 slices and a window of 3, slice 8
    // still combines two slices, while slice 9 has min(1, 3) = 1 and needs no projection.
    const std::int64_t window = std::max(r.planeWindowA, r.planeWindowB);
    if (std::min<std::int64_t>(im.planeCount - plane, window) >= 2)
        return true;
    // The joint switch alone changes nothing where there are no channels to unmix together.
    return jointChannels(im, r);
}

// Assigns the Param base part alone. The lock, the plane buffers and the valid and changed marks
// of the entry stay untouched, so callers set or clear those themselves.
void copyRequest(ImgBufT& to, const Param& from)
{
    static_cast<Param&>(to) = from;
}

// Byte offset of sub-image i inside a plane, and its size in binned pixels.
std::int64_t subImageOffset(BioImage& im, std::int64_t f, int channel, std::int64_t z, std::int64_t i)
{
    // frameOffset counts pixels, so the difference is multiplied by the pixel size to get bytes.
    return (im.frameOffset(f, channel, i, z) - im.frameOffset(f, channel, 0, z)) * im.bytesPerPixel();
}

vec2<std::int32_t> subImageSize(const BioImage& im, std::int64_t i)
{
    // The tiles of a tiled image share the size of rectangle 0. The absolute value allows for
    // rectangles whose extent is stored as negative.
    const rectT<int> rect = im.subRect(im.isTiled() ? 0 : i);
    return {std::abs(rect.s.x), std::abs(rect.s.y)};
}

// The per-frame filter of one stored plane into a buffer, zeroed first: the
// pixels a filter leaves out stay 0.
void filterPlane(BioImage& im, const Param& r, std::int64_t f, int channel, std::int64_t z,
                 const unsigned char* from, unsigned char* to)
{
    std::memset(to, 0, std::size_t(r.frameBytes));
    // The filter is handed one region at a time with that region's own size, so neighbouring
    // regions of the plane are not treated as one picture.
    for (std::int64_t i = 0; i < im.subImageCount(); ++i) {
        const vec2<std::int32_t> size = subImageSize(im, i);
        const std::int64_t at = subImageOffset(im, f, channel, z, i);
        filterSubImage(r.filterMode, r.filterParam, im.pixelType_(), from + at, to + at, size.x, size.y);
    }
}

// The cached slices of the request's frame for one channel, one buffer per z
// slice. Its key is the image, frame, channel, filter kind and size, joint
// switch and unmixing vector of the request; a slot under another key, or
// marked changed, starts again empty. Under planeBufsLock; none when the
// lists cannot grow.
ImgBufT* planeSlot(BioImage& im, const Param& r, int channel)
{
    refsT<refsT<ImgBufT>>& lists = im.bufferSet.perFrameEntries;
    // The lists grow one element at a time up to the index needed, first by frame and then by
    // channel.
    while (lists.count() <= r.frame)
        if (!lists.addNew())
            return nullptr;
    refsT<ImgBufT>* list = lists.at(r.frame);
    while (list->count() <= channel)
        if (!list->addNew())
            return nullptr;
    ImgBufT* slot = list->at(channel);
    // Shift, windows, scaling and mirroring are left at their defaults in the key, because the
    // slices are cached before those stages run. Requests that differ in nothing else therefore
    // share the filtered or unmixed slices.
    Param key;
    key.image = r.image;
    key.frame = r.frame;
    key.channel = channel;
    key.filterMode = r.filterMode;
    key.filterParam = r.filterParam;
    key.flag2 = r.flag2;
    key.params = r.params;
    // The slices go together with the old key, so a slot cannot hold slices made under two
    // different requests.
    if (!slot->valid || slot->changed || !sameCorrectionRequest(*slot, key)) {
        copyRequest(*slot, key);
        slot->planes.clear();
        slot->valid = true;
        slot->changed = false;
    }
    while (slot->planes.count() < im.planeCount)
        if (!slot->planes.addNew())
            return nullptr;
    return slot;
}

// What the slice jobs of one plane share.
struct SliceJob {
    // References to the caller's objects: a job is valid no longer than the call to produceStages
    // that built it, including the mutex, which is a local there.
    BioImage& im;
    const Param& request;
    bool joint;
    std::mutex& backgroundLock;  // the backgrounds are gathered one slice at a time
};

// Makes sure slice z is in the plane cache: the request's channel filtered,
// or, for joint channels, every channel filtered and the first two or three
// unmixed region by region (the others pass as they are); when one channel's
// slice is missing, all are made again. Under planeBufsLock. False when a
// buffer cannot be made.
bool produceSliceLocked(const SliceJob& job, std::int64_t z)
{
    BioImage& im = job.im;
    const Param& r = job.request;
    const std::int64_t bytes = r.frameBytes, f = r.frame;
    // A slice counts as present when its buffer has exactly the size of the requested frame; a
    // buffer left from another size is made again.
    auto present = [&](ImgBufT* slot) {
        const heapT<unsigned char>* b = slot->planes.at(z);
        return b && b->data() && b->count() == bytes;
    };
    // One channel on its own. produceStages comes this way when a filter is set, so the buffer
    // receives filtered pixels.
    if (!job.joint) {
        ImgBufT* slot = planeSlot(im, r, int(r.channel));
        if (!slot)
            return false;
        if (present(slot))
            return true;
        heapT<unsigned char>* buffer = slot->planes.at(z);
        if (buffer->allocate(bytes, true) != 0)
            return false;
        // A slice without stored pixels is not an error: its buffer is made and left as allocated,
        // and the call still succeeds.
        const auto* raw = static_cast<const unsigned char*>(im.frameData(f, int(r.channel), 0, z));
        if (raw && r.filterMode != 0)
            filterPlane(im, r, f, int(r.channel), z, raw, buffer->data());
        return true;
    }
    const int C = im.wavelengthCount;
    std::vector<ImgBufT*> slots(std::size_t(C), nullptr);
    bool all = true;
    // Each channel has its own slot, since unmixing yields all of them at once and later requests
    // for the other channels can then be served from the cache.
    for (int c = 0; c < C; ++c) {
        if (!(slots[std::size_t(c)] = planeSlot(im, r, c)))
            return false;
        all = all && present(slots[std::size_t(c)]);
    }
    if (all)
        return true;
    // With a filter, its results go into scratch buffers first. Unmixing reads two or three
    // channels to write each result, so filtering straight into the destinations would mix sources
    // with finished output. Without a filter the stored planes are read directly and no scratch
    // memory is made.
    std::vector<heapT<unsigned char>> filtered(std::size_t(r.filterMode != 0 ? C : 0));
    std::vector<const unsigned char*> from(std::size_t(C), nullptr);
    std::vector<unsigned char*> to(std::size_t(C), nullptr);
    for (int c = 0; c < C; ++c) {
        const std::size_t i = std::size_t(c);
        heapT<unsigned char>* buffer = slots[i]->planes.at(z);
        if (buffer->allocate(bytes, true) != 0)
            return false;
        to[i] = buffer->data();
        from[i] = static_cast<const unsigned char*>(im.frameData(f, c, 0, z));
        if (from[i] && r.filterMode != 0) {
            if (filtered[i].allocate(bytes, false) != 0)
                return false;
            filterPlane(im, r, f, c, z, from[i], filtered[i].data());
            from[i] = filtered[i].data();
        }
    }
    // Two or three channels take part in the unmixing; jointChannels has already ruled out fewer
    // than two.
    const int unmixed = std::min(C, 3);
    bool complete = true;
    for (int c = 0; c < unmixed; ++c)
        complete = complete && from[std::size_t(c)];
    // With five channels and complete sources, channels 3 and 4 are copied and 0 to 2 are left to
    // the unmixing. If one of the sources is missing, the loop starts at 0 and each channel that
    // has pixels passes unchanged.
    for (int c = complete ? 3 : 0; c < C; ++c)
        if (from[std::size_t(c)])
            std::memcpy(to[std::size_t(c)], from[std::size_t(c)], std::size_t(bytes));
    if (!complete)
        return true;  // a channel without pixels: nothing to unmix against
    double m[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    // A vector shorter than nine values leaves the rest of the matrix at zero, and values past the
    // ninth are ignored.
    for (std::int64_t k = 0; k < 9 && k < r.params.count() && r.params.data(); ++k)
        m[k] = r.params.data()[k];
    const int bpp = std::max(im.bytesPerPixel(), 1);
    // With two channels the third pointers are null, which tells the unmixing and the background
    // search that there is no third plane.
    const void* const sources[3] = {from[0], from[1], unmixed == 3 ? from[2] : nullptr};
    void* const destinations[3] = {to[0], to[1], unmixed == 3 ? to[2] : nullptr};
    // Planes of other frames the background rules ask for (a background
    // frame), made as the sources are: read from the stored planes, not
    // through the producer, whose locks this thread holds.
    struct OtherPlane {
        std::int64_t frame;
        int channel;
        const unsigned char* pixels;
        heapT<unsigned char> filtered;
    };
    // Held by pointer so that an entry stays put when the vector grows. The buffers live until the
    // slice is finished, as the backgrounds may point into them.
    std::vector<std::unique_ptr<OtherPlane>> others;
    auto otherPlane = [&](std::int64_t frame, int channel) -> const unsigned char* {
        if (frame < 0 || frame >= im.frameCount() || channel < 0 || channel >= C)
            return nullptr;
        // The frame being made is answered from the sources already filtered, before any search
        // through the other frames.
        if (frame == f)
            return from[std::size_t(channel)];
        // An entry is kept even when its pixels are null, so a plane that could not be read or
        // filtered is not tried again for each region.
        for (const auto& o : others)
            if (o->frame == frame && o->channel == channel)
                return o->pixels;
        auto o = std::make_unique<OtherPlane>(OtherPlane{frame, channel, nullptr, {}});
        o->pixels = static_cast<const unsigned char*>(im.frameData(frame, channel, 0, z));
        if (o->pixels && r.filterMode != 0) {
            if (o->filtered.allocate(bytes, false) != 0)
                o->pixels = nullptr;
            else {
                filterPlane(im, r, frame, channel, z, o->pixels, o->filtered.data());
                o->pixels = o->filtered.data();
            }
        }
        others.push_back(std::move(o));
        return others.back()->pixels;
    };
    // Backgrounds are looked up for each region separately, then applied to that region alone.
    for (std::int64_t j = 0; j < im.subImageCount(); ++j) {
        // A byte offset, as the pointers here are to bytes; unmixChannelsOfType gets it divided by
        // the pixel size, as a pixel index. One offset serves the channels together.
        const std::int64_t at = subImageOffset(im, f, 0, z, j);
        BioImage::UnmixingBackgrounds found;
        found.frame = f;
        found.z = z;
        found.region = j;
        found.channels = unmixed;
        std::copy(std::begin(sources), std::end(sources), std::begin(found.sources));
        // The callback returns the start of this region in the other plane, whereas found.sources
        // holds the starts of whole planes. It captures the loop's offset by reference and so must
        // be used within this pass.
        found.readPlane = [&](std::int64_t frame, int channel) -> const void* {
            const unsigned char* p = otherPlane(frame, channel);
            return p ? p + at : nullptr;
        };
        {
            std::lock_guard guard(job.backgroundLock);
            im.findUnmixingBackgrounds(found);
        }
        ChannelBackground background[3];
        for (int c = 0; c < 3; ++c)
            background[c] = ChannelBackground{found.plane[c], found.constant[c]};
        // The pixel count is widened to 64 bits before multiplying, so a large region does not
        // overflow the 32-bit sides.
        const vec2<std::int32_t> size = subImageSize(im, j);
        unmixChannelsOfType(im.pixelType_(), sources, destinations, at / bpp, background,
                            std::int64_t(size.x) * size.y, m);
    }
    return true;
}

// The stages of a processed plane, in order: the per-frame filter, the sliding
// mean or maximum over slices (or the depth or bleach scaling of the one
// plane), the row mirror, the masks, the rigid shift and rotation, the outlier
// removal and the row window. Each stage reads what the earlier ones wrote (a
// copy of it), or the stored plane when none wrote; out is never the stored
// plane. A plane that processing applies to but no stage writes is zeros.
// False when a working copy cannot be made.
bool produceStages(BioImage& im, const Param& r, std::int64_t f, int channel, std::int64_t z,
                   const unsigned char* stored, unsigned char* out)
{
    const std::int32_t type = im.pixelType_();
    const int bpp = im.bytesPerPixel();
    const std::int64_t bytes = r.frameBytes;
    const std::int64_t pixels = bytes / std::max(bpp, 1);
    const std::int64_t subs = im.subImageCount();
    auto offsetOf = [&](std::int64_t i) {
        return (im.frameOffset(f, channel, i, z) - im.frameOffset(f, channel, 0, z)) * bpp;
    };
    auto sizeOf = [&](std::int64_t i) {
        const rectT<int> rect = im.subRect(im.isTiled() ? 0 : i);
        return vec2<std::int32_t>{std::abs(rect.s.x), std::abs(rect.s.y)};
    };
    // Tells whether out holds a result yet. It decides what the next stage reads, and at the end
    // whether the plane has to be zeroed.
    bool written = false;
    heapT<unsigned char> copy;
    // What the next stage reads.
    auto input = [&]() -> const unsigned char* {
        // Until a stage has written, the stored plane itself is read without a copy. After that
        // the stage gets a copy of out, because it writes to out while still reading its
        // neighbours. The copy is overwritten by the next call, so a stage must not keep the
        // pointer.
        if (!written)
            return stored;
        if (copy.allocate(bytes, false) != 0)
            return nullptr;
        std::memcpy(copy.data(), out, std::size_t(bytes));
        return copy.data();
    };
    const std::int64_t window = std::min<std::int64_t>(im.planeCount - z, std::max(r.planeWindowA, r.planeWindowB));
    // The window length already includes the cut at the end of the stack, so the last slice is
    // never projected, whatever the setting.
    const bool project = window >= 2 && (r.planeWindowA >= 2 || r.planeWindowB >= 2);
    // The slices z .. z + n - 1 aligned on slice z by whole pixels, then combined.
    auto combine = [&](const std::vector<const void*>& sources) {
        const std::int64_t n = window;
        // Each slice is weighted by exp(slice / depth constant): with a constant of 10, slice 5
        // gets exp(0.5), about 1.65, and slice 6 about 1.82. The slice number counts from the
        // start of the stack, not of the window. A NaN constant is let through and not taken as
        // off.
        std::vector<float> weights;
        if (r.depth[0] != 0 || std::isnan(r.depth[0]))
            for (std::int64_t k = 0; k < n; ++k)
                weights.push_back(std::exp(float(z + k) / r.depth[0]));
        std::vector<std::int32_t> offsets;
        if (hasTranslation(im)) {
            const auto& state = im.bufferSet;
            const std::int64_t w0 = std::abs(im.subRect(0).s.x);
            bool any = false;
            for (std::int64_t k = 0; k < n; ++k) {
                const ShiftRotate* e = (im.frameCount() > 1 || im.planeCount >= 2) ? tableEntry(state.perFrame, f, z + k)
                                                                                   : nullptr;
                const ShiftRotate s = e ? *e : state.fixed;
                // The difference between a slice's shift and the request's, cut to whole pixels
                // and turned into an index step. With a width of 512, a slice shift of (3, 2)
                // against a request shift of (1, 0) gives 2 + 2 * 512 = 1026. The remaining shift
                // and the rotation follow in a later stage, on the combined plane.
                const std::int64_t o = std::int64_t(std::trunc(s.x - r.shift.x)) +
                                       std::int64_t(std::trunc(s.y - r.shift.y)) * w0;
                offsets.push_back(std::int32_t(o));
                any |= o != 0;
            }
            // When every offset is zero the list is dropped, and the kernel is told by a null
            // pointer that no alignment is needed.
            if (!any)
                offsets.clear();
        }
        frameWindowKernel(r.planeWindowA >= 2, type, sources.data(), out, std::uint64_t(pixels), n,
                          weights.empty() ? nullptr : weights.data(), offsets.empty() ? nullptr : offsets.data(),
                          r.depth[1]);
        written = true;
    };

    BioImage::DeformCorrectT& state = im.bufferSet;
    const bool joint = jointChannels(im, r);
    // A filter on a stack, or unmixing, is costly and is shared by overlapping windows: with a
    // window of 3, slices 4 and 5 both need slices 5 and 6. A filter on a single plane has no such
    // reuse and is handled in the other branch.
    if (joint || (im.planeCount >= 2 && r.filterMode != 0)) {
        // Through the plane cache: the slices of the window filtered (or the
        // channels unmixed) once, one job per slice, and kept for the windows
        // of the next slices.
        const std::int64_t n = std::max<std::int64_t>(window, 1);
        std::mutex backgroundLock;
        const SliceJob job{im, r, joint, backgroundLock};
        // The jobs do not report failure. The loop below asks for every slice again under the
        // lock, returns at once for those present, and is where a failed allocation is noticed.
        kv::dispatch::parallelFor(std::size_t(n), [&](std::size_t k) {
            std::lock_guard guard(state.planeBufsLock);
            produceSliceLocked(job, z + std::int64_t(k));
        });
        // Read back under the one lock; a slice that a request for another plane
        // has emptied in between is made again here.
        std::lock_guard guard(state.planeBufsLock);
        for (std::int64_t k = 0; k < n; ++k)
            if (!produceSliceLocked(job, z + k))
                return false;
        // For joint channels the loop above filled the slots of all channels; this picks the one
        // that was asked for.
        ImgBufT* slot = planeSlot(im, r, channel);
        if (!slot)
            return false;
        if (project) {
            std::vector<const void*> sources(std::size_t(window), nullptr);
            for (std::int64_t k = 0; k < window; ++k)
                sources[std::size_t(k)] = slot->planes.at(z + k)->data();
            combine(sources);
        } else {
            std::memcpy(out, slot->planes.at(z)->data(), std::size_t(bytes));
            written = true;
        }
    } else {
        {
            // The stored planes are enough on this path, so slices cached for earlier filtered or
            // unmixed requests are dropped and do not hold memory.
            std::lock_guard guard(state.planeBufsLock);
            state.perFrameEntries.clear();
        }
        if (project) {
            std::vector<const void*> sources(std::size_t(window), nullptr);
            for (std::int64_t k = 0; k < window; ++k)
                if (!(sources[std::size_t(k)] = im.frameData(f, channel, 0, z + k)))
                    return true;  // nothing to combine: the plane stays unwritten
            combine(sources);
        } else if (r.filterMode != 0) {
            filterPlane(im, r, f, channel, z, stored, out);
            written = true;
        }
    }
    // A projected plane had its depth weights applied in combine, so scaling here as well would
    // count them twice.
    if (window < 2) {
        double factor = 0, base = 0;
        bool scale = false;
        // Depth scaling takes precedence over bleach scaling; the two are not combined. With a
        // bleach time constant of 20, frame 10 is scaled by exp(0.5), about 1.65, about the
        // baseline, and frame 0 by 1.
        if (r.depth[0] != 0 || std::isnan(r.depth[0])) {
            factor = std::exp(double(z) / double(r.depth[0]));
            base = r.depth[1];
            scale = true;
        } else if (r.timeSeries[0] != 0 && im.frameCount() >= 1) {
            factor = std::exp(double(f) / double(r.timeSeries[0]));
            base = r.timeSeries[1];
            scale = true;
        }
        if (scale) {
            const unsigned char* in = input();
            if (!in)
                return false;
            // The result is merged with |= here and in later stages: a stage that reports no
            // output must not cancel what an earlier one wrote, or the plane would be zeroed at
            // the end.
            written |= scaleAboutBaseline(type, in, out, pixels, factor, base);
        }
    }
    if (r.flag == 1) {
        const unsigned char* in = input();
        if (!in)
            return false;
        for (std::int64_t i = 0; i < subs; ++i) {
            const vec2<std::int32_t> size = sizeOf(i);
            mirrorRows(in + offsetOf(i), out + offsetOf(i), size.x, size.y, bpp);
        }
        written = true;
    }
    // Regions without a mask are still copied. When no earlier stage has written, this copy is
    // what fills them in out.
    if (validateFrameMasks(im)) {
        const unsigned char* in = input();
        if (!in)
            return false;
        for (std::int64_t i = 0; i < subs; ++i) {
            const vec2<std::int32_t> size = sizeOf(i);
            const heapT<unsigned char>* mask = im.pixelMasks.at(i);
            copyMaskedSubImage(in + offsetOf(i), out + offsetOf(i), size.x, size.y, bpp, mask ? mask->data() : nullptr,
                               mask ? mask->count() : 0);
        }
        written = true;
    }
    // The shift of the request is used, not the table entry, because it already includes the
    // second channel's offset.
    const ShiftRotate& s = r.shift;
    if (hasTranslation(im) || s.x != 0 || s.y != 0 || s.angle != 0 || std::isnan(s.x) || std::isnan(s.y) ||
        std::isnan(s.angle)) {
        const unsigned char* in = input();
        if (!in)
            return false;
        for (std::int64_t i = 0; i < subs; ++i)
            written |= shiftRotateSubImage(type, in + offsetOf(i), out + offsetOf(i), im.subRect(i), s.x, s.y, s.angle);
    }
    // Runs after the shift and rotation, so the radius is measured in the corrected picture.
    if (r.channelInt > 0) {
        const unsigned char* in = input();
        if (!in)
            return false;
        for (std::int64_t i = 0; i < subs; ++i)
            written |= removeOutliersOfType(type, in + offsetOf(i), out + offsetOf(i), im.subRect(im.isTiled() ? 0 : i),
                                            r.channelInt, double(r.channelFloat));
    }
    if (r.lineAveraging >= 2) {
        const unsigned char* in = input();
        if (!in)
            return false;
        for (std::int64_t i = 0; i < subs; ++i)
            written |= rowWindowMeanOfType(type, in + offsetOf(i), out + offsetOf(i), im.subRect(im.isTiled() ? 0 : i),
                                           r.lineAveraging);
    }
    if (!written)
        std::memset(out, 0, std::size_t(bytes));
    return true;
}

} // namespace

// The usual form: the channel number doubles as the cache slot, so showing several channels in
// turn does not make them displace each other's planes.
const void* BioImage::correctedFramePixels(std::int64_t f, int channel, std::int64_t sub, std::int64_t z)
{
    return correctedFramePixels(f, channel, sub, z, channel, false, nullptr);
}

// Returns a pointer to the region inside either the stored plane or a cached copy, so the caller
// does not free it. A pointer into a cache entry lasts until that entry takes another request.
// Locks are taken in the order entry, plane, slice cache; listLock is held briefly around the list
// lookups and released before waiting on another lock.
const void* BioImage::correctedFramePixels(std::int64_t f, int channel, std::int64_t sub, std::int64_t z,
                                           std::int64_t cacheSlot, bool suppressFilterMode, ImgBufT* cacheEntry)
{
    // A negative slice stands for the one on display, held to the last slice of the stack.
    if (z < 0)
        z = std::min<std::int64_t>(planeCount - 1, currentZ);
    DeformCorrectT& state = bufferSet;
    unsigned char* stored = static_cast<unsigned char*>(frameData(f, channel, 0, z));
    if (!stored)
        return nullptr;
    const std::int64_t subOffset = (frameOffset(f, channel, sub, z) - frameOffset(f, channel, 0, z)) * bytesPerPixel();
    if (sub < 0 || sub >= subImageCount())
        return nullptr;
    if (correctionsDisabled())
        return stored + subOffset;
    ImgBufT* entry = cacheEntry;
    if (!entry) {
        std::lock_guard guard(state.listLock);
        // The main thread uses the entries numbered by slot, with a negative slot taken as 0.
        // Other threads get an entry of their own for each slot, so a background computation does
        // not throw out the plane on display.
        if (kv::dispatch::isMainThread()) {
            const std::int64_t slot = std::max<std::int64_t>(cacheSlot, 0);
            while (state.entries.count() <= slot)
                if (!state.entries.addNew())
                    return stored + subOffset;
            entry = state.entries.at(slot);
        } else {
            const auto key = std::make_pair(std::hash<std::thread::id>()(std::this_thread::get_id()), cacheSlot);
            std::unique_ptr<ImgBufT>& e = state.threadEntries[key];
            if (!e)
                e = std::make_unique<ImgBufT>();
            entry = e.get();
        }
    }
    // Held to the end of the call. Two callers that pass the same entry take turns, so neither
    // sees the key of one request beside the pixels of another.
    std::lock_guard entryGuard(entry->lock);

    // Sparse images: only the photon gate applies.
    if (fixedPixelCount > 0) {
        FlimImage* store = flimStore.get();
        // With the gate off the recorded limits are cleared and the stored pixels returned without
        // a copy.
        if (!store || !store->gateActive()) {
            entry->gate[0] = entry->gate[1] = 0;
            return stored + subOffset;
        }
        // On this path buffer 0 holds a gated copy of the whole image, all allocated frames, and
        // not one slice. One computation therefore serves every frame until the limits change.
        heapT<unsigned char>* buffer = entry->planes.count() > 0 ? entry->planes.at(0) : nullptr;
        const bool reuse = buffer && buffer->data() && entry->gate[0] == store->gateMin &&
                           entry->gate[1] == store->gateMax && !store->gateChanged;
        unsigned char* base = pixelBase();
        const std::int64_t total = pixelsForFrames(allocatedFrames);
        if (!reuse) {
            if (entry->planes.count() == 0 && !entry->planes.addNew())
                return stored + subOffset;
            buffer = entry->planes.at(0);
            if (buffer->allocate(total * bytesPerPixel(), true) != 0)
                return stored + subOffset;
            unsigned char* out = buffer->data();
            const std::int64_t gmin = store->gateMin, gmax = store->gateMax;
            visitPixels(pixelType_(), base, [&](auto* v) {
                using T = std::remove_const_t<std::remove_pointer_t<decltype(v)>>;
                T* o = reinterpret_cast<T*>(out);
                for (std::int64_t i = 0; i < total; ++i) {
                    const double value = double(v[i]);
                    // Zero, negative and NaN values become a count of 0, so the conversion to an
                    // integer is not given a negative or undefined value.
                    const std::int64_t count = value > 0 ? std::int64_t(value) : 0;
                    // The pixel index i runs over the whole image, which is why the loop starts at
                    // the image base and not at the requested frame.
                    o[i] = T(countGatedPhotons(*store, i, count, gmin, gmax));
                }
            });
            entry->gate[0] = store->gateMin;
            entry->gate[1] = store->gateMax;
            store->gateChanged = 0;
        }
        // The gated copy has the same layout as the stored pixels, so the byte distance of the
        // plane from the image base finds the same plane in the copy.
        return buffer->data() + (stored - base) + subOffset;
    }

    Param request;
    buildCorrectionRequest(request, *this, f, z, channel, suppressFilterMode ? 0 : displayFilter);
    if (!needsCorrection(*this, request, z))
        return stored + subOffset;
    std::mutex* planeLock;
    {
        std::lock_guard guard(state.listLock);
        // One lock for each slice number, made on demand. The mutexes are held by pointer, so one
        // stays at its address while the vector grows and can be locked after listLock is
        // released.
        while (std::int64_t(state.planeLocks.size()) <= z)
            state.planeLocks.push_back(std::make_unique<std::mutex>());
        planeLock = state.planeLocks[std::size_t(z)].get();
    }
    // Keeps two threads with different entries from producing the same slice number at the same
    // time; different slices may proceed side by side.
    std::lock_guard planeGuard(*planeLock);
    heapT<unsigned char>* plane = entry->planes.count() > z ? entry->planes.at(z) : nullptr;
    // A hit needs a valid, unchanged entry, an equal key and a buffer of the right size for this
    // slice. The key can match while the slice itself has not been made yet.
    if (!entry->changed && entry->valid && sameCorrectionRequest(*entry, request) && plane &&
        plane->count() == request.frameBytes)
        return plane->data() + subOffset;
    // Another request: the slices computed for the last one are dropped with it.
    if (!entry->valid || entry->changed || !sameCorrectionRequest(*entry, request))
        entry->planes.clear();
    // The entry is marked valid before its pixels exist. This holds because the entry's lock is
    // still held, and the failure paths below take the mark back.
    copyRequest(*entry, request);
    entry->valid = true;
    entry->changed = false;
    while (entry->planes.count() < planeCount)
        if (!entry->planes.addNew())
            return stored + subOffset;
    // Drops buffers of slices that no longer exist after the stack has become shorter.
    entry->planes.truncate(planeCount);
    plane = entry->planes.at(z);
    if (plane->allocate(request.frameBytes, false) != 0) {
        entry->valid = false;
        errorf("No memory for the processed frame %lld.", (long long)(f + 1));
        return nullptr;  // never the stored pixels as if they were processed
    }
    if (!produceStages(*this, request, f, channel, z, stored, plane->data())) {
        // The buffer may be half written at this point. Without clearing the mark, the next equal
        // request would find a plane of the right size and return it.
        entry->valid = false;
        errorf("No memory for the processed frame %lld.", (long long)(f + 1));
        return nullptr;
    }
    return plane->data() + subOffset;
}

// ---------------------------------------------------------------- the single-image correction in the header

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A count of zero also passes as a single image, since both tests are for at most one.
bool isSingleImage(const BioImage& im)
{
    return im.frameCount() <= 1 && im.planeCount <= 1;
}

// A shift in whole pixels held inside the 16-bit field (a larger one would come back with another sign).
std::int16_t headerShift(double v)
{
    // Tested apart because clamp does not remove a NaN, and converting one to an integer is
    // undefined. Other values lose their fraction towards zero: -3.7 becomes -3, and 40000 is held
    // at 32767.
    if (std::isnan(v))
        return 0;
    return std::int16_t(std::clamp(std::trunc(v), -32768.0, 32767.0));
}

} // namespace

// Stores the correction of a single image in three 16-bit fields of the record, which must be at
// least 868 bytes long. For a series or stack, or without an owner, the fields are written as
// zeros, so no old values remain; those images use writeShiftRotateBlock.
void BioImage::DeformCorrectT::writeDeformParamToHeader(std::uint8_t* record, bool native) const
{
    std::int16_t x = 0, y = 0;
    std::uint16_t a = 0;
    if (owner && isSingleImage(*owner)) {
        x = headerShift(fixed.x);
        y = headerShift(fixed.y);
        // The angle is brought into one positive turn and scaled to 65535. For -90 degrees, fmod
        // keeps the sign, adding a turn gives 4.7124, and 0.75 * 65535 is cut to 49151.
        double r = std::fmod(fixed.angle, kTwoPi);
        if (fixed.angle < 0)
            r += kTwoPi;
        const double units = std::trunc(r / kTwoPi * 65535);
        // An angle that is NaN or infinite is stored as 0, as it cannot be converted to an
        // integer.
        a = std::isfinite(units) ? std::uint16_t(std::int64_t(units) & 0xFFFF) : 0;
    }
    kv::store16(record + 770, std::uint16_t(x), native);
    kv::store16(record + 772, std::uint16_t(y), native);
    kv::store16(record + 866, a, native);
}

int BioImage::DeformCorrectT::readDeformParamFromHeader(const std::uint8_t* record, bool native)
{
    fixed.x = std::int16_t(kv::load16(record + 770, native));
    fixed.y = std::int16_t(kv::load16(record + 772, native));
    fixed.angle = double(kv::load16(record + 866, native)) * kTwoPi / 65535;
    return 0;
}

// ---------------------------------------------------------------- the correction table and block 3

bool BioImage::DeformCorrectT::hasShiftRotate() const
{
    // Without an owner there are no counts to tell which of the two storages applies, so the
    // answer is no.
    if (!owner)
        return false;
    // The table is there while it has storage (a cleared table keeps its size).
    if (owner->frameCount() > 1 || owner->planeCount >= 2)
        return perFrame.data() != nullptr;
    // A NaN component counts as a correction, so the request carries it to the shift stage, which
    // tests for NaN as well.
    return fixed.x != 0 || fixed.y != 0 || fixed.angle != 0 || std::isnan(fixed.x) || std::isnan(fixed.y) ||
           std::isnan(fixed.angle);
}

// Appends a block made of its data length, the number 3 and three 32-bit floats for each entry,
// all low byte first. Returns false with out untouched when there is no correction to save. Two
// frames of three slices give 6 entries and a length of 72; the eight leading bytes are not
// counted.
bool BioImage::DeformCorrectT::writeShiftRotateBlock(std::vector<std::uint8_t>& out) const
{
    if (!owner)
        return false;
    std::vector<ShiftRotate> entries;
    if (!isSingleImage(*owner)) {
        if (!perFrame.data())
            return false;
        // Table order is kept: the frames of slice 0, then those of slice 1, as
        // readShiftRotateBlock expects.
        entries.assign(perFrame.data(), perFrame.data() + perFrame.count());
    } else {
        if (!hasShiftRotate())
            return false;
        entries.push_back(fixed);
    }
    kv::appendLE32(out, std::uint32_t(entries.size() * 12));
    kv::appendLE32(out, 3);
    for (const ShiftRotate& e : entries)
        for (double v : {e.x, e.y, e.angle}) {
            // The values are narrowed to single precision, so what is read back may differ
            // slightly from the value in memory.
            const float f = float(v);
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            kv::appendLE32(out, bits);
        }
    return true;
}

// Reads the block's data, without the length and number before it, and tells its form from the
// length alone. Returns 0 on success; for null data or a length that fits no form it clears the
// correction and returns 256. The owner must be set, as its frame and slice counts decide which
// lengths fit.
int BioImage::DeformCorrectT::readShiftRotateBlock(const std::uint8_t* p, std::int64_t length, bool sameByteOrder)
{
    BioImage& im = *owner;
    const std::int64_t F = std::max<std::int64_t>(im.frameCount(), 1), Z = std::max<std::int64_t>(im.planeCount, 1);
    const bool single = isSingleImage(im);
    // The bytes are put together low byte first and then swapped on request, so the result does
    // not depend on the byte order of the host.
    auto u16 = [&](const std::uint8_t* at) {
        const std::uint16_t v = std::uint16_t(at[0] | at[1] << 8);
        return sameByteOrder ? v : std::uint16_t(v >> 8 | v << 8);
    };
    auto f32 = [&](const std::uint8_t* at) {
        std::uint32_t v = std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
                          std::uint32_t(at[3]) << 24;
        if (!sameByteOrder)
            v = (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
        float f;
        std::memcpy(&f, &v, 4);
        return double(f);
    };
    auto triple = [&](const std::uint8_t* at) { return ShiftRotate{f32(at), f32(at + 4), f32(at + 8)}; };
    // The six-byte form has two signed whole-pixel shifts and an unsigned angle in 65535ths of a
    // turn, the same units as the header fields.
    auto oldUnit = [&](const std::uint8_t* at) {
        return ShiftRotate{double(std::int16_t(u16(at))), double(std::int16_t(u16(at + 2))),
                           double(u16(at + 4)) * kTwoPi / 65535};
    };
    auto fail = [&] {
        clearImageBufferSet(*this);
        return 256;
    };
    if (!p || length < 0)
        return fail();
    // One triple goes into fixed before the image is looked at, so this length never reaches the
    // table forms below.
    if (length == 12) {
        fixed = triple(p);
        return 0;
    }
    if (length == 6 && single) {
        fixed = oldUnit(p);
        return 0;
    }
    if (single)
        return fail();
    // The length must be one of the table's forms before the table gets
    // memory: a block of another length sizes nothing.
    const bool everyEntry = length % 12 == 0 && (length / 12) % F == 0 && length / 12 / F == Z;
    // For 4 frames of 3 slices the accepted lengths are 144 bytes for every entry, 48 for a triple
    // per frame and 24 for the six-byte form per frame. A length of 0 fits none of them, as the
    // counts are at least 1.
    const bool perFrameTriple = length % 12 == 0 && length / 12 == F;
    const bool perFrameOld = length % 6 == 0 && length / 6 == F;
    if (!everyEntry && !perFrameTriple && !perFrameOld)
        return fail();
    matTb<ShiftRotate> table(F, Z, true);
    ShiftRotate* d = table.data();
    if (!d)
        return fail();
    if (everyEntry) {
        for (std::int64_t i = 0; i < Z * F; ++i)
            d[i] = triple(p + 12 * i);
    } else {
        // The per-frame forms hold no slices, so each frame's value is repeated down its column of
        // the table.
        for (std::int64_t f = 0; f < F; ++f) {
            const ShiftRotate e = perFrameTriple ? triple(p + 12 * f) : oldUnit(p + 6 * f);
            for (std::int64_t z = 0; z < Z; ++z)
                d[z * F + f] = e;
        }
    }
    // A table of zeros is replaced by an empty one. hasShiftRotate goes by storage alone, so
    // keeping it would send every plane through the correction for no change. A NaN counts as a
    // value and keeps the table.
    bool any = false;
    for (std::int64_t i = 0; i < Z * F && !any; ++i)
        any = !(d[i].x == 0 && d[i].y == 0 && d[i].angle == 0);
    perFrame = any ? std::move(table) : matTb<ShiftRotate>();
    setChangedFlags();
    return 0;
}

// ---------------------------------------------------------------- editing the rigid correction

BioImage::DeformCorrectT::ShiftRotate* BioImage::DeformCorrectT::currentEntry()
{
    BioImage& im = *owner;
    const std::int64_t F = im.frameCount(), Z = std::max<std::int64_t>(im.planeCount, 1);
    // Picks the place where an edit belongs and returns its address, so callers change the
    // correction directly. The slice is held within the stack, but a current frame outside the
    // table falls through to fixed.
    if (perFrame.data() && (F > 1 || Z > 1)) {
        const std::int64_t z = std::min<std::int64_t>(Z - 1, std::max<std::int64_t>(im.currentZ, 0));
        ShiftRotate* e = const_cast<ShiftRotate*>(tableEntry(perFrame, im.currentFrame, z));
        if (e)
            return e;
    }
    return &fixed;
}

// Sets the angle of the current entry and adjusts its shift to match the given centre. The angle
// is absolute, not a step from the old one; factor widens or narrows the snapping to quarter
// turns, and 0 leaves just the exact angles.
void BioImage::DeformCorrectT::rotateAboutViewCentre(double angle, double factor, vec2<double> centre,
                                                     unsigned modifiers)
{
    BioImage& im = *owner;
    const std::int64_t F = std::max<std::int64_t>(im.frameCount(), 1), Z = std::max<std::int64_t>(im.planeCount, 1);
    if (!perFrame.data()) {
        if (F > 1 || Z > 1)
            perFrame = matTb<ShiftRotate>(F, Z, true);
        else
            clearImageBufferSet(*this);
    }
    // Fetched after the table has been made, since without one currentEntry would return fixed.
    ShiftRotate* e = currentEntry();
    double D = std::fmod(angle, kTwoPi);
    if (!(angle >= 0))
        D += kTwoPi;
    // The tolerance is 2 degrees times factor, in radians.
    const double t = factor * 0.03490658503988659;
    // Despite the name this is a quarter turn, so the multiples below are 90, 180 and 270 degrees.
    // With factor 1, an angle of 1.56 is within 0.035 of 1.5708 and becomes exactly that.
    const double half = kTwoPi / 4;
    double snapped = D;
    if (D <= t || D >= kTwoPi - t)
        snapped = 0;
    else if (D >= half - t && D <= half + t)
        snapped = half;
    else if (D >= 2 * half - t && D <= 2 * half + t)
        snapped = 2 * half;
    else if (D >= 3 * half - t && D <= 3 * half + t)
        snapped = 3 * half;
    // The centre turned by the negative of the angle. The shift changes by the difference between
    // its new and old position, so shift minus P(angle) is the same before and after. With the
    // centre at (10, 0), going from 0 to 90 degrees moves P from (10, 0) to (0, -10) and adds -10
    // to both x and y.
    auto P = [&](double th) {
        return vec2<double>{centre.x * std::cos(th) + centre.y * std::sin(th),
                            -centre.x * std::sin(th) + centre.y * std::cos(th)};
    };
    const vec2<double> before = P(e->angle), after = P(snapped);
    e->x += after.x - before.x;
    e->y += after.y - before.y;
    double stored = std::fmod(snapped, kTwoPi);
    if (stored < 0)
        stored += kTwoPi;
    e->angle = stored;
    if (modifiers & kv::host::ModControl)
        return;  // this slice alone
    // The slices of the current frame get the same correction. An entry that is fixed has no table
    // column to copy to.
    if (e != &fixed)
        for (std::int64_t z = 0; z < Z; ++z)
            if (ShiftRotate* s = const_cast<ShiftRotate*>(tableEntry(perFrame, im.currentFrame, z)))
                *s = *e;
}

// Copies the current correction to other frames, in all their slices, then marks the caches
// changed and redraws. Command limits it to the frames after the current one, and Command with
// Option copies nothing but still refreshes; otherwise every frame is set.
void BioImage::DeformCorrectT::propagateShiftRotate(unsigned modifiers)
{
    BioImage& im = *owner;
    // Taken by value, because the loop may overwrite the entry it came from.
    const ShiftRotate source = *currentEntry();
    const std::int64_t F = std::max<std::int64_t>(im.frameCount(), 1), Z = std::max<std::int64_t>(im.planeCount, 1);
    const bool command = modifiers & kv::host::ModCommand, option = modifiers & kv::host::ModOption;
    std::int64_t from = 0, to = F;
    if (command && option)
        from = to = 0;
    else if (command)
        from = im.currentFrame + 1;
    for (std::int64_t f = from; f < to; ++f)
        for (std::int64_t z = 0; z < Z; ++z) {
            // Without a table every pass writes to fixed, which is harmless as the value is the
            // same.
            ShiftRotate* t = perFrame.data() ? const_cast<ShiftRotate*>(tableEntry(perFrame, f, z)) : &fixed;
            if (t)
                *t = source;
        }
    setChangedFlags();
    im.needsRender = 1;
    im.setNeedsDisplayInRect(nullptr);
    im.refreshAfterDataChange();
    im.setModified(true);
}

void BioImage::DeformCorrectT::setRotation(bool updateText, double angle)
{
    BioImage& im = *owner;
    // The centre of the visible area in image pixels.
    const windowRect v = im.visibleRect();
    std::int32_t panel = 0;
    // The view's centre is used so that the rotation turns about what the user is looking at, not
    // about the corner of the image.
    const vec2<double> p = im.viewPointToFramePoint(&panel, -1, v.o.x + v.s.x / 2, v.o.y + v.s.y / 2);
    // A binning of zero is taken as no binning, which avoids dividing by zero.
    const vec2<double> centre{im.binning.x ? p.x / im.binning.x : p.x, im.binning.y ? p.y / im.binning.y : p.y};
    // Read once and passed to both calls, so a key released in between cannot make them act on
    // different choices.
    const unsigned modifiers = kv::host::modifierFlags();
    rotateAboutViewCentre(angle, 1.0, centre, modifiers);
    propagateShiftRotate(modifiers);
    if (updateText)
        im.updateRotationField();
}

// Gives code outside this file the same request that correctedFramePixels would build, so a key
// made elsewhere matches the cached ones. Unlike there, a negative slice is not replaced by the
// current one.
BioImage::DeformCorrectT::Param BioImage::DeformCorrectT::requestFor(BioImage& im, std::int64_t f, int channel,
                                                                    std::int64_t z, bool suppressFilterMode)
{
    Param r;
    buildCorrectionRequest(r, im, f, z, channel, suppressFilterMode ? 0 : im.displayFilter);
    return r;
}

bool BioImage::DeformCorrectT::sameRequest(const Param& a, const Param& b)
{
    return sameCorrectionRequest(a, b);
}
