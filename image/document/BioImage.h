#pragma once
// BioImage: the image document. One object holds an image's identity in its
// data file (ElOp), its window and display state (ImageBase), its frame
// geometry (PixelFormat) and its ratio-experiment description (Fura2Exp), and
// adds the pixel buffer, the image header, display modes and ranges.
//
// The pixel buffer is the element's byte heap: a signed 32-bit time-table
// entry per allocated frame, then every frame, plane-major: for each plane,
// for each component stored in the frame, the pixels of every sub-image row
// by row. Pixel types: 1 u8, 2 u16, 3 s16, 4 12-bit and 5 14-bit in u16 words,
// 6 float, 7 s8, 8 s32; any other code has 0 bytes a pixel.
#include <array>
#include <cstring>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "containers/geometry.h"
#include "containers/heapT.h"
#include "containers/linkListT.h"
#include "containers/listT.h"
#include "containers/matT.h"
#include "containers/refsT.h"
#include "foundation/LastValueCue.h"
#include "image/display/DisplayRangeRecord.h"
#include "image/display/ImageBase.h"
#include "image/document/ImageLink.h"
#include "image/document/MemoOptions.h"
#include "platform/attributedText.h"
#include "image/document/PixelFormat.h"
#include "element/ElOp.h"
#include "platform/dispatch.h"
#include "image/pixels/pixelType.h"
#include "platform/status.h"

class AdDialogOffline;
class fileT;

// Bytes a pixel of a type code takes; 0 for a code outside 1-8.
int bytesPerPixelOfType(std::int64_t pixelType);

// Calls f with the pixels as an array of their stored type (12- and 14-bit data
// as unsigned 16-bit words); false for a code outside 1-8.
template <class F>
bool visitPixels(std::int64_t pixelType, const void* p, F&& f)
{
    switch (pixelType) {
    case kPixelU8: f(static_cast<const std::uint8_t*>(p)); return true;
    case kPixelS8: f(static_cast<const std::int8_t*>(p)); return true;
    case kPixelS16: f(static_cast<const std::int16_t*>(p)); return true;
    case kPixelU16:
    case kPixel12Bit:
    case kPixel14Bit: f(static_cast<const std::uint16_t*>(p)); return true;
    case kPixelS32: f(static_cast<const std::int32_t*>(p)); return true;
    case kPixelFloat: f(static_cast<const float*>(p)); return true;
    default: return false;
    }
}

// The compression kinds of the image data block (bits 0-7 of its stored
// compression word).
enum StoredCompression : std::uint32_t {
    kStoredPlain = 0,          // the frames' bytes as they are
    kStoredFrameRecords = 1,   // a coded record per frame, 32-bit offsets
    kStoredOneStream = 2,      // all frames coded as one stream
    kStoredPlaneRecords = 4,   // a coded record per plane and channel, 64-bit offsets
};

// The time format: switches for days, hours, minutes, seconds, milliseconds,
// microseconds, and the count of decimal digits.
struct TimeFormatRecord {
    std::uint8_t days = 0, hours = 0, minutes = 0, seconds = 1, milliseconds = 0, microseconds = 0;
    std::int32_t digits = 0;
};

// A snapshot of an image header, the unit of the parameter history.
struct BioImageParam {
    std::uint8_t bytes[868] = {};
};
static_assert(sizeof(BioImageParam) == 868);

struct FlimImage;

class BioImage : public ElOp, public ImageBase, public PixelFormat, public Fura2Exp {
public:
    static constexpr int imageHeaderSize = 868;
    static constexpr int maxChannels = 5;
    static constexpr int roiBlockOffset = 270;
    static constexpr int roiBlockSize = 348;
    static constexpr int acqParamsSize = 108;
    static constexpr int calciumParamsSize = 24;

    // Message codes the image sends to every window.
    enum : std::int64_t {
        msgImageDestroyed = 31053,
        msgChannelDrawn = 31093,
        msgDisplayModeChanged = 31157,
        msgFrameRendered = 31159,
        msgFramesChangedWhileLoading = 31260,
    };

    // The outlier-removal filter of one channel; radius 0 is off.
    struct OutlierFilter {
        std::int32_t radius = 0;
        float threshold = 0;
    };
    // An exponential intensity correction about a baseline: a value v of time
    // frame (bleaching) or z slice (depth) n is seen as b + (v - b) exp(n / tau);
    // tau 0 is off.
    struct IntensityCorrection {
        float tau = 0;
        float baseline = 0;
    };

    // The ratio and calcium parameters: how the ratio channel is formed from two
    // values (F1 and F2, or a signal F and its baseline F0), where F0 comes from
    // and which dye calibration turns the result into a concentration. Copies
    // take the stored values (RatioBase) alone, so a record keeps its own image.
    struct RatioBase {
        struct SingleWaveDye {
            double Kapp = 100.0;
            double FmaxFmin = 1.0;
        };
        std::int32_t ratioMode = 0;   // 0 no divide, 1 F/F0, 2 dF/F0, 3 F-F0, 4 F1/F2, 5 F2/F1, 6 FLIM
        // The label of a ratio mode as the info text and the exports write it:
        // "ratio:no divide" ... "ratio:F2/F1" for 0 .. 5, else "ratio:-".
        static const char* ratioModeName(std::int32_t mode);
        std::int32_t f0mode = 0;      // 0 frames, 1 previous frame, 2 line scan, 3 F0 image, 4 n x n, 5 lowest N
        std::int32_t calcium = 0;     // 0 none, 1 fura, 2 fluo, 3 furaptra
        bool cutoffDimmPixel = false;
        bool autoMask = false;
        bool minusDisp = false;
        std::int32_t logOrPercent = 0;  // 0 as is, 1 log10, 2 percent
        bool calcF3ratio = false;
        bool calcF4ratio = false;
        std::int32_t calcF3F4 = 0;      // 0 none, 1 F3/F4, 2 F4/F3
        std::int64_t f0Frame_ = 0;
        std::int64_t f0AverageFrameN_ = 1;
        struct {
            std::int32_t nxn = 1;
            std::int32_t lowestN = 1;
        } f0Smooth;
        struct {
            std::int32_t from = 0;
            std::int32_t averageN = 0;
        } f0Line;
        struct {
            double Kd = 135, Rmin = 0.5, Rmax = 10, beta = 10, visc = 1;
        } fura;
        SingleWaveDye fluo;
        SingleWaveDye furaptra;
    };
    struct Ratio : RatioBase {
        class BioImage* image = nullptr;  // the image whose frames and channels the rules read

        Ratio() = default;
        Ratio(const Ratio& o) : RatioBase(o), image(nullptr) {}
        Ratio& operator=(const Ratio& o)
        {
            static_cast<RatioBase&>(*this) = o;
            return *this;
        }
        Ratio& operator=(const RatioBase& o)
        {
            static_cast<RatioBase&>(*this) = o;
            return *this;
        }
        // The F0 start frame clamped into the usable frames of the image.
        std::int64_t f0Frame() const;
        // The number of frames actually averaged for F0.
        std::int64_t f0AverageFrameN() const;
        // Whether a dye calibration applies to converted values (the calcium display).
        bool calibrates() const;
        bool isCalciumDisplay() const { return calibrates(); }
        // The "fura" calibration: a two-wavelength image, a mode other than 1-3 and 6.
        bool furaCalibrationApplies() const;
        // The "furaptra" calibration: mode 1-3, or a converting mode other than 6 on one wavelength.
        bool furaptraCalibrationApplies() const;
    };
    using RatioParams = Ratio;

    // The scale bar drawn over each panel: its settings live in header bytes
    // 774-779 and its length and the calibration in 846-853.
    struct ScaleBar {
        BioImage* owner = nullptr;
        float pixelSizeUm = 0;  // micrometres per pixel, the image's calibration
        float scaleSizeUm = 100.0f;  // bar length in micrometres
        rectT<double> lastArea;  // view area of the bar and label when last drawn
        std::uint8_t show = 0, showLabel = 1;
        std::uint16_t color[3] = {0xFF00, 0xFF00, 0xFF00};
        std::int32_t lineWidth = 2, fontSize = 12;
        std::uint8_t left = 0, top = 0;

        // The header fields; bytes 774-777 all zero leave the flags as they are.
        void fromImageParam(const std::uint8_t* header, bool native);
        void toImageParam(std::uint8_t* header, bool native) const;
        // The bar's end points over a panel (view coordinates, y down); 256
        // without a bar (off, no length or an uncalibrated image).
        int barGeometry(const rectT<double>& panel, double zoom, vec2<double>& start, vec2<double>& end) const;
        // 2 within 6 points of the bar, else 0.
        int hitTest(const rectT<double>& panel, double zoom, vec2<double> p) const;
        void draw(kv::Canvas& c, const rectT<double>& panel, double zoom, double vzoom);
        // The scale dialog: 0 accepted, 257 cancelled.
        int runDialog(BioImage& image);
    };

    // One image overlaying another (overlayLink), or following another window
    // in time (overlayLink2, the sequence link): the link record with the
    // overlay's placement, blend mode (a negated blend-mode value) and z-follow flag.
    struct OverlayLink : ImageLink {
        BioImage* linked = nullptr;  // the overlay image: the owner of the target record
        void* link = nullptr;
        std::int64_t mode = 0;
        std::uint8_t flag = 0;
        double offset[2] = {0, 0};  // image pixels
        double scale[2] = {1.0, 1.0};
        double rotation = 0;  // degrees
        std::uint8_t zLink = 1;
    };

