// The image document: construction, destruction and the small default operations.
#include "image/document/BioImage.h"
#include "image/document/ownFileElements.h"
#include "image/document/BioImageUtilDlg.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <optional>
#include <vector>
#include <unistd.h>

#include "foundation/MyTextEditWindow.h"
#include "foundation/alert.h"
#include "foundation/messageT.h"
#include "platform/dispatchSyncOrQueue.h"
#include "image/document/FlimHist.h"
#include "platform/alertHost.h"
#include "platform/byteOrder.h"
#include "foundation/stringf.h"
#include "platform/status.h"

// Null until a maker is installed. postConstruct consults it once per image, so images constructed
// before that have no companion.
std::unique_ptr<BioImage::OwnedPart> (*BioImage::makeOpenGLCompanion)(BioImage&) = nullptr;
bool BioImage::globalCompressOnSave = false;
bool BioImage::globalKeepOnReload = false;
std::uint32_t BioImage::globalKeepOptions = 0;
TimeFormatRecord BioImage::timeFormatSettings;
bool BioImage::timeDisplayOn = false;

int bytesPerPixelOfType(std::int64_t pixelType)
{
    static constexpr int table[9] = {0, 1, 2, 2, 2, 2, 4, 1, 4};  // by pixel type code
    // The range test guards the table index; a code outside the range answers 0 bytes.
    return pixelType >= kPixelU8 && pixelType <= kPixelS32 ? table[pixelType] : 0;
}

// ---------------------------------------------------------------- PixelFormat

vec2<std::int64_t> PixelFormat::tiledFrameSize() const
{
    const rectT<int> r = subRects.count() > 0 ? *subRects.at(0) : rectT<int>();
    // Overlaps are in unbinned pixels, so the tile size is multiplied by the binning before the
    // overlap is taken off: 4 tiles of 256 at binning 2 with overlap 32 give 4 * (512 - 32) =
    // 1920. The 64-bit casts keep large header values from overflowing an int.
    return {std::int64_t(tilesX) * (std::int64_t(binning.x) * r.s.x - overlapX),
            std::int64_t(tilesY) * (std::int64_t(binning.y) * r.s.y - overlapY)};
}

