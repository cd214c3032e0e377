/*
 * Loads a complete Argus file in one pass of SeqImageArgus::readFile: signature and byte order,
 * the image block, the info entries, the frame records, and last the pixels with their times. The
 * byte order found in the first two bytes steers the number reads that follow. The experiment
 * record must be in hand before the frames are set up, since it decides the channel count and
 * where the extra frames go. Marks join the comment at the end, when the first record's time is
 * known.
 */
#include "formats/vendor/SeqImageArgus.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "formats/vendor/vendorFile.h"
#include "image/lut/ColorLut.h"
#include "platform/byteOrder.h"

namespace {

// The 32-byte head and the 1024-byte image block end at 1056; the info entries start there, 10
// bytes apart.
constexpr std::int64_t kInfoHead = 1056;
constexpr std::int64_t kInfoEntry = 10;
constexpr std::int64_t kFrameRecord = 64;
constexpr std::int64_t kKindBlock = 58;
constexpr std::int64_t kColourBlock = 1536;
constexpr std::int64_t kTimeBytes = 14;

// A block of the file at offset, read only when it lies inside the file.
int readAt(kv_tiff::Fork& f, std::int64_t offset, std::int64_t n, void* out)
{
    // Compared with size minus n, so a large offset cannot overflow a sum. A block ending exactly
    // at the file's end passes: offset 90 with 10 bytes in a 100-byte file.
    if (offset < 0 || n < 0 || offset > f.size() - n)
        return kStatusFileIO;
    if (kvStatus st = f.setPosition(offset))
        return int(st);
    return int(f.read(n, out));
}

// The comment mark of a time in seconds: "mark%.*f" + "sec", after a blank
// when the comment is not empty; refused when the comment would pass 127 characters.
void appendSecondsMark(char* comment, double seconds)
{
    // The larger the time, the fewer decimals: 0.25 gives mark0.250sec, 12.34 gives mark12.3sec
    // and 250.4 gives mark250sec. A negative time, from a mark before the first record, takes
    // four.
    const int decimals = seconds >= 100 ? 0 : seconds >= 10 ? 1 : seconds >= 1 ? 2 : seconds >= 0.1 ? 3 : 4;
    const std::size_t length = std::strlen(comment);
    char token[64];
    std::snprintf(token, sizeof token, "%smark%.*fsec", length ? " " : "", decimals, seconds);
    if (length + std::strlen(token) <= 127)
        std::strcat(comment, token);
}

} // namespace

// BioImage is a virtual base, so the most derived class constructs it and has to hand it the pixel
// type itself.
SeqImageArgus::SeqImageArgus() : BioImage(kPixelU8), BioImageExternalFormat(kPixelU8)
{
    experiment.present = 0;
    kind3Record.present = 0;
}

SeqImageArgus::~SeqImageArgus() = default;

// struct tm counts years from 1900 and months from 0. With tm_isdst at 0 a summer clock time is
// read as standard time, which keeps differences between two converted times free of the clock
// change. mktime gives -1 for a time it cannot represent.
std::int64_t SeqImageArgus::argusTimeToSeconds(bool swap, const std::uint8_t* time)
{
    auto n = [&](int i) { return int(kv::load16(time + 2 * i, !swap)); };
    std::tm t{};
    t.tm_year = n(0) - 1900;
    t.tm_mon = n(1) - 1;
    t.tm_mday = n(2);
    t.tm_hour = n(3);
    t.tm_min = n(4);
    t.tm_sec = n(5);
    t.tm_isdst = 0;
    return std::int64_t(std::mktime(&t));
}

