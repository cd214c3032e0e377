/*
 * Translates the process-wide image options and filter settings to and from two fixed-size
 * preference records, and gives switch-like access to some of the options. The two add functions
 * register a write and read pair with the preference table; from then on the table's callbacks
 * fill a block from the static variables or set the variables from a block. Reader and writer of a
 * record repeat the same byte offsets, so a field must be moved in both. ImageOptionFlags works on
 * the same variables, so a switch set there is in the next record written.
 */
#include "image/document/ImageOptions.h"
#include "image/document/ImageOptionFlags.h"

#include <algorithm>
#include <cstring>

#include "image/document/BioImage.h"
#include "image/document/MemoOptions.h"
#include "foundation/PreferenceFile.h"
#include "image/document/headerBytes.h"
#include "platform/defaults.h"

bool ImageOptions::saveBackParameters = false;
bool ImageOptions::framesMayStayOnDisk = false;
bool ImageOptions::mouseTrackingOff = false;
float ImageOptions::animationRate = 0;
ImageOptions::TimeText ImageOptions::timeText;
// Keeps this value until readImageOptions finds a positive number in the user defaults.
std::int32_t ImageOptions::flimFitMethod = 1;
DigitalFilterParams DigitalFilterParams::shared;

namespace {

// The records are in the machine's order, which is little-endian here.
constexpr bool kNative = true;

// The memo switches in the order of their bits in the record.
constexpr bool MemoOutOptions::*kMemoBits[] = {
    &MemoOutOptions::showDataId,    &MemoOutOptions::showTime,       &MemoOutOptions::showFrameKind,
    &MemoOutOptions::showExposure,  &MemoOutOptions::showBitDepth,   &MemoOutOptions::showBackground,
    &MemoOutOptions::tag11,         &MemoOutOptions::showFullPixel,  &MemoOutOptions::showBinning,
    &MemoOutOptions::showGeometry,  &MemoOutOptions::showDispRange,  &MemoOutOptions::sequence16,
    &MemoOutOptions::sequence17,    &MemoOutOptions::showComment,    &MemoOutOptions::showAcqSettings,
    &MemoOutOptions::showLinkedAd,  &MemoOutOptions::sequence26,     &MemoOutOptions::sequence27,
    &MemoOutOptions::showAdComment, &MemoOutOptions::acqDetail,
};
// Guards the count but not the order: a switch's place in the table is its bit in stored records,
// so reordering entries would change the meaning of existing files.
static_assert(std::size(kMemoBits) == 20);

// With just showDataId (bit 0) and showFrameKind (bit 2) on, the result is 5.
std::uint32_t memoSwitchBits(const MemoOutOptions& o)
{
    std::uint32_t bits = 0;
    for (std::size_t b = 0; b < std::size(kMemoBits); ++b)
        if (o.*kMemoBits[b])
            bits |= 1u << b;
    return bits;
}

// Clears switches as well as setting them; bits 20 and up are ignored.
void setMemoSwitches(MemoOutOptions& o, std::uint32_t bits)
{
    for (std::size_t b = 0; b < std::size(kMemoBits); ++b)
        o.*kMemoBits[b] = (bits >> b) & 1u;
}

} // namespace

