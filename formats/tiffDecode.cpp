// Pixels of a TIFF page: strips and tiles read with positioned reads on a
// second descriptor, decoded (LZW, Deflate, PackBits), split into sample
// planes, put into host byte order and the predictor undone.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "containers/LzwStringTable.h"
#include "formats/kv_tiff.h"
#include "platform/dispatch.h"
#include "platform/byteOrder.h"
#include "platform/cancel.h"

namespace kv_tiff {

namespace {

kvStatus damaged() { return errorf("File can not be opened."); }

// Horizontal differencing undone on rows of rowPixels pixels, each of stride
// samples of sizeof(T) bytes: every sample adds the same sample of the pixel
// before it, with wrap-around.
template <class T>
void undoHorizontal(unsigned char* p, std::int64_t rowPixels, std::int64_t rows, std::int64_t stride)
{
    const std::int64_t rowSamples = rowPixels * stride;
    for (std::int64_t y = 0; y < rows; ++y) {
        unsigned char* row = p + y * rowSamples * std::int64_t(sizeof(T));
        for (std::int64_t i = stride; i < rowSamples; ++i) {
            T v, prev;
            std::memcpy(&v, row + i * sizeof(T), sizeof(T));
            std::memcpy(&prev, row + (i - stride) * sizeof(T), sizeof(T));
            v = T(v + prev);
            std::memcpy(row + i * sizeof(T), &v, sizeof(T));
        }
    }
}

// Floating-point predictor: each row holds the bytes of its samples as byte
// planes, most significant first, differenced byte by byte with the pixel
// stride; the result is in host byte order.
void undoFloatingPoint(unsigned char* p, std::int64_t rowSamples, std::int64_t rows, std::int64_t stride, int b)
{
    const std::int64_t rowBytes = rowSamples * b;
    std::vector<unsigned char> tmp(static_cast<std::size_t>(rowBytes));
    for (std::int64_t y = 0; y < rows; ++y) {
        unsigned char* row = p + y * rowBytes;
        for (std::int64_t i = stride; i < rowBytes; ++i)
            row[i] = static_cast<unsigned char>(row[i] + row[i - stride]);
        std::memcpy(tmp.data(), row, std::size_t(rowBytes));
        for (std::int64_t i = 0; i < rowSamples; ++i)
            for (int j = 0; j < b; ++j)
                row[i * b + j] = tmp[std::size_t((b - j - 1) * rowSamples + i)];
    }
}

// Host byte order and the predictor undone on stored rows (a strip's, a
// tile's or a plane's): rows of rowPixels pixels of stride samples of b bytes.
void fixRows(unsigned char* p, std::int64_t rowPixels, std::int64_t rows, std::int64_t stride, std::int64_t b,
             bool swap, bool horizontal, bool floatingPoint)
{
    if (!p || rowPixels <= 0 || rows <= 0)
        return;
    if (floatingPoint) {
        undoFloatingPoint(p, rowPixels * stride, rows, stride, int(b));
        return;
    }
    const std::int64_t n = rowPixels * rows * stride;
    if (swap && (b == 2 || b == 4 || b == 8))
        kv::swapBytes(p, n * b, int(b));
    if (horizontal) {
        switch (b) {
        case 1: undoHorizontal<std::uint8_t>(p, rowPixels, rows, stride); break;
        case 2: undoHorizontal<std::uint16_t>(p, rowPixels, rows, stride); break;
        case 4: undoHorizontal<std::uint32_t>(p, rowPixels, rows, stride); break;
        case 8: undoHorizontal<std::uint64_t>(p, rowPixels, rows, stride); break;
        default: break;
        }
    }
}

int processorCount()
{
    static const int n = std::max(1, kv::dispatch::concurrency());
    return n;
}

} // namespace

// ---- decoders ----

namespace {

// LZW codes of a strip or tile, written into output. Every string the decoder
// enters into the table is the string of the previous code followed by the
// first byte of the next one, and both have just been written one after the
// other: so an entry is only where its bytes start in the output and how many
// there are, and no string is ever copied into a store.
kvStatus lzwInto(const unsigned char* input, std::int64_t inputSize, unsigned char* output, std::int64_t outputSize,
                 LzwStringTable& t, std::int64_t& produced)
{
    produced = 0;
    if (outputSize <= 0)
        return 0;
    if (outputSize > INT32_MAX)
        return kStatusError;
    std::int32_t* const offsets = t.offsets;
    std::int32_t* const lengths = t.lengths;
    const std::int32_t capacity = std::int32_t(outputSize);
    std::int32_t pos = 0;
    const std::int64_t totalBits = inputSize * 8;
    std::int64_t bitPos = 0;
    int width = 9;
    int next = 258;
    int old = -1;
    std::int32_t oldAt = 0, oldLength = 0;  // where the previous code's string was written
    // Old-style LZW (written by early libtiff): codes least significant bit
    // first, the code width growing one code later. Its first code, Clear,
    // shows it: byte 0 is 0 and the low bit of byte 1 is set.
    const bool oldStyle = inputSize >= 2 && input[0] == 0 && (input[1] & 1);
    const int early = oldStyle ? 0 : 1;
    // up to 12 bits spread over at most 3 bytes; bytes past the input read as 0
    auto threeBytes = [&](std::int64_t byte) -> std::uint32_t {
        if (byte + 3 <= inputSize) {
            const unsigned char* q = input + byte;
            return oldStyle ? std::uint32_t(q[0]) | std::uint32_t(q[1]) << 8 | std::uint32_t(q[2]) << 16
                            : std::uint32_t(q[0]) << 16 | std::uint32_t(q[1]) << 8 | std::uint32_t(q[2]);
        }
        std::uint32_t v = 0;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t c = byte + k < inputSize ? input[byte + k] : 0;
            v |= oldStyle ? c << (8 * k) : c << (16 - 8 * k);
        }
        return v;
    };
    auto getCode = [&](int& code) {
        if (bitPos + width > totalBits)
            return false;
        const std::uint32_t v = threeBytes(bitPos >> 3);
        const int shift = int(bitPos & 7);
        code = oldStyle ? int((v >> shift) & ((1u << width) - 1)) : int((v >> (24 - shift - width)) & ((1u << width) - 1));
        bitPos += width;
        return true;
    };
    // The entry of the previous string and one byte more, which was just written behind it.
    auto addEntry = [&]() {
        if (next >= LzwStringTable::kCodes)
            return oldStyle;  // old-style writers clear late: the entry could never be named
        offsets[next] = oldAt;
        lengths[next] = oldLength + 1;
        ++next;
        if (next == 512 - early)
            width = 10;
        else if (next == 1024 - early)
            width = 11;
        else if (next == 2048 - early)
            width = 12;
        return true;
    };
    auto putByte = [&](int code) {
        output[pos] = static_cast<unsigned char>(code);
        oldAt = pos;
        oldLength = 1;
        ++pos;
    };

