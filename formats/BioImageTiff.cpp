/*
 * Turns the tags and samples of a TIFF page into image properties and frame buffers. readFile
 * opens the reader, derives the texts and then has readOneFrame decode page 0; moving to another
 * page goes through readOneFrame as well. The reader holds one current page, and the tag methods
 * read whichever that is, so makeCurrent has to come before them. Counting pages moves that
 * position, which is why the page shown is remembered and made current again afterwards.
 */
#include "formats/BioImageTiff.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "formats/openTiffFile.h"
#include "foundation/log.h"
#include "foundation/stringf.h"
#include "image/lut/ColorLut.h"
#include "platform/byteOrder.h"
#include "platform/status.h"

namespace {

// Copies a T out of a raw record with memcpy because fields may be unaligned, such as the float at
// offset 330. It neither checks bounds nor swaps bytes, so the caller must first prove that offset
// + sizeof(T) lies inside the record.
template <class T>
T at(const char* d, std::int64_t offset)
{
    T v;
    std::memcpy(&v, d + offset, sizeof(T));
    return v;
}

// Julian day number of 1 January 1970.
constexpr std::int64_t kJulianDay1970 = 2440588;

} // namespace

// ---------------------------------------------------------------- BioImageTiffBase

BioImageTiffBase::~BioImageTiffBase() = default;

// Looks at the first sample's depth only. Signed 8 and 16 bit types are chosen just for pages of
// one sample; a depth given as 24 with three samples counts as 8 bits a channel. A depth that
// matches no case leaves type 0 and ends in the error.
int BioImageTiffBase::checkSampleFormat()
{
    const std::int32_t bits = tiff.bitsPerSample[0];
    std::uint32_t type = 0;
    const bool signedSamples = tiff.sampleFormat == 2;
    if (bits == 8)
        type = signedSamples && tiff.samplesPerPixel == 1 ? kPixelS8 : kPixelU8;
    else if (bits == 16)
        type = signedSamples && tiff.samplesPerPixel == 1 ? kPixelS16 : kPixelU16;
    else if (bits == 24 && tiff.samplesPerPixel == 3)
        type = kPixelU8;
    else if (bits == 32)
        type = tiff.sampleFormat == 3 ? kPixelFloat : kPixelS32;
    // the decoded samples must be as wide as the image's pixels
    if (type == 0 || tiff.bytesPerSample() != bytesPerPixelOfType(type))
        return errorf("Unsupported TIFF format: %d byts pixel data", bits);
    // A new image, or one whose pages change type, starts every channel at the
    // nominal range of its pixels; rereading pages of the same type keeps the
    // ranges the user set.
    setPixelTypeAndRanges(type, hasNoData() || type != std::uint32_t(pixelType_()));
    return 0;
}

