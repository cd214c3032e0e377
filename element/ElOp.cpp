/*
 * Keeps an element's identity, its 156-byte file header and its data buffer in step with one
 * record of a data file. unpackHeader fills the fields from a record and packHeader writes them
 * back. A changed header goes back to the file through saveBackHeader, which releaseData and the
 * destructor call before the data go. It writes only while databuf_valid and the record check
 * hold, so setFile, unpackHeader and setLoaded(false) clear header_overwritable to keep a header
 * from landing on another record. The rest makes, numbers and compares data ids.
 */
#include "element/ElOp.h"

#include "foundation/messageT.h"
#include "foundation/nalvoExtension.h"
#include "foundation/stringf.h"
#include "platform/status.h"
#include "foundation/windowT.h"
#include "platform/byteOrder.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

ElOp::LegacyHeaderReader ElOp::legacyHeaderReader = nullptr;

namespace {

int upperChar(char c) { return std::toupper(static_cast<unsigned char>(c)); }

}  // namespace

// ---------------------------------------------------------------- locations

ElOpInfo::ElOpInfo(const ElOp* e)
{
    if (!e)
        return;
    file.assign(e->datafile);
    value = e->fpos;
    name.assign(e->data_id, strnlen(e->data_id, ElOp::dataIdLength));
}

kv::host::PasteboardWriter ElOp::pasteboardItem() const
{
    // The same three parts as the element's location record; an element
    // without a data file carries no URL.
    ElOpInfo where(this);
    return elementPasteboardItem(where.file.hasLocation() ? where.file.url() : std::string(), where.value,
                                 where.name.c_str());
}

// ---------------------------------------------------------------- construction

ElOp::ElOp()
{
    resetIdentityBase();
    eventMarks.owner = this;
}

ElOp::ElOp(std::uint16_t kind, std::int32_t version)
{
    dataversion[0] = std::uint8_t(kind);
    dataversion[1] = std::uint8_t(kind >> 8);
    mode = version;
    eventMarks.owner = this;
    fpos = -1;
    isIntel = true;
    saveBackHeaderNeeded_ = fileWriteProtectAlermed = false;
    headersize = 1024;  // headerSize() of this class; derived constructors set their own
    packetSizeInFile_ = 0;
    isSeglistComplete = false;
    setExtraParams(kv::Value::dictionary());
    saveNeededFlag = false;
    isElopFormatFile_ = true;
}

void ElOp::resetIdentityBase()
{
    fpos = -1;
    datafile.forget();
    std::memset(data_id, 0, sizeof data_id);
    std::memset(comment, 0, sizeof comment);
    exp_time = 0;
    exp_time_subsec = 0;
    databuf_valid = header_overwritable = is_old_version = false;
    isIntel = true;
    saveBackHeaderNeeded_ = fileWriteProtectAlermed = isSeglistComplete = criticalPeriodFlag = false;
    // The qualified call gives 1024 in a derived element too, so a class with another size has to
    // set headersize again after this.
    headersize = ElOp::headerSize();
    packetSizeInFile_ = 0;
    pref_ = kv::Value::dictionary();
}

ElOp::~ElOp()
{
    // Virtual calls here run ElOp's own operations: a modified header is written
    // back with the base layout before the element disappears.
    ElOp::saveBackHeader(true);
    // saveBackHeader(true) has blocked further writes, so the call inside releaseData does
    // nothing.
    ElOp::releaseData();
    pref_ = kv::Value();
    thisSeglistRecCache = nullptr;
    while (!seglist_.empty())
        seglist_.pop_back();
    while (!eventMarks.marks.empty())
        eventMarks.marks.pop_back();
    loadFile.close();
}

void ElOp::setComment(const std::string& text)
{
    std::memset(comment, 0, sizeof comment);
    // At most 127 bytes are copied, so the last one stays zero; a longer text is cut.
    std::memcpy(comment, text.data(), std::min<std::size_t>(text.size(), commentLength - 1));
}

// ---------------------------------------------------------------- data buffer

