// Pixels of a TIFF page: strips and tiles read with positioned reads on a
// second descriptor, decoded (LZW, Deflate, PackBits), split into sample
// planes, put into host byte order and the predictor undone.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __x86_64__
#include <immintrin.h>
#endif
#include <libdeflate.h>
#include <zlib.h>

#include "containers/LzwStringTable.h"
#include "formats/kv_tiff.h"
#include "platform/dispatch.h"
#include "platform/byteOrder.h"
#include "platform/cancel.h"
#include "platform/fileIO.h"

namespace kv_tiff {

namespace {

kvStatus damaged() { return errorf("File can not be opened."); }

// The running sum of n samples of one row, in place, with wrap-around: each
// sample adds the sum before it. Samples of 1 and 2 bytes go eight or sixteen
// at a time: within a vector by shifted adds, then the sum before it added to
// every lane; the sum is kept in a register, never read back from the row.
template <class T>
void runningSum(unsigned char* row, std::int64_t n)
{
    std::int64_t i = 0;
    T sum = 0;
#ifdef __SSE2__
    if constexpr (sizeof(T) <= 2) {
        constexpr std::int64_t lanes = 16 / sizeof(T);
        __m128i carry = _mm_setzero_si128();
        for (; i + lanes <= n; i += lanes) {
            auto* at = reinterpret_cast<__m128i*>(row + i * std::int64_t(sizeof(T)));
            __m128i x = _mm_loadu_si128(at);
            if constexpr (sizeof(T) == 1) {
                x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
                x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
                x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
                x = _mm_add_epi8(_mm_add_epi8(x, _mm_slli_si128(x, 8)), carry);
                sum = T(_mm_extract_epi16(x, 7) >> 8);
                carry = _mm_set1_epi8(char(sum));
            } else {
                x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
                x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
                x = _mm_add_epi16(_mm_add_epi16(x, _mm_slli_si128(x, 8)), carry);
                sum = T(_mm_extract_epi16(x, 7));
                carry = _mm_set1_epi16(short(sum));
            }
            _mm_storeu_si128(at, x);
        }
    }
#endif
    for (; i < n; ++i) {
        T v;
        std::memcpy(&v, row + i * std::int64_t(sizeof(T)), sizeof(T));
        sum = T(sum + v);
        std::memcpy(row + i * std::int64_t(sizeof(T)), &sum, sizeof(T));
    }
}

// Horizontal differencing undone on rows of rowPixels pixels, each of stride
// samples of sizeof(T) bytes: every sample adds the same sample of the pixel
// before it, with wrap-around.
template <class T>
void undoHorizontal(unsigned char* p, std::int64_t rowPixels, std::int64_t rows, std::int64_t stride)
{
    const std::int64_t rowSamples = rowPixels * stride;
    for (std::int64_t y = 0; y < rows; ++y) {
        unsigned char* row = p + y * rowSamples * std::int64_t(sizeof(T));
        if (stride == 1) {
            runningSum<T>(row, rowSamples);
            continue;
        }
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

// The steps of the LZW decoder are lambdas for clarity; each is inlined into
// the loop that runs it once per code.
#define KD_INLINE __attribute__((always_inline))

// Copies n > 0 bytes from an earlier place of the output (from + n <= to) in
// 16-byte pieces, with no call: each piece is loaded whole before it is
// stored, and every byte of the string lies before `to`, so the copy is exact
// however near the two places are. Up to 15 bytes behind to + n are written
// too; the caller leaves room for them and writes them again later.
inline void copyEarlier(unsigned char* to, const unsigned char* from, std::int32_t n)
{
    std::int32_t i = 0;
    do {
        unsigned char piece[16];
        std::memcpy(piece, from + i, 16);
        std::memcpy(to + i, piece, 16);
        i += 16;
    } while (i < n);
}

// LZW codes of a strip or tile, written into output. Every string the decoder
// enters into the table is the string of the previous code followed by the
// first byte of the next one, and both have just been written one after the
// other: so an entry is only where its bytes start in the output and how many
// there are, and no string is ever copied into a store.
//
// Most codes are decoded where at least three input bytes remain behind the
// code and the longest string the code can name (with its 15 spare bytes)
// fits in the output: there a code needs no check of either bound. The codes near either end go
// through the same steps with every bound checked.
template <bool OldStyle>
kvStatus lzwRun(const unsigned char* input, std::int64_t inputSize, unsigned char* output, std::int32_t capacity,
                LzwStringTable& t, std::int32_t& produced)
{
    std::int32_t* const offsets = t.offsets;
    std::int32_t* const lengths = t.lengths;
    constexpr int early = OldStyle ? 0 : 1;
    const std::int64_t totalBits = inputSize * 8;
    // the last bit position from which three whole bytes can be read
    const std::int64_t fastBits = totalBits - 24;
    // The last write position with room for the next code's string and its
    // spare bytes: that string is at most one byte longer than the longest
    // entry so far, so the bound moves only when an entry longer than all
    // before it is made.
    std::int32_t longest = 1;
    std::int32_t fastPos = capacity - (longest + 17);
    std::int32_t pos = 0;
    std::int64_t bitPos = 0;
    int width = 9;
    int next = 258;
    int old = -1;
    std::int32_t oldAt = 0, oldLength = 0;  // where the previous code's string was written

    // up to 12 bits spread over at most 3 bytes
    auto bits24 = [&](const unsigned char* q) KD_INLINE -> std::uint32_t {
        return OldStyle ? std::uint32_t(q[0]) | std::uint32_t(q[1]) << 8 | std::uint32_t(q[2]) << 16
                        : std::uint32_t(q[0]) << 16 | std::uint32_t(q[1]) << 8 | std::uint32_t(q[2]);
    };
    auto codeOf = [&](std::uint32_t v) KD_INLINE {
        const int shift = int(bitPos & 7);
        return OldStyle ? int((v >> shift) & ((1u << width) - 1)) : int((v >> (24 - shift - width)) & ((1u << width) - 1));
    };
    // A code where three bytes remain.
    auto fastCode = [&]() KD_INLINE {
        const int code = codeOf(bits24(input + (bitPos >> 3)));
        bitPos += width;
        return code;
    };
    // A code anywhere; bytes past the input read as 0.
    auto checkedCode = [&](int& code) KD_INLINE {
        if (bitPos + width > totalBits)
            return false;
        const std::int64_t byte = bitPos >> 3;
        if (byte + 3 <= inputSize) {
            code = fastCode();
            return true;
        }
        unsigned char q[3] = {};
        for (std::int64_t k = 0; k < 3 && byte + k < inputSize; ++k)
            q[k] = input[byte + k];
        code = codeOf(bits24(q));
        bitPos += width;
        return true;
    };
    // The entry of the previous string and one byte more, which was just written behind it.
    auto addEntry = [&]() KD_INLINE {
        if (next >= LzwStringTable::kCodes)
            return OldStyle;  // old-style writers clear late: the entry could never be named
        offsets[next] = oldAt;
        lengths[next] = oldLength + 1;
        if (oldLength + 1 > longest) {
            longest = oldLength + 1;
            fastPos = capacity - (longest + 17);
        }
        ++next;
        if (next == 512 - early)
            width = 10;
        else if (next == 1024 - early)
            width = 11;
        else if (next == 2048 - early)
            width = 12;
        return true;
    };
    auto putByte = [&](int code) KD_INLINE {
        output[pos] = static_cast<unsigned char>(code);
        oldAt = pos;
        oldLength = 1;
        ++pos;
    };

    enum class Step { go, end, damaged };
    // One code after Clear or at the start: it must be a byte.
    auto firstCode = [&](int code) KD_INLINE {
        if (code > 255)
            return Step::damaged;
        putByte(code);
        old = code;
        return Step::go;
    };
    // One code that names a string (neither Clear nor End), written at pos;
    // room: whether the whole string and its spare bytes fit.
    auto stringCode = [&](int code, bool room) KD_INLINE {
        if (code < next) {
            if (!addEntry())
                return Step::damaged;
            if (code < 256) {
                putByte(code);
            } else {
                // an older entry: its bytes end at or before the write position
                const std::int32_t len = lengths[code];
                const std::int32_t n = room ? len : std::min(len, capacity - pos);
                if (room)
                    copyEarlier(output + pos, output + offsets[code], n);
                else
                    std::memmove(output + pos, output + offsets[code], std::size_t(n));
                oldAt = pos;
                oldLength = len;
                pos += n;
                if (n < len)
                    return Step::end;
            }
        } else if (code == next) {
            // the previous string and its own first byte
            if (!addEntry())
                return Step::damaged;
            const std::int32_t len = oldLength + 1;
            const std::int32_t n = room ? len : std::min(len, capacity - pos);
            if (room)
                copyEarlier(output + pos, output + oldAt, oldLength);
            else
                std::memmove(output + pos, output + oldAt, std::size_t(std::min(n, oldLength)));
            if (n == len)
                output[pos + oldLength] = output[oldAt];
            oldAt = pos;
            oldLength = len;
            pos += n;
            if (n < len)
                return Step::end;
        } else {
            return Step::damaged;
        }
        old = code;
        return Step::go;
    };

    Step step = Step::go;
    const bool usedFast = bitPos <= fastBits && pos <= fastPos;
    // the codes far from both ends
    while (step == Step::go && bitPos <= fastBits && pos <= fastPos) {
        const int code = fastCode();
        if (code == 257) {
            step = Step::end;
        } else if (code == 256) {
            next = 258;
            width = 9;
            int first = 0;
            if (!checkedCode(first) || first == 257)
                step = Step::end;
            else
                step = firstCode(first);
        } else if (old < 0) {
            // a stream that does not start with Clear: the first code must be a byte
            step = firstCode(code);
        } else {
            step = stringCode(code, true);
        }
    }
    // the codes near an end
    int code = 0;
    while (step == Step::go && pos < capacity && checkedCode(code)) {
        if (code == 257) {
            step = Step::end;
        } else if (code == 256) {
            next = 258;
            width = 9;
            if (!checkedCode(code) || code == 257)
                step = Step::end;
            else
                step = firstCode(code);
        } else if (old < 0) {
            step = firstCode(code);
        } else {
            step = stringCode(code, false);
        }
    }
    if (step == Step::damaged)
        return damaged();
    // the spare bytes of the last copies that lie past the end are cleared
    if (usedFast)
        std::memset(output + pos, 0, std::size_t(std::min<std::int32_t>(15, capacity - pos)));
    produced = pos;
    return 0;
}

kvStatus lzwInto(const unsigned char* input, std::int64_t inputSize, unsigned char* output, std::int64_t outputSize,
                 LzwStringTable& t, std::int64_t& produced)
{
    produced = 0;
    if (outputSize <= 0)
        return 0;
    if (outputSize > INT32_MAX)
        return kStatusError;
    const std::int32_t capacity = std::int32_t(outputSize);
    // Old-style LZW (written by early libtiff): codes least significant bit
    // first, the code width growing one code later. Its first code, Clear,
    // shows it: byte 0 is 0 and the low bit of byte 1 is set.
    const bool oldStyle = inputSize >= 2 && input[0] == 0 && (input[1] & 1);
    std::int32_t pos = 0;
    const kvStatus s = oldStyle ? lzwRun<true>(input, inputSize, output, capacity, t, pos)
                                : lzwRun<false>(input, inputSize, output, capacity, t, pos);
    if (s != 0)
        return s;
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
thread_local Scratch windowScratch;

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
    explicit FirstFailure(std::int64_t units) : units_(units), at_(units) {}
    void note(std::int64_t unit, kvStatus s)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (unit < at_) {
            at_ = unit;
            status_ = s;
        }
    }
    kvStatus status() const { return status_; }
    // Forgets the failures noted, for the same loop run again.
    void reset()
    {
        at_ = units_;
        status_ = 0;
    }

private:
    std::mutex mutex_;
    std::int64_t units_, at_;
    kvStatus status_ = 0;
};

} // namespace

// Everything the decoding of one page needs, taken from its directory before
// any of its strips or tiles is decoded, so that the strips and tiles of many
// pages can be decoded in one parallel loop. Each strip slot, tile or block of
// uncompressed rows is one unit of work.
struct PagePlan {
    kvStatus status = 0;  // a status found before decoding: the page is not decoded
    std::int32_t compression = kCompressionNone;
    std::int64_t w = 0, h = 0, spp = 1, B = 0, b = 0;
    bool planar = false, swap = false, tiled = false, compressed = false;
    bool horizontal = false, floatingPoint = false;
    bool pastCache = false;  // stored tiles and strips copied past the caches (a read far larger than they are)
    std::int64_t planesKept = 1, planeBytes = 0, pageBytes = 0;
    std::int64_t rowBytes = 0, samplesPerRowPixel = 1;
    unsigned char* dst[3] = {};
    bool direct = false;
    heapT<unsigned char> pageBuffer;
    unsigned char* plane[3] = {};
    std::int64_t units = 0;
    // tiles
    std::int64_t tw = 0, tl = 0, across = 0, down = 0, pixel = 0;
    std::vector<std::uint64_t> tileOffsets, tileByteCounts;
    // compressed strips
    std::int64_t rps = 0, stripsPerPlane = 0, strips = 0;
    std::vector<std::int64_t> stripOffsets, stripByteCounts;
    // uncompressed strips: each piece of the page, where it is in the file
    struct Piece {
        std::int64_t offset, at, n;
    };
    std::vector<Piece> pieces;
    std::int64_t end = 0, totalRows = 0, blockRows = 0;
    std::unique_ptr<FirstFailure> failure;
};

namespace {

// Where the strips and tiles of a read come from: the file's descriptor, a
// second descriptor of the file of an image in memory, bytes read by position,
// or (uncompressed single-sample strips of an image in memory) the memory.
struct ChunkSource {
    const Fork* fork = nullptr;
    const PositionedBytes* positioned = nullptr;
    const unsigned char* memory = nullptr;
    std::int64_t fileSize = 0;
    kvStatus readAt(std::int64_t offset, std::int64_t n, unsigned char* to) const
    {
        if (fork)
            return fork->readAt(offset, n, to);
        if (positioned)
            return positioned->readAt(offset, n, to) == n ? 0 : kStatusError;
        std::memcpy(to, memory + offset, std::size_t(n));
        return 0;
    }
    // The file's bytes mapped (see Tiff::readPages), for stored tiles only.
    const unsigned char* mapped = nullptr;
    // The stored bytes in memory (mapped or the image's memory), where rows
    // can be copied from straight into their place; none else.
    const unsigned char* inMemory() const { return mapped ? mapped : fork || positioned ? nullptr : memory; }
    bool inFile(std::uint64_t offset, std::uint64_t n) const
    {
        return offset <= std::uint64_t(fileSize) && n <= std::uint64_t(fileSize) - offset;
    }
};

// The stored bytes from..to of the file, read at once for a run of strips or
// tiles that one job decodes and that follow one another in the file: one read
// for the run instead of one a unit.
struct Window {
    const unsigned char* bytes = nullptr;
    std::int64_t from = 0, to = 0;
    const unsigned char* at(std::int64_t offset, std::int64_t n) const
    {
        return bytes && offset >= from && n <= to - offset ? bytes + (offset - from) : nullptr;
    }
};

// The n stored bytes at offset (in the file, checked by the caller): in the
// window or the memory where they are there, else read into the thread's
// buffer; none with the status in s.
const unsigned char* storedBytes(const ChunkSource& src, const Window& window, std::int64_t offset, std::int64_t n,
                                 kvStatus& s)
{
    if (const unsigned char* w = window.at(offset, n))
        return w;
    if (!src.fork && src.memory)
        return src.memory + offset;
    unsigned char* raw = compressedScratch.get(n);
    if (!raw) {
        s = kMacMemFullErr;
        return nullptr;
    }
    if (src.readAt(offset, n, raw) != 0) {
        s = kStatusError;
        return nullptr;
    }
    return raw;
}

kvStatus decodeWith(std::int32_t compression, const unsigned char* input, std::int64_t inputSize,
                    unsigned char* output, std::int64_t outputSize, LzwStringTable* table, std::int64_t& produced,
                    std::int64_t room)
{
    produced = 0;
    switch (compression) {
    case kCompressionLzw: return table ? lzwInto(input, inputSize, output, outputSize, *table, produced) : kMacMemFullErr;
    case kCompressionDeflate: return deflateInto(input, inputSize, output, outputSize, produced, room);
    case kCompressionPackBits: return packBitsInto(input, inputSize, output, outputSize, produced);
    default: return kStatusError;
    }
}

// The stored bytes a job copied from the mapping of the file, handed back
// when they reach kGiveBackBytes and when the job ends: the file's pages and
// their copies are resident together only for the few MiB that each running
// job has copied since.
constexpr std::int64_t kGiveBackBytes = std::int64_t(2) << 20;
struct MappedSpan {
    std::int64_t from = std::numeric_limits<std::int64_t>::max(), to = 0;
    void take(std::int64_t offset, std::int64_t n)
    {
        from = std::min(from, offset);
        to = std::max(to, offset + n);
    }
};

// Copies n bytes with stores that go past the caches: the rows of a read far
// larger than the caches, which a copy through them would first read in from
// memory only to write them back. finishPastCache orders them before the
// stores that follow (others may read them once a job has ended). Where the
// processor has AVX2, long runs (the row blocks of strips) go 32 bytes at a
// time: one core then moves about a tenth more. The rows of a tile are too
// short to gain from it: their ends, cut to 32 bytes, cost more.
#ifdef __x86_64__
__attribute__((target("avx2"))) void copyPastCacheAvx2(unsigned char* to, const unsigned char* from, std::size_t n)
{
    std::size_t i = std::min(n, (32 - (reinterpret_cast<std::uintptr_t>(to) & 31)) & 31);
    std::memcpy(to, from, i);
    for (; i + 128 <= n; i += 128) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 32));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 64));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 96));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i), a);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i + 32), b);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i + 64), c);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i + 96), d);
    }
    for (; i + 32 <= n; i += 32)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)));
    std::memcpy(to + i, from + i, n - i);
}
// Asked while the program's statics are made: the processor's features are
// read first.
const bool hasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

