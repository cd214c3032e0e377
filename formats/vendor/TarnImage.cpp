/*
 * Turns a raw recording into a floating-point image of the light per sweep, with dark level,
 * autofluorescence and baseline drift taken out. loadSeqFile fills raw and sizes this image;
 * compute then runs buildDeltaF, correctBaseline and makeF0Image in that order, and present shows
 * the result. The companion images are loaded by path and kept while the path stays the same. This
 * image's own frames also serve as work space for the baseline fit, so the recording's values have
 * to be built after it. The settings steer these steps and the bands drawn behind the plots.
 */
#include "formats/vendor/TarnImage.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "bridges/igor.h"
#include "element/ElOpNames.h"
#include "foundation/stringf.h"
#include "numeric/curveFit.h"
#include "platform/appleDouble.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"
#include "platform/resourceMap.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/sequence/SeqPlot.h"

// The settings read last from a recording. A new TarnImage starts with a copy, so a recording
// without stored settings opens with those of the one before.
TarnSettings TarnImage::lastSettings;

namespace {

constexpr std::uint32_t kSettingsType = 0x6B766864;  // 'kvhd'
constexpr std::int16_t kSettingsId = 2000;

std::string stemOf(const std::string& path) { return std::filesystem::path(path).stem().string(); }
std::string lastComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Whether two recordings hold frames of one shape, taken alike.
bool sameFrames(const TarnHeader& a, const TarnHeader& b)
{
    return a.binX == b.binX && a.binY == b.binY && a.frameIntervalMs == b.frameIntervalMs &&
           a.frameCount == b.frameCount && a.originX == b.originX && a.originY == b.originY &&
           a.width == b.width && a.linesPerFrame == b.linesPerFrame;
}

std::int64_t pixelsOf(BioImage& image)
{
    const rectT<int> r = image.subRect(0);
    return std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
}

// The cast is unchecked: it fits the 16-bit recordings, not this image's own float frames.
const std::uint16_t* rawFrame(BioImage& image, std::int64_t f)
{
    return static_cast<const std::uint16_t*>(image.frameData(f, 0, 0, 0));
}

// The last F0 frame of the dark average: the frames before the shutter opens,
// without frame 0 and the last one before it (frame 1 alone for short delays).
std::int64_t darkLastFrame(const TarnHeader& h) { return std::max(h.shutterFrames, 3) - 2; }

} // namespace

// ---- TarnSettings

void TarnSettings::pack(std::uint8_t* out) const
{
    // Stores the float's bits through an integer, which fixes the byte order and avoids a
    // misaligned float access, as offsets 18 and 22 are not multiples of 4.
    auto f32 = [](std::uint8_t* at, float v) {
        std::uint32_t x;
        std::memcpy(&x, &v, 4);
        kv::storeLE32(at, x);
    };
    // These offsets are the stored layout and have to agree with unpack; moving a field in one
    // place alone would misread settings already kept with recordings. The reserved bytes go
    // through unchanged, so a round trip loses nothing.
    kv::storeLE16(out + 0, baselineMode);
    kv::storeLE16(out + 2, std::uint16_t(f0First));
    kv::storeLE16(out + 4, std::uint16_t(f0Count));
    kv::storeLE16(out + 6, std::uint16_t(roiUsesF0Range2));
    kv::storeLE16(out + 8, std::uint16_t(roiSubtract));
    kv::storeLE16(out + 10, std::uint16_t(f0First2));
    kv::storeLE16(out + 12, std::uint16_t(f0Count2));
    kv::storeLE16(out + 14, afMode);
    kv::storeLE16(out + 16, std::uint16_t(afUseFit));
    f32(out + 18, afFactor);
    f32(out + 22, afFixedValue);
    kv::storeLE16(out + 26, std::uint16_t(markFailedFits));
    kv::storeLE16(out + 28, std::uint16_t(markUnfittedAf));
    kv::storeLE16(out + 30, std::uint16_t(stimFirst));
    kv::storeLE16(out + 32, std::uint16_t(stimLast));
    std::memcpy(out + 34, reserved.data(), reserved.size());
}

// The inverse of pack, offset by offset. It takes storedSize bytes on trust, so the caller checks
// the length first, as readSettingsResource does. Signed fields pass through 16 bits: a stored
// 65535 comes back as -1.
TarnSettings TarnSettings::unpack(const std::uint8_t* in)
{
    auto s16 = [&](int at) { return std::int16_t(kv::loadLE16(in + at)); };
    auto f32 = [&](int at) {
        const std::uint32_t x = kv::loadLE32(in + at);
        float v;
        std::memcpy(&v, &x, 4);
        return v;
    };
    TarnSettings s;
    s.baselineMode = kv::loadLE16(in);
    s.f0First = s16(2);
    s.f0Count = s16(4);
    s.roiUsesF0Range2 = s16(6);
    s.roiSubtract = s16(8);
    s.f0First2 = s16(10);
    s.f0Count2 = s16(12);
    s.afMode = kv::loadLE16(in + 14);
    s.afUseFit = s16(16);
    s.afFactor = f32(18);
    s.afFixedValue = f32(22);
    s.markFailedFits = s16(26);
    s.markUnfittedAf = s16(28);
    s.stimFirst = s16(30);
    s.stimLast = s16(32);
    std::memcpy(s.reserved.data(), in + 34, s.reserved.size());
    return s;
}

// ---- the fitted recordings

TarnImageFit::~TarnImageFit() = default;

// The mode is cleared before the read, so coefficients fitted to the earlier pixels are no longer
// evaluated, even when the read fails; fitAt gives 0 in mode 0.
int TarnImageFit::readFile(const std::string& path, bool rawValues)
{
    fittedMode = 0;
    return TarnImageSimple::readFile(path, rawValues);
}

// The fitted curve of pixel p at time t, in the unit the fit was made with, milliseconds for
// fitBaselineRecording. Mode 4 is a line, 5 a parabola, 6 an exponential on a constant. In mode 4
// with c0 = 100 and c1 = -0.01 the curve stands at 80 after 2000 ms.
float TarnImageFit::fitAt(std::int64_t p, double t) const
{
    const float c0 = *coef0.at(p), c1 = *coef1.at(p), c2 = *coef2.at(p);
    const float x = float(t);
    switch (fittedMode) {
    case 4: return c1 * x + c0;
    case 5: return c2 * x * x + c1 * x + c0;
    case 6: return c1 * std::exp(c2 * x) + c0;
    default: return 0;
    }
}

TarnImageBaseline::~TarnImageBaseline() = default;