    int code = 0;
    while (pos < capacity && getCode(code)) {
        if (code == 257)
            break;
        if (code == 256) {
            next = 258;
            width = 9;
            if (!getCode(code) || code == 257)
                break;
            if (code > 255)
                return damaged();
            putByte(code);
            old = code;
            continue;
        }
        if (old < 0) {
            // a stream that does not start with Clear: the first code must be a byte
            if (code > 255)
                return damaged();
            putByte(code);
            old = code;
            continue;
        }
        if (code < next) {
            if (!addEntry())
                return damaged();
            if (code < 256) {
                putByte(code);
            } else {
                // an older entry: its bytes end at or before the write position
                const std::int32_t len = lengths[code];
                const std::int32_t n = std::min(len, capacity - pos);
                std::memcpy(output + pos, output + offsets[code], std::size_t(n));
                oldAt = pos;
                oldLength = len;
                pos += n;
                if (n < len)
                    break;
            }
        } else if (code == next) {
            // the previous string and its own first byte
            if (!addEntry())
                return damaged();
            const std::int32_t len = oldLength + 1;
            const std::int32_t n = std::min(len, capacity - pos);
            std::memcpy(output + pos, output + oldAt, std::size_t(std::min(n, oldLength)));
            if (n == len)
                output[pos + oldLength] = output[oldAt];
            oldAt = pos;
            oldLength = len;
            pos += n;
            if (n < len)
                break;
        } else {
            return damaged();
        }
        old = code;
    }
    produced = pos;
    t.out = output + pos;
    t.produced = pos;
    t.capacity = capacity;
    return 0;
}

// One libdeflate decompressor for each thread that inflates.
struct DeflateState {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~DeflateState()
    {
        if (d)
            libdeflate_free_decompressor(d);
    }
};

// zlib's inflate, also for raw Deflate data: what libdeflate cannot take whole.
kvStatus inflateInto(const unsigned char* input, std::int64_t inputSize, unsigned char* output, std::int64_t outputSize,
                     std::int64_t& produced)
{
    auto inflateWith = [&](int windowBits, bool raw) -> int {
        z_stream z{};
        if (inflateInit2(&z, windowBits) != Z_OK)
            return Z_MEM_ERROR;
        z.next_in = const_cast<unsigned char*>(input);
        z.next_out = output;
        std::int64_t inLeft = inputSize, outLeft = outputSize;
        int r = Z_OK;
        while (true) {
            const uInt inPiece = uInt(std::min<std::int64_t>(inLeft, 1 << 30));
            const uInt outPiece = uInt(std::min<std::int64_t>(outLeft, 1 << 30));
            z.avail_in = inPiece;
            z.avail_out = outPiece;
            r = inflate(&z, Z_NO_FLUSH);
            inLeft -= inPiece - z.avail_in;
            outLeft -= outPiece - z.avail_out;
            if (r == Z_STREAM_END || outLeft == 0)
                break;
            if (r != Z_OK) {
                break;
            }
            if (inLeft == 0) {
                r = Z_BUF_ERROR;  // the stream ends before its end mark
                break;
            }
        }
        inflateEnd(&z);
        produced = outputSize - outLeft;
        if (r == Z_STREAM_END || outLeft == 0)
            return Z_OK;
        if (raw || r != Z_DATA_ERROR)
            return r == Z_OK ? Z_BUF_ERROR : r;
        return r;
    };
    int r = inflateWith(15, false);
    if (r == Z_DATA_ERROR)
        r = inflateWith(-15, true);
    return r == Z_OK ? 0 : kvStatus(r);
}

// A zlib stream that decodes whole into the room given goes through
// libdeflate; everything else (raw Deflate, a stream longer than the room,
// damage) through zlib, which gives the bytes and the status it always gave.
// room: the bytes output can take, at least outputSize; the bytes past
// outputSize may be overwritten, which lets libdeflate take an edge tile whole
// when only its first rows are wanted.
kvStatus deflateInto(const unsigned char* input, std::int64_t inputSize, unsigned char* output, std::int64_t outputSize,
                     std::int64_t& produced, std::int64_t room = 0)
{
    produced = 0;
    if (outputSize <= 0)
        return 0;
    thread_local DeflateState state;
    if (state.d && inputSize > 0) {
        std::size_t got = 0;
        if (libdeflate_zlib_decompress(state.d, input, std::size_t(inputSize), output,
                                       std::size_t(std::max(room, outputSize)), &got) == LIBDEFLATE_SUCCESS) {
            produced = std::min(std::int64_t(got), outputSize);
            return 0;
        }
    }
    return inflateInto(input, inputSize, output, outputSize, produced);
}

kvStatus packBitsInto(const unsigned char* input, std::int64_t inputSize, unsigned char* output,
                      std::int64_t outputSize, std::int64_t& produced)
{
    std::int64_t i = 0, o = 0;
    bool message = false;
    while (i < inputSize && o < outputSize) {
        const int n = static_cast<signed char>(input[i++]);
        if (n >= 0) {
            std::int64_t run = n + 1;
            if (inputSize - i < run) {
                errorf("Terminating PackBitsDecode due to lack of data.");
                message = true;
                break;
            }
            if (run > outputSize - o) {
                errorf("Discarding %d bytes to avoid buffer overrun", std::int32_t(run - (outputSize - o)));
                message = true;
                std::memcpy(output + o, input + i, std::size_t(outputSize - o));
                o = outputSize;
                i += run;
                break;
            }
            std::memcpy(output + o, input + i, std::size_t(run));
            i += run;
            o += run;
        } else if (n != -128) {
            if (i >= inputSize) {
                errorf("Terminating PackBitsDecode due to lack of data.");
                message = true;
                break;
            }
            std::int64_t run = 1 - n;
            if (run > outputSize - o) {
                errorf("Discarding %u bytes to avoid buffer overrun", std::uint32_t(run - (outputSize - o)));
                message = true;
                run = outputSize - o;
            }
            std::memset(output + o, input[i++], std::size_t(run));
            o += run;
        }
    }
    produced = std::max<std::int64_t>(0, std::min(o, outputSize));
    if (message)
        return kStatusMessageStored;
    if (o >= outputSize)
        return 0;
    return errorf("Not enough data for scanline");
}

} // namespace

