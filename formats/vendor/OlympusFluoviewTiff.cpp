/*
 * Reads Fluoview TIFF stacks, optionally joining further files from the same folder as extra
 * channels. open collects the extra files first, since the channel count depends on them, then
 * parses the metadata, sets up the format and applies the saved parameters. Pixels are not read
 * there as a whole: frameData fetches planes on demand through ensurePlane and readPlane. When
 * allocateData finds the series too large for memory, frame 0 stays resident and the other frames
 * share one slot. The mutex guards the loaded flags, that slot and the reader position.
 */
#include "formats/vendor/OlympusFluoviewTiff.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "foundation/alert.h"
#include "foundation/stringf.h"
#include "formats/vendor/vendorFile.h"
#include "image/document/ImageOptions.h"
#include "image/lut/ColorLut.h"
#include "platform/byteOrder.h"
#include "platform/host.h"
#include "platform/keyed_archive.h"
#include "platform/memoryInfo.h"
#include "platform/panels.h"

// Held in a replaceable function, as is the key test below, so open does not depend on the panel
// itself. An empty optional means nothing was chosen, and open goes on without extra files.
std::function<std::optional<std::vector<std::string>>(const std::string&)> OlympusFluoviewTiff::chooseAdditionalFiles =
    [](const std::string& folder) {
        kv::PanelOptions o;
        o.isOpenPanel = true;
        o.allowsMultipleSelection = true;
        o.directory = folder;
        o.prompt = "Select";
        o.message = "Select files for additional channels.";
        return kv::PanelHost::current().runPanel(o);
    };
std::function<bool()> OlympusFluoviewTiff::optionKeyDown = [] {
    return (kv::host::modifierFlags() & kv::host::ModOption) != 0;
};