int ElOp::allocateData()
{
    if (int lock = isLocked())
        return lock;
    std::uint64_t n = dataByteSize();
    if (n > std::uint64_t(INT64_MAX / 2))
        return -108;
    // A buffer of the right size is used again with its old bytes in it, so it is marked as not
    // loaded.
    if ((elopDatabuf.data() && std::uint64_t(elopDatabuf.count()) == n) || (n == 0 && !elopDatabuf.data())) {
        setLoaded(false);
        return 0;
    }
    return int(elopDatabuf.allocate(std::int64_t(n), true));
}

void ElOp::releaseData()
{
    if (isLocked())
        return;
    if (!shownInNoWindow) {
        messageT m;
        m.code = msgElementReleasedData;
        m.param1 = reinterpret_cast<std::intptr_t>(this);
        m.objectRef = this;
        broadcastMessageRecord(&m);
    }
    // This has to come before setLoaded(false), which clears the flags that saveBackHeader asks
    // for.
    saveBackHeader(false);
    if (!keepBufferOnRelease_)
        elopDatabuf.allocate(0, false);  // the storage object stays
    setLoaded(false);
    extraParamInPacket_ = kv::Value();
}

void ElOp::setLoaded(bool loaded)
{
    databuf_valid = loaded;
    if (!loaded)
        header_overwritable = false;
}

// Answers 0 when there is nothing to write. The first failure without a message of its own stores
// a sentence for the user and sets fileWriteProtectAlermed; later ones answer the bare status.
// saveBackHeaderNeeded_ stays set after a failure, so the next call tries again. With disable, no
// later call writes.
int ElOp::saveBackHeader(bool disable)
{
    int result = 0;
    if (!wasSavedBackInDestructor && databuf_valid && isRecordCurrent() && isModified()) {
        int st = saveToDataFile(1);
        if (st == 0) {
            saveBackHeaderNeeded_ = false;
        } else if (st == kStatusMessageStored) {
            result = kStatusMessageStored;
        } else if (!fileWriteProtectAlermed) {
            bool protectedFile = st == -44 || st == -45 || st == -46 || st == -54 || st == -5000;
            std::string why = protectedFile ? "Since this file or disk is write protected, "
                                            : "Writing back image header was failed, ";
            result = storePendingText(why + "\"save back parameters\" option is ignored.");
            fileWriteProtectAlermed = true;
        } else {
            result = st;
        }
    }
    if (disable)
        wasSavedBackInDestructor = true;
    return result;
}

void ElOp::setFile(const ElOpFile& f)
{
    // Compared before datafile changes: the cached record list stays usable only for the same
    // file. fpos is dropped in either case.
    if (!datafile.isSameFile(f))
        isSeglistComplete = false;
    datafile.assign(f);
    fpos = -1;
    header_overwritable = false;
}

void ElOp::setFilePath(const std::string& path) { setFile(ElOpFile(path)); }

// ---------------------------------------------------------------- header record

std::int64_t ElOp::epoch1904()
{
    // mktime reads the date in the local zone, once per run, on the first call. In UTC the result
    // is -2082844800.
    static const std::int64_t epoch = [] {
        std::tm t{};
        t.tm_year = 4;  // 1904
        t.tm_mon = 0;
        t.tm_mday = 1;
        t.tm_isdst = 0;
        return std::int64_t(std::mktime(&t));
    }();
    return epoch;
}

bool ElOp::isLegacyAdHeader(const std::uint8_t* h)
{
    std::int16_t w4 = std::int16_t(kv::load16(h + 4, true));
    return (h[0] == '1' || h[0] == '2') && h[1] == '.' && w4 <= 0 && h[6] == 0;
}

std::uint64_t ElOp::recordSizeOf(const std::uint8_t* h, bool* hasTrailer)
{
    // The size words are read as little-endian whatever the record's byte order flag says. With
    // low 0x00012345, a word of 0x2345 is the old copy and the size is 0x12345. With low 0x10, a
    // word of 0x8001 gives 0x100000010 and a trailer. Words below 11 count as high bits even when
    // they equal the low ones.
    std::uint32_t low = kv::load32(h + ofsSize, true);
    std::uint16_t w8 = kv::load16(h + ofsSizeHigh, true);
    // Earlier versions kept a copy of the low 16 bits of the size at offset 8.
    if (w8 == (low & 0xFFFF) && (w8 & 0x7FFF) >= 11) {
        if (hasTrailer)
            *hasTrailer = false;
        return low;
    }
    if (hasTrailer)
        *hasTrailer = (w8 & 0x8000) != 0;
    return (std::uint64_t(w8 & 0x7FFF) << 32) | low;
}

