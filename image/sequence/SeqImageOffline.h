#pragma once
// SeqImageOffline: the file-backed sequence, base of every sequence read from
// a file. On top of frames on disk it holds a reference image (typically the
// full frame a line scan or a sub-region was recorded from), shown in a window
// of its own, drawing the sequence's ROIs and handing on what it does not
// handle; the per-image commands of a file-backed sequence and the validation
// of their menu items; the parameter block naming the reference's file; and
// closing that deletes the sequence.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "image/sequence/SeqImageOnDisk.h"

// The value of image at binned pixel (x, y) of the first sub-image containing
// it (edges included) for a frame, channel and plane (-1: the current plane);
// 0 and 256 outside every sub-image.
int sampleImageValue(BioImage& image, double& out, int x, int y, std::int64_t frame, int channel, std::int64_t plane);

class SeqImageOffline : public SeqImageOnDisk {
public:
    // Message codes of the layer.
    enum : std::int64_t {
        cmdChangeFrameInterval = 31106,
        cmdOpenReference = 31110,
        cmdLineCompress = 31111,
        cmdParticleAnalysis3D = 31114,
        cmdFourierFilter = 31115,
        cmdFrapAnalysis = 31122,
        cmdLineFrap = 31123,
        cmdCorrelationOfTwoImages = 31128,
        msgWindowPartQuery = 31096,
    };
    enum : std::uint32_t { blockExternalF0Alias = 10, blockExternalF0Url = 17, blockReference = 21 };

    // The reference image: an ordinary image held by the sequence.
    class RefImage : public BioImage {
    public:
        explicit RefImage(SeqImageOffline* owner) : BioImage(1), owner(owner) {}
        // Its header is written back only when it is an element of its own.
        bool isRecordCurrent() const override;
        int saveToDataFile(int mode) override;
        // The image's handler first; what it leaves goes to the sequence.
        int handleMessage(messageT* m) override;
        // "[name]" with the name of the reference's data file.
        std::string windowTitle() const;
        bool canClose() const { return true; }
        // Writes the header back, releases the data and closes the window; the object stays.
        void requestClose();

        SeqImageOffline* const owner;
        // The scale and origin of the reference against the frames it was
        // taken for, from its record (0, 0 when it tells none).
        vec2<std::int32_t> referenceScale{0, 0}, referenceOrigin{0, 0};
    };

    // The frame-interval dialog's content: the radio cell (1 from the frame
    // times, 2 a fixed interval) and field 10, when it has a value.
    struct FrameIntervalChoice {
        int cell = 1;
        std::optional<long> field;
    };

    explicit SeqImageOffline(bool disposeOnClose = true);
    ~SeqImageOffline() override;

    // ---- operations added to the chain
    virtual int saveReference(int mode);
    virtual bool referenceIsSeparate() const;
    // Writes the header back; deletes the sequence when disposeOnClose is set, else hides it.
    virtual void requestClose();
    virtual bool canClose() const { return true; }
    std::int64_t elementCount() const override;
    bool framesMayStayOnDisk() const override { return sourceFormat == 0; }
    BioImage* referenceImage() override { return &reference; }

    bool hasExtraParams() const override;
    int handleMessage(messageT* m) override;
    int saveParamFile(ElOpFile& f) override;
    int applyParamBlock(const ExtraParams::Param& block, bool flag) override;
    std::string paramBlockTitle(std::uint32_t tag) const override;
    // Where blocks that name other files look for them by name: beside the
    // parameter file being applied, else beside the data file.
    std::string referringFile() const;

    // Loads the element at path and position into the reference; display opens its window.
    int openReference(const std::string& path, std::int64_t position, bool display);
    // The reference chooser: a panel for one own image data file (chooseReferenceFile), then the load.
    int chooseReference();
    // The frame-interval dialog: what it shows, and the choice applied on OK.
    FrameIntervalChoice frameIntervalShown() const;
    void applyFrameInterval(const FrameIntervalChoice& choice);
    // Whether the reference chooser offers a file: type 'kvBI' or a name ending in ".dts" or ".dtf".
    static bool acceptsReferenceFile(const std::string& name, std::uint32_t typeCode);

    // Installed by the window side: the open panel of the reference chooser
    // (the folder to start in; none when cancelled) and the modal
    // frame-interval dialog (false when cancelled).
    // (A function-local hook: it is installed while the program's libraries start.)
    static std::function<std::optional<std::string>(const std::string& folder)>& chooseReferenceFile();
    static std::function<bool(SeqImageOffline&, FrameIntervalChoice&)> runFrameIntervalDialog;

    // ---- the external F0 image
    // The image the ratio and F/F0 conversions take their baseline from; null without one.
    BioImage* externalF0Image() override { return externalF0.get(); }
    // Opens the element at path and position (through openF0Element) as the
    // external F0 image, resampled to the sequence's geometry when its format or
    // sub-images differ. Errors leave the previous F0 image in place.
    int attachExternalF0(const std::string& path, std::int64_t position);
    // The program's file chooser for one element ("Choose an F0 image"; folders,
    // no A/D data, preference or ".dta" files), then the chosen element attached
    // as the external F0 image. 257 when cancelled, else the attachment's status.
    int chooseExternalF0() override;
    // Replaces image by a one-frame sequence of exactly this sequence's geometry,
    // sampled from it (binned pixel x of ours reads x * our binning / its binning).
    int resampleExternalF0(std::unique_ptr<BioImage>& image);
    // Blocks 17 (position, file URL) and 10 (position, file path) of a loaded F0
    // image; the second block's write status is the result.
    int saveExternalF0Blocks(ElOpFile& f);
    // Attaches the F0 image a block names; 256 for a short block or (block 10) a file that cannot be found.
    int applyExternalF0Block(const ExtraParams::Param& block);
    // Shows the F0 window, titled "[Fbase of <data id>]", while the F0 settings use it; hides it otherwise.
    void refreshExternalF0Window();
    // Recomputes the time courses (and the ratio display) after the F0 image changed.
    void refreshForExternalF0();
    // Installed by the file layer: opens the element at path and position into a
    // new image without a window; null and 0 when there is nothing there.
    static std::function<int(const std::string& path, std::int64_t position, std::unique_ptr<BioImage>& out)>
        openF0Element;
    // The F0 window's visibility; installed by the window side.
    static std::function<void(BioImage& f0, bool show, const std::string& title)> showF0Window;

    // ---- members, in declaration order
    bool disposeOnClose;
    std::unique_ptr<BioImage> externalF0;
    RefImage reference{this};
};

// An offline sequence whose header is no record of an own data file (the
// foreign formats): it reports itself loaded by the element's loaded flag,
// appends itself to an own data file only when asked to, and writes its
// parameters back when it is destroyed.
class SeqImageOfflineHeaderInResource : public SeqImageOffline {
public:
    SeqImageOfflineHeaderInResource() : BioImage(1) {}
    ~SeqImageOfflineHeaderInResource() override;
    // The element's loaded flag (own data files ask whether their record is current).
    virtual bool isLoaded() const { return databuf_valid; }
    // Appends the image to an own data file: the write to a data file is
    // allowed for this one call, so a foreign file is never written back into.
    int appendToDataFile() override;
    virtual int headerResourceQuery() const { return 0; }
    // Pixels never come from an own data file's stored block.
    bool canCopyStoredData() const override { return false; }
};