namespace {

// Offset of the first dimension record in the MM header, and the size of a record. Ten records end
// at byte 284 + 1000 = 1284.
constexpr std::int64_t kMmRecords = 284;
constexpr std::int64_t kMmRecordBytes = 100;

// The lines of a description, split at carriage returns and line feeds.
std::vector<std::string> descriptionLines(const char* text)
{
    std::vector<std::string> lines;
    std::string line;
    for (const char* p = text; p && *p; ++p) {
        if (*p == '\r' || *p == '\n') {
            // A carriage return with a line feed counts as one break; two breaks in a row give an
            // empty line.
            if (*p == '\r' && p[1] == '\n')
                ++p;
            lines.push_back(line);
            line.clear();
        } else {
            line += *p;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Folders compared by their resolved paths, so links and "." steps do not matter.
std::string canonicalFolder(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::path(path).parent_path(), ec);
    // If the path cannot be resolved, the comparison falls back to the path's text with its dot
    // steps removed.
    return ec ? std::filesystem::path(path).parent_path().lexically_normal().string() : p.string();
}

} // namespace

bool isFluoviewTiff(kv_tiff::Tiff& reader)
{
    // The reader must already be open. Both conditions are needed: 16-bit samples, and the MM
    // header tag in the current directory.
    return reader.bitsPerSample[0] == 16 && reader.entry(OlympusFluoviewTiff::mmHeaderTag) != nullptr;
}

bool isFluoviewTiff(const std::string& path)
{
    kv_tiff::Tiff reader;
    return reader.open(path) == 0 && isFluoviewTiff(reader);
}

OlympusFluoviewTiff::OlympusFluoviewTiff() : BioImage(kPixel12Bit), BioImageExternalFormat(kPixel12Bit)
{
    sourceFormat = formatCode;
}

OlympusFluoviewTiff::~OlympusFluoviewTiff()
{
    while (!additionalFiles.empty())
        additionalFiles.pop_back();
}

// Fills the channel and plane counts, colour tables, intensity ranges and description from the
// first directory. An output argument without a matching record keeps its value, so callers pass
// in what stands for "not given". It also runs on each additional file that opens.
void OlympusFluoviewTiff::parseMetadata(double& frameInterval, double& xResolution, double& yResolution)
{
    fileChannelCount = 1;
    zStep = -1;
    ownLuts.clear();
    intensityMapping[0] = intensityMapping[1] = std::nullopt;
    tiff.makeCurrent(0);

    // The MM header: ten dimension records, numbers in the file's byte order.
    if (const kv_tiff::Entry* mm = tiff.entry(mmHeaderTag)) {
        const auto* d = reinterpret_cast<const unsigned char*>(mm->data.data());
        const bool little = tiff.nativeByteOrder != 0;
        // A record is read only if it lies wholly inside the tag's data, so a short header yields
        // just its complete records.
        for (int k = 0; d && k < 10 && kMmRecords + kMmRecordBytes * (k + 1) <= mm->data.count(); ++k) {
            const unsigned char* r = d + kMmRecords + kMmRecordBytes * k;
            const char name = char(std::toupper(r[0]));
            const std::int32_t size = std::int32_t(kv::load32(r + 16, little));
            // The double is loaded as an integer first, so its byte order can be corrected and no
            // unaligned double is read.
            const std::uint64_t bits = kv::load64(r + 28, little);
            double resolution;
            std::memcpy(&resolution, &bits, 8);
            // The counts are raised to at least 1 because open divides by them. The T resolution
            // is scaled by 1000, so 0.5 becomes an interval of 500.
            switch (name) {
            case 'C': fileChannelCount = std::max(size, 1); break;
            case 'T': frameInterval = resolution * 1000.0; break;
            case 'X': xResolution = resolution; break;
            case 'Y': yResolution = resolution; break;
            case 'Z':
                planeCountInFile = std::max(size, 1);
                zStep = resolution;
                break;
            default: break;
            }
        }
    }

    // The description, section by section.
    if (!tiff.imageDescription.text())
        return;
    description.clear();
    const std::vector<std::string> lines = descriptionLines(tiff.imageDescription.text());
    // Each section's inner loop moves the same index to its closing line, and the outer step then
    // passes over that line. A section without a closing line takes all the remaining lines.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& head = lines[i];
        int channel = -1;
        if (contains(head, "[Intensity Mapping]")) {
            for (++i; i < lines.size() && !contains(lines[i], "End]"); ++i) {
                int c = 0, lo = 0, hi = 0;
                // "Map Ch1: Range=0 to 4095" sets the second mapping to 0 and 4095. Channel
                // numbers other than 0 and 1 are ignored, as there are two places.
                if (std::sscanf(lines[i].c_str(), "Map Ch%d: Range=%d to %d", &c, &lo, &hi) == 3 && (c == 0 || c == 1)) {
                    intensityMapping[c] = {double(lo), double(hi)};
                }
            }
        } else if (contains(head, "[Acquisition Parameters]")) {
            int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
            for (++i; i < lines.size() && !contains(lines[i], "End]"); ++i) {
                // Date and time lines go into the time stamp; every other line of the section is
                // kept in the description.
                if (std::sscanf(lines[i].c_str(), "Date=%d-%d-%d", &month, &day, &year) == 3)
                    continue;
                if (std::sscanf(lines[i].c_str(), "Time=%d:%d:%d", &hour, &minute, &second) == 3)
                    continue;
                description += lines[i] + "\r";
            }
            // A tm counts years from 1900 and months from 0, so 3-15-2004 becomes year 104, month
            // 2. mktime reads the result as local time, here without daylight saving.
            std::tm t{};
            t.tm_year = year - 1900;
            t.tm_mon = month - 1;
            t.tm_mday = day;
            t.tm_hour = hour;
            t.tm_min = minute;
            t.tm_sec = second;
            t.tm_isdst = 0;
            exp_time = std::int32_t(std::mktime(&t));
            exp_time_subsec = 0;
        } else if (contains(head, "[Version Info]")) {
            for (++i; i < lines.size() && !contains(lines[i], "End]"); ++i)
                description += lines[i] + "\r";
        } else if (contains(head, "[Description]")) {
            std::string text;
            for (++i; i < lines.size() && !contains(lines[i], "[Description End]"); ++i)
                text += lines[i] + "\r";
            setComment(text.substr(0, 127));
        } else if (std::sscanf(head.c_str(), "[LUT Ch%d]", &channel) == 1) {
            // Entries the section does not list stay black.
            std::vector<ColorLut::Entry> table(256, ColorLut::Entry{0, 0, 0});
            for (++i; i < lines.size() && !contains(lines[i], "End]"); ++i) {
                int index = 0, r = 0, g = 0, b = 0;
                // The index is checked before it is used to address the table. Components are
                // scaled by 256, so 255 becomes 65280.
                if (std::sscanf(lines[i].c_str(), "RGB %d=%d\t%d\t%d", &index, &r, &g, &b) == 4 && index >= 0 &&
                    index <= 255)
                    table[std::size_t(index)] = ColorLut::Entry{std::uint16_t(r * 256), std::uint16_t(g * 256),
                                                                std::uint16_t(b * 256)};
            }
            if (channel == 0 || channel == 1) {
                // Channel 0 gets table index -1 and channel 1 gets -2, the numbers that open later
                // puts into the display ranges.
                auto lut = std::make_shared<ColorLut>(stringf("olympus_%d", channel + 1), std::int16_t(-1 - channel));
                lut->setRgbs(table);
                ownLuts.push_back(lut);
            }
        }
    }
}

void OlympusFluoviewTiff::appendAdditionalFile(const std::string& path)
{
    auto extra = std::make_unique<OlympusFluoviewTiff>();
    // A file that cannot be opened still takes its place in the list, so the files after it keep
    // their channel numbers.
    if (extra->tiff.open(path) == 0) {
        double interval = -1, x = 0, y = 0;
        extra->parseMetadata(interval, x, y);
        extra->directoryCount = extra->tiff.countPages();
    }
    additionalFiles.push_back(std::move(extra));
}

// Returns 0 once the image is set up, with planes still to be loaded on demand. The additional
// files are settled before the format, and the parameters are applied after it.
int OlympusFluoviewTiff::open(const std::string& path, const ElOpFile* parameterSource, bool display)
{
    setFilePath(path);
    vendorfile::takeFile(*this, path);
    folder_ = canonicalFolder(path);
    description.clear();
    additionalFiles.clear();

    if (optionKeyDown && optionKeyDown() && chooseAdditionalFiles) {
        if (std::optional<std::vector<std::string>> chosen =
                chooseAdditionalFiles(std::filesystem::path(path).parent_path().string())) {
            for (const std::string& file : *chosen) {
                // saveParamFile stores bare file names and applyParamBlock looks for them beside
                // the image, so a file from another folder could not be found again.
                if (canonicalFolder(file) != folder_) {
                    alertCriticalf(nullptr, false,
                                   "Files for additional channel should be located in the same folder as the "
                                   "original file.");
                    return kStatusError;
                }
                appendAdditionalFile(file);
            }
        }
    } else {
        // In this first pass the flag makes applyParamBlock act on the list of additional files
        // alone. The other parameters wait for the second pass, when the image has its format.
        restoring = 1;
        loadParamFile(parameterSource, -1);
        restoring = 0;
    }

    if (kvStatus st = tiff.open(path))
        return int(st);
    double interval = -1, xResolution = 0, yResolution = 0;
    parseMetadata(interval, xResolution, yResolution);
    // The checks use the first directory, the one parseMetadata made current.
    if (tiff.compression != kv_tiff::kCompressionNone || tiff.samplesPerPixel != 1 || tiff.bitsPerSample[0] != 16)
        return kStatusError;  // planes are read as one uncompressed block each
    const std::int64_t width = std::abs(tiff.pages[0].width), height = std::abs(tiff.pages[0].height);
    directoryCount = tiff.countPages();

    // 240 directories with 2 channels and 10 planes give 12 frames. Directories left over by the
    // division are ignored, and fewer than one full frame is refused below.
    const std::int64_t frames = directoryCount / fileChannelCount / planeCountInFile;
    // Each additional file adds one channel, whatever number of channels it holds.
    const std::int64_t channels = fileChannelCount + std::int64_t(additionalFiles.size());
    const auto bytes = vendorfile::product({width, height, 2, channels, planeCountInFile, frames});
    if (frames < 1 || channels > maxChannels || !bytes || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return kStatusError;
    currentZ = std::clamp<std::int64_t>(currentZ, 0, planeCountInFile - 1);
    // One flag per frame and plane, all starting as not loaded; ensurePlane sets them.
    loadedPlanes.assign(std::size_t(frames * planeCountInFile), 0);
    if (int st = setupFormat({1, 1}, kPixel12Bit, std::int32_t(width), std::int32_t(height), std::int32_t(channels),
                             frames, planeCountInFile))
        return st;

    if (fileChannelCount == 1 && !additionalFiles.empty() && !additionalFiles[0]->ownLuts.empty()) {
        ColorLutList luts;
        if (!ownLuts.empty())
            luts.push_back(ownLuts[0]);
        // The table is copied so that its new index and name do not change the one the additional
        // file holds.
        ColorLutRef second = additionalFiles[0]->ownLuts[0]->copy();
        second->index = -2;
        second->name = "olympus_(2)";
        luts.push_back(second);
        ownLuts = luts;
    }
    // The data ranges the description maps, kept through the format set-up.
    for (int c = 0; c < 2 && c < channels; ++c)
        if (intensityMapping[c]) {
            displayRanges[c].rangeMin = intensityMapping[c]->first;
            displayRanges[c].rangeMax = intensityMapping[c]->second;
        }
    displayRanges[0].lutIndex = -1;
    if (channels > 1)
        displayRanges[1].lutIndex = -2;
    setLutIndex(-1, 0);

    // restoring is 0 now, so the blocks reach the base class. This comes after the ranges above,
    // so that saved settings can replace them.
    const bool paramsLoaded = loadParamFile(parameterSource, -1) == 0;
    // There is one pixel size for both directions, so it is set only when the two resolutions
    // agree.
    if (xResolution > 0 && xResolution == yResolution) {
        scaleBar.pixelSizeUm = float(xResolution);
        if (!paramsLoaded) {
            // The bar is a tenth of the image width, rounded down to its leading digit: 512 pixels
            // of 0.5 give 25.6 and a bar of 20. Below 1 the bar is 0.
            const double v = double(width) * xResolution / 10.0;
            double bar = 0;
            if (v >= 1) {
                const double p = std::pow(10.0, std::floor(std::log10(v)));
                bar = p * std::floor(v / p);
            }
            scaleBar.scaleSizeUm = float(bar);
        }
    }
    if (planeCountInFile > 1 && zStep > 0) {
        description += stringf("Z slice=%f um\n", zStep);
        zStepUm = float(zStep);
    }
    if (interval > 0) {
        setHeaderBit0Flag(true);
        setFrameIntervalTicks(std::int64_t(interval));
    }
    // Without an interval every frame time is 0; with 500 the times run 0, 500, 1000.
    for (std::int64_t t = 0; t < frames; ++t)
        if (std::int32_t* e = frameTimeEntry(t))
            *e = interval > 0 ? std::int32_t(double(t) * interval) : 0;

    if (!paramsLoaded) {
        for (int c = 0; c < channels; ++c) {
            double lo = 0, hi = 0;
            if (!minMaxOfFrame(c == 0 ? currentFrame : 0, c, 0, lo, hi))
                continue;
            // A flat frame would give an empty range, so it is widened by one.
            if (lo == hi)
                hi = lo + 1;
            displayRanges[c].setDisplayRange(lo, hi);
        }
    }
    (void)display;  // the window is opened by the caller that shows images
    return 0;
}

// Reads one plane of one channel into destination, which must hold width x height x 2 bytes. It
// moves the reader's file position, and its callers here hold the lock.
int OlympusFluoviewTiff::readPlane(void* destination, int channel, std::int64_t frame, std::int64_t plane)
{
    const std::int64_t Z = planeCount, T = frameCount();
    kv_tiff::Tiff* reader = &tiff;
    std::int64_t directory = 0, directories = directoryCount;
    if (channel < fileChannelCount) {
        // Planes run fastest, then frames, then channels. With 10 planes and 12 frames, channel 1,
        // frame 3, plane 4 is directory 4 + 10 * (3 + 12) = 154.
        directory = plane + Z * (frame + T * channel);
    } else if (std::size_t(channel - fileChannelCount) < additionalFiles.size()) {
        OlympusFluoviewTiff& extra = *additionalFiles[std::size_t(channel - fileChannelCount)];
        reader = &extra.tiff;
        directories = extra.directoryCount;
        // Only the first channel of an additional file is used, so no channel term appears.
        directory = plane + Z * frame;
    } else {
        return kStatusError;
    }
    // An additional file may hold fewer directories than the main one; its missing planes end
    // here.
    if (directory < 0 || directory >= directories || directory >= reader->pages.count())
        return int(kStatusBeep);
    const std::int64_t w = std::abs(subRect(0).s.x), h = std::abs(subRect(0).s.y);
    const std::int64_t bytes = w * h * 2;
    // A directory without pixel data (its strips lost in a cut copy) or of
    // another size than the planes gives no pixels, rather than the bytes
    // that happen to lie at its offset.
    const kv_tiff::Stack& page = reader->pages[directory];
    // A TIFF begins with an 8-byte header, so no pixel data can start before offset 8.
    if (page.firstStripOffset < 8 || page.width != w || page.height != h)
        return kStatusError;
    if (kvStatus st = reader->position(page.firstStripOffset))
        return int(st);
    if (kvStatus st = reader->read(bytes, destination))
        return int(st);
    // Samples in the other byte order are swapped in place, two bytes at a time.
    if (!reader->nativeByteOrder)
        kv::swapBytes(destination, bytes, 2);
    return 0;
}

// Loads all channels of one frame and plane into the image's memory, once. It returns false only
// for a failed read; positions outside the image count as nothing to do.
bool OlympusFluoviewTiff::ensurePlane(std::int64_t f, std::int64_t z)
{
    const std::int64_t F = frameCount();
    const std::size_t flag = std::size_t(z * F + f);
    if (f < 0 || f >= F || z < 0 || z >= planeCount || flag >= loadedPlanes.size())
        return true;
    // Held during the reading too, so two threads can neither load the same plane nor move the
    // reader's position under each other.
    std::lock_guard<std::mutex> hold(lock);
    if (loadedPlanes[flag])
        return true;
    for (int c = 0; c < wavelengthCount; ++c) {
        // The base method is named on purpose: this class's frameData would come back to
        // ensurePlane and lock the same mutex again.
        void* dst = BioImageExternalFormat::frameData(f, c, 0, z);
        if (!dst || readPlane(dst, c, f, z) != 0)
            return false;  // tried again on the next access
    }
    // Set only after every channel was read, so a partly loaded plane is not taken for complete.
    loadedPlanes[flag] = 1;
    return true;
}

// Chooses between holding the whole series in memory and leaving it on disk. It stays in memory if
// disk use is not permitted, the series has fewer than 3 frames, the physical memory is unknown,
// or everything fits in 80 percent of it.
int OlympusFluoviewTiff::allocateData()
{
    framesOnDisk = false;
    heldFrame_ = -1;
    const std::int64_t F = frameCount_;
    const std::optional<std::uint64_t> physical = kv::MemoryInfo::current().physicalBytes();
    const double limit = physical ? double(*physical) * 0.8 : 0;
    if (!ImageOptions::framesMayStayOnDisk || F < 3 || !physical ||
        double(4 * F + pixelsForFrames(F) * bytesPerPixel()) <= limit)
        return BioImageExternalFormat::allocateData();
    closing = false;
    paramHistory.clear();
    allocatedFrames = F;
    // The block holds a four-byte entry per frame, then frame 0, then one slot for whichever other
    // frame is in use.
    const std::int64_t size = 4 * F + 2 * frameBytes(0);
    if (double(size) > limit)
        return int(storePendingText("Size too large."));
    if (int st = int(elopDatabuf.allocate(size, true)))
        return st;
    floatFrame.allocate(0, false);
    bufferSet.setChangedFlags();
    framesOnDisk = true;
    return 0;
}

// With frames on disk, a pointer to any frame but 0 points into the shared slot and keeps its
// contents only until another such frame is asked for. A negative z means the current plane.
void* OlympusFluoviewTiff::frameData(std::int64_t f, int channel, std::int64_t sub, std::int64_t z)
{
    const std::int64_t zz = z < 0 ? std::min<std::int64_t>(planeCount - 1, currentZ) : z;
    if (!framesOnDisk || f == 0) {
        ensurePlane(f, zz);
        return BioImageExternalFormat::frameData(f, channel, sub, z);
    }
    unsigned char* block = elopDatabuf.data();
    if (!block || f < 0 || f >= frameCount_ || channel < 0 || channel >= wavelengthCount || sub < 0 ||
        sub >= subImageCount() || zz < 0 || zz >= planeCount)
        return nullptr;
    const std::int64_t bpp = bytesPerPixel();
    const std::int64_t planeBytes = std::int64_t(std::abs(subRect(0).s.x)) * std::abs(subRect(0).s.y) * bpp;
    // Skips the per-frame entries and frame 0, following the layout made in allocateData.
    unsigned char* slot = block + 4 * allocatedFrames + frameBytes(0);
    std::lock_guard<std::mutex> hold(lock);
    // The whole frame is read, all planes and channels, so later requests for it need no file
    // access. The order written here, channels within planes, must agree with frameOffset, which
    // finds the plane again below.
    if (heldFrame_ != f) {
        heldFrame_ = -1;  // a failed read leaves the slot named by no frame
        for (std::int64_t p = 0; p < planeCount; ++p)
            for (int c = 0; c < wavelengthCount; ++c)
                if (readPlane(slot + (p * wavelengthCount + c) * planeBytes, c, f, p) != 0)
                    return nullptr;
        heldFrame_ = f;
    }
    // Subtracting the pixels of the frames before f turns the offset in the series into one within
    // the slot.
    return slot + (frameOffset(f, channel, sub, zz) - pixelsForFrames(f)) * bpp;
}

// Serves both parameter passes of open. While restoring, it takes the additional file names and
// drops every other block; afterwards it leaves all but tag 24 to the base class.
int OlympusFluoviewTiff::applyParamBlock(const ExtraParams::Param& block, bool flag)
{
    if (restoring) {
        if (block.tag != blockAdditionalChannels || !block.payload())
            return 0;
        kv::Value names;
        // An archive that does not decode is ignored, and the image opens without the additional
        // files.
        if (kv::archive::decode(block.payload(), block.length, names) != 0)
            return 0;
        const std::filesystem::path folder = std::filesystem::path(datafile.path()).parent_path();
        for (const kv::Value& name : names.items()) {
            const std::string* n = name.asString();
            // A stored name is a file of the image's own folder, never a path elsewhere.
            if (!n || n->find('/') != std::string::npos || *n == "..")
                continue;
            // An empty name stands for the folder itself, which keeps the entry's place and so the
            // channel numbers of the names after it.
            appendAdditionalFile(n->empty() ? folder.string() : (folder / *n).string());
        }
        return 0;
    }
    if (block.tag == 24)
        return 0;
    return BioImageExternalFormat::applyParamBlock(block, flag);
}

// Writes the base class's blocks first, then one more naming the additional files in channel
// order, which applyParamBlock reads back.
int OlympusFluoviewTiff::saveParamFile(ElOpFile& f)
{
    if (int st = BioImageExternalFormat::saveParamFile(f))
        return st;
    if (additionalFiles.empty())
        return 0;
    kv::Value names = kv::Value::array();
    for (const auto& extra : additionalFiles)
        names.append(std::filesystem::path(extra->tiff.path()).filename().string());
    kv::Bytes archive;
    // If the names cannot be encoded, the other parameters are already written and the save still
    // counts as done.
    if (kv::archive::encode(names, archive) != 0 || archive.empty())
        return 0;
    // The block is a 4-byte length, a 4-byte tag, then the archive. The length leaves out those 8
    // bytes: a 60-byte archive makes a block of 68 bytes with 60 in its first field.
    std::vector<std::uint8_t> block(8 + archive.size());
    const bool little = std::endian::native == std::endian::little;
    kv::store32(block.data(), std::uint32_t(archive.size()), little);
    kv::store32(block.data() + 4, blockAdditionalChannels, little);
    std::memcpy(block.data() + 8, archive.data(), archive.size());
    f.write(block.size(), block.data());
    return 0;
}
