#include "formats/BioImageTiffOME.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "formats/tiffBackgroundLoad.h"
#include "platform/fileIO.h"
#include "platform/host.h"
#include "platform/status.h"

namespace fs = std::filesystem;

namespace {

std::int32_t clampTime(double ms)
{
    return std::int32_t(std::clamp(ms, double(std::numeric_limits<std::int32_t>::min()),
                                   double(std::numeric_limits<std::int32_t>::max())));
}

// A TIFF page that fits the destination planes of the image.
bool pageFits(const kv_tiff::Tiff& reader, std::int64_t page, const PlaneTargets& targets)
{
    const kv_tiff::Stack* p = reader.pages.at(page);
    return p && p->width == targets.width && p->height == targets.height &&
           reader.bytesPerSample() == targets.bytesPerPixel;
}

// The readers of one load: the opened file's own and those of further files of
// the set, each opened once, on demand.
class SetReaders {
public:
    SetReaders(std::string openedPath) : openedPath_(std::move(openedPath))
    {
        openedName_ = fs::path(openedPath_).filename().string();
    }
    kvStatus open() { return own_.open(openedPath_); }

    kv_tiff::Tiff& forFile(const std::string& name)
    {
        if (name.empty() || name == openedName_)
            return own_;
        for (std::int64_t i = 0; i < further_.count(); ++i)
            if (fs::path(further_.at(i)->path()).filename().string() == name)
                return *further_.at(i);
        // A file that cannot be opened is not reported (nor tried again): its
        // planes come from the opened file.
        if (missing_.count(name))
            return own_;
        const std::string path = kv::sideFilePath(openedPath_, name);
        kv_tiff::Tiff* reader = path.empty() ? nullptr : further_.addNew();
        if (reader && reader->open(path) != 0) {
            further_.removeLast();
            reader = nullptr;
        }
        if (!reader) {
            missing_.insert(name);
            return own_;
        }
        return *reader;
    }

private:
    std::string openedPath_, openedName_;
    kv_tiff::Tiff own_;
    refsT<kv_tiff::Tiff> further_{0, 100};
    std::set<std::string> missing_;
};

} // namespace

// ---------------------------------------------------------------- BioImageTiffOME

BioImageTiffOME::BioImageTiffOME() : BioImage(kPixelU16), BioImageTiffBase(kPixelU16)
{
    sourceFormat = formatTiffMultiFrame;
}

BioImageTiffOME::~BioImageTiffOME()
{
    // The load no longer writes and does not call its completion; tool windows
    // of the image close before it waits.
    closing = true;
    loaderStop = true;
    if (!applicationTerminating.load())
        broadcastToWindows(msgImageDestroyed, std::int64_t(reinterpret_cast<std::intptr_t>(this)));
    waitForLoader();
    records.clear();
}

int BioImageTiffOME::open(const std::string& path, bool display, Completion completion)
{
    setFilePath(path);
    int status = int(tiff.open(path));
    loadParamFile(nullptr, -1);
    if (status != 0)
        return status;
    if ((status = descriptionText()) != 0)
        return status;

    // The counts of the XML must fit the directories of the files it names.
    std::map<std::string, std::int64_t> counted;
    const std::int64_t ownPages = tiff.countPages();
    tiff.makeCurrent(0);
    const std::string ownName = fs::path(path).filename().string();
    OMEPlaneBound bound;
    bound.samplesPerDirectory = std::max<std::int64_t>(tiff.samplesPerPixel, 1);
    bound.directories = [&](const std::string& name) -> std::int64_t {
        if (name.empty() || name == ownName)
            return ownPages;
        auto [it, fresh] = counted.try_emplace(name, ownPages);
        if (fresh) {
            kv_tiff::Tiff other;
            const std::string sibling = kv::sideFilePath(path, name);
            if (!sibling.empty() && other.open(sibling) == 0)
                it->second = other.countPages();
        }
        return it->second;
    };
    const cstring& d = tiff.imageDescription;
    if (readOMEXMLPixels(records, std::string_view(d.text(), std::size_t(d.length())), &bound) == 0 &&
        records.count() > 0) {
        // An image without channels, time points or planes is no image: refused
        // before anything is allocated or loaded.
        if (!records.at(0)->refusedCount.empty())
            return int(errorf("The OME-XML of \"%@\" gives %@; sizes must be whole numbers above 0.", ownName,
                              records.at(0)->refusedCount));
        if (records.at(0)->valid)
            OMEXMLPixel::applyToImage(*records.at(0), *this);
    }
    return selectImage(0, display, std::move(completion));
}

