/*
 * Joins a camera to the base image: it keeps exposure and frame interval in step, moves camera
 * values in and out of the header record, manages frame memory, fits regions to the sensor and
 * runs one grab. The device is reached through virtual hooks, whose nonzero status codes go back
 * to the caller. Allocating and releasing frames first wait on grabSemaphore, while grabFrame
 * holds transferLock for the readout alone. The timing methods share exposureTicks, the stored
 * interval and headerBit0Flag, which decides whether the interval follows the exposure.
 */
#include "image/live/BioImageOnline.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <chrono>
#include <cmath>
#include <cstring>

// BioImage is a virtual base, so BioImage(2) takes effect only when this class is the most derived
// one; a class derived from it initialises the base itself. filterDrive is still empty here, so
// channelsInOneExposure answers false during both setter calls.
BioImageOnline::BioImageOnline() : BioImage(2), deviceParams_(std::make_unique<DeviceCommonParams>())
{
    setExposureTicks(100);
    setFrameIntervalTicks(100);
}

void BioImageOnline::setNeedsDisplayInRect(const windowRect* r)
{
    BioImage::setNeedsDisplayInRect(r);
    if (invalImageView)
        invalImageView();
}

int BioImageOnline::handleLiveImageMessage(messageT* m)
{
    if (!m)
        return 270;
    const int st = handleCameraMessage(m->code, m->param1);
    if (st != 270 || m->code == 30009)
        return st;
    return handleMessage(m);
}

int BioImageOnline::restoreGainOffset()
{
    std::uint16_t word;
    float g, o;
    std::memcpy(&word, acqParams + 88, 2);
    std::memcpy(&g, acqParams + 92, 4);
    std::memcpy(&o, acqParams + 96, 4);
    deviceParams().gain = g;
    // Bits 1 and 4, which storeGainOffset writes from hasGain and hasOffset, are not read back. A
    // word of 10 (2 + 8) turns both automatic switches on and both header switches off.
    setGainAutomatic(word & 2);
    deviceParams().offset = o;
    offsetAuto = (word & 8) != 0;
    headerSwitch4 = (word & 16) != 0;
    headerSwitch5 = (word & 32) != 0;
    return 0;
}

int BioImageOnline::storeGainOffset()
{
    const std::uint16_t word = std::uint16_t((hasGain() ? 1 : 0) | (gainAutomatic() ? 2 : 0) | (hasOffset() ? 4 : 0) |
                                             (offsetAutomatic() ? 8 : 0) | (headerSwitch4 ? 16 : 0) |
                                             (headerSwitch5 ? 32 : 0));
    const float g = float(gain()), o = float(offset());
    std::memcpy(acqParams + 88, &word, 2);
    std::memcpy(acqParams + 92, &g, 4);
    std::memcpy(acqParams + 96, &o, 4);
    return 0;
}

