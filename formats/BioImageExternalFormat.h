#pragma once
// BioImageExternalFormat: the base of every image read from a file format
// other than the program's own data files. Such an image is an offline
// sequence (ROIs, plots and analysis as for any sequence) whose header lives
// outside an own data file. The format reader fills the format description
// and the acquisition-settings text; the frame-time table is filled from the
// frame interval when the frames are allocated. A foreign image is never
// written back into its source file: only an explicit append to an own data
// file writes it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/sequence/SeqImageOffline.h"

class BioImageExternalFormat : public SeqImageOfflineHeaderInResource {
public:
    // Format codes of the image classes (the image's sourceFormat).
    enum : std::int32_t { formatTiff = 2, formatTiffMultifile = 10, formatTiffMultiFrame = 14 };

    explicit BioImageExternalFormat(std::int32_t pixelType = kPixelU16);
    ~BioImageExternalFormat() override;

    std::optional<std::string> acquisitionText;
    std::optional<std::string> formatText;

    // The format description, or the empty string when none is set.
    virtual std::string formatName() const { return formatText.value_or(std::string()); }
    std::string acquisitionSettingsText(bool = false, const std::string& = ",") const override
    {
        return acquisitionText.value_or(std::string());
    }
    // The element's loaded flag (own data files ask whether their record is current).
    virtual bool isLoaded() const { return databuf_valid; }
    // The frames of a foreign file are read by its format, never left in it.
    bool framesMayStayOnDisk() const override { return false; }

    // The sequence's allocation, then entry i of the frame-time table =
    // i x the frame interval when there are several frames.
    int allocateData() override;

    // A colour table a file gives one channel: 256 entries (resampled from
    // those given), index channel - 10; channels 0 to 4 show it, not
    // inverted. The caller merges it into the image's own tables.
    std::shared_ptr<ColorLut> makeChannelLut(int channel, const std::string& name,
                                             const std::vector<vec3<unsigned short>>& entries);

    // The end of a load whose parameters may have brought ROIs: with ROIs,
    // the plots' value tables made again, the plots updated and told (31260);
    // then the windows saved with the image re-created. The first failure of
    // the first two steps, else 0.
    int refreshDependantsAfterLoad();

    // What could not be read while the file was loaded (planes, sub-blocks,
    // colour tables, the description), one line each: the image opens with
    // what could be read, and these are reported after opening.
    std::vector<std::string> loadProblems;
    // Writes each line of loadProblems to the log after the file's path and
    // brings the log forward; nothing when there are none.
    void reportLoadProblems(const std::string& path) const;
};