bool PixelFormat::frameFitsInt() const
{
    if (!isTiled())
        return true;
    const vec2<std::int64_t> s = tiledFrameSize();
    auto fits = [](std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    return fits(s.x) && fits(s.y);
}

rectT<int> PixelFormat::frameRect() const
{
    if (!isTiled())
        return sensorRect;
    // Sizes a header gives may multiply beyond an int: such a frame is refused
    // when read (frameFitsInt); here it is held at the largest size.
    const vec2<std::int64_t> s = tiledFrameSize();
    auto held = [](std::int64_t v) { return int(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
    return rectT<int>(0, 0, held(s.x), held(s.y));
}

// Takes and answers a rectangle in binned pixels, so the frame's edges are divided by the binning
// first, a zero binning counting as 1. The clipped edges stay fractional until the end: a frame
// 1001 wide at binning 2 ends at 500.5, and a rectangle from 400 to 600 comes out 100 wide.
rectT<int> PixelFormat::intersectRect(const rectT<int>& r) const
{
    const rectT<int> f = frameRect();
    const double bx = binning.x ? binning.x : 1, by = binning.y ? binning.y : 1;
    const double fl = f.left() / bx, fr = f.right() / bx, ft = f.top() / by, fb = f.bottom() / by;
    const double l = std::max<double>(r.left(), fl), rt = std::min<double>(r.right(), fr);
    const double t = std::max<double>(r.top(), ft), b = std::min<double>(r.bottom(), fb);
    // Without an overlap the answer has size zero, never a negative one.
    if (rt <= l || b <= t)
        return rectT<int>(int(l), int(t), 0, 0);
    return rectT<int>(int(l), int(t), int(rt - l), int(b - t));
}

int PixelFormat::setSubRect(const rectT<int>& r)
{
    // The old rectangles go even when the format then refuses a sub-rectangle, so after an error
    // the list is empty.
    subRects.clear();
    if (maxSubRects() <= 0)
        return kStatusError;
    subRects.appendCopy(intersectRect(r));
    return 0;
}

void PixelFormat::setGeometryFromRect(const rectT<int>& binned, const rectT<int>& unbinned, vec2<std::int32_t> bin)
{
    // Binning below 1 is raised to 1 because other methods divide by it.
    binning = vec2<std::int32_t>{bin.x > 0 ? bin.x : 1, bin.y > 0 ? bin.y : 1};
    tilesX = tilesY = 0;
    sensorRect = unbinned;
    subRects.clear();
    subRects.appendCopy(binned);
}

// Rescales the stored sub-rectangles from the old binning to the new, so that they go on covering
// about the same sensor area. With a zero component the binning is stored but the rectangles stay
// as they are, since the rescaling would divide by zero.
vec2<std::int32_t> PixelFormat::setBinning(vec2<std::int32_t> b)
{
    if (b.x == binning.x && b.y == binning.y)
        return binning;
    if (b.x != 0 && b.y != 0) {
        for (std::int64_t i = 0; i < subRects.count(); ++i) {
            rectT<int>* r = subRects.at(i);
            // Multiplying before dividing loses no more than the last remainder, yet changes do
            // not always undo: a width of 101 taken from binning 1 to 2 becomes 50, and back at 1
            // it is 100.
            r->o.x = r->o.x * binning.x / b.x;
            r->s.x = r->s.x * binning.x / b.x;
            r->o.y = r->o.y * binning.y / b.y;
            r->s.y = r->s.y * binning.y / b.y;
        }
    }
    binning = b;
    return binning;
}

std::int64_t PixelFormat::subImageCount() const
{
    if (isTiled())
        return std::int64_t(std::max(tilesX, 0)) * std::max(tilesY, 0);
    return subRects.count();
}

// Answers sub-rectangle n in binned pixels from one of three sources: a computed tile, a stored
// rectangle, or the whole sensor area when none is stored, whatever n is.
rectT<int> PixelFormat::subRect(std::int64_t n) const
{
    if (isTiled()) {
        rectT<int> r = subRects.count() > 0 ? *subRects.at(0) : rectT<int>();
        const int bx = binning.x ? binning.x : 1, by = binning.y ? binning.y : 1;
        // Tiles are numbered along a row first: with 4 columns, tile 5 is column 1 of row 1.
        const std::int64_t column = tilesX ? n % tilesX : 0, row = tilesX ? n / tilesX : 0;
        // The overlap is divided by the binning because the tile size is already binned: 256 wide
        // with overlap 32 at binning 2 gives a step of 240, so neighbouring tiles share 16 binned
        // pixels.
        return rectT<int>(int((r.s.x - overlapX / bx) * column), int((r.s.y - overlapY / by) * row), r.s.x, r.s.y);
    }
    if (subRects.count() > 0) {
        const rectT<int>* r = subRects.at(n);
        return r ? *r : rectT<int>();
    }
    const int bx = binning.x ? binning.x : 1, by = binning.y ? binning.y : 1;
    return rectT<int>(sensorRect.o.x / bx, sensorRect.o.y / by, sensorRect.s.x / bx, sensorRect.s.y / by);
}

int PixelFormat::subRectIndexAt(double x, double y) const
{
    const std::int64_t n = isTiled() ? std::int64_t(tilesX) * tilesY : subRects.count();
    // Searched from the last to the first, so where rectangles overlap the higher index wins.
    // Right and bottom edges count as inside, which gives a point on an edge shared by two
    // rectangles to the later one.
    for (std::int64_t k = n - 1; k >= 0; --k) {
        const rectT<int> r = subRect(k);
        if (x >= r.left() && x <= r.right() && y >= r.top() && y <= r.bottom())
            return int(k);
    }
    return -1;
}

rectT<int> PixelFormat::subRectInSensorPixels(std::int64_t n) const
{
    rectT<int> r = subRect(n);
    return rectT<int>(r.o.x * binning.x, r.o.y * binning.y, r.s.x * binning.x, r.s.y * binning.y);
}

// ---------------------------------------------------------------- Fura2Exp

int Fura2Exp::auxBitCount() const
{
    int n = 0;
    // Each of these flag bits adds one frame; bit 1 does not. Flags with bits 0, 1 and 2 set
    // therefore give 2.
    for (int bit : {0, 2, 3, 4})
        n += (expFlags >> bit) & 1;
    return n;
}

// Counts the frames that come before the data. An F2 frame at the start is counted only with a
// single wavelength.
int Fura2Exp::auxFrameCount() const
{
    return auxBitCount() + (firstF2 && wavelengthCount == 1 ? 1 : 0);
}

// Counts the frames before and after the data, so it exceeds auxFrameCount by one when a
// single-wavelength recording also ends with an F2 frame.
int Fura2Exp::nonDataFrameCount() const
{
    return auxBitCount() + (wavelengthCount == 1 ? (firstF2 ? 1 : 0) + (lastF2 ? 1 : 0) : 0);
}

std::int64_t Fura2Exp::setDataFrameCount(std::int64_t n)
{
    const int extra = nonDataFrameCount();
    // The total is set and the extras are taken off its answer again: 10 data frames with 2 extras
    // ask for 12. A negative n counts as 0, so the extras are kept.
    return setFrameCount(std::max<std::int64_t>(n, 0) + extra) - extra;
}

void Fura2Exp::setDarkFrame(bool on)
{
    expFlags = on ? (expFlags | expDark) : (expFlags & ~expDark);
}

void Fura2Exp::setLastRoiBackground(bool on)
{
    expFlags = on ? (expFlags | expLastRoiBackground) : (expFlags & ~expLastRoiBackground);
}

std::int32_t Fura2Exp::setChannelCount(std::int32_t n)
{
    wavelengthCount = std::max(n, 1);
    return wavelengthCount;
}

// ---------------------------------------------------------------- construction

void BioImage::DeformCorrectT::setChangedFlags()
{
    {
        std::lock_guard guard(listLock);
        for (std::int64_t i = 0; i < entries.count(); ++i)
            entries.at(i)->changed = true;
        // Taken while listLock is still held; code that needs both locks must take them in this
        // order, or two threads could wait for each other. Both are released before the F0 images
        // are dropped below.
        std::lock_guard planes(planeBufsLock);
        for (std::int64_t i = 0; i < perFrameEntries.count(); ++i) {
            refsT<ImgBufT>* l = perFrameEntries.at(i);
            for (std::int64_t j = 0; j < l->count(); ++j)
                l->at(j)->changed = true;
        }
        for (auto& [key, entry] : threadEntries)
            entry->changed = true;
    }
    // The F0 images are computed from the same pixels.
    if (owner)
        owner->dropF0Images();
}

BioImage::BioImage(std::int32_t type) : ElOp(6, 200), ImageBase(nullptr, std::uint32_t(type))
{
    // The display part points at the channel records, which exist only now.
    displayRange = &displayRanges[0];
    ImageBase::setPixelType(std::uint32_t(type), true);
    imagePixelType_ = type;
    ratioParams.image = this;
    scaleBar.owner = this;
    lengthMeasure.owner = this;
    channelHists.owner = this;
    overlayLink.owner = overlayLink2.owner = this;
    overlayLink.mode = -27;
    dataversion[0] = 6;
    dataversion[1] = 0;
    mode = 200;
    // Comes last because the companion maker gets a reference to this image and should find the
    // owners and types set.
    postConstruct();
}

// Starts as an empty image of type 1 and copies data only from a source that is loaded; a copy of
// an unloaded source stays in that initial state. The cast is needed because copyDataFrom takes a
// non-const image.
BioImage::BioImage(const BioImage& source) : BioImage(1)
{
    if (source.databuf_valid)
        copyDataFrom(const_cast<BioImage&>(source));
}

void BioImage::postConstruct()
{
    for (float& level : ratioLevels)
        level = 10.0f;
    fixedBackgroundOn = 0;
    for (std::uint8_t& on : channelSwitches)
        on = 1;
    // Appends the tags a list lacks, so tags already present keep their place and none is doubled.
    auto addTags = [](listT<long>& list, std::initializer_list<long> tags) {
        for (long t : tags) {
            bool present = false;
            for (std::int64_t i = 0; i < list.count() && !present; ++i)
                present = *list.at(i) == t;
            if (!present)
                list.appendCopy(t);
        }
    };
    addTags(topToolViewTags, {1, 2, 40, 14, 13, 5, 3, 4, 113});
    addTags(sideToolViewTags, {15, 9, 7, 8, 11, 10, 12, 111, 112});
    if (makeOpenGLCompanion)
        openGL = makeOpenGLCompanion(*this);
}

BioImage::~BioImage()
{
    // Windows that follow this image in time, or that it follows, let go of it.
    overlayLink2.owner = nullptr;
    breakTimeLinks(overlayLink2);
    overlayLink.owner = nullptr;
    breakOverlayLinks();
    BioImageUtilDlg::shared().dropImage(this);
    saveBackHeader(true);
    if (!applicationTerminating.load())
        broadcastToWindows(msgImageDestroyed, std::int64_t(reinterpret_cast<std::intptr_t>(this)));
    exportSubmenu.reset();
    // A child's window pointer may be stale once its liveness token has expired, so the token is
    // tested before the pointer is used.
    for (auto& [key, child] : childWindows)
        if (!child.alive.expired() && child.window)
            child.window->close();
    childWindows.clear();
    dependantParams = kv::Value();
    pendingArchive = kv::Value();
    eventCounter.reset();
    closing = true;
    // Waits for the loader before the companion and the members go away, since a running load may
    // still use them.
    waitForLoader();
    openGL.reset();
}

// On the main thread the job has run when this returns; from another thread it is only queued and
// runs later, so the caller must not count on its effect or let it hold references to locals.
void BioImage::onMainThread(std::function<void()> job)
{
    if (kv::dispatch::isMainThread()) {
        job();
        return;
    }
    // The token is captured beside the job because jobs here use this image; one whose image is
    // gone by the time the queue reaches it is dropped.
    kv::dispatch::async([alive = liveness(), job = std::move(job)] {
        if (!alive.expired())
            job();
    });
}

void BioImage::broadcastToWindows(std::int64_t code, std::int64_t arg1)
{
    auto deliver = [code, arg1] {
        // A window that left the list meanwhile is skipped.
        kv::host::forEachOpenWindow([code, arg1](kv::host::Window* w) {
            auto* c = dynamic_cast<windowControllerT*>(w->owner());
            if (!c || !c->windowt())
                return;
            // A fresh message for each window, so what one receiver writes into it does not reach
            // the next.
            messageT m;
            m.code = code;
            m.param1 = arg1;
            deliverMessage(c->windowt(), &m);
        });
    };
    // From a job of a parallel loop the main thread waits in, the delivery
    // follows once the loop is done: waiting for it there would never end.
    kv::dispatch::syncOrQueue(deliver);
}

// Raises the stop flag and blocks until the semaphore is free. The signal right after the wait
// gives the count back, so a second call, such as the one in the destructor, does not block
// forever.
void BioImage::waitForLoader()
{
    loaderStop = true;
    if (loaderSemaphore) {
        loaderSemaphore->wait();
        loaderSemaphore->signal();
    }
}

// ---------------------------------------------------------------- small operations

void BioImage::setLoaded(bool loaded)
{
    if (loaded == databuf_valid)
        return;
    ElOp::setLoaded(loaded);
    // A window has to show the newly loaded data, and as loading may end on another thread, the
    // update goes through the main thread. Unloading triggers no such update.
    if (loaded && hasController())
        onMainThread([this] { frameChanged(); });
}

int BioImage::paramFileLocation(ElOpFile& file, bool create)
{
    // An override location wins over the usual one, and create is then ignored.
    if (paramFileOverride.hasLocation()) {
        file = paramFileOverride;
        return 0;
    }
    return ElOp::paramFileLocation(file, create);
}

int BioImage::loadParamFile(const ElOpFile* file, int blockId)
{
    int st = ElOp::loadParamFile(file, blockId);
    if (st == 0) {
        // New parameters can change computed pixels, so the float frame is emptied and the buffers
        // are marked changed. A failed load leaves both alone.
        floatFrame.allocate(0, false);
        bufferSet.setChangedFlags();
    }
    return st;
}

void BioImage::setLastRoiBackground(bool on)
{
    Fura2Exp::setLastRoiBackground(on);
    // The last-region background excludes the fixed and the frame background. Switching it off
    // does not bring those back.
    if (on) {
        fixedBackgroundOn = 0;
        frameBackgroundOn = 0;
    }
}

double BioImage::backgroundValue(int n) const
{
    const double* v = backgroundValues.at(n);
    return n >= 0 && n < backgroundValues.count() && v ? *v : 0.0;
}

std::int64_t BioImage::regionValueCount(std::int64_t region) const
{
    // With a point list the values all belong to region 0, and other regions are empty.
    if (hasPointList())
        return region == 0 ? pointList.count() : 0;
    const rectT<int> r = subRect(region);
    // Sizes may be negative, hence the absolute values; the first factor is widened so that the
    // product is formed in 64 bits.
    return std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
}

// Tells whether a frame holds no data to compute from. The order is auxiliary frames, first F2,
// data, last F2: with one auxiliary frame, both F2 frames, one wavelength and 10 frames in all,
// frames 1 and 9 are refused, 2 to 8 pass, and frame 0 passes only if its component kind is 1.
bool BioImage::refusesComputedFrame(std::int64_t frame) const
{
    if (frame < 0 || frame >= frameCount_)
        return true;
    // A lone frame is accepted whatever the flags say.
    if (frameCount_ <= 1)
        return false;
    const std::int64_t aux = auxBitCount();
    if (frame < aux && componentKind(frame) != 1)
        return true;
    if (wavelengthCount == 1 && firstF2 && frame == aux)
        return true;
    return wavelengthCount == 1 && lastF2 && frame == frameCount_ - 1;
}

int BioImage::getRegionPixels(int displayMode, std::int64_t frame, std::int64_t region, int channelArg,
                              heapT<float>& out, const vec2<int>* point, float* replacement)
{
    // Set before the first exit, so the caller finds NaN here after an error too.
    if (replacement)
        *replacement = std::nanf("");
    if (region < 0 || region >= subImageCount() || refusesComputedFrame(frame))
        return kStatusError;
    const auto [num, den] = displayModeChannels(displayMode, channelArg);
    // Tested before the channel checks because a lifetime needs no denominator and no second
    // wavelength.
    if (ratioParams.ratioMode == 6)  // each pixel's lifetime, from its photons
        return flim::regionLifetimes(*this, frame, region, std::max(num, 0), out, point);
    if (num < 0 || den < 0 || wavelengthCount < 2)
        return kStatusError;
    const std::int64_t n = regionValueCount(region);
    std::int64_t at = 0;
    if (point) {
        const rectT<int> r = subRect(region);
        if (hasPointList()) {
            if (n == 0)
                return kStatusError;
        } else {
            if (point->x < 0 || point->y < 0 || point->x >= std::abs(r.s.x) || point->y >= std::abs(r.s.y))
                return kStatusError;
            // Row-major position: point (3, 2) in a region 100 wide is value 203.
            at = std::int64_t(point->y) * std::abs(r.s.x) + point->x;
        }
    }
    if (const std::int64_t st = out.allocate(point ? 1 : n, false))
        return int(st);
    // The current plane may lie beyond this image's planes, so it is held at the last one.
    const std::int64_t z = std::min<std::int64_t>(currentZ, planeCount - 1);
    const void* a = frameData(frame, num, region, z);
    const void* b = frameData(frame, den, region, z);
    float* o = out.data();
    // Missing data of either channel is not an error: the output is filled with zeros and the call
    // succeeds.
    if (!a || !b) {
        std::fill(o, o + out.count(), 0.0f);
        return 0;
    }
    visitPixels(pixelType_(), a, [&](const auto* x) {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(x)>>;
        // Both channels share the image's pixel type, so the type found for the numerator holds
        // for the denominator as well.
        const T* y = static_cast<const T*>(b);
        if (point) {
            const float d = float(y[at]);
            o[0] = d != 0 ? float(x[at]) / d : 0.0f;
            return;
        }
        for (std::int64_t i = 0; i < n; ++i) {
            // A zero denominator gives 0 instead of an infinity or NaN.
            const float d = float(y[i]);
            o[i] = d != 0 ? float(x[i]) / d : 0.0f;
        }
    });
    return 0;
}

double BioImage::timeUnitMs() const
{
    switch (sourceType) {
    case 9: return 33.3333333;
    case 16: return 0.01;
    case 18:
    case 19:
    case 20: return 0.1;
    case 21:
        if (hasPointList()) {
            float f;
            // Copied bytewise because the parameter block is raw bytes, where a float may lie
            // unaligned. A stored 250 gives a unit of 0.25 ms.
            std::memcpy(&f, acqParams + 36, 4);
            return f * 0.001;
        }
        return 1.0;
    case 22: return 0.001;
    default: return 1.0;
    }
}

std::int64_t BioImage::lineCount() const
{
    if (lineScanLines > 0)
        return std::int64_t(lineScanLines);
    return std::abs(subRect(0).s.y);
}

const char* BioImage::timeFormat() const
{
    // The decimals follow the time unit or the exposure, whichever needs fewer: a unit of 0.01 ms
    // with 200 ticks lasts 2 ms and shows one decimal, with 50 ticks it lasts 0.5 ms and shows
    // two.
    const double u = timeUnitMs(), ue = u * double(exposureTicks);
    if (u >= 1 || ue > 10)
        return "%.0f";
    if (u >= 0.1 || ue > 1)
        return "%.1f";
    if (u >= 0.01 || ue > 0.1)
        return "%.2f";
    return "%.3f";
}

bool BioImage::keepsParamsOnReload() const
{
    // the five item switches of the keep-on-reload menu: bits 12, 3, 4, 5, 6
    return globalKeepOnReload && (globalKeepOptions & ((1u << 12) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6)));
}

std::int64_t BioImage::currentElementIndex()
{
    if (sourceFormat == 0) {
        // the place of the element's record among the records of its file
        if (isElopFormatFile_ && fpos >= 0)
            if (const std::int64_t k = ownFileElementIndex(datafile, fpos); k >= 0)
                return k;
        // When no record is found in the file, the place comes from the data id number, less one
        // because the index counts from 0.
        return ownDataIdNumber() - 1;
    }
    if (sourceFormat == 3 || sourceFormat == 5)
        return 0;
    return -1;
}

std::int64_t BioImage::loadedFrameCount() const
{
    // A negative count means that no partial count is kept, and the full frame count is answered.
    // The acquire load lets a reader see the frame data written before a matching release store of
    // the count.
    const std::int64_t n = loadedFrames.load(std::memory_order_acquire);
    return n >= 0 ? n : frameCount_;
}

int BioImage::averageCountAt(std::int64_t frame) const
{
    if (isLineScan())
        return 1;
    auto [first, end] = dataFrameRange();
    if (frame < first || frame >= end)
        return 1;
    // The average is cut at the end of the data: with data frames 2 to 11 and an average of 4,
    // frame 10 averages 2 frames. A count below 1 is taken as 1.
    return int(std::min<std::int64_t>(std::max(1, averageCount), end - frame));
}

// Length of the plane or frame slider for n planes or frames; 0 when it is hidden.
double BioImage::sliderLength(std::int64_t n)
{
    if (n <= 10)
        return 0;
    // Grows from just above 40 at 11 items to 100 at 300, and stays there.
    return std::min(100.0, 40.0 + double(n - 10) * 60.0 / 290.0);
}

namespace {

// Shows or hides a slider of the tool panel and gives a shown one its length.
void fitSlider(kv::host::View* content, long tag, double length, bool vertical)
{
    kv::host::View* v = content ? content->viewWithTag(tag) : nullptr;
    if (!v)
        return;
    // A hidden slider keeps its former length; the length is set again when it is next shown.
    v->setHidden(length <= 0);
    if (length > 0) {
        kv::host::Rect f = v->frame();
        if (vertical)
            v->setFrameSize(f.w, length);
        else
            v->setFrameSize(length, f.h);
    }
}

} // namespace

double BioImage::toolPanelsHeight()
{
    // The slider is fitted before the base class measures the panel, which would otherwise work
    // with the old length.
    fitSlider(contentView(), 112, sliderLength(planeCount), true);
    return windowToolPanelT::toolPanelsHeight();
}

double BioImage::toolPanelsWidth()
{
    fitSlider(contentView(), 113, sliderLength(frameCount_), false);
    return windowToolPanelT::toolPanelsWidth();
}

void BioImage::setVisible(bool show)
{
    windowT::setVisible(show);
}

std::string BioImage::exportBaseName() const
{
    const std::string file = fileName();
    std::string name = title.empty() || title == file ? file : title;
    // A file name's extension, or one a title ends in: a dot followed by
    // letters and digits only ("zproj.tif rev" has none).
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0 && dot + 1 < name.size() &&
                                                std::all_of(name.begin() + std::ptrdiff_t(dot) + 1, name.end(),
                                                            [](unsigned char c) { return std::isalnum(c) != 0; }))
        name.resize(dot);
    // The cut above needs a dot after the first character and so cannot empty a name; this case
    // means that there is neither a title nor a file name.
    if (name.empty())
        name = title.empty() ? std::string("image") : title;
    return name;
}

std::string BioImage::exportFolder() const
{
    if (datafile.hasLocation() && !datafile.folder().empty())
        return datafile.folder();
    return derivedFromFolder;
}

windowT::pdfExportPlaceT BioImage::pdfExportPlace()
{
    // The window's name without its file's extension, in the folder its
    // other exports propose.
    return {exportFolder(), exportBaseName()};
}

// Finds a name that does not fall on a file shown in an open window. With cell.tif open, base
// "cell" and suffix ".tif" give "cell 2.tif", then "cell 3.tif" if that is open too. Files on disk
// that no window shows are not considered.
std::string BioImage::freeExportName(const std::string& folder, const std::string& base, const std::string& suffix)
{
    // The files the open windows were read from: images' data files and text windows' files.
    std::vector<ElOpFile> shown;
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i) {
        windowT* w = *all.at(i);
        if (auto* image = dynamic_cast<BioImage*>(w); image && image->datafile.hasLocation())
            shown.push_back(image->datafile);
        else if (auto* text = dynamic_cast<MyTextEditWindow*>(w))
            if (std::optional<std::string> p = text->file.pathString('/'); p && !p->empty())
                shown.emplace_back(*p);
    }
    auto taken = [&](const std::string& name) {
        // Without a folder there is no path to compare, so the first name is taken.
        if (folder.empty())
            return false;
        const ElOpFile candidate(folder + "/" + name);
        return std::any_of(shown.begin(), shown.end(), [&](const ElOpFile& f) { return f.isSameFile(candidate); });
    };
    std::string name = base + suffix;
    for (int n = 2; taken(name); ++n)
        name = base + " " + std::to_string(n) + suffix;
    return name;
}