// No length is passed, so the caller must supply a block of the full recordSize.
int readImageOptions(const std::uint8_t* record)
{
    const headerBytes::Reader r{record, kNative};
    const std::uint16_t bits = r.u16(2);
    ImageOptions::saveBackParameters = bits & ImageOptions::bitSaveBackParameters;
    ImageOptions::framesMayStayOnDisk = bits & ImageOptions::bitFramesOnDisk;
    ImageOptions::mouseTrackingOff = bits & ImageOptions::bitMouseTrackingOff;
    BioImage::globalKeepOnReload = bits & ImageOptions::bitKeepMaster;
    // The keep bits stay at their record positions without a shift, and keepBit relies on that. A
    // word of 0x0108 turns the master switch on and leaves 0x0008, the display range, here.
    BioImage::globalKeepOptions = bits & ImageOptions::keepItemBits;
    r.raw(6, &ImageOptions::animationRate, 4); // byte for byte
    setMemoSwitches(MemoOutOptions::shared(), r.u32(16));
    MemoOutOptions::shared().memoSeparator = r.i16(20);
    // A format of zero or less leaves the time text, the unit switches and the label style as they
    // were.
    if (r.i16(26) > 0) {
        ImageOptions::TimeText& t = ImageOptions::timeText;
        t.flags = std::uint16_t(r.u16(24) & 0x1FF);
        t.format = r.i16(26);
        t.value30 = r.i16(30);
        t.value32 = r.i32(32);
        t.value36 = r.i16(36);
        // The six unit switches and the digit count of the shared time format.
        TimeFormatRecord& f = BioImage::timeFormatSettings;
        std::uint8_t* units[6] = {&f.days, &f.hours, &f.minutes, &f.seconds, &f.milliseconds, &f.microseconds};
        // Flags of 0x4C have bits 2, 3 and 6 set: minutes and seconds are shown, and the time
        // display below is on.
        for (int i = 0; i < 6; ++i)
            *units[i] = (t.flags >> i) & 1;
        f.digits = t.value30;
        // The switches of the images' time stamp (bits 6-8) and its size.
        BioImage::LabelStyle& style = BioImage::imageLabelStyle;
        // All nine bits are copied, so the first six entries repeat the unit switches.
        for (int i = 0; i < 9; ++i)
            style.flags[i] = (t.flags >> i) & 1;
        style.fontSize = t.format;
        BioImage::timeDisplayOn = style.flags[6] != 0;
    }
    BioImage::globalCompressOnSave = r.u16(46) != 0;
    // This setting comes from the user defaults and not from the record, so writeImageOptions has
    // no field for it. A missing, non-numeric or non-positive value keeps the present method.
    const kv::Value v = kv::Defaults::standard()->value("self.delegate.pref.FlimFitMethod");
    const int method = v.isNumber() ? v.intValue() : 0;
    if (method > 0)
        ImageOptions::flimFitMethod = method;
    return 0;
}

void writeImageOptions(std::uint8_t* record)
{
    static_assert(ImageOptions::recordSize == 48 + 230, "the fields end at byte 48, zeros follow");
    // Clears the gaps between the fields and the tail, so that equal options give equal records.
    std::memset(record, 0, ImageOptions::recordSize);
    headerBytes::Writer w{record, kNative};
    // The mask keeps a stray bit in globalKeepOptions from switching on another option of the same
    // word.
    std::uint16_t bits = std::uint16_t(BioImage::globalKeepOptions & ImageOptions::keepItemBits);
    if (ImageOptions::saveBackParameters)
        bits |= ImageOptions::bitSaveBackParameters;
    if (ImageOptions::framesMayStayOnDisk)
        bits |= ImageOptions::bitFramesOnDisk;
    if (BioImage::globalKeepOnReload)
        bits |= ImageOptions::bitKeepMaster;
    if (ImageOptions::mouseTrackingOff)
        bits |= ImageOptions::bitMouseTrackingOff;
    w.u16(2, bits);
    w.raw(6, &ImageOptions::animationRate, 4);
    w.u32(16, memoSwitchBits(MemoOutOptions::shared()));
    w.i16(20, std::int16_t(MemoOutOptions::shared().memoSeparator));
    // The time fields come from timeText alone, so a changed unit switch or font size reaches the
    // record only through it.
    const ImageOptions::TimeText& t = ImageOptions::timeText;
    w.u16(24, t.flags);
    w.i16(26, t.format);
    w.i16(30, std::int16_t(t.value30));
    w.i32(32, t.value32);
    w.i16(36, t.value36);
    w.u16(46, BioImage::globalCompressOnSave ? 1 : 0);
}

int readFilterParams(const std::uint8_t* record)
{
    const headerBytes::Reader r{record, kNative};
    DigitalFilterParams& p = DigitalFilterParams::shared;
    p.kind = r.i16(0);
    // Binning is at least 1 after reading: a stored 0 or -3 becomes 1.
    p.binx = std::max<std::int32_t>(r.i16(2), 1);
    p.biny = std::max<std::int32_t>(r.i16(4), 1);
    const std::int16_t n = r.i16(6);
    p.averageFrameN = n < 2 ? 1 : n;
    const char* text = reinterpret_cast<const char*>(record + 8);
    // The text has bytes 8 to 134; the limit stops the search there when no terminator is stored.
    p.functionFilterCmd.assign(text, strnlen(text, 127));
    p.multiFrameSw = r.i16(136);
    p.multiFrameN = r.i16(138);
    return 0;
}

