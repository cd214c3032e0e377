// Pixels of a TIFF page: strips and tiles read with positioned reads on a
// second descriptor, decoded (LZW, Deflate, PackBits), split into sample
// planes, put into host byte order and the predictor undone.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include <zlib.h>

#include "containers/LzwStringTable.h"
#include "formats/kv_tiff.h"
#include "platform/dispatch.h"
#include "platform/byteOrder.h"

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

kvStatus Tiff::lzwDecode(const unsigned char* input, std::int64_t inputSize, unsigned char* output,
                         std::int64_t outputSize, LzwStringTable& t)
{
    if (outputSize <= 0)
        return 0;
    if (outputSize > INT32_MAX)
        return kStatusError;
    t.reset(output, std::int32_t(outputSize));
    if (!t.strings.data())
        return kMacMemFullErr;
    std::int64_t storeUsed = 256;
    const std::int64_t totalBits = inputSize * 8;
    std::int64_t bitPos = 0;
    int width = 9;
    int next = 258;
    int old = -1;
    // Old-style LZW (written by early libtiff): codes least significant bit
    // first, the code width growing one code later. Its first code, Clear,
    // shows it: byte 0 is 0 and the low bit of byte 1 is set.
    const bool oldStyle = inputSize >= 2 && input[0] == 0 && (input[1] & 1);
    const int early = oldStyle ? 0 : 1;
    auto getCode = [&](int& code) {
        if (bitPos + width > totalBits)
            return false;
        if (oldStyle) {
            std::uint32_t v = 0;
            std::int64_t byte = bitPos >> 3;
            for (int k = 2; k >= 0; --k)
                v = (v << 8) | (byte + k < inputSize ? input[byte + k] : 0);
            code = int((v >> (bitPos & 7)) & ((1u << width) - 1));
            bitPos += width;
            return true;
        }
        std::uint32_t v = 0;
        std::int64_t byte = bitPos >> 3;
        int shift = int(bitPos & 7);
        // up to 12 bits spread over at most 3 bytes
        for (int k = 0; k < 3; ++k)
            v = (v << 8) | (byte + k < inputSize ? input[byte + k] : 0);
        code = int((v >> (24 - shift - width)) & ((1u << width) - 1));
        bitPos += width;
        return true;
    };
    auto emit = [&](std::int32_t off, std::int32_t len) {
        std::int64_t room = t.capacity - t.produced;
        std::int64_t n = std::min<std::int64_t>(len, room);
        std::memcpy(t.out, t.strings.data() + off, std::size_t(n));
        t.out += n;
        t.produced += std::int32_t(n);
        return n == len;
    };
    auto addEntry = [&](int prefix, unsigned char first) {
        if (next >= LzwStringTable::kCodes)
            return oldStyle;  // old-style writers clear late: the entry could never be named
        const std::int32_t len = t.lengths[prefix] + 1;
        if (storeUsed + len > t.strings.count()) {
            std::int64_t grown = t.strings.count() + std::max<std::int64_t>(10000, len);
            if (t.strings.resize(grown, false) != 0)
                return false;
        }
        unsigned char* store = t.strings.data();
        std::memmove(store + storeUsed, store + t.offsets[prefix], std::size_t(len - 1));
        store[storeUsed + len - 1] = first;
        t.offsets[next] = std::int32_t(storeUsed);
        t.lengths[next] = len;
        storeUsed += len;
        ++next;
        if (next == 512 - early)
            width = 10;
        else if (next == 1024 - early)
            width = 11;
        else if (next == 2048 - early)
            width = 12;
        return true;
    };

    int code = 0;
    while (t.produced < t.capacity && getCode(code)) {
        if (code == 257)
            break;
        if (code == 256) {
            next = 258;
            width = 9;
            storeUsed = 256;
            if (!getCode(code) || code == 257)
                break;
            if (code > 255)
                return damaged();
            if (!emit(t.offsets[code], 1))
                break;
            old = code;
            continue;
        }
        if (old < 0) {
            // a stream that does not start with Clear: the first code must be a byte
            if (code > 255)
                return damaged();
            if (!emit(t.offsets[code], 1))
                break;
            old = code;
            continue;
        }
        if (code < next) {
            unsigned char first = t.strings.data()[t.offsets[code]];
            std::int32_t off = t.offsets[code], len = t.lengths[code];
            if (!addEntry(old, first))
                return damaged();
            if (!emit(off, len))
                break;
        } else if (code == next) {
            unsigned char first = t.strings.data()[t.offsets[old]];
            if (!addEntry(old, first))
                return damaged();
            if (!emit(t.offsets[code], t.lengths[code]))
                break;
        } else {
            return damaged();
        }
        old = code;
    }
    return 0;
}