std::string BioImage::fileLockSymbol() const
{
    const std::string& p = datafile.path();
    // A missing file would fail the access test as well, so existence is asked first and such a
    // file gets no symbol.
    if (!p.empty() && datafile.exists() && ::access(p.c_str(), W_OK) != 0)
        return "\xF0\x9F\x94\x93";  // open lock
    return std::string();
}

windowRect BioImage::displayRect()
{
    windowRect r{};
    if (subImageCount() == 0) {
        kv::host::View* v = contentView();
        if (v) {
            kv::host::Rect f = v->frame();
            r.s.x = f.w;
            r.s.y = f.h;
        }
        return r;
    }
    // The aspect scales the height only: zoom 200 with aspect 50 gives factors 2 and 1.
    const double sx = zoomPercent * 0.01, sy = zoomPercent * 0.0001 * aspectPercent;
    int l = 0, t = 0, rt = 0, b = 0;
    for (std::int64_t i = 0; i < subImageCount(); ++i) {
        rectT<int> s = subRect(i);
        if (i == 0) {
            l = s.left(), t = s.top(), rt = s.right(), b = s.bottom();
        } else {
            l = std::min(l, s.left()), t = std::min(t, s.top());
            rt = std::max(rt, s.right()), b = std::max(b, s.bottom());
        }
    }
    r.o.x = double(std::int64_t(l * sx));
    r.o.y = double(std::int64_t(t * sy));
    // Both edges are truncated and then subtracted, so that the size agrees with the pixel edges:
    // 3 to 10 at half size becomes 1 to 5, a width of 4, where truncating the scaled width would
    // give 3.
    r.s.x = double(std::int64_t(rt * sx)) - r.o.x;
    r.s.y = double(std::int64_t(b * sy)) - r.o.y;
    const int panels = displayChannelCount();
    // Several channels are shown one below the other, except in display mode 5.
    if (displayMode_ != 5 && panels > 1)
        r.s.y *= panels;
    return r;
}

