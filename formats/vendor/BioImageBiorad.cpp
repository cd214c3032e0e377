#include "formats/vendor/BioImageBiorad.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <pugixml.hpp>

#include "formats/vendor/vendorFile.h"
#include "image/lut/ColorLut.h"
#include "platform/byteOrder.h"

// ---------------------------------------------------------------- BioRad

BioRad::~BioRad() { close(); }

void BioRad::close()
{
    file.close();
    imageTimes.allocate(0, false);
    loaded = 0;
}

std::int64_t BioRad::imageBytes() const
{
    return std::int64_t(std::abs(frameRect.s.x)) * std::abs(frameRect.s.y) * (byteFormat ? 1 : 2);
}

int BioRad::open(const std::string& path)
{
    close();
    if (file.open(path) != 0)
        return kStatusError;
    unsigned char h[headerBytes];
    if (kvStatus st = file.read(headerBytes, h)) {
        file.close();
        return int(st);
    }
    auto w = [&](int at) { return std::int32_t(std::int16_t(kv::loadLE16(h + at))); };
    if (w(54) != fileId) {
        file.close();
        return kStatusError;
    }
    frameRect = rectT<int>(0, 0, std::abs(w(0)), std::abs(w(2)));
    imageCount = w(4);
    ramp1Min = w(6);
    ramp1Max = w(8);
    notesLow = w(10);
    notesHigh = w(12);
    byteFormat = w(14) == 1 ? 1 : 0;
    merged = w(50) != 0;
    colour1 = w(52);
    ramp2Min = w(56);
    ramp2Max = w(58);
    colour2 = w(60);
    lens = w(64);
    std::uint32_t bits = kv::loadLE32(h + 66);
    std::memcpy(&magFactor, &bits, 4);
    // Only images the file holds can be shown: a header that counts more
    // (a file cut short) keeps the ones present.
    const std::int64_t bytes = imageBytes();
    if (imageCount < 0)
        imageCount = 0;
    if (bytes > 0) {
        const std::int64_t present = (file.size() - headerBytes) / bytes;
        if (present < imageCount)
            imageCount = std::int32_t(std::max<std::int64_t>(present, 0));
    }
    timeKind = 0;
    if (int st = imageTimes.allocate(imageCount, true))
        return st;
    readCmtFile(vendorfile::sideFileWithExtension(path, ".CMT"));
    channelCount = 1;
    readLseXmlFile(vendorfile::sideFileWithExtension(path, ".lse.xml"));
    loaded = 1;
    return 0;
}

void BioRad::readCmtFile(const std::string& path)
{
    std::ifstream cmt(path);
    if (!cmt) {
        imageTimes.allocate(0, false);
        return;
    }
    std::string line;
    while (std::getline(cmt, line)) {
        if (line.find("saved at") == std::string::npos)
            continue;
        const std::size_t at = line.find("Image ");
        if (at == std::string::npos)
            continue;
        int n = 0, hours = 0, minutes = 0, seconds = 0;
        if (std::sscanf(line.c_str() + at + 6, "%d saved at  %d:%d:%d", &n, &hours, &minutes, &seconds) == 4 &&
            n >= 1 && n <= imageCount)
            imageTimes.data()[n - 1] = hours * 3600 + minutes * 60 + seconds;
    }
    if (imageCount >= 3) {
        const int reference = imageTimes.data()[2];
        for (std::int64_t k = 0; k < imageCount; ++k)
            imageTimes.data()[k] -= reference;
        timeKind = 2;
    }
}

void BioRad::readLseXmlFile(const std::string& path)
{
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str()))
        return;
    const pugi::xml_node root = doc.document_element();
    if (std::strcmp(root.name(), "MicroscopyExperiment") != 0)
        return;
    const pugi::xml_node image = root.find_node([](pugi::xml_node n) { return std::strcmp(n.name(), "Image") == 0; });
    const pugi::xml_node pixels =
        image.find_node([](pugi::xml_node n) { return std::strcmp(n.name(), "Pixels") == 0; });
    const int sizeC = pixels.attribute("SizeC").as_int(0);
    if (sizeC > 0)
        channelCount = sizeC;
}

int BioRad::readImage(std::int64_t image, void* destination, std::int64_t firstRow, std::int64_t endRow)
{
    if (!loaded)
        return kStatusError;
    const std::int64_t rowBytes = std::int64_t(std::abs(frameRect.s.x)) * (byteFormat ? 1 : 2);
    const std::int64_t end = endRow ? endRow : std::abs(frameRect.s.y);
    const std::int64_t count = (end - firstRow) * rowBytes;
    if (count <= 0)
        return 0;
    if (kvStatus st = file.setPosition(headerBytes + image * imageBytes() + firstRow * rowBytes))
        return int(st);
    if (kvStatus st = file.read(count, static_cast<unsigned char*>(destination) + firstRow * rowBytes))
        return int(st);
    lastImage = std::int16_t(image);
    return 0;
}

// ---------------------------------------------------------------- BioImageBiorad

BioImageBiorad::BioImageBiorad() : BioImage(kPixelU8), BioImageExternalFormat(kPixelU8) {}

BioImageBiorad::~BioImageBiorad()
{
    if (isOpen)
        reader.close();
    isOpen = 0;
}

std::int64_t BioImageBiorad::elementCount() const
{
    return reader.channelCount > 0 ? reader.imageCount / reader.channelCount : 0;
}

std::int64_t BioImageBiorad::currentElementIndex()
{
    return reader.channelCount > 0 ? reader.lastImage / reader.channelCount : 0;
}

int BioImageBiorad::readFile(const std::string& path)
{
    if (isOpen)
        reader.close();
    isOpen = 0;
    vendorfile::takeFile(*this, path);
    sourceFormat = formatCode;
    if (int st = reader.open(path))
        return st;
    const std::int32_t channels = std::min<std::int32_t>(reader.channelCount, maxChannels);
    reader.channelCount = channels;
    if (int st = setupFormat({1, 1}, 2 - reader.byteFormat, reader.frameRect.s.x, reader.frameRect.s.y, channels, 1, 1))
        return st;
    if (channels == 2) {
        displayRanges[0].lutIndex = 8005;
        displayRanges[1].lutIndex = 8007;
        setLutIndex(8005, 0);
    } else {
        setLutIndex(ColorLut::defaultIndex, 0);
    }
    loadParamFile(nullptr, -1);
    isOpen = 1;
    if (int st = readElement(0, true)) {
        isOpen = 0;
        return st;
    }
    return 0;
}

int BioImageBiorad::readElement(std::int64_t element, bool openWindow)
{
    if (!isOpen)
        return kStatusError;
    bufferSet.setChangedFlags();
    const std::int64_t first = element * reader.channelCount;
    if (element < 0 || first + reader.channelCount > reader.imageCount)
        return kStatusError;
    for (int c = 0; c < reader.channelCount; ++c) {
        void* dst = frameData(0, c, 0, 0);
        if (!dst)
            return kStatusError;
        if (int st = reader.readImage(first + c, dst, 0, 0))
            return st;
    }
    setLoaded(true);
    if (openWindow) {
        needsRender = 1;
        setNeedsDisplayInRect(nullptr);
    }
    return 0;
}
