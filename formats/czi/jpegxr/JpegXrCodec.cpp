#include "formats/czi/jpegxr/JpegXrCodec.h"

#include <algorithm>
#include <cstring>
#include <memory>

// libjxr's header defines min and max as macros: it comes last, and they go.
#include <JXRGlue.h>
#undef min
#undef max

namespace jpegxr {

namespace {

const PKPixelFormatGUID* formatOf(int pixelType)
{
    switch (pixelType) {
    case 0: return &GUID_PKPixelFormat8bppGray;
    case 1: return &GUID_PKPixelFormat16bppGray;
    case 2: return &GUID_PKPixelFormat32bppGrayFloat;
    case 3: return &GUID_PKPixelFormat24bppBGR;
    case 4: return &GUID_PKPixelFormat48bppRGB;
    default: return nullptr;
    }
}

// JPEG XR has 16-bit colour only as red, green, blue; the CZI type holds blue first.
void swapRedAndBlue48(std::uint8_t* p, std::size_t pixels)
{
    for (std::size_t i = 0; i < pixels; ++i, p += 6) {
        std::swap(p[0], p[4]);
        std::swap(p[1], p[5]);
    }
}

struct DecoderRelease {
    void operator()(PKImageDecode* d) const
    {
        // a decode that fails half-way leaves its coding context behind
        if (d->WMP.ctxSC) {
            ImageStrDecTerm(d->WMP.ctxSC);
            d->WMP.ctxSC = nullptr;
        }
        d->Release(&d);
    }
};

// A stream that the encoder writes into a growing vector.
struct VectorStream {
    WMPStream stream{};
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;

    VectorStream()
    {
        stream.Close = [](WMPStream** me) -> ERR {
            *me = nullptr;
            return WMP_errSuccess;
        };
        stream.EOS = [](WMPStream* me) -> Bool { return self(me).at >= self(me).bytes.size(); };
        stream.Read = [](WMPStream* me, void* to, std::size_t n) -> ERR {
            VectorStream& s = self(me);
            if (n > s.bytes.size() - std::min(s.at, s.bytes.size()))
                return WMP_errBufferOverflow;
            std::memcpy(to, s.bytes.data() + s.at, n);
            s.at += n;
            return WMP_errSuccess;
        };
        stream.Write = [](WMPStream* me, const void* from, std::size_t n) -> ERR {
            VectorStream& s = self(me);
            if (s.bytes.size() < s.at + n)
                s.bytes.resize(s.at + n);
            std::memcpy(s.bytes.data() + s.at, from, n);
            s.at += n;
            return WMP_errSuccess;
        };
        stream.SetPos = [](WMPStream* me, std::size_t to) -> ERR {
            self(me).at = to;
            return WMP_errSuccess;
        };
        stream.GetPos = [](WMPStream* me, std::size_t* at) -> ERR {
            *at = self(me).at;
            return WMP_errSuccess;
        };
    }
    static VectorStream& self(WMPStream* me) { return *reinterpret_cast<VectorStream*>(me); }
};

} // namespace

int bytesPerPixel(int pixelType)
{
    switch (pixelType) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    case 3: return 3;
    case 4: return 6;
    default: return 0;
    }
}

