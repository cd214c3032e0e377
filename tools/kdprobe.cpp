// kdprobe: opens files with the program's readers, headless, and prints what
// was read. A test tool, built with the tests; besides model code it links only
// the decoders of PDF pages and system pictures, which need no display.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>

#include "ad/AdConv.h"
#include "bridges/IgorWave.h"
#include "ad/AdPulseRaw.h"
#include "eeg/EEGReaderSource.h"
#include "formats/BioImageTiff.h"
#include "formats/BioImageTiffOME.h"
#include "formats/fallbackOpen.h"
#include "formats/openFileDispatcher.h"
#include "formats/openTiffFile.h"
#include "formats/mediaFormatReaders.h"
#include "formats/vendor/vendorReaders.h"
#include "foundation/Pref.h"
#include "foundation/PreferenceFile.h"
#include "foundation/fileT.h"
#include "platform/byteOrder.h"
#include "platform/fileIO.h"
#include "platform/status.h"
#include "platform/qt/pictures/pictureReadingLimit.h"
#include "image/document/BioImage.h"
#include "image/sequence/SeqImage.h"
#include "platform/speech/commandRecognizer.h"

namespace {

// The rectangle ROIs of --roi.
std::vector<rectT<double>> gRois;
// Set when the system image reader opened the file after the road's readers declined it.
bool gSystemPicture = false;

const char* const kHelp =
    "usage: kdprobe [--planes] [--pages] [--roi X,Y,W,H]... [--time-limit SECONDS] [--] FILE...\n"
    "       kdprobe --speech FILE.wav...\n"
    "With --speech, each FILE is a WAV sound file (any rate and channel count),\n"
    "heard by the program's recognizer of spoken commands with its vocabulary; per\n"
    "command word heard one line\n"
    "  word <w> at <seconds>      where the word begins (%.2f)\n"
    "and nothing for a file that holds no command; for a file that is not a WAV\n"
    "  file <name> status 266\n"
    "  error <the program's message>\n"
    "\n"
    "Opens each FILE as File > Open does, without windows: the open-file road's\n"
    "readers, the choice among the TIFF readers with the answers its dialog\n"
    "\"DialogReadTiffFormat\" left in the preferences, then, for a file none of them\n"
    "takes, the system image reader (the conversion by Bio-Formats is left out).\n"
    "No display is needed. Per file it prints:\n"
    "  file <name> format <format> status <code>\n"
    "for an image, its structure as the image window has it:\n"
    "  width <W> height <H> frames <F> planes <Z> channels <C> pixeltype <P>\n"
    "  min <v> max <v>            over all samples, by the image's range statistics\n"
    "for a volume (nifti, nrrd), then\n"
    "  volume pixelsize <um> zstep <um> frametime <ms> sha256 <hex>\n"
    "    the voxel size (0 or less: unknown), the duration of a frame and the\n"
    "    digest of every voxel in file order (x fastest, then y, planes, frames),\n"
    "    each little-endian in the image's pixel type\n"
    "with --planes, one line per 2-D plane (frames, then planes, then channels):\n"
    "  plane <i> t <frame> z <plane> c <channel> sha256 <hex>\n"
    "    the digest of the plane's samples, rows from the top, pixels from the\n"
    "    left, each sample little-endian in the image's pixel type\n"
    "for a document of several elements (the pages of a PDF document, the\n"
    "pictures of an Office document, the pages of a TIFF file the window shows\n"
    "one at a time), first\n"
    "  elements <N>\n"
    "then per element \"element <k>\" followed by the image lines above\n"
    "with --pages, a TIFF-family image is printed page by page instead: each page\n"
    "of the file is a frame and its samples are the channels; planes and channels\n"
    "the image made of separate pages are printed as those pages, in page order\n"
    "with --roi (repeatable), rectangle ROIs in sensor pixels placed on the frames\n"
    "as a sequence, measured by the program's ROI time courses (raw means of the\n"
    "first z plane, no cutoff, no background), one line per ROI, frame and channel:\n"
    "  roi <k> frame <f> channel <c> mean <value>     (%.6g)\n"
    "for a file it cannot open, or whose frames fail to load:\n"
    "  error <the program's message>\n"
    "(an own image file whose whole records are followed by a cut one prints\n"
    "its records, then the error line that names the cut)\n"
    "Formats (the format name runs up to \" status \"): the kind of document the\n"
    "open-file road takes the file for, by its type code, extension or, for TIFF,\n"
    "first bytes:\n"
    "  tiff            the TIFF family: OME-TIFF (a multi-file set from any of its\n"
    "                  files), ImageJ hyperstacks, multi-page time lapses and z\n"
    "                  stacks, numbered series of files, Fluoview and plain files\n"
    "  KELV format     the program's own image data files (type code kvBI, .dtf,\n"
    "                  .dts): the first record of the file\n"
    "  pdf             PDF documents: each page drawn at one pixel per point\n"
    "  office          Office documents (.docx, .xlsx, .pptx): their pictures\n"
    "  movie           movies (.mp4, .mov): frames sampled at 33 per second\n"
    "  pcx, bio-rad pic, iplab, laser science, argus, metaimage, prairieview\n"
    "                  the vendor and lab formats\n"
    "  system picture  a file the program's readers do not take, decoded by the\n"
    "                  system image reader (PNG, JPEG, GIF, BMP, WebP, TIFF kinds\n"
    "                  the program's TIFF reader does not decode)\n"
    "  eeg             EEG recordings (.edf, .bdf: EDF, EDF+, BDF, BDF+; .eeg: a\n"
    "                  Nihon Kohden file set; .m00: a Nihon Kohden text export),\n"
    "                  after the file line:\n"
    "                    channels <N> duration <seconds> annotations <A>\n"
    "                  then per channel k (from 0)\n"
    "                    channel <k> label \"<label>\" rate <Hz> unit \"<unit>\" physmin <v>\n"
    "                      physmax <v> samples <n> sha256 <hex>\n"
    "                  with the label and unit as the file writes them (trailing\n"
    "                  spaces kept), the rate and range in %.9g, and the digest of\n"
    "                  the channel's physical values, each a little-endian 64-bit\n"
    "                  float (the digital values mapped through the digital and\n"
    "                  physical ranges; the values as read where a range is empty),\n"
    "                  then per annotation k (from 0)\n"
    "                    annotation <k> onset <seconds> text \"<text>\"\n"
    "  czi, olympus fv1000, olympus fv3000, tarn lab, event\n"
    "  ensemble, correlation, spike timing, event counter, text\n"
    "                  kinds the road names whose readers this probe does not\n"
    "                  print yet: they answer with an error line\n"
    "  A/D data        A/D data files (type code kvAd, .dta): every record\n"
    "  pulse raw data  pulse raw data files (creator Puls, .dat): all samples read\n"
    "                  as one record at 100 microseconds and a gain of 100 mV/pA\n"
    "                  (the dialog's defaults)\n"
    "                  for both, after the file line:\n"
    "                    records <N>\n"
    "                  then per record k (from 0)\n"
    "                    record <k> id <data id> channels <C> points <P> interval <ms>\n"
    "                  with the sampling interval in milliseconds (%.9g), then per\n"
    "                  channel c (from 0)\n"
    "                    channel <k> <c> unit <unit> scale <per count> offset <count> sha256 <hex>\n"
    "                  the digest of the channel's raw counts, each little-endian\n"
    "                  signed 16-bit; a physical value is (count - offset) x scale\n"
    "  igor wave       Igor Pro binary waves (.ibw, .bwav: versions 2 and 5)\n"
    "  igor packed experiment  Igor Pro packed experiments (.pxp): after the\n"
    "                  file line \"waves <N>\"; for both, per wave\n"
    "                    wave \"<name>\" type <Igor number type>[ unsigned] points <n>\n"
    "                      dims <d0>x<d1>... units \"<data>\" xunits \"<x>\" xstep <dx>\n"
    "                      xoffset <x0> fullscale <0|1> <low> <high> sha256 <hex>\n"
    "                  the digest of the points as stored, little-endian\n"
    "  none            a file no row of the road takes\n"
    "The exit status is 0\n"
    "when every file was read, 1 when one could not be, 2 for a usage error\n"
    "(an unknown option, a missing or bad value; the time limit is a positive number);\n"
    "a file that takes longer than the time limit (10 s) is reported and skipped.\n";

std::string sha256Hex(const void* data, std::size_t n)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data, n, md, &len, EVP_sha256(), nullptr);
    std::string s;
    static const char* hex = "0123456789abcdef";
    for (unsigned i = 0; i < len; ++i) {
        s += hex[md[i] >> 4];
        s += hex[md[i] & 15];
    }
    return s;
}