namespace {

std::int32_t readI32(const std::uint8_t* p, bool hostOrder)
{
    std::uint32_t v;
    // Without host order the bytes are big-endian on every machine: 100 is stored as 0, 0, 0, 100.
    if (hostOrder)
        std::memcpy(&v, p, 4);
    else
        v = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    return std::int32_t(v);
}

void writeI32(std::uint8_t* p, std::int32_t value, bool hostOrder)
{
    const std::uint32_t v = std::uint32_t(value);
    if (hostOrder) {
        std::memcpy(p, &v, 4);
        return;
    }
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

} // namespace

void BioImageOnline::packCameraBlock(std::uint8_t* block, bool hostOrder)
{
    writeI32(block, cameraTypeCode(), hostOrder);
    // Clearing starts behind the four bytes of the type code, and the driver writes last, so
    // neither is wiped.
    std::memset(block + 4, 0, cameraBlockSize - 4);
    cameraParamsToHeader(block);
}

int BioImageOnline::unpackHeader(const std::uint8_t* header, bool paramsOnly, bool hostOrder, const void* target)
{
    if (!header)
        return 256;
    if (readI32(header + cameraBlockAt, hostOrder) != cameraTypeCode())
        return 256;
    int st = unpackImageHeader(header, paramsOnly, hostOrder);
    if (st == 0 && hostOrder && !target)
        st = cameraParamsFromHeader(header + cameraBlockAt);
    return st;
}

void BioImageOnline::packHeader(std::uint8_t* header, bool hostOrder)
{
    if (!header)
        return;
    packImageHeader(header, hostOrder);
    // Packed after the image's part, because the block lies inside the same record and must have
    // the last word on its bytes.
    packCameraBlock(header + cameraBlockAt, hostOrder);
}

int BioImageOnline::allocateFrameBuffer()
{
    // Waits until the present holder of the semaphore has let go, then returns it at once; it is
    // not held during the allocation.
    grabSemaphore.wait();
    grabSemaphore.signal();
    const int st = allocateData();
    // A new buffer comes cleared (and stays out of resident memory until a
    // frame is written); a kept one still holds the last frames.
    if (st == 0 && elopDatabuf.data() && bufferKeptByAllocation)
        std::memset(elopDatabuf.data(), 0, std::size_t(elopDatabuf.count()));
    stateBytes[0] = 0;
    return st;
}

void BioImageOnline::releaseFrameBuffers()
{
    grabSemaphore.wait();
    grabSemaphore.signal();
    // The count drops to 0 before the memory goes, so loadedFrameCount no longer promises frames
    // that are being released.
    acquiredFrames.store(0);
    std::memset(afterAcquired, 0, sizeof afterAcquired);
    releaseData();
    for (heapT<unsigned char>& b : cameraBuffers)
        b.allocate(0, false);
    parameters = kv::Value();
}

std::int32_t BioImageOnline::setChannelCount(std::int32_t n)
{
    if (n > 1 && !channelsInOneExposure(n))
        setHeaderBit0Flag(false);  // several exposures a frame: the timing no longer follows the exposure
    return BioImage::setChannelCount(n);
}

int BioImageOnline::sizeFrameBuffer(heapT<unsigned char>& buffer) const
{
    return int(buffer.allocate(pixelsPerFrame() * bytesPerPixel(), true));
}

vec2<std::int32_t> BioImageOnline::setBinning(vec2<std::int32_t> b)
{
    const vec2<std::int32_t> old = binning;
    if (b.x < 1)
        b.x = 1;
    if (b.y < 1)
        b.y = 1;
    if (b.x == old.x && b.y == old.y)
        return old;
    binning = b;
    // Sub-rectangles are kept in binned pixels, so they are rescaled to cover the same sensor
    // area. Multiplying first limits the rounding loss to one division: from binning 1 to 2 a
    // width of 101 becomes 50, and going back gives 100.
    for (std::int64_t i = 0; i < subRects.count(); ++i) {
        rectT<int>& r = *subRects.at(i);
        r.o.x = r.o.x * old.x / b.x;
        r.s.x = r.s.x * old.x / b.x;
        r.o.y = r.o.y * old.y / b.y;
        r.s.y = r.s.y * old.y / b.y;
    }
    return binning;
}

namespace {

rectT<int> intersect(const rectT<int>& a, const rectT<int>& b)
{
    const int l = std::max(a.o.x, b.o.x), t = std::max(a.o.y, b.o.y);
    const int r = std::min(a.o.x + a.s.x, b.o.x + b.s.x), bt = std::min(a.o.y + a.s.y, b.o.y + b.s.y);
    // Rectangles that merely touch at an edge count as not overlapping.
    if (r <= l || bt <= t)
        return rectT<int>(0, 0, 0, 0);
    return rectT<int>(l, t, r - l, bt - t);
}

} // namespace

rectT<int> BioImageOnline::clipToSensor(const rectT<int>& r) const
{
    const rectT<int> frame = frameRect();
    const rectT<int> i = intersect(r, frame);
    // A region wholly off the sensor selects the full frame, so the result is not empty as long as
    // the frame is not.
    return i.s.x > 0 && i.s.y > 0 ? i : frame;
}

// Takes and returns binned pixels, but clips through clipToSensor in sensor pixels so that a
// driver's override applies. With a frame 1001 wide at binning 2, the binned width is 500; a
// request from 400 to 600 is cut to 400 to 500, clipped as 800 to 1000 and returned as 400, width
// 100. A request without overlap comes back as the whole binned frame.
rectT<int> BioImageOnline::intersectRect(const rectT<int>& r) const
{
    const rectT<int> f = frameRect();
    const rectT<int> binned(f.o.x / binning.x, f.o.y / binning.y, f.s.x / binning.x, f.s.y / binning.y);
    rectT<int> i = intersect(binned, r);
    i = clipToSensor(rectT<int>(i.o.x * binning.x, i.o.y * binning.y, i.s.x * binning.x, i.s.y * binning.y));
    return rectT<int>(i.o.x / binning.x, i.o.y / binning.y, i.s.x / binning.x, i.s.y / binning.y);
}

std::int64_t BioImageOnline::frameIntervalTicks() const
{
    if (!headerBit0Flag)
        return BioImage::frameIntervalTicks;
    return exposureTicks * exposuresPerFrame() * planeCount;
}

void BioImageOnline::setExposureTicks(std::int64_t n)
{
    exposureTicks = std::max<std::int64_t>(n, 1);
    if (headerBit0Flag) {
        const std::int64_t m = channelsInOneExposure(50) ? 1 : wavelengthCount;
        // The interval is only ever raised here: with three wavelengths exposed one by one, 100
        // ticks need at least 300, and a longer interval stays.
        BioImage::frameIntervalTicks = std::max(BioImage::frameIntervalTicks, exposureTicks * m);
    }
}

void BioImageOnline::setFrameIntervalTicks(std::int64_t n)
{
    std::int64_t e = wavelengthCount;
    if (wavelengthCount > 1 && channelsInOneExposure(50))
        e -= 1;
    if (e < 1)
        e = 1;
    if (headerBit0Flag) {
        // The exposure is rounded down and the interval rebuilt from it, so that the two agree:
        // 1000 ticks over 3 exposures give 333 and an interval of 999.
        exposureTicks = std::max<std::int64_t>(1, n / e);
        n = e * exposureTicks;
    }
    BioImage::frameIntervalTicks = n;
}

int BioImageOnline::averageCountAt(std::int64_t frame) const
{
    if (isLineScan() || isAuxiliaryFrame(frame))
        return 1;
    auto [first, end] = dataFrameRange();
    const std::int64_t regularLeft = end - frame, acquiredLeft = acquiredFrames.load() - frame;
    // The average may reach neither past the data range nor past the frames acquired so far. With
    // a count of 8, frame 50, an end of 100 and 53 frames acquired, it covers 3.
    const std::int64_t n = std::min({std::int64_t(std::max(averageCount, 1)), regularLeft, acquiredLeft});
    return int(std::max<std::int64_t>(n, 1));
}

int BioImageOnline::measureFrameTime()
{
    // Reset first, so a failed measurement leaves -1 instead of an earlier time.
    frameTimeUs = -1;
    heapT<unsigned char> buffer;
    if (int st = sizeFrameBuffer(buffer))
        return st;
    return snapInto(buffer);
}

int BioImageOnline::startSnap()
{
    const int st = deviceStart(0, 1.0);
    if (st == 0)
        started = true;
    stateWord = 0;
    return st;
}

int BioImageOnline::grabFrame()
{
    if (int st = deviceArm())
        return st;
    // The exposure's own length and the readout limit: past them the grab ends
    // with 268. Between polls of a busy device the time is given away.
    using clock = std::chrono::steady_clock;
    // With 100 ticks of 1 ms and the default readout limit this is 0.1 + 10 = 10.1 seconds. A
    // negative time unit counts as 0.
    const double limit = double(exposureTicks) * std::max(timeUnitMs(), 0.0) * 0.001 + readoutLimitSeconds();
    const clock::time_point deadline =
        clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(limit));
    bool busy = true;
    for (;;) {
        // Polling comes before the deadline check, so a frame that is ready when the limit passes
        // is still read.
        if (int st = pollFrame(busy))
            return st;
        if (!busy)
            break;
        if (clock::now() >= deadline)
            return 268;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // Locked only now, so other users of the lock are not held up during the exposure.
    std::lock_guard<std::mutex> g(transferLock);
    return readFrame();
}

int BioImageOnline::moveToPlane(std::int64_t plane)
{
    if (!zDrive || !zDrive->moveTo)
        return 270;
    const ZDrive& z = *zDrive;
    // Written as a negated comparison so that a step that is not a number is refused along with
    // zero and negative ones.
    if (!std::isfinite(z.start) || !std::isfinite(z.end) || !(z.step > 0))
        return 256;  // a position that is not a number: the drive stays
    // The planes are spread evenly with the last one on the end, so the real spacing can exceed
    // the step: 0 to 10 with step 3 gives 4 planes at 0, 3.33, 6.67 and 10.
    const std::int64_t n = std::int64_t(std::floor(std::abs(z.end - z.start) / z.step)) + 1;
    float position = float(n < 2 ? z.start : z.start + double(plane) * (z.end - z.start) / double(n - 1));
    // The sign changes before the offset is added, so the offset itself is not inverted.
    if (z.inverted)
        position = -position;
    position += float(z.offset);
    // Catches a bad offset and a sum too large for a float.
    if (!std::isfinite(position))
        return 256;
    return z.moveTo(position);
}

void BioImageOnline::setParameter(const std::string& key, const kv::Value& value)
{
    if (value.isNull())
        return;
    // The first value set after releaseFrameBuffers finds no dictionary and creates one.
    if (parameters.type() != kv::Value::Type::Dictionary)
        parameters = kv::Value::dictionary();
    parameters.set(key, value);
}

void machTimeNow(MachTimer& timer)
{
    timer.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    timer.second = 0;
}

void releaseSemaphore(std::unique_ptr<kv::dispatch::Semaphore>& holder)
{
    if (!holder)
        return;
    // Signal until a signal is no longer taken by a waiter.
    for (int i = 0; i < 1000; ++i) {
        holder->signal();
        if (holder->waitFor(std::chrono::milliseconds(0)))
            break;
    }
    holder.reset();
}
