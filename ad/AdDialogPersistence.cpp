// What a record window keeps besides its samples: its geometry in the record's
// settings, the event detection and the channel filters in the record's
// parameter trailer, and the settings a newly loaded record takes over from
// the one shown before.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ad/AdDialog.h"
#include "ad/AdDialogCorrelation.h"
#include "ad/EventDetectAD.h"
#include "foundation/Pref.h"
#include "platform/byteOrder.h"

namespace {

// These tags are what saveParamFile writes and what applyParamBlock and paramBlockTitle switch on.
// A changed number would send blocks already saved in records to the base class instead of to the
// decoders here.
constexpr std::uint32_t tagCorrelation = 6000, tagEventDetection = 6001, tagDigitalFilter = 6002;
// Byte offsets into the record's settings, each the start of a 16-bit field. The two bytes at 464,
// between top and width, are not touched here.
constexpr int ofsLeft = 460, ofsTop = 462, ofsWidth = 466, ofsHeight = 468, ofsCorrelationShown = 470;

// Drops the fraction and clamps before the cast, because converting an out-of-range double to an
// integer is undefined: 40000.7 gives 32767 and -3.9 gives -3. NaN and infinity give 0.
std::int16_t saturated16(double v)
{
    if (!std::isfinite(v))
        return 0;
    return std::int16_t(std::clamp(std::trunc(v), -32768.0, 32767.0));
}

bool filterBeyondSecondChannel(const AdConv& r)
{
    if (r.channelCount < 3)
        return false;
    for (int c = 2; c < r.channelCount && c < AdConv::maxChannelCount; ++c)
        if (r.filters[c].type != 0)
            return true;
    return false;
}

// Writes length, tag, payload, in little-endian order whatever isIntel says. The length counts the
// payload alone: 12 bytes of payload add 20 bytes to out and store 12.
void appendBlock(std::vector<std::uint8_t>& out, std::uint32_t tag, const std::vector<std::uint8_t>& payload)
{
    kv::appendLE32(out, std::uint32_t(payload.size()));
    kv::appendLE32(out, tag);
    out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace

// h must reach at least to byte 471. Without a controller the geometry last read by
// paramsFromRecord is written back, so saving a record that has no window does not lose its stored
// place.
void AdDialog::paramsToRecord(std::uint8_t* h)
{
    AdPeak::paramsToRecord(h);
    double x = savedTopLeft[0], y = savedTopLeft[1], w = savedContentSize[0], ht = savedContentSize[1];
    if (hasController()) {
        const windowRect r = contentRectTopLeft();
        // A negative extent means the origin is the far edge: origin 100 with extent -40 stores a
        // left of 60.
        x = r.s.x < 0 ? r.o.x + r.s.x : r.o.x;
        y = r.s.y < 0 ? r.o.y + r.s.y : r.o.y;
        // The size the window restores (a store's window: its sweep side, not the packet list).
        const kv::host::View* content = viewForInitialSize();
        // With no content view the rectangle is empty and the stored width and height become 0.
        const kv::host::Rect f = content ? content->frame() : kv::host::Rect{};
        w = f.w;
        ht = f.h;
    }
    const bool le = isIntel;
    kv::store16(h + ofsLeft, std::uint16_t(saturated16(x)), le);
    kv::store16(h + ofsTop, std::uint16_t(saturated16(y)), le);
    kv::store16(h + ofsWidth, std::uint16_t(saturated16(std::fabs(w))), le);
    kv::store16(h + ofsHeight, std::uint16_t(saturated16(std::fabs(ht))), le);
    kv::store16(h + ofsCorrelationShown, correlationShown ? 1 : 0, le);
}

// The base class reads first. If it reports an error, the geometry and correlationShown keep their
// former values.
int AdDialog::paramsFromRecord(const std::uint8_t* h)
{
    if (int st = AdPeak::paramsFromRecord(h))
        return st;
    const bool le = isIntel;
    // The cast brings back the sign, so a window left of the origin survives: the stored word
    // 0xFFF6 reads as -10, not as 65526.
    savedTopLeft[0] = std::int16_t(kv::load16(h + ofsLeft, le));
    savedTopLeft[1] = std::int16_t(kv::load16(h + ofsTop, le));
    savedContentSize[0] = std::int16_t(kv::load16(h + ofsWidth, le));
    savedContentSize[1] = std::int16_t(kv::load16(h + ofsHeight, le));
    correlationShown = kv::load16(h + ofsCorrelationShown, le) != 0;
    return 0;
}

// The first three conditions are the ones under which saveParamFile writes its blocks. Keep the
// two in step, or a record will announce parameters it does not write or write some it did not
// announce.
bool AdDialog::hasExtraParams() const
{
    const EventDetectAD* d = const_cast<AdDialog*>(this)->eventDetector(false);
    return (correlationShown && correlation->isUpToDate()) || (d && d->hasResult) || filterBeyondSecondChannel(*this) ||
           AdConv::hasExtraParams();
}

// The base class writes its part first and an error there ends the save. The blocks of this class
// are gathered in one buffer and written in a single call; with nothing to save, no write is made
// and the result is 0.
int AdDialog::saveParamFile(ElOpFile& f)
{
    if (int st = AdConv::saveParamFile(f))
        return st;
    std::vector<std::uint8_t> out;
    if (correlationShown && correlation->isUpToDate())
        appendBlock(out, tagCorrelation, correlation->paramBlock());
    // The payload is the number 1, the detection's size, then its bytes. applyParamBlock takes the
    // size from offset 4 and the data from offset 8, so 5 bytes of detection make a block of
    // length 13.
    if (const EventDetectAD* d = eventDetector(false); d && d->hasResult) {
        std::vector<std::uint8_t> detection, payload;
        d->toBinary(detection);
        kv::appendLE32(payload, 1);
        kv::appendLE32(payload, std::uint32_t(detection.size()));
        payload.insert(payload.end(), detection.begin(), detection.end());
        appendBlock(out, tagEventDetection, payload);
    }
    // An entry carries no channel number, its position is the channel. So once a channel after the
    // second has a filter, all channels from 0 on are written. Three channels take 8 + 3 * (16 + 5
    // * 8) = 176 bytes.
    if (filterBeyondSecondChannel(*this)) {
        std::vector<std::uint8_t> payload;
        const int n = std::min(channelCount, int(maxChannelCount));
        kv::appendLE32(payload, 1);
        kv::appendLE32(payload, std::uint32_t(n));
        for (int c = 0; c < n; ++c) {
            kv::appendLE32(payload, 1);
            kv::appendLE32(payload, std::uint32_t(filters[c].type));
            kv::appendLE32(payload, std::uint32_t(filters[c].option));
            kv::appendLE32(payload, 5);
            for (double p : filters[c].params) {
                std::uint64_t bits;
                std::memcpy(&bits, &p, 8);
                kv::appendLE64(payload, bits);
            }
        }
        appendBlock(out, tagDigitalFilter, payload);
    }
    return out.empty() ? 0 : f.write(std::int64_t(out.size()), out.data());
}

// The outermost enclosing block's tag chooses the decoder, while the payload, the length and the
// byte order come from the block passed in.
int AdDialog::applyParamBlock(const ExtraParams::Param& block, bool fromTrailer)
{
    const ExtraParams::Param* outer = &block;
    while (outer->enclosing)
        outer = outer->enclosing;
    const std::uint8_t* p = block.payload();
    const std::uint64_t n = block.length;
    const bool le = block.littleEndian;
    // Does no range check itself: each case must have compared the offset with n before calling
    // it.
    auto word = [&](std::uint64_t at) { return std::int32_t(kv::load32(p + at, le)); };
    switch (outer->tag) {
    case tagEventDetection: {
        if (!p || n < 8)
            return kStatusError;
        // The size is signed, so a negative one is refused before the cast would turn it into a
        // huge number. n is at least 8 here, so n - 8 cannot wrap: with n = 20, m may be at most
        // 12.
        const std::int32_t m = word(4);
        // The detection must lie inside the block.
        if (m < 0 || std::uint64_t(m) > n - 8)
            return kStatusError;
        return eventDetector(true)->fromBinary(p + 8, std::size_t(m));
    }
    case tagDigitalFilter: {
        if (!p || n < 8)
            return kStatusError;
        // A count of zero or less changes nothing and returns 0. Entries are applied as they are
        // read, so those before a damaged entry stay in force when the error is returned.
        const std::int32_t count = word(4);
        std::uint64_t at = 8;
        for (std::int32_t e = 0; e < count; ++e) {
            // Each entry: 1, type, option, k, then k parameters, all inside the block.
            if (n - at < 16)
                return kStatusError;
            const std::int32_t k = word(at + 12);
            // Dividing the space left avoids an overflow that multiplying k could bring. With n =
            // 64 and at = 8, (64 - 8 - 16) / 8 allows 5 parameters.
            if (k < 0 || std::uint64_t(k) > (n - at - 16) / 8)
                return kStatusError;
            // Entries past the last channel all land in the last slot, where the later one
            // replaces the earlier.
            DigitalFilter& f = filters[std::min(int(e), maxChannelCount - 1)];
            f.type = word(at + 4);
            f.option = word(at + 8);
            // Parameters after the fifth are skipped, yet at moves past all k of them so that the
            // next entry is found. With fewer than five, the rest keep their old values.
            for (std::int32_t i = 0; i < std::min(k, 5); ++i) {
                const std::uint64_t bits = kv::load64(p + at + 16 + 8 * std::uint64_t(i), le);
                std::memcpy(&f.params[i], &bits, 8);
            }
            dropFilterCache(std::min(int(e), maxChannelCount - 1));
            at += 16 + 8 * std::uint64_t(k);
        }
        return 0;
    }
    case tagCorrelation: return p ? correlation->readParamBlock(p, std::size_t(n)) : kStatusError;
    default: return AdConv::applyParamBlock(block, fromTrailer);
    }
}

std::string AdDialog::paramBlockTitle(std::uint32_t tag) const
{
    switch (tag) {
    case tagCorrelation: return "A/D correlation";
    case tagEventDetection: return "A/D event detection";
    case tagDigitalFilter: return "A/D digital filter";
    default: return AdConv::paramBlockTitle(tag);
    }
}

// The order matters: the shown record's settings are copied out before the base class loads over
// them, and are applied only after that load succeeds. The sample ranges come after the filters
// are settled, since they depend on them.
int AdDialog::loadRecord(int mode, int count, bool keepOpen)
{
    const AdOptions& o = options();
    const bool keepFilter = Pref("AdDialogKeepPrevDigitalFilter", false).boolForKey(false);
    std::vector<std::uint8_t> kept;
    // Loading may change isIntel, so the byte order of the kept copy is remembered with it.
    const bool keptLittle = isIntel;
    if (databuf_valid && (o.keepPreviousDispRange || o.keepPreviousPeakCondition || keepFilter)) {
        kept.assign(adHeaderSize, 0);
        paramsToRecord(kept.data());
    }
    DigitalFilter keptFilters[maxChannelCount];
    if (keepFilter)
        std::copy(std::begin(filters), std::end(filters), std::begin(keptFilters));
    if (int st = AdPeak::loadRecord(mode, count, keepOpen))
        return st;
    if (!kept.empty()) {
        applyKeptSettings(kept.data(), keptLittle);
        if (keepFilter)
            for (int c = 0; c < maxChannelCount; ++c)
                if (!sameFilterSetting(filters[c], keptFilters[c])) {
                    filters[c] = keptFilters[c];
                    dropFilterCache(c);
                }
    }
    // The lowest and highest sample of every channel, as the channel now
    // draws it (filtered when it has a filter): "fit" fits them.
    for (int c = 0; c < channelCount && c < maxChannelCount; ++c)
        adChannelMinMax(channels[c]);
    // Taken after the kept settings are applied and before the independent ones replace them.
    // saveToDataFile puts this block back while it writes.
    peaksToBlock(recordPeakSettings);
    hasRecordPeakSettings = true;
    if (o.useIndependentPeakParam) {
        peaksFromBlock(o.independentPeakBlock, true);
        measureAllPeaks();
    }
    return 0;
}

void AdDialog::applyKeptSettings(const std::uint8_t* kept, bool keptLittle)
{
    const AdOptions& o = options();
    const bool little = isIntel;
    // isIntel has to be put back on each path out, and before measureAllPeaks, which works on the
    // new record.
    isIntel = keptLittle;  // the kept settings are in the byte order they were written in
    if (o.keepPreviousDispRange) {
        // The new record keeps its own comment.
        char own[commentLength];
        std::memcpy(own, comment, sizeof own);
        // Calls AdConv's version by name, so the window geometry that AdDialog::paramsFromRecord
        // would read from the kept block is not carried over.
        AdConv::paramsFromRecord(kept);
        std::memcpy(comment, own, sizeof own);
    }
    if (o.keepPreviousPeakCondition && !o.useIndependentPeakParam) {
        peaksFromBlock(kept + blockOffset, true);
        isIntel = little;
        measureAllPeaks();
    }
    isIntel = little;
}

// Swaps the record's own peak settings in for the length of the save and the shown ones back
// afterwards, also when the save fails. The status returned is that of the save.
int AdDialog::saveToDataFile(int mode)
{
    if (!options().useIndependentPeakParam || !hasRecordPeakSettings)
        return AdPeak::saveToDataFile(mode);
    // The record's own peak settings go into the file, not the independent ones shown.
    std::uint8_t shown[blockSize];
    peaksToBlock(shown);
    peaksFromBlock(recordPeakSettings, true);
    const int st = AdPeak::saveToDataFile(mode);
    peaksFromBlock(shown, true);
    return st;
}
