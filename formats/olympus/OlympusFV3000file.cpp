/*
 * Reads an Olympus .oir recording on the calling thread, checks its sizes, shapes the image and
 * then lets a load fill the planes. That load and the caller run side by side and share the
 * atomics loadedFrames, planeError and the setupDone flag. Frames are counted as loaded in time
 * order, whatever order their tasks end in. Display ranges, colour tables and parameters are set
 * after the load has been started, and no redraw is asked for until they are done.
 */
#include "formats/olympus/OlympusFV3000file.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "containers/clampedCast.h"
#include "formats/tiffBackgroundLoad.h"
#include "image/lut/ColorLut.h"
#include "platform/dispatch.h"

// BioImage is a virtual base, so this most derived class constructs it itself. The pixel type
// given here is provisional: loadOirFile passes the one that fits the recording to setupFormat.
OlympusFV3000file::OlympusFV3000file() : BioImage(kPixelU8), BioImageExternalFormat(kPixelU8)
{
    sourceFormat = formatCode;
}

// The load's tasks write into the image: they end before it goes.
OlympusFV3000file::~OlympusFV3000file() { waitForLoader(); }

std::string OlympusFV3000file::acquisitionSettingsText(bool, const std::string& separator) const
{
    if (!oirFile)
        return std::string();
    std::string s = "Olympus FV3000";
    for (const auto& c : oirFile->channels) {
        const std::string part = oirFile->channelText(*c, separator);
        if (!part.empty())
            s += separator + part;
    }
    return s;
}

