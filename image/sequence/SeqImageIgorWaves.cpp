#include "image/sequence/SeqImageIgorWaves.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "bridges/IgorWave.h"
#include "bridges/igor.h"
#include "foundation/stringf.h"
#include "image/document/BioImage.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageIgor.h"
#include "platform/status.h"
#include "platform/tempFolder.h"

namespace {

constexpr std::int64_t kMaxIgorPoints = 20000000;

// The first and last data frame of the image's ratio-experiment layout.
std::pair<std::int64_t, std::int64_t> dataFrames(const BioImage& img)
{
    return {img.auxFrameCount(), img.frameCount() - 1 - img.trailingFrameCount()};
}

// The pixels of the frames first..last of a sub-image and channel under the
// display mode, frame after frame; the pixel type in *type.
int fetchFrames(BioImage& img, std::int64_t first, std::int64_t last, std::int64_t segment, int channel,
                std::size_t frameBytes, std::vector<std::uint8_t>& out, int* type)
{
    heapT<float> floats;
    out.clear();
    for (std::int64_t f = first; f <= last; ++f) {
        const void* p = nullptr;
        int t = 0;
        if (const int st = img.valueInDisplayMode(img.displayMode(), f, segment, channel, &p, floats, &t, false))
            return st;
        if (!p)
            return kStatusError;
        const std::size_t bytes = frameBytes * std::size_t(bytesPerPixelOfType(t));
        if (f == first) {
            *type = t;
            out.reserve(bytes * std::size_t(last - first + 1));
        } else if (t != *type) {
            return kStatusError;
        }
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + bytes);
    }
    return 0;
}

// A packed experiment of the transfer's own in the private temporary folder, gone afterwards.
struct PackedTransfer {
    std::string path;
    igor::IgorPackedFile file;
    int open()
    {
        const int fd = kv::createUniqueTemporaryFile("kelv temporal wave", ".pxp", &path);
        if (fd < 0)
            return int(storePendingText("Could not write a temporary packed experiment."));
        ::close(fd);
        return file.open(path);
    }
    int load()
    {
        int st = file.close();
        if (st == 0)
            st = igor::channel().loadPackedFile(path, true);
        return st;
    }
    ~PackedTransfer()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

// One wave per pixel of the frames: pixel k of every frame.
int writePixelWaves(PackedTransfer& out, const std::vector<std::uint8_t>& frames, std::int64_t frameCount,
                    std::int64_t pixelsPerFrame, int pixelType, const std::vector<std::string>& names,
                    const std::string& xUnit, double xStep, double xOffset)
{
    const std::int32_t type = igorTypeOfPixelType(pixelType);
    const int size = bytesPerPixelOfType(pixelType);
    if (type == 0 || size == 0)
        return kStatusError;
    if (frameCount >= kMaxIgorPoints)
        return int(errorf("Data points must be less than %d for Igor", int(kMaxIgorPoints)));
    std::vector<std::uint8_t> buffer(std::size_t(frameCount) * std::size_t(size));
    for (std::size_t k = 0; k < names.size(); ++k) {
        for (std::int64_t f = 0; f < frameCount; ++f)
            std::memcpy(buffer.data() + std::size_t(f) * std::size_t(size),
                        frames.data() + (std::size_t(f) * std::size_t(pixelsPerFrame) + k) * std::size_t(size),
                        std::size_t(size));
        igor::Wave w;
        if (const int st = igor::setWave(w, names[k], type, frameCount, "", xUnit, xStep, xOffset, 0, 1, false))
            return st;
        if (const int st = out.file.writeWaveRecord(w, buffer.data()))
            return st;
    }
    return 0;
}

int sendByPixelType(int type, std::int64_t w, std::int64_t h, std::int64_t frames, const std::uint8_t* data,
                    std::string& name)
{
    switch (type) {
    case kPixelU8: return sendImageWaveToIgor(w, h, frames, data, name, false);
    case kPixelU16:
    case kPixel12Bit:
    case kPixel14Bit: return sendImageWaveToIgor(w, h, frames, reinterpret_cast<const std::uint16_t*>(data), name, false);
    case kPixelS16: return sendImageWaveToIgor(w, h, frames, reinterpret_cast<const std::int16_t*>(data), name, false);
    case kPixelFloat: return sendImageWaveToIgor(w, h, frames, reinterpret_cast<const float*>(data), name, false);
    case kPixelS8: return sendImageWaveToIgor(w, h, frames, reinterpret_cast<const std::int8_t*>(data), name, false);
    case kPixelS32: return sendImageWaveToIgor(w, h, frames, reinterpret_cast<const std::int32_t*>(data), name, false);
    default: return 0;
    }
}

} // namespace

