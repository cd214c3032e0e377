/*
 * Opens Zeiss CZI files as images: geometry and pixel type come from the sub-block directory,
 * scaling and colours from the XML metadata, and pixels arrive through tasks that run after open
 * has returned. open calls initWithURL, tries binnings until setupFormat succeeds, then starts one
 * task per frame and z plane; each goes through readPlane, and through binInto when the image is
 * held binned. A binned image still draws at full resolution, because HiresImage fetches its
 * planes through fullResolutionPlane and the plane cache. The background work uses the image
 * object itself, so the destructor waits for it. Progress and repaint calls from the tasks are
 * handed to the main thread.
 */
#include "formats/czi/BioImageZeissCZI.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include <pugixml.hpp>

#include "formats/SeqImageBackground.h"
#include "formats/czi/CZICompress.h"
#include "formats/tiffBackgroundLoad.h"
#include "foundation/menuT.h"
#include "foundation/messageT.h"
#include "platform/byteOrder.h"
#include "platform/keyed_archive.h"
#include "image/lut/ColorLut.h"
#include "platform/dispatch.h"

// ---- binning kernels

namespace {

// Averages blocks of bx by by samples. Only the width of srcRect is used, as the row step, so
// columns left over at the right are skipped: with sw 5 and bx 2, dw is 2 and column 4 is never
// read. The source must hold at least dh * by rows.
template <class T>
void binPlane(T* dst, const T* src, rectT<int> dstRect, rectT<int> srcRect, int bx, int by)
{
    // Rectangles may carry negative sizes, so only their magnitudes count here.
    const std::int64_t dw = std::abs(dstRect.s.x), dh = std::abs(dstRect.s.y), sw = std::abs(srcRect.s.x);
    if (bx < 1 || by < 1)
        return;
    // Integer means are cut toward zero, not rounded: 10, 11, 12 and 13 sum to 46, times 0.25 is
    // 11.5, stored as 11. Floating-point types keep the fraction.
    auto store = [](double v) -> T {
        if constexpr (std::is_floating_point_v<T>)
            return T(v);
        else if constexpr (std::is_same_v<T, std::uint16_t>)
            return T(std::clamp(std::trunc(v), 0.0, 65535.0));
        else
            return T(std::trunc(v));
    };
    for (std::int64_t j = 0; j < dh; ++j) {
        const T* r0 = src + j * by * sw;
        T* out = dst + j * dw;
        // The 2 x 2 case has its own unrolled loop; it gives the same result as the general branch
        // would with scale 0.25.
        if (bx == 2 && by == 2) {
            const T* r1 = r0 + sw;
            for (std::int64_t i = 0; i < dw; ++i) {
                double s = 0;
                s += double(r0[2 * i]);
                s += double(r0[2 * i + 1]);
                s += double(r1[2 * i]);
                s += double(r1[2 * i + 1]);
                out[i] = store(s * 0.25);
            }
        } else {
            // The bins that open uses are powers of two, whose reciprocal squares are exact in a
            // double (8 x 8 gives 1/64), so a block of equal integer samples keeps its value.
            const double scale = bx == 4 && by == 4 ? 0.0625 : 1.0 / (double(bx) * double(by));
            for (std::int64_t i = 0; i < dw; ++i) {
                double s = 0;
                for (int y = 0; y < by; ++y)
                    for (int x = 0; x < bx; ++x)
                        s += double(r0[y * sw + i * bx + x]);
                out[i] = store(s * scale);
            }
        }
    }
}

} // namespace

// These plain functions are the way in from outside, since the template sits in an unnamed
// namespace; binInto picks one by the image's pixel type.
void binPlaneFloat(float* d, const float* s, rectT<int> dr, rectT<int> sr, int bx, int by) { binPlane(d, s, dr, sr, bx, by); }
void binPlaneU16(std::uint16_t* d, const std::uint16_t* s, rectT<int> dr, rectT<int> sr, int bx, int by)
{
    binPlane(d, s, dr, sr, bx, by);
}
void binPlaneU8(std::uint8_t* d, const std::uint8_t* s, rectT<int> dr, rectT<int> sr, int bx, int by) { binPlane(d, s, dr, sr, bx, by); }
void binPlaneS8(std::int8_t* d, const std::int8_t* s, rectT<int> dr, rectT<int> sr, int bx, int by) { binPlane(d, s, dr, sr, bx, by); }
void binPlaneS16(std::int16_t* d, const std::int16_t* s, rectT<int> dr, rectT<int> sr, int bx, int by)
{
    binPlane(d, s, dr, sr, bx, by);
}
void binPlaneS32(std::int32_t* d, const std::int32_t* s, rectT<int> dr, rectT<int> sr, int bx, int by)
{
    binPlane(d, s, dr, sr, bx, by);
}

// ---- the plane cache