int BioImage::confirmDiscard()
{
    if (!saveNeededFlag)
        return 0;
    // Save is the image's own Save command (its panel when it has no file of
    // its own); the image is kept unless that saved it.
    // A result opened without a title (the window shows the program's name) is
    // named "untitled" rather than left out of the question.
    const std::string& named = shownTitle.empty() ? title : shownTitle;
    const int st = askSaveBeforeDiscard(stringf("Discard %@?", named.empty() ? std::string("untitled") : named), [this] {
        messageT m;
        m.code = msgSave;
        m.param1 = kv::fourCharCode("keLv");
        const int saved = message(&m);
        // A save that reports success but leaves the flag set counts as cancelled, so the image is
        // kept.
        return saved != 0 ? saved : saveNeededFlag ? int(kStatusCancelled) : 0;
    });
    if (st == kStatusCancelled)
        return kStatusCancelled;
    // Cleared after either answer that lets the image go, so a later call does not ask again.
    saveNeededFlag = false;
    return 0;
}

void BioImage::adoptDependantParams()
{
    if (const kv::Value* v = pendingArchive.find("dependantParams"))
        dependantParams = *v;
    // The archive is dropped once its entry is taken. A second call finds nothing there and leaves
    // dependantParams as it is.
    pendingArchive = kv::Value();
}

