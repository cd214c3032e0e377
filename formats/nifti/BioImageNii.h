#pragma once
// A NIfTI volume as an image document: the voxels are not copied but used
// where the mapped file holds them (NIfTI orders them x fastest, then y, z
// and t, as the image addresses rows, planes and frames), so a volume of
// gigabytes opens without allocating its size. The image's own buffer holds
// only its frame-time table.
#include <atomic>
#include <cstdint>
#include <string>

#include "formats/BioImageExternalFormat.h"
#include "formats/nifti/NiftiVolumeFile.h"

class BioImageNii : public BioImageExternalFormat {
public:
    BioImageNii();
    ~BioImageNii() override;

    // Opens the file as the image: 0; 256 when it cannot be read; 270 for a
    // file that is not a NIfTI volume (of either byte order) of a pixel type
    // the program has (unsigned and signed 8 and 16 bits, signed 32, float),
    // with refusal saying which; 266
    // with the cause stored for a damaged or cut file or one whose voxels hold
    // several values (dim[5] and up). The
    // parameter file given (or the image's own) is applied; without one the
    // display range comes from the data. The caller shows the image.
    int openFile(const std::string& path, const ElOpFile* parameterFile);

    NiftiVolumeFile volume;
    // Why openFile answered 270 (a file that is no NIfTI volume, or one of
    // voxels the program has no pixels for): for the user, in place of the
    // bare status.
    std::string refusal;

    // The image's own buffer holds the frame-time table alone.
    std::uint64_t dataByteSize() const override { return 4 * std::uint64_t(frameCount()); }
    unsigned char* pixelBase() const override { return const_cast<unsigned char*>(volume.voxels); }
    // Plane z of frame f in the mapping; none outside the volume. When the file
    // was cut or changed under the mapping, the user is told once.
    void* frameData(std::int64_t f, int channel, std::int64_t sub, std::int64_t z) override;
    std::string formatName() const override { return "NIfTI"; }

private:
    std::atomic<bool> fileChangeTold_{false};
};

// The image pixel type of a NIfTI datatype (512 with 12 or 14 bits gives the
// 12- and 14-bit types); 0 for a datatype the program has no pixel type for.
std::int32_t pixelTypeOfNiftiDatatype(std::int32_t datatype, std::int32_t bitpix);
// What the voxels of a NIfTI datatype are ("64-bit floats").
std::string niftiDatatypeName(std::int32_t datatype);