const std::uint8_t* CziPlaneCache::plane(const Key& key, const Read& read)
{
    // Returns the plane for key, calling read at most once at a time for the same key. The pointer
    // leads into the cache entry, so it holds only until later misses push that entry off the back
    // of the list.
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        std::size_t p = 0;
        for (auto it = entries_.begin(); it != entries_.end(); ++it, ++p)
            if (it->key == key) {
                // Hits near the front leave the order alone; only those further back move up.
                // Splicing relinks the list node without copying it, so pointers already handed
                // out for this entry stay valid.
                if (p > promoteAfter)
                    entries_.splice(entries_.begin(), entries_, it);
                return it->plane.data();
            }
        // Neither cached nor being read: this thread becomes the one that reads it.
        if (!inFlight_.count(key))
            break;
        // The hook runs with lock_ held, so it must not call back into the cache: plane and size
        // both take the same non-recursive mutex.
        if (onWait)
            onWait();
        // The scan starts again after every wake-up, which also covers spurious ones and the case
        // where the entry was already evicted; then this thread reads the plane itself.
        done_.wait(hold);  // another thread reads it: its entry is met on the next scan
    }
    // The key is marked before the lock is dropped, so a second caller for it waits, while callers
    // for other planes can read at the same time.
    inFlight_.insert(key);
    hold.unlock();
    Entry e{key, {}};
    read(e.plane);
    ++reads_;
    hold.lock();
    // Room is made before the insert, so the list never exceeds capacity, except that a capacity
    // of 0 still keeps the newest entry; the returned pointer needs it.
    while (!entries_.empty() && entries_.size() >= capacity)
        entries_.pop_back();
    entries_.push_front(std::move(e));
    // The mark goes only after the entry is in the list and under the same lock, so no thread can
    // find the key both uncached and unmarked in between. All waiters are woken because one
    // condition serves every key.
    inFlight_.erase(key);
    done_.notify_all();
    return entries_.front().plane.data();
}

std::size_t CziPlaneCache::size()
{
    std::lock_guard<std::mutex> hold(lock_);
    return entries_.size();
}

// ---- the image