// Gives baselineMode 0, which the reuse test in compute cannot match because it runs for modes 4
// to 6. loadBaselineImage relies on this to force a fresh fit.
TarnSettings TarnImageBaseline::zeroSettings()
{
    const std::uint8_t zeros[TarnSettings::storedSize] = {};
    return TarnSettings::unpack(zeros);
}

// ---- TarnImage

TarnImage::TarnImage() : BioImage(kPixelFloat), settings(lastSettings)
{
    // Stepping through runs and runIndex work with source type 6 alone; type 7 skips the settings
    // resource and ends infoText after the inherited part.
    sourceType = 6;
    ratioParams.ratioMode = 1;
    // The raw and the F/F0 time courses open one above the other at the screen's left.
    auto place = [](SeqPlot* plot, double x, double y) {
        if (plot) {
            plot->position = {x, y};
            plot->storedFrame = rectT<double>(x, y, 300, 120);
        }
    };
    place(timeCoursePlot(0), 10, 250);
    place(timeCoursePlot(4), 10, 400);
}

TarnImage::~TarnImage() = default;

// Grades how well two recordings go together: 2 when binning, frame interval or frame count
// differ, so that frames do not correspond; 1 when the timing agrees but place or size on the
// sensor differs; 0 when they are alike. The timing is tested first, so 1 implies that frame f
// means the same time in both.
int TarnImage::headerMatch(const TarnHeader& a, const TarnHeader& b)
{
    if (a.binX != b.binX || a.binY != b.binY || a.frameIntervalMs != b.frameIntervalMs || a.frameCount != b.frameCount)
        return 2;
    if (a.originX != b.originX || a.originY != b.originY || a.width != b.width || a.linesPerFrame != b.linesPerFrame)
        return 1;
    return 0;
}

// elcUrlOf turns the recording's path, in place, into that of its ELC file. On failure the record
// is dropped, so that data of an earlier run does not stay attached to a new one.
int TarnImage::loadElc()
{
    std::string path = raw.datafile.path();
    if (elcUrlOf(path) != 0) {
        elcRecord.reset();
        return kStatusError;
    }
    if (!elcRecord)
        elcRecord = std::make_unique<TarnAd>();
    if (int st = readElcFile(*elcRecord, path, raw.header)) {
        elcRecord.reset();
        return st;
    }
    return 0;
}

// Also fails when the parameter file loads but the settings resource is missing; loadSeqFile then
// treats the recording as one without stored parameters. The source type is tested after the
// parameter load and ends the work early for type 7.
int TarnImage::loadParamsAndSettings(const ElOpFile* paramLocation, int block)
{
    if (int st = loadParamFile(paramLocation, block))
        return st;
    if (sourceType == 7)
        return 0;
    return readSettingsResource();
}

// Settings and lastSettings are replaced once the resource has passed the size test, so a missing
// or short resource leaves both as they were.
int TarnImage::readSettingsResource()
{
    kv::Bytes fork;
    if (datafile.path().empty() || kv::forks::readResourceFork(datafile.path(), fork) != 0)
        return kStatusError;
    kv::ResourceMap map;
    if (kv::ResourceMap::parse(fork.data(), fork.size(), map) != 0)
        return kStatusError;
    const kv::Resource* r = map.find(kSettingsType, kSettingsId);
    if (!r || r->data.size() < std::size_t(TarnSettings::storedSize))
        return kStatusError;
    settings = TarnSettings::unpack(r->data.data());
    lastSettings = settings;
    // The three alias records, as far as their lengths lie inside the resource.
    std::size_t at = TarnSettings::storedSize;
    // Each record is a 4-byte length followed by that many bytes, in the order full frame,
    // baseline, autofluorescence. The length is compared with the bytes left, so a huge value
    // cannot wrap the position. Length 0 leaves that alias as it was and goes on to the next; a
    // length past the end stops the loop.
    for (std::vector<std::uint8_t>* alias : {&fullFrameAlias, &baselineAlias, &afAlias}) {
        if (at + 4 > r->data.size())
            break;
        const std::uint32_t n = kv::loadLE32(r->data.data() + at);
        at += 4;
        if (n > r->data.size() - at)
            break;
        if (n > 0)
            alias->assign(r->data.begin() + std::ptrdiff_t(at), r->data.begin() + std::ptrdiff_t(at + n));
        at += n;
    }
    return 0;
}

// Reads the recording into raw and takes its geometry, times and comment over. The ELC file is
// required: without it the load fails. On success the frames are allocated but do not yet hold
// this recording's values; compute has to follow.
int TarnImage::loadSeqFile(const std::string& path, bool* restored, const ElOpFile* paramLocation)
{
    if (restored)
        *restored = false;
    sourceType = 6;
    const bool wasLoaded = databuf_valid;
    runFiles.clear();
    if (raw.readFile(path, false) != 0)
        return int(errorf("Failed loading seq file \"%@\"!", lastComponent(path)));
    if (loadElc() != 0)
        return int(errorf("Failed loading an .ELC file."));

    setFilePath(path);
    title = lastComponent(path);
    setFrameCount(raw.frameCount());
    setBinning(raw.binning);
    sensorRect = raw.sensorRect;
    setSubRect(raw.subRect(0));
    // wasLoaded was noted before raw was read. When an image with data is reloaded under
    // globalKeepOnReload, the stored parameters are not read, and the settings in use carry over
    // to the new recording.
    const bool keep = wasLoaded && globalKeepOnReload;
    const bool fromParams = !keep && loadParamsAndSettings(paramLocation, -1) == 0;
    // The frames hold the computed change whatever the parameters say.
    setPixelTypeAndRanges(kPixelFloat, !fromParams);
    if (!fromParams)
        setLutIndex(8025, 0);
    if (restored)
        *restored = fromParams;
    // Frame count, binning, rectangle and pixel type are set before this call because they decide
    // how much memory the frames take.
    if (int st = allocateData())
        return st;
    for (std::int64_t f = 0; f < frameCount(); ++f)
        if (std::int32_t* t = frameTimeEntry(f))
            if (const std::int32_t* from = raw.frameTimeEntry(f))
                *t = *from;
    std::memcpy(data_id, raw.data_id, sizeof data_id);
    if (elcRecord)
        exp_time = elcRecord->exp_time;
    std::memcpy(comment, raw.comment, sizeof comment);
    headerBit0Flag = 1;
    // Converts the interval from raw's time unit to this image's, at least one tick: 20 ticks of
    // 0.1 ms become 2 ticks of 1 ms, while 5 such ticks would round down to 0 and are raised to 1.
    setFrameIntervalTicks(std::max<std::int64_t>(
        1, std::int64_t(double(raw.frameIntervalOrExposure()) * raw.timeUnitMs() / timeUnitMs())));
    return 0;
}