inline void copyPastCache(unsigned char* to, const unsigned char* from, std::size_t n)
{
#ifdef __x86_64__
    if (hasAvx2 && n >= 4096) {
        copyPastCacheAvx2(to, from, n);
        return;
    }
#endif
#ifdef __SSE2__
    std::size_t i = std::min(n, (16 - (reinterpret_cast<std::uintptr_t>(to) & 15)) & 15);
    std::memcpy(to, from, i);
    for (; i + 64 <= n; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
    }
    for (; i + 16 <= n; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    std::memcpy(to + i, from + i, n - i);
#else
    std::memcpy(to, from, n);
#endif
}

inline void finishPastCache()
{
#ifdef __SSE2__
    _mm_sfence();
#endif
}

// One tile of a tiled page.
void decodeTile(PagePlan& p, std::int64_t t, const ChunkSource& src, const Window& window, LzwStringTable* table,
                MappedSpan& span)
{
    const std::int64_t tw = p.tw, tl = p.tl;
    const std::int64_t k = t / (p.across * p.down);
    const std::int64_t within = t % (p.across * p.down);
    const std::int64_t row = within / p.across, col = within % p.across;
    const std::int64_t x0 = col * tw, y0 = row * tl;
    const std::int64_t rows = std::min(tl, p.h - y0), cols = std::min(tw, p.w - x0);
    const std::int64_t pixel = p.pixel, rowBytes = p.rowBytes;
    unsigned char* at = p.plane[k] + y0 * rowBytes + x0 * pixel;
    // the rows of the tile on the page that no decoded row reaches are zero
    auto clearFrom = [&](std::int64_t y) {
        for (; y < rows; ++y)
            std::memset(at + y * rowBytes, 0, std::size_t(cols * pixel));
    };
    const std::uint64_t offset = p.tileOffsets[std::size_t(t)], n = p.tileByteCounts[std::size_t(t)];
    if (offset == 0 || n == 0) {
        clearFrom(0);  // a tile that is not stored stays zero
        return;
    }
    if (!src.inFile(offset, n)) {
        p.failure->note(t, kStatusFileIO);
        clearFrom(0);
        return;
    }
    // Only the rows of the tile that lie on the page are needed (PackBits
    // data must be decoded whole), and never more than the data can give.
    const std::int64_t wanted = (p.compression == kCompressionPackBits ? tl : rows) * tw * pixel;
    const std::int64_t tileBytes = std::min<std::int64_t>(wanted, std::int64_t(n) * maxExpansion(p.compression));
    if (const unsigned char* stored = src.inMemory(); stored && !p.compressed && !p.floatingPoint) {
        // Stored rows are copied once, straight into their place on the page,
        // each cut where the page ends, and put into host order there: the
        // rows the stored bytes hold whole (up to the page's edge), the others
        // zero.
        const std::int64_t held = tileBytes / pixel;
        const std::int64_t filled = held >= cols ? std::min(rows, (held - cols) / tw + 1) : 0;
        const unsigned char* from = stored + offset;
        const bool fix = p.swap || p.horizontal;
        for (std::int64_t y = 0; y < filled; ++y) {
            unsigned char* row = at + y * rowBytes;
            if (p.pastCache && !fix) {
                copyPastCache(row, from + y * tw * pixel, std::size_t(cols * pixel));
                continue;
            }
            std::memcpy(row, from + y * tw * pixel, std::size_t(cols * pixel));
            if (fix)
                fixRows(row, cols, 1, pixel / p.b, p.b, p.swap, p.horizontal, false);
        }
        if (p.pastCache && !fix)
            finishPastCache();
        if (src.mapped)
            span.take(std::int64_t(offset), std::int64_t(n));
        clearFrom(filled);
        return;
    }
    // room for the whole tile, where an edge tile's data may decode to more than its wanted rows
    const std::int64_t whole = tl * tw * pixel;
    const std::int64_t room = p.compression == kCompressionDeflate && whole <= Scratch::kKeep
                                  ? std::max(whole, tileBytes) : tileBytes;
    unsigned char* decoded = tileScratch.get(room);
    if (!decoded) {
        p.failure->note(t, kMacMemFullErr);
        clearFrom(0);
        return;
    }
    std::int64_t produced = 0;
    if (!p.compressed) {
        produced = std::min<std::int64_t>(std::int64_t(n), tileBytes);
        if (src.readAt(std::int64_t(offset), produced, decoded) != 0) {
            p.failure->note(t, kStatusError);
            clearFrom(0);
            return;
        }
    } else {
        kvStatus s = 0;
        const unsigned char* raw = storedBytes(src, window, std::int64_t(offset), std::int64_t(n), s);
        if (!raw) {
            p.failure->note(t, s);
            clearFrom(0);
            return;
        }
        s = decodeWith(p.compression, raw, std::int64_t(n), decoded, tileBytes, table, produced, room);
        if (s != 0)
            p.failure->note(t, s);
    }
    std::memset(decoded + produced, 0, std::size_t(tileBytes - produced));
    // the predictor starts again on every row of a tile
    fixRows(decoded, tw, tileBytes / (tw * pixel), pixel / p.b, p.b, p.swap, p.horizontal, p.floatingPoint);
    std::int64_t y = 0;
    for (; y < rows && (y * tw + cols) * pixel <= tileBytes; ++y)
        std::memcpy(at + y * rowBytes, decoded + y * tw * pixel, std::size_t(cols * pixel));
    clearFrom(y);
}

// One strip slot of a compressed page. Each strip goes to its own rows, so a
// short strip never moves the next; the rows of strips the file does not hold
// are zero.
void decodeStrip(PagePlan& p, std::int64_t i, const ChunkSource& src, const Window& window, LzwStringTable* table)
{
    const std::int64_t k = i / p.stripsPerPlane;
    const std::int64_t row0 = (i % p.stripsPerPlane) * p.rps;
    const std::int64_t rows = std::min(p.rps, p.h - row0);
    unsigned char* out = p.plane[k] + row0 * p.rowBytes;
    const std::int64_t expected = rows * p.rowBytes;
    const std::int64_t o = i < p.strips ? p.stripOffsets[std::size_t(i)] : 0;
    const std::int64_t n = i < p.strips ? p.stripByteCounts[std::size_t(i)] : 0;
    if (o <= 0 || n <= 0) {
        std::memset(out, 0, std::size_t(expected));
        return;
    }
    kvStatus s = 0;
    const unsigned char* raw = nullptr;
    std::int64_t produced = 0;
    if (!src.inFile(std::uint64_t(o), std::uint64_t(n)))
        s = kStatusFileIO;
    else if ((raw = storedBytes(src, window, o, n, s)))
        s = decodeWith(p.compression, raw, n, out, expected, table, produced, 0);
    if (s != 0) {
        p.failure->note(i, s);
        return;
    }
    std::memset(out + produced, 0, std::size_t(expected - produced));
    fixRows(out, p.w, rows, p.samplesPerRowPixel, p.b, p.swap, p.horizontal, p.floatingPoint);
}

// One block of rows of an uncompressed page: read from the pieces that hold
// them, zero behind the last, put into host order and the predictor undone.
void readRowBlock(PagePlan& p, std::int64_t block, const ChunkSource& src, MappedSpan& span)
{
    // From a mapping of the file the rows are copied once, and past the
    // caches in a large read when they need no fixing afterwards.
    const bool fix = p.swap || p.horizontal || p.floatingPoint;
    unsigned char* target = p.plane[0];
    const std::int64_t r0 = block * p.blockRows;
    const std::int64_t r1 = std::min(p.totalRows, r0 + p.blockRows);
    const std::int64_t a = r0 * p.rowBytes, z = r1 * p.rowBytes;
    auto first = std::upper_bound(p.pieces.begin(), p.pieces.end(), a,
                                  [](std::int64_t v, const PagePlan::Piece& q) { return v < q.at; });
    if (first != p.pieces.begin())
        --first;
    for (auto it = first; it != p.pieces.end() && it->at < z; ++it) {
        const std::int64_t from = std::max(a, it->at), to = std::min(z, it->at + it->n);
        if (from >= to)
            continue;
        const std::int64_t at = it->offset + (from - it->at);
        if (src.mapped) {
            if (p.pastCache && !fix)
                copyPastCache(target + from, src.mapped + at, std::size_t(to - from));
            else
                std::memcpy(target + from, src.mapped + at, std::size_t(to - from));
            span.take(at, to - from);
        } else if (src.readAt(at, to - from, target + from) != 0) {
            p.failure->note(std::int64_t(it - p.pieces.begin()), kStatusFileIO);
        }
    }
    if (src.mapped && p.pastCache && !fix)
        finishPastCache();
    if (p.end < z) {
        const std::int64_t from = std::max(a, p.end);
        std::memset(target + from, 0, std::size_t(z - from));
    }
    fixRows(target + a, p.w, r1 - r0, p.samplesPerRowPixel, p.b, p.swap, p.horizontal, p.floatingPoint);
}

void decodeUnit(PagePlan& p, std::int64_t unit, const ChunkSource& src, const Window& window, LzwStringTable* table,
                MappedSpan& span)
{
    if (p.tiled)
        decodeTile(p, unit, src, window, table, span);
    else if (p.compressed)
        decodeStrip(p, unit, src, window, table);
    else
        readRowBlock(p, unit, src, span);
}

// Where unit k of a page is stored; false for one that is not stored or lies
// outside the file.
bool storedUnit(const PagePlan& p, std::int64_t k, const ChunkSource& src, std::int64_t& offset, std::int64_t& n)
{
    if (p.tiled) {
        offset = std::int64_t(p.tileOffsets[std::size_t(k)]);
        n = std::int64_t(p.tileByteCounts[std::size_t(k)]);
        if (p.tileOffsets[std::size_t(k)] > std::uint64_t(src.fileSize) ||
            p.tileByteCounts[std::size_t(k)] > std::uint64_t(src.fileSize))
            return false;
    } else if (k < p.strips) {
        offset = p.stripOffsets[std::size_t(k)];
        n = p.stripByteCounts[std::size_t(k)];
    } else {
        return false;
    }
    return offset > 0 && n > 0 && src.inFile(std::uint64_t(offset), std::uint64_t(n));
}

// The window of the compressed units k..last of a page read from the file:
// from unit k on, as long as each next unit starts where the one before it
// ends (or a little after) and the run stays within kWindowBytes. Empty for a
// unit alone, or when the read fails (each unit is then read by itself and
// its failure noted as before).
constexpr std::int64_t kWindowBytes = std::int64_t(4) << 20;
Window readWindow(const PagePlan& p, std::int64_t k, std::int64_t last, const ChunkSource& src)
{
    Window w;
    if (!p.compressed || (!src.fork && !src.positioned))
        return w;
    std::int64_t from = 0, n = 0;
    if (!storedUnit(p, k, src, from, n) || n >= kWindowBytes)
        return w;
    std::int64_t to = from + n, units = 1;
    for (std::int64_t j = k + 1; j <= last; ++j) {
        std::int64_t o = 0, m = 0;
        if (!storedUnit(p, j, src, o, m) || o < to || o - to > 4096 || o + m - from > kWindowBytes)
            break;
        to = o + m;
        ++units;
    }
    if (units < 2)
        return w;
    unsigned char* bytes = windowScratch.get(to - from);
    if (!bytes || src.readAt(from, to - from, bytes) != 0)
        return w;
    w.bytes = bytes;
    w.from = from;
    w.to = to;
    return w;
}

// The planes of a page that is not read (it failed, or a page before it did).
void clearPlanes(PagePlan& p)
{
    if (p.direct)
        for (std::int64_t k = 0; k < p.planesKept; ++k)
            std::memset(p.plane[k], 0, std::size_t(p.planeBytes));
}

// Splits a decoded page buffer into the destinations.
void splitPage(PagePlan& p, int workers)
{
    unsigned char* pb = p.pageBuffer.data();
    if (p.direct || p.spp == 1)
        return;  // no destination
    if (!p.planar) {
        if (p.spp == 3 || p.spp == 4) {
            const std::int64_t pixels = p.w * p.h;
            const std::int64_t chunks = std::min<std::int64_t>(workers, pixels);
            const std::int64_t per = (pixels + chunks - 1) / chunks;
            const std::int64_t stride = p.B, b = p.b;
            kv::dispatch::parallelFor(std::size_t(chunks), [&](std::size_t c) {
                const std::int64_t from = std::int64_t(c) * per, to = std::min(pixels, from + per);
                for (int k = 0; k < 3; ++k) {
                    unsigned char* d = p.dst[k];
                    if (!d)
                        continue;
                    if (b == 1) {
                        for (std::int64_t i = from; i < to; ++i)
                            d[i] = pb[i * stride + k];
                    } else {
                        // wider samples (16-bit, 32-bit and float) at their own width
                        for (std::int64_t i = from; i < to; ++i)
                            std::memcpy(d + b * i, pb + i * stride + b * k, std::size_t(b));
                    }
                }
            });
        }
    } else {
        for (std::int64_t k = 0; k < 3 && k < p.spp; ++k)
            if (p.dst[k])
                std::memcpy(p.dst[k], pb + k * p.planeBytes, std::size_t(p.planeBytes));
    }
}

// The decoded bytes of the pages one parallel loop takes at most: enough
// pages that every worker has work across them, few enough that the page
// buffers of pages with interleaved samples stay small.
constexpr std::int64_t kBatchBytes = std::int64_t(256) << 20;
// A batch of at least this many bytes is larger than any last-level cache.
constexpr std::int64_t kPastCacheBytes = std::int64_t(64) << 20;

} // namespace