// Reads at the file's current position, so the caller seeks first and checks that the bytes are
// there. present is set last: a failed read does not switch the experiment on.
int SeqImageArgus::readExperimentRecord(ExperimentRecord& r, kv_tiff::Fork& file, bool swap)
{
    if (kvStatus st = file.read(ExperimentRecord::bytes, r.raw.data()))
        return int(st);
    const std::uint8_t* b = r.raw.data();
    auto n = [&](int at) { return int(kv::load16(b + at, !swap)); };
    r.singleChannel = n(0) == 0;
    r.firstExtraFrame = n(2) == 1;
    r.lastExtraFrame = n(4) == 1;
    // Ten 14-byte times start at byte 6 and end at 146, where the names begin: mark 3 (k = 2) has
    // its time at 34 and its name at 174.
    for (int k = 0; k < markCount; ++k) {
        const std::uint8_t* t = b + 6 + kTimeBytes * k;
        r.marks[k].time = argusTimeToSeconds(swap, t);
        r.marks[k].milliseconds = int(kv::load16(t + 12, !swap));
        std::memcpy(r.marks[k].name, b + 146 + kTimeBytes * k, 13);
        r.marks[k].name[13] = 0;
    }
    r.present = 1;
    return 0;
}

int SeqImageArgus::readKind3Record(Kind3Record& r, kv_tiff::Fork& file, bool)
{
    if (kvStatus st = file.read(Kind3Record::bytes, r.raw.data()))
        return int(st);
    r.present = 1;
    return 0;
}

