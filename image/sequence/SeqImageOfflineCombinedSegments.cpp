#include "image/sequence/SeqImageOfflineCombinedSegments.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <cstring>
#include <optional>
#include <vector>

#include "image/sequence/SeqPlot.h"
#include "platform/status.h"

namespace {

constexpr std::int32_t bit0 = Fura2Exp::expDark;
constexpr std::int32_t bit2 = Fura2Exp::expExtra1;
constexpr std::int32_t bit3 = Fura2Exp::expExtra2;
constexpr std::int32_t bit4 = Fura2Exp::expExtra3;

bool has(const BioImage& b, std::int32_t bit)
{
    return (b.expFlags & bit) != 0;
}

bool oneChannel(const BioImage& b)
{
    return b.wavelengthCount == 1;
}

// The leading extra frame's index (K) when the segment stores one channel and has it, else -1.
std::int64_t leadingExtraFrame(const BioImage& b)
{
    const std::int64_t k = b.auxBitCount();
    return oneChannel(b) && b.firstF2 && k < b.frameCount() ? k : -1;
}

std::int64_t trailingFrame(const BioImage& b)
{
    return oneChannel(b) && b.lastF2 && b.frameCount() > 0 ? b.frameCount() - 1 : -1;
}

// Points the reader at a location's element and reads its header through its
// open fork; false when the file cannot be reached or read.
bool openAt(SeqImage& reader, PacketLocation& l)
{
    // Only an existing regular file, reached without a cycle of symbolic links.
    char resolved[PATH_MAX];
    const std::string named = l.path();
    struct stat st {};
    if (named.empty() || !::realpath(named.c_str(), resolved) || ::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const std::string path = resolved;
    reader.loadFile.close();
    reader.datafile = ElOpFile(path);
    reader.fpos = l.position;
    reader.setLoaded(false);
    if (reader.datafile.resolveFSRef() != 0)
        return false;
    reader.loadFile.assign(reader.datafile);
    if (reader.loadFile.openRead() != 0)
        return false;
    if (reader.readFromDataFile(1, 0, true) != 0) {
        reader.loadFile.close();
        return false;
    }
    return true;
}

bool nextElement(SeqImage& reader)
{
    return reader.readFromDataFile(1, 1, true) == 0;
}

// The start time of a location's element (Unix seconds); none when its header cannot be read.
std::optional<std::int64_t> startTimeOf(PacketLocation& l)
{
    SeqImage reader;
    if (!openAt(reader, l))
        return std::nullopt;
    const std::int64_t t = reader.exp_time;
    reader.loadFile.close();
    return t;
}

// The regular frames a segment's header announces, no more than its record
// can hold: a header that lies cannot size the combined image.
std::int64_t framesTheRecordHolds(const SeqImage& s, std::uint64_t planeBytes)
{
    const std::int64_t r = SeqImageOfflineCombinedSegments::regularFrameCount(s);
    if (planeBytes == 0)
        return r;
    const std::int64_t room = std::int64_t(s.packetSizeInFile_ / planeBytes);
    return std::max<std::int64_t>(0, std::min(r, room));
}

} // namespace

SeqImageOfflineCombinedSegments::SeqImageOfflineCombinedSegments() : BioImage(1) {}

SeqImageOfflineCombinedSegments::~SeqImageOfflineCombinedSegments()
{
    saveBackHeader(true);
}

std::int64_t SeqImageOfflineCombinedSegments::regularFrameCount(const BioImage& b)
{
    return b.frameCount() - b.auxFrameCount() - b.trailingFrameCount();
}

bool SeqImageOfflineCombinedSegments::isDirty() const
{
    if (datafile.isSameFile(segmentImage.datafile))
        return segmentImage.databuf_valid;
    return databuf_valid;
}

int SeqImageOfflineCombinedSegments::saveToDataFile(int mode)
{
    if (!datafile.isSameFile(segmentImage.datafile))
        return ElOp::saveToDataFile(mode);
    if (mode != 1)
        return int(kStatusError);
    // The combined image's display parameters and ROIs go into the first segment's record.
    std::uint8_t header[imageHeaderSize];
    packImageHeader(header, segmentImage.isIntel);
    segmentImage.setZoomPercent(zoomPercent, false);
    if (int st = segmentImage.unpackImageHeader(header, true, segmentImage.isIntel))
        return st;
    return segmentImage.saveToDataFile(1);
}

std::int64_t SeqImageOfflineCombinedSegments::sourceFrame(const BioImage& s) const
{
    if (regularFrames > 0)
        return s.auxFrameCount();
    if (takeExtraFrame) {
        const std::int64_t lead = leadingExtraFrame(s);
        return lead >= 0 ? lead : trailingFrame(s);
    }
    if (takeFlag2Frame)
        return has(s, bit2) ? std::int64_t(has(s, bit0)) : -1;
    if (takeFlag3Frame)
        return has(s, bit3) ? std::int64_t(has(s, bit0)) + has(s, bit2) : -1;
    if (takeFlag4Frame)
        return has(s, bit4) ? std::int64_t(has(s, bit0)) + has(s, bit2) + has(s, bit3) : -1;
    return -1;
}

int SeqImageOfflineCombinedSegments::setUpFromFirstSegment(SeqImage& reader)
{
    segmentImage.datafile = reader.datafile;
    segmentImage.fpos = reader.fpos;
    datafile = reader.datafile;
    fpos = reader.fpos;
    if (int st = segmentImage.loadRecord(1, 0, false))
        return st;
    std::vector<std::uint8_t> header(std::size_t(recordHeaderRoom), 0);
    segmentImage.packHeader(header.data());
    if (int st = unpackHeader(header.data()))
        return st;
    regularFrames = regularFrameCount(segmentImage);
    takeExtraFrame = takeFlag2Frame = takeFlag3Frame = takeFlag4Frame = false;
    std::int32_t channels = 1;
    if (regularFrames > 0) {
        channels = segmentImage.wavelengthCount > 1 ? 2 : 1;
    } else if (leadingExtraFrame(segmentImage) >= 0 || trailingFrame(segmentImage) >= 0) {
        takeExtraFrame = true;
    } else if (has(segmentImage, bit2)) {
        takeFlag2Frame = true;
    } else if (has(segmentImage, bit3)) {
        takeFlag3Frame = true;
    } else if (has(segmentImage, bit4)) {
        takeFlag4Frame = true;
    }
    setChannelCount(channels);
    planeBytes = std::uint64_t(segmentImage.pixelsPerFrame()) * std::uint64_t(segmentImage.bytesPerPixel());
    // The combined image holds the joined frames only.
    firstF2 = 0;
    lastF2 = 0;
    expFlags &= ~(bit2 | bit3 | bit4);
    if (regularFrames <= 0 && !takeExtraFrame && !takeFlag2Frame && !takeFlag3Frame && !takeFlag4Frame)
        return errorf("No valid (F1 or F1/F2) frames in the selected file(s).");
    return 0;
}

bool SeqImageOfflineCombinedSegments::acceptsSegment(const SeqImage& s) const
{
    if (std::uint64_t(s.pixelsPerFrame()) * std::uint64_t(s.bytesPerPixel()) != planeBytes)
        return false;
    if (regularFrames > 0)
        return regularFrameCount(s) > 0;
    if (takeFlag2Frame)
        return has(s, bit2);
    if (takeFlag3Frame)
        return has(s, bit3);
    if (takeFlag4Frame)
        return has(s, bit4);
    if (takeExtraFrame)
        return leadingExtraFrame(s) >= 0 || trailingFrame(s) >= 0;
    return false;
}

int compareSegmentStart(PacketLocation& a, PacketLocation& b)
{
    const std::optional<std::int64_t> ta = startTimeOf(a), tb = startTimeOf(b);
    if (!ta || !tb)
        return 0;
    return *ta < *tb ? -1 : 1;
}

namespace {

int openCombined(refsT<PacketLocation>& locations, std::unique_ptr<SeqImageOfflineCombinedSegments>* keep)
{
    // In order of the start times; elements whose header cannot be read go last.
    struct Entry {
        std::int64_t start;
        PacketLocation location;
    };
    std::vector<Entry> sorted;
    for (std::int64_t i = 0; i < locations.count(); ++i) {
        PacketLocation& l = *locations.at(i);
        sorted.push_back({startTimeOf(l).value_or(LLONG_MAX), l});
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.start < b.start; });
    locations.clear();
    for (Entry& e : sorted)
        locations.appendCopy(e.location);