kvStatus Tiff::planPage(std::int64_t pageIndex, void* const dstv[3], PagePlan& p)
{
    kvStatus status = makeCurrent(pageIndex);
    if (status != 0)
        return status;
    const Stack page = pages[pageIndex];
    const std::int64_t w = page.width, h = page.height;
    for (int k = 0; k < 3; ++k)
        p.dst[k] = static_cast<unsigned char*>(dstv[k]);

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
    p.w = w;
    p.h = h;
    if (w <= 0 || h <= 0)
        return 0;  // nothing to decode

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
    p.compression = compression;
    p.spp = spp;
    p.B = B;
    p.b = b;
    p.planar = planar;
    p.planesKept = planesKept;
    p.planeBytes = planeBytes;
    p.pageBytes = pageBytes;
    p.swap = !nativeByteOrder && !floatingPointPredictor;
    p.tiled = tileWidth != 0 && tileLength != 0;
    p.compressed = compression != kCompressionNone;
    p.horizontal = horizontalPredictor != 0;
    p.floatingPoint = floatingPointPredictor != 0;
    auto inFile = [&](std::uint64_t offset, std::uint64_t n) {
        return offset <= std::uint64_t(fileSize) && n <= std::uint64_t(fileSize) - offset;
    };

    // Where the decoded sample planes go: straight into the destinations
    // when each stored plane has one of its own, else into a page buffer that
    // is split into them afterwards. Every byte of it is written (decoded, or
    // zero where the file holds nothing), so it is not cleared first.
    const bool tiledOrCompressed = p.tiled || p.compressed;
    p.direct = tiledOrCompressed ? (planar ? p.dst[0] && p.dst[1] && (planesKept < 3 || p.dst[2]) : spp == 1 && p.dst[0])
                                 : spp == 1 && p.dst[0];
    if (p.direct) {
        for (std::int64_t k = 0; k < planesKept; ++k)
            p.plane[k] = p.dst[k];
    } else {
        status = p.pageBuffer.allocate(pageBytes, false);
        if (status != 0)
            return status;
        for (std::int64_t k = 0; k < planesKept; ++k)
            p.plane[k] = p.pageBuffer.data() + k * planeBytes;
    }
    // rows as stored: of one sample in planar pages, of whole pixels else
    p.rowBytes = planar ? w * b : w * B;
    p.samplesPerRowPixel = planar ? 1 : B / b;

    if (p.tiled) {
        p.tw = tileWidth;
        p.tl = tileLength;
        p.across = (w + p.tw - 1) / p.tw;
        p.down = (h + p.tl - 1) / p.tl;
        p.pixel = planar ? b : B;  // bytes of one pixel inside a tile
        const std::int64_t tiles = p.across * p.down * planesKept;
        if (tileOffsets.count() < tiles || tileByteCounts.count() < tiles)
            return damaged();
        p.tileOffsets.assign(tileOffsets.data(), tileOffsets.data() + tiles);
        p.tileByteCounts.assign(tileByteCounts.data(), tileByteCounts.data() + tiles);
        p.units = tiles;
    } else if (p.compressed) {
        p.rps = std::clamp<std::int64_t>(rowsPerStrip, 1, h);
        p.stripsPerPlane = (h + p.rps - 1) / p.rps;
        const std::int64_t slots = p.stripsPerPlane * planesKept;
        p.strips = std::min<std::int64_t>(stripOffsets.count(), slots);
        p.stripOffsets.resize(std::size_t(p.strips));
        p.stripByteCounts.resize(std::size_t(p.strips));
        for (std::int64_t i = 0; i < p.strips; ++i) {
            p.stripOffsets[std::size_t(i)] = stripOffsets[i];
            p.stripByteCounts[std::size_t(i)] = stripByteCounts[i];
        }
        p.units = slots;
    } else {
        // Uncompressed strips follow one another in the page, whatever their
        // rows: strip after strip, each cut where the page ends, and zero
        // behind the last. Their places are worked out in order (a strip
        // outside the file ends the page there), then the page is read in
        // blocks of rows, each block put into host order and its predictor
        // undone.
        if (stripOffsets.count() == 0) {
            // no strip offsets: the page's pixels from its first strip offset on
            if (!inFile(std::uint64_t(page.firstStripOffset), std::uint64_t(pageBytes)))
                return kStatusFileIO;
            p.pieces.push_back({page.firstStripOffset, 0, pageBytes});
            p.end = pageBytes;
        } else {
            for (std::int64_t i = 0; i < stripOffsets.count() && p.end < pageBytes; ++i) {
                const std::int64_t o = stripOffsets[i];
                std::int64_t n = stripByteCounts[i];
                if (o <= 0 || n <= 0)
                    continue;
                n = std::min(n, pageBytes - p.end);
                if (!inFile(std::uint64_t(o), std::uint64_t(n)))
                    return kStatusFileIO;
                if (!source_.inMemory && kv::cancelRequested())
                    return kStatusCancelled;
                p.pieces.push_back({o, p.end, n});
                p.end += n;
            }
        }
        p.totalRows = pageBytes / p.rowBytes;
        p.blockRows = std::max<std::int64_t>(1, (std::int64_t(1) << 18) / p.rowBytes);
        p.units = (p.totalRows + p.blockRows - 1) / p.blockRows;
        p.failure = std::make_unique<FirstFailure>(std::int64_t(p.pieces.size()));
        return 0;
    }
    p.failure = std::make_unique<FirstFailure>(p.units);
    return 0;
}