std::string BioImage::dataIdText() const
{
    const std::string id = dataId();
    return id.empty() ? std::string() : "data id: " + id;
}

// ---------------------------------------------------------------- element navigation

int BioImage::gotoElement(std::int64_t n)
{
    if (sourceFormat != 0)
        return kStatusNotSupported;
    if (fpos < 0)
        return kStatusError;
    // Element 0 is reached without the segment list, so this works even where the list cannot be
    // built.
    if (n == 0)
        return reloadFromFile(0, 0, 1, 1);
    if (segmentList().size() < 2)
        rebuildSegmentList();
    if (segmentList().size() < 2)
        return kStatusError;
    // The reload takes a distance, not an index: from element 3 to element 7 it is 4.
    return reloadFromFile(1, n - currentElementIndex(), 1, 1);
}

// Direction 0 steps back and any other value, negative ones included, steps forward.
int BioImage::stepElement(int direction)
{
    const std::int64_t step = direction == 0 ? -1 : 1;
    if (sourceFormat != 0)
        return gotoElement(currentElementIndex() + step);
    // Remembered because a failed step may leave fpos elsewhere. The caller gets the status of the
    // step, not that of the reload that restores the old element.
    const std::int64_t position = fpos;
    const int st = reloadFromFile(1, step, 1, 1);
    if (st != 0) {
        // back to the element shown before
        fpos = position;
        header_overwritable = false;
        reloadFromFile(1, 0, 1, 1);
    }
    return st;
}

