// A/D records in data files: the 692-byte header, the sample section with its
// Huffman-coded channels, and the record's excluded-interval block.
//
// Multi-byte header fields follow the record's byte order (bit 7 of byte 6),
// except the framing fields the element writes and the two filter blocks,
// which are always little-endian.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>

#include "ad/AdConv.h"
#include "foundation/Huffman16.h"
#include "foundation/alert.h"
#include "platform/dispatch.h"
#include "platform/byteOrder.h"

namespace {

// Header offsets.
enum : int {
    hDuration = 156, hShownFrom = 164, hShownTo = 172, hDivider = 180, hPoints = 182, hRate = 186,
    hIntervalUs = 194, hBoard = 202, hChannels = 204, hMin = 206, hMax = 210, hRangeLow = 214,
    hRangeHigh = 218, hEnabled = 222, hScale = 224, hOffset = 240, hUnit = 244, hDisplayMode = 256,
    hDisplaySpan = 260, hDisplayBottom = 264, hFraction = 464, hFilters = 472, hChannelBlocks = 500
};
constexpr int filterBlockSize = 14;
constexpr int channelBlockSize = 32;
static_assert(hFilters + 2 * filterBlockSize == hChannelBlocks);
static_assert(hChannelBlocks + 6 * channelBlockSize == AdConv::adHeaderSize);

// Offsets inside a channel block of channels 2..7.
enum : int {
    cMin = 0, cMax = 2, cRangeLow = 4, cRangeHigh = 6, cEnabled = 8, cScale = 10, cOffset = 18, cUnit = 20,
    cDisplayMode = 26, cDisplaySpan = 28, cDisplayBottom = 30
};
static_assert(cDisplayBottom + 2 == channelBlockSize);

constexpr char marker[10] = {'n', 'e', 'w', 'f', 'o', 'r', 'm', 'a', 't', 0};

void storeDouble(std::uint8_t* p, double v, bool le)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    kv::store64(p, bits, le);
}