int BioImageTiffOME::stepElement(int direction)
{
    const std::int64_t n = currentImage + (direction == 0 ? -1 : 1);
    if (n < 0 || n >= records.count())
        return kStatusError;
    return selectImage(n, true);
}

int BioImageTiffOME::selectImage(std::int64_t index, bool display, Completion completion)
{
    if (index < 0 || index >= records.count())
        return kStatusError;
    // The load of the image shown so far ends before its geometry changes.
    waitForLoader();
    const OMEXMLPixel& record = *records.at(index);
    if (!record.valid)
        return kStatusError;
    currentImage = index;
    OMEXMLPixel::applyToImage(record, *this);

    const std::string stem = fs::path(datafile.path()).stem().string();
    std::snprintf(data_id, sizeof data_id, "%.10s", stem.c_str());
    if (wavelengthCount == 3) {
        setDisplayMode(8, false);
        static constexpr std::int16_t colours[3] = {8007, 8005, 8008};
        for (int c = 0; c < 3; ++c)
            displayRanges[c].lutIndex = colours[c];
        setLutIndex(8007, 0);
    } else {
        setLutIndex(8000, 0);
    }

    int status = int(tiff.makeCurrent(0));
    if (status == 0)
        status = checkSampleFormat();
    if (status == 0)
        status = allocateData();
    if (status != 0)
        return status;

    // The planes are read by a load of their own, from a copy of the record.
    auto job = std::make_shared<const OMEXMLPixel>(record);
    const PlaneTargets targets = PlaneTargets::of(*this);
    const double interval = frameIntervalOrExposure() > 0 ? double(frameIntervalOrExposure()) * timeUnitMs()
                                                          : kUnknownFrameIntervalMs;
    const std::string path = tiff.path();
    startPlaneLoad(*this, [this, job, targets, interval, path, completion = std::move(completion)] {
        const OMEXMLPixel& rec = *job;
        const kv::Value& attrs = rec.attributes;
        const std::string* unit = attrs.find("DeltaTUnit") ? attrs.find("DeltaTUnit")->asString() : nullptr;
        // Plane times without a unit are seconds, as the OME model has it.
        const double deltaFactor = unit ? omeTimeUnitFactorMs(*unit) : 1000.0;
        SetReaders readers(path);
        int st = int(readers.open());
        std::int64_t t = 0;
        // The planes of a frame are decoded together, a batch for each file in
        // turn, their strips sharing one parallel loop; the frame's times are
        // set once its planes are in.
        kv_tiff::Tiff* batchReader = nullptr;
        std::vector<kv_tiff::Tiff::PageRead> batch;
        std::vector<double> batchTimes;
        auto flush = [&] {
            if (st == 0 && batchReader && !batch.empty())
                st = int(batchReader->readPages(batch.data(), std::int64_t(batch.size()), nullptr));
            batch.clear();
        };
        for (; st == 0 && t < targets.frames && !planeLoadStopped(*this); t += (st == 0)) {
            if (std::int32_t* e = targets.time(t))
                *e = clampTime(double(t) * interval);
            batchTimes.clear();
            for (std::int64_t z = 0; st == 0 && z < targets.zPlanes; ++z) {
                // Channel 1 left on directory 0 while channel 0's directory holds
                // several samples: the channels share that RGB directory.
                const OMEXMLPixel::Rec* second = rec.plane(1, t, z);
                const bool maybeShared = targets.channels >= 2 && (!second || second->directory == 0);
                bool shared = false;
                std::int64_t reads = targets.channels;
                for (std::int64_t c = 0; st == 0 && c < reads; ++c) {
                    const OMEXMLPixel::Rec* found = rec.plane(c, t, z);
                    const OMEXMLPixel::Rec r = found ? *found : OMEXMLPixel::Rec{};
                    kv_tiff::Tiff& reader = readers.forFile(rec.tiffDataFileName(r.tiffDataIndex));
                    st = int(reader.makeCurrent(r.directory));
                    if (c == 0 && st == 0 && maybeShared && reader.samplesPerPixel >= 2) {
                        shared = true;
                        reads = 1;
                    }
                    if (st == 0 && !pageFits(reader, r.directory, targets))
                        st = kStatusError;
                    unsigned char* d0 = targets.plane(t, c, z);
                    unsigned char* d1 = shared ? targets.plane(t, 1, z) : nullptr;
                    unsigned char* d2 = shared && targets.channels >= 3 ? targets.plane(t, 2, z) : nullptr;
                    if (st == 0 && !d0)
                        st = kStatusError;
                    if (st == 0) {
                        if (&reader != batchReader)
                            flush();
                        batchReader = &reader;
                        batch.push_back(kv_tiff::Tiff::PageRead{r.directory, {d0, d1, d2}});
                    }
                    if (st == 0 && r.deltaT > 0 && deltaFactor > 0)
                        batchTimes.push_back(r.deltaT * deltaFactor);
                }
            }
            flush();
            if (st == 0)
                for (double ms : batchTimes)
                    if (std::int32_t* e = targets.time(t))
                        *e = clampTime(ms);
            if (st == 0)
                loadedFrames.store(t + 1, std::memory_order_release);
        }
        if (st != 0) {
            // The frame in which the read failed counts as loaded; readers of later frames stop waiting.
            loaderStatus = st;
            loadedFrames.store(t + 1, std::memory_order_release);
            loadFailed.store(true, std::memory_order_release);
        }
        if (completion && !closing.load() && !loaderStop.load())
            completion();
    });

    makeTiffLut();
    setLoaded(true);
    if (wavelengthCount == 3)
        setDisplayMode(8, false);
    // The display ranges come from the current frame once the load has passed it.
    fitDisplayRange(true, -1, -1, false);

    const rectT<int> shown = subRects.count() > 0 ? subRect(0)
                                                  : rectT<int>(0, 0, sensorRect.s.x / std::max(binning.x, 1),
                                                               sensorRect.s.y / std::max(binning.y, 1));
    const kv::host::Rect screen = kv::host::mainScreen().frame;
    const double maxW = screen.w > 0 ? screen.w : 100, maxH = screen.h > 0 ? screen.h : 100;
    preferredContentSize = vec2<double>{std::min<double>(std::abs(shown.s.x), maxW),
                                        std::min<double>(double(wavelengthCount) * std::abs(shown.s.y), maxH)};
    if (display)
        return openAndDisplay(true);
    return 0;
}