bool isTiff(const std::string& path)
{
    unsigned char b[4] = {};
    // Not through fopen: a named pipe would wait for a writer.
    const int fd = kv::openRegularFile(path, O_RDONLY);
    if (fd < 0)
        return false;
    const kv::ReadResult r = kv::readFully(fd, b, 4);
    ::close(fd);
    const std::int64_t n = r.bytes;
    return n == 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                      (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)));
}

// The file's type and creator codes, 0 when it has none.
void codesOf(const std::string& path, std::uint32_t& type, std::uint32_t& creator)
{
    FSRefT ref;
    std::uint8_t finder[16] = {};
    type = creator = 0;
    if (makeFSRef(path, ref) == 0 && getFinderInfo(ref, finder, nullptr, nullptr) == 0) {
        type = kv::loadBE32(finder);
        creator = kv::loadBE32(finder + 4);
    }
}

// The name of the kind of document the open-file road takes the file for: the
// row of its table (TIFF files also by their first bytes).
std::string formatOf(const std::string& path)
{
    std::uint32_t type = 0, creator = 0;
    codesOf(path, type, creator);
    const DispatchRow row = dispatchRowFor(type, creator, std::filesystem::path(path).filename().string(), true);
    if (row == DispatchRow::ownImage)
        return "KELV format";
    if (row == DispatchRow::tiff || isTiff(path))
        return "tiff";
    switch (row) {
    case DispatchRow::eeg: return "eeg";
    case DispatchRow::eventEnsemble: return "event ensemble";
    case DispatchRow::tarnAd: return "tarn lab";
    case DispatchRow::pic: return "bio-rad pic";
    case DispatchRow::nifti: return "nifti";
    case DispatchRow::nrrd: return "nrrd";
    case DispatchRow::iplab: return "iplab";
    case DispatchRow::laserScience: return "laser science";
    case DispatchRow::pcx: return "pcx";
    case DispatchRow::argus: return "argus";
    case DispatchRow::metaImage: return "metaimage";
    case DispatchRow::prairieView: return "prairieview";
    case DispatchRow::olympusFv1000: return "olympus fv1000";
    case DispatchRow::olympusFv3000: return "olympus fv3000";
    case DispatchRow::czi: return "czi";
    case DispatchRow::extractedCorrelation: return "correlation";
    case DispatchRow::spikeTiming: return "spike timing";
    case DispatchRow::eventCounter: return "event counter";
    case DispatchRow::office: return "office";
    case DispatchRow::text: return "text";
    case DispatchRow::movie: return "movie";
    case DispatchRow::pdf: return "pdf";
    default: return "none";
    }
}