// b needs 156 bytes. Bytes 4 and 5 are not written here and keep what the caller put there.
void ElOp::packHeader(std::uint8_t* b)
{
    kv::store32(b + ofsSize, std::uint32_t(packetSizeInFile_), true);
    std::uint16_t high = std::uint16_t((packetSizeInFile_ >> 32) & 0x7FFF);
    if (hasExternalFileParams())
        high |= 0x8000;
    kv::store16(b + ofsSizeHigh, high, true);
    // Bit 7 of the low kind byte tells the byte order, so the kind has only 7 bits there: 0x05 is
    // written as 05 for Intel order and as 85 otherwise.
    b[ofsKind] = std::uint8_t((dataversion[0] & 0x7F) | (isIntel ? 0 : 0x80));
    b[ofsKind + 1] = dataversion[1];
    std::memset(b + ofsDataId, 0, dataIdLength);
    std::memcpy(b + ofsDataId, data_id, strnlen(data_id, dataIdLength));
    std::memcpy(b + ofsComment, comment, commentLength);
    kv::store16(b + ofsVersion, std::uint16_t(mode), isIntel);
    // Seconds from 1904, modulo 2^32: the field wraps in 2040 as it always has.
    kv::store32(b + ofsTime, std::uint32_t(std::int64_t(exp_time) - epoch1904()), isIntel);
    kv::store16(b + ofs128, 128, isIntel);
}

int ElOp::unpackHeader(const std::uint8_t* b)
{
    if (is_old_version) {
        if (!legacyHeaderReader)
            return kStatusNotSupported;
        return legacyHeaderReader(*this, b);
    }
    dataversion[0] = std::uint8_t(b[ofsKind] & 0x7F);
    dataversion[1] = b[ofsKind + 1];
    // The order has to be known before the version and the time are read.
    isIntel = (b[ofsKind] & 0x80) == 0;
    packetSizeInFile_ = recordSizeOf(b);
    mode = std::int16_t(kv::load16(b + ofsVersion, isIntel));
    std::uint32_t stamp = kv::load32(b + ofsTime, isIntel);
    // A zero stamp is refused, but kind, byte order, size and mode have been replaced by then.
    if (stamp == 0)
        return kStatusError;
    // The sum is cut to 32 bits and read as signed: in UTC a stamp of 2082844801 gives 1.
    exp_time = std::int32_t(std::uint32_t(std::int64_t(stamp) + epoch1904()));
    std::memset(comment, 0, sizeof comment);
    // The last byte of the field is left out, so the comment stays terminated.
    std::memcpy(comment, b + ofsComment, commentLength - 1);
    std::memcpy(data_id, b + ofsDataId, dataIdLength);
    data_id[dataIdLength] = 0;
    header_overwritable = false;
    return 0;
}

// ---------------------------------------------------------------- data ids