int BioImage::reloadElement()
{
    if (sourceFormat != 0)
        return gotoElement(currentElementIndex());
    if (fpos < 0)
        return kStatusNotSupported;
    return reloadFromFile(2, 0, 1, 1);
}

// ---------------------------------------------------------------- window-facing operations

int BioImage::appendToDataFile()
{
    // A data file that is named but not yet on disk is created first, and a failure to create it
    // ends the append.
    if (datafile.hasLocation() && !datafile.exists())
        if (int st = datafile.create(imageFileCreator, imageFileType))
            return st;
    return saveToDataFile(2);
}

int BioImage::appendDataPacket(fileT& target, std::int64_t firstFrame, std::int64_t lastFrame)
{
    const auto& writer = packetWriter();
    return writer ? writer(*this, target, firstFrame, lastFrame) : int(kStatusNotSupported);
}

// The slot is a local static, built on first use, so a writer can be assigned through the
// reference even during static initialisation. Until then appendDataPacket answers "not
// supported". niftiExporter and adRecordLookup work the same way.
std::function<int(BioImage&, fileT&, std::int64_t, std::int64_t)>& BioImage::packetWriter()
{
    static std::function<int(BioImage&, fileT&, std::int64_t, std::int64_t)> writer;
    return writer;
}

int BioImage::exportNiftiFile(const std::string* target, std::uint8_t* abortFlag, std::int32_t bin, bool niftiOne,
                              std::vector<std::string>* written, bool merge, bool maskOnly, bool maskOnEveryZ)
{
    const NiftiExporter& exporter = niftiExporter();
    if (!exporter)
        return int(kStatusNotSupported);
    return exporter(*this, target, abortFlag, bin, niftiOne, written, merge, maskOnly, maskOnEveryZ);
}