int SeqImageArgus::readFile(const std::string& path, const ElOpFile* parameterLocation)
{
    vendorfile::takeFile(*this, path);
    sourceFormat = formatCode;
    kv_tiff::Fork file;
    if (file.open(path) != 0)
        return kStatusError;

    std::uint8_t head[32];
    if (kvStatus st = file.read(sizeof head, head))
        return int(st);
    swapBytes = head[0] == 'I' && head[1] == 'I';
    const bool little = !swapBytes;
    if (std::memcmp(head + 2, "HPK\0", 4) != 0)
        return kStatusError;
    headerWord = kv::load16(head + 6, little);
    frameTableOffset = std::int32_t(kv::load32(head + 8, little));

    std::uint8_t image[1024];
    if (kvStatus st = file.read(sizeof image, image))
        return int(st);
    // Takes offsets counted from the start of the file; the block was read behind the 32-byte
    // head, so at16(34) looks at image + 2.
    auto at16 = [&](std::int64_t fileOffset) { return kv::load16(image + fileOffset - 32, little); };
    recordCount = at16(32);
    const int width = at16(34), height = at16(36), bits = at16(56);
    std::uint32_t type = bits == 8 ? kPixelU8 : bits == 16 ? kPixelU16 : 0;
    if (type == 0)
        return kStatusError;
    headerValue = std::int16_t(at16(58));
    for (int i = 0; i < 7; ++i)
        headerValues[i] = std::int16_t(at16(60 + 2 * i));

    // The info entries, each checked against the file before it is read.
    std::uint8_t info[kInfoEntry];
    if (int st = readAt(file, kInfoHead, kInfoEntry, info))
        return st;
    // The first entry holds the number of entries behind it. A file of 2066 bytes has room for
    // (2066 - 1066) / 10 = 100 of them; a larger count is refused before the loop.
    const std::int64_t entries = kv::load32(info + 2, little);
    if (entries > (file.size() - kInfoHead - kInfoEntry) / kInfoEntry)
        return kStatusError;
    for (std::int64_t i = 0; i < entries; ++i) {
        std::uint8_t e[kInfoEntry];
        if (int st = readAt(file, kInfoHead + kInfoEntry * (i + 1), kInfoEntry, e))
            return st;
        const int kind = kv::load16(e, little);
        const std::int64_t offset = kv::load32(e + 2, little), length = kv::load32(e + 6, little);
        int st = 0;
        if (kind == 1) {
            // Zeroed, and filled with at most one byte less than its size, so the text ends in a
            // zero whatever length the entry gives.
            char text[commentLength] = {};
            st = readAt(file, offset, std::min<std::int64_t>(length, commentLength - 1), text);
            if (st == 0)
                setComment(std::string(text, strnlen(text, commentLength - 1)));
        } else if (kind == 2 || kind == 3) {
            // These records have fixed sizes, so the entry's length is not used. The room is
            // checked here because the two readers just take bytes from the current position.
            const std::int64_t need = kind == 2 ? ExperimentRecord::bytes : Kind3Record::bytes;
            if (offset > file.size() - need)
                st = kStatusFileIO;
            else if ((st = int(file.setPosition(offset))) == 0)
                st = kind == 2 ? readExperimentRecord(experiment, file, swapBytes)
                               : readKind3Record(kind3Record, file, swapBytes);
        }
        if (st != 0)
            return st;
    }

    // Every frame record, and the pixels of every record, must lie in the file.
    const auto frameBytes = vendorfile::product({width, height, bits / 8});
    // The zero test on *frameBytes must come before the division. At 512 x 512 pixels of 16 bits a
    // record takes 524288 bytes, so a file of 10,000,000 bytes cannot claim more than 19 records.
    const auto records = vendorfile::product({recordCount, kFrameRecord});
    if (recordCount < 1 || !frameBytes || *frameBytes == 0 || !records || frameTableOffset < 0 ||
        *records > file.size() - frameTableOffset || recordCount > file.size() / *frameBytes)
        return kStatusError;

    // Data kind, compression and colour table are taken from the first record and hold for the
    // whole image.
    std::uint8_t record[kFrameRecord];
    if (int st = readAt(file, frameTableOffset, kFrameRecord, record))
        return st;
    std::uint8_t kindBlock[kKindBlock];
    if (int st = readAt(file, kv::load32(record, little), kKindBlock, kindBlock))
        return st;
    const std::string kindName(reinterpret_cast<const char*>(kindBlock), strnlen(reinterpret_cast<const char*>(kindBlock), 10));
    if (kindName != "Intensity")
        return int(errorf("'%s' format is not supported by the current version.", kindName.c_str()));
    if (kv::load16(kindBlock + 42, little) != 0)
        return int(errorf("Data is compressed, which is not supported by the current version."));

    std::uint8_t colours[kColourBlock];
    if (int st = readAt(file, kv::load32(record + 20, little), kColourBlock, colours))
        return st;
    std::vector<ColorLut::Entry> rgbs(256);
    // Three runs of 256 values lie 512 bytes apart, one for each colour: entry 5 is read at bytes
    // 10, 522 and 1034.
    for (int i = 0; i < 256; ++i)
        rgbs[i] = ColorLut::Entry{kv::loadLE16(colours + 2 * i), kv::loadLE16(colours + 512 + 2 * i),
                                  kv::loadLE16(colours + 1024 + 2 * i)};
    auto lut = std::make_shared<ColorLut>("argus", std::int16_t(-1));
    lut->setRgbs(rgbs);
    ownLuts = {lut};
    setLutIndex(-1, 0);

    // Channels and frames.
    std::int64_t frames = recordCount;
    std::int32_t channels = 1;
    const bool withExperiment = experiment.present;
    // Cleared first, so that bits left from an earlier state do not shift the frame places worked
    // out below.
    expFlags &= ~(expExtra1 | expExtra2);
    if (withExperiment) {
        if (experiment.firstExtraFrame)
            expFlags |= expExtra1;
        if (experiment.lastExtraFrame)
            expFlags |= expExtra2;
        if (experiment.singleChannel) {
            firstF2 = lastF2 = 1;
        } else {
            channels = 2;
            // An extra frame has one record, a paired frame two: 22 records with both extra frames
            // make 2 + 20 / 2 = 12 frames.
            const int e = experiment.firstExtraFrame + experiment.lastExtraFrame;
            frames = e + (recordCount - e) / 2;
        }
    }
    setPixelTypeAndRanges(type, true);
    if (int st = setupFormat({1, 1}, type, width, height, channels, frames, 1))
        return st;
    if (parameterLocation)
        loadParamFile(parameterLocation, -1);

    // Records to frames: the extra frames go to the front in the experiment's
    // order, the paired records follow.
    const int firstPaired = auxFrameCount();
    const int lastExtraPlace = (expFlags & 1) + ((expFlags & expExtra1) ? 1 : 0);
    std::int64_t stamp = 0;
    int m0 = 0;
    std::int64_t c = 0, f = 0;
    // Reads one record into the current frame f. Record 0 comes first, so stamp and m0 are set
    // before other times are measured against them: with 10:00:00.250 there, 10:00:02.100 becomes
    // 2000 + 100 - 250 = 1850 ms. The second channel leaves early, as a frame has one time.
    auto readRecordPixels = [&](std::int64_t index, int channel) -> int {
        std::uint8_t r[kFrameRecord];
        if (int st = readAt(file, frameTableOffset + kFrameRecord * index, kFrameRecord, r))
            return st;
        void* dst = frameData(f, channel, 0, 0);
        if (!dst)
            return kStatusError;
        if (int st = readAt(file, kv::load32(r + 8, little), *frameBytes, dst))
            return st;
        if (channel != 0)
            return 0;
        std::uint8_t t[kTimeBytes];
        if (int st = readAt(file, kv::load32(r + 4, little), kTimeBytes, t))
            return st;
        const std::int64_t seconds = argusTimeToSeconds(swapBytes, t);
        const int ms = kv::load16(t + 12, little);
        if (index == 0) {
            stamp = seconds;
            m0 = ms;
            exp_time = std::int32_t(seconds);
            exp_time_subsec = 0;
        }
        std::int32_t* entry = frameTimeEntry(f);
        if (!entry)
            return 0;
        // Recorded last but placed in front, this frame borrows the time of the first extra frame
        // or, without one, of the first paired frame. That entry is already filled, because this
        // record is read last.
        if ((expFlags & expExtra2) && f == lastExtraPlace) {
            const std::int32_t* from = frameTimeEntry((expFlags & expExtra1) ? (expFlags & 1) : firstPaired);
            *entry = from ? *from : 0;
        } else {
            *entry = std::int32_t((seconds - stamp) * 1000 + ms - m0);
        }
        return 0;
    };
    // With both extra frames, bit 0 of expFlags clear and 22 records: record 0 goes to frame 0,
    // frame 1 is left free, records 1 to 20 fill frames 2 to 11 in pairs, and record 21 returns to
    // frame 1.
    while (c < recordCount) {
        if (withExperiment) {
            if (experiment.lastExtraFrame && c == (experiment.firstExtraFrame ? 1 : 0))
                ++f;
            else if (experiment.lastExtraFrame && c == recordCount - 1)
                f = lastExtraPlace;
        }
        // A record without a partner can be left over: 22 records with a first extra frame alone
        // make 11 frames, and record 21 ends the loop here.
        if (f >= frameCount())
            break;
        const bool paired = f >= firstPaired && wavelengthCount > 1;
        if (int st = readRecordPixels(c++, 0))
            return st;
        if (paired && c < recordCount)
            if (int st = readRecordPixels(c++, 1))
                return st;
        ++f;
    }
    file.close();

    setLoaded(true);
    std::string list;
    if (experiment.present)
        for (int k = 0; k < markCount; ++k) {
            const ExperimentRecord::Mark& m = experiment.marks[k];
            // A time that did not convert, or lies before 1970, counts as a mark not set.
            if (m.time <= 0)
                continue;
            appendSecondsMark(comment, double(m.time - stamp) + m.milliseconds / 1000.0);
            if (m.name[0])
                list += " mk" + std::to_string(k + 1) + "(" + m.name + ")";
        }
    if (!list.empty())
        setComment((std::string(comment, strnlen(comment, commentLength)) + list).substr(0, 127));
    return 0;
}