kvStatus Tiff::lzwDecode(const unsigned char* input, std::int64_t inputSize, unsigned char* output,
                         std::int64_t outputSize, LzwStringTable& t)
{
    std::int64_t produced = 0;
    return lzwInto(input, inputSize, output, outputSize, t, produced);
}

kvStatus Tiff::deflateDecode(const unsigned char* input, std::int64_t inputSize, unsigned char* output,
                             std::int64_t outputSize)
{
    std::int64_t produced = 0;
    return deflateInto(input, inputSize, output, outputSize, produced);
}

kvStatus Tiff::packBitsDecode(const unsigned char* input, std::int64_t inputSize, unsigned char* output,
                              std::int64_t outputSize)
{
    std::int64_t produced = 0;
    return packBitsInto(input, inputSize, output, outputSize, produced);
}

kvStatus Tiff::decodeChunk(const unsigned char* input, std::int64_t inputSize, unsigned char* output,
                           std::int64_t outputSize, LzwStringTable* table, std::int64_t& produced,
                           std::int64_t room) const
{
    produced = 0;
    switch (compression) {
    case kCompressionLzw: return table ? lzwInto(input, inputSize, output, outputSize, *table, produced) : kMacMemFullErr;
    case kCompressionDeflate: return deflateInto(input, inputSize, output, outputSize, produced, room);
    case kCompressionPackBits: return packBitsInto(input, inputSize, output, outputSize, produced);
    default: return kStatusError;
    }
}

