#include "formats/BioImageTiffMultiFrame.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "element/ElOpNames.h"
#include "formats/BioImageTiffOME.h"
#include "formats/openTiffFile.h"
#include "foundation/cstring.h"
#include "foundation/dialogs.h"
#include "foundation/log.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/fileIO.h"
#include "platform/host.h"
#include "platform/status.h"

namespace fs = std::filesystem;

namespace {

const char* const kFormatMismatch = "Image format does not match among image files.";

// Milliseconds since 1970 of the current page's date, 0 without one.
std::int64_t pageTimeMs(const kv_tiff::Tiff& tiff)
{
    std::int32_t ms = 0;
    const std::int64_t seconds = tiff.dateTime(&ms);
    return seconds ? seconds * 1000 + ms : 0;
}

// Whether page of reader can be decoded into planes of w x h pixels of b bytes.
bool pageMatches(const kv_tiff::Tiff& reader, std::int64_t page, std::int64_t w, std::int64_t h, std::int64_t b)
{
    const kv_tiff::Stack* p = reader.pages.at(page);
    return p && p->width == w && p->height == h && reader.bytesPerSample() == b;
}

void setFrameGeometry(BioImage& image, std::int32_t w, std::int32_t h)
{
    image.setBinning({1, 1});
    image.sensorRect = rectT<int>(0, 0, w, h);
    image.setSubRect(rectT<int>(0, 0, w, h));
}

// Three channels show as RGB, each in its own colour.
void setRgbLuts(BioImage& image)
{
    image.setDisplayMode(8, false);
    static constexpr std::int16_t colours[3] = {8007, 8005, 8008};
    for (int c = 0; c < 3; ++c)
        image.displayRanges[c].lutIndex = colours[c];
}

bool equalsIgnoringCase(const std::string& word, const char* other)
{
    return indexOfStringCaseInsensitive(word, kv::Value(other)) == 1;
}

} // namespace

// ---------------------------------------------------------------- BioImageTiffMultiFrame

BioImageTiffMultiFrame::BioImageTiffMultiFrame() : BioImage(kPixelU16), BioImageTiffBase(kPixelU16)
{
    sourceFormat = formatTiffMultiFrame;
}

BioImageTiffMultiFrame::~BioImageTiffMultiFrame()
{
    closing = true;
    waitForLoader();
}

