#pragma once
// OIRformatFile: the container of an Olympus FV3000 .oir recording and its
// companion files ("name_00001" ... in the same folder, which continue it).
// Each file is scanned for pixel blocks (one plane of one channel, or a piece
// of one), metadata sections and free-standing XML fragments; the XML
// describes the channels, lasers, detectors, objectives, axes and colour
// tables. The z and time ranges and the axis order follow from the block
// names; readPlane assembles one plane of one channel from its blocks.
//
// Everything is outside input: a block, section or fragment must lie inside
// its file (and a fragment inside its section) before it is read or sizes a
// buffer.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

namespace pugi {
class xml_node;
}

class OIRformatFile {
public:
    // A file of the set opened for reading, read through a buffer.
    class Reader {
    public:
        ~Reader();
        kvStatus open(const std::string& path);
        void close();
        bool isOpen() const { return fd_ >= 0; }
        const std::string& path() const { return path_; }
        std::int64_t size() const { return size_; }
        std::int64_t position() const { return pos_; }
        void seek(std::int64_t p) { pos_ = p; }
        // 0; 257 when cancelled; 260 when the file ends first.
        kvStatus readInt32(std::int32_t& v);
        kvStatus readBytes(std::int64_t n, void* to);
        kvStatus readString(std::int64_t n, std::string& s);

    private:
        int fd_ = -1;
        std::string path_;
        std::int64_t size_ = 0, pos_ = 0;
        std::vector<std::uint8_t> buffer_;
        std::int64_t bufferAt_ = 0;
    };

    struct PixelBlock {
        std::string path;
        std::int64_t offset = 0;
        std::int32_t length = 0;
    };
    struct Element {
        virtual ~Element() = default;
        std::string id, name;
    };
    struct Laser : Element {
        std::string laserDataId;
        double power = 0, transmissivity = 0, wavelength = 0;
    };
    struct Objective : Element {
        double magnification = 0, naValue = 0, wdValue = 0, refraction = 0;
    };
    struct Detector : Element {
        std::string channelId;
        double voltage, offset, gain;
        Detector();
    };
    struct Channel : Element {
        double pinholeDiameter = 0, startWavelength = 0, endWavelength = 0;
        Laser* laser = nullptr;
        Detector* detector = nullptr;
        std::vector<std::array<unsigned short, 3>> lut;
    };
    struct Axis {
        std::int32_t first = 2147483647;
        std::int32_t size = 0;
        double start = 0, step = 0;
    };

    OIRformatFile();
    ~OIRformatFile();

    // 0, or the first failing scan's status.
    kvStatus readFileSet(const std::string& mainPath);
    kvStatus scanFile(const std::string& path);
    bool readBlock(Reader& f, bool registerBlock);
    void readMetadataSection(Reader& f);
    static kvStatus readBlockData(Reader& f, std::int64_t offset, std::vector<std::uint8_t>& buffer);
    // One plane of one channel into destination (axisX.size x axisY.size samples).
    kvStatus readPlane(std::int64_t planeIndex, void* destination) const;
    void parseFragment(Reader& f, const std::string& text, std::int64_t textStart);
    std::string channelText(const Channel& c, const std::string& separator) const;
    static std::string detectorText(const Detector& d);
    std::int64_t bytesPerSample() const { return bitCounts / 8 + (bitCounts % 8 != 0 ? 1 : 0); }

    // Indexes of a block name (0-based; see the scan for the rules).
    static std::int32_t zIndexOf(const std::string& name);
    static std::int32_t timeIndexOf(const std::string& name);
    static bool pieceOf(const std::string& name, std::int64_t& piece);

    std::string url;
    std::map<std::string, PixelBlock> pixelBlocks;
    std::string frameName;
    std::vector<std::string> blockNames;
    std::int32_t piecesPerPlane = 0;
    std::int32_t metadataSkip = 36;
    std::vector<std::unique_ptr<Laser>> lasers;
    std::vector<std::unique_ptr<Objective>> objectives;
    std::vector<std::unique_ptr<Detector>> detectors;
    std::vector<std::unique_ptr<Channel>> channels;
    std::int32_t bitCounts = 0;
    std::int64_t creationTime = 0;
    std::int32_t creationFraction = 0;
    double pixelSizeX = 0, pixelSizeY = 0;
    Axis axisX, axisY, axisZ, axisT, axisC, axisLambda;
    std::string axisOrder;

private:
    void parseImageProperties(const pugi::xml_node& root);
    void parseAxis(const pugi::xml_node& axis);
    void addAcquisitionChannel(const pugi::xml_node& channel, bool create);
    bool imageIncomplete() const;
    std::string mainPath_;
    // The blocks of each (z index, time index) of their names, as indexes
    // into blockNames in its order: a plane's pieces are looked up there.
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> blocksAt_;
};