std::string errorText(kvStatus status)
{
    errorCodeToMessage(status);
    std::string t = lastErrorMessage();
    return t.empty() ? stringf("Error occured (code: %ld)", status) : t;
}

// Places the ROIs on the sequence, runs its ROI time courses and prints the raw means.
void printRoiMeans(SeqImage& seq)
{
    for (const rectT<double>& r : gRois)
        seq.rois().plist.appendCopy(new Roi(r));
    seq.updateTimeCoursePlots();
    if (kvStatus st = seq.calcRoiTimeCourses(); st != 0 && st != kStatusMessageStored)
        std::printf("error %s\n", errorText(st).c_str());
    const int channels = seq.wavelengthCount;
    for (std::int64_t k = 0; k < seq.rois().count(); ++k)
        for (std::int64_t f = 0; f < seq.frameCount(); ++f)
            for (int c = 0; c < channels; ++c) {
                SeqPlot* p = c < 4 ? seq.timeCoursePlot(c) : nullptr;
                // A single frame, or a fifth channel, has no raw table: its mean is taken alone.
                const double v = p && p->hasValues() ? p->storedValue(k, f, 0)
                                                     : seq.calcRoiMean(f, int(k), c, false, false);
                std::printf("roi %lld frame %lld channel %d mean %.6g\n", static_cast<long long>(k),
                            static_cast<long long>(f), c, v);
            }
}

// The range over all samples and the digest lines of the planes, gathered
// plane by plane and printed at the end.
struct PlaneReport {
    bool planes = false;
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
    std::vector<std::string> lines;
    // With --roi, copies of the printed planes of z 0 by printed frame and channel,
    // measured as one sequence at the end.
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::uint8_t>> roiPlanes;