    auto image = std::make_unique<SeqImageOfflineCombinedSegments>();
    SeqImage reader;

    // Whole files, or only the listed elements.
    bool wholeFiles = false;
    if (sorted.size() == 1) {
        wholeFiles = sorted[0].location.position == 0 && sorted[0].location.name.empty();
    } else if (sorted.size() >= 2) {
        wholeFiles = ElOpFile(sorted[0].location.path()).path() != ElOpFile(sorted[1].location.path()).path();
    }

    // Counting pass.
    std::int64_t total = 0;
    bool first = true, failed = false;
    for (Entry& e : sorted) {
        if (failed || !openAt(reader, e.location))
            continue;
        do {
            if (first) {
                first = false;
                if (image->setUpFromFirstSegment(reader) != 0) {
                    total = 0;
                    failed = true;
                    break;
                }
                total = std::max<std::int64_t>(image->regularFrames, 1);
            } else if (image->acceptsSegment(reader)) {
                total += image->regularFrames > 0 ? framesTheRecordHolds(reader, image->planeBytes) : 1;
            }
        } while (wholeFiles && nextElement(reader));
        reader.loadFile.close();
    }
    if (total <= 0)
        return int(errorf("No valid (F1 or F1/F2) frames in the selected file(s)."));

    image->setFrameCount(total);
    if (int st = image->allocateData())
        return st;