// The status is taken first but returned last, so the format text, time and pixel size are filled
// in even for a page whose depth is unsupported.
int BioImageTiffBase::descriptionText(double* frameInterval)
{
    const int status = checkSampleFormat();
    std::string text = "TIFF format";
    std::string joined;
    for (const cstring* s : {&tiff.make, &tiff.model, &tiff.software}) {
        const std::string part = s->nsString();
        if (part.empty())
            continue;
        if (!joined.empty())
            joined += ";";
        joined += part;
    }
    if (!joined.empty())
        text += stringf(" (%@)", joined);

    std::int32_t ms = 0;
    // Zero seconds means the page has no date, and the time already stored stays. The fraction of
    // a second is scaled to 16 bits: 500 ms gives 0.5 * 65535, cut to 32767.
    if (std::int64_t seconds = tiff.dateTime(&ms)) {
        exp_time = std::int32_t(seconds + ms / 1000);
        exp_time_subsec = std::uint16_t(double(ms % 1000) / 1000.0 * 65535.0);
    }
    // Resolution counts pixels per inch (unit 2) or per centimetre (unit 3), so the unit's length
    // in µm is divided by it: 300 per inch gives 25400 / 300, about 84.67 µm a pixel. With another
    // unit the pixel size is left as it was.
    if (tiff.xResolution > 0) {
        if (tiff.resolutionUnit == 2)
            scaleBar.pixelSizeUm = float(25400.0 / tiff.xResolution);
        else if (tiff.resolutionUnit == 3)
            scaleBar.pixelSizeUm = float(10000.0 / tiff.xResolution);
    }
    if (frameInterval)
        *frameInterval = 0;

    // Vendor acquisition record (tag 34412), values as stored in a little-endian file.
    for (std::int64_t i = 0; i < tiff.entries.count(); ++i) {
        const kv_tiff::Entry* e = tiff.entries.at(i);
        const char* d = e->data.data();
        const std::int64_t n = e->data.count();
        // The fixed fields read below end at byte 334, so the 416 byte minimum covers them; the
        // channel blocks need their own check. The record comes after the ordinary tags, so its
        // time and pixel size replace theirs.
        if (e->tag != 34412 || !d || n < 416)
            continue;
        const std::uint16_t flags = at<std::uint16_t>(d, 4);
        std::tm base{};
        base.tm_year = 70;
        base.tm_mon = 0;
        base.tm_mday = 0;
        base.tm_isdst = -1;
        exp_time = std::int32_t(std::int64_t(std::mktime(&base)) + at<std::uint32_t>(d, 320));
        exp_time_subsec = 0;
        // Flag 0x20 moves the pixel size from offset 32 to 36 and also marks that a frame interval
        // is stored at offset 40.
        scaleBar.pixelSizeUm = at<float>(d, (flags & 0x20) ? 36 : 32);
        if (frameInterval && (flags & 0x20))
            *frameInterval = at<float>(d, 40);
        text += stringf(" scantime %.2fsec", double(at<float>(d, 330)));
        static const char* const labels[] = {" convRefl", " convTrans", " convOverl", " convFluor", " LSMrefl1",
                                             " LSMrefl2", " LSMrefl3", " LSMtrans", " obic", " extern"};
        const int channels = static_cast<unsigned char>(d[27]);
        for (int k = 0; k < channels; ++k) {
            const std::int64_t c = 64 + 64 * std::int64_t(k);
            // The channel count is a byte of the file and may promise more 64-byte blocks than the
            // record holds. A record of 416 bytes has room for five: the fifth ends at 384, a
            // sixth would end at 448.
            if (c + 64 > n)
                break;
            if (channels >= 2)
                text += stringf(" chan[%d]:", k + 1);
            const int modeByte = static_cast<unsigned char>(d[c]);
            // Mode bytes 1 to 10 index the labels from 0; other values add no label, so the table
            // is not read out of range.
            if (modeByte >= 1 && modeByte <= 10)
                text += labels[modeByte - 1];
            text += stringf(" pinhole=%d emitFilt=%d averageN=%d contrast=%d brightness=%d zoom=%d obj=%.0fX(NA%.2f)",
                            int(static_cast<unsigned char>(d[c + 1])), int(static_cast<unsigned char>(d[c + 2])),
                            int(at<std::uint16_t>(d, c + 14)), int(at<std::uint16_t>(d, c + 16)),
                            int(at<std::uint16_t>(d, c + 18)), int(at<std::uint16_t>(d, c + 32)),
                            double(at<float>(d, c + 48)), double(at<float>(d, c + 52)));
        }
    }
    formatText = text;
    return status;
}

// Drops the earlier own tables before looking for a map, so a page without one does not keep the
// colours of the page before it.
int BioImageTiffBase::makeTiffLut()
{
    ownLuts.clear();
    const matTb<unsigned short>& map = tiff.colorMap;
    if (!map.data())
        return kStatusNotSupported;
    // The map holds n reds, then n greens, then n blues. A 65536-entry map is thinned to 256 by
    // taking each 256th entry, so entry 255 comes from 65280.
    const std::int64_t n = map.w_;
    std::int64_t step = 0;
    if (n == 256)
        step = 1;
    else if (n == 65536)
        step = 256;
    else
        return kStatusNotSupported;
    std::vector<ColorLut::Entry> rgbs(256);
    const unsigned short* p = map.data();
    for (std::int64_t i = 0; i < 256; ++i) {
        const std::int64_t k = i * step;
        rgbs[std::size_t(i)] = ColorLut::Entry{p[k], p[n + k], p[2 * n + k]};
    }
    auto lut = std::make_shared<ColorLut>("tiff lut", std::int16_t(-1));
    lut->setRgbs(rgbs);
    ownLuts = {lut};
    setLutIndex(-1, 0);
    return 0;
}

