#include "processing/filterPlane.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/cstring.h"
#include "foundation/stringf.h"
#include "image/document/BioImage.h"
#include "image/lut/LutFormulaParser.h"
#include "processing/edgeDetectionFilters.h"
#include "processing/imageFilterKernels.h"

namespace {

constexpr FilterKindName kindNames[15] = {
    {"smooth filtered", "smooth"},
    {"binning filter [%d x %d]", "binning [%dx%d]"},
    {"more smooth filtered", "more smooth"},
    {"sharpen filtered", "sharpen"},
    {"more sharpen filtered", "more sharpen"},
    {"shadow (west) filtered", "shadow west"},
    {"shadow (northwest) filtered", "shadow northwest"},
    {"shadow (north) filtered", "shadow north"},
    {"median filtered", "median"},
    {"minimum filtered", "minimum"},
    {"maximum filtered", "maximum"},
    {"functin filter [%s]", "function filter"},
    {"smooth %dx%d filtered", "smooth%dx%d"},
    {"edge preserving smoothing", "edge preserve smooth"},
    {"wavelet", "wavelet"},
};

struct Conv {
    Kernel3x3 k;
    std::int32_t divisor;
};

// Kinds 0 and 2 .. 7.
Conv convolution(std::int32_t kind)
{
    switch (kind) {
    case 0:
        return {{{1, 1, 1, 1, 4, 1, 1, 1, 1}}, 12};
    case 2:
        return {{{1, 1, 1, 1, 1, 1, 1, 1, 1}}, 9};
    case 3:
        return {{{-1, -1, -1, -1, 12, -1, -1, -1, -1}}, 4};
    case 4:
        return {{{-1, -1, -1, -1, 9, -1, -1, -1, -1}}, 1};
    case 5:
        return {{{1, 0, -1, 2, 1, -2, 1, 0, -1}}, 1};
    case 6:
        return {{{2, 1, 0, 1, 1, -1, 0, -1, -2}}, 1};
    default:
        return {{{1, 2, 1, 0, 1, 0, -1, -2, -1}}, 1};
    }
}

// Runs f with a pointer of the pixel type's representation; false for a type without kernels.
template <class F>
bool withPixelType(std::int32_t pixelType, F&& f)
{
    switch (pixelType) {
    case 1:
        f(static_cast<std::uint8_t*>(nullptr));
        return true;
    case 2:
    case 4:
    case 5:
        f(static_cast<std::uint16_t*>(nullptr));
        return true;
    case 3:
        f(static_cast<std::int16_t*>(nullptr));
        return true;
    case 6:
        f(static_cast<float*>(nullptr));
        return true;
    case 7:
        f(static_cast<std::int8_t*>(nullptr));
        return true;
    case 8:
        f(static_cast<std::int32_t*>(nullptr));
        return true;
    default:
        return false;
    }
}

int bytesOfType(std::int32_t pixelType)
{
    switch (pixelType) {
    case 1:
    case 7:
        return 1;
    case 6:
    case 8:
        return 4;
    default:
        return 2;
    }
}

std::int32_t intParam(const kv::Value& p, const char* key)
{
    const kv::Value* v = p.find(key);
    return v ? std::int32_t(v->longLongValue()) : 0;
}

}  // namespace

FilterKindName filterKindName(std::int32_t kind)
{
    if (kind < 0 || kind > 14)
        return {"", ""};
    return kindNames[kind];
}