int BioImageTiffMultiFrame::open(const std::string& path, const ElOpFile* parameterFile, bool display,
                                 std::optional<double> frameIntervalSec, std::optional<double> zIntervalUm,
                                 const std::string* companionFile)
{
    setFilePath(path);
    int status = int(tiff.open(path));
    if (status == 0)
        status = descriptionText();
    if (status != 0)
        return status;
    dataIdString(fs::path(path).stem().string().c_str(), false);
    if (wavelengthCount == 3)
        setRgbLuts(*this);
    else
        setLutIndex(8000, 0);

    if ((status = int(tiff.makeCurrent(0))) != 0 || (status = checkSampleFormat()) != 0)
        return status;
    const std::int64_t spp = std::max<std::int64_t>(tiff.samplesPerPixel, 1);
    const std::int64_t pages = tiff.countPages();
    tiff.makeCurrent(0);
    const std::int64_t w = tiff.pages[0].width, h = tiff.pages[0].height, b = tiff.bytesPerSample();

    setFrameCount(frameIntervalSec ? pages : 1);
    planeCount = std::int32_t(zIntervalUm && pages > 1 ? std::min<std::int64_t>(pages, INT32_MAX) : 1);
    currentZ = std::clamp<std::int64_t>(currentZ, 0, planeCount - 1);
    if (zIntervalUm)
        zStepUm = float(*zIntervalUm);

    // The companion file's pages give further channels, page by page.
    BioImageTiffMultiFrame companion;
    std::int64_t extra = 0;
    if (companionFile) {
        companion.setFilePath(*companionFile);
        if (companion.tiff.open(*companionFile) == 0 && companion.descriptionText() == 0)
            extra = std::max<std::int64_t>(companion.tiff.samplesPerPixel, 1);
    }
    setChannelCount(std::int32_t(std::min<std::int64_t>(spp + extra, maxChannels)));
    setFrameGeometry(*this, std::int32_t(w), std::int32_t(h));
    if ((status = allocateData()) != 0)
        return status;

    // Every page is checked first, in order (a page that does not fill the
    // frame planes exactly ends the list there); then the pages are decoded
    // together, and the frame times and companion pages of the frames up to
    // the first page that failed are filled in, as a read page by page would.
    struct Slot {
        std::int64_t frame, z;
    };
    std::vector<kv_tiff::Tiff::PageRead> reads;
    std::vector<Slot> slots;
    std::vector<std::int64_t> firstPageTimes;  // of each frame checked, 0 without one
    const std::int64_t time0 = pageTimeMs(tiff);
    std::int64_t j = 0;
    for (std::int64_t i = 0; i < frameCount() && status == 0; ++i) {
        firstPageTimes.push_back(tiff.makeCurrent(j) == 0 ? pageTimeMs(tiff) : 0);
        for (std::int64_t k = 0; k < planeCount && status == 0; ++k, ++j) {
            status = int(tiff.makeCurrent(j));
            // every page must fill the frame planes exactly
            if (status == 0 && !pageMatches(tiff, j, w, h, b))
                status = int(errorf(kFormatMismatch));
            if (status == 0) {
                reads.push_back({j, {frameData(i, 0, 0, k), wavelengthCount >= 2 ? frameData(i, 1, 0, k) : nullptr,
                                     wavelengthCount >= 3 ? frameData(i, 2, 0, k) : nullptr}});
                slots.push_back({i, k});
            }
        }
    }
    std::int64_t failed = -1;
    if (const kvStatus st = tiff.readPages(reads.data(), std::int64_t(reads.size()), &failed); st != 0)
        status = failed >= 0 ? cutPageStatus(int(st), reads[std::size_t(failed)].page, tiff.path()) : int(st);
    const std::int64_t pagesRead = failed >= 0 ? failed : std::int64_t(reads.size());
    // the frames whose time entry a read page by page writes: up to the frame of the failure
    const std::int64_t framesTimed =
        failed >= 0 ? slots[std::size_t(failed)].frame + 1 : std::int64_t(firstPageTimes.size());
    for (std::int64_t i = 0; i < framesTimed; ++i)
        if (std::int32_t* entry = frameTimeEntry(i)) {
            if (firstPageTimes[std::size_t(i)] != 0 && time0 != 0)
                *entry = std::int32_t(firstPageTimes[std::size_t(i)] - time0);
            else if (frameIntervalSec)
                *entry = std::int32_t(*frameIntervalSec * double(i) * 1000.0);
        }
    if (extra > 0 && spp < wavelengthCount)
        for (std::int64_t r = 0; r < pagesRead; ++r) {
            // a companion page that is missing or of another format leaves its channels empty
            const std::int64_t page = reads[std::size_t(r)].page, i = slots[std::size_t(r)].frame,
                               k = slots[std::size_t(r)].z;
            if (companion.tiff.makeCurrent(page) == 0 && pageMatches(companion.tiff, page, w, h, b)) {
                auto at = [&](std::int64_t c) { return c < wavelengthCount ? frameData(i, int(c), 0, k) : nullptr; };
                companion.tiff.readStrips(page, at(spp), extra > 1 ? at(spp + 1) : nullptr,
                                          extra > 2 ? at(spp + 2) : nullptr);
            }
        }
    if (status != 0)
        return status;

    tiff.makeCurrent(0);
    makeTiffLut();
    setLoaded(true);
    if (wavelengthCount == 3)
        setDisplayMode(8, false);
    fitDisplayRange(true, -1, -1, false);
    loadParamFile(parameterFile, -1);
    if (display)
        return openAndDisplay(true);
    return 0;
}