    // Histogram of displayed values of one panel.
    struct SimpleHisto {
        heapT<int> counts{256, true};
        std::int32_t maxCount = 0;
        // How the render counts the next frames (HistogramCount::framesOneByOne).
        std::int32_t framesOneByOne = 0;
        // Adds count values binned over low..high to the bins (a value equal to
        // high is not counted; the float member skips excluded) and sets maxCount.
        template <class T>
        void accumulate(const T* pixels, std::int64_t count, double low, double high, double excluded);
        // Zeroes every bin and the largest count.
        void clear();
    };
    // What the panel histograms were counted from: a frame's panels with their
    // channels and histogram ranges and the pixel stamp of the image then. Counts
    // of one key are counted again only when the key changes.
    struct HistogramKey {
        std::int64_t frame = -1, plane = 0;
        std::int32_t mode = -1;
        std::int32_t averaged = 0;
        std::int32_t pixelType = 0;
        std::uint64_t pixelStamp = 0;
        std::vector<std::int32_t> channels;
        std::vector<double> ranges;  // low, high of each histogram
        bool reusable = false;       // computed panels depend on more than the pixels: never reused
        bool operator==(const HistogramKey&) const = default;
    };
    struct ChannelHists {
        refsT<SimpleHisto> list{0, 100};
        BioImage* owner = nullptr;
        std::uint8_t flag = 0;
        std::int32_t value = 0;
        // The frame last rendered; stale while its counts have not been made.
        HistogramKey key;
        bool stale = true;
    };
    // Whether the frame must be rendered again. A request by assignment counts as a
    // possible change of the pixels (live frames, edits in place), so the panel
    // histograms are counted again; one made by redraw() keeps the counts.
    class RenderRequest {
    public:
        RenderRequest& operator=(std::int32_t v)
        {
            if (v)
                pixelStamp_.fetch_add(1, std::memory_order_relaxed);
            flag_.store(v);
            return *this;
        }
        std::int32_t load() const { return flag_.load(); }
        // A request that leaves the pixels as they were counted: a change of the display
        // range, the LUT, the zoom or the mirroring alone.
        void redraw() { flag_.store(1); }
        // The pixels changed without a request (the next rendering counts them again).
        void pixelsChanged() { pixelStamp_.fetch_add(1, std::memory_order_relaxed); }
        std::uint64_t pixelStamp() const { return pixelStamp_.load(std::memory_order_relaxed); }

    private:
        std::atomic<std::int32_t> flag_{1};
        std::atomic<std::uint64_t> pixelStamp_{0};
    };

    // Clicked points logged with their positions, the distances between them and
    // optionally the angles at them; the total length when the measurement ends.
    struct PositionLengthMeasure {
        BioImage* owner = nullptr;
        listT<vec2<double>> markPoints{0, 1000};
        listT<vec2<double>> reportedPoints{0, 1000};
        double totalLength = 0;
        void addPoint(double clickX, double clickY, double pixelX, double pixelY);
        void finish();
        // The floating label of a running measurement: its text and top-left corner in view points.
        std::string labelText;
        vec2<double> labelOrigin{0, 0};
        // Moves the label and shows its text; installed by the image view.
        static std::function<void(BioImage&)> updateLabel;
        // Shows (true) or removes the floating label of a running measurement; installed by the image view.
        static std::function<void(BioImage&, bool)> showLabel;
    };

    // The motion-correction state: registration and the caches of corrected planes.
    class DeformCorrectT {
    public:
        struct ShiftRotate {
            double x = 0, y = 0, angle = 0;
        };
        // A correction request: the image, frame and channel and every setting the
        // corrected pixels depend on. Two requests that compare equal give the same pixels.
        struct Param {
            BioImage* image = nullptr;
            std::int64_t frame = -1, channel = -1;
            ShiftRotate shift;
            std::int32_t filterMode = 0, filterParam = 0;
            std::uint8_t flag = 0;
            std::int64_t planeWindowA = 0, planeWindowB = 0;
            std::int64_t frameBytes = 0;
            std::int64_t lineAveraging = 0;
            float timeSeries[2] = {0, 0};
            float depth[2] = {0, 0};
            std::int64_t gate[2] = {0, 0};
            std::int32_t channelInt = 0;
            float channelFloat = 0;
            std::uint8_t flag2 = 0;
            heapT<double> params{12, true};
        };
        // A cache entry: the request its planes were computed for, and the planes.
        struct ImgBufT : Param {
            bool valid = false;
            bool changed = false;
            refsT<heapT<unsigned char>> planes{0, 100};
            std::mutex lock;  // held while the entry is compared, computed or read into
        };
        explicit DeformCorrectT(BioImage* o) : owner(o) {}
        BioImage* owner;
        ShiftRotate fixed;
        matTb<ShiftRotate> perFrame;
        vec2<double> center{0, 0};
        vec2<double> channel2Offset{0, 0};
        refsT<ImgBufT> entries{0, 100};
        // The filtered or unmixed z slices of each time frame and channel, which
        // the sliding projection and the joint channels read; guarded by planeBufsLock.
        refsT<refsT<ImgBufT>> perFrameEntries{0, 100};
        // Locks, always taken in this order and none of them while holding a
        // later one: a cache slot's own lock, listLock (the lists of slots and
        // slice locks; released before the slice lock is taken), the slice
        // lock of the plane produced, planeBufsLock.
        std::mutex listLock;
        std::mutex planeBufsLock;
        // Cache slots of threads other than the main thread: each thread keeps
        // its own entries, so a reader never sees its pixels recomputed by another.
        std::map<std::pair<std::size_t, std::int64_t>, std::unique_ptr<ImgBufT>> threadEntries;
        std::vector<std::unique_ptr<std::mutex>> planeLocks;
        // Marks every cache entry changed.
        void setChangedFlags();
        // The request a read of frame f, channel, slice z makes (the display
        // filter left out when suppressFilterMode), and whether two requests
        // give the same pixels.
        static Param requestFor(BioImage& im, std::int64_t f, int channel, std::int64_t z, bool suppressFilterMode);
        static bool sameRequest(const Param& a, const Param& b);

        // Whether a rigid correction is set: the table for an image of several
        // frames or slices, else a nonzero (or NaN) single correction.
        bool hasShiftRotate() const;
        // The single-image correction in the image header (x, y at 770 and 772,
        // the angle in 1/65535 turns at 866); an image of several frames or
        // slices writes zeros. Whole pixels beyond 16 bits are held at the limit.
        void writeDeformParamToHeader(std::uint8_t* record, bool native) const;
        int readDeformParamFromHeader(const std::uint8_t* record, bool native);
        // Parameter block 3: appends it (length, 3, x y angle floats per entry)
        // when there is a correction to keep; false when none is written.
        bool writeShiftRotateBlock(std::vector<std::uint8_t>& out) const;
        // Reads block 3 of length bytes in any of its forms (one triple, one
        // legacy record, the whole table, one triple or legacy record per
        // frame); 256 for a length no form has, with the correction state cleared.
        int readShiftRotateBlock(const std::uint8_t* payload, std::int64_t length, bool sameByteOrder);
        // The entry of the current frame and slice (the single correction without a table).
        ShiftRotate* currentEntry();
        // Sets the current entry's angle (snapped to right angles within
        // factor x 2 degrees) turning about centre (image pixels); without
        // Control the entry goes to every slice of the frame.
        void rotateAboutViewCentre(double angle, double factor, vec2<double> centre, unsigned modifiers);
        // Copies the current entry to the frames the modifiers choose (Command:
        // the later frames, Command and Option: none, else all) and refreshes the image.
        void propagateShiftRotate(unsigned modifiers);
        // The image window's rotation: about the centre of the visible area,
        // then propagated with the keys held; updateText shows the new angle.
        void setRotation(bool updateText, double angle);
    };

    // The operations on the image's plane masks (pixelMasks): BioImageMask.h.
    struct Mask;

    // Objects of later subsystems the image owns; each has a virtual destructor.
    struct OwnedPart {
        virtual ~OwnedPart() = default;
    };
    // The event counter recording kept by the image (one dropped on its view):
    // the start of its run in seconds since 1970 and its rate curve drawn into
    // a rectangle for times t0..t1 of the run.
    struct EventCounterLink : OwnedPart {
        virtual double expTimeSec() const = 0;
        virtual void drawSpeedSecRange(kv::Canvas& c, const rectT<double>& r, double t0, double t1) = 0;
    };
    // A window opened for this image; closed with the image when still open.
    struct ChildWindow {
        windowT* window = nullptr;
        std::weak_ptr<const void> alive;
    };

    // ---- construction
    explicit BioImage(std::int32_t pixelType);
    BioImage(const BioImage& source);
    ~BioImage() override;
    // Makes the 3-D companion of every new image; none until the 3-D views
    // install one. A plain function pointer, set while the program's static
    // objects are made: it is zero before any of them, so no later
    // initialisation can undo the installation.
    static std::unique_ptr<OwnedPart> (*makeOpenGLCompanion)(BioImage&);