    // Plane (f, c, z) of the image, printed as frame t, plane pz, channel pc.
    void add(BioImage& image, std::int64_t f, int c, int z, std::int64_t t, int pz, std::int64_t pc)
    {
        // the range statistics measure the current plane
        image.setCurrentZ(z, false);
        for (std::int64_t s = 0; s < image.subImageCount(); ++s) {
            double a = 0, b = 0;
            if (image.minMaxOfFrame(f, c, s, a, b)) {
                lo = std::min(lo, a);
                hi = std::max(hi, b);
            }
        }
        const void* p = image.frameData(f, c, 0, z);
        const std::size_t bytes = std::size_t(image.pixelsPerFrame() * image.bytesPerPixel());
        if (!gRois.empty() && pz == 0 && p) {
            const auto* b = static_cast<const std::uint8_t*>(p);
            roiPlanes[{t, pc}].assign(b, b + bytes);
        }
        if (!planes)
            return;
        lines.push_back(stringf("plane %lld t %lld z %d c %lld sha256 %s", static_cast<long long>(lines.size()),
                                static_cast<long long>(t), pz, static_cast<long long>(pc),
                                p ? sha256Hex(p, bytes).c_str() : "none"));
    }
    // The range and the lines; a background load that ended early leaves frames unread.
    int finish(BioImage& image) const
    {
        if (image.loadFailed.load()) {
            std::printf("error %s\n", errorText(kvStatus(image.loaderStatus.load())).c_str());
            return 1;
        }
        std::printf("min %.9g max %.9g\n", lo, hi);
        for (const std::string& l : lines)
            std::printf("%s\n", l.c_str());
        return gRois.empty() ? 0 : measureRois(image);
    }
    // Places the collected planes in one sequence and prints its ROI means.
    int measureRois(BioImage& image) const
    {
        std::int64_t frames = 0, channels = 0;
        for (const auto& [key, bytes] : roiPlanes) {
            frames = std::max(frames, key.first + 1);
            channels = std::max(channels, key.second + 1);
        }
        SeqImage seq;
        const rectT<int> sub = image.subRect(0);
        if (frames == 0 || seq.setupFormat(image.binning, std::uint32_t(image.pixelType_()), std::abs(sub.s.x),
                                           std::abs(sub.s.y), int(channels), frames, 1) != 0) {
            std::printf("error %s\n", errorText(kStatusError).c_str());
            return 1;
        }
        const std::size_t room = std::size_t(seq.pixelsPerFrame() * seq.bytesPerPixel());
        for (const auto& [key, bytes] : roiPlanes)
            if (void* to = seq.frameData(key.first, int(key.second), 0, 0))
                std::memcpy(to, bytes.data(), std::min(room, bytes.size()));
        printRoiMeans(seq);
        return 0;
    }
};

void sizeLine(BioImage& image, std::int64_t frames, int planes, std::int64_t channels)
{
    std::printf("width %d height %d frames %lld planes %d channels %lld pixeltype %d\n", image.sensorRect.s.x,
                image.sensorRect.s.y, static_cast<long long>(frames), planes, static_cast<long long>(channels),
                image.pixelType_());
}

// Waits for the end of a background load of the image's planes.
void waitForPlanes(BioImage& image)
{
    if (image.loaderSemaphore) {
        image.loaderSemaphore->wait();
        image.loaderSemaphore->signal();
    }
}

// Prints the image as its window shows it: the size line, the range over all
// samples and, when asked, the digests of every plane, frames, then planes,
// then channels.
int printImage(BioImage& image, bool planes)
{
    waitForPlanes(image);
    const int channels = image.wavelengthCount;
    sizeLine(image, image.frameCount(), image.planeCount, channels);
    PlaneReport report{planes};
    for (std::int64_t f = 0; f < image.frameCount(); ++f)
        for (int z = 0; z < image.planeCount; ++z)
            for (int c = 0; c < channels; ++c)
                report.add(image, f, c, z, f, z, c);
    return report.finish(image);
}

// A document of several elements (the pages of a PDF document, the pictures
// of an Office document, the pages of a TIFF file read one at a time) is
// printed element by element, as the window steps through them.
int printDocument(BioImage& image, bool planes)
{
    const std::int64_t elements = image.elementCount();
    if (elements <= 1)
        return printImage(image, planes);
    std::printf("elements %lld\n", static_cast<long long>(elements));
    for (std::int64_t k = 0; k < elements; ++k) {
        std::printf("element %lld\n", static_cast<long long>(k));
        if (k > 0) {
            if (const kvStatus status = image.gotoElement(k); status != 0) {
                std::printf("error %s\n", errorText(status).c_str());
                return 1;
            }
        }
        if (const int r = printImage(image, planes); r != 0)
            return r;
    }
    return 0;
}

// The old view of a TIFF read one page at a time: each page is a frame.
int printPagesAsFrames(BioImageTiff& image, bool planes)
{
    const std::int64_t pages = image.pageCount();
    const int channels = image.wavelengthCount;
    sizeLine(image, pages * image.frameCount(), image.planeCount, channels);
    PlaneReport report{planes};
    std::int64_t t = 0;
    for (std::int64_t page = 0; page < pages; ++page) {
        if (page > 0) {
            if (kvStatus status = image.readPage(page, false); status != 0) {
                std::printf("error %s\n", errorText(status).c_str());
                return 1;
            }
        }
        for (std::int64_t f = 0; f < image.frameCount(); ++f, ++t)
            for (int z = 0; z < image.planeCount; ++z)
                for (int c = 0; c < channels; ++c)
                    report.add(image, f, c, z, t, z, c);
    }
    return report.finish(image);
}