std::int32_t igorTypeOfPixelType(int pixelType)
{
    switch (pixelType) {
    case kPixelU8: return igor::kInt8 | 0x40;
    case kPixelS8: return igor::kInt8;
    case kPixelU16:
    case kPixel12Bit:
    case kPixel14Bit: return igor::kInt16 | 0x40;
    case kPixelS16: return igor::kInt16;
    case kPixelFloat: return igor::kFloat32;
    case kPixelS32: return igor::kInt32;
    default: return 0;
    }
}

template <class T>
int sendImageWaveToIgor(std::int64_t columns, std::int64_t rows, std::int64_t frames, const T* elements,
                        std::string& name, bool overwrite)
{
    igor::Wave w;
    int st = igor::makeWave(w, name, elements, columns * rows * frames, "", "", false, 1, 0, 0, 1);
    if (st == 0)
        st = igor::sendToIgor(w, overwrite);
    name = w.name.empty() ? igor::legalName(name) : w.name;
    if (st != 0)
        return st;
    if (frames <= 1)
        return igor::send(stringf("Redimension/N=(%ld,%ld) %@;SetScale/P y 0,1,\"\",%@;DelayUpdate", long(columns),
                                  long(rows), name, name));
    return igor::send(stringf("Redimension/N=(%ld,%ld,%ld) %@;SetScale/P y 0,1,\"\",%@;SetScale/P z 0,1,\"\",%@;"
                              "DelayUpdate",
                              long(columns), long(rows), long(frames), name, name, name));
}

template int sendImageWaveToIgor<std::uint8_t>(std::int64_t, std::int64_t, std::int64_t, const std::uint8_t*,
                                               std::string&, bool);
template int sendImageWaveToIgor<std::int8_t>(std::int64_t, std::int64_t, std::int64_t, const std::int8_t*,
                                              std::string&, bool);
template int sendImageWaveToIgor<std::uint16_t>(std::int64_t, std::int64_t, std::int64_t, const std::uint16_t*,
                                                std::string&, bool);
template int sendImageWaveToIgor<std::int16_t>(std::int64_t, std::int64_t, std::int64_t, const std::int16_t*,
                                               std::string&, bool);
template int sendImageWaveToIgor<std::int32_t>(std::int64_t, std::int64_t, std::int64_t, const std::int32_t*,
                                               std::string&, bool);
template int sendImageWaveToIgor<float>(std::int64_t, std::int64_t, std::int64_t, const float*, std::string&, bool);

int clearIgorGraphWindow(const std::string& name)
{
    std::string reply;
    if (igor::sendWithReply(stringf("fprintf 0,\"%%s\", WinList(\"%@\",\"\",\"WIN:1\")", name), reply) != 0 ||
        reply != name)
        return kStatusError;
    if (const int st = igor::send("DoWindow/F " + name))
        return st;
    for (int guard = 0; guard < 100000; ++guard) {
        if (const int st = igor::sendWithReply("fprintf 0,\"%s\", WaveName(\"\",0,3)", reply))
            return st;
        if (reply.empty())
            return 0;
        if (const int st = igor::send("RemoveFromGraph " + igor::legalName(reply) + ";DelayUpdate"))
            return st;
    }
    return kStatusError;
}

int prepareIgorGraphWindow(const std::string& name)
{
    const std::string legal = igor::legalName(name);
    if (clearIgorGraphWindow(legal) == 0)
        return 0;
    return igor::send("Display;DoWindow/C " + legal + ";DelayUpdate");
}