namespace {

// bytes is the size of one sample in one image channel, not of a pixel in the file: Bgr48 stores
// three samples per pixel but has 2 here.
struct TypeMap {
    std::int32_t type;
    int bytes;
};
// Kinds without a counterpart, such as Gray32 and Gray64Float, fall to 8 bits; readPlane clamps
// their values to 0..255 to match.
TypeMap mapPixelType(czi::PixelType t)
{
    switch (t) {
    case czi::PixelType::Gray8: return {kPixelU8, 1};
    case czi::PixelType::Gray16: return {kPixelU16, 2};
    case czi::PixelType::Gray32Float: return {kPixelFloat, 4};
    case czi::PixelType::Bgr24: return {kPixelU8, 1};
    case czi::PixelType::Bgr48: return {kPixelU16, 2};
    case czi::PixelType::Bgr96Float: return {kPixelFloat, 4};
    default: return {kPixelU8, 1};
    }
}

// The limits that readMetadata multiplies the file's relative display points by. The default,
// which float images get, is a nominal -10 to 10 and not a limit of the type.
std::pair<double, double> typeRange(std::int32_t type)
{
    switch (type) {
    case kPixelU8: return {0, 255};
    case kPixelU16: return {0, 65535};
    case kPixel12Bit: return {0, 4095};
    case kPixel14Bit: return {0, 16383};
    case kPixelS16: return {-32768, 32767};
    case kPixelS8: return {-128, 127};
    case kPixelS32: return {-2147483648.0, 2147483647.0};
    default: return {-10, 10};
    }
}

// One channel's display range: reversed ranges swap and invert, equal ends widen by one.
void storeRange(DisplayRangeRecord& r, double low, double high)
{
    // The flag is toggled, not set, so a reversed range on a record that is already inverted turns
    // it back to normal.
    if (low > high) {
        std::swap(low, high);
        r.inverted = !r.inverted;
    }
    // The widening stays inside the data range at its top end: with rangeMax 255, a range of 255
    // to 255 becomes 254 to 255, while 0 to 0 becomes 0 to 1.
    if (low == high) {
        if (r.rangeMax == high)
            low -= 1;
        else
            high += 1;
    }
    r.dispMin = low;
    r.dispMax = high;
}

// A steady clock, so that changes to the system time cannot disturb the spacing of repaints during
// a load.
double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// BioImage is a virtual base, so this class has to construct it itself, beside its direct base.
BioImageZeissCZI::BioImageZeissCZI() : BioImage(kPixelU8), BioImageExternalFormat(kPixelU8) { sourceFormat = formatCode; }

// The load's tasks use this object and its reader, so they must have ended before any member is
// destroyed.
BioImageZeissCZI::~BioImageZeissCZI() { waitForLoader(); }

bool BioImageZeissCZI::addExportMenu(bool queryOnly, menuT* menu)
{
    const bool answer = BioImageExternalFormat::addExportMenu(queryOnly, menu);
    // The entry goes in after the base class has built its menu, so that position 0 puts it on top
    // with the separator right below. Its code, msgCompress, is what handleMessage looks for.
    if (!queryOnly && menu && menu->nsMenu)
        if (kv::host::MenuItem* item = menu->nsMenu->insertItem(0, "compress this .czi file", "menuAction:", "",
                                                                msgCompress, 0)) {
            item->setToolTip("\"_compress.czi\" is added to a newly created compress file name. Dropping a .czi "
                             "file onto this application icon with control key pressed also creates compressed .czi "
                             "file.");
            menu->nsMenu->insertSeparator(1);
        }
    return answer;
}

bool BioImageZeissCZI::hasExtraParams() const
{
    // Uses the same size test as saveParamFile, so settings that would be written are also
    // announced.
    return cziSettings.size() != 0 || BioImageExternalFormat::hasExtraParams();
}

int BioImageZeissCZI::saveParamFile(ElOpFile& f)
{
    if (cziSettings.size() != 0) {
        kv::Bytes archive;
        if (const int st = kv::archive::encode(cziSettings, archive))
            return st;
        // A block is a 4-byte length, a 4-byte tag and the payload, in the machine's byte order.
        // The length leaves out the header: an archive of 100 bytes makes a block of 108 that says
        // 100.
        std::vector<std::uint8_t> block(8 + archive.size());
        const bool little = std::endian::native == std::endian::little;
        kv::store32(block.data(), std::uint32_t(archive.size()), little);
        kv::store32(block.data() + 4, blockSettings, little);
        std::memcpy(block.data() + 8, archive.data(), archive.size());
        if (const int st = f.write(block.size(), block.data()))
            return st;
    }
    return BioImageExternalFormat::saveParamFile(f);
}

int BioImageZeissCZI::applyParamBlock(const ExtraParams::Param& block, bool flag)
{
    // Settings are emptied first, so a block that is empty, undecodable or not a dictionary leaves
    // an empty dictionary rather than old values. It still returns 0, as the block has been dealt
    // with.
    if (block.tag == blockSettings) {
        kv::Value root;
        cziSettings = kv::Value::dictionary();
        if (block.length > 0 && block.payload() && kv::archive::decode(block.payload(), block.length, root) == 0 &&
            root.isDictionary())
            cziSettings = root.deepCopy().withMutability(true);
        return 0;
    }
    return BioImageExternalFormat::applyParamBlock(block, flag);
}

int BioImageZeissCZI::handleMessage(messageT* m)
{
    if (m && m->code == msgCompress) {
        // Compression is given the path of the file on disk, not the planes in memory, so it does
        // not depend on the binning they are held at.
        CZICompress::initWithSourcePath(datafile.path());
        return 0;
    }
    return BioImageExternalFormat::handleMessage(m);
}

bool BioImageZeissCZI::isColour() const
{
    // Bgra32 counts as colour here, although initWithURL turns such files away.
    return cziPixelType == czi::PixelType::Bgr24 || cziPixelType == czi::PixelType::Bgr48 ||
           cziPixelType == czi::PixelType::Bgr96Float || cziPixelType == czi::PixelType::Bgra32;
}

// Reads the directory and metadata but no pixels, and sets the type, extents and channel count
// that open and describeWithoutPixels build on. Returns 0, or the status that ends the opening.
int BioImageZeissCZI::initWithURL(const std::string& path)
{
    reader = std::make_unique<czi::Reader>();
    if (const kvStatus st = reader->open(path))
        return int(st);
    const czi::IntRect box = reader->boundingBox();
    std::int64_t channels = 0, frames = 0, planes = 0, fullResolutionBytes = 0;
    int widest = 0;
    TypeMap chosen{kPixelU8, 1};
    for (const czi::SubBlockInfo& s : reader->subBlocks()) {
        std::int32_t v = 0;
        // a coordinate without C, T or Z counts as index 0 of it
        channels = std::max<std::int64_t>(channels, (s.index('C', v) ? std::int64_t(v) : 0) + 1);
        frames = std::max<std::int64_t>(frames, (s.index('T', v) ? std::int64_t(v) : 0) + 1);
        planes = std::max<std::int64_t>(planes, (s.index('Z', v) ? std::int64_t(v) : 0) + 1);
        // the image takes its type from the widest kind of pixel it can
        // decode; sub-blocks of a kind it can't are said when they are read
        const TypeMap m = mapPixelType(s.pixelType);
        // Only a strictly wider kind replaces the choice, so among kinds of equal sample size the
        // first sub-block decides: Gray8 and Bgr24 both count 1 byte.
        if (czi::bytesPerPixel(s.pixelType) > 0 && m.bytes > widest) {
            widest = m.bytes;
            chosen = m;
            cziPixelType = s.pixelType;
        }
        // the pixels a sub-block can give: raw ones as many as it stores,
        // compressed ones at most 65536 times that (a black plane in Zstd)
        const std::int64_t declared =
            std::int64_t(s.physicalWidth) * s.physicalHeight * std::max(1, czi::bytesPerPixel(s.pixelType));
        // The smaller of the declared size and what the stored bytes could give is counted, so a
        // false width cannot inflate the sum: 1000 x 1000 Gray8 pixels compressed into 10 bytes
        // count 655360, not 1000000.
        fullResolutionBytes += std::min(declared, s.compression() == czi::CompressionMode::UnCompressed
                                                      ? s.storedBytes
                                                      : s.storedBytes * 65536);
    }
    if (cziPixelType == czi::PixelType::Bgra32)
        return int(kStatusNotSupported);
    // Every plane needs a sub-block, and the planes cannot hold much more
    // than the sub-blocks: extents beyond that are a damaged file's.
    const std::int64_t count = std::int64_t(reader->subBlocks().size());
    // (a plane takes at least a byte a pixel, whatever its sub-blocks hold)
    const std::int64_t planeBytes = std::int64_t(box.w) * box.h * std::max(1, czi::bytesPerPixel(cziPixelType));
    // Each extent is held to the sub-block count before the product is tested against it. The last
    // test allows four times the bytes counted above plus 4096: one plane of 1000 x 1000 Gray16
    // needs 2000000 bytes, so a single raw sub-block of 100 x 100 (20000 bytes, limit 84096) is
    // refused.
    if (channels < 0 || frames < 0 || planes < 0 || channels > count || frames > count || planes > count ||
        channels * frames * planes > count || (count > 0 && (box.w < 1 || box.h < 1)) ||
        double(planeBytes) * double(channels * frames * planes) > 4.0 * double(fullResolutionBytes) + 4096.0)
        return int(errorf("The CZI file describes more image than its sub-blocks hold."));
    // A colour image uses its three channels for red, green and blue, and readPlane passes no C
    // coordinate for it, so a second file channel would have no place.
    if (isColour() && channels > 1)
        return int(errorf("The CZI file holds colour sub-blocks of several channels, which are not supported."));
    sensorRect = rectT<int>(box.x, box.y, box.w, box.h);
    fileRect_ = sensorRect;
    imagePixelType_ = chosen.type;
    setChannelCount(std::int32_t(isColour() ? 3 : std::max<std::int64_t>(channels, 1)));
    setFrameCount(std::max<std::int64_t>(frames, 1));
    zCount_ = std::int32_t(planes < 2 ? 1 : planes);
    // A position set earlier may lie beyond this file's planes.
    currentZ = std::clamp<std::int64_t>(currentZ, 0, zCount_ - 1);
    // Comes last because it needs the pixel type for the display ranges and the channel count to
    // limit its loop.
    readMetadata();
    return 0;
}

void BioImageZeissCZI::describeWithoutPixels()
{
    // Must follow initWithURL, whose type, rectangle and plane count it applies at binning 1; it
    // starts no plane load.
    ImageBase::setPixelType(std::uint32_t(imagePixelType_), false);
    setBinning({1, 1});
    setSubRect(rectT<int>(0, 0, fileRect_.s.x, fileRect_.s.y));
    planeCount = std::max(zCount_, 1);
    currentZ = std::clamp<std::int64_t>(currentZ, 0, planeCount - 1);
}

void BioImageZeissCZI::readMetadata()
{
    std::string xml;
    ColorLutList made;
    pugi::xml_document doc;
    // Metadata is optional: if it is missing or cannot be parsed, scale, ranges and colours stay
    // as they were and the file still opens.
    if (reader->readMetadata(xml) == 0 && !xml.empty() && doc.load_buffer(xml.data(), xml.size())) {
        const pugi::xml_node meta = doc.child("ImageDocument").child("Metadata");
        for (pugi::xml_node d = meta.child("Scaling").child("Items").child("Distance"); d;
             d = d.next_sibling("Distance")) {
            const std::string id = d.attribute("Id").value();
            const double v = d.child("Value").text().as_double(0);
            // Distances are stored in metres and kept in micrometres: 6.5e-8 becomes 0.065. X
            // always wins; Y fills in only while there is no positive pixel size.
            if (id == "X" && v > 0)
                scaleBar.pixelSizeUm = float(v * 1e6);
            else if (id == "Y" && v > 0 && scaleBar.pixelSizeUm <= 0)
                scaleBar.pixelSizeUm = float(v * 1e6);
            else if (id == "Z" && v > 0)
                zStepUm = float(v * 1e6);
        }
        const auto [m, M] = typeRange(imagePixelType_);
        int i = 0;
        // Colour files have a single channel in the file although the image has three.
        const int limit = isColour() ? 1 : wavelengthCount;
        for (pugi::xml_node ch = meta.child("DisplaySetting").child("Channels").child("Channel"); ch && i < limit;
             ch = ch.next_sibling("Channel"), ++i) {
            // The loop still advances i here, so the channels after an unselected one keep their
            // own index.
            if (!ch.child("IsSelected").text().as_bool(true))
                continue;
            // The points are fractions of the type's range; a missing white point counts as 1. For
            // 16-bit pixels a WhitePoint of 0.5 gives 32767.5.
            const double low = double(float(ch.child("BlackPoint").text().as_double(0) * m)),
                         high = double(float(ch.child("WhitePoint").text().as_double(1) * M));
            if (i <= 4)
                storeRange(displayRanges[i], low, high);
            std::string colour = ch.child("Color").text().as_string();
            if (!colour.empty() && colour[0] == '#') {
                // The digits are alpha, red, green, blue: #FF00FF80 gives red 0, green 255, blue
                // 128. Alpha is masked off, so a six-digit colour reads the same way.
                const unsigned long argb = std::strtoul(colour.c_str() + 1, nullptr, 16);
                const unsigned r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
                std::vector<ColorLut::Entry> entries(256);
                // A linear ramp from black to the channel's colour; the largest product, 255 * 255
                // = 65025, fits the 16-bit entry.
                for (unsigned k = 0; k < 256; ++k)
                    entries[k] = ColorLut::Entry{static_cast<unsigned short>(k * r), static_cast<unsigned short>(k * g),
                                                 static_cast<unsigned short>(k * b)};
                made.push_back(makeChannelLut(i, "czi[" + std::to_string(i + 1) + "]", entries));
            }
        }
    }
    if (!made.empty())
        ownLuts = ColorLut::mergeIntoArray(&ownLuts, &made);

}

// Writes one plane as tightly packed rows, or three such planes in the order red, green, blue for
// colour. zeroed is the caller's word that the destination already holds zeros; failure, if given,
// receives a reason when something could not be read. With nothing found, the destination is left
// untouched.
void BioImageZeissCZI::readPlane(void* destination, std::int32_t t, std::int32_t z, std::int32_t c, rectT<int> rect,
                                 bool zeroed, std::string* failure)
{
    if (!reader || !destination)
        return;
    std::map<char, std::int32_t> coordinate;
    // Z and T are named only if the file has several of them, since initWithURL also accepts
    // sub-blocks that carry no such index and counts them as 0.
    if (zCount_ >= 2)
        coordinate['Z'] = z;
    if (!isColour())
        coordinate['C'] = c;
    if (frameCount() >= 2)
        coordinate['T'] = t;
    // A negative size extends to the left or upward, so the origin moves: origin 100 with size -40
    // becomes 60 with size 40.
    const czi::IntRect region{rect.o.x + std::min(rect.s.x, 0), rect.o.y + std::min(rect.s.y, 0), std::abs(rect.s.x),
                              std::abs(rect.s.y)};
    auto* out = static_cast<std::uint8_t*>(destination);
    // grey samples of the image's element size are the destination's rows as they are
    bool composed = false;
    // Offers the reader the destination itself, which spares a bitmap and a copy. It declines with
    // null when the memory is not known to be zero, when colour samples must be split into planes,
    // or when the samples need converting, as with Gray32 (4 bytes in the file, 1 in the image).
    auto straight = [&](czi::PixelType type, std::int64_t& stride) -> std::uint8_t* {
        const int bytes = czi::bytesPerPixel(type);
        if (!zeroed || isColour() || bytes != mapPixelType(type).bytes)
            return nullptr;
        stride = std::int64_t(region.w) * bytes;
        composed = true;
        return out;
    };
    czi::Bitmap bm;
    kvStatus unread = 0;
    bool any = false;
    try {
        any = reader->readPlane(region, coordinate, bm, &unread, straight);
    } catch (const std::bad_alloc&) {
        // the plane stays as it is, and the load says why
        unread = errorf("There is no memory to read a CZI plane of %@ x %@ pixels.", region.w, region.h);
        any = false;
        composed = false;
    }
    // A reason can come together with pixels: a partly read plane reports here and is still copied
    // below.
    if (unread != 0 && failure) {
        errorCodeToMessage(unread);  // the sentence of a code without a stored one
        *failure = lastErrorMessage();
    }
    if (!any || composed)
        return;
    const std::int64_t w = bm.width, h = bm.height, n = w * h;
    const int es = mapPixelType(bm.pixelType).bytes;
    if (isColour()) {
        const int bpp = czi::bytesPerPixel(bm.pixelType);
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
                // Rows are found through the stride, which need not equal the width times the
                // pixel size. For a 100 x 50 Bgr24 plane n is 5000, so the blue sample of pixel 7
                // (k = 0) lands at byte 2 * 5000 + 7 = 10007.
                const std::uint8_t* p = bm.data.data() + y * bm.stride + x * bpp;
                const std::int64_t at = y * w + x;
                // blue, green, red in the bitmap; red, green, blue planes here
                for (int k = 0; k < 3; ++k)
                    std::memcpy(out + (std::int64_t(2 - k) * n + at) * es, p + k * es, std::size_t(es));
            }
        return;
    }
    const int sourceBytes = czi::bytesPerPixel(bm.pixelType);
    if (sourceBytes == es) {
        // Copied row by row because the bitmap's stride may differ from the packed rows of the
        // destination.
        for (std::int64_t y = 0; y < h; ++y)
            std::memcpy(out + y * w * es, bm.data.data() + y * bm.stride, std::size_t(w * es));
        return;
    }
    // types without a matching pixel type: one 8-bit value per pixel
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) {
            const std::uint8_t* p = bm.data.data() + y * bm.stride + x * sourceBytes;
            // Stays 0 for a kind that none of the branches reads.
            double v = 0;
            if (bm.pixelType == czi::PixelType::Gray32) {
                std::int32_t i = 0;
                std::memcpy(&i, p, 4);
                v = i;
            } else if (bm.pixelType == czi::PixelType::Gray64Float) {
                std::memcpy(&v, p, 8);
            } else if (sourceBytes >= 4) {
                float f = 0;
                std::memcpy(&f, p, 4);
                v = f;
            }
            // Clamped before the cast, because converting an out-of-range value or NaN to an 8-bit
            // integer is undefined: 300 becomes 255, -5 and NaN become 0.
            out[y * w + x] = std::uint8_t(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 255.0));
        }
}