int BioImageTiffMultiFrame::readImageJFile(const std::string& path, const std::string* /*omeText*/,
                                           const ElOpFile* parameterFile, bool display,
                                           std::function<void()> completion)
{
    setFilePath(path);
    auto status = std::make_shared<std::atomic<int>>(0);
    int st = int(tiff.open(path));
    if (st == 0)
        st = descriptionText();
    if (st == 0)
        st = int(tiff.makeCurrent(0));
    if (st != 0)
        return st;
    const std::int32_t w = std::int32_t(tiff.pages[0].width), h = std::int32_t(tiff.pages[0].height);
    const ImageJDescription d = parseImageJDescription(tiff.imageDescription.text());
    const std::int64_t pages = tiff.countPages();
    tiff.makeCurrent(0);
    // The channel, slice and frame counts hold when each is above 0, the
    // channels fit the image and together they make the images announced; else
    // (counts missing or lying) the images announced, or the pages there are,
    // are the frames of one channel.
    const std::int64_t announced = d.images > 0 ? d.images : pages;
    std::int64_t channels = d.channels, slices = d.slices, frames = d.frames;
    if (!d.countsAboveZero || channels > maxChannels ||
        (d.images > 0 && channels * slices * std::int64_t(frames) != d.images) ||
        (d.images <= 0 && channels * slices * std::int64_t(frames) == 1)) {
        channels = 1;
        slices = 1;
        frames = announced;
    }
    // A file cut short keeps its whole frames, and says so.
    if (channels * slices * frames > pages) {
        logFileEndsEarly(path, pages, channels * slices * frames);
        if (channels * slices > pages)
            slices = std::max<std::int64_t>(1, pages / channels);
        frames = std::max<std::int64_t>(1, pages / (channels * slices));
    }
    if (d.frameIntervalSec)
        setFrameIntervalTicks(std::int64_t(*d.frameIntervalSec * 1000.0 / timeUnitMs()));
    const double scale = d.unitScaleUm();
    if (d.zIntervalUm() > 0)
        zStepUm = float(d.zIntervalUm());
    else if (const double pixels = d.zIntervalPixels(tiff.resolutionUnit == 1 ? tiff.xResolution : 0); pixels > 0)
        zStepUm = float(pixels);  // an uncalibrated image: its lengths are in pixels
    if (scale > 0 && tiff.xResolution > 0 && tiff.resolutionUnit == 1)
        scaleBar.pixelSizeUm = float(scale / tiff.xResolution);
    dataIdString(fs::path(path).stem().string().c_str(), false);
    if ((st = checkSampleFormat()) != 0)
        return st;
    setChannelCount(std::int32_t(channels));
    setFrameCount(frames);
    planeCount = std::int32_t(std::min<std::int64_t>(slices, INT32_MAX));
    currentZ = 0;
    setFrameGeometry(*this, w, h);
    if (channels == 3)
        setRgbLuts(*this);
    else
        setLutIndex(8000, 0);
    if ((st = allocateData()) != 0)
        return st;
    if (!d.frameIntervalSec)
        for (std::int64_t t = 0; t < frameCount(); ++t)
            if (std::int32_t* entry = frameTimeEntry(t))
                *entry = std::int32_t(std::min(double(t) * kUnknownFrameIntervalMs / timeUnitMs(), 2147483647.0));
    if (d.min && d.max) {
        double lo = *d.min, hi = *d.max;
        if (hi < lo)
            std::swap(lo, hi);
        setDisplayRange(lo, hi);
    }
    loadSequentialFrames(*this, status, std::move(completion));
    if (status->load() == 0) {
        if (wavelengthCount == 3)
            setDisplayMode(8, false);
        // The frames are shown as the loader brings them in; each channel shows
        // the range of the first frame, whose pixels are waited for.
        setLoaded(true);
        fitDisplayRange(true, 0, -1, false);
        loadParamFile(parameterFile, -1);
        if (display)
            openAndDisplay(true);
    }
    return status->load();
}

// ---------------------------------------------------------------- BioImageTiffMultifile

BioImageTiffMultifile::BioImageTiffMultifile() : BioImage(kPixelU16), BioImageTiffBase(kPixelU16)
{
    sourceFormat = formatTiffMultifile;
}

BioImageTiffMultifile::~BioImageTiffMultifile() = default;