// ---------------------------------------------------------------- sequential hyperstack load

void loadSequentialFrames(BioImageTiffBase& image, std::shared_ptr<std::atomic<int>> status,
                          std::function<void()> completion)
{
    const PlaneTargets targets = PlaneTargets::of(image);
    const std::string path = image.tiff.path();
    startPlaneLoad(image, [&image, targets, path, status, completion = std::move(completion)] {
        std::int64_t t = 0;
        if (status->load() == 0) {
            kv_tiff::Tiff reader;
            int st = int(reader.open(path));
            // The frames are read in groups whose pages share one parallel loop:
            // the first frame alone (it is shown first), then about 64 MiB a group.
            const std::int64_t pagesPerFrame = targets.zPlanes * targets.channels;
            const std::int64_t frameBytes = std::max<std::int64_t>(1, pagesPerFrame * targets.width * targets.height *
                                                                          targets.bytesPerPixel);
            const std::int64_t groupFrames = std::max<std::int64_t>(1, (std::int64_t(64) << 20) / frameBytes);
            std::vector<kv_tiff::Tiff::PageRead> reads;
            while (st == 0 && t < targets.frames && !planeLoadStopped(image)) {
                const std::int64_t end = std::min(targets.frames, t == 0 ? 1 : t + groupFrames);
                // Every page of the group is checked first, in order; the pages
                // before the first that does not fit are read.
                reads.clear();
                int checked = 0;
                for (std::int64_t f = t; checked == 0 && f < end; ++f)
                    for (std::int64_t z = 0; checked == 0 && z < targets.zPlanes; ++z)
                        for (std::int64_t c = 0; checked == 0 && c < targets.channels; ++c) {
                            const std::int64_t d = (f * targets.zPlanes + z) * targets.channels + c;
                            checked = int(reader.makeCurrent(d));
                            if (checked == 0 && !pageFits(reader, d, targets))
                                checked = kStatusError;
                            unsigned char* dst = targets.plane(f, c, z);
                            if (checked == 0 && !dst)
                                checked = kStatusError;
                            if (checked == 0)
                                reads.push_back({d, {dst, nullptr, nullptr}});
                        }
                std::int64_t failed = -1;
                st = int(reader.readPages(reads.data(), std::int64_t(reads.size()), &failed));
                if (st == 0 && checked != 0) {
                    st = checked;
                    failed = std::int64_t(reads.size());
                }
                if (st != 0) {
                    // the frame of the page that failed
                    t += std::max<std::int64_t>(failed, 0) / std::max<std::int64_t>(pagesPerFrame, 1);
                    break;
                }
                t = end;
                image.loadedFrames.store(t, std::memory_order_release);
            }
            if (st != 0) {
                status->store(st);
                image.loaderStatus = st;
                image.loadedFrames.store(t + 1, std::memory_order_release);
                image.loadFailed.store(true, std::memory_order_release);
            }
        } else {
            image.loadFailed.store(true, std::memory_order_release);
        }
        if (completion && !image.closing.load())
            completion();
    });
}