std::size_t BioImageZeissCZI::fullPlaneBytes() const
{
    // Counts all three planes of a colour image, as they are read and cached together: 2000 x 1000
    // pixels of Bgr48 take 2000 * 1000 * 2 * 3 = 12000000 bytes.
    const rectT<int> full = fullResolutionFrameRect();
    return std::size_t(std::abs(full.s.x)) * std::size_t(std::abs(full.s.y)) *
           std::size_t(mapPixelType(cziPixelType).bytes) * (isColour() ? 3 : 1);
}

void BioImageZeissCZI::binInto(void* destination, const void* source, rectT<int> binned, std::int32_t bin) const
{
    const rectT<int> full = fullResolutionFrameRect();
    const std::size_t es = std::size_t(mapPixelType(cziPixelType).bytes);
    // Source and destination planes follow each other at different steps: for 2000 x 1000 at bin
    // 2, the next colour plane starts 2000000 samples on in the source but 500000 in the
    // destination.
    const std::size_t n = std::size_t(std::abs(full.s.x)) * std::size_t(std::abs(full.s.y)),
                      m = std::size_t(std::abs(binned.s.x)) * std::size_t(std::abs(binned.s.y));
    for (int k = 0; k < (isColour() ? 3 : 1); ++k) {
        void* d = static_cast<std::uint8_t*>(destination) + k * m * es;
        const void* s = static_cast<const std::uint8_t*>(source) + k * n * es;
        // The kernel's sample type has to agree with es, which the plane offsets are built from;
        // both go back to mapPixelType.
        switch (imagePixelType_) {
        case kPixelFloat: binPlaneFloat(static_cast<float*>(d), static_cast<const float*>(s), binned, full, bin, bin); break;
        case kPixelU8:
            binPlaneU8(static_cast<std::uint8_t*>(d), static_cast<const std::uint8_t*>(s), binned, full, bin, bin);
            break;
        case kPixelS8:
            binPlaneS8(static_cast<std::int8_t*>(d), static_cast<const std::int8_t*>(s), binned, full, bin, bin);
            break;
        case kPixelS16:
            binPlaneS16(static_cast<std::int16_t*>(d), static_cast<const std::int16_t*>(s), binned, full, bin, bin);
            break;
        case kPixelS32:
            binPlaneS32(static_cast<std::int32_t*>(d), static_cast<const std::int32_t*>(s), binned, full, bin, bin);
            break;
        default:
            binPlaneU16(static_cast<std::uint16_t*>(d), static_cast<const std::uint16_t*>(s), binned, full, bin, bin);
        }
    }
}

