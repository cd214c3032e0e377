#pragma once
// BioImageZeissCZI: a Zeiss CZI file as an image sequence. The structure and
// metadata are read at open (frames from T, z planes from Z, channels from C,
// pixel size, z step, display ranges and tint colours); the planes are read
// in the background, each the whole bounding box of the file at its (Z, C, T)
// composed from the sub-blocks that cover it.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "formats/BioImageExternalFormat.h"
#include "formats/czi/CziContainer.h"
#include "image/document/BioImageHiRes.h"

class ElOpFile;
struct MovieProgressBar;

// Mean of each bx x by block of a full-resolution plane (source rows
// |srcWidth| pixels) into a packed binned plane of |dstWidth| x |dstHeight|,
// summed in double precision; integer types truncate toward zero (unsigned
// 16-bit also clamps), float rounds to single precision.
void binPlaneFloat(float* dst, const float* src, rectT<int> dstRect, rectT<int> srcRect, int bx, int by);
void binPlaneU16(std::uint16_t* dst, const std::uint16_t* src, rectT<int> dstRect, rectT<int> srcRect, int bx, int by);
void binPlaneU8(std::uint8_t* dst, const std::uint8_t* src, rectT<int> dstRect, rectT<int> srcRect, int bx, int by);
void binPlaneS8(std::int8_t* dst, const std::int8_t* src, rectT<int> dstRect, rectT<int> srcRect, int bx, int by);
void binPlaneS16(std::int16_t* dst, const std::int16_t* src, rectT<int> dstRect, rectT<int> srcRect, int bx, int by);
void binPlaneS32(std::int32_t* dst, const std::int32_t* src, rectT<int> dstRect, rectT<int> srcRect, int bx, int by);

// Full-resolution planes read on request, at most capacity of them, the most
// recently inserted first; an entry found beyond promoteAfter moves to the
// front. A plane missing from the cache is read once however many threads
// ask for it at the same time: the others wait for that read.
class CziPlaneCache {
public:
    using Key = std::tuple<std::int32_t, std::int32_t, std::int32_t>;  // frame, channel, z plane
    using Read = std::function<void(std::vector<std::uint8_t>&)>;
    std::size_t capacity = 200;
    std::size_t promoteAfter = 40;
    // Called when a thread starts waiting for a plane another thread reads.
    std::function<void()> onWait;

    // The plane of key, read with read when missing; valid while it stays in the cache.
    const std::uint8_t* plane(const Key& key, const Read& read);
    std::size_t size();
    std::int64_t reads() const { return reads_.load(); }

private:
    struct Entry {
        Key key;
        std::vector<std::uint8_t> plane;
    };
    std::mutex lock_;
    std::condition_variable done_;
    std::list<Entry> entries_;
    std::set<Key> inFlight_;
    std::atomic<std::int64_t> reads_{0};
};

class BioImageZeissCZI : public BioImageExternalFormat, public BioImageHiRes {
public:
    enum : std::int32_t { formatCode = 19 };
    BioImageZeissCZI();
    ~BioImageZeissCZI() override;

    std::string formatName() const override { return "Zeiss CZI"; }
    std::string acquisitionSettingsText(bool = false, const std::string& = ",") const override { return {}; }
    // The context menu starts with "compress this .czi file" (command 99999).
    bool addExportMenu(bool queryOnly, menuT* menu) override;
    // 99999 opens the compression window for the image's file.
    int handleMessage(messageT* m) override;
    static constexpr long msgCompress = 99999;
    // The image's own settings go to the parameter file as one keyed archive.
    static constexpr std::uint32_t blockSettings = 5210;
    bool hasExtraParams() const override;
    int saveParamFile(ElOpFile& f) override;
    int applyParamBlock(const ExtraParams::Param& block, bool flag) override;

    // The file's structure and metadata; no pixel memory. 0; 270 for Bgra32
    // files; 266 with a message for a file that cannot be read or whose
    // extents its sub-blocks cannot fill.
    int initWithURL(const std::string& path);
    // The image's geometry for a reader of single planes (the conversions):
    // the pixel type, one sub-image of the file's bounding box and its z
    // planes, with no pixel memory and no background load. After initWithURL.
    void describeWithoutPixels();
    // The bytes of one frame of the readout region: one plane, three for colour files.
    std::size_t readoutPlaneBytes() const { return fullPlaneBytes(); }
    bool colourPlanes() const { return isColour(); }
    // Sizes the pixel memory and starts the background load of every plane.
    int open(const std::string& path, const ElOpFile* parameterFile);
    // One plane at rect into destination, in the image's pixel type (three
    // planes red, green, blue for colour files); destination unchanged when
    // no sub-block covers it. A destination that holds zeros (zeroed) gets
    // grey sub-blocks straight from their decoding, with no plane between.
    // A sub-block of the plane that cannot be read or decoded leaves its part
    // of the destination as it was; failure, when given, then gets the reason.
    void readPlane(void* destination, std::int32_t t, std::int32_t z, std::int32_t c, rectT<int> rect,
                   bool zeroed = false, std::string* failure = nullptr);

    // Set when the frames are held binned: full-resolution planes are then
    // read from the file on request, through the plane cache.
    bool hasFullResolutionFor(std::int32_t query) const { return (query & 0xFF) && fullResolutionOnDemand; }
    // The file's bounding box, whatever the binning.
    rectT<int> fullResolutionFrameRect() const { return fileRect_; }
    // One full-resolution plane; with binned frames valid while it stays in the cache.
    const void* fullResolutionPlane(std::int64_t t, std::int32_t c, std::int64_t sub, std::int64_t z);
    // Binned frames offer their full resolution to the window's "highRes" box,
    // and users of the full-resolution planes see them unbinned.
    bool hasHiResData() const override { return fullResolutionOnDemand; }
    rectT<int> hiResFrameRect() const override { return fileRect_; }
    const void* hiResFramePixels(std::int64_t f, int channel, std::int64_t sub, std::int64_t z) override
    {
        return fullResolutionPlane(f, channel, sub, z);
    }
    vec2<std::int32_t> displayBinning() const override;
    // The dirty part of the view drawn from the full-resolution planes of the
    // current frame and plane, with the image's display settings.
    void drawHiResRect(rectT<double>* dirty) override;
    // The window title: the file name, with the binning when the frames are held binned.
    static std::string windowTitle(const std::string& fileName, vec2<std::int32_t> binning);

    std::unique_ptr<czi::Reader> reader;
    czi::PixelType cziPixelType = czi::PixelType::Invalid;
    kv::Value cziSettings = kv::Value::dictionary();
    bool fullResolutionOnDemand = false;
    CziPlaneCache planeCache;
    std::vector<std::uint8_t> planeLoaded;  // frames x z planes x channels
    // The loader's shared counts: complete planes and the time of the last refresh.
    std::atomic<std::int64_t> planesDone{0};
    std::atomic<double> lastRefresh{0};

private:
    bool isColour() const;
    // Scaling and the channels' display settings of the metadata XML.
    void readMetadata();
    // The bytes of one full-resolution plane (three for colour files).
    std::size_t fullPlaneBytes() const;
    // The window's progress bar at planes of total loaded, taken and shown
    // once the window is there; hidden and let go at the load's end. Main thread.
    void showLoadProgress(std::int64_t planes, std::int64_t total);
    void hideLoadProgress();
    std::shared_ptr<MovieProgressBar> loadProgress_;
    // A full-resolution plane reduced into the binned frame's plane.
    void binInto(void* destination, const void* source, rectT<int> binned, std::int32_t bin) const;
    std::int32_t zCount_ = 1;
    rectT<int> fileRect_;
};
