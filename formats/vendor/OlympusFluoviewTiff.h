#pragma once
// OlympusFluoviewTiff: the multi-page 16-bit TIFF files of Olympus Fluoview
// confocal microscopes. A private tag (34361) gives the size and step of each
// dimension; the ImageDescription is an ini-like text with intensity mapping,
// acquisition date and time, version lines, a free description and per-channel
// colour tables. The file stores channel after channel, each as frames of z
// planes, one uncompressed plane a directory. Planes are read from the file
// the first time they are asked for, so the file must stay readable while the
// image is open.
//
// Further single-channel Fluoview files of the same folder may be added as
// channels; their names are kept in the image's parameter file (block 5200)
// and the files are reopened with the image.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "formats/BioImageExternalFormat.h"
#include "formats/kv_tiff.h"

// Whether a file is a Fluoview TIFF: a TIFF whose first sample has 16 bits and
// whose first directory carries tag 34361.
bool isFluoviewTiff(const std::string& path);
// The same test on a reader open on the file's first directory.
bool isFluoviewTiff(kv_tiff::Tiff& reader);

class OlympusFluoviewTiff : public BioImageExternalFormat {
public:
    enum : std::int32_t { formatCode = 4 };
    static constexpr std::uint32_t blockAdditionalChannels = 5200;
    static constexpr std::uint16_t mmHeaderTag = 34361;

    OlympusFluoviewTiff();
    ~OlympusFluoviewTiff() override;

    // Opens and sets up the image; parameterSource is what the parameter-file
    // load reads (none: the image's own parameter file).
    int open(const std::string& path, const ElOpFile* parameterSource = nullptr, bool display = false);
    // The first directory's description and MM header: frame interval (ms),
    // x and y resolution.
    void parseMetadata(double& frameInterval, double& xResolution, double& yResolution);
    // One plane of one channel into destination: 0; 261 for a directory
    // beyond the file's; 256 for a channel beyond every file; the read's status.
    int readPlane(void* destination, int channel, std::int64_t frame, std::int64_t plane);

    // Planes are read on first use, under the image's lock. With frames on
    // disk, frame 0 stays in memory and any other frame is read whole into
    // the one frame slot beside it when asked for.
    void* frameData(std::int64_t f, int channel, std::int64_t sub, std::int64_t z) override;
    bool framesMayStayOnDisk() const override { return true; }
    // Every frame in memory; or, when the option lets frames stay on disk and
    // they would take more than 80 % of the physical memory, the time table,
    // frame 0 and one frame slot.
    int allocateData() override;
    int applyParamBlock(const ExtraParams::Param& block, bool flag) override;
    int saveParamFile(ElOpFile& f) override;
    std::string formatName() const override { return "Olympus Fluoview"; }
    std::string acquisitionSettingsText(bool = false, const std::string& = ",") const override
    {
        return description;
    }
    using BioImage::infoText;
    std::string infoText(const MemoOutOptions*) override { return description; }
    bool hasSubRegisters() const override { return false; }

    // The open panel for additional channel files, run when Option is held
    // while the file opens (the folder to start in; none when cancelled);
    // installed by the window side.
    static std::function<std::optional<std::vector<std::string>>(const std::string& folder)> chooseAdditionalFiles;
    // Whether the Option key is held; the host's modifier state unless replaced.
    static std::function<bool()> optionKeyDown;

    // ---- members, in declaration order
    std::mutex lock;
    std::string description;
    std::vector<std::uint8_t> loadedPlanes;  // (frame t, plane z) at z x frames + t
    kv_tiff::Tiff tiff;
    std::int32_t fileChannelCount = 1;
    std::vector<std::unique_ptr<OlympusFluoviewTiff>> additionalFiles;
    std::uint8_t restoring = 0;

    // The parsed MM header.
    std::int32_t planeCountInFile = 1;
    double zStep = -1;
    std::optional<std::pair<double, double>> intensityMapping[2];  // data ranges of channels 0 and 1

private:
    // Opens an additional channel file beside the image: its reader, metadata and directories.
    void appendAdditionalFile(const std::string& path);
    // Reads every channel of a plane not read yet; false when one failed.
    bool ensurePlane(std::int64_t f, std::int64_t z);
    std::int64_t directoryCount = 0;
    std::int64_t heldFrame_ = -1;  // the frame in the slot, with frames on disk
    std::string folder_;
};