const void* BioImageZeissCZI::fullResolutionPlane(std::int64_t t, std::int32_t c, std::int64_t sub, std::int64_t z)
{
    // With binning 1 the frame memory already holds full resolution, so the cache is left out.
    if (!fullResolutionOnDemand)
        return frameData(t, c, sub, z);
    if (t < 0 || t >= frameCount() || z < 0 || z >= zCount_ || c < 0 || c >= wavelengthCount)
        return nullptr;
    // colour files keep their three planes in one entry
    const std::int32_t entry = isColour() ? 0 : c;
    // The caller does not own the result: it belongs to the cache and lasts as long as its entry.
    // sub plays no part in the key.
    const std::uint8_t* p = planeCache.plane({std::int32_t(t), entry, std::int32_t(z)}, [&](std::vector<std::uint8_t>& b) {
        // Sized and zeroed first, which is what passing true for zeroed promises; parts that
        // cannot be read therefore show as zero.
        b.assign(fullPlaneBytes(), 0);
        readPlane(b.data(), std::int32_t(t), std::int32_t(z), entry, fullResolutionFrameRect(), true);
    });
    if (!p || !isColour())
        return p;
    const rectT<int> full = fullResolutionFrameRect();
    // Steps over c whole planes inside the shared colour entry; c = 2 gives blue.
    return p + std::size_t(c) * std::size_t(std::abs(full.s.x)) * std::size_t(std::abs(full.s.y)) *
                   std::size_t(mapPixelType(cziPixelType).bytes);
}