    // ---- ElOp operations
    std::uint64_t dataByteSize() const override;
    // Bytes of the data block in the record: the coded size of a compressed
    // block once it was read or saved, else the plain size.
    std::uint64_t storedByteSize() const override
    {
        return storedBlockBytes >= 0 ? std::uint64_t(storedBlockBytes) : dataByteSize();
    }
    std::uint64_t packedSize() const override;
    int allocateData() override;
    void releaseData() override;
    // A load into a buffer of the record's size keeps it: plain records fill
    // every byte, and coded ones find their pixels cleared first.
    bool loadKeepsBuffer() const override { return true; }
    void setLoaded(bool loaded) override;
    const char* fileExtension() const override { return "dtf"; }
    void packHeader(std::uint8_t* buffer) override;
    // The image data block: frame times, points, pixels plain or coded, and the FLIM section.
    int save_databuf(ElOpFile& f) override;
    int read_databuf(ElOpFile& f) override;
    int readFromDataFile(int mode, int count, bool keepOpen, std::uint8_t* headerBuffer = nullptr) override;
    int unpackHeader(const std::uint8_t* buffer) override;
    // The data file; the window shows it as its document.
    void setFile(const ElOpFile& f) override;
    // The save panel, with the JPEG quality field when the image has one.
    int saveAs(ElOpFile& file, bool selectPrompt, bool* compress = nullptr, int* jpegQuality = nullptr) override;
    int paramFileLocation(ElOpFile& file, bool create) override;
    // The image's parameter blocks in its parameter file.
    int saveParamFile(ElOpFile& f) override;
    // The parameters of the windows open on the image, by class name, as each
    // archives them: saved with the image, they reopen with it. None here.
    virtual kv::Value openDependantArchives() { return kv::Value(); }
    int applyParamBlock(const ExtraParams::Param& block, bool flag) override;
    std::string paramBlockTitle(std::uint32_t tag) const override;
    bool hasExtraParams() const override;
    int loadParamFile(const ElOpFile* file, int blockId) override;

    // ---- image operations, in the order of the class's table
    virtual void packImageHeader(std::uint8_t* record, bool native);
    virtual int unpackImageHeader(const std::uint8_t* record, bool paramsOnly, bool native);
    virtual int copyParamsFrom(BioImage& other);
    // Only the background settings, or only the display mode and channel switches, of a header.
    void unpackFixedBackground(const std::uint8_t* record, bool native);
    void unpackDisplayModeFlags(const std::uint8_t* record, bool native);
    // The display settings of a header: the ranges and colour tables of every display record, the
    // display mode and the channel switches, then the current mode's record selected again.
    void unpackDisplaySettings(const std::uint8_t* record, bool native);
    // The image's commands and menu validation (the table of ImageCommands.h);
    // 270 passes a record on to the window framework.
    virtual int handleMessage(messageT* m);
    // The image window's tool-panel controls by tag (BioImageToolPanel.cpp); false for other tags.
    virtual bool doToolPanelEvent(long tag);
    // The window's messages and tool-panel commands go to the image's handlers first.
    int message(messageT* m) override;
    // Closing the image's window keeps where it was: with a controller, the
    // window's frame goes into the image parameters before the window closes.
    void saveFrameAndCloseWindow();
    rectT<double> placementOfWindow();
    void close() override { saveFrameAndCloseWindow(); }
    // File > Close and its key close the image window as its close box does.
    bool canClose() override { return true; }
    // An image never saved or with unsaved changes asks "Discard %@?" first; Cancel keeps it open.
    void requestClose() override
    {
        if (askSaveBeforeClose() == kStatusCancelled)
            return;
        if (!deferCloseToTrackingRun())
            close();
    }
    // A tracking run that works on the image (ROI tracking, the bacteria
    // tracker) holds it: the run polls stop, and a close asked for meanwhile
    // stops the run and follows once the run has ended.
    struct TrackingHold {
        std::atomic<bool> stop{false};
        bool closeAfter = false;
    };
    std::shared_ptr<TrackingHold> trackingHold;
    // True when a run holds the image: the run is told to stop and to close the image when it ends.
    bool deferCloseToTrackingRun()
    {
        if (!trackingHold)
            return false;
        trackingHold->stop.store(true);
        trackingHold->closeAfter = true;
        return true;
    }
    bool doCommand(long tag) override { return doToolPanelEvent(tag) || windowToolPanelT::doCommand(tag); }
    // The name of an acquisition source code ("unknown" for codes without one).
    virtual std::string cameraTypeName(std::int32_t code) const;
    // The acquisition settings of the image's source from acqParams; detailed is the long form.
    virtual std::string acquisitionSettingsText(bool detailed = false, const std::string& separator = ",") const;
    virtual int constantSeven() const { return 7; }
    virtual std::uint32_t displayPixelType() const { return ImageBase::pixelType; }
    void setLastRoiBackground(bool on) override;
    virtual bool usesSensorPixels() const { return false; }
    virtual void* displayFrameData(std::int64_t f, int channel, std::int64_t sub, std::int64_t z)
    {
        return frameData(f, channel, sub, z);
    }
    virtual vec2<std::int32_t> displayBinning() const;
    virtual rectT<int> displaySubRect(std::int64_t n) const;
    virtual unsigned char* pixelBase() const;
    virtual void* frameData(std::int64_t f, int channel, std::int64_t sub, std::int64_t z);
    virtual double backgroundValue(int n) const;
    // The backgrounds that the joint channels of one region are unmixed
    // against, found from the image's background settings. The producer calls
    // this while it holds its slice lock and planeBufsLock, so no plane may be
    // read through correctedFramePixels here: planes of other frames come from
    // readPlane.
    struct UnmixingBackgrounds {
        std::int64_t frame = 0, z = 0, region = 0;
        int channels = 2;             // the channels unmixed (0 .. channels - 1), 2 or 3
        const void* sources[3] = {};  // their planes as unmixed, from the plane's first pixel
        // Channel c's plane of another frame made as the sources were (the
        // stored plane, filtered when they are), at the region's first pixel;
        // none when it cannot be read. Valid while the region is unmixed.
        std::function<const void*(std::int64_t frame, int channel)> readPlane;
        const void* plane[3] = {};  // found: a background plane per channel, at the region's first pixel,
        double constant[3] = {};    // or else a constant
    };
    // A plain image has no background rules: no planes, constants 0.
    virtual void findUnmixingBackgrounds(UnmixingBackgrounds&) {}
    virtual bool hasSubRegisters() const { return true; }
    virtual int unsupportedOperation() { return kStatusError; }
    std::int32_t setChannelCount(std::int32_t n) override;
    // The values a computed display mode shows for one stored region of a
    // frame (or for one pixel of it, point in region coordinates), as floats in
    // row order: here the plain ratio of the mode's two channels, 0 where the
    // denominator is 0. replacement, when given, gets NaN, or the value a
    // threshold rule put in place of the asked pixel (answer 9999). 0, or 256
    // for a region or frame that is not there or no channel pair.
    virtual int getRegionPixels(int displayMode, std::int64_t frame, std::int64_t region, int channelArg,
                                heapT<float>& out, const vec2<int>* point, float* replacement);
    // The value count of a region: its pixels, or the points of a point-list image (region 0 only).
    std::int64_t regionValueCount(std::int64_t region) const;
    // Whether getRegionPixels refuses a frame: an auxiliary frame that holds a
    // component, or the extra F2 frame of a one-channel series with several frames.
    bool refusesComputedFrame(std::int64_t frame) const;
    virtual std::int32_t* frameTimeEntry(std::int64_t f) const;
    std::int64_t frameCount() const override { return frameCount_; }
    std::int64_t setFrameCount(std::int64_t n) override;
    virtual std::int64_t setCurrentFrame(std::int64_t f, bool notify);
    virtual void setHeaderBit0Flag(bool on) { headerBit0Flag = on; }
    virtual double timeUnitMs() const;
    // The lines of a frame, the time units it lasts: the stored line count of a
    // line scan, else the frame's rows.
    virtual std::int64_t lineCount() const;
    virtual void setExposureTicks(std::int64_t n) { exposureTicks = n < 1 ? 1 : n; }
    virtual void setFrameIntervalTicks(std::int64_t n) { frameIntervalTicks = n < 1 ? 1 : n; }
    virtual std::int64_t frameIntervalOrExposure() const
    {
        return frameIntervalTicks > 0 ? frameIntervalTicks : exposureTicks;
    }
    virtual const char* timeFormat() const;
    virtual std::pair<std::int64_t, std::int64_t> dataFrameRange() const;
    virtual bool keepsParamsOnReload() const;
    virtual std::int64_t elementCount() const { return sourceFormat != 0 ? 1 : -1; }
    virtual std::int64_t currentElementIndex();
    // Selects element n of the data file, steps to the previous (0) or next element, reloads the current one.
    virtual int gotoElement(std::int64_t n);
    virtual int stepElement(int direction);
    virtual int reloadElement();
    // Re-reads the image from its data file: mode 1 counts step records from the
    // image's record, 2 from the last one; keep keeps the settings the image
    // options name; show brings the window forward.
    virtual int reloadFromFile(int mode, std::int64_t step, int keep, int show);
    // Opens one of the program's image data files at a location; 270 for another file.
    virtual int openDataFile(const ElOpInfo& location, bool load, bool bringForward);
    virtual int keepParamsBeforeReload();
    virtual int restoreParamsAfterReload();
    virtual int openAndDisplay(bool bringForward);
    // The data browser's summary of an image record (56 + 8 x frames bytes in entry.bytes).
    virtual int describeForBrowser(SeglistRec& entry, const ElOpInfo& location, const std::uint8_t* header);
    int makeSeglistEntry(SeglistRec& entry, const ElOpInfo& location, const std::uint8_t* header) override
    {
        return describeForBrowser(entry, location, header);
    }
    static constexpr int browserSummaryHead = 56;
    std::int64_t loadedFrameCount() const override;
    virtual bool compressOnSave() const { return globalCompressOnSave; }
    virtual void setCompressOnSave(bool on) { globalCompressOnSave = on; }
    virtual int* jpegQualityRef() { return nullptr; }
    virtual void setJpegQuality(int) {}
    // Appends the image as a new record of its data file; a data file that does
    // not exist yet is made first, as one of the program's own image files.
    virtual int appendToDataFile();
    // Appends the image, or its frames first..last (-1 and -1: every frame), as
    // a new packet at the end of one of the program's own data files, through
    // the writer the file formats install (270 without one). Images whose
    // stored data live in another image append that one.
    virtual int appendDataPacket(fileT& target, std::int64_t firstFrame, std::int64_t lastFrame);
    static std::function<int(BioImage&, fileT&, std::int64_t, std::int64_t)>& packetWriter();