kvStatus Tiff::deflateDecode(const unsigned char* input, std::int64_t inputSize, unsigned char* output,
                             std::int64_t outputSize)
{
    if (outputSize <= 0)
        return 0;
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

kvStatus Tiff::packBitsDecode(const unsigned char* input, std::int64_t inputSize, unsigned char* output,
                              std::int64_t outputSize)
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
    if (message)
        return kStatusMessageStored;
    if (o >= outputSize)
        return 0;
    return errorf("Not enough data for scanline");
}

kvStatus Tiff::decodeChunk(const unsigned char* input, std::int64_t inputSize, unsigned char* output,
                           std::int64_t outputSize, LzwStringTable* table) const
{
    switch (compression) {
    case kCompressionLzw: return lzwDecode(input, inputSize, output, outputSize, *table);
    case kCompressionDeflate: return deflateDecode(input, inputSize, output, outputSize);
    case kCompressionPackBits: return packBitsDecode(input, inputSize, output, outputSize);
    default: return kStatusError;
    }
}

// ---- a page ----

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

    // The second descriptor, for positioned reads of strips and tiles.
    Fork second;
    const bool tiled = tileWidth != 0 && tileLength != 0;
    if (tiled || compression != kCompressionNone || spp > 1) {
        if (path_.empty() || second.open(path_) != 0)
            return kStatusError;
    }
    auto inFile = [&](std::uint64_t offset, std::uint64_t n) {
        return offset <= std::uint64_t(fileSize) && n <= std::uint64_t(fileSize) - offset;
    };

    heapT<unsigned char> pageBuffer;
    auto allocatePage = [&]() -> kvStatus { return pageBuffer.allocate(pageBytes, true); };

    if (tiled) {
        status = allocatePage();
        if (status != 0)
            return status;
        const std::int64_t tw = tileWidth, tl = tileLength;
        const std::int64_t across = (w + tw - 1) / tw, down = (h + tl - 1) / tl;
        const std::int64_t planesStored = planesKept;
        const std::int64_t pixel = planar ? b : B;  // bytes of one pixel inside a tile
        const std::int64_t tiles = across * down * planesStored;
        if (tileOffsets.count() < tiles || tileByteCounts.count() < tiles)
            return damaged();
        std::atomic<kvStatus> shared{0};
        unsigned char* pb = pageBuffer.data();
        kv::dispatch::parallelFor(std::size_t(tiles), [&](std::size_t ti) {
            const std::int64_t t = std::int64_t(ti);
            const std::int64_t plane = t / (across * down);
            const std::int64_t within = t % (across * down);
            const std::int64_t row = within / across, col = within % across;
            const std::int64_t x0 = col * tw, y0 = row * tl;
            const std::int64_t rows = std::min(tl, h - y0), cols = std::min(tw, w - x0);
            const std::uint64_t offset = tileOffsets[t], n = tileByteCounts[t];
            if (offset == 0 || n == 0)
                return;  // a tile that is not stored stays zero
            if (!inFile(offset, n)) {
                shared = kStatusFileIO;
                return;
            }
            // Only the rows of the tile that lie on the page are needed (PackBits
            // data must be decoded whole), and never more than the data can give.
            const std::int64_t wanted = (compression == kCompressionPackBits ? tl : rows) * tw * pixel;
            const std::int64_t tileBytes = std::min<std::int64_t>(wanted, std::int64_t(n) * maxExpansion(compression));
            heapT<unsigned char> raw;
            heapT<unsigned char> decoded;
            if (raw.allocate(std::int64_t(n), false) != 0 || decoded.allocate(tileBytes, true) != 0) {
                shared = kMacMemFullErr;
                return;
            }
            if (second.readAt(std::int64_t(offset), std::int64_t(n), raw.data()) != 0) {
                shared = kStatusError;
                return;
            }
            if (compression == kCompressionNone) {
                std::memcpy(decoded.data(), raw.data(), std::size_t(std::min<std::int64_t>(n, tileBytes)));
            } else {
                LzwStringTable* table = nullptr;
                std::unique_ptr<LzwStringTable> own;
                if (compression == kCompressionLzw) {
                    own = std::make_unique<LzwStringTable>();
                    table = own.get();
                }
                kvStatus s = decodeChunk(raw.data(), std::int64_t(n), decoded.data(), tileBytes, table);
                if (s != 0)
                    shared = s;
            }
            // the predictor starts again on every row of a tile
            fixRows(decoded.data(), tw, tileBytes / (tw * pixel), pixel / b, b, swap, horizontalPredictor,
                    floatingPointPredictor);
            unsigned char* base = planar ? pb + plane * planeBytes : pb;
            const std::int64_t pageRow = w * pixel;
            for (std::int64_t y = 0; y < rows && (y * tw + cols) * pixel <= tileBytes; ++y)
                std::memcpy(base + (y0 + y) * pageRow + x0 * pixel, decoded.data() + y * tw * pixel,
                            std::size_t(cols * pixel));
        });
        status = shared;
    } else if (compression != kCompressionNone) {
        status = allocatePage();
        if (status != 0)
            return status;
        const std::int64_t rps = std::clamp<std::int64_t>(rowsPerStrip, 1, h);
        const std::int64_t stripsPerPlane = (h + rps - 1) / rps;
        const std::int64_t rowBytes = planar ? w * b : w * B;
        // Strips decode in parallel, in groups that each keep one string table
        // and one input buffer; the status is the one of the first strip that failed.
        const std::int64_t strips = std::min<std::int64_t>(stripOffsets.count(), stripsPerPlane * planesKept);
        const std::int64_t groups = std::max<std::int64_t>(1, std::min<std::int64_t>(strips, 4 * processorCount()));
        const std::int64_t perGroup = (strips + groups - 1) / groups;
        std::vector<kvStatus> failed(std::size_t(groups), 0);
        std::vector<std::int64_t> failedAt(std::size_t(groups), strips);
        unsigned char* pb = pageBuffer.data();
        kv::dispatch::parallelFor(std::size_t(groups), [&](std::size_t g) {
            heapT<unsigned char> raw;
            std::unique_ptr<LzwStringTable> table;
            if (compression == kCompressionLzw)
                table = std::make_unique<LzwStringTable>();
            const std::int64_t from = std::int64_t(g) * perGroup, to = std::min(strips, from + perGroup);
            for (std::int64_t i = from; i < to; ++i) {
                const std::int64_t o = stripOffsets[i], n = stripByteCounts[i];
                if (o <= 0 || n <= 0)
                    continue;
                // Each strip goes to its own rows, so a short strip never moves the next.
                const std::int64_t plane = i / stripsPerPlane;
                const std::int64_t row0 = (i % stripsPerPlane) * rps;
                const std::int64_t rows = std::min(rps, h - row0);
                const std::int64_t p = plane * planeBytes + row0 * rowBytes;
                const std::int64_t expected = std::min(pageBytes - p, rows * rowBytes);
                kvStatus s = 0;
                if (!inFile(std::uint64_t(o), std::uint64_t(n)))
                    s = kStatusFileIO;
                else if (n > raw.count() && raw.allocate(n, false) != 0)
                    s = kMacMemFullErr;
                else if (second.readAt(o, n, raw.data()) != 0)
                    s = kStatusError;
                else
                    s = decodeChunk(raw.data(), n, pb + p, expected, table.get());
                if (s != 0) {
                    failed[g] = s;
                    failedAt[g] = i;
                    return;
                }
            }
        });
        std::int64_t first = strips;
        for (std::int64_t g = 0; g < groups; ++g)
            if (failed[std::size_t(g)] != 0 && failedAt[std::size_t(g)] < first) {
                first = failedAt[std::size_t(g)];
                status = failed[std::size_t(g)];
            }
    } else if (stripOffsets.count() > 0) {
        // With one sample a pixel the strips go straight into the destination.
        const bool direct = spp == 1 && dst[0];
        if (!direct && (status = allocatePage()) != 0)
            return status;
        unsigned char* target = direct ? dst[0] : pageBuffer.data();
        std::int64_t p = 0;
        for (std::int64_t i = 0; i < stripOffsets.count() && status == 0 && p < pageBytes; ++i) {
            const std::int64_t o = stripOffsets[i];
            std::int64_t n = stripByteCounts[i];
            if (o <= 0 || n <= 0)
                continue;
            n = std::min(n, pageBytes - p);
            if (!inFile(std::uint64_t(o), std::uint64_t(n))) {
                status = kStatusFileIO;
                break;
            }
            status = position(o);
            if (status == 0)
                status = read(n, target + p);
            p += n;
        }
        if (status != 0)
            return status;
        if (direct) {
            // rows the strips do not reach are zero, as in a page buffer
            std::memset(target + p, 0, std::size_t(pageBytes - p));
            fixRows(target, w, h, 1, b, swap, horizontalPredictor, floatingPointPredictor);
            return 0;
        }
    }
    if (status != 0)
        return status;

    // Stored rows of strips: host byte order and the predictor undone in place.
    auto fixPage = [&](unsigned char* p) {
        if (tiled)
            return;
        if (planar)
            for (std::int64_t k = 0; k < planesKept; ++k)
                fixRows(p + k * planeBytes, w, h, 1, b, swap, horizontalPredictor, floatingPointPredictor);
        else
            fixRows(p, w, h, B / b, b, swap, horizontalPredictor, floatingPointPredictor);
    };
    if (spp == 1) {
        if (!dst[0])
            return 0;
        if (pageBuffer.data()) {
            fixPage(pageBuffer.data());
            std::memcpy(dst[0], pageBuffer.data(), std::size_t(planeBytes));
        } else {
            if (!inFile(std::uint64_t(page.firstStripOffset), std::uint64_t(pageBytes)))
                return kStatusFileIO;
            status = position(page.firstStripOffset);
            if (status == 0)
                status = read(planeBytes, dst[0]);
            if (status != 0)
                return status;
            fixRows(dst[0], w, h, 1, b, swap, horizontalPredictor, floatingPointPredictor);
        }
        return 0;
    }

    if (!pageBuffer.data()) {
        status = allocatePage();
        if (status != 0)
            return status;
        if (!inFile(std::uint64_t(page.firstStripOffset), std::uint64_t(pageBytes)))
            return kStatusFileIO;
        if (second.readAt(page.firstStripOffset, pageBytes, pageBuffer.data()) != 0)
            return kStatusError;
    }
    unsigned char* pb = pageBuffer.data();
    fixPage(pb);
    if (!planar) {
        if (spp == 3 || spp == 4) {
            const std::int64_t pixels = w * h;
            const std::int64_t chunks = std::min<std::int64_t>(4 * processorCount(), pixels);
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