vec2<std::int32_t> BioImageZeissCZI::displayBinning() const
{
    return fullResolutionOnDemand ? vec2<std::int32_t>{1, 1} : BioImageExternalFormat::displayBinning();
}

namespace {

// The full-resolution picture of a binned CZI image for one drawing: a
// sequence with the image's parameters whose frames are the image's
// full-resolution planes, drawn into the image's view over the same area.
class HiresImage : public SeqImage {
public:
    // Keeps only a reference, so it must not outlive the source image.
    explicit HiresImage(BioImageZeissCZI& source) : BioImage(kPixelU8), source_(source)
    {
        // Has to come first: the settings below replace copied values that apply to the binned
        // planes.
        copyParamsFrom(source);
        const vec2<std::int32_t> bin = source.binning;
        const vec2<std::int32_t> shown = source.displayBinning();
        const rectT<int> full = source.fullResolutionFrameRect();
        const rectT<int> sub = source.subRect(0);
        setFrameCount(source.frameCount());
        setCurrentFrame(source.currentFrame, false);
        setCurrentZ(std::min<std::int64_t>(source.planeCount - 1, source.currentZ), false);
        setBinning(shown);
        sensorRect = rectT<int>(source.sensorRect.o.x, source.sensorRect.o.y, full.s.x, full.s.y);
        // Goes from binned to shown pixels: an origin of 10 at bin 4 becomes 40 when shown at 1.
        setSubRect(rectT<int>(sub.o.x * bin.x / shown.x, sub.o.y * bin.y / shown.y, full.s.x / shown.x,
                              full.s.y / shown.y));
        // Zoom shrinks as pixels grow in number, so the picture covers the same area: 400 percent
        // at bin 4 becomes 100 percent at full resolution. Fractions are cut.
        zoomPercent = std::int32_t(double(shown.x) * source.zoomPercent / std::max(1, bin.x));
        aspectPercent = source.aspectPercent;
        totalR = source.totalR;
        // Declared valid although this object fills no pixel memory of its own; frameData below
        // supplies the planes.
        databuf_valid = true;
        needsRender = 1;
    }
    void* frameData(std::int64_t f, int channel, std::int64_t sub, std::int64_t z) override
    {
        // The cast only satisfies the inherited signature; the planes are shared with the cache or
        // the image and must not be written to.
        return const_cast<void*>(source_.fullResolutionPlane(f, channel, sub, z));
    }
    windowRect visibleRect() override { return source_.visibleRect(); }
    void frameChanged() override {}

private:
    BioImageZeissCZI& source_;
};

} // namespace