int BioImageTiffMultifile::openNumbered(const std::string& path, bool timeLapse, bool split2,
                                        const ElOpFile* parameterFile, bool display, double frameIntervalSec,
                                        double pixelSizeUm, double zStep)
{
    const fs::path given(path);
    std::string stem;
    int digits = 0;
    long number = 0;
    if (!splitTrailingNumber(given.filename().string(), &stem, &digits, &number))
        return kStatusError;
    ElOpFile probe(path);
    long first = 0, last = number;
    if (findNumberedFileRange(probe, first, last, true) != 0)
        return kStatusError;
    const std::string extension = given.extension().string();
    const auto fileOf = [&](long n) { return (given.parent_path() / numberedFileName(stem, n, digits, extension)).string(); };
    const std::int64_t files = std::int64_t(last) - first + 1;

    const std::string firstPath = fileOf(first);
    setFilePath(firstPath);
    dataIdString(fs::path(firstPath).stem().string().c_str(), false);
    int status = int(tiff.open(firstPath));
    if (status != 0)
        return status;
    // The second page, when there is one, describes the acquisition.
    if (tiff.makeCurrent(1) != 0)
        tiff.makeCurrent(0);
    double vendorInterval = 0;
    if ((status = descriptionText(&vendorInterval)) != 0)
        return status;
    if ((status = int(tiff.makeCurrent(0))) != 0)
        return status;
    const std::int64_t w = tiff.pages[0].width, h = tiff.pages[0].height, b = tiff.bytesPerSample();
    const std::int64_t spp = std::max<std::int64_t>(tiff.samplesPerPixel, 1);
    std::int64_t frameHeight = h;
    if (split2) {
        if (h % 2 != 0)
            return int(errorf("Though 'split 2' option is checked, vertical pixel number is not even."));
        setChannelCount(2);
        frameHeight = h / 2;
    } else {
        setChannelCount(std::int32_t(std::min<std::int64_t>(spp, maxChannels)));
    }
    setFrameGeometry(*this, std::int32_t(w), std::int32_t(frameHeight));
    const std::int64_t pagesOfFirst = std::max<std::int64_t>(tiff.countPages(), 1);
    tiff.makeCurrent(0);
    if (timeLapse) {
        setFrameCount(files);
        planeCount = std::int32_t(std::min<std::int64_t>(pagesOfFirst, INT32_MAX));
    } else {
        setFrameCount(1);
        planeCount = std::int32_t(std::min<std::int64_t>(files, INT32_MAX));
    }
    currentZ = std::clamp<std::int64_t>(currentZ, 0, planeCount - 1);
    if ((status = allocateData()) != 0)
        return status;
    const bool paramsFailed = loadParamFile(parameterFile, -1) != 0;
    const std::int64_t baseTime = pageTimeMs(tiff);

    // Reads one page into plane z of frame f: 0, or why the page cannot be read.
    auto readPage = [&](std::int64_t page, std::int64_t f, std::int64_t z) -> int {
        if (const int st = int(tiff.makeCurrent(page)); st != 0)
            return st;
        if (!pageMatches(tiff, page, w, h, b))
            return int(errorf(kFormatMismatch));
        // split: the page fills channel 0 and, right after it, channel 1
        void* d1 = !split2 && wavelengthCount >= 2 ? frameData(f, 1, 0, z) : nullptr;
        void* d2 = !split2 && wavelengthCount >= 3 ? frameData(f, 2, 0, z) : nullptr;
        return int(tiff.readStrips(page, frameData(f, 0, 0, z), d1, d2));
    };
    // A member that cannot be read ends the open with the reader's status; a
    // member cut short is also told in the log, as a cut multi-page file is,
    // and the message names that member.
    auto memberFailed = [&](int st, std::int64_t pagesRead, std::int64_t pagesExpected) {
        const std::string member = tiff.path();
        const std::string name = std::filesystem::path(member).filename().string();
        const bool fewerPages = pagesRead < pagesExpected && tiff.makeCurrent(pagesRead) != 0;
        if (tiff.cut || st == int(kStatusFileIO) || fewerPages) {
            if (fewerPages && !tiff.cut) {
                kv::log::printf(false, "The file %s ends early: %lld pages read, %lld expected.\n", member.c_str(),
                                static_cast<long long>(pagesRead), static_cast<long long>(pagesExpected));
                st = int(errorf("The file \"%@\" of the numbered series is cut: %@ of its %@ pages could be read.",
                                name, pagesRead, pagesExpected));
            } else {
                kv::log::printf(false, "The file %s ends early: %lld pages read.\n", member.c_str(),
                                static_cast<long long>(pagesRead));
                st = int(errorf("The file \"%@\" of the numbered series is cut: it ends inside its page %@.", name,
                                pagesRead + 1));
            }
        }
        tiff.close();
        return st;
    };
    for (std::int64_t f = 0; f < files; ++f) {
        if (f > 0) {
            tiff.close();
            const std::string member = fileOf(first + long(f));
            if ((status = int(tiff.open(member))) != 0) {
                // a member cut before its directory ends: named, as a member cut later is
                if (status == int(kStatusFileIO))
                    return int(errorf("The file \"%@\" of the numbered series is cut: its pages cannot be found.",
                                      std::filesystem::path(member).filename().string()));
                return status;
            }
            if (tiff.makeCurrent(0) != 0 || !pageMatches(tiff, 0, w, h, b) || tiff.samplesPerPixel != spp)
                return int(errorf(kFormatMismatch));
        }
        if (timeLapse) {
            if ((status = readPage(0, f, 0)) != 0)
                return memberFailed(status, 0, planeCount);
            if (baseTime != 0 && tiff.makeCurrent(0) == 0)
                if (std::int32_t* entry = frameTimeEntry(f))
                    *entry = std::int32_t(pageTimeMs(tiff) - baseTime);
            for (std::int64_t z = 1; z < planeCount; ++z)
                if ((status = readPage(z, f, z)) != 0)
                    return memberFailed(status, z, planeCount);
        } else if ((status = readPage(0, 0, f)) != 0) {
            return memberFailed(status, 0, 1);
        }
    }
    tiff.close();

    if (timeLapse) {
        if (baseTime == 0 || vendorInterval > 0)
            for (std::int64_t f = 0; f < files; ++f)
                if (std::int32_t* entry = frameTimeEntry(f))
                    *entry = std::int32_t(double(f) * (vendorInterval > 0 ? vendorInterval : frameIntervalSec) * 1000.0);
    } else {
        zStepUm = float(zStep);
        scaleBar.pixelSizeUm = float(pixelSizeUm);
    }
    setLoaded(true);
    const std::string common = stem;
    dataIdString(common.empty() ? given.parent_path().filename().string().c_str() : common.c_str(), false);
    if (paramsFailed)
        fitDisplayRange(true, -1, -1, false);
    if (display) {
        // A series opened from a file has no window yet: it opens one, or the
        // stack would be read and then dropped unseen.
        if (!hasController())
            return openAndDisplay(true);
        needsRender = 1;
        setNeedsDisplayInRect(nullptr);
    }
    return 0;
}