    // ---- NIfTI volume export
    // The image as NIfTI volume files (formats/nifti/NiftiExport.h tells the
    // files, names and statuses): target none asks for the file in a save sheet
    // (257 when cancelled); bin d bins every plane d x d; niftiOne writes NIfTI-1,
    // else NIfTI-2; written receives the paths of the files written; merge sums
    // every channel into one float file; maskOnly writes only the mask file of
    // valid masks, maskOnEveryZ repeats it for every z plane. The writer the file
    // formats install at start (270 without one); the image itself is the source.
    int exportNiftiFile(const std::string* target, std::uint8_t* abortFlag, std::int32_t bin, bool niftiOne,
                        std::vector<std::string>* written, bool merge, bool maskOnly, bool maskOnEveryZ);
    using NiftiExporter = std::function<int(BioImage&, const std::string*, std::uint8_t*, std::int32_t, bool,
                                            std::vector<std::string>*, bool, bool, bool)>;
    static NiftiExporter& niftiExporter();
    // The pixels of one plane: (frame, channel, plane) to W x H values of the
    // image's pixel type, rows one after another; none when it is not there.
    using PlaneProvider = std::function<const void*(std::int64_t frame, int channel, std::int64_t plane)>;
    // The export itself, with a plane source of the caller's and the axis
    // inversions (bytes 0-2: x, y, z) and quarter turns (bytes 0-2: about x, y,
    // z). Defined by the file formats (formats/nifti/NiftiExport.cpp): only
    // code that links them calls these; the image's own code goes through
    // exportNiftiFile.
    static int exportNifti(BioImage& image, const PlaneProvider& provider, const std::string* target,
                           std::uint8_t* abortFlag, std::int32_t bin, bool niftiOne, std::vector<std::string>* written,
                           bool merge, bool maskOnly, bool maskAllPlanes, std::uint32_t inversionFlags,
                           std::uint32_t rotationFlags);
    static int writeNifti1(BioImage& image, const PlaneProvider& provider, const std::string& target,
                           std::uint8_t* abortFlag, std::int32_t bin, std::vector<std::string>* written, bool merge,
                           bool maskOnly, bool maskAllPlanes, std::uint32_t inversionFlags, std::uint32_t rotationFlags);
    static int writeNifti2(BioImage& image, const PlaneProvider& provider, const std::string& target,
                           std::uint8_t* abortFlag, std::int32_t bin, std::vector<std::string>* written, bool merge,
                           bool maskOnly, bool maskAllPlanes, std::uint32_t inversionFlags, std::uint32_t rotationFlags);
    // exportNifti with the image's own planes (sub-image 0) and no inversion or turn.
    static int exportNiftiForImage(BioImage& image, const std::string* target, std::uint8_t* abortFlag,
                                   std::int32_t bin, bool niftiOne, std::vector<std::string>* written, bool merge,
                                   bool maskOnly, bool maskAllPlanes);
    // Type and creator codes of the program's own image data files.
    static constexpr std::uint32_t imageFileType = kv::fourCharCode("kvBI");
    static constexpr std::uint32_t imageFileCreator = kv::fourCharCode("keLv");
    virtual std::int32_t displayMode() const { return displayMode_; }
    virtual bool correctionsDisabled() const { return false; }
    // Marks a rectangle of the image view (none: all of it) for redrawing, on the main thread.
    virtual void setNeedsDisplayInRect(const windowRect* r);
    void invalidate(const windowRect* r) override { setNeedsDisplayInRect(r); }
    virtual void* exportFrameData(std::int64_t f, int channel, std::int64_t sub, std::int64_t z)
    {
        return displayFrameData(f, channel, sub, z);
    }
    void setLutIndex(std::int16_t requested, std::int16_t effective) override;
    virtual int drawAllChannels(kv::Canvas& c);
    // Draws one panel of the current frame from the display buffer (rendering it
    // first when needed): source in frame coordinates of the stacked frame, dest
    // in view coordinates; Merge composites the switched-on channels, then the
    // overlay image, masks, scale bar, time label and line segments follow.
    virtual int drawBioImagePanelCore(int panel, const rectT<int>& source, const rectT<double>& dest,
                                      const rectT<double>* dirty = nullptr, std::int64_t drawingMode = 0,
                                      bool drawOverlays = false, const ImageDeformParam* transform = nullptr,
                                      bool lastFlag = true);
    // One axis of a 3-D view's scene: a value v lies at base + (v - origin) x
    // length / range, at base when the range is 0.
    struct SceneAxis {
        double origin = 0, range = 1, base = 0, length = 1;
        double map(double v) const { return range != 0 ? base + (v - origin) * length / range : base; }
    };
    // Filled polygons in scene coordinates, each of one colour (16-bit red,
    // green, blue and alpha), which the view blends over its plane in order
    // (source alpha, destination alpha).
    struct ScenePolygons {
        struct Polygon {
            std::vector<std::array<float, 3>> corners;
            std::array<std::uint16_t, 4> colour{};
        };
        std::vector<Polygon> polygons;
    };
    // What the image draws over its plane in a 3-D view, its pixels placed
    // through the x and y axes and its heights through the z axis; nothing
    // for a plain image. 0.
    virtual int drawOverlayGL(const SceneAxis& /*x*/, const SceneAxis& /*y*/, const SceneAxis& /*z*/,
                              ScenePolygons& /*into*/)
    {
        return 0;
    }
    // The same with the canvas clipped to dest, then tells every window (31093) what was drawn.
    int drawPixelsInRect(int panel, const rectT<int>& source, const rectT<double>& dest,
                         const rectT<double>* dirty = nullptr, std::int64_t drawingMode = 0, bool drawOverlays = false,
                         const ImageDeformParam* transform = nullptr, bool lastFlag = true);
    // The image view's drawing pass: every panel of the part of the view given by
    // area (none: the visible part); dirty grows by 2 on each side.
    void drawViewRect(rectT<double>* dirty, const rectT<double>* area = nullptr);
    // The Merge panel: the switched-on channels' panels of the buffer added (plus lighter) and drawn into dest.
    int drawMergeComposite(const rectT<int>& bufferRect, const rectT<double>& destRect, int panels);
    void drawLengthRubberBand();
    // A view point in buffer coordinates (half a displayed pixel back) and its panel.
    vec2<double> tileIndexAtPoint(std::int32_t* panel, std::int64_t frame, double x, double y);
    // A view point inside the visible rectangle as the sub-image under it, the
    // pixel position, the position inside that sub-image and the channel panel; 256 outside.
    int viewPointToPixel(vec2<double> viewPoint, std::int32_t* subRectIndex, vec2<double>* pixel,
                         vec2<double>* inSubRect, std::int32_t* panel);
    // A view point in frame coordinates of the stacked, binning-aligned frame, and its panel.
    vec2<double> viewPointToFramePoint(std::int32_t* panel, std::int64_t frame, double x, double y);
    // Draws the scale bar (scale bar, destination, x and y scale); installed by the scale-bar module.
    static std::function<void(BioImage&, const rectT<double>&, double, double)> drawImageScaleBar;
    // The view's mouse location in view coordinates; installed by the image view.
    static std::function<vec2<double>(BioImage&)> mouseLocationInView;
    // The time-label style shared by all images.
    struct LabelStyle {
        std::uint8_t flags[9] = {0, 0, 1, 1, 0, 0, 0, 0, 0};  // 6 text flags, time label, left, top
        std::int32_t fontSize = 12;
        std::int16_t value = 0;
        std::uint16_t color[3] = {0, 0, 0};
    };
    static LabelStyle imageLabelStyle;