// The file is read into a local image first, so a failed read leaves the present reference
// untouched. The same path returns at once.
int TarnImage::loadFullFrame(const std::string& path)
{
    if (reference.databuf_valid && reference.datafile.path() == path)
        return 0;
    TarnImageSimple full;
    full.showsWindow = false;
    if (int st = full.readFile(path, true))
        return st;
    return reference.copyDataFrom(full);
}

// The same path keeps the image together with its fit. A new path clears the record of how the
// last fit was made, so that compute fits again. A failed read drops the image, and
// correctBaseline then has nothing to apply.
int TarnImage::loadBaselineImage(const std::string& path)
{
    if (baselineImage && baselineImage->datafile.path() == path)
        return 0;
    if (!baselineImage)
        baselineImage = std::make_unique<TarnImageBaseline>();
    baselineImage->settingsUsed = TarnImageBaseline::zeroSettings();
    baselineImage->afFileUsed.clear();
    baselineImage->fittedMode = 0;
    if (baselineImage->readFile(path, false) != 0) {
        baselineImage.reset();
        return int(errorf("Failed loading the baseline image file \"%@\".", lastComponent(path)));
    }
    return 0;
}

// Works like loadBaselineImage: the same path keeps the image and its fit, and a failed read drops
// the image rather than leaving it partly filled.
int TarnImage::loadAutofluorescenceImage(const std::string& path)
{
    if (afImage && afImage->datafile.path() == path)
        return 0;
    if (!afImage)
        afImage = std::make_unique<TarnImageFit>();
    if (afImage->readFile(path, false) != 0) {
        afImage.reset();
        return int(errorf("Failed loading the autofluorescent file \"%@\".", lastComponent(path)));
    }
    return 0;
}

// Keeps companion files as paths relative to the recording's folder, so they are still found when
// the folders move together: for a recording in /data/a, the file /data/b/af1 becomes ../b/af1. An
// image that is not loaded leaves its earlier alias alone.
void TarnImage::storeAliases()
{
    const std::filesystem::path base = std::filesystem::path(datafile.path()).parent_path();
    auto aliasOf = [&](const std::string& file, std::vector<std::uint8_t>& out) {
        if (file.empty())
            return;
        const std::string rel = std::filesystem::path(file).lexically_relative(base).string();
        out.assign(rel.begin(), rel.end());
    };
    if (reference.databuf_valid)
        aliasOf(reference.datafile.path(), fullFrameAlias);
    if (baselineImage)
        aliasOf(baselineImage->datafile.path(), baselineAlias);
    if (afImage)
        aliasOf(afImage->datafile.path(), afAlias);
}

// The zero-based run number from the file name: a stem ending in 012 gives 11. Without a trailing
// number, or with another source type, -1.
int TarnImage::runIndex() const
{
    long n = 0;
    if (sourceType != 6 || !splitTrailingNumber(stemOf(datafile.path()), nullptr, nullptr, &n))
        return -1;
    return int(n - 1);
}

// Moves to the neighbouring recording in the numbered series, brings back the companion images
// named by the aliases, and recomputes. Direction 0 succeeds without doing anything. The
// companions are checked against the new header before compute, because its steps pair frames and
// pixels between the images.
int TarnImage::stepToRun(int mode, int direction, int flag)
{
    if (flag != 0 || mode != 1 || sourceType != 6)
        return kStatusError;
    if (direction == 0)
        return 0;
    if (direction != 1 && direction != -1)
        return kStatusError;
    std::string next = datafile.path();
    // Files of another kind are stepped over, and a missing number ends the search with 261. With
    // recordings 4 and 6 and a full frame image 5, a step forward from 4 loads 6.
    for (;;) {
        std::string name = lastComponent(next);
        if (int st = incrementNumberedFileName(name, direction, true))
            return st;
        next = (std::filesystem::path(next).parent_path() / name).string();
        const int kind = pairKind(next);
        if (kind == 0)
            return 261;
        if (kind == 2)
            break;
    }
    if (int st = loadSeqFile(next, nullptr, nullptr))
        return st;
    runFiles.clear();
    const std::filesystem::path base = std::filesystem::path(next).parent_path();
    // Gives an empty path when the alias is empty or the file is gone; the caller then skips the
    // load and keeps the companion already in memory.
    auto resolve = [&](const std::vector<std::uint8_t>& alias) -> std::string {
        if (alias.empty())
            return {};
        const std::string p = (base / std::string(alias.begin(), alias.end())).string();
        std::error_code ec;
        return std::filesystem::is_regular_file(p, ec) ? p : std::string();
    };
    if (const std::string full = resolve(fullFrameAlias); !full.empty())
        loadFullFrame(full);
    bool mismatch = false;
    if (settings.baselineMode < 4 || settings.baselineMode > 6) {
        baselineImage.reset();
    } else {
        if (const std::string b = resolve(baselineAlias); !b.empty())
            loadBaselineImage(b);
        // The baseline is applied pixel by pixel at equal indices, so another place on the sensor
        // (grade 1) is refused too. The autofluorescence test below lets grade 1 pass, since
        // subtractAutofluorescence looks its pixels up by sensor position.
        if (baselineImage && headerMatch(baselineImage->header, raw.header) != 0) {
            baselineImage.reset();
            settings.baselineMode = 0;
            mismatch = true;
        }
    }
    if (settings.afMode == 1) {
        if (const std::string a = resolve(afAlias); !a.empty())
            loadAutofluorescenceImage(a);
        if (afImage && headerMatch(afImage->header, raw.header) == 2) {
            afImage.reset();
            settings.afMode = 0;
            mismatch = true;
        }
    } else {
        afImage.reset();
    }
    if (mismatch)
        return int(errorf("Format incompatible. Baseline and/or autofluorescence information was detouched."));
    if (int st = compute())
        return st;
    return present();
}

// Direction 0 steps back and other values step forward.
int TarnImage::stepRun(std::uint8_t direction, int keep, int show)
{
    if (sourceType != 6)
        return kStatusError;
    return reloadFromFile(1, direction == 0 ? -1 : 1, keep, show);
}

// A frame outside the image, or one without a time entry, gives 0.
double TarnImage::frameTimeMs(std::int64_t f) const
{
    const std::int32_t* t = f >= 0 && f < frameCount() ? frameTimeEntry(f) : nullptr;
    return t ? double(*t) * timeUnitMs() : 0.0;
}