// Prints a TIFF-family image page by page, as the format line promises: each
// page of the file is a frame, its samples the channels. Planes and channels
// that the image made of separate pages (a z stack, the channels of a
// hyperstack) are printed as the pages they were read from, in page order.
int printTiffPages(BioImageTiffBase& image, bool planes)
{
    waitForPlanes(image);
    const int channels = image.wavelengthCount;
    const int samples = std::clamp(image.tiff.samplesPerPixel, 1, channels);
    const int groups = channels > samples && channels % samples == 0 ? channels / samples : 1;
    const int shown = groups > 1 ? samples : channels;
    const std::int64_t frames = image.frameCount(), z = image.planeCount;
    sizeLine(image, frames * z * groups, 1, shown);
    PlaneReport report{planes};
    std::int64_t page = 0;
    for (std::int64_t f = 0; f < frames; ++f)
        for (int k = 0; k < z; ++k)
            for (int g = 0; g < groups; ++g, ++page)
                for (int c = 0; c < shown; ++c)
                    report.add(image, f, g * shown + c, k, page, 0, c);
    return report.finish(image);
}

// Prints an OME-TIFF image page by page: the planes its XML places in this
// file, in the order of their directories (the channels sharing one
// directory are that page's samples).
int printOmePages(BioImageTiffOME& image, const std::string& fileName, bool planes)
{
    waitForPlanes(image);
    struct Place {
        std::int64_t directory, c, t, z;
    };
    std::vector<Place> places;
    if (const OMEXMLPixel* r = image.records.at(image.currentImage))
        for (std::int64_t z = 0; z < r->zPlanes(); ++z)
            for (std::int64_t t = 0; t < r->times(); ++t)
                for (std::int64_t c = 0; c < r->channels(); ++c)
                    if (const OMEXMLPixel::Rec* p = r->plane(c, t, z)) {
                        const std::string named = r->tiffDataFileName(p->tiffDataIndex);
                        if (named.empty() || named == fileName)
                            places.push_back({p->directory, c, t, z});
                    }
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        return a.directory != b.directory ? a.directory < b.directory : a.c < b.c;
    });
    // pages and the samples of the fullest one
    std::int64_t pages = 0, samples = 0, run = 0;
    for (std::size_t i = 0; i < places.size(); ++i) {
        run = i > 0 && places[i].directory == places[i - 1].directory ? run + 1 : 1;
        pages += run == 1;
        samples = std::max(samples, run);
    }
    sizeLine(image, pages, 1, samples);
    PlaneReport report{planes};
    std::int64_t page = -1, sample = 0;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const Place& at = places[i];
        if (i == 0 || at.directory != places[i - 1].directory) {
            ++page;
            sample = 0;
        }
        report.add(image, at.t, int(at.c), int(at.z), page, 0, sample++);
    }
    return report.finish(image);
}

// Probes one file through the program's open-file road, as a user opens it,
// The lines of one A/D record.
void recordLines(std::vector<std::string>& lines, int k, AdConv& r)
{
    char b[256];
    std::snprintf(b, sizeof b, "record %d id %s channels %d points %d interval %.9g", k, r.dataId().c_str(),
                  int(r.channelCount), int(r.points), r.divider * r.boardClock());
    lines.push_back(b);
    for (int c = 0; c < r.channelCount; ++c) {
        std::vector<std::uint8_t> le;
        le.reserve(std::size_t(r.points) * 2);
        if (const std::int16_t* s = r.rawChannel(c))
            for (std::int32_t i = 0; i < r.points; ++i)
                kv::appendLE16(le, std::uint16_t(s[i]));
        std::snprintf(b, sizeof b, "channel %d %d unit %s scale %.9g offset %d sha256 ", k, c, r.channels[c].unit,
                      r.channels[c].scale, int(r.channels[c].offset));
        lines.push_back(b + sha256Hex(le.data(), le.size()));
    }
}