    // ---- the image window
    // Creates the window the first time (or refreshes it): document size from
    // the zoom, placement, tool panel controls, utility panel; 256 when no window can be made.
    int openImageWindow(bool show, const std::string* title, const rectT<double>* placement, bool keepPosition,
                        std::int32_t aspectPercent, bool keepOnScreenFlag);
    // Zooms keeping the point under the mouse (or the centre of the visible part) in place.
    int setZoomPercent(int zoom, bool anchorAtMouse) override;
    // The hint of the rotate (true) or shift tool icon.
    std::string toolIconHint(bool rotate) const;
    static const std::int32_t zoomPresets[20];
    // The bounding rectangle (binned pixels) of ROI roi at a frame; none without
    // such an ROI (the sequence layer keeps the ROIs).
    virtual std::optional<rectT<int>> roiBounds(std::int64_t roi, std::int64_t frame);
    // The first sub-image meeting ROI roi's bounds at the frame (-1: current), its
    // intersection written to out; -1 when roi is negative or none meets it.
    int panelIndexForRect(std::int64_t roi, std::int64_t frame, rectT<int>* out);
    std::string helpAnchor;  // the help page of the window
    // Installed by the window side: the controller of a new image window, the
    // utility panel link (true: make this image its subject), tool tips of
    // tagged controls and the mouse location when it is over the image view.
    static std::function<windowControllerT*()> makeImageWindowController;
    static std::function<void(BioImage&, bool)> utilityPanelLink;
    // Where new image windows may start on the left: the right edge of the
    // utility panel while it shows (none: the screen's edge). Installed with the panel.
    static std::function<std::optional<double>()> documentWindowsLeftEdge;
    // The width the image window's tool panel needs (its visible controls); installed with the window.
    static std::function<double(BioImage&)> toolPanelControlsWidth;
    static std::function<void(BioImage&, long, const std::string&)> setControlToolTip;
    // The mouse in the image view's coordinates while it lies inside the view's
    // bounds in this image's window (none otherwise: a zoom from the zoom field
    // leaves the view where it is).
    static std::function<std::optional<vec2<double>>(BioImage&)> mouseLocationIfOverView;
    // The colour pixel masks are drawn in, shared by all images.
    static std::uint16_t maskColor[3];
    std::uint8_t showPixelMasks = 1;
    std::int32_t maskEditState = 0;
    virtual int averageCountAt(std::int64_t frame) const;
    double toolPanelsHeight() override;
    static double sliderLength(std::int64_t n);
    double toolPanelsWidth() override;
    void setVisible(bool show) override;
    std::string titlePrefix() override { return fileLockSymbol(); }
    virtual std::string fileLockSymbol() const;
    virtual std::string fileName() const { return datafile.name(); }
    // The name the image's export panels propose, without extension: for a
    // window that shows its data file (its title is empty or the file's name)
    // the file's name without extension; for any other the window's own title
    // (without an extension it ends in), as an image derived from another keeps
    // its source's file but is not that file.
    std::string exportBaseName() const;
    // base + suffix, made a name that no open window was read from in folder
    // (" 2", " 3", ... after base where it is), so that an export never
    // proposes to write over the file an image or text on the screen came from.
    static std::string freeExportName(const std::string& folder, const std::string& base, const std::string& suffix);
    // The folder the image's export panels open in: its data file's, else the
    // one of the file the image it was made from was read from (a derived
    // image has no file of its own); empty when neither is known.
    std::string exportFolder() const override;
    // Made from source (a z-compression, filter, deconvolution, line
    // compression...): the new image's panels open where source's do.
    void derivedFrom(const BioImage& source) { derivedFromFolder = source.exportFolder(); }
    std::string derivedFromFolder;
    pdfExportPlaceT pdfExportPlace() override;
    windowRect documentRect() override { return displayRect(); }
    virtual windowRect displayRect();
    // "Discard %@?" with Don't Save, Save and Cancel when saveNeededFlag is set
    // (the image was never saved, or changed since): 257 keeps the image (Cancel,
    // or a save that did not happen); else 0, the flag cleared.
    virtual int confirmDiscard();
    int askSaveBeforeClose() override { return confirmDiscard() == kStatusCancelled ? kStatusCancelled : 0; }
    bool fitsMainViewToFrame() override { return true; }
    virtual std::pair<std::int64_t, std::int64_t> frameRange() const { return {0, frameCount_}; }
    virtual std::string linkedAdId() const { return std::string(linkedAdId_, strnlen(linkedAdId_, 10)); }
    // The window of the A/D record linked to the image: an open record window
    // holding the record of linkedAdId (brought to that record when load is
    // set), found through the look-up the program installs; none without an id.
    virtual AdDialogOffline* linkedAdRecord(bool load);
    static std::function<AdDialogOffline*(const std::string& id, bool load)>& adRecordLookup();
    virtual void adoptDependantParams();
    // The time of the current frame as text when time display is on, the image has
    // two or more frames and is loaded; empty otherwise.
    virtual std::optional<std::string> currentTimeText();
    virtual void refreshAfterDataChange() {}
    // ---- the option menus of the menu bar (ImageOptionMenus.h)
    class BioImageMenu;
    class GlobalOptionMenu;
    class LocalOptionMenu;
    // Shows the option menus while the window is main, removes them when it stops being main.
    void activate(bool becameMain) override;

    // ---- what the image window offers the desktop
    // The context menu: "Export" with the image's own export submenu, the
    // overlay unlink, "Scale...", the mouse tools' items and the window's export
    // items. A query answers true and builds nothing.
    bool addExportMenu(bool queryOnly, menuT* menu) override;
    // Makes the image's export submenu (the File menu's kind, installed by the
    // application); without it a submenu of the image's own export items.
    static std::function<std::unique_ptr<menuT>()> makeExportSubmenu;
    // The snapshot of the displayed image: the frame to save drawn at the
    // origin, on the export background ("SeqImageExportImageBackgroundColor"
    // unless "SeqImageExportImageBackgroundNoColor"), white texts on black with
    // "SeqImage_exportImage_darkmode". The colours hold only while it draws.
    void drawSnapshot(kv::Canvas& c);
    // The image's picture drawing into the current canvas, every part moved by
    // (dx, dy): the whole of every panel at the window zoom with what the panels
    // draw over their pixels, however little of it the window shows. 0, or the
    // first drawing error.
    virtual int drawPicture(double dx, double dy);
    // The part area of the view as the view draws it (the panels with what they
    // draw over their pixels, then the mouse tools), moved by (dx, dy). 0.
    int drawViewPart(const rectT<double>& area, double dx, double dy);
    // The picture of the window (Copy, the layouts, the exports): with no view
    // given, the snapshot drawn from the image through pictureMaker (installed
    // with the window), not taken from the screen; else the view's own picture.
    kv::host::ImageRef makeImage(kv::host::View* view) override;
    static std::function<kv::host::ImageRef(BioImage&)> pictureMaker;
    // The element location of the shown frame: "1 0 frame 0 0 plane]".
    std::string elementLocationText() const;
    // The window's item with the element location and the JPEG wish; none without an element.
    std::optional<kv::host::PasteboardWriter> pasteboardItem() override;

    // ---- the command dispatcher (the table of ImageCommands.h)
    // Installed by their modules: whether the image's 3-D view shows it frame by
    // frame and its notice that the image closes; whether an intensity-profile
    // window is open for it; the refresh of the utility panel's option switches.
    static std::function<bool(const BioImage&)> threeDViewFollowsFrames;
    static std::function<void(BioImage&)> threeDViewImageClosing;
    static std::function<bool(BioImage&)> hasIntensityProfile;
    static std::function<void()> updateUtilityPanelSwitches;
    std::uint8_t mirror = 0;            // the image is shown mirrored
    std::uint8_t updateInProgress = 0;  // set while the image asks for its own redraw

    // ---- the image's own mouse and key operations: what no mouse tool of the view took
    bool mouseMoved(const kv::host::Event&) override { return mouseMoved(true); }
    bool mouseDown(const kv::host::Event& e) override;
    bool mouseDragged(const kv::host::Event&) override { return mouseDragged(); }
    void mouseUp(const kv::host::Event& e) override;
    bool keyDown(const kv::host::Event& e) override;
    // The status line, the channel under the mouse, the FLIM histogram of the
    // pixel, the scale-bar hover and the ruler; setCursor for a plain image (a
    // sequence keeps the cursor to its ROI editing). True only over the scale bar.
    virtual bool mouseMoved(bool setCursor);
    // Drags the scale bar; true while it is dragged.
    virtual bool mouseDragged();
    // Where a view point falls on the image: the pixel (binned image pixels),
    // the panel and its channel, the sub-region holding the pixel and the
    // position inside it. False outside the image and its panels.
    struct PixelPosition {
        vec2<std::int32_t> pixel{0, 0};
        std::int32_t panel = 0;
        std::int32_t channel = 0;
        std::int64_t subRegion = 0;
        vec2<std::int32_t> inSubRegion{0, 0};
    };
    bool viewPointToPixel(vec2<double> viewPoint, PixelPosition& out);
    // The status-line text of a pixel: position (and sensor position when
    // binned), or the row time of a line scan; channel name and value.
    std::string statusLineText(const PixelPosition& at);
    // The text the status line shows now (the utility panel shows it for its image).
    std::string statusLine;
    // The time of the line-scan row under the mouse, seconds.
    double cursorRowTime = 0;
    // The distance-ruler label for the mouse at a view point: the distance from
    // the last ruler point in whole sensor pixels, in µm with a pixel size.
    std::string rulerLabelText(vec2<double> mouse) const;
    // Installed by the window side: the hit test of the scale bar (0 a miss, 2
    // its body, other codes its handles) over the displayed image rectangle
    // with the zoom scales; the utility panel's status item, whether the panel
    // is the main window, and its FLIM view for the histogram of the pixel
    // under the mouse (none: the histogram is dropped); dragging the image out
    // of its window (snapshot: the picture alone, for very large images).
    static std::function<int(BioImage&, const rectT<double>&, double, double, vec2<double>)> scaleBarHitTest;
    static std::function<void(BioImage&, const std::string&)> utilityPanelStatus;
    static std::function<bool()> utilityPanelIsMain;
    static std::function<void(BioImage&, const std::vector<std::uint32_t>*)> utilityPanelFlimHistogram;
    static std::function<void(BioImage&, bool snapshot)> beginImageDrag;
    // The window content size: at least 20 x 20, the lower panel redrawn.
    void setContentSize(double width, double height) override { fitWindowToImage(width, height); }
    // The content size of the window that shows a picture of this size whole
    // below its tool panel: at least as wide as the panel's controls, and no
    // wider than the screen unless they are.
    vec2<double> windowSizeShowingPicture(double width, double height);
    void fitWindowToImage(double width, double height);