int exportImageToIgor(BioImage& img, std::string& name, std::int64_t segment, int channel, bool allFrames,
                      bool wavePerPixel, const std::string* graph)
{
    if (!igor::channel().available())
        return igor::notFound();
    const rectT<int> sub = img.subRect(segment);
    const std::int64_t w = std::abs(sub.s.x), h = std::abs(sub.s.y);
    std::int64_t first = img.currentFrame, last = img.currentFrame;
    if (allFrames) {
        const auto [a, b] = dataFrames(img);
        if (b >= a) {
            first = a;
            last = b;
        }
    }
    std::vector<std::uint8_t> frames;
    int type = 0;
    if (const int st = fetchFrames(img, first, last, segment, channel, std::size_t(w * h), frames, &type))
        return st;
    const std::int64_t count = last - first + 1;
    if (wavePerPixel && allFrames && count >= 2) {
        PackedTransfer out;
        if (const int st = out.open())
            return st;
        std::vector<std::string> names;
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x)
                names.push_back(stringf("%@_%ld_%ld", name, long(x), long(y)));
        if (const int st = writePixelWaves(out, frames, count, w * h, type, names, "", 1, 0))
            return st;
        return out.load();
    }
    int st = sendByPixelType(type, w, h, count, frames.data(), name);
    if (st == 0 && allFrames)
        st = igor::send(stringf("SetScale/P z 0,1,\"\", %@", name));
    if (st == 0 && graph) {
        st = prepareIgorGraphWindow(*graph);
        if (st == 0) {
            const std::string g = igor::legalName(*graph);
            st = igor::send(stringf("DoWindow/T %@,\"%@ graph\";AppendImage/T '%@';SetAxis/A/R left;"
                                    "ModifyGraph tick=3,noLabel=2,axThick=0",
                                    g, igor::quoted(*graph), name));
        }
    }
    return st;
}

int exportSequenceToIgorWaves(SeqImage& seq, const std::string& base, const std::string* graph, int channel)
{
    const std::int64_t n = std::min<std::int64_t>(seq.fixedPixelCount, seq.pointList.count());
    if (n <= 0)
        return kStatusError;
    if (!igor::channel().available())
        return igor::notFound();
    const auto [first, last] = dataFrames(seq);
    std::vector<std::uint8_t> frames;
    int type = kPixelU16;
    if (last >= first)
        if (const int st = fetchFrames(seq, first, last, 0, channel, std::size_t(n), frames, &type))
            return st;
    const std::int64_t count = std::max<std::int64_t>(0, last - first + 1);
    PackedTransfer out;
    if (const int st = out.open())
        return st;
    std::vector<std::string> names;
    for (std::int64_t k = 0; k < n; ++k) {
        const vec3<unsigned short>& p = *seq.pointList.at(k);
        names.push_back(stringf("%@_%ld_%d_%d", base, long(k + 1), int(p.x), int(p.y)));
    }
    const double step = seq.timeUnitMs() * double(seq.lineCount());
    if (const int st = writePixelWaves(out, frames, count, n, type, names, "mse", step, step))
        return st;
    if (const int st = out.load())
        return st;
    if (!graph)
        return 0;
    const std::string g = igor::legalName(*graph);
    if (const int st = igor::send("Display /N=" + g + " " + igor::legalName(names[0])))
        return st;
    for (std::size_t k = 1; k < names.size(); ++k)
        if (const int st = igor::send("AppendToGraph " + igor::legalName(names[k])))
            return st;
    return 0;
}

IgorWaveTransfer defaultIgorWaveTransfer()
{
    IgorWaveTransfer t;
    t.stack = [](SeqImage& seq, const std::string& name) {
        std::string n = name;
        return exportImageToIgor(seq, n, 0, 0, true, false, nullptr);
    };
    t.sparse = [](SeqImage& seq, int channel, const std::string& wave, const std::string& graph) {
        return exportSequenceToIgorWaves(seq, wave, &graph, channel);
    };
    t.image = [](SeqImage& seq, int channel, bool allFrames, bool pixelTimeCourses, const std::string& wave,
                 const std::string& graph) {
        std::string n = wave;
        return exportImageToIgor(seq, n, 0, channel, allFrames, pixelTimeCourses, &graph);
    };
    t.colorWave = [](const std::string& name, const IgorColorIndexWave& c) {
        igor::Wave w;
        if (const int st = igor::makeWave(w, name, c.points.data(), std::int64_t(c.points.size()), "", "",
                                          c.fullScale, c.delta, c.offset, 0, 1))
            return st;
        return igor::sendToIgor(w, true);
    };
    return t;
}