namespace {

// The display range of a channel from a frame: the rule of the loader.
void fitChannel(BioImage& image, std::int64_t frame, int c)
{
    double lo = 0, hi = 0;
    if (!image.minMaxOfFrame(frame, c, 0, lo, hi))
        return;
    if (lo > hi)
        std::swap(lo, hi);
    DisplayRangeRecord& r = image.displayRanges[c];
    r.dispMin = lo;
    r.dispMax = hi;
    // A flat frame would give a display range without width, so it is widened by one: 7 becomes 7
    // to 8, or 6 to 7 when the old rangeMax is 7. The test needs that old value, so rangeMin and
    // rangeMax are written last.
    if (lo == hi) {
        if (hi == r.rangeMax)
            r.dispMin = lo - 1;
        else
            r.dispMax = hi + 1;
    }
    r.rangeMin = lo;
    r.rangeMax = hi;
}

double monotonicSeconds()
{
    // The steady clock does not jump when the system time is set, so differences between two calls
    // can be relied on.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int OlympusFV3000file::loadOirFile(const std::string& path, const ElOpFile* parameterFile)
{
    if (!oirFile)
        oirFile = std::make_unique<OIRformatFile>();
    setFilePath(path);
    if (const kvStatus st = oirFile->readFileSet(path))
        return int(st);
    const OIRformatFile& m = *oirFile;
    exp_time = std::int32_t(std::uint32_t(m.creationTime));
    exp_time_subsec = std::uint16_t(m.creationFraction);
    const std::string stem = std::filesystem::path(path).stem().string();
    std::snprintf(data_id, sizeof data_id, "%s", dataIdString(stem.c_str(), true).c_str());

    // The sizes the XML gives must describe an image that the file's blocks can fill.
    const std::int64_t X = m.axisX.size, Y = m.axisY.size, C = m.axisC.size, T = m.axisT.size,
                       Z = std::max(m.axisZ.size, 1);
    // Without the fragment that gives the sample depth the file has lost its
    // description: it is cut (the fragments follow the pixel blocks) or damaged.
    if (m.bitCounts == 0)
        return int(errorf("The recording \"%@\" is cut or damaged: the description of its image is missing.", path));
    if (m.bitCounts < 1 || m.bitCounts > 16)
        return int(errorf("The recording \"%@\" has samples of %d bits, which are not supported.", path,
                          m.bitCounts));
    // With X and Y at most 0x7FFFFFFF their product stays below 2^62, so the plane size below
    // still fits 64 bits when doubled.
    if (X < 1 || Y < 1 || C < 1 || T < 1 || X > 0x7FFFFFFF || Y > 0x7FFFFFFF || C > maxChannels)
        return int(errorf("The recording \"%@\" holds no image.", path));
    std::int64_t blockBytes = 0;
    for (const auto& [name, block] : m.pixelBlocks)
        blockBytes += block.length;
    const std::int64_t planeBytes = X * Y * m.bytesPerSample();
    // One plane may not exceed all blocks together, nor the whole image four times their bytes.
    // Planes of 512 x 512 two-byte samples take 524288 bytes, so 100 of them need blocks of at
    // least 13107200. The total is formed in double, where it cannot wrap.
    if (planeBytes > blockBytes || double(planeBytes) * double(C * Z * T) > 4.0 * double(blockBytes))
        return int(errorf("The recording \"%@\" is smaller than the image it describes.", path));

    // Exactly 8 bits give one-byte pixels; every other accepted depth, such as 12, is held in 16.
    const std::uint32_t type = m.bitCounts == 8 ? kPixelU8 : kPixelU16;
    if (m.pixelSizeX > 0) {
        scaleBar.pixelSizeUm = float(m.pixelSizeX);
        if (m.pixelSizeY > 0)
            pixelAspectRatio = m.pixelSizeY / m.pixelSizeX;
    }
    if (m.axisZ.step > 0)
        zStepUm = float(m.axisZ.step);
    currentZ = std::clamp<std::int64_t>(currentZ, 0, Z - 1);
    setFrameIntervalTicks(clampedCast<std::int64_t>(float(m.axisT.step) / timeUnitMs()));
    if (const int st = setupFormat({1, 1}, type, std::int32_t(X), std::int32_t(Y), std::int32_t(C), T,
                                   std::int32_t(Z)))
        return st;

    // The planes, one task per (t, z), channels in order within a task.
    planeError = 0;
    const PlaneTargets targets = PlaneTargets::of(*this);
    // The flag is shared by pointer because the load may still run when this function has returned
    // and its locals are gone.
    auto setupDone = std::make_shared<std::atomic<bool>>(false);
    startPlaneLoad(*this, [this, targets, setupDone] {
        const std::int64_t frames = targets.frames, planes = targets.zPlanes, chans = targets.channels;
        std::vector<std::atomic<std::int64_t>> done(std::size_t(std::max<std::int64_t>(frames, 1)));
        std::atomic<double> lastRefresh{monotonicSeconds()};
        kv::dispatch::parallelFor(std::size_t(frames * planes), [&](std::size_t task) {
            // With 5 planes, task 13 is t = 2, z = 3.
            const std::int64_t t = std::int64_t(task) / planes, z = std::int64_t(task) % planes;
            for (std::int64_t c = 0; c < chans && planeError.load() == 0 && !planeLoadStopped(*this); ++c) {
                unsigned char* dst = targets.plane(t, c, z);
                // Channels run fastest, then z, then t: with 3 planes and 2 channels, t = 2, z =
                // 1, c = 1 is plane 15.
                const kvStatus st = dst ? oirFile->readPlane((t * planes + z) * chans + c, dst) : kStatusError;
                if (st != 0) {
                    int none = 0;
                    // The exchange succeeds only while the value is 0, so the first error stays.
                    // Once it is set, the remaining tasks read nothing more.
                    planeError.compare_exchange_strong(none, int(st));
                }
            }
            done[std::size_t(t)].fetch_add(1);
            // the leading complete frames; the count only grows
            std::int64_t f = loadedFrames.load();
            // One task may advance the count by several frames: if frames 1 and 2 end before frame
            // 0, the task that completes frame 0 takes it from 0 to 3.
            while (f >= 0 && f < frames && done[std::size_t(f)].load() == planes) {
                // A failed exchange puts the current count into f and the loop tests again, so two
                // tasks cannot count the same frame twice.
                if (loadedFrames.compare_exchange_weak(f, f + 1)) {
                    const double now = monotonicSeconds();
                    if (setupDone->load() && (f + 1 == frames || now - lastRefresh.load() > 2.0) &&
                        !planeLoadStopped(*this)) {
                        lastRefresh = now;
                        onMainThread([this] { setNeedsDisplayInRect(nullptr); });
                    }
                    ++f;
                }
            }
        });
        if (const int e = planeError.load()) {
            loaderStatus = e;
            loadFailed = true;
        }
        if (!planeLoadStopped(*this))
            loadedFrames.store(frames, std::memory_order_release);
    });

    for (int c = 0; c < std::min<int>(wavelengthCount, 5); ++c)
        fitChannel(*this, currentFrame, c);
    ColorLutList made;
    for (std::size_t i = 0; i < m.channels.size(); ++i) {
        if (m.channels[i]->lut.empty())
            continue;
        std::vector<ColorLut::Entry> entries;
        for (const auto& e : m.channels[i]->lut)
            entries.push_back(ColorLut::Entry{e[0], e[1], e[2]});
        made.push_back(makeChannelLut(int(i), "fv3000[" + std::to_string(i + 1) + "]", entries));
    }
    // Without a table of its own in any channel, ownLuts stays as it was.
    if (!made.empty())
        ownLuts = ColorLut::mergeIntoArray(&ownLuts, &made);
    title = std::filesystem::path(path).filename().string();
    setLoaded(true);
    const int p = loadParamFile(parameterFile, -1);
    if (p != 0)
        for (int c = std::min<int>(wavelengthCount, 5) - 1; c >= 0; --c) {
            fitChannel(*this, 0, c);
            DisplayRangeRecord& r = displayRanges[c];
            if (r.lutIndex >= 0) {  // no colour table of the recording's own
                r.lutIndex = c == 0 ? (wavelengthCount > 1 ? 8005 : 8000) : c == 1 ? 8007 : 8000;
                r.inverted = false;
            }
        }
    // ROIs that came with the parameters get their time courses, and the
    // plots are told; then the windows saved with the image come back.
    const int shown = refreshDependantsAfterLoad();
    *setupDone = true;
    // The load may still be running, so 0 does not promise that all planes were read; a later
    // error reaches loaderStatus when the tasks have ended.
    return shown != 0 ? shown : planeError.load();
}