    // ---- the image view
    // Whether the image can draw a full-resolution version of its reduced frame.
    virtual bool hasHiResData() const { return false; }
    // Draws the dirty rectangle at full resolution; the normal drawing without such data.
    virtual void drawHiResRect(rectT<double>* dirty) { drawViewRect(dirty); }
    // Ends the distance ruler of a Shift drag: the total length is logged, the points and the label go.
    virtual void endDistanceRuler();
    // A utility panel control acting on this image, by tag: 1 handled, 0 not.
    virtual int doUtilDialogEvent(int tag);
    // Refreshes the utility panel for this image: 0 when the panel took it
    // (then the sequence controls are hidden), 256 when it is not the panel's
    // subject or no panel exists. Kinds with controls of their own show them after this.
    virtual int updateToolWindow();
    // Marks the image changed since it was saved.
    void setModified(bool on) { saveBackHeaderNeeded_ = on; }
    // Brings the image's window to the front.
    void bringToFront();
    class BioImageView* imageViewCore = nullptr;
    // Set from the utility panel: the segment animation steps through the planes too.
    std::uint8_t segAnimationStepsPlanes = 0;
    // Set from the utility panel: the window steps through the data file's elements.
    std::uint8_t elementAnimationOn = 0;
    // Whether an image is the utility panel's subject; installed by the panel.
    static std::function<bool(const BioImage&)> isUtilPanelImage;  // the view of the image's window, set by the window side
    virtual int flimHistogramIndex() const { return -1; }
    // The FLIM binning (pixels a side of the block a histogram sums) and the
    // frames that make one time point; set by the FLIM images.
    virtual int flimBinningSize() const { return 1; }
    virtual std::int64_t flimFrameCount() const { return 1; }
    // The active ROI; -1 for an image without ROIs.
    virtual std::int32_t activeRoiIndex() const { return -1; }
    virtual std::string dataIdText() const;
    virtual rectT<int> firstSubRect() const { return subRect(0); }
    int maxSubRects() const override { return 7; }

    // ---- the own image data block
    // The kind a save would use now: 0 plain, 1 frame records, 2 one stream, 4 plane records.
    virtual std::uint32_t chooseCompression() const;
    // Bits 8-15 of the stored compression word: the record coding (0 the 16-bit Huffman coder).
    virtual std::uint32_t storageVariant() const { return 0; }
    virtual bool canCopyStoredData() const;
    // Reads one frame of a plain, frame-record or plane-record block into dest.
    virtual int readFrameFromDataFile(ElOpFile& f, std::int64_t frame, void* dest);
    // Reads the leading part of a data block at the fork's mark, without pixels:
    // the frame times, the points and, for frame or plane records, the record
    // table. 270 for a block coded as one stream, whose frames cannot be read alone.
    int readDataPrefix(ElOpFile& f);
    // Frame and plane records whose table gives them fewer bytes than their
    // pixels need are refused before the pixels get memory.
    int checkBlockBeforeAllocation(ElOpFile& f) override;
    std::int64_t storedFrameSamples(std::int64_t frame) const;
    std::int64_t pixelDataBytes() const;
    // One coded record: reads coded bytes at the fork's mark, then decodes them
    // into dest (outputBytes). The record coding comes from the compression word.
    static int decodeRecord(std::uint32_t word, const std::uint8_t* coded, std::int64_t codedBytes,
                            std::int64_t outputBytes, void* dest, bool intel, int bytesPerPixel);
    // Starts the background load of a frame- or plane-record block; the data fork
    // is opened again by the loader.
    virtual void loadFramesInBackground();

    // ---- pixel buffer and frame addressing
    int bytesPerPixel() const { return bytesPerPixelOfType(pixelType_()); }
    std::int64_t pixelsPerFrame() const;
    std::int64_t pixelsForFrames(std::int64_t n) const;
    std::int64_t frameBytes(std::int64_t f) const;
    // Components stored in frame f (negative: the current frame).
    int frameComponents(std::int64_t f) const;
    // Kind of auxiliary frame k: 0 dark, 1 none, 4-6 extra 1-3.
    int componentKind(std::int64_t k) const;
    // Pixel offset of a block from the start of the pixels; 0 for an argument out of range.
    std::int64_t frameOffset(std::int64_t f, int channel, std::int64_t sub, std::int64_t z) const;
    // Whether frame f lies inside the buffer allocated.
    bool isFrameAllocated(std::int64_t f) const;
    int pixelValueAt(double& out, std::int64_t index, std::int64_t sub, std::int64_t f, int channel,
                     std::int64_t z);
    std::int64_t nearestMarkIndex(double x, double y, std::int64_t sub) const;
    double timeOfFrame(std::int64_t f) const;
    std::int64_t setCurrentZ(std::int64_t z, bool notify);
    // The pixels of a block as to be seen (cache slot: the channel).
    virtual const void* correctedFramePixels(std::int64_t f, int channel, std::int64_t sub, std::int64_t z);
    // The one entry through which frame pixels are read: the stored pixels, the
    // photon-count copy of a gated FLIM image, or the corrected copy of the
    // correction state, cached in entry cacheSlot (or the caller's entry).
    const void* correctedFramePixels(std::int64_t f, int channel, std::int64_t sub, std::int64_t z,
                                     std::int64_t cacheSlot, bool suppressFilterMode,
                                     DeformCorrectT::ImgBufT* cacheEntry);
    // The registration that applies to the current frame, or none.
    const DeformCorrectT::ShiftRotate* frameRegistration() const;
    // Whether the image is an image sequence (its channels can be processed together).
    virtual bool isSequence() const { return false; }
    // A view (no copy) of sub-image 0 of one plane of pixel type T: frame,
    // channel, z slice (negative: the current slice, at most the last), the
    // corrected pixels (through cache entry cacheSlot, the channel's when
    // negative) or the stored ones; with a clip rectangle in sensor pixels, the
    // part of the plane inside it. Rows lie the plane's row length apart.
    template <class T>
    matT<T> planeMat(std::int64_t frame, std::int64_t channel, const rectT<int>* clip, std::int64_t z, bool corrected,
                     std::int64_t cacheSlot = -1);

    // ---- rendering and statistics
    // Renders a frame (negative: the current one) into the display buffer, or into target.
    // The panel histograms are counted on the way only while a view shows them
    // (histogramsShown); otherwise they are marked stale and counted when read.
    virtual int renderFrame(std::int64_t frame, heapT<unsigned char>* target = nullptr);
    // The histograms of the panels last rendered, counted first when they are stale.
    refsT<SimpleHisto>& panelHistograms();
    // Whether a view shows the image's panel histograms now (the utility panel's
    // colour-table box); installed by the panel, none without it. Main thread only.
    static std::function<bool(const BioImage&)> histogramsShown;
    static double accumulateHistogramByType(SimpleHisto& histogram, int pixelType, const void* pixels,
                                            std::int64_t count, double low, double high, double excluded);
    // The window update after a rendering into the display buffer; main thread only.
    void afterRenderUpdate();
    // Rows and columns the acquisition source leaves blank at the top and left.
    virtual vec2<int> legacyBlankCounts() const;
    int legacyBlankRows() const;
    int legacyBlankColumns() const;
    // Minimum and maximum of one frame component ((0, 0) when nothing can be measured).
    std::pair<double, double> minMaxOfFrame(std::int64_t frame, int channel, std::int64_t subImage,
                                            bool ignoreBrightest, const void* pixels);
    // Every shown channel to its observed range, or from an Otsu threshold up to fullMax.
    void autoDisplayRange(bool useThreshold);
    // Redraws the image utility panel's colour-table view when the panel is open;
    // installed by the panel (none without it).
    static std::function<void(BioImage&)> utilityPanelRefresh;

    // ---- display modes and display ranges
    int displayChannelCount(std::int64_t frame = -1, std::int32_t mode = -1) const;
    DisplayRangeRecord* displayRangeRecord(int channel, std::int32_t mode = -1);
    void selectDisplayChannel(std::int32_t channel);
    void refreshDisplayRecord();
    static void copyDisplayRanges(const BioImage& source, BioImage& destination);
    int setDisplayMode(std::int32_t mode, bool redraw);
    static bool isRatioIntensityMode(std::int32_t mode) { return mode >= 13 && mode <= 17; }
    static bool isComputedDisplayMode(std::int32_t mode, bool includeRatioIntensity);
    static bool isChannelSelectingMode(std::int32_t mode) { return mode == 0 || mode == 3 || mode == 5 || mode == 8; }
    // Least channel count a mode needs; 0 for none.
    static int displayModeNeeds(std::int32_t mode);
    bool isDisplayModeAvailable(std::int32_t mode) const;
    std::string displayModeName(std::int32_t mode) const;
    std::pair<std::int32_t, std::int32_t> displayModeChannels(std::int32_t mode, int channel) const;
    int valueInDisplayMode(std::int32_t mode, std::int64_t frame, std::int64_t subImage, int channel,
                           const void** pixels, heapT<float>& floatBuffer, int* pixelTypeOut, bool corrected);
    int currentModePixels(const void** pixels, int* pixelTypeOut, heapT<float>& floatBuffer, std::int64_t subImage,
                          std::int64_t frame = -1);
    bool isAuxiliaryFrame(std::int64_t f) const;