int BioImageTiffMultifile::openWithCondition(const std::string& folder, const ElOpFile* parameterFile, bool display)
{
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec || entries.empty())
        return kStatusError;
    std::sort(entries.begin(), entries.end());

    const kv::Value suffixes(std::string("-condition.txt"));
    std::ifstream condition;
    for (const fs::path& p : entries) {
        if (!hasSuffixAnyCaseInsensitive(p.filename().string(), suffixes) ||
            kv::sideFilePath(p.string(), p.filename().string()).empty())
            continue;
        condition.open(p);
        if (condition)
            break;
        condition.clear();
    }
    if (!condition.is_open())
        return kStatusError;

    // Every word, each followed by a blank, is the acquisition text; "Pixel …
    // Size x" gives the pixel size in nm and "Step … Size x" the z step in µm.
    std::string text, word;
    double pixelSizeNm = 0, zStep = 0;
    enum { none, pixel, step } pending = none;
    bool valueNext = false;
    while (condition >> word) {
        text += word;
        text += ' ';
        if (valueNext) {
            (pending == pixel ? pixelSizeNm : zStep) = std::strtod(word.c_str(), nullptr);
            pending = none;
            valueNext = false;
        } else if (equalsIgnoringCase(word, "Pixel")) {
            pending = pixel;
        } else if (equalsIgnoringCase(word, "Step")) {
            pending = step;
        } else if (pending != none && equalsIgnoringCase(word, "Size")) {
            valueNext = true;
        }
    }
    acquisitionText = text;

    // The stack: the folder's first numbered TIFF file and its run.
    for (const fs::path& p : entries) {
        const std::string ext = p.extension().string();
        if (!(equalsIgnoringCase(ext, ".tif") || equalsIgnoringCase(ext, ".tiff")) ||
            !splitTrailingNumber(p.filename().string(), nullptr, nullptr))
            continue;
        return openNumbered(p.string(), false, false, parameterFile, display, -1, pixelSizeNm / 1000.0, zStep);
    }
    return kStatusError;
}

// ---------------------------------------------------------------- completion of a background load

void completeBackgroundLoad(BioImage& image)
{
    image.setLoaded(true);
    if (image.loadParamFile(nullptr, -1) != 0)
        image.fitDisplayRange(true, -1, -1, false);
    image.needsRender = 1;
    image.setNeedsDisplayInRect(nullptr);
    auto showInPanel = [alive = image.liveness(), &image] {
        if (!alive.expired() && BioImage::utilityPanelLink)
            BioImage::utilityPanelLink(image, true);
    };
    if (kv::dispatch::isMainThread())
        showInPanel();
    else
        kv::dispatch::async(showInPanel);
}

// ---------------------------------------------------------------- the TIFF format dialog

void readTiffFormatEndEditing(kv::host::Window* window)
{
    if (window && kv::host::dialogHost())
        kv::host::dialogHost()->makeFirstResponderSelf(window);
}

void readTiffFormatDisableControl(kv::host::View* content, long tag)
{
    if (kv::host::View* control = content ? content->viewWithTag(tag) : nullptr)
        setControlEnabled(false, control);
}