// Averages frames 1 to last for each pixel; frame 0 is left out, so the divisor equals last. A
// source with a single frame fails. Both pixel types are needed: recordings hold 16-bit values,
// while buildDeltaF also calls this on the float sums in this image. Sums are kept in double, so
// long averages do not lose low digits.
int TarnImage::darkFrame(BioImage& source, const TarnHeader& h, std::vector<float>& out)
{
    const std::int64_t n = pixelsOf(source), last = std::min<std::int64_t>(darkLastFrame(h), source.frameCount() - 1);
    if (last < 1)
        return kStatusError;
    out.assign(std::size_t(n), 0.0f);
    std::vector<double> sum(std::size_t(n), 0.0);
    for (std::int64_t f = 1; f <= last; ++f) {
        const void* p = source.frameData(f, 0, 0, 0);
        if (!p)
            return kStatusError;
        if (source.pixelType_() == kPixelFloat)
            for (std::int64_t i = 0; i < n; ++i)
                sum[i] += static_cast<const float*>(p)[i];
        else
            for (std::int64_t i = 0; i < n; ++i)
                sum[i] += static_cast<const std::uint16_t*>(p)[i];
    }
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = float(sum[i] / double(last));
    return 0;
}

// Fills this image's frames with (value - dark) / sweeps, from the baseline recording or from raw
// plus the averaged run files, then takes the autofluorescence off. With fromBaseline the frames
// hold the baseline's values for the moment, ready for fitBaselineRecording. Shape and frame count
// are checked first because the loops index both images alike.
int TarnImage::buildDeltaF(bool fromBaseline)
{
    TarnImageSimple* source = fromBaseline ? baselineImage.get() : &raw;
    if (!source || !source->databuf_valid || !sameFrames(source->header, raw.header))
        return kStatusError;
    const std::int64_t n = pixelsOf(*this), frames = frameCount();
    if (!frameData(0, 0, 0, 0) || n != pixelsOf(*source) || frames != source->frameCount())
        return kStatusError;
    auto frame = [this](std::int64_t f) { return static_cast<float*>(frameData(f, 0, 0, 0)); };
    std::vector<float> dark;
    if (fromBaseline || runFiles.empty()) {
        if (int st = darkFrame(*source, source->header, dark))
            return st;
        if (!fromBaseline)
            runCount = source->header.sweepCount;
        // Dividing by the sweep count makes recordings with different numbers of sweeps
        // comparable: 6600 over a dark level of 6000 in 6 sweeps gives 100.
        const float sweeps = float(source->header.sweepCount);
        for (std::int64_t f = 0; f < frames; ++f) {
            float* out = frame(f);
            const std::uint16_t* in = rawFrame(*source, f);
            for (std::int64_t i = 0; i < n; ++i)
                out[i] = (float(in[i]) - dark[i]) / sweeps;
        }
    } else {
        // Several runs are summed undivided in the float frames, starting with raw, and runCount
        // gathers the sweeps of all of them. A run with 4 sweeps and one with 2 are thus divided
        // by 6, which weights each by its sweeps.
        for (std::int64_t f = 0; f < frames; ++f) {
            float* out = frame(f);
            const std::uint16_t* in = rawFrame(raw, f);
            for (std::int64_t i = 0; i < n; ++i)
                out[i] = float(in[i]);
        }
        runCount = raw.header.sweepCount;
        // One image is reused for the files in turn, so no more than one extra run is in memory.
        TarnImageSimple run;
        run.showsWindow = false;
        for (const std::string& url : runFiles) {
            if (int st = run.readFile(url, false))
                return st;
            if (!sameFrames(run.header, raw.header))
                return int(errorf("Format incompatible (\"%@\")!", lastComponent(url)));
            for (std::int64_t f = 0; f < frames; ++f) {
                float* out = frame(f);
                const std::uint16_t* in = rawFrame(run, f);
                for (std::int64_t i = 0; i < n; ++i)
                    out[i] += float(in[i]);
            }
            runCount += run.header.sweepCount;
        }
        // The dark level comes from the summed frames themselves and must be complete before the
        // loop below overwrites them.
        if (int st = darkFrame(*this, raw.header, dark))
            return st;
        for (std::int64_t f = 0; f < frames; ++f) {
            float* out = frame(f);
            for (std::int64_t i = 0; i < n; ++i)
                out[i] = (out[i] - dark[i]) / float(runCount);
        }
    }
    return subtractAutofluorescence();
}

// Works on the frames in place, so a second call would subtract twice; buildDeltaF calls it once
// on freshly built frames. Mode 2 takes a fixed value off, mode 1 the scaled recording, and other
// modes change nothing. As the baseline recording passes through here too, its fit depends on
// these settings.
int TarnImage::subtractAutofluorescence()
{
    if (!frameData(0, 0, 0, 0))
        return kStatusError;
    const std::int64_t frames = frameCount();
    const rectT<int> mine = subRect(0);
    const std::int64_t n = pixelsOf(*this);
    auto frame = [this](std::int64_t f) { return static_cast<float*>(frameData(f, 0, 0, 0)); };
    if (settings.afMode == 2) {
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t i = 0; i < n; ++i)
                frame(f)[i] -= settings.afFixedValue;
        return 0;
    }
    if (settings.afMode != 1 || !afImage)
        return 0;
    TarnImageFit& a = *afImage;
    const TarnHeader& ah = a.header;
    // Grade 2 covers a different frame count; refusing it lets the loops read frame f of the other
    // recording for frame f here.
    if (!a.databuf_valid || headerMatch(ah, raw.header) == 2)
        return kStatusError;
    std::vector<float> dark;
    if (int st = darkFrame(a, ah, dark))
        return st;
    // The dark-corrected recording is brought to one sweep and scaled by the factor: factor 1.2
    // with 4 sweeps gives 0.3.
    const float k = settings.afFactor / float(ah.sweepCount);
    const rectT<int> theirs = a.subRect(0);
    // The fit arrays are looked at when they cover the recording's pixels; otherwise no pixel
    // counts as fitted.
    const bool fitted = settings.afUseFit && a.fitValid.count() >= pixelsOf(a);
    std::vector<double> times(static_cast<std::size_t>(frames));
    for (std::int64_t f = 0; f < frames; ++f)
        times[f] = frameTimeMs(f);
    for (int y = 0; y < mine.s.y; ++y)
        for (int x = 0; x < mine.s.x; ++x) {
            // The recording's pixel at the same place on the sensor, its nearest edge pixel outside it.
            const int ax = std::clamp(mine.o.x + x - theirs.o.x, 0, theirs.s.x - 1);
            // For example, with this image starting at sensor column 100 and the recording at 120,
            // column 5 gives 105 - 120 = -15, which clamps to the edge column 0.
            const int ay = std::clamp(mine.o.y + y - theirs.o.y, 0, theirs.s.y - 1);
            const std::int64_t p = std::int64_t(ay) * theirs.s.x + ax, i = std::int64_t(y) * mine.s.x + x;
            const bool valid = fitted && *a.fitValid.at(p) == 1;
            // A fitted pixel uses the smooth curve at the frame's time in place of the noisy frame
            // value. Without a valid fit the pixel is set to -1 when marking is on, else the
            // measured value is subtracted.
            if (settings.afUseFit && valid) {
                const float c0 = *a.coef0.at(p), c1 = *a.coef1.at(p), c2 = *a.coef2.at(p);
                for (std::int64_t f = 0; f < frames; ++f) {
                    const float t = float(times[f]);
                    frame(f)[i] -= (c2 * t * t + c1 * t + c0 - dark[p]) * k;
                }
            } else if (settings.afUseFit && settings.markUnfittedAf) {
                for (std::int64_t f = 0; f < frames; ++f)
                    frame(f)[i] = -1;
            } else {
                for (std::int64_t f = 0; f < frames; ++f)
                    frame(f)[i] -= (float(rawFrame(a, f)[p]) - dark[p]) * k;
            }
        }
    return 0;
}