    // Copying pass.
    const std::int64_t combinedStart = image->segmentImage.exp_time;
    const double msPerUnit = image->timeUnitMs() > 0 ? image->timeUnitMs() : 1;
    const int plane = int(image->currentZ);
    std::int64_t i = 0;
    int status = 0;
    for (Entry& e : sorted) {
        if (i >= total || status != 0)
            break;
        if (!openAt(reader, e.location))
            continue;
        do {
            if (!image->acceptsSegment(reader))
                continue;
            if ((status = reader.loadRecord(1, 0, true)) != 0)
                break;
            std::int64_t src = image->sourceFrame(reader);
            const std::int64_t take = image->regularFrames > 0 ? SeqImageOfflineCombinedSegments::regularFrameCount(reader) : 1;
            const std::int32_t gap = std::int32_t(std::int32_t(reader.exp_time - combinedStart) * 1000);
            for (std::int64_t k = 0; k < take && i < total && src >= 0; ++k, ++src, ++i) {
                if (std::int32_t* t = image->frameTimeEntry(i))
                    *t = std::int32_t((reader.timeOfFrame(src) + gap) / msPerUnit);
                const void* from = reader.frameData(src, 0, 0, 0);
                void* to = image->frameData(i, 0, 0, plane);
                if (from && to)
                    std::memcpy(to, from, std::size_t(image->planeBytes));
                if (image->wavelengthCount >= 2) {
                    const void* from1 = reader.frameData(src, 1, 0, 0);
                    void* to1 = image->frameData(i, 1, 0, plane);
                    if (from1 && to1)
                        std::memcpy(to1, from1, std::size_t(image->planeBytes));
                }
            }
        } while (status == 0 && i < total && wholeFiles && nextElement(reader));
        reader.loadFile.close();
    }
    if (status != 0 && status != int(kStatusBeep))
        return status;

    image->setLoaded(true);
    if (BioImage::makeImageWindowController) {
        const std::string title = image->dataId();
        image->openImageWindow(true, &title, nullptr, false, 0, true);
    }
    image->needsRender = 1;
    image->setNeedsDisplayInRect(nullptr);
    image->updateTimeCoursePlots();
    image->refreshPlots(true, true, 0, 0);
    messageT m;
    m.code = 31260;  // recompute and redraw
    image->broadcastToDependants(m);
    if (keep)
        *keep = std::move(image);
    else if (image->hasController())
        image.release();  // its window owns it
    return 0;
}

} // namespace

int openCombinedSegments(refsT<PacketLocation>& locations)
{
    return openCombined(locations, nullptr);
}

int openCombinedSegments(refsT<PacketLocation>& locations, std::unique_ptr<SeqImageOfflineCombinedSegments>* keep)
{
    return openCombined(locations, keep);
}