BioImage::NiftiExporter& BioImage::niftiExporter()
{
    static NiftiExporter exporter;
    return exporter;
}

AdDialogOffline* BioImage::linkedAdRecord(bool load)
{
    const std::string id = linkedAdId();
    const auto& lookup = adRecordLookup();
    // Null for an image without a linked id and while no lookup is installed.
    return id.empty() || !lookup ? nullptr : lookup(id, load);
}

std::function<AdDialogOffline*(const std::string&, bool)>& BioImage::adRecordLookup()
{
    static std::function<AdDialogOffline*(const std::string&, bool)> lookup;
    return lookup;
}

void BioImage::setFile(const ElOpFile& f)
{
    ElOp::setFile(f);
}

int BioImage::saveAs(ElOpFile& file, bool selectPrompt, bool* compress, int* jpegQuality)
{
    // Without a quality from the caller the image's own setting is used, and a successful save
    // stores the value back, as the save may have changed it.
    int* quality = jpegQuality ? jpegQuality : jpegQualityRef();
    const int st = ElOp::saveAs(file, selectPrompt, compress, quality);
    if (st == 0 && quality)
        setJpegQuality(*quality);
    return st;
}

void BioImage::setNeedsDisplayInRect(const windowRect* r)
{
    const bool whole = r == nullptr;
    // Copied because the job may run after the caller's rectangle is gone. The controller is
    // tested inside the job for the same reason: the window may have closed by then.
    const windowRect rect = r ? *r : windowRect();
    onMainThread([this, whole, rect] {
        if (hasController())
            windowT::invalidate(whole ? nullptr : &rect);
    });
}

int BioImage::message(messageT* m)
{
    // The program ends: an image never saved, or changed since, asks once
    // more (a quit's Don't Save or Save left nothing unsaved).
    if (m && m->code == msgTerminating && window())
        confirmDiscard();
    // The image's own handler goes first; the tool-panel base sees just the messages it reports as
    // not supported.
    const int st = handleMessage(m);
    return st == kStatusNotSupported ? windowToolPanelT::message(m) : st;
}

std::optional<std::string> BioImage::currentTimeText()
{
    // A time is shown only for loaded data of at least two frames, with the display switched on.
    if (!timeDisplayOn || frameCount_ < 2 || !databuf_valid)
        return std::nullopt;
    return formatTimeText(timeFormatSettings, timeOfFrame(currentFrame));
}