// A/D data files and pulse raw data: every record with its channels.
int probeAd(const std::string& path, const std::string& name, AdFileKind kind)
{
    std::vector<std::string> lines;
    int records = 0;
    kvStatus status = 0;
    const bool pulse = kind == AdFileKind::pulseRaw;
    if (kind == AdFileKind::none) {
        status = kStatusError;
    } else if (pulse) {
        ElOpFile f(path);
        status = f.openRead();
        if (status == 0) {
            const PulseRawSettings s;
            AdConv r;
            status = readPulseRawData(r, f, name, 0, f.forkSize() / 2, s.gain, s.intervalUs);
            f.close();
            if (status == 0)
                recordLines(lines, records++, r);
        }
    } else {
        // The record after the last one read is the one that failed.
        std::int64_t next = 0;
        status = AdConv::loadEveryRecord(path, [&](int, AdConv& r) {
            recordLines(lines, records++, r);
            next = r.fpos + std::int64_t(r.packetSizeInFile_);
        });
        // A record that cannot be read says why, in the program's words.
        if (status == kStatusFileIO)
            status = storePendingText("\"" + name + "\": " + ElOp::recordDamage(ElOpFile(path), next));
    }
    std::printf("file %s format %s status %ld\n", name.c_str(), pulse ? "pulse raw data" : "A/D data", long(status));
    if (status != 0) {
        std::printf("error %s\n", errorText(status).c_str());
        return 1;
    }
    std::printf("records %d\n", records);
    for (const std::string& l : lines)
        std::printf("%s\n", l.c_str());
    return 0;
}

// EEG recordings: channels with their digests, then the annotations.
int probeEeg(const std::string& path, const std::string& name)
{
    std::unique_ptr<EEGReaderSource> reader = eegReaderForPath(path);
    const kvStatus status = reader ? reader->openFile(path) : kStatusNotSupported;
    std::printf("file %s format eeg status %ld\n", name.c_str(), long(status));
    if (status != 0) {
        std::printf("error %s\n", errorText(status).c_str());
        return 1;
    }
    if (!reader->damageNote.empty())
        std::printf("damaged %s\n", reader->damageNote.c_str());
    const std::size_t annotations = reader->annotations ? reader->annotations->size() : 0;
    std::printf("channels %zu duration %.9g annotations %zu\n", reader->channels.size(), reader->totalDurationSec(),
                annotations);
    for (std::size_t k = 0; k < reader->channels.size(); ++k) {
        const EEGChannelProtocol& c = *reader->channels[k];
        heapT<double> values;
        std::vector<std::uint8_t> le;
        // in blocks, so a long channel needs no buffer of its own size
        for (std::int64_t at = 0; at < c.sampleN(); at += 1 << 20) {
            const std::int64_t n = std::min<std::int64_t>(1 << 20, c.sampleN() - at);
            c.readDataAt(at, n, &values);
            for (std::int64_t i = 0; i < values.count(); ++i) {
                std::uint8_t b[8];
                const double v = c.physicalValue(values.data()[i]);
                std::uint64_t bits = 0;
                std::memcpy(&bits, &v, 8);
                kv::storeLE64(b, bits);
                le.insert(le.end(), b, b + 8);
            }
        }
        const vec2<double> range = c.physRange();
        std::printf("channel %zu label \"%s\" rate %.9g unit \"%s\" physmin %.9g physmax %.9g samples %lld sha256 %s\n",
                    k, c.label().value_or("").c_str(), c.sampleSec() > 0 ? 1 / c.sampleSec() : 0.0,
                    c.unit().value_or("").c_str(), range.x, range.y, (long long)c.sampleN(),
                    sha256Hex(le.data(), le.size()).c_str());
    }
    for (std::size_t k = 0; k < annotations; ++k) {
        const EEGAnnotation& a = (*reader->annotations)[k];
        std::printf("annotation %zu onset %.9g text \"%s\"\n", k, a.onsetSec, a.text.c_str());
    }
    return 0;
}

// without windows; the exit status of the probe.
// Igor Pro's binary waves and packed experiments: every wave with its header
// and the digest of its points.
int probeIgor(const std::string& path, const std::string& name, bool packed)
{
    std::vector<std::uint8_t> bytes;
    std::vector<igor::Wave> waves;
    int status = kv::readWholeFile(path, bytes, std::int64_t(1) << 34);
    if (status == 0 && packed) {
        status = igor::readPackedWaves(bytes.data(), bytes.size(), waves);
    } else if (status == 0) {
        waves.emplace_back();
        status = igor::readIbw(bytes.data(), bytes.size(), waves.back());
    }
    std::printf("file %s format %s status %d\n", name.c_str(), packed ? "igor packed experiment" : "igor wave",
                status);
    if (status != 0) {
        std::printf("error %s\n", errorText(status).c_str());
        return 1;
    }
    if (packed)
        std::printf("waves %zu\n", waves.size());
    for (const igor::Wave& w : waves) {
        std::string dims;
        for (std::int64_t d : w.dims)
            dims += (dims.empty() ? "" : "x") + std::to_string(d);
        std::printf("wave \"%s\" type %d%s points %lld dims %s units \"%s\" xunits \"%s\" xstep %.9g xoffset "
                    "%.9g fullscale %d %.9g %.9g sha256 %s\n",
                    w.name.c_str(), int(w.numberType), w.isUnsigned ? " unsigned" : "", static_cast<long long>(w.points),
                    dims.c_str(), w.dataUnit.c_str(), w.xUnit.c_str(), w.xStep, w.xOffset, w.fullScale ? 1 : 0,
                    w.fullScaleMin, w.fullScaleMax, sha256Hex(w.data.data(), w.data.size()).c_str());
    }
    return 0;
}

