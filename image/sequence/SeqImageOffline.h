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
    enum : std::uint32_t { blockExternalF0Alias = 10, blockReferenceOld = 17, blockReference = 21 };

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
    static std::function<std::optional<std::string>(const std::string& folder)> chooseReferenceFile;
    static std::function<bool(SeqImageOffline&, FrameIntervalChoice&)> runFrameIntervalDialog;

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