    // ---- format set-up and frame utilities
    std::uint32_t setPixelTypeAndRanges(std::uint32_t type, bool resetRanges);
    using Loader = std::function<int(BioImage&)>;
    int setupFormat(vec2<std::int32_t> bin, std::uint32_t type, std::int32_t width, std::int32_t height,
                    std::int32_t channels, std::int64_t frames, std::int32_t planes, const Loader& loader = {},
                    const std::string* title = nullptr);
    int copyDataFrom(BioImage& other);
    int copyFramePixels(std::int64_t subImage, std::int64_t firstFrame, std::int64_t count, heapT<float>& out,
                        int channel);
    // The smoothed F0 image of a channel for the frame into out, one float a pixel,
    // the sub-images one after the other: the F0 window's per-pixel mean under an
    // nx x ny box mean, or with lowestN > 0 the mean of each pixel's lowestN
    // smallest box-smoothed values over the usable frames. Cached in the image
    // until its pixels change. 0, 256 for a bad frame or channel, no pixels or no
    // memory, 270 for a sparse image.
    int f0Image(std::int64_t frame, int channel, heapT<float>& out, int nx, int ny, int lowestN);
    // Frame f (-1: the current one) of channel c as floats, the sub-images one after
    // the other; with lowestN > 0 every pixel is the mean of the lowestN smallest
    // values of the window around it. The last result of every channel is cached
    // (under the image's own lock) until the frame, the settings or the acquisition
    // time change. 0 or the code of a failed allocation.
    int lowestNMeanFrame(std::int64_t f, std::int32_t c, heapT<float>& out, vec2<std::int32_t> window,
                         std::int32_t lowestN);
    // The planes of frame f: the channel count, one for an auxiliary frame.
    std::int64_t planeCountOfFrame(std::int64_t f) const;
    // Forgets the cached F0 images.
    void dropF0Images();
    // Whether frame f is marked skipped in the current segment record.
    bool isFrameSkipped(std::int64_t f);
    // The gap-frame table of the current segment record: 8 bytes a frame, a
    // non-zero first byte marking a frame that the trackers skip; none without
    // a record. entries, when given, receives the number of frames it covers.
    const std::uint8_t* gapFrameTable(std::int64_t* entries = nullptr);
    bool isGapFrame(std::int64_t f);
    // Minimum and maximum of a block's stored values; false when it has none.
    bool minMaxOfFrame(std::int64_t frame, int channel, std::int64_t sub, double& lo, double& hi);
    // Fits every channel record to the measured values of a frame (-1: the current
    // one) over sub-image 0 (firstSubImage -1) or the sub-images from firstSubImage on.
    void fitDisplayRange(bool resetRange, std::int64_t frame, std::int64_t firstSubImage, bool ignoreBrightest);
    // Mean value inside a sphere given in micrometres (centre x, y, z), restricted to
    // sub-image 0: the pair (mean, weight).
    std::pair<double, double> sphereMean(int channel, const vec3<double>& center, double radius);

    // ---- small services of the image window and the utility panel
    // The colour of overlay texts as 16-bit RGB: the global overlay colour when
    // set, else the screen's text colour, black when printing.
    std::array<std::uint16_t, 3> overlayTextColor(bool printing) const;
    static std::optional<std::array<std::uint16_t, 3>> globalOverlayColor;
    static std::function<std::array<std::uint16_t, 3>()> screenTextColor;
    // Shows the current frame's rotation in the tool panel (tag 13), 0 without a rotating correction.
    void updateRotationField();
    std::string rotationFieldText() const;
    // The step values of the utility panel's steppers.
    static const std::int32_t* stepValueList();
    static int stepValueCount() { return 20; }

    // ---- parameter history
    // Stores the current header as a snapshot after the position: 0, or 274 when
    // it equals the snapshot at the position. At most 19 snapshots are kept.
    int pushParamHistory();
    int stepBackParamHistory();
    int stepForwardParamHistory();
    // Reads a header's parameters into the image and refits the window to its panels.
    virtual int refitWindowToHeader(const BioImageParam& header);
    // Grows or shrinks the window's content as the panel count goes from one to two or back.
    void refitWindowHeight(int oldPanels, std::int32_t newMode, int newPanels);
    static constexpr int paramHistoryLimit = 19;

    // ---- information and memo text
    virtual std::string formatName() const;
    // The items describing the image joined by the options' separator; without
    // options every item, joined by ",".
    virtual std::string infoText(const MemoOutOptions* options);
    kv::AttributedString infoText(const kv::TextAttributes& attributes, const MemoOutOptions* options);
    // The information text with the shared memo options, then the comments.
    std::string commentText() const override;
    virtual std::string backgroundModeText(const std::string& separator) const;
    std::string ratioParamText(const RatioParams& ratio) const;
    // Edits the shared memo output options in the dialog "DialogBioImageMemoOutOption":
    // 0 after OK (the options read back), 257 after Cancel (unchanged), 256 when the
    // dialog cannot be shown.
    static int memoOutOptionDialog();
    // Edits the image's sparse mark settings (marks on, mark size, line width) in
    // the dialog "DialogSparseImageParam", as a sheet on the window when one is
    // given: 0 after OK (stored, then 31281 goes to every window), 257 after Cancel.
    int sparseImageParamDialog(kv::host::Window* window);
    // The overlay follows another image (none: no overlay): 0, or 256 for a link
    // that would make the image follow itself.
    int linkOverlay(BioImage* other);
    // Ends the overlay links of an image that is going away: its own, and those
    // of the images it is the overlay of, so that none keeps drawing from it.
    void breakOverlayLinks();
    // The dialog "Overlay and Linking...": 0 after OK, 257 after Cancel (every link
    // and overlay setting as before).
    int overlayAndLinkingDialog();
    // Plays the frames (or, with fewer frames than planes, the z planes) with the
    // animation panel: 0 when it ran, 256 when the image has nothing to play.
    int fastAnimation();
    // The dialog "Animation Rate...": the shared rate in frames a second, or
    // the image's own when none is set; 0 always.
    int animationRateDialog();
    // The utility panel's number field (1 frame, 42 z plane) showing a value; installed by the panel.
    static std::function<void(BioImage&, long tag, std::int64_t value)> utilityPanelField;
    // Tells the 3-D view of the image to show the current frame; installed by the 3-D views.
    static std::function<void(BioImage&)> updateThreeDView;
    // Whether the ratio channel is shown as calcium concentration; installed by the calcium module.
    static std::function<bool(const BioImage&)> isCalciumDisplay;
    // The comment of the linked A/D record; installed by the recordings module.
    static std::function<std::string(const BioImage&)> linkedAdComment;

    // ---- tools that make new images from this one
    // The maximum of every pixel over the z planes of the current frame, per
    // channel, as a new one-plane image opened in its own window.
    int zCompress();
    // The calculator of this image and a second open image (dialog, then a new float image).
    int calcTwoImages();
    // A float copy of frames first to last (-1: the current frame) as computed
    // under the current display mode, in a window of its own: 0 when it opened.
    int makeFloatImage(std::int64_t firstFrame, std::int64_t lastFrame);
    // Follows one sub-image of one channel through frames and fits value against
    // time: to the sub-image's mean (one fit) or to every pixel (perPixel).
    int collectFrameValues(std::int64_t subImage, int channel, std::int64_t firstFrame, std::int64_t lastFrame,
                           int fitType, int paramCount, bool fresh, heapT<unsigned char>& successes,
                           heapT<float>* const* params, bool showProgress, bool perPixel);
    // One fit of count values against their times: 1 straight line, 2 quadratic,
    // 3 offset exponential; p0-p2 carry start values in (unless fresh) and the fit out.
    static void fitFrameValues(const double* values, const double* times, std::int64_t count, int fitType,
                               bool fresh, unsigned char& success, float& p0, float& p1, float& p2);
    // A new offline image sequence for the tools' results; the sequence layer installs its own.
    static std::function<std::unique_ptr<BioImage>()> makeOfflineImage;
    // Takes over a result image whose window was opened; the default keeps it
    // until the process ends, marked unsaved unless it has a file of its own.
    static std::function<void(std::unique_ptr<BioImage>)> adoptNewImage;
    // The image filters' shared digital-filter parameters applied to an image
    // as binning by binX x binY (kind 1), the filtered copy (shown in its
    // window) in out; 0 or the filter's status. Installed by the image filters.
    static std::function<int(BioImage& image, std::int32_t binX, std::int32_t binY, std::unique_ptr<BioImage>& out)>
        applySharedDigitalFilter;

    // The time format of frame times and whether images show them.
    static TimeFormatRecord timeFormatSettings;
    static bool timeDisplayOn;
    // Global switches of all images.
    static bool globalCompressOnSave;
    static bool globalKeepOnReload;
    static std::uint32_t globalKeepOptions;  // the items kept on reload