Result decode(const std::uint8_t* data, std::size_t size, int pixelType, std::int32_t width, std::int32_t height,
              std::vector<std::uint8_t>& pixels)
{
    const PKPixelFormatGUID* format = formatOf(pixelType);
    const int bpp = bytesPerPixel(pixelType);
    if (!format)
        return Result::Unsupported;
    if (width <= 0 || height <= 0 || std::int64_t(width) * bpp > std::int64_t(UINT32_MAX))
        return Result::WrongSize;
    WMPStream* stream = nullptr;
    // the memory stream only reads from the bytes
    if (Failed(CreateWS_Memory(&stream, const_cast<std::uint8_t*>(data), size)))
        return Result::NoMemory;
    PKImageDecode* raw = nullptr;
    if (Failed(PKImageDecode_Create_WMP(&raw))) {
        stream->Close(&stream);
        return Result::NoMemory;
    }
    const std::unique_ptr<PKImageDecode, DecoderRelease> decoder(raw);
    if (Failed(decoder->Initialize(decoder.get(), stream))) {
        stream->Close(&stream);
        return Result::Damaged;
    }
    decoder->fStreamOwner = TRUE;
    // the decoder takes a cut image for a whole one, the missing bytes as zeros
    const WmpDEMisc& parts = decoder->WMP.wmiDEMisc;
    if (std::uint64_t(parts.uImageOffset) + parts.uImageByteCount > size ||
        std::uint64_t(parts.uAlphaOffset) + parts.uAlphaByteCount > size)
        return Result::Damaged;
    PKPixelFormatGUID got{};
    I32 w = 0, h = 0;
    if (Failed(decoder->GetPixelFormat(decoder.get(), &got)) || Failed(decoder->GetSize(decoder.get(), &w, &h)))
        return Result::Damaged;
    if (!IsEqualGUID(got, *format))
        return Result::WrongFormat;
    // a turned image would come out with its width and height exchanged
    const bool turned = decoder->WMP.wmiI.oOrientation >= O_RCW ||
                        (decoder->WMP.fOrientationFromContainer && decoder->WMP.oOrientationFromContainer >= O_RCW);
    if (w != width || h != height || turned)
        return Result::WrongSize;
    const std::size_t stride = std::size_t(width) * std::size_t(bpp);
    try {
        pixels.assign(stride * std::size_t(height), 0);
    } catch (const std::bad_alloc&) {
        return Result::NoMemory;
    }
    const PKRect all{0, 0, width, height};
    if (Failed(decoder->Copy(decoder.get(), &all, pixels.data(), U32(stride))))
        return Result::Damaged;
    // a whole decode ends its coding context itself, leaving the pointer to it:
    // ended again on release, its memory would be freed twice
    decoder->WMP.ctxSC = nullptr;
    if (pixelType == 4)
        swapRedAndBlue48(pixels.data(), std::size_t(width) * std::size_t(height));
    return Result::Ok;
}

std::vector<std::uint8_t> encode(const std::uint8_t* pixels, int pixelType, std::int32_t width, std::int32_t height)
{
    const PKPixelFormatGUID* format = formatOf(pixelType);
    const int bpp = bytesPerPixel(pixelType);
    if (!format || width <= 0 || height <= 0)
        return {};
    const std::size_t stride = std::size_t(width) * std::size_t(bpp);
    std::vector<std::uint8_t> rows(pixels, pixels + stride * std::size_t(height));
    if (pixelType == 4)
        swapRedAndBlue48(rows.data(), std::size_t(width) * std::size_t(height));
    VectorStream out;
    PKImageEncode* encoder = nullptr;
    if (Failed(PKImageEncode_Create_WMP(&encoder)))
        return {};
    CWMIStrCodecParam p{};
    p.cfColorFormat = pixelType == 3 || pixelType == 4 ? YUV_444 : Y_ONLY;
    p.bdBitDepth = BD_LONG;
    p.bfBitstreamFormat = FREQUENCY;
    p.bProgressiveMode = TRUE;
    p.olOverlap = OL_ONE;
    p.sbSubband = SB_ALL;
    p.uiDefaultQPIndex = 1;  // lossless
    bool ok = !Failed(encoder->Initialize(encoder, &out.stream, &p, sizeof p)) &&
              !Failed(encoder->SetPixelFormat(encoder, *format)) && !Failed(encoder->SetSize(encoder, width, height)) &&
              !Failed(encoder->SetResolution(encoder, 96.f, 96.f)) &&
              !Failed(encoder->WritePixels(encoder, U32(height), rows.data(), U32(stride)));
    // releasing the encoder writes the rest of the image
    ok = !Failed(encoder->Release(&encoder)) && ok;
    return ok ? out.bytes : std::vector<std::uint8_t>{};
}

} // namespace jpegxr