bool hasExtension(const std::string& name, const char* extension)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string e = name.substr(dot + 1);
    for (char& c : e)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return e == extension;
}

// A volume (NIfTI, NRRD): its voxel size, the duration of a frame and the
// digest of every voxel in file order.
void volumeLine(BioImage& image)
{
    const std::int64_t plane = std::int64_t(std::abs(image.subRect(0).s.x)) * std::abs(image.subRect(0).s.y) *
                               image.bytesPerPixel();
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    bool whole = true;
    for (std::int64_t f = 0; f < image.frameCount(); ++f)
        for (int z = 0; z < image.planeCount; ++z) {
            const void* p = image.frameData(f, 0, 0, z);
            whole = whole && p;
            if (p)
                EVP_DigestUpdate(md, p, std::size_t(plane));
        }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(md, digest, &len);
    EVP_MD_CTX_free(md);
    std::string hex;
    for (unsigned int i = 0; i < len; ++i)
        hex += stringf("%02x", unsigned(digest[i]));
    std::printf("volume pixelsize %.9g zstep %.9g frametime %.9g sha256 %s\n", double(image.scaleBar.pixelSizeUm),
                double(image.zStepUm), image.timeUnitMs() * double(image.lineCount()), whole ? hex.c_str() : "none");
}

int probe(const std::string& path, bool planes, bool pages)
{
    const std::string name = std::filesystem::path(path).filename().string();
    if (kv::isSpecialFile(path)) {
        // Every reader below would wait in open(2) for a pipe's writer.
        const kvStatus status = kv::notAFileRefused(path);
        std::printf("file %s format %s status %ld\nerror %s\n", name.c_str(), formatOf(path).c_str(), long(status),
                    errorText(status).c_str());
        return 1;
    }
    if (hasExtension(name, "ibw") || hasExtension(name, "bwav"))
        return probeIgor(path, name, false);
    if (hasExtension(name, "pxp"))
        return probeIgor(path, name, true);
    {
        std::uint32_t type = 0, creator = 0;
        codesOf(path, type, creator);
        const DispatchRow row = dispatchRowFor(type, creator, name, false);
        if (row == DispatchRow::adDataFile)
            return probeAd(path, name, adFileKind(type, creator, name));
        if (row == DispatchRow::eeg)
            return probeEeg(path, name);
    }
    std::string format = formatOf(path);
    PacketLocation at(std::filesystem::absolute(path).string());
    std::unique_ptr<BioImage> opened;
    gSystemPicture = false;
    const kvStatus status = openFileDispatcher(at, &opened, true, nullptr, true);
    if (gSystemPicture)
        format = "system picture";
    std::printf("file %s format %s status %ld\n", name.c_str(), format.c_str(), long(status));
    // An image opened with a message (the records before a cut one) is
    // printed, then the message.
    if (status == kStatusMessageStored && opened && format == "KELV format") {
        const std::string message = errorText(status);
        printDocument(*opened, planes);
        std::printf("error %s\n", message.c_str());
        return 1;
    }
    if (status != 0 || !opened) {
        std::printf("error %s\n", errorText(status != 0 ? status : kStatusError).c_str());
        return 1;
    }
    if (pages) {
        if (auto* tiff = dynamic_cast<BioImageTiff*>(opened.get()))
            return printPagesAsFrames(*tiff, planes);
        if (auto* ome = dynamic_cast<BioImageTiffOME*>(opened.get()))
            return printOmePages(*ome, name, planes);
        if (auto* family = dynamic_cast<BioImageTiffBase*>(opened.get()))
            return printTiffPages(*family, planes);
    }
    const int printed = printDocument(*opened, planes);
    if (printed == 0 && (format == "nifti" || format == "nrrd"))
        volumeLine(*opened);
    return printed;
}