// Computes the baseline recording's values into this image's frames and fits a curve over time to
// each pixel from the first baseline frame on. The caller has to make sure that baselineImage
// exists, and has to rebuild the frames for the recording afterwards.
int TarnImage::fitBaselineRecording()
{
    TarnImageBaseline& b = *baselineImage;
    if (int st = buildDeltaF(true))
        return st;
    const std::int64_t n = pixelsOf(*this), frames = frameCount();
    const std::int64_t first = std::clamp<std::int64_t>(b.header.firstBaselineFrame, 0, frames);
    const std::int64_t count = frames - first;
    // The arrays are sized before the parallel loop, which then just writes to its own index in
    // them. A failed allocation ends with -108.
    if (b.fitValid.allocate(n, true) || b.coef0.allocate(n, true) || b.coef1.allocate(n, true) ||
        b.coef2.allocate(n, true))
        return -108;
    std::vector<double> times(std::size_t(std::max<std::int64_t>(count, 0)));
    for (std::int64_t k = 0; k < count; ++k)
        times[k] = frameTimeMs(first + k);
    // Baseline modes 4, 5 and 6 become fit types 1, 2 and 3.
    const int fitType = settings.baselineMode - 3;
    // Pixels are independent: each call has its own value buffer and writes one index, so no lock
    // is needed. times is shared but read-only. With no frames to fit, ok stays 0 and the pixel is
    // stored as not fitted, as is one whose coefficients are not finite.
    kv::dispatch::parallelFor(std::size_t(n), [&](std::size_t p) {
        std::vector<double> values(static_cast<std::size_t>(count));
        for (std::int64_t k = 0; k < count; ++k)
            values[k] = static_cast<const float*>(frameData(first + k, 0, 0, 0))[p];
        unsigned char ok = 0;
        float c0 = 0, c1 = 0, c2 = 0;
        if (count > 0)
            BioImage::fitFrameValues(values.data(), times.data(), count, fitType, true, ok, c0, c1, c2);
        *b.fitValid.at(std::int64_t(p)) = ok && std::isfinite(c0) && std::isfinite(c1) && std::isfinite(c2);
        *b.coef0.at(std::int64_t(p)) = c0;
        *b.coef1.at(std::int64_t(p)) = c1;
        *b.coef2.at(std::int64_t(p)) = c2;
    });
    // Set after the fit, because fitAt chooses its formula by it and compute compares it when
    // deciding on reuse.
    b.fittedMode = settings.baselineMode;
    if (settings.afMode == 1 && afImage)
        b.afFileUsed = afImage->datafile.path();
    return 0;
}

// Corrects the drift over the frames in place, from the first baseline frame on; frames before it
// are not touched. Mode 1 uses a line through two averaged windows, 2 and 3 a curve fitted to this
// recording around the stimulus, 4 to 6 the curve fitted to the baseline recording. It reports no
// error: when the requirements of a mode are not met, the frames stay as buildDeltaF left them.
void TarnImage::correctBaseline()
{
    const std::int64_t n = pixelsOf(*this), frames = frameCount();
    const std::int64_t as = raw.header.firstBaselineFrame;
    auto frame = [this](std::int64_t f) { return static_cast<float*>(frameData(f, 0, 0, 0)); };
    const int mode = settings.baselineMode;
    if (as < 0 || as >= frames)
        return;
    if (mode == 1) {
        const std::int64_t e = settings.f0Count;
        // Both windows must lie in the frames, and apart, for a slope.
        if (e < 1 || as + e > frames || frames - e - as == 0)
            return;
        kv::dispatch::parallelFor(std::size_t(n), [&](std::size_t i) {
            double f1 = 0, f2 = 0;
            for (std::int64_t j = as; j < as + e; ++j)
                f1 += frame(j)[i];
            for (std::int64_t j = frames - e; j < frames; ++j)
                f2 += frame(j)[i];
            // The slope runs between the window centres, which lie frames - e - as apart. With as
            // = 10, e = 5 and 110 frames the windows are 10 to 14 and 105 to 109, 95 frames apart;
            // means of 1000 and 905 give K = -1 a frame.
            const float F1 = float(f1 / double(e)), F2 = float(f2 / double(e));
            const float K = (F2 - F1) / float(frames - e - as);
            for (std::int64_t j = as; j < frames; ++j) {
                const float d = float(j - as - e / 2);
                const float level = F1 + K * d;
                float& v = frame(j)[i];
                v = level == 0 ? 0.0f : F1 / level * (v - K * d);
            }
        });
    } else if (mode == 2 || mode == 3) {
        // The stimulus frames may be given in either order. They are left out of the fit, since
        // the response itself would otherwise bend the baseline curve.
        const std::int64_t lo = std::min(settings.stimFirst, settings.stimLast);
        const std::int64_t hi = std::max(settings.stimFirst, settings.stimLast);
        std::vector<double> xs;
        for (std::int64_t j = as; j < frames; ++j)
            if (j < lo || j > hi)
                xs.push_back(double(j));
        if (xs.empty())
            return;
        kv::dispatch::parallelFor(std::size_t(n), [&](std::size_t i) {
            std::vector<double> ys(xs.size());
            for (std::size_t k = 0; k < xs.size(); ++k)
                ys[k] = frame(std::int64_t(xs[k]))[i];
            // The fit runs over frame numbers, not milliseconds, so its coefficients cannot be
            // mixed with those of modes 4 to 6.
            double p[3] = {0, 0, 0};
            if (fitCurve(xs.data(), ys.data(), std::int64_t(xs.size()), p, mode == 2 ? 5 : 2, 1) != 0) {
                if (settings.markFailedFits)
                    for (std::int64_t j = as; j < frames; ++j)
                        frame(j)[i] = -1;
                return;
            }
            const float c0 = float(p[0]), c1 = float(p[1]), c2 = float(p[2]);
            auto B = [&](float x) { return mode == 2 ? c2 * x * x + c1 * x + c0 : c1 * std::exp(c2 * x) + c0; };
            // Frames are scaled by the curve's value at the first baseline frame over its value at
            // their own: with 1000 at the start and 800 now, a value of 840 becomes 1050. The
            // first frame would be scaled by 1, so the loop starts behind it. A level of 0 gives 0
            // instead of a division by zero.
            const float start = B(float(as));
            for (std::int64_t m = as + 1; m < frames; ++m) {
                const float level = B(float(m));
                float& v = frame(m)[i];
                v = level == 0 ? 0.0f : v * start / level;
            }
        });
    } else if (mode >= 4 && mode <= 6) {
        // Without a baseline image, or with a fit of fewer pixels than this image has, no
        // correction is made.
        if (!baselineImage || baselineImage->fitValid.count() < n)
            return;
        const TarnImageBaseline& b = *baselineImage;
        const double t0 = frameTimeMs(as);
        // The times are looked up once, ahead of the parallel loop, instead of for each pixel.
        // They are in milliseconds, as in fitBaselineRecording.
        std::vector<double> times(static_cast<std::size_t>(frames));
        for (std::int64_t f = 0; f < frames; ++f)
            times[f] = frameTimeMs(f);
        kv::dispatch::parallelFor(std::size_t(n), [&](std::size_t i) {
            if (*b.fitValid.at(std::int64_t(i)) != 1) {
                if (settings.markFailedFits)
                    for (std::int64_t j = as; j < frames; ++j)
                        frame(j)[i] = -1;
                return;
            }
            const float start = b.fitAt(std::int64_t(i), t0);
            for (std::int64_t k = as + 1; k < frames; ++k) {
                const float level = b.fitAt(std::int64_t(i), times[k]);
                float& v = frame(k)[i];
                v = level == 0 ? 0.0f : v * start / level;
            }
        });
    }
}