double loadDouble(const std::uint8_t* p, bool le)
{
    std::uint64_t bits = kv::load64(p, le);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

void storeFloatLE(std::uint8_t* p, double v)
{
    float f = float(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    kv::storeLE32(p, bits);
}

double loadFloatLE(const std::uint8_t* p)
{
    std::uint32_t bits = kv::loadLE32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void storeS16(std::uint8_t* p, int v, bool le) { kv::store16(p, std::uint16_t(v), le); }
std::int16_t loadS16(const std::uint8_t* p, bool le) { return std::int16_t(kv::load16(p, le)); }

// A channel's field: channels 0 and 1 at their pair offsets (step 2 or the
// field's width), channels 2..7 in their blocks.
std::uint8_t* at(std::uint8_t* h, int c, int pairOffset, int pairStep, int blockOffset)
{
    return c < 2 ? h + pairOffset + c * pairStep : h + hChannelBlocks + channelBlockSize * (c - 2) + blockOffset;
}
const std::uint8_t* at(const std::uint8_t* h, int c, int pairOffset, int pairStep, int blockOffset)
{
    return at(const_cast<std::uint8_t*>(h), c, pairOffset, pairStep, blockOffset);
}

}  // namespace

// ---------------------------------------------------------------- header

void AdConv::packHeader(std::uint8_t* h)
{
    dataversion[0] = 6;
    dataversion[1] = 0;
    ElOp::packHeader(h);
    const bool le = isIntel;
    storeDouble(h + hDuration, duration, le);
    storeS16(h + hDivider, divider, le);
    kv::store32(h + hPoints, std::uint32_t(points), le);
    const double interval = divider * boardClock() * 0.001;
    storeDouble(h + hRate, 1 / interval, le);
    storeDouble(h + hIntervalUs, divider * boardClock() * 1000, le);
    kv::store16(h + hBoard, boardType, le);
    kv::store16(h + hChannels, std::uint16_t(channelCount & 0xFFF), le);
    kv::store16(h + hFraction, exp_time_subsec, le);
    for (int c = 0; c < maxChannelCount; ++c) {
        const Channel& ch = channels[c];
        storeS16(at(h, c, hMin, 2, cMin), ch.minCount, le);
        storeS16(at(h, c, hMax, 2, cMax), ch.maxCount, le);
        storeDouble(at(h, c, hScale, 8, cScale), ch.scale, le);
        storeS16(at(h, c, hOffset, 2, cOffset), ch.offset, le);
        std::uint8_t* u = at(h, c, hUnit, 6, cUnit);
        std::memset(u, 0, 6);
        std::memcpy(u, ch.unit, strnlen(ch.unit, 5));
    }
    for (int c = 0; c < 2; ++c) {
        std::uint8_t* f = h + hFilters + filterBlockSize * c;
        f[0] = std::uint8_t(filters[c].type);
        f[1] = std::uint8_t(filters[c].option);
        storeFloatLE(f + 2, filters[c].params[0]);
        storeFloatLE(f + 6, filters[c].params[1]);
        storeFloatLE(f + 10, filters[c].params[2]);
    }
    paramsToRecord(h);
}

void AdConv::paramsToRecord(std::uint8_t* h)
{
    const bool le = isIntel;
    std::memcpy(h + ofsComment, comment, commentLength - 1);
    h[ofsComment + commentLength - 1] = 0;
    storeDouble(h + hShownFrom, shownFrom, le);
    storeDouble(h + hShownTo, shownTo, le);
    for (int c = 0; c < maxChannelCount; ++c) {
        const Channel& ch = channels[c];
        storeS16(at(h, c, hRangeLow, 2, cRangeLow), ch.rangeLow, le);
        storeS16(at(h, c, hRangeHigh, 2, cRangeHigh), ch.rangeHigh, le);
        if (c < 2)
            h[hEnabled + c] = ch.enabled ? 1 : 0;
        else
            kv::store16(at(h, c, 0, 0, cEnabled), ch.enabled ? 1 : 0, le);
        storeS16(at(h, c, hDisplayMode, 2, cDisplayMode), ch.displayMode, le);
        kv::store16(at(h, c, hDisplaySpan, 2, cDisplaySpan), ch.displaySpan, le);
        storeS16(at(h, c, hDisplayBottom, 2, cDisplayBottom), ch.displayBottom, le);
    }
}

int AdConv::paramsFromRecord(const std::uint8_t* h)
{
    const bool le = isIntel;
    std::memset(comment, 0, sizeof comment);
    std::memcpy(comment, h + ofsComment, commentLength - 1);
    setTimeRange(loadDouble(h + hShownFrom, le), loadDouble(h + hShownTo, le));
    for (int c = 0; c < maxChannelCount; ++c) {
        Channel& ch = channels[c];
        ch.rangeLow = loadS16(at(h, c, hRangeLow, 2, cRangeLow), le);
        ch.rangeHigh = loadS16(at(h, c, hRangeHigh, 2, cRangeHigh), le);
        if (c < 2) {
            ch.enabled = h[hEnabled + c] != 0;
            ch.displayMode = loadS16(h + hDisplayMode + 2 * c, le);
        } else {
            ch.enabled = kv::load16(at(h, c, 0, 0, cEnabled), le) != 0;
            ch.displayMode = 1;
        }
        ch.displaySpan = kv::load16(at(h, c, hDisplaySpan, 2, cDisplaySpan), le);
        ch.displayBottom = loadS16(at(h, c, hDisplayBottom, 2, cDisplayBottom), le);
        if (!(ch.rangeHigh > ch.rangeLow))
            std::swap(ch.rangeLow, ch.rangeHigh);
    }
    traceImageStale = true;
    return 0;
}

// Records of earlier versions: a 1024-byte header whose multi-byte fields are
// little-endian, read without swapping. The acquisition time counts seconds
// from 1 January 1904 (local time) like every time stamp of the program's data
// files; the fraction is 0.
int AdConv::unpackOldHeader(const std::uint8_t* h)
{
    char text[11] = {};
    std::memcpy(text, h, 10);
    const bool atLeast11 = std::strcmp(text, "1.1") >= 0;
    dataversion[0] = h[0];
    dataversion[1] = h[1];
    isIntel = true;
    headersize = recordHeaderRoom;
    boardType = atLeast11 ? kv::loadLE16(h + 16) : 0;
    setDuration(loadFloatLE(h + 18));
    {
        // The divider byte, clamped to the board, with the point count it gives.
        const std::int32_t old = divider;
        divider = std::min<std::int32_t>(std::max<std::int32_t>(h[22], minDivider()), maxDivider());
        const std::int32_t n = pointsForDuration();
        if (n != INT_MAX && isValidPointCount(n))
            points = n;
        else
            divider = old;
    }
    const std::int32_t storedPoints = std::int32_t(kv::loadLE32(h + 28));
    if (!isValidPointCount(storedPoints))
        return kStatusError;  // a negative point count describes no samples
    points = storedPoints;
    channelCount = std::min<std::int32_t>(std::max<std::int16_t>(std::int16_t(kv::loadLE16(h + 32)), 0),
                                          maxChannelCount);
    setTimeRange(loadDouble(h + 572, true), loadDouble(h + 580, true));
    mode = std::int16_t(kv::loadLE16(h + 10));
    const std::uint32_t stamp = kv::loadLE32(h + 12);
    exp_time = std::int32_t(std::uint32_t(std::int64_t(stamp) + epoch1904()));
    exp_time_subsec = 0;
    std::memset(comment, 0, sizeof comment);
    std::memcpy(comment, h + 58, commentLength - 1);
    char id[dataIdLength + 1] = {};
    std::memcpy(id, h + 588, dataIdLength);
    dataIdString(id, true);
    for (int c = 0; c < 2; ++c) {
        Channel& ch = channels[c];
        ch.minCount = loadS16(h + 42 + 2 * c, true);
        ch.maxCount = loadS16(h + 46 + 2 * c, true);
        ch.rangeLow = loadS16(h + 50 + 2 * c, true);
        ch.rangeHigh = loadS16(h + 54 + 2 * c, true);
        ch.enabled = h[598 + c] != 0;
        ch.scale = loadDouble(h + 608 + 8 * c, true);
        ch.offset = loadS16(h + 624 + 2 * c, true);
        std::memset(ch.unit, 0, sizeof ch.unit);
        std::memcpy(ch.unit, h + 628 + 2 * c, strnlen(reinterpret_cast<const char*>(h + 628 + 2 * c), 5));
        ch.displayMode = 1;
        ch.displaySpan = kv::loadLE16(h + 644 + 2 * c);
        ch.displayBottom = loadS16(h + 648 + 2 * c, true);
    }
    if (!atLeast11) {
        for (Channel& ch : channels) {
            adUnitSetDefaults(ch);
            if (ch.index < channelCount) {
                ch.displayMode = 1;
                ch.displaySpan = std::uint16_t(int(ch.rangeHigh) - int(ch.rangeLow));
                ch.displayBottom = ch.rangeLow;
            }
        }
    }
    // The old records carry no length of their own: they are header, samples
    // and the trailing length word.
    packetSizeInFile_ = packedSize();
    traceImageStale = true;
    return 0;
}

bool AdConv::oldHeaderRepairAlerted = false;

int AdConv::unpackHeader(const std::uint8_t* h)
{
    releaseData();
    if (is_old_version)
        return unpackOldHeader(h);
    if (int st = ElOp::unpackHeader(h))
        return st;
    const bool le = isIntel;
    boardType = kv::load16(h + hBoard, le);
    channelCount = std::min<std::int32_t>(kv::load16(h + hChannels, le) & 0xFFF, maxChannelCount);
    exp_time_subsec = kv::load16(h + hFraction, le);
    for (int c = 0; c < maxChannelCount; ++c) {
        Channel& ch = channels[c];
        ch.minCount = std::max<std::int16_t>(loadS16(at(h, c, hMin, 2, cMin), le), -32767);
        ch.maxCount = std::max<std::int16_t>(loadS16(at(h, c, hMax, 2, cMax), le), -32767);
        if (!(ch.minCount < ch.maxCount))
            std::swap(ch.minCount, ch.maxCount);
        ch.scale = loadDouble(at(h, c, hScale, 8, cScale), le);
        ch.offset = loadS16(at(h, c, hOffset, 2, cOffset), le);
        std::memset(ch.unit, 0, sizeof ch.unit);
        std::memcpy(ch.unit, at(h, c, hUnit, 6, cUnit), 5);
    }
    if (int st = paramsFromRecord(h))
        return st;
    if (int st = unpackTiming(h))
        return st;
    if (points == 0 && channelCount >= 1) {
        // A header without its point count takes it from the record's length.
        const std::int64_t r = std::int64_t(packetSizeInFile_) - std::int16_t(kv::loadLE16(h + ofsHeaderSize));
        if (r >= 5) {
            if (!oldHeaderRepairAlerted) {
                oldHeaderRepairAlerted = true;
                showAlert(0, "The data header of this file is incorrect, which is corrected by 'save back header' "
                             "option on.  Report the author about this message.");
            }
            setPointCount(std::int32_t(std::min<std::int64_t>((r - 4) / channelCount / 2, INT_MAX)));
            setTimeRange(0, duration);
        }
    }
    // The samples the header announces must fit in the record (each coded
    // sample takes at least a bit): a lying count never sizes an allocation.
    if (packetSizeInFile_ > 0 &&
        std::uint64_t(headersize) + minimumStoredByteSize() + 4 > packetSizeInFile_)
        return kStatusError;
    if ((h[ofsKind] & 0x7F) >= 5) {
        for (int c = 0; c < 2; ++c) {
            const std::uint8_t* f = h + hFilters + filterBlockSize * c;
            filters[c].type = std::min<int>(f[0], 7);
            filters[c].option = f[1];
            filters[c].params[0] = loadFloatLE(f + 2);
            filters[c].params[1] = loadFloatLE(f + 6);
            filters[c].params[2] = loadFloatLE(f + 10);
        }
    }
    return 0;
}

int AdConv::unpackTiming(const std::uint8_t* h)
{
    if (int st = ElOp::unpackHeader(h))
        return st;
    const bool le = isIntel;
    duration = loadDouble(h + hDuration, le);
    setTimeRange(loadDouble(h + hShownFrom, le), loadDouble(h + hShownTo, le));
    const double implied = std::trunc((loadDouble(h + hIntervalUs, le) * 0.001) / boardClock());
    const std::int64_t d = kv::load16(h + hDivider, le);
    std::int64_t chosen = d;
    if (std::isfinite(implied) && implied - double(d) >= 6)
        chosen = implied > double(INT64_MAX / 2) ? INT64_MAX / 2 : std::int64_t(implied);
    const std::int32_t old = divider;
    divider = std::int32_t(std::min<std::int64_t>(std::max<std::int64_t>(chosen, minDivider()), maxDivider()));
    const bool clamped = divider != chosen;
    const std::int32_t n = pointsForDuration();
    if (n == INT_MAX || !isValidPointCount(n)) {
        divider = old;
        return kStatusError;
    }
    points = n;
    if (clamped)
        return kStatusError;
    const std::int32_t stored = std::int32_t(kv::load32(h + hPoints, le));
    if (!isValidPointCount(stored))
        return kStatusError;  // a negative point count describes no samples
    points = stored;
    return 0;
}

// ---------------------------------------------------------------- samples

int AdConv::save_databuf(ElOpFile& f)
{
    const bool le = isIntel;
    std::uint8_t head[14];
    std::memcpy(head, marker, 10);
    kv::store32(head + 10, 1, le);
    if (int st = f.write(sizeof head, head))
        return st;
    Huffman16::State state;
    Huffman16::init(state);
    int result = 0;
    for (int c = 0; c < channelCount && !result; ++c) {
        const std::int16_t* row = rawChannel(c);
        if (!row) {
            result = kStatusError;
            break;
        }
        listT<unsigned short> words(0, std::max<std::int64_t>(points, 1000));
        result = Huffman16::encode(state, row, std::int64_t(points) * 2, &words);
        if (result)
            break;
        const std::int64_t n = words.count();
        std::vector<std::uint8_t> out(std::size_t(n) * 2 + 4);
        kv::store32(out.data(), std::uint32_t(n * 2), le);
        for (std::int64_t i = 0; i < n; ++i)
            kv::store16(out.data() + 4 + 2 * i, *words.at(i), le);
        result = f.write(out.size(), out.data());
    }
    Huffman16::release(state);
    return result;
}

int AdConv::read_databuf(ElOpFile& f)
{
    const bool le = isIntel;
    const std::int64_t start = f.position();
    // The sample section ends where the record's trailing length begins.
    const std::int64_t end = fpos >= 0 && packetSizeInFile_ >= 4 ? fpos + std::int64_t(packetSizeInFile_) - 4
                                                                 : f.forkSize();
    if (start < 0 || end < start)
        return kStatusFileIO;
    const std::int64_t rowBytes = std::int64_t(points) * 2;
    if (channelCount > 0 && points > 0 && samples.count() < std::int64_t(points) * channelCount)
        return kStatusError;
    std::uint8_t head[10];
    if (int st = f.read(10, head))
        return st;
    if (std::memcmp(head, marker, 10) != 0) {
        // Raw samples, channel after channel.
        if (end - start < rowBytes * channelCount)
            return kStatusFileIO;
        if (int st = f.setPosition(start))
            return st;
        for (int c = 0; c < channelCount; ++c) {
            std::int16_t* row = rawChannel(c);
            if (int st = f.read(std::uint64_t(rowBytes), row))
                return st;
            for (std::int32_t i = 0; i < points; ++i)
                row[i] = std::int16_t(kv::load16(row + i, le));
        }
        return 0;
    }
    std::uint8_t w[4];
    if (int st = f.read(4, w))
        return st;
    if (kv::load32(w, le) != 1)
        return kStatusNotSupported;
    // Every channel's stream is read first, then the channels are decoded in
    // parallel, each with tree tables of its own.
    // A damaged length ends the reading; the channels before it are decoded
    // still, so that their failure comes first as it would one by one.
    // The streams' bytes are read as they are (not cleared first) and turned
    // into native words only when the file's order is not the machine's.
    struct Stream {
        std::unique_ptr<std::uint16_t[]> words;
        std::int64_t count = 0;
    };
    std::vector<Stream> streams;
    const bool native = le == (std::endian::native == std::endian::little);
    int lengthFailure = 0;
    for (int c = 0; c < channelCount && !lengthFailure; ++c) {
        if ((lengthFailure = f.read(4, w)) != 0)
            break;
        const std::int64_t length = std::int32_t(kv::load32(w, le));
        // The stream must lie inside the record.
        if (length < 0 || length > end - f.position() || (!rawChannel(c) && points > 0)) {
            lengthFailure = kStatusError;
            break;
        }
        Stream stream{std::unique_ptr<std::uint16_t[]>(new std::uint16_t[std::size_t((length + 1) / 2)]), length / 2};
        if (length > 0 && (lengthFailure = f.read(std::uint64_t(length), stream.words.get())) != 0)
            break;
        if (!native)
            for (std::int64_t k = 0; k < stream.count; ++k)
                stream.words[k] = kv::load16(&stream.words[k], le);
        streams.push_back(std::move(stream));
    }
    std::vector<int> results(streams.size(), 0);
    // Two channels at a time side by side, each pair on a worker.
    kv::dispatch::parallelFor((streams.size() + 1) / 2, [&](std::size_t pair) {
        // The tree tables of each thread are kept for its next channels; the
        // decoder writes every node it reads, so they need no clearing.
        constexpr std::size_t kNodes = Huffman16::DecodeState::kNodes;
        thread_local std::unique_ptr<std::int32_t[]> tables(new std::int32_t[4 * kNodes]);
        Huffman16::DecodeState first{tables.get(), tables.get() + kNodes};
        Huffman16::DecodeState second{tables.get() + 2 * kNodes, tables.get() + 3 * kNodes};
        const std::size_t c = 2 * pair;
        auto job = [&](Huffman16::DecodeState& s, std::size_t k) {
            return Huffman16::Job{&s, streams[k].words.get(), streams[k].count * 2, rowBytes, rawChannel(int(k))};
        };
        Huffman16::Job a = job(first, c);
        if (c + 1 == streams.size()) {
            results[c] = Huffman16::decode(first, a.stream, a.streamBytes, a.outputBytes, a.output);
            return;
        }
        Huffman16::Job b = job(second, c + 1);
        Huffman16::decodePair(a, b);
        results[c] = a.status;
        results[c + 1] = b.status;
    });
    for (int r : results)
        if (r)
            return r;
    return lengthFailure;
}

// ---------------------------------------------------------------- excluded intervals

int AdConv::saveParamFile(ElOpFile& f)
{
    if (int st = ElOp::saveParamFile(f))
        return st;
    if (excludedIntervals.empty())
        return 0;
    const std::uint32_t n = std::uint32_t(excludedIntervals.size());
    std::vector<std::uint8_t> out;
    kv::appendLE32(out, 8 + 16 * n);
    kv::appendLE32(out, tagExcludedIntervals);
    kv::appendLE32(out, 1);
    kv::appendLE32(out, 16 * n);
    for (const auto& iv : excludedIntervals) {
        kv::appendLE64(out, std::uint64_t(iv.first));
        kv::appendLE64(out, std::uint64_t(iv.second));
    }
    return f.write(out.size(), out.data());
}

int AdConv::loadParamFile(const ElOpFile* file, int blockId)
{
    if (blockId == -1)
        excludedIntervals.clear();
    return ElOp::loadParamFile(file, blockId);
}

int AdConv::applyParamBlock(const ExtraParams::Param& block, bool fromTrailer)
{
    const ExtraParams::Param* outer = &block;
    while (outer->enclosing)
        outer = outer->enclosing;
    if (outer->tag != tagExcludedIntervals)
        return ElOp::applyParamBlock(block, fromTrailer);
    const std::uint8_t* p = block.payload();
    if (block.length < 8)
        return kStatusError;
    const std::int64_t w = std::int32_t(kv::load32(p + 4, block.littleEndian));
    // The intervals must be there: a lying count never sizes the list.
    if (w < 0 || std::uint64_t(w / 16) * 16 > block.length - 8)
        return kStatusError;
    excludedIntervals.assign(std::size_t(w / 16), {0, 0});
    for (std::size_t i = 0; i < excludedIntervals.size(); ++i) {
        const std::uint8_t* q = p + 8 + 16 * i;
        excludedIntervals[i] = {std::int64_t(kv::load64(q, block.littleEndian)),
                                std::int64_t(kv::load64(q + 8, block.littleEndian))};
    }
    return 0;
}

// ---------------------------------------------------------------- whole files

int AdConv::loadEveryRecord(const std::string& path, const std::function<void(int, AdConv&)>& take)
{
    // The headers are walked here, on the caller's thread (where the alert of a
    // repaired header may show); each record found is loaded (its bytes read,
    // its channels decoded) on a worker while the walk goes on, a few records
    // under way at a time, and handed on here in file order. They are the
    // loader's own and no window shows them, so their releases on a worker
    // wait for no other thread.
    struct Slot {
        AdConv record;
        int status = 0;
        kv::dispatch::Semaphore loaded;
    };
    const std::size_t inFlight = std::size_t(std::max(2, kv::dispatch::concurrency()));
    std::deque<std::unique_ptr<Slot>> loading;
    std::vector<std::unique_ptr<Slot>> spare;
    int index = 0, failure = 0;
    // Waits for the oldest record and hands it on, unless a record before it failed.
    auto finishOldest = [&] {
        std::unique_ptr<Slot> s = std::move(loading.front());
        loading.pop_front();
        s->loaded.wait();
        if (!failure && s->status)
            failure = s->status;
        if (!failure)
            take(index++, s->record);
        s->record.releaseData();
        spare.push_back(std::move(s));
    };
    AdConv walker;
    walker.shownInNoWindow = true;
    walker.readsHeadersOnly = true;
    walker.setFilePath(path);
    int walk = walker.readFromDataFile(0, 0, false);
    while (walk == 0 && !failure) {
        if (loading.size() >= inFlight) {
            finishOldest();
            continue;
        }
        std::unique_ptr<Slot> s;
        if (spare.empty()) {
            s = std::make_unique<Slot>();
            s->record.shownInNoWindow = true;
            s->record.setFilePath(path);
        } else {
            s = std::move(spare.back());
            spare.pop_back();
        }
        s->record.fpos = walker.fpos;
        Slot* p = s.get();
        loading.push_back(std::move(s));
        kv::dispatch::globalAsync([p] {
            p->status = p->record.loadRecord(1, 0, false);
            p->loaded.signal();
        });
        walk = walker.readFromDataFile(1, 1, false);
    }
    while (!loading.empty())
        finishOldest();
    if (failure)
        return failure;
    return walk == kStatusBeep ? 0 : walk;
}