void BioImageZeissCZI::drawHiResRect(rectT<double>* dirty)
{
    if (!fullResolutionOnDemand) {
        drawViewRect(dirty);
        return;
    }
    // Lives for this one drawing, while the planes it asked for stay in planeCache for the next.
    HiresImage hires(*this);
    hires.drawViewRect(dirty);
}

std::string BioImageZeissCZI::windowTitle(const std::string& fileName, vec2<std::int32_t> binning)
{
    if (binning.x <= 1 && binning.y <= 1)
        return fileName;
    return fileName + " (binning " + std::to_string(binning.x) + " x " + std::to_string(binning.y) + ")";
}

void BioImageZeissCZI::showLoadProgress(std::int64_t planes, std::int64_t total)
{
    // The bar is made on the first call that can get one, so a call without a window does nothing
    // and a later one tries again. total is used only then, which is why open hides the old bar
    // before showing a new load's.
    if (!loadProgress_) {
        const SeqImageBackground::ProgressBarMaker& barOf = SeqImageBackground::progressIndicatorBar();
        loadProgress_ = barOf ? barOf(*this) : nullptr;  // none while the image has no window
        if (!loadProgress_)
            return;
        loadProgress_->setRange(0, double(total));
        loadProgress_->setShown(true);
    }
    loadProgress_->setValue(double(planes));
}

void BioImageZeissCZI::hideLoadProgress()
{
    if (loadProgress_)
        loadProgress_->setShown(false);
    loadProgress_.reset();
}