void filterPlane(const FilterPlaneJob& job, int c)
{
    const bool first = job.outputFrame == 0 && c == 0;
    auto name = [&](const std::string& description, const std::string& word) {
        if (!first)
            return;
        if (job.description) {
            job.description->clear();
            job.description->append(description.data(), std::int64_t(description.size()));
        }
        if (job.title)
            *job.title += word;
    };
    if (!job.source || !job.result)
        return;
    const std::int64_t frames = job.source->frameCount();
    const std::int64_t n = std::min<std::int64_t>(job.framesToCombine, frames - job.sourceFrame);
    // The source planes are of the source's type (floats from the buffer); only
    // the edge detectors give a result of another type.
    const std::int32_t sourceType = job.useBuffer ? 6 : job.source->pixelType_();
    const int bpp = bytesOfType(sourceType);

    // The source planes: consecutive frames of channel c, a fixed distance apart.
    const unsigned char* src = nullptr;
    std::int64_t stride = 0;
    std::vector<unsigned char> gathered;
    BioImage::DeformCorrectT::ImgBufT cache;
    if (job.useBuffer) {
        if (!job.buffer)
            return;
        src = job.buffer + job.outputFrame * job.bufferPlaneBytes;
        stride = job.bufferPlaneBytes;
    } else {
        const std::int64_t planeBytes = std::int64_t(job.width) * job.height * bpp;
        stride = job.source->pixelsPerFrame() * job.source->wavelengthCount * bpp;
        src = static_cast<const unsigned char*>(
            job.source->correctedFramePixels(job.sourceFrame, c, 0, -1, c, false, &cache));
        if (!src)
            return;
        // A corrected copy holds one plane only: the frames are then gathered side by side.
        bool contiguous = true;
        for (std::int64_t k = 1; k < n && contiguous; ++k) {
            const void* p = job.source->correctedFramePixels(job.sourceFrame + k, c, 0, -1, c, false, &cache);
            contiguous = p == src + k * stride;
        }
        if (!contiguous) {
            gathered.resize(std::size_t(planeBytes * n));
            for (std::int64_t k = 0; k < n; ++k) {
                const void* p = job.source->correctedFramePixels(job.sourceFrame + k, c, 0, -1, c, false, &cache);
                if (!p)
                    return;
                std::memcpy(gathered.data() + k * planeBytes, p, std::size_t(planeBytes));
            }
            src = gathered.data();
            stride = planeBytes;
        }
    }
    void* dst = job.result->frameData(job.outputFrame, c, 0, -1);
    if (!dst)
        return;
    const std::int32_t kind = job.kind;
    const std::int32_t w = job.width, h = job.height;
    if (kind >= 15 && kind <= 17) {
        edgeDetectionFilter(kind, job.parameters, src, n, stride, sourceType, dst, job.pixelType, w, h);
        return;
    }
    if (kind < 0 || kind > 14)
        return;
    const FilterKindName kn = kindNames[kind];

    switch (kind) {
    case 0:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7: {
        name(kn.description, kn.titleWord);
        const Conv conv = convolution(kind);
        withPixelType(job.pixelType, [&](auto* t) {
            using T = std::remove_pointer_t<decltype(t)>;
            convolve3x3<T>(reinterpret_cast<const T*>(src), n, stride, static_cast<T*>(dst), w, h, w, conv.k,
                           conv.divisor);
        });
        break;
    }
    case 1: {
        const rectT<int> r = job.result->subRect(0);
        const std::int32_t ow = r.s.x < 0 ? -r.s.x : r.s.x, oh = r.s.y < 0 ? -r.s.y : r.s.y;
        withPixelType(job.pixelType, [&](auto* t) {
            using T = std::remove_pointer_t<decltype(t)>;
            binPixels<T>(reinterpret_cast<const T*>(src), n, stride, static_cast<T*>(dst), job.binX, job.binY, ow,
                         oh, w, ow);
        });
        name(stringf(kn.description, job.binX, job.binY), stringf(kn.titleWord, job.binX, job.binY));
        break;
    }
    case 8:
    case 9:
    case 10:
        withPixelType(job.pixelType, [&](auto* t) {
            using T = std::remove_pointer_t<decltype(t)>;
            rankFilter3x3<T>(reinterpret_cast<const T*>(src), n, stride, static_cast<T*>(dst), w, h, w, kind == 8,
                             kind == 9);
        });
        name(kn.description, kn.titleWord);
        break;
    case 11: {
        LutFormulaParser parser("vxy");
        const kv::Value* cmd = job.parameters.find("functionFilterCmd");
        const std::string text = cmd && cmd->asString() ? *cmd->asString() : std::string();
        const int st = parser.parseExpression(text.c_str());
        if (job.parseStatus)
            job.parseStatus->store(st);
        if (st != 0)
            break;
        const rectT<int> r = job.source->subRect(0);
        const std::int32_t x0 = r.s.x < 0 ? r.o.x + r.s.x : r.o.x, y0 = r.s.y < 0 ? r.o.y + r.s.y : r.o.y;
        withPixelType(job.pixelType, [&](auto* t) {
            using T = std::remove_pointer_t<decltype(t)>;
            functionFilter<T>(reinterpret_cast<const T*>(src), n, stride, static_cast<T*>(dst), w, h, w, x0, y0,
                              parser);
        });
        name(stringf(kn.description, text), kn.titleWord);
        break;
    }
    case 12: {
        name(stringf(kn.description, job.binX, job.binY), stringf(kn.titleWord, job.binX, job.binY));
        withPixelType(job.pixelType, [&](auto* t) {
            using T = std::remove_pointer_t<decltype(t)>;
            smoothNxN<T>(reinterpret_cast<const T*>(src), n, stride, static_cast<T*>(dst), w, h, w, job.binX,
                         job.binY);
        });
        break;
    }
    case 13:
        withPixelType(job.pixelType, [&](auto* t) {
            using T = std::remove_pointer_t<decltype(t)>;
            edgePreservingSmooth<T>(reinterpret_cast<const T*>(src), n, stride, static_cast<T*>(dst), w, h, w);
        });
        name(kn.description, kn.titleWord);
        break;
    case 14: {
        WaveletParams wp;
        wp.mode = intParam(job.parameters, "waveletMode");
        wp.k = intParam(job.parameters, "waveletK");
        wp.lowOrHi = intParam(job.parameters, "waveletLowOrHi");
        wp.cutoff = intParam(job.parameters, "waveletCutoff");
        wp.passWidth = intParam(job.parameters, "waveletPassWidth");
        withPixelType(job.pixelType, [&](auto* t) {
            using T = std::remove_pointer_t<decltype(t)>;
            waveletFilter<T>(reinterpret_cast<const T*>(src), n, stride, static_cast<T*>(dst), w, h, w, wp);
        });
        name(kn.description, kn.titleWord);
        break;
    }
    default:
        break;
    }
}