    // ---- members, in declaration order
    std::uint8_t acquisitionReady = 1;
    std::int32_t planeCount = 1;
    RenderRequest needsRender;
    bool bufferKeptByAllocation = false;  // the last allocation kept the buffer and what it held
    std::int32_t sourceType = 0;
    std::uint8_t acqParams[acqParamsSize] = {};
    std::uint8_t roiHeader[roiBlockSize] = {};
    std::uint8_t calciumParams[calciumParamsSize] = {};
    // The pixel type code of the stored frames. The display part keeps its own
    // (ImageBase::pixelType): the type of what it last showed, float after a
    // ratio image, which must not change how the frames are read.
    std::int32_t imagePixelType_ = 1;
    std::uint8_t fixedBackgroundOn = 0;
    // ROI values leave out pixels under the channel thresholds (all channels, or the first channel's).
    std::uint8_t ignoreUnderThreshold = 0, ignoreUnderThresholdF1 = 0;
    // The thresholds under which the ROI values' auto-mask leaves pixels out, one per channel.
    float autoMaskThresholds[4] = {0, 0, 0, 0};
    mutable std::int64_t pixelsPerFramePlane = 0;
    heapT<double> backgroundValues{5, true};
    OutlierFilter outlierFilters[maxChannels];
    // The photobleaching correction over time frames, and the depth correction
    // over z slices of each channel (images of two or more frames or slices).
    IntensityCorrection bleachCorrection;
    IntensityCorrection depthCorrections[maxChannels];
    refsT<heapT<unsigned int>> flimHists{0, 100};
    std::shared_ptr<FlimImage> flimStore; // photon arrival times of a FLIM image; none for others
    std::uint8_t sparseMarksOn = 1;
    std::int32_t sparseMarkSize = 5;
    std::int32_t sparseMarkLineWidth = 1;
    std::uint8_t plotWindowShown = 1;
    std::uint8_t fitTabShown = 1;
    std::uint32_t lineScanLines = 0;
    vec2<std::int32_t> lineScanStart{0, 0}, lineScanEnd{0, 0};
    std::uint8_t bleedThroughOn = 0;
    heapT<double> bleedThroughParams{12, true};
    std::int64_t exposureTicks = 0;
    std::int64_t frameIntervalTicks = 0;
    std::uint8_t headerBit0Flag = 1;
    std::uint8_t frameBackgroundOn = 0;
    std::int64_t frameCount_ = 1;
    std::int64_t allocatedFrames = 0;
    std::int64_t currentFrame = 0;
    std::int64_t reserved64 = 0;
    float timeOffset = 0;
    float fixedInterval = 0;
    std::int32_t plotTimeUnit = 0;
    std::int32_t reserved32 = 0;
    std::int64_t currentZ = 0;
    std::uint8_t planeWindowSelector = 0;
    std::int32_t planeWindowA = 1, planeWindowB = 1;
    float zStepUm = -1.0f;
    // Pixel height over pixel width (the calibration's y scale relative to
    // scaleBar.pixelSizeUm); 1 for square pixels. Not a display setting.
    double pixelAspectRatio = 1.0;
    LastValueCue<long> frameCue;
    // The extra value pairs shown in the utility panel: a float and a 32-bit value each.
    struct ExtraValuePair {
        float first = 0;
        std::uint32_t second = 0;
    };
    ExtraValuePair extraValuePairs[5];
    ElOpFile paramFileOverride;
    std::int32_t sourceFormat = 0;
    std::uint32_t storedCompression = 0;
    std::int64_t storedBlockBytes = -1;
    heapT<unsigned int> frameOffsetTable;
    heapT<long long> recordOffsetTable;
    std::uint8_t reloading = 0;
    std::uint8_t keepOnReload = 0;
    std::uint8_t keptHeader[imageHeaderSize] = {};
    DisplayRangeRecord modeRanges[maxChannels];
    refsT<heapT<unsigned char>> keptMasks{0, 100};
    std::uint8_t keptBackground[2] = {0, 0};
    std::atomic<std::int64_t> loadedFrames{-1};
    std::unique_ptr<kv::dispatch::Semaphore> loaderSemaphore;
    std::atomic<bool> loaderStop{false};
    // Set when a background load ended early: readers of frames it did not reach stop waiting.
    std::atomic<bool> loadFailed{false};
    std::atomic<std::int64_t> loaderStatus{0};
    std::unique_ptr<OwnedPart> exportSubmenu;
    std::uint8_t headerFlag2 = 0;
    float rotationDegrees = 0;
    std::int16_t scrollOrigin[2] = {0, 0};
    DisplayRangeRecord displayRanges[displayRangeRecordCount];
    std::int32_t displayMode_ = 0;
    DeformCorrectT bufferSet{this};
    vec2<double> channel2Offset{0, 0};
    std::int32_t averageCount = 1;
    std::int32_t selectedDisplayChannel = 0;
    std::uint8_t channelSwitches[maxChannels] = {0, 0, 0, 0, 0};
    heapT<float> floatFrame;
    std::int32_t displayFilter = 0;
    std::int32_t displayFilterSize = 16;
    heapT<vec2<vec2<double>>> lineSegments;
    rectT<double> windowFrame = defaultWindowFrame();
    static constexpr rectT<double> defaultWindowFrame() { return rectT<double>(50, 50, 250, 250); }
    linkListT<BioImageParam> paramHistory;
    std::int32_t paramHistoryPosition = -1;
    std::uint8_t overlayPreviousFrame = 0;
    std::uint8_t frameChangedFlag = 0;
    char linkedAdId_[11] = {};
    std::map<std::string, ChildWindow> childWindows;
    kv::Value dependantParams;
    kv::Value pendingArchive;
    std::unique_ptr<EventCounterLink> eventCounter;
    std::unique_ptr<OwnedPart> showGrid;  // the grid overlay (BioImageShowGrid), none when not shown
    OverlayLink overlayLink, overlayLink2;
    ScaleBar scaleBar;
    PositionLengthMeasure lengthMeasure;
    ChannelHists channelHists;
    trackingRectT<double> trackRect;
    rectT<double> cropRect;
    refsT<heapT<unsigned char>> pixelMasks{0, 100};
    RatioParams ratioParams;
    float ratioLevels[maxChannels] = {0, 0, 0, 0, 0};
    std::unique_ptr<OwnedPart> openGL;
    std::mutex f0CacheLock;
    std::unique_ptr<OwnedPart> f0Cache;  // the F0 images computed since the pixels last changed
    std::mutex lowestNCacheLock;
    std::unique_ptr<OwnedPart> lowestNCache;  // the last lowest-N mean frame of every channel

    // The image's pixel type code (kept by the display part).
    std::int32_t pixelType_() const { return imagePixelType_; }
    bool isLineScan() const { return ratioParams.f0mode == 2; }
    // Changes the current frame or plane bookkeeping shared by both selectors.
    void frameOrPlaneChanged();

protected:
    void postConstruct();
    // Runs on the main thread: directly there, else queued (and skipped when the image is gone by then).
    void onMainThread(std::function<void()> job);
    // Delivers a message record to every window on the main thread, waiting for it.
    void broadcastToWindows(std::int64_t code, std::int64_t arg1 = 0);
    void waitForLoader();

private:
    // What a pass over the frame's panels does with their histograms.
    enum class HistogramWork { none, countWhileRendering, countOnly };
    // The key of the panel histograms of a frame as the image stands.
    HistogramKey histogramKeyOf(std::int64_t frame);
    // Renders the panels (or with countOnly only counts their histograms).
    int renderPanels(std::int64_t frame, heapT<unsigned char>* target, HistogramWork work);
};

// Empties an image's correction state: the registration table and every cached plane.
void clearImageBufferSet(BioImage::DeformCorrectT& state);
// Whether the image's mask list fits its sub-images; an unusable list is discarded.
bool validateFrameMasks(BioImage& image);

std::string formatTimeText(const TimeFormatRecord& format, double milliseconds);

// The shown value of a pair of values by the record's ratio mode (v = F1 or F,
// r = F2 or F0, backgrounds already subtracted), calibrated into a concentration
// when a dye calibration applies, then scaled and signed.
double convertRatioValue(const BioImage::Ratio& ratio, double v, double r);

// The ratio block of the 868-byte image header (two flag words, a 20-byte
// union, the F0 frame fields and the four auto-mask thresholds of the owning
// image), in the machine's order (native) or big-endian. Reading rebuilds the
// record from the defaults and answers 0.
void writeCalciumParamToHeader(const BioImage::Ratio& ratio, std::uint8_t* header, bool native);
int readCalciumParamFromHeader(BioImage::Ratio& ratio, const std::uint8_t* header, bool native);

// The stored values of a ratio record as the XML text of the user's default,
// and back: 0, or 256 (out unchanged) for a text that is not a whole record.
std::string ratioParamsToXml(const BioImage::RatioBase& ratio);
int ratioParamsFromXml(const std::string& text, BioImage::RatioBase& out);
// The user's default ratio record for image (its owner): the defaults read from
// the preference "BioImageRatioCaParamDefault", or the image's own record when
// nothing readable is stored. Storing replaces the preference's text.
BioImage::Ratio defaultRatioParams(BioImage& image);
void storeDefaultRatioParams(const BioImage::RatioBase& ratio);
// The ratio and calcium parameter dialog on the record of its image, edited in
// place: 0 after OK, 257 after Cancel (the changes so far stay; the caller puts
// its copy back), 256 when the dialog cannot be shown.
int runRatioParamDialog(BioImage::Ratio& ratio);
// Chooses the image's F0 image from a file ("Choose an F0 image") for the
// dialog: 0 when one was attached. Installed by the file layer; none answers 270.
extern std::function<int(BioImage&)> ratioDialogChooseF0Image;
// Whether an image is two-wavelength: F2 frames, or more than one channel.
bool isTwoWavelength(const Fura2Exp& exp);