kvStatus Tiff::readStrips(std::int64_t pageIndex, void* dst0, void* dst1, void* dst2)
{
    const PageRead read{pageIndex, {dst0, dst1, dst2}};
    return readPages(&read, 1, nullptr);
}

kvStatus Tiff::readPages(const PageRead* reads, std::int64_t count, std::int64_t* failed)
{
    if (failed)
        *failed = -1;
    if (count <= 0)
        return 0;
    // Strips and tiles are read with positioned reads, from several threads at
    // once: on the file's descriptor, or for an image in memory on a second
    // descriptor of its file (or, uncompressed single-sample strips, from the memory).
    Fork second;
    ChunkSource fileSource, memorySource;
    fileSource.fileSize = memorySource.fileSize = size();
    memorySource.memory = source_.memory;
    if (source_.positioned)
        fileSource.positioned = source_.positioned;
    else if (!source_.inMemory)
        fileSource.fork = &source_.fork;
    const int workers = processorCount();
    // Stored (uncompressed) tiles and strips of a file are copied from a
    // mapping of it straight into their rows, one copy of each byte; the
    // pages of the mapping a job has copied are handed back (see MappedSpan).
    // A page of the mapping that cannot be read reads as zeros (see
    // kv::MappedFile): a batch that met one, or whose file changed meanwhile,
    // is read again through the descriptor, as without the mapping.
    kv::MappedFile mapping;
    bool mappingTried = false;

    // The plans of the pages from `from` on, in order, until they hold enough
    // bytes or a page cannot be planned (its status is kept with them).
    struct Planned {
        std::vector<std::unique_ptr<PagePlan>> plans;
        std::int64_t bytes = 0, to = 0;
        kvStatus status = 0;
    };
    auto planFrom = [&](std::int64_t from, Planned& b) {
        b.plans.clear();
        b.bytes = 0;
        b.to = from;
        b.status = 0;
        while (b.to < count && (b.plans.empty() || b.bytes < kBatchBytes)) {
            auto p = std::make_unique<PagePlan>();
            b.status = planPage(reads[b.to].page, reads[b.to].dst, *p);
            if (b.status != 0)
                break;
            b.bytes += p->pageBytes;
            b.plans.push_back(std::move(p));
            ++b.to;
        }
    };
    // The next batch is planned on the calling thread while the workers decode
    // the one before it (when that one holds no page buffers, so that those of
    // one batch at most exist at a time); it is used only once that one has
    // been read whole.
    Planned current, ahead;
    bool planned = false;
    const std::thread::id caller = std::this_thread::get_id();

    std::int64_t next = 0;
    while (next < count) {
        if (planned)
            std::swap(current, ahead);
        else
            planFrom(next, current);
        planned = false;
        std::vector<std::unique_ptr<PagePlan>>& batch = current.plans;
        std::int64_t bytes = current.bytes, plannedTo = current.to;
        kvStatus planStatus = current.status;
        // Tiles and compressed strips of an image in memory are read on a
        // second descriptor of its file; a batch ends before the first page
        // that needs it when it cannot be opened.
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const PagePlan& p = *batch[i];
            if (source_.inMemory && !path_.empty() && (p.tiled || p.compressed || p.spp > 1) && !second.isOpen()) {
                fileSource.fork = &second;
                if (second.open(path_) != 0) {
                    for (std::size_t j = i; j < batch.size(); ++j)
                        bytes -= batch[j]->pageBytes;
                    batch.resize(i);
                    plannedTo = next + std::int64_t(i);
                    planStatus = kStatusError;
                    break;
                }
            }
        }
        // The pages of a batch larger than any last-level cache are not read
        // again from the cache: their stored tiles go past it.
        for (const auto& plan : batch)
            plan->pastCache = bytes >= kPastCacheBytes;
        // Uncompressed strips of an image in memory come from the memory.
        auto sourceOf = [&](const PagePlan& p) -> const ChunkSource& {
            return source_.inMemory && !(second.isOpen() && (p.tiled || p.compressed)) ? memorySource : fileSource;
        };
        if (!mappingTried && fileSource.fork) {
            for (const auto& plan : batch)
                if (!plan->compressed && &sourceOf(*plan) == &fileSource) {
                    mappingTried = true;
                    break;
                }
            if (mappingTried && mapping.open(fileSource.fork->descriptor(), std::numeric_limits<std::int64_t>::max()) == 0 &&
                std::int64_t(mapping.size()) >= fileSource.fileSize && mapping.data())
                fileSource.mapped = mapping.data();
        }

        // The units of every page of the batch, one after the other, as jobs of
        // neighbouring units: one job per worker for a single page, sixteen
        // per worker when pages share the loop, so that the workers that finish
        // first take the last jobs over and none waits long for the slowest.
        std::vector<std::int64_t> firstUnit(batch.size() + 1, 0);
        for (std::size_t i = 0; i < batch.size(); ++i)
            firstUnit[i + 1] = firstUnit[i] + batch[i]->units;
        const std::int64_t units = firstUnit.back();
        const auto decodeBatch = [&] {
            const std::int64_t per = unitsPerJob(units, batch.size() > 1 ? 16 * std::int64_t(workers) : workers);
            kv::dispatch::parallelFor(std::size_t((units + per - 1) / per), [&](std::size_t job) {
                const std::int64_t from = std::int64_t(job) * per, to = std::min(units, from + per);
                std::size_t i = std::size_t(std::upper_bound(firstUnit.begin(), firstUnit.end(), from) - firstUnit.begin()) - 1;
                LzwStringTable* table = nullptr;
                Window window;
                std::size_t windowPage = batch.size();
                MappedSpan span;
                for (std::int64_t u = from; u < to; ++u) {
                    while (u >= firstUnit[i + 1])
                        ++i;
                    PagePlan& p = *batch[i];
                    if (p.compression == kCompressionLzw && !table)
                        table = threadLzwTable();
                    const ChunkSource& src = sourceOf(p);
                    const std::int64_t k = u - firstUnit[i];
                    std::int64_t o = 0, n = 0;
                    if (windowPage != i || !storedUnit(p, k, src, o, n) || !window.at(o, n)) {
                        // the job's units of this page from k on
                        window = readWindow(p, k, std::min(to, firstUnit[i + 1]) - 1 - firstUnit[i], src);
                        windowPage = i;
                    }
                    decodeUnit(p, k, src, window, table, span);
                    if (span.to - span.from >= kGiveBackBytes) {
                        mapping.giveBack(mapping.data() + span.from, std::size_t(span.to - span.from));
                        span = MappedSpan();
                    }
                }
                if (span.to > span.from)
                    mapping.giveBack(mapping.data() + span.from, std::size_t(span.to - span.from));
                compressedScratch.releaseOversize();
                tileScratch.releaseOversize();
                windowScratch.releaseOversize();
            });
        };
        const bool planNext = planStatus == 0 && plannedTo < count &&
                              std::all_of(batch.begin(), batch.end(), [](const auto& p) { return !p->pageBuffer.data(); });
        if (units > 0 && planNext) {
            // Two jobs: the calling thread's plans the next batch (directories
            // are read through the file's one position), the other decodes.
            std::atomic<bool> planning{false}, decoding{false};
            kv::dispatch::parallelFor(2, [&](std::size_t) {
                if (std::this_thread::get_id() == caller && !planning.exchange(true)) {
                    planFrom(plannedTo, ahead);
                    planned = true;
                } else if (!decoding.exchange(true)) {
                    decodeBatch();
                }
            });
        } else if (units > 0) {
            decodeBatch();
        }
        if (units > 0) {
            if (fileSource.mapped && mapping.failed()) {
                fileSource.mapped = nullptr;
                mapping.close();
                for (const auto& plan : batch)
                    if (plan->failure)
                        plan->failure->reset();
                decodeBatch();
            }
        }

        // The pages in order: the first that failed ends the read, and the
        // pages decoded behind it are cleared, as if never read.
        for (std::size_t i = 0; i < batch.size(); ++i) {
            PagePlan& p = *batch[i];
            const kvStatus s = p.failure ? p.failure->status() : 0;
            if (s != 0) {
                for (std::size_t j = i; j < batch.size(); ++j)
                    clearPlanes(*batch[j]);
                if (failed)
                    *failed = next + std::int64_t(i);
                return s;
            }
            splitPage(p, workers);
        }
        next = plannedTo;
        if (planStatus != 0) {
            if (failed)
                *failed = next;
            return planStatus;
        }
    }
    return 0;
}

} // namespace kv_tiff