// Rebuilds the image from raw and the settings. The baseline fit has to come first because it uses
// this image's frames, which buildDeltaF(false) then overwrites; the F0 image is averaged last,
// from corrected frames. Modes outside 4 to 6 drop the baseline image, so returning to such a mode
// needs a new load.
int TarnImage::compute()
{
    if (!raw.databuf_valid || !frameData(0, 0, 0, 0))
        return kStatusError;
    const TarnSettings& s = settings;
    if (s.baselineMode < 4 || s.baselineMode > 6) {
        baselineImage.reset();
    } else if (baselineImage) {
        TarnImageBaseline& b = *baselineImage;
        const TarnSettings& u = b.settingsUsed;
        if (s.afMode == 1 && !afImage)
            return kStatusError;
        // The fit is costly and is kept while what went into it is unchanged: the mode and the
        // autofluorescence settings, as these were subtracted from the baseline recording too. The
        // fixed value matters in mode 2 alone, and file, fit use, factor and marking in mode 1
        // alone.
        bool reuse = b.fittedMode == s.baselineMode && u.baselineMode == s.baselineMode && u.afMode == s.afMode;
        if (reuse && s.afMode == 2)
            reuse = u.afFixedValue == s.afFixedValue;
        if (reuse && s.afMode == 1)
            reuse = b.afFileUsed == afImage->datafile.path() && u.afUseFit == s.afUseFit && u.afFactor == s.afFactor &&
                    u.markUnfittedAf == s.markUnfittedAf;
        if (!reuse)
            if (int st = fitBaselineRecording())
                return st;
        // Recorded after a successful or reused fit; an error above returns first and leaves the
        // old record in place.
        b.settingsUsed = s;
    }
    if (int st = buildDeltaF(false))
        return st;
    correctBaseline();
    setLoaded(true);
    return makeF0Image(false);
}

// Averages the F0 window of the computed frames into a one-frame float image, which is created
// once and then refilled. The second window is taken when the caller asks for it and the settings
// enable it; calcRoiTimeCourses uses this to switch windows for a moment.
int TarnImage::makeF0Image(bool useSecondRange)
{
    if (!raw.databuf_valid)
        return kStatusError;
    if (!f0Image)
        f0Image = std::make_unique<SeqImageOffline>(false);
    SeqImageOffline& f0 = *f0Image;
    f0.setPixelTypeAndRanges(kPixelFloat, true);
    f0.setFrameCount(1);
    f0.setBinning(raw.binning);
    f0.sensorRect = raw.sensorRect;
    f0.setSubRect(raw.subRect(0));
    if (int st = f0.allocateData())
        return st;
    const bool second = useSecondRange && settings.roiUsesF0Range2;
    const std::int64_t first = std::clamp<std::int64_t>(second ? settings.f0First2 : settings.f0First, 0,
                                                        frameCount() - 1);
    // The window is cut at the last frame: first 20 with count 5 means frames 20 to 24, but in an
    // image of 22 frames just 20 and 21.
    const std::int64_t last = std::min<std::int64_t>(first + (second ? settings.f0Count2 : settings.f0Count),
                                                     frameCount()) - 1;
    const std::int64_t n = pixelsOf(*this);
    std::vector<double> sum(std::size_t(n), 0.0);
    std::int64_t used = 0;
    for (std::int64_t f = first; f <= last; ++f) {
        if (isFrameSkipped(f))
            continue;
        const float* p = static_cast<const float*>(frameData(f, 0, 0, 0));
        if (!p)
            return kStatusError;
        for (std::int64_t i = 0; i < n; ++i)
            sum[i] += p[i];
        ++used;
    }
    auto* out = static_cast<float*>(f0.frameData(0, 0, 0, 0));
    if (!out)
        return kStatusError;
    // With count 0, or with the whole window skipped, used is 0 and the F0 image is filled with
    // zeros.
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = used ? float(sum[i] / double(used)) : 0.0f;
    f0.setLoaded(true);
    return 0;
}

// Comes after compute, as the window shows the finished frames. Averaged images get "av" behind
// the data id, cut to the length of the id field, and the ELC record takes the same id.
int TarnImage::present()
{
    std::string id(raw.data_id, strnlen(raw.data_id, dataIdLength));
    if (!runFiles.empty())
        id += "av";
    std::snprintf(data_id, sizeof data_id, "%.*s", dataIdLength, id.c_str());
    if (elcRecord)
        std::memcpy(elcRecord->data_id, data_id, sizeof data_id);
    const std::string shown(data_id);
    openImageWindow(true, &shown, nullptr, false, 0, false);
    const std::string stem = stemOf(datafile.path());
    raw.title = stem + " raw image";
    if (reference.databuf_valid)
        reference.title = stem + " full frame";
    if (baselineImage)
        baselineImage->title = stem + " baseline image";
    if (afImage)
        afImage->title = stem + " autofluorescence image";
    refreshAfterDataChange();
    if (int st = updateTimeCoursePlots())
        return st;
    return 0;
}