// ---------------------------------------------------------------- BioImageTiff

BioImageTiff::BioImageTiff() : BioImage(2), BioImageTiffBase(2) { sourceFormat = formatTiff; }

BioImageTiff::~BioImageTiff() = default;

namespace {

// The number of images an ImageJ description announces ("images=30"); 0 when
// it announces none.
std::int64_t announcedImages(const cstring& description)
{
    const char* text = description.text();
    if (!text || std::strncmp(text, "ImageJ=", 7) != 0)
        return 0;
    // The leading newline makes the key match only at the start of a line. The number starts 8
    // characters on, after "\nimages="; a value that is missing or not positive sends the search
    // on to the next match.
    for (const char* p = std::strstr(text, "\nimages="); p; p = std::strstr(p + 1, "\nimages=")) {
        char* end = nullptr;
        const long long n = std::strtoll(p + 8, &end, 10);
        if (end != p + 8 && n > 0)
            return n;
    }
    return 0;
}

} // namespace

std::int64_t BioImageTiff::pageCount()
{
    const std::int64_t n = tiff.countPages();
    reportMissingPages(n);
    // Before a page has been read shownPage_ is -1 and there is nothing to go back to.
    if (shownPage_ >= 0)
        tiff.makeCurrent(shownPage_);
    return n;
}

void BioImageTiff::reportMissingPages(std::int64_t pagesRead)
{
    // With 30 images announced and 12 pages read the line is logged; with none announced only a
    // cut file causes it. The flag keeps later page counts from logging it again.
    if (missingPagesReported_ || (!tiff.cut && announcedImages_ <= pagesRead))
        return;
    missingPagesReported_ = true;
    logFileEndsEarly(tiff.path(), pagesRead, announcedImages_);
}

int BioImageTiff::readFile(const std::string& path, bool display, bool firstPlaneOnly)
{
    setFilePath(path);
    missingPagesReported_ = false;
    // A file cut short in its first page says so as one cut in a later page does.
    int status = int(tiff.open(path));
    if (status != 0)
        return cutPageStatus(status, 0, path);
    announcedImages_ = announcedImages(tiff.imageDescription);
    // The status can be ignored here because readOneFrame checks the sample format again and
    // returns the error.
    descriptionText();
    const std::string base = std::filesystem::path(path).stem().string();
    std::snprintf(data_id, sizeof data_id, "%s", base.c_str());
    setLutIndex(8000, 0);
    status = readOneFrame(0, false, true, firstPlaneOnly);
    // A stack whose description announces its images is counted at once (page
    // 0 stays current), so a copy cut short is told to the user when it opens.
    if (status == 0 && announcedImages_ > 1)
        pageCount();
    if (status == 0 && wavelengthCount == 3)
        setDisplayMode(8, false);
    if (status == 0 && firstPlaneOnly)
        setCurrentFrame(0, false);
    (void)display;  // the window is opened by the caller that shows images
    return status;
}