int BioImageZeissCZI::open(const std::string& path, const ElOpFile* parameterFile)
{
    setFilePath(path);
    if (const int st = initWithURL(path))
        return st;
    const rectT<int> full = sensorRect;
    // Frames too large for the memory are held binned, 2, 4, 8 or 16 times
    // in both directions; full-resolution planes then come from the file.
    std::int32_t bin = 1;
    for (;;) {
        // Any status other than 0 leads to the next bin, each needing about a quarter of the
        // memory of the one before; -108 is returned once 16 has failed too.
        const int st = setupFormat({bin, bin}, std::uint32_t(imagePixelType_), std::max(1, full.s.x / bin),
                                   std::max(1, full.s.y / bin), wavelengthCount, frameCount(), zCount_);
        if (st == 0)
            break;
        if (bin >= 16)
            return -108;
        bin *= 2;
    }
    fullResolutionOnDemand = bin > 1;

    // the planes, in the background: one task per (frame, z plane)
    const std::int64_t frames = frameCount(), planes = zCount_, chans = isColour() ? 1 : wavelengthCount;
    // One mark per frame, z plane and file channel; a colour plane has a single mark for its three
    // components.
    planeLoaded.assign(std::size_t(frames * planes * chans), 0);
    planesDone = 0;
    lastRefresh = monotonicSeconds();
    const PlaneTargets targets = PlaneTargets::of(*this);
    const double interval = double(frameIntervalOrExposure());
    const rectT<int> binned(0, 0, std::max(1, full.s.x / bin), std::max(1, full.s.y / bin));
    // new pixel memory holds zeros; memory kept from before holds what it held
    const bool freshPlanes = !bufferKeptByAllocation;
    // the window's progress bar moves about twenty times along the planes
    const std::int64_t planeTasks = frames * planes, progressStep = std::max<std::int64_t>(1, planeTasks / 20);
    hideLoadProgress();
    showLoadProgress(0, planeTasks);
    // Locals are captured by value because open returns while the load is still running.
    startPlaneLoad(*this, [this, path, targets, frames, planes, chans, interval, full, binned, bin, freshPlanes,
                           planeTasks, progressStep] {
        // Counts the finished z planes of each frame, atomically because tasks of one frame may
        // run on different threads.
        std::vector<std::atomic<std::int64_t>> done(std::size_t(std::max<std::int64_t>(frames, 1)));
        // Planes that could not be read in full, and the reason of the first
        // of them in plane order: the image opens with what could be read,
        // and the user is told once the load has ended.
        loadProblems.clear();
        std::mutex unreadLock;
        std::int64_t unreadPlanes = 0, firstUnread = -1;
        std::string firstReason;
        kv::dispatch::parallelFor(std::size_t(frames * planes), [&](std::size_t task) {
            // Tasks run through the z planes of a frame first: with 5 planes, task 13 is frame 2,
            // plane 3. The task of plane 0 alone writes the frame's time.
            const std::int64_t t = std::int64_t(task) / planes, z = std::int64_t(task) % planes;
            if (z == 0)
                if (std::int32_t* e = targets.time(t))
                    *e = std::int32_t(interval * double(t));
            // Kept per thread so that successive tasks reuse the allocation; it is cleared before
            // each read because readPlane is told it holds zeros.
            thread_local std::vector<std::uint8_t> scratch;
            for (std::int64_t c = 0; c < chans && !planeLoadStopped(*this); ++c) {
                unsigned char* to = targets.plane(t, c, z);
                std::string failure;
                if (bin == 1) {
                    readPlane(to, std::int32_t(t), std::int32_t(z), std::int32_t(c), full, freshPlanes, &failure);
                } else if (to) {
                    bool room = true;
                    try {
                        scratch.assign(fullPlaneBytes(), 0);
                    } catch (const std::bad_alloc&) {
                        room = false;
                        failure = kv::format("There is no memory to read a CZI plane of %@ x %@ pixels.", full.s.x,
                                         full.s.y);
                    }
                    if (room) {
                        readPlane(scratch.data(), std::int32_t(t), std::int32_t(z), std::int32_t(c), full, true,
                                  &failure);
                        binInto(to, scratch.data(), binned, bin);
                    }
                }
                if (!failure.empty()) {
                    // The plane's number in file order, so the reason kept does not depend on
                    // which thread finishes first: task 4 with 3 channels and c = 1 gives 13.
                    const std::int64_t at = std::int64_t(task) * chans + c;
                    std::lock_guard<std::mutex> hold(unreadLock);
                    ++unreadPlanes;
                    if (firstUnread < 0 || at < firstUnread) {
                        firstUnread = at;
                        firstReason = std::move(failure);
                    }
                }
                // Marks the plane as dealt with, even if parts of it could not be read.
                planeLoaded[std::size_t((t * planes + z) * chans + c)] = 1;
            }
            const std::int64_t planesNow = ++planesDone;
            // With 100 tasks the bar moves at every fifth, with fewer than 40 at every one.
            if (planesNow % progressStep == 0 && !planeLoadStopped(*this))
                onMainThread([this, planesNow, planeTasks] { showLoadProgress(planesNow, planeTasks); });
            done[std::size_t(t)].fetch_add(1);
            std::int64_t f = loadedFrames.load();
            // loadedFrames counts the unbroken run of finished frames from 0. If frame 2 ends
            // before frame 1, it waits, and the thread that completes frame 1 advances the count
            // over both. A failed exchange reloads f, so the loop goes on from the current count.
            while (f >= 0 && f < frames && done[std::size_t(f)].load() == planes) {
                if (loadedFrames.compare_exchange_weak(f, f + 1)) {
                    const double now = monotonicSeconds();
                    double last = lastRefresh.load();
                    // Repaints are at least about two seconds apart, except for the last frame;
                    // the exchange on lastRefresh lets just one of several threads arriving
                    // together post it.
                    if ((f + 1 == frames || now - last > 2.0) && lastRefresh.compare_exchange_strong(last, now) &&
                        !planeLoadStopped(*this))
                        onMainThread([this] { setNeedsDisplayInRect(nullptr); });
                    ++f;
                }
            }
        });
        if (!planeLoadStopped(*this)) {
            if (unreadPlanes > 0)
                loadProblems.push_back(kv::format("%@ of %@ planes could not be read in full; what is missing stays "
                                                  "zero. The first reason: %@",
                                                  unreadPlanes, planeTasks * chans, firstReason));
            // The release order makes the pixels and loadProblems written before it visible to a
            // thread that reads the full count with acquire.
            loadedFrames.store(frames, std::memory_order_release);
            onMainThread([this, path] {
                hideLoadProgress();
                reportLoadProblems(path);
            });
        }
    });

    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole path serves
    // as the name.
    title = windowTitle(path.substr(path.find_last_of('/') + 1), binning);
    setLoaded(true);
    // If no parameters could be loaded, up to five channels take their display range from the
    // pixels, replacing what readMetadata had set.
    if (loadParamFile(parameterFile, -1) != 0)
        for (int c = 0; c < std::min<int>(int(chans), 5); ++c) {
            double lo = 0, hi = 0;
            if (minMaxOfFrame(currentFrame, c, 0, lo, hi)) {
                storeRange(displayRanges[c], lo, hi);
                displayRanges[c].rangeMin = lo;
                displayRanges[c].rangeMax = hi;
            }
        }
    return 0;
}