// Appends the processing steps to the inherited text, following the settings in use. A fit mode
// without its baseline image is reported as none, in keeping with correctBaseline, which then
// changes nothing.
std::string TarnImage::infoText(const MemoOutOptions* options)
{
    const char sep = options ? options->separator() : ',';
    std::string text = SeqImageOfflineHeaderInResource::infoText(options);
    if (sourceType == 7)
        return text;
    const TarnSettings& s = settings;
    text += stringf("%cratio plot(%s) image", sep, ratioParams.ratioMode == 3 ? "F-F0" : "F/F0");
    if (displayMode_ == 3)
        text += stringf("(ratio:%s)", s.roiUsesF0Range2 && s.roiSubtract ? "F-F0" : "F/F0");
    else
        text += "(raw)";
    if (!runFiles.empty()) {
        text += stringf("%caveraging %d runs %d files: %s", sep, runCount, int(runFiles.size()) + 1,
                        stemOf(datafile.path()).c_str());
        for (std::size_t i = 0; i < runFiles.size(); ++i) {
            // Breaks the list before the fourth further file and after every six from there: i =
            // 3, 9, 15.
            if (i % 6 == 3)
                text += sep;
            text += " " + stemOf(runFiles[i]);
        }
    } else if (raw.header.sweepCount < 2) {
        text += "single run";
    } else {
        text += stringf("%c%d runs (interval %dsec)", sep, runCount, raw.header.sweepIntervalSec);
    }
    text += stringf("%cshutter interval %d[ms]%cbaseline:", sep, raw.header.shutterDelayMs, sep);
    const std::string baselineName = baselineImage ? stemOf(baselineImage->datafile.path()) : std::string();
    switch (s.baselineMode) {
    case 0: text += "none"; break;
    case 1: text += "1stLast(linear)"; break;
    case 2:
    case 3:
        // Names the frame ranges the fit used, on both sides of the stimulus: first baseline frame
        // 10, stimulus 50 to 60 and 200 frames give 10-49,61-199.
        text += stringf(s.baselineMode == 2 ? "1stLast(sq;%d-%d,%d-%d)" : "1stLast(exp;%d-%d,%d-%d)",
                        raw.header.firstBaselineFrame, s.stimFirst - 1, s.stimLast + 1, int(frameCount()) - 1);
        break;
    case 4: text += baselineImage ? "fit line(" + baselineName + ")" : "none"; break;
    case 5: text += baselineImage ? "fit square(" + baselineName + ")" : "none"; break;
    case 6: text += baselineImage ? "fit exp(" + baselineName + ")" : "none"; break;
    default: break;
    }
    text += stringf("%cautofluorescence:", sep);
    if (s.afMode == 0)
        text += "none";
    else if (s.afMode == 1 && afImage)
        text += stringf("%s(factor:%.2f)", stemOf(afImage->datafile.path()).c_str(), double(s.afFactor));
    else if (s.afMode == 2)
        text += stringf("fix val(%.3f)", double(s.afFixedValue));
    return text;
}

// ---- plot overlays