// A failure returns before shownPage_ is set, so currentPage() still names the last page read
// completely, although the reader's position and the image's geometry may already have changed.
int BioImageTiff::readOneFrame(std::int64_t page, bool redisplay, bool setupDisplay, bool firstPlaneOnly)
{
    auto pageReadFailed = [this](int status, std::int64_t p) { return cutPageStatus(status, p, tiff.path()); };
    bufferSet.setChangedFlags();
    int status = int(tiff.makeCurrent(page));
    if (status != 0)
        return status;
    if ((status = checkSampleFormat()) != 0)
        return status;
    const std::int32_t channels = std::min<std::int32_t>(tiff.samplesPerPixel, maxChannels);
    setChannelCount(channels);
    setFrameCount(1);

    // MetaMorph stack: the UIC2 table names the planes, stored one after another.
    std::int64_t uic2Offset = 0;
    bool metaMorph = false;
    if (const kv_tiff::Entry* uic2 = tiff.entry(33629)) {
        metaMorph = true;
        // At least one frame is kept even for a count of 0, so the first plane's date and time
        // exist in the table read later.
        setFrameCount(std::max<std::int64_t>(uic2->count, 1));
        uic2Offset = uic2->value;
    }
    const kv_tiff::Stack& p = tiff.pages[page];
    const std::int32_t w = std::int32_t(p.width), h = std::int32_t(p.height);
    setBinning({1, 1});
    sensorRect = rectT<int>(0, 0, w, h);
    setSubRect(rectT<int>(0, 0, w, h));
    const std::int64_t bpp = bytesPerPixel();
    const std::int64_t pixels = std::int64_t(w) * h;
    if (metaMorph && uic2Offset > 0) {
        // the planes must lie in the file before room is made for them
        const std::int64_t size = tiff.size();
        // Dividing the file size avoids overflow from multiplying by a frame count taken from the
        // file. A 512 x 512 plane of 16 bits takes 524288 bytes, so a file of 10485760 bytes
        // allows 20 frames and 21 are refused. The lower bound of 1 prevents division by zero.
        if (frameCount() > (size / std::max<std::int64_t>(pixels * bpp, 1)) || uic2Offset > size)
            return errorf("File can not be opened.");
    }
    if ((status = allocateData()) != 0)
        return status;

    if (channels < 3) {
        if (metaMorph && uic2Offset > 0) {
            // The reader is positioned once; each read then continues where the previous plane
            // ended, so the planes must be read in order.
            status = int(tiff.position(p.firstStripOffset));
            const std::int64_t n = firstPlaneOnly ? 1 : frameCount();
            for (std::int64_t i = 0; i < n && status == 0; ++i) {
                auto* dst = static_cast<unsigned char*>(frameData(i, 0, 0, 0));
                if (!dst)
                    return kStatusError;
                status = int(tiff.read(pixels * bpp, dst));
                if (status == 0 && !tiff.nativeByteOrder && bpp == 2)
                    kv::swapBytes(dst, 2 * pixels, 2);
            }
            if (status != 0)
                return status;
            const std::int64_t frames = frameCount();
            // Six 32-bit words a plane, of which words 2 and 3 are used. The whole table is read
            // even when only the first plane's pixels were.
            std::vector<std::uint32_t> table(std::size_t(frames) * 6);
            status = int(tiff.position(uic2Offset));
            if (status == 0)
                status = int(tiff.read(std::int64_t(table.size()) * 4, table.data()));
            if (status != 0)
                return status;
            if (!tiff.nativeByteOrder)
                kv::swapBytes(table.data(), std::int64_t(table.size()) * 4, 4);
            // creation date (Julian day) and time (ms after midnight) of each plane
            const std::int64_t date0 = table[2], time0 = table[3];
            exp_time = std::int32_t((date0 - kJulianDay1970) * 86400 + time0 / 1000);
            exp_time_subsec = 0;
            // Times are ms since the first plane, with the day difference added so that midnight
            // does no harm: from 23:59:59 to 00:00:01 the next day is 1000 + 86400000 - 86399000 =
            // 2000.
            for (std::int64_t j = 0; j < frames; ++j)
                if (std::int32_t* e = frameTimeEntry(j))
                    *e = j == 0 ? 0
                                : std::int32_t(std::int64_t(table[6 * j + 3]) +
                                               (std::int64_t(table[6 * j + 2]) - date0) * 86400000 - time0);
        } else {
            status = int(tiff.readStrips(page, frameData(0, 0, 0, 0), channels == 2 ? frameData(0, 1, 0, 0) : nullptr,
                                         nullptr));
            if (status != 0)
                return pageReadFailed(status, page);
        }
        if (setupDisplay) {
            // Float pages are not fitted and keep the range checkSampleFormat left. The colour
            // table's status is ignored because a page may well have no map.
            if (pixelType_() != kPixelFloat)
                fitDisplayRange(true, 0, -1, false);
            makeTiffLut();
        }
    } else {
        status = int(tiff.readStrips(page, frameData(0, 0, 0, 0), frameData(0, 1, 0, 0), frameData(0, 2, 0, 0)));
        if (status != 0)
            return pageReadFailed(status, page);
    }
    // Set only once the pixels are in place, since pageCount returns the reader to this page.
    shownPage_ = page;
    setLoaded(true);
    if (redisplay) {
        title = std::filesystem::path(datafile.path()).filename().string();
        setNeedsDisplayInRect(nullptr);
    }
    return 0;
}