int ElOp::compareDataId(const char* pattern) const
{
    if (!pattern || pattern == data_id)
        return 0;
    char p[dataIdLength + 1] = {};
    std::size_t idLen = strnlen(data_id, dataIdLength);
    std::size_t n = strnlen(pattern, dataIdLength);
    std::memcpy(p, pattern, n);
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] == '?' && i < idLen)
            p[i] = data_id[i];
    if (idLen == 0 || p[0] == 0)
        return 0;
    for (int i = 0; i < dataIdLength; ++i) {
        int a = upperChar(data_id[i]);
        int b = upperChar(p[i]);
        // The comparison ends as equal where either text ends, so a pattern matches each id it
        // begins: "ab" matches "ABC0010001".
        if (a == 0 || b == 0)
            return 0;
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

long ElOp::ownDataIdNumber() const
{
    std::size_t len = strnlen(data_id, dataIdLength);
    if (len < 8)
        return 0;
    if (is_old_version)
        return std::strtol(std::string(data_id + 5, len - 5).c_str(), nullptr, 10);
    // The last four characters hold the number: "ABCDEF0009" gives 9, "ABCDEFa123" gives 10123 and
    // "ABCDEFB005" gives 37005. dataIdNumberCode has to use the same ranges.
    const char* tail = data_id + len - 4;
    long digits = std::strtol(std::string(tail + 1, 3).c_str(), nullptr, 10);
    if (*tail >= 'a' && *tail <= 'z')
        return 10000 + 1000L * (*tail - 'a') + digits;
    if (*tail >= 'A' && *tail <= 'Z')
        return 36000 + 1000L * (*tail - 'A') + digits;
    return std::strtol(std::string(tail, 4).c_str(), nullptr, 10);
}

// The range starts are multiples of 1000, so n % 1000 gives the digits directly: 10123 becomes
// a123. A negative n gives an empty text.
std::string ElOp::dataIdNumberCode(long n)
{
    char number[32] = {};
    if (n < 0)
        return {};
    if (n <= 9999)
        std::snprintf(number, sizeof number, "%04ld", n);
    else if (n <= 35999)
        std::snprintf(number, sizeof number, "%c%03ld", char('a' + (n - 10000) / 1000), n % 1000);
    else if (n <= 61999)
        std::snprintf(number, sizeof number, "%c%03ld", char('A' + (n - 36000) / 1000), n % 1000);
    return number;  // past Z999 the scheme has no form
}

int ElOp::makeNextDataId()
{
    char id[dataIdLength + 1] = {};
    if (data_id[0]) {
        const std::string number = dataIdNumberCode(ownDataIdNumber() + 1);
        if (number.empty())
            return kStatusError;
        // Up to six characters are kept and blanks fill a shorter id: "AB" becomes AB, four blanks
        // and 0001.
        std::size_t keep = strnlen(data_id, 6);
        std::memset(id, ' ', 6);
        std::memcpy(id, data_id, keep);
        std::memcpy(id + 6, number.data(), 4);
    } else {
        std::string base = datafile.baseName();
        for (int i = 0; i < 6; ++i) {
            char c = i < int(base.size()) ? base[i] : '_';
            // A base name of x-1 gives "x_1___0001".
            id[i] = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        std::memcpy(id + 6, "0001", 4);
    }
    dataIdString(id, false);
    return 0;
}

std::string ElOp::dataIdString(const char* text, bool makeFromTime)
{
    if (text && text[0]) {
        std::memset(data_id, 0, sizeof data_id);
        std::memcpy(data_id, text, strnlen(text, dataIdLength));
    } else if (makeFromTime) {
        std::time_t t = exp_time;
        std::tm lt{};
        localtime_r(&t, &lt);
        static const char months[] = "123456789ABC";
        static const char days[] = "123456789ABCDEFGHIJKLMNOPQRSTUV";
        // A fraction of 0.95 s or more rounds to 10, which would make the id 11 characters long.
        int tenth = int(std::lround(exp_time_subsec / 65535.0 * 10));
        if (tenth > 9)
            tenth = 9;
        char id[48];
        // These are exactly the 10 characters of an id: 5 March 2024, 14:07:09.3 gives 4351407093.
        std::snprintf(id, sizeof id, "%d%c%c%02d%02d%02d%d", (lt.tm_year + 1900) % 10, months[lt.tm_mon],
                      days[lt.tm_mday - 1], lt.tm_hour, lt.tm_min, lt.tm_sec, tenth);
        std::memset(data_id, 0, sizeof data_id);
        std::memcpy(data_id, id, dataIdLength);
    } else {
        std::memset(data_id, 0, sizeof data_id);
    }
    return std::string(data_id);
}

// The layout is the one dataIdString makes from a time, but the tenths are not capped, so from
// 0.95 s on the two differ: 10 here, 9 there.
std::string sequenceTimeCode(std::int64_t seconds, std::uint16_t fraction)
{
    std::time_t t = std::time_t(seconds);
    std::tm lt{};
    localtime_r(&t, &lt);
    const int month = lt.tm_mon + 1, day = lt.tm_mday;
    const char m = char(month <= 9 ? '0' + month : 'A' + (month - 10));
    const char d = char(day <= 9 ? '0' + day : 'A' + (day - 10));
    return stringf("%01d%c%c%02d%02d%02d%01.0f", (lt.tm_year + 1900) % 10, m, d, lt.tm_hour, lt.tm_min, lt.tm_sec,
                   double(fraction) * 10 / 65535);
}