// ---- a page ----

namespace {

// A buffer of each worker thread, kept from one strip or tile to the next
// (and from page to page) unless it grows past kKeep; not cleared.
class Scratch {
public:
    static constexpr std::int64_t kKeep = std::int64_t(32) << 20;
    unsigned char* get(std::int64_t n)
    {
        if (n > kKeep) {
            own_.reset(new (std::nothrow) unsigned char[std::size_t(n)]);
            return own_.get();
        }
        if (n > kept_) {
            kept_ = 0;
            buffer_.reset(new (std::nothrow) unsigned char[std::size_t(n)]);
            if (buffer_)
                kept_ = n;
        }
        return buffer_.get();
    }
    void releaseOversize() { own_.reset(); }

private:
    std::unique_ptr<unsigned char[]> buffer_;
    std::int64_t kept_ = 0;
    std::unique_ptr<unsigned char[]> own_;
};

thread_local Scratch compressedScratch;
thread_local Scratch tileScratch;

// The LZW table of this thread, for every strip and tile it decodes; null
// when it cannot be had (the decoder then never runs).
LzwStringTable* threadLzwTable()
{
    thread_local std::unique_ptr<LzwStringTable> table(new (std::nothrow) LzwStringTable());
    return table.get();
}

// Splits units of work into at most one job per worker, each a run of
// neighbouring units; answers the units of one job.
std::int64_t unitsPerJob(std::int64_t units, std::int64_t cap)
{
    const std::int64_t jobs = std::max<std::int64_t>(1, std::min(units, cap));
    return (units + jobs - 1) / jobs;
}

// The first failure of a parallel loop, by unit: the status the same loop
// done in order would have stopped at.
class FirstFailure {
public:
    explicit FirstFailure(std::int64_t units) : at_(units) {}
    void note(std::int64_t unit, kvStatus s)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (unit < at_) {
            at_ = unit;
            status_ = s;
        }
    }
    kvStatus status() const { return status_; }

private:
    std::mutex mutex_;
    std::int64_t at_;
    kvStatus status_ = 0;
};

} // namespace