int TarnImage::calcRoiTimeCourses()
{
    // The request to rescale holds for one measurement, so it is taken and cleared before there is
    // a chance to return.
    const bool rescale = rescalePlots;
    rescalePlots = false;
    // The ROIs are measured against the second F0 range, the display keeps the first.
    const bool secondRange = settings.roiUsesF0Range2 != 0;
    const BioImage::RatioBase kept = ratioParams;
    if (secondRange) {
        makeF0Image(true);
        if (settings.roiSubtract)
            ratioParams.ratioMode = 3;
    }
    const int measured = SeqImageOfflineHeaderInResource::calcRoiTimeCourses();
    // Put back before the status is tested, so a failed measurement too leaves the display with
    // the first F0 range and its ratio mode.
    if (secondRange) {
        ratioParams = kept;
        makeF0Image(false);
    }
    if (measured != 0)
        return measured;
    const bool background = expFlags & Fura2Exp::expLastRoiBackground;
    const std::int64_t roiTotal = rois().count();
    if (background && roiTotal < 2)
        return 0;
    // A background ROI is the last one; its column is left out, so that the background does not
    // stretch the plot's range.
    const std::int64_t columns = roiTotal - (background ? 1 : 0);
    // The raw and the ratio time-course plots.
    for (int k : {0, 4}) {
        SeqPlot* plot = timeCoursePlot(k);
        if (!plot || !plot->hasValues() || columns < 1)
            continue;
        // The range is taken from the first F0 frame on, which keeps earlier frames, such as those
        // before the shutter opens, from widening it.
        const std::int64_t first = std::clamp<std::int64_t>(settings.f0First, 0, std::max<std::int64_t>(plot->frameCount() - 1, 0));
        double lo = plot->storedValue(0, first, 0), hi = lo;
        for (std::int64_t col = 0; col < columns; ++col)
            for (std::int64_t f = first; f < plot->frameCount(); ++f) {
                const double v = plot->storedValue(col, f, 0);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        plot->yDataRange[0] = lo;
        plot->yDataRange[1] = hi;
        plot->yDataRangeValid = true;
        // The data range is updated in each case, the visible range on request alone, so a range
        // chosen for the plot survives an ordinary recalculation.
        if (rescale) {
            plot->rangeLow = lo;
            plot->rangeHigh = hi;
        }
    }
    return 0;
}

// Gives the F0 image the same ROIs as this one. The old ones are cleared first, so that repeated
// calls do not pile up copies; a failed copy ends the loop with the ROIs copied so far.
void TarnImage::refreshAfterDataChange()
{
    if (f0Image) {
        auto* f0 = dynamic_cast<SeqImage*>(f0Image.get());
        if (f0) {
            f0->rois().clear();
            for (std::int64_t i = 0; i < rois().count(); ++i)
                if (!f0->rois().appendCopy(*rois().at(i)))
                    break;
        }
    }
    // A ratio plot ranging from 0 to 5 is fitted to its data at the next calcRoiTimeCourses, which
    // reads and clears the flag.
    if (SeqPlot* ratio = timeCoursePlot(4); ratio && ratio->rangeLow == 0 && ratio->rangeHigh == 5)
        rescalePlots = true;
    SeqImageOfflineHeaderInResource::refreshAfterDataChange();
}

// The inherited update runs first, and its status is returned even when no tool window is open.
// The controls are then set to suit this image.
int TarnImage::updateToolWindow()
{
    const int st = SeqImageOfflineHeaderInResource::updateToolWindow();
    BioImageUtilDlg::Host* host = BioImageUtilDlg::shared().host();
    if (st != 0 || !host)
        return st;
    host->setControlVisible(18, framesOnDisk && rois().count() > 0 && !onDiskTimeCoursesStale);
    if (sourceType == 6)
        host->setControlVisible(16, true);
    return 0;
}

// The time spans to shade behind the plots: the F0 window, the second one when in use, and for
// modes 2 and 3 the two stretches the baseline was fitted to. Order matters, since
// drawPlotBackground fills them in turn and a later band covers an earlier one.
std::vector<TarnImage::PlotBand> TarnImage::plotBands() const
{
    std::vector<PlotBand> bands;
    // One frame lasts the frame interval; frames past the last go on at that pace.
    const double frameMs = raw.header.frameIntervalMs;
    const std::int64_t last = frameCount() - 1;
    // With the last frame 199 at 1990 ms and 10 ms a frame, frame 202 starts at 1990 + 3 x 10 =
    // 2020 ms. Negative frames count as frame 0.
    auto start = [&](std::int64_t f) {
        return f <= last ? frameTimeMs(std::max<std::int64_t>(f, 0)) : frameTimeMs(last) + double(f - last) * frameMs;
    };
    const TarnSettings& s = settings;
    bands.push_back({47872, 47872, 47872, 4, start(s.f0First), start(s.f0First + s.f0Count)});
    if (s.roiUsesF0Range2)
        bands.push_back({39321, 52428, 65535, 3, start(s.f0First2), start(s.f0First2 + s.f0Count2)});
    if (s.baselineMode == 2 || s.baselineMode == 3) {
        // These bands name their last frame itself, so one frame's duration is added to reach its
        // end; the F0 bands end where the frame behind the window starts.
        bands.push_back({52224, 65535, 26112, 3, start(raw.header.firstBaselineFrame), start(s.stimFirst - 1) + frameMs});
        bands.push_back({52224, 65535, 26112, 3, start(s.stimLast + 1), start(last) + frameMs});
    }
    return bands;
}

// The inherited background is drawn first, because the opaque bands would otherwise be painted
// over. The flag decides on the bands alone.
void TarnImage::drawPlotBackground(kv::Canvas& c, const kv::CanvasRect& area, double fromMs, double toMs, bool flag)
{
    SeqImageOfflineHeaderInResource::drawPlotBackground(c, area, fromMs, toMs, flag);
    if (!flag)
        return;
    // Linear from time to position: in an area at 50 with width 300, showing 0 to 2000 ms, 500 ms
    // lies at 125. An empty time range puts everything at the left edge instead of dividing by
    // zero.
    auto x = [&](double t) { return toMs == fromMs ? area.x : area.x + area.width * (t - fromMs) / (toMs - fromMs); };
    for (const PlotBand& b : plotBands()) {
        const double xa = x(b.fromMs), xb = x(b.toMs);
        c.setFillColor(kv::Color{b.r / 65535.0, b.g / 65535.0, b.b / 65535.0, 1});
        c.fillRect(kv::CanvasRect{std::min(xa, xb), area.y, std::abs(xb - xa), area.height});
    }
}

// Builds the same bands as one line of Igor commands. They go to the UserBack layer, behind the
// traces, and the layer is set back to UserFront at the end so that later drawing is not hidden.
// Times are given in seconds: 200 to 250 ms becomes drawRect 0.2,1,0.25,0.
std::string TarnImage::igorPlotBackgroundText() const
{
    std::string text = "SetDrawLayer UserBack";
    for (const PlotBand& b : plotBands()) {
        text += stringf(";SetDrawEnv xcoord=bottom,ycoord=prel,fillfgc=(%u,%u,%u),linethick=0,fillpat=%d", b.r, b.g,
                        b.b, b.igorPattern);
        text += stringf(";drawRect %.3g,1,%.3g,0", b.fromMs * 0.001, b.toMs * 0.001);
    }
    text += ";SetDrawLayer UserFront";
    return text;
}

int TarnImage::igorPlotBackground(bool flag)
{
    if (!flag)
        return 0;
    const std::string text = igorPlotBackgroundText();
    return text.empty() ? 0 : igor::send(text);
}

// ---- the open dialog's file rules

int compareTarnFiles(const std::string& a, const std::string& b)
{
    // Graded like headerMatch, but from the headers on disk, before an image is loaded. A path
    // without a file name or an unreadable header counts as 2, not comparable.
    if (lastComponent(a).empty() || lastComponent(b).empty())
        return 2;
    TarnHeader ha{}, hb{};
    if (TarnImageSimple::readHeader(&ha, a) != 0 || TarnImageSimple::readHeader(&hb, b) != 0)
        return 2;
    if (ha.frameIntervalMs != hb.frameIntervalMs || ha.frameCount != hb.frameCount || ha.binX != hb.binX)
        return 2;
    if (ha.originX != hb.originX || ha.originY != hb.originY || ha.width != hb.width ||
        ha.linesPerFrame != hb.linesPerFrame)
        return 1;
    return 0;
}

// Folders stay enabled so that the user can move through them. The panel's title decides which
// kind of file is offered, so the text here has to stay the same as the title the panel is opened
// with.
bool tarnPanelShouldEnable(const std::string& path, bool isFolder, const std::string& panelTitle)
{
    if (isFolder)
        return true;
    return TarnImage::pairKind(path) == (panelTitle == "Open a full frame image" ? 1 : 2);
}

// Lists the recordings of a numbered series, starting at number 1 whatever number mainFile has.
// Lines are appended to the caller's text, so what was there stays, also when an unreadable header
// ends the work with an error.
int listTarnRecordings(const std::string& mainFile, std::string& lines)
{
    const std::filesystem::path folder = std::filesystem::path(mainFile).parent_path();
    std::string name = lastComponent(mainFile), stem;
    int digits = 0;
    if (!splitTrailingNumber(name, &stem, &digits, nullptr))
        return kStatusError;
    name = numberedFileName(stem, 1, 0, std::filesystem::path(name).extension().string());
    for (;;) {
        const std::string path = (folder / name).string();
        const int kind = TarnImage::pairKind(path);
        // The first missing number ends the list with success: of the files 1, 2 and 4, the last
        // is not reached. Files of the other kind are passed over without a line.
        if (kind == 0)
            return 0;
        if (kind == 2) {
            TarnHeader h{};
            if (int st = TarnImageSimple::readHeader(&h, path))
                return st;
            lines += stringf("%@ : %s\n", stemOf(path), h.name);
        }
        if (int st = incrementNumberedFileName(name, 1, false))
            return st;
    }
}