void writeFilterParams(std::uint8_t* record)
{
    static_assert(DigitalFilterParams::recordSize == 140 + 508, "the fields end at byte 140, zeros follow");
    std::memset(record, 0, DigitalFilterParams::recordSize);
    headerBytes::Writer w{record, kNative};
    const DigitalFilterParams& p = DigitalFilterParams::shared;
    w.i16(0, std::int16_t(p.kind));
    w.i16(2, std::int16_t(p.binx));
    w.i16(4, std::int16_t(p.biny));
    w.i16(6, std::int16_t(p.averageFrameN));
    // At most 127 bytes are copied, so byte 135 stays zero from the memset as terminator and the
    // field at 136 is not touched.
    std::memcpy(record + 8, p.functionFilterCmd.data(), std::min<std::size_t>(p.functionFilterCmd.size(), 127));
    w.i16(136, std::int16_t(p.multiFrameSw));
    w.i16(138, std::int16_t(p.multiFrameN));
}

namespace {

// A fixed-size record of the machine's order, filled and read by the given pair.
void addFixedRecord(int id, std::size_t size, void (*write)(std::uint8_t*), int (*read)(const std::uint8_t*))
{
    PreferenceRecord r;
    r.id = std::int16_t(id);
    r.size = size;
    r.rule = PrefRecordRule::ZeroExtendOrCut;
    // The lambda captures by value, as it outlives this call. The block gets its full size first,
    // because the write functions clear and fill it without checking.
    r.write = [size, write](kv::Bytes& block) {
        block.assign(size, 0);
        write(block.data());
        return true;
    };
    r.read = [read](const kv::Bytes& block) { read(block.data()); };
    addPreferenceRecord(std::move(r));
}

} // namespace

void addFilterParamsPreferenceRecord()
{
    addFixedRecord(DigitalFilterParams::recordId, DigitalFilterParams::recordSize, writeFilterParams,
                   readFilterParams);
}

void addImageOptionsPreferenceRecord()
{
    addFixedRecord(ImageOptions::recordId, ImageOptions::recordSize, writeImageOptions, readImageOptions);
}

namespace {

// The keep-on-reload bit of each keep part.
std::uint32_t keepBit(ImageOptionFlags::Flag f)
{
    // The three switches without a keep bit give 0; isOn and set handle those before they come
    // here.
    switch (f) {
    case ImageOptionFlags::KeepAllParams: return ImageOptions::bitKeepAll;
    case ImageOptionFlags::KeepDisplayRange: return ImageOptions::bitKeepDisplayRange;
    case ImageOptionFlags::KeepWindowPosition: return ImageOptions::bitKeepWindowPosition;
    case ImageOptionFlags::KeepMask: return ImageOptions::bitKeepMask;
    case ImageOptionFlags::KeepBackgroundRatioCa: return ImageOptions::bitKeepBackground;
    default: return 0;
    }
}

} // namespace

bool ImageOptionFlags::isOn(Flag f)
{
    switch (f) {
    case SaveBackParameters: return ImageOptions::saveBackParameters;
    case KeepParamsAmongSegments: return BioImage::globalKeepOnReload;
    case MouseCursorShapeFixed: return ImageOptions::mouseTrackingOff;
    // Reads the part's own bit, regardless of the master switch and of KeepAllParams.
    default: return (BioImage::globalKeepOptions & keepBit(f)) != 0;
    }
}

// Changes the variables in memory and does not write the preference file.
void ImageOptionFlags::set(Flag f, bool on)
{
    switch (f) {
    case SaveBackParameters: ImageOptions::saveBackParameters = on; break;
    case KeepParamsAmongSegments: BioImage::globalKeepOnReload = on; break;
    case MouseCursorShapeFixed: ImageOptions::mouseTrackingOff = on; break;
    default:
        // Other parts keep their bits: clearing KeepMask (0x20) in 0x28 leaves 0x08, the display
        // range.
        if (on)
            BioImage::globalKeepOptions |= keepBit(f);
        else
            BioImage::globalKeepOptions &= ~keepBit(f);
        break;
    }
}
