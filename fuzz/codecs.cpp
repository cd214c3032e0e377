// The decoders of coded data on any bytes: TIFF's LZW, Deflate and PackBits
// strips, the 16-bit Huffman coder of image and A/D records, the byte coder
// of FLIM data, and the record decoder of the image data block (16-bit
// Huffman or JPEG records, either byte order). The first byte chooses the
// decoder and its options, the next three give the output size (at most
// 1 MB), the rest is the coded data.
#include <cstring>
#include <vector>

#include "containers/LzwStringTable.h"
#include "formats/kv_tiff.h"
#include "foundation/Huffman16.h"
#include "image/datafile/Huffman8.h"
#include "image/datafile/recordCoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    static Huffman16::State words;
    static Huffman8::State bytes;
    static bool ready = false;
    if (!ready) {
        Huffman16::init(words);
        Huffman8::init(bytes);
        ready = true;
    }
    const std::uint8_t choice = data[0];
    const std::int64_t outputSize =
        (std::int64_t(data[1]) | std::int64_t(data[2]) << 8 | std::int64_t(data[3]) << 16) & 0xFFFFF;
    const std::int64_t n = std::int64_t(size - 4);
    // the coded bytes in memory of their own, aligned for the 16-bit coders
    std::vector<std::uint16_t> coded(std::size_t(n / 2 + 1));
    std::memcpy(coded.data(), data + 4, std::size_t(n));
    const auto* in = reinterpret_cast<const unsigned char*>(coded.data());
    std::vector<std::uint8_t> output(std::size_t(outputSize) + 4);
    switch (choice % 6) {
    case 0: {
        LzwStringTable table;
        kv_tiff::Tiff::lzwDecode(in, n, output.data(), outputSize, table);
        break;
    }
    case 1: kv_tiff::Tiff::deflateDecode(in, n, output.data(), outputSize); break;
    case 2: kv_tiff::Tiff::packBitsDecode(in, n, output.data(), outputSize); break;
    case 3: Huffman16::decode(words, coded.data(), n, outputSize, output.data()); break;
    case 4: Huffman8::decode(bytes, in, n, outputSize, output.data()); break;
    default: {
        const std::uint32_t word = 1u | (choice & 8 ? 0x200u : 0u);
        const int bytesPerPixel = (choice >> 4) % 3 == 0 ? 1 : (choice >> 4) % 3 == 1 ? 2 : 4;
        recordCoding::decode(word, in, n, outputSize, output.data(), (choice & 64) != 0, bytesPerPixel);
        break;
    }
    }
    return 0;
}