// Runs the probe of one file in a child process, so that a fault or a hang of
// one file ends only that file.
int probeWithLimit(const std::string& path, bool planes, bool pages, double seconds)
{
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0)
        return probe(path, planes, pages);
    if (pid == 0) {
        int r = probe(path, planes, pages);
        std::fflush(stdout);
        _exit(r);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (true) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR)
            return 1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            std::printf("file %s format %s status 268\nerror Time out!\n",
                        std::filesystem::path(path).filename().string().c_str(), formatOf(path).c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    std::printf("error the reader ended with signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return 1;
}

} // namespace

namespace {

// A time limit in seconds: a positive finite number, the whole argument.
bool parseSeconds(const char* text, double& seconds)
{
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v) || v <= 0 || v > 1e9)
        return false;
    seconds = v;
    return true;
}

int usageError(const std::string& why)
{
    std::fprintf(stderr, "kdprobe: %s\n", why.c_str());
    std::fputs(kHelp, stderr);
    return 2;
}

} // namespace

namespace {

// --speech: the command words of each WAV file.
int probeSpeech(const std::vector<std::string>& files)
{
    std::unique_ptr<kv::speech::CommandDecoder> decoder;
    int result = 0;
    for (const std::string& f : files) {
        std::vector<std::int16_t> samples;
        if (!kv::speech::readWavFile(f, samples)) {
            std::printf("file %s status %d\nerror %s\n", f.c_str(), int(kStatusMessageStored),
                        lastErrorMessage().c_str());
            result = 1;
            continue;
        }
        if (!decoder && !(decoder = kv::speech::CommandDecoder::open(kv::speech::commandVocabulary()))) {
            std::printf("file %s status %d\nerror %s\n", f.c_str(), int(kStatusMessageStored),
                        lastErrorMessage().c_str());
            return 1;
        }
        for (const kv::speech::HeardWord& w : kv::speech::recognizeSamples(*decoder, samples))
            std::printf("word %s at %.2f\n", w.word.c_str(), w.seconds);
    }
    std::fflush(stdout);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    // Pictures are read as the program reads them, up to its own limit.
    kv::qt::setPictureReadingLimit();
    bool planes = false, pages = false, speech = false;
    double limit = 10;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            files.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true; // what follows are file names, even when they begin with '-'
        } else if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--roi") {
            double x, y, w, h;
            char tail = 0;
            if (i + 1 >= argc || std::sscanf(argv[i + 1], "%lf,%lf,%lf,%lf%c", &x, &y, &w, &h, &tail) != 4 ||
                !std::isfinite(x + y + w + h) || w <= 0 || h <= 0)
                return usageError(std::string("--roi needs X,Y,W,H with a positive width and height") +
                                  (i + 1 < argc ? std::string(": ") + argv[i + 1] : std::string()));
            ++i;
            gRois.emplace_back(x, y, w, h);
        } else if (a == "--speech") {
            speech = true;
        } else if (a == "--planes") {
            planes = true;
        } else if (a == "--pages") {
            pages = true;
        } else if (a == "--time-limit") {
            if (i + 1 >= argc)
                return usageError("--time-limit needs a number of seconds");
            if (!parseSeconds(argv[++i], limit))
                return usageError(std::string("bad value for --time-limit: ") + argv[i]);
        } else {
            return usageError("unknown option " + a);
        }
    }
    if (files.empty())
        return usageError("no file given");
    if (speech)
        return probeSpeech(files);
    // A probe has no windows: where the road falls back, the system image
    // reader's picture is kept instead of shown, and the conversion by
    // Bio-Formats is left out. The choice among the TIFF readers takes the
    // answers stored in the preferences, as it does where no dialog can be shown.
    dispatcherHost().fallbackOpen = [](DispatchRequest& q, kvStatus rowStatus) -> kvStatus {
        ImageSlot image;
        const kvStatus st = q.resultSlot ? openSystemPicture(q.path, image) : kStatusError;
        if (st == kStatusMessageStored)
            return st;  // a picture too large, with its own message
        if (st != 0)
            return rowStatus;  // with the row's message
        *q.resultSlot = std::move(image);
        gSystemPicture = true;
        return 0;
    };
    setTiffFormatDialogFactory(nullptr);
    // The stored answers are the user's preference file's, read as at launch.
    PrefStore preferences;
    PrefStore::setCurrent(&preferences);
    PreferenceLaunchChoice launch;
    choosePreferenceFileAtLaunch(launch);
    installVendorFormatReaders();
    installMediaFormatReaders();
    int result = 0;
    for (const std::string& f : files)
        if (probeWithLimit(f, planes, pages, limit) != 0)
            result = 1;
    PrefStore::setCurrent(nullptr);
    return result;
}
