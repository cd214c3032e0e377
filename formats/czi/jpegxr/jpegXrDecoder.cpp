// kd-jpegxr-decoder: decodes the JPEG XR images of CZI sub-blocks for the
// program, which starts it and sends its requests on standard input. A
// request is the word "JXR1", the pixel type, width and height (32-bit) and
// the byte count (64-bit), all little-endian, then the bytes; the answer is
// the result (32-bit, jpegxr::Result), then the pixels when it is Ok. It
// ends at the end of its input. A damaged image can end this program inside
// the decoder; the CZI reader then starts another one.
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/czi/jpegxr/JpegXrCodec.h"
#include "platform/byteOrder.h"
#include "platform/fileIO.h"

namespace {

bool readAll(void* to, std::size_t n)
{
    const kv::ReadResult r = kv::readFully(0, to, std::int64_t(n));
    return r.error == 0 && r.bytes == std::int64_t(n);
}

} // namespace

int main()
{
    std::vector<std::uint8_t> data, pixels;
    for (;;) {
        std::uint8_t head[24];
        if (!readAll(head, sizeof head) || std::memcmp(head, "JXR1", 4) != 0)
            return 0;
        const auto type = std::int32_t(kv::loadLE32(head + 4)), width = std::int32_t(kv::loadLE32(head + 8)),
                   height = std::int32_t(kv::loadLE32(head + 12));
        const std::uint64_t size = kv::loadLE64(head + 16);
        // sub-block data is below 4 GB
        if (size >= (std::uint64_t(1) << 32))
            return 1;
        data.resize(std::size_t(size));
        if (!readAll(data.data(), data.size()))
            return 0;
        const jpegxr::Result result = jpegxr::decode(data.data(), data.size(), type, width, height, pixels);
        std::uint8_t answer[4];
        kv::storeLE32(answer, std::uint32_t(result));
        if (kv::writeFully(1, answer, sizeof answer) != 0 ||
            (result == jpegxr::Result::Ok && kv::writeFully(1, pixels.data(), pixels.size()) != 0))
            return 0;
    }
}