kvStatus Tiff::readStrips(std::int64_t pageIndex, void* dst0v, void* dst1v, void* dst2v)
{
    kvStatus status = makeCurrent(pageIndex);
    if (status != 0)
        return status;
    const Stack page = pages[pageIndex];
    const std::int64_t w = page.width, h = page.height;
    unsigned char* dst[3] = {static_cast<unsigned char*>(dst0v), static_cast<unsigned char*>(dst1v),
                    static_cast<unsigned char*>(dst2v)};

    switch (compression) {
    case kCompressionNone:
    case kCompressionLzw:
    case kCompressionDeflate:
    case kCompressionPackBits: break;
    case kCompressionCcittRle: return errorf("Unsupported TIFF format: compresstion (%s)", "CCITT modified Huffman RLE");
    case kCompressionCcittFax3: return errorf("Unsupported TIFF format: compresstion (%s)", "CCITT Group 3 fax encoding");
    case kCompressionCcittFax4: return errorf("Unsupported TIFF format: compresstion (%s)", "CCITT Group 4 fax encoding");
    case kCompressionOldJpeg: return errorf("Unsupported TIFF format: compresstion (%s)", "JPEG");
    default: return errorf("Unsupported TIFF format: unknown compression (%d)", compression);
    }
    if (w <= 0 || h <= 0)
        return 0;

    const std::int64_t spp = samplesPerPixel;
    const std::int64_t B = bytesPerPixel();
    const std::int64_t b = bytesPerSample();
    if (B <= 0 || b <= 0)
        return damaged();
    const bool planar = planarConfiguration == 2 && spp > 1;
    // Only the first three sample planes have destinations, so a planar page
    // is decoded no further than its third plane.
    const std::int64_t planesKept = planar ? std::min<std::int64_t>(spp, 3) : 1;
    const std::int64_t planeBytes = w * h * b;
    const std::int64_t pageBytes = planar ? planeBytes * planesKept : w * h * B;
    const std::int64_t fileSize = size();
    // A page the whole file could not hold is refused before its buffer is allocated.
    if (pageBytes / maxExpansion(compression) > fileSize)
        return damaged();
    const bool swap = !nativeByteOrder && !floatingPointPredictor;
    const bool tiled = tileWidth != 0 && tileLength != 0;
    const bool compressed = compression != kCompressionNone;

    // Strips and tiles are read with positioned reads, from several threads at
    // once: on the file's descriptor, or for an image in memory on a second
    // descriptor of its file (or, uncompressed single-sample strips, from the memory).
    Fork second;
    if (memorySource_ && (tiled || compressed || spp > 1)) {
        if (path_.empty() || second.open(path_) != 0)
            return kStatusError;
    }
    // Uncompressed strips of an image in memory come from the memory.
    const Fork* source = memorySource_ ? (second.isOpen() && (tiled || compressed) ? &second : nullptr) : &fork_;
    auto readAt = [&](std::int64_t offset, std::int64_t n, unsigned char* to) -> kvStatus {
        if (source)
            return source->readAt(offset, n, to);
        std::memcpy(to, memBase_ + offset, std::size_t(n));
        return 0;
    };
    auto inFile = [&](std::uint64_t offset, std::uint64_t n) {
        return offset <= std::uint64_t(fileSize) && n <= std::uint64_t(fileSize) - offset;
    };

    // Where the decoded sample planes go: straight into the destinations
    // when each stored plane has one of its own, else into a page buffer that
    // is split into them afterwards. Every byte of it is written (decoded, or
    // zero where the file holds nothing), so it is not cleared first.
    const bool direct = compressed || tiled ? (planar ? dst[0] && dst[1] && (planesKept < 3 || dst[2]) : spp == 1 && dst[0])
                                            : spp == 1 && dst[0];
    heapT<unsigned char> pageBuffer;
    unsigned char* plane[3] = {};
    if (direct) {
        for (std::int64_t k = 0; k < planesKept; ++k)
            plane[k] = dst[k];
    } else {
        status = pageBuffer.allocate(pageBytes, false);
        if (status != 0)
            return status;
        for (std::int64_t k = 0; k < planesKept; ++k)
            plane[k] = pageBuffer.data() + k * planeBytes;
    }
    // rows as stored: of one sample in planar pages, of whole pixels else
    const std::int64_t rowBytes = planar ? w * b : w * B;
    const std::int64_t samplesPerRowPixel = planar ? 1 : B / b;
    const int workers = processorCount();

    if (tiled) {
        const std::int64_t tw = tileWidth, tl = tileLength;
        const std::int64_t across = (w + tw - 1) / tw, down = (h + tl - 1) / tl;
        const std::int64_t pixel = planar ? b : B;  // bytes of one pixel inside a tile
        const std::int64_t tiles = across * down * planesKept;
        if (tileOffsets.count() < tiles || tileByteCounts.count() < tiles)
            return damaged();
        FirstFailure failure(tiles);
        const std::int64_t per = unitsPerJob(tiles, workers);
        kv::dispatch::parallelFor(std::size_t((tiles + per - 1) / per), [&](std::size_t job) {
            LzwStringTable* const table = compression == kCompressionLzw ? threadLzwTable() : nullptr;
            const std::int64_t from = std::int64_t(job) * per, to = std::min(tiles, from + per);
            for (std::int64_t t = from; t < to; ++t) {
                const std::int64_t k = t / (across * down);
                const std::int64_t within = t % (across * down);
                const std::int64_t row = within / across, col = within % across;
                const std::int64_t x0 = col * tw, y0 = row * tl;
                const std::int64_t rows = std::min(tl, h - y0), cols = std::min(tw, w - x0);
                unsigned char* at = plane[k] + y0 * rowBytes + x0 * pixel;
                // the rows of the tile on the page that no decoded row reaches are zero
                auto clearFrom = [&](std::int64_t y) {
                    for (; y < rows; ++y)
                        std::memset(at + y * rowBytes, 0, std::size_t(cols * pixel));
                };
                const std::uint64_t offset = tileOffsets[t], n = tileByteCounts[t];
                if (offset == 0 || n == 0) {
                    clearFrom(0);  // a tile that is not stored stays zero
                    continue;
                }
                if (!inFile(offset, n)) {
                    failure.note(t, kStatusFileIO);
                    clearFrom(0);
                    continue;
                }
                // Only the rows of the tile that lie on the page are needed (PackBits
                // data must be decoded whole), and never more than the data can give.
                const std::int64_t wanted = (compression == kCompressionPackBits ? tl : rows) * tw * pixel;
                const std::int64_t tileBytes = std::min<std::int64_t>(wanted, std::int64_t(n) * maxExpansion(compression));
                // room for the whole tile, where an edge tile's data may decode to more than its wanted rows
                const std::int64_t whole = tl * tw * pixel;
                const std::int64_t room = compression == kCompressionDeflate && whole <= Scratch::kKeep
                                              ? std::max(whole, tileBytes) : tileBytes;
                unsigned char* decoded = tileScratch.get(room);
                unsigned char* raw = compressed ? compressedScratch.get(std::int64_t(n)) : nullptr;
                if (!decoded || (compressed && !raw)) {
                    failure.note(t, kMacMemFullErr);
                    clearFrom(0);
                    continue;
                }
                std::int64_t produced = 0;
                if (!compressed) {
                    produced = std::min<std::int64_t>(std::int64_t(n), tileBytes);
                    if (readAt(std::int64_t(offset), produced, decoded) != 0) {
                        failure.note(t, kStatusError);
                        clearFrom(0);
                        continue;
                    }
                } else {
                    if (readAt(std::int64_t(offset), std::int64_t(n), raw) != 0) {
                        failure.note(t, kStatusError);
                        clearFrom(0);
                        continue;
                    }
                    kvStatus s = decodeChunk(raw, std::int64_t(n), decoded, tileBytes, table, produced, room);
                    if (s != 0)
                        failure.note(t, s);
                }
                std::memset(decoded + produced, 0, std::size_t(tileBytes - produced));
                // the predictor starts again on every row of a tile
                fixRows(decoded, tw, tileBytes / (tw * pixel), pixel / b, b, swap, horizontalPredictor,
                        floatingPointPredictor);
                std::int64_t y = 0;
                for (; y < rows && (y * tw + cols) * pixel <= tileBytes; ++y)
                    std::memcpy(at + y * rowBytes, decoded + y * tw * pixel, std::size_t(cols * pixel));
                clearFrom(y);
            }
            compressedScratch.releaseOversize();
            tileScratch.releaseOversize();
        });
        status = failure.status();
    } else if (compressed) {
        const std::int64_t rps = std::clamp<std::int64_t>(rowsPerStrip, 1, h);
        const std::int64_t stripsPerPlane = (h + rps - 1) / rps;
        // Each strip goes to its own rows, so a short strip never moves the
        // next; the rows of strips the file does not hold are zero.
        const std::int64_t slots = stripsPerPlane * planesKept;
        const std::int64_t strips = std::min<std::int64_t>(stripOffsets.count(), slots);
        FirstFailure failure(slots);
        const std::int64_t per = unitsPerJob(slots, workers);
        kv::dispatch::parallelFor(std::size_t((slots + per - 1) / per), [&](std::size_t job) {
            LzwStringTable* const table = compression == kCompressionLzw ? threadLzwTable() : nullptr;
            const std::int64_t from = std::int64_t(job) * per, to = std::min(slots, from + per);
            for (std::int64_t i = from; i < to; ++i) {
                const std::int64_t k = i / stripsPerPlane;
                const std::int64_t row0 = (i % stripsPerPlane) * rps;
                const std::int64_t rows = std::min(rps, h - row0);
                unsigned char* out = plane[k] + row0 * rowBytes;
                const std::int64_t expected = rows * rowBytes;
                const std::int64_t o = i < strips ? stripOffsets[i] : 0, n = i < strips ? stripByteCounts[i] : 0;
                if (o <= 0 || n <= 0) {
                    std::memset(out, 0, std::size_t(expected));
                    continue;
                }
                kvStatus s = 0;
                unsigned char* raw = nullptr;
                std::int64_t produced = 0;
                if (!inFile(std::uint64_t(o), std::uint64_t(n)))
                    s = kStatusFileIO;
                else if (!(raw = compressedScratch.get(n)))
                    s = kMacMemFullErr;
                else if (readAt(o, n, raw) != 0)
                    s = kStatusError;
                else
                    s = decodeChunk(raw, n, out, expected, table, produced);
                if (s != 0) {
                    failure.note(i, s);
                    break;
                }
                std::memset(out + produced, 0, std::size_t(expected - produced));
                fixRows(out, w, rows, samplesPerRowPixel, b, swap, horizontalPredictor, floatingPointPredictor);
            }
            compressedScratch.releaseOversize();
        });
        status = failure.status();
    } else {
        // Uncompressed strips follow one another in the page, whatever their
        // rows: strip after strip, each cut where the page ends, and zero
        // behind the last. Their places are worked out in order (a strip
        // outside the file ends the page there), then the page is read in
        // blocks of rows in parallel, each block put into host order and its
        // predictor undone.
        struct Piece {
            std::int64_t offset, at, n;
        };
        std::vector<Piece> pieces;
        std::int64_t end = 0;
        if (stripOffsets.count() == 0) {
            // no strip offsets: the page's pixels from its first strip offset on
            if (!inFile(std::uint64_t(page.firstStripOffset), std::uint64_t(pageBytes)))
                return kStatusFileIO;
            pieces.push_back({page.firstStripOffset, 0, pageBytes});
            end = pageBytes;
        } else {
            for (std::int64_t i = 0; i < stripOffsets.count() && end < pageBytes; ++i) {
                const std::int64_t o = stripOffsets[i];
                std::int64_t n = stripByteCounts[i];
                if (o <= 0 || n <= 0)
                    continue;
                n = std::min(n, pageBytes - end);
                if (!inFile(std::uint64_t(o), std::uint64_t(n))) {
                    status = kStatusFileIO;
                    break;
                }
                if (!memorySource_ && kv::cancelRequested()) {
                    status = kStatusCancelled;
                    break;
                }
                pieces.push_back({o, end, n});
                end += n;
            }
        }
        if (status == 0) {
            unsigned char* target = plane[0];
            const std::int64_t totalRows = pageBytes / rowBytes;
            const std::int64_t blockRows = std::max<std::int64_t>(1, (std::int64_t(1) << 18) / rowBytes);
            const std::int64_t blocks = (totalRows + blockRows - 1) / blockRows;
            const std::int64_t per = unitsPerJob(blocks, workers);
            FirstFailure failure(std::int64_t(pieces.size()));
            kv::dispatch::parallelFor(std::size_t((blocks + per - 1) / per), [&](std::size_t job) {
                const std::int64_t r0 = std::int64_t(job) * per * blockRows;
                const std::int64_t r1 = std::min(totalRows, r0 + per * blockRows);
                const std::int64_t a = r0 * rowBytes, z = r1 * rowBytes;
                auto first = std::upper_bound(pieces.begin(), pieces.end(), a,
                                              [](std::int64_t v, const Piece& p) { return v < p.at; });
                if (first != pieces.begin())
                    --first;
                for (auto it = first; it != pieces.end() && it->at < z; ++it) {
                    const std::int64_t from = std::max(a, it->at), to = std::min(z, it->at + it->n);
                    if (from >= to)
                        continue;
                    if (readAt(it->offset + (from - it->at), to - from, target + from) != 0)
                        failure.note(std::int64_t(it - pieces.begin()), kStatusFileIO);
                }
                if (end < z) {
                    const std::int64_t from = std::max(a, end);
                    std::memset(target + from, 0, std::size_t(z - from));
                }
                fixRows(target + a, w, r1 - r0, samplesPerRowPixel, b, swap, horizontalPredictor,
                        floatingPointPredictor);
            });
            status = failure.status();
        }
    }
    if (status != 0) {
        // a page that cannot be read leaves no half-decoded pixels behind
        if (direct)
            for (std::int64_t k = 0; k < planesKept; ++k)
                std::memset(plane[k], 0, std::size_t(planeBytes));
        return status;
    }
    if (direct)
        return 0;

    // Split the page buffer into the destinations.
    unsigned char* pb = pageBuffer.data();
    if (spp == 1)
        return 0;  // no destination
    if (!planar) {
        if (spp == 3 || spp == 4) {
            const std::int64_t pixels = w * h;
            const std::int64_t chunks = std::min<std::int64_t>(workers, pixels);
            const std::int64_t per = (pixels + chunks - 1) / chunks;
            const std::int64_t stride = B;
            kv::dispatch::parallelFor(std::size_t(chunks), [&](std::size_t c) {
                const std::int64_t from = std::int64_t(c) * per, to = std::min(pixels, from + per);
                for (int k = 0; k < 3; ++k) {
                    unsigned char* d = dst[k];
                    if (!d)
                        continue;
                    if (b == 1) {
                        for (std::int64_t i = from; i < to; ++i)
                            d[i] = pb[i * stride + k];
                    } else {
                        // wider samples go as 16-bit values, as the image planes hold them
                        for (std::int64_t i = from; i < to; ++i)
                            std::memcpy(d + 2 * i, pb + i * stride + 2 * k, 2);
                    }
                }
            });
        }
    } else {
        for (std::int64_t k = 0; k < 3 && k < spp; ++k)
            if (dst[k])
                std::memcpy(dst[k], pb + k * planeBytes, std::size_t(planeBytes));
    }
    return 0;
}

} // namespace kv_tiff
