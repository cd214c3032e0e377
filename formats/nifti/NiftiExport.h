#pragma once
// The NIfTI export of an image (BioImage::exportNifti and its kin, declared
// with the image): one ".nii" or ".nii.gz" volume file per channel, or one for
// all channels summed, and the mask file of valid frame masks, all in the
// target's folder.
//
// Names: base is the target's name without ".nii.gz" or ".nii" (either case),
// ext "nii.gz" or "nii" as the target has it. A single-channel or merged
// image writes the target itself; channel c (from 1) of two or more writes
// "base.ch<c>.ext"; the mask goes to "base_mask.nii.gz" (always compressed),
// or "base.nii.gz" when base already ends in "_mask".
//
// A target chosen in the save sheet: the files of the export that exist
// already, other than the chosen one the sheet asked about, are named in the
// replace question first; Cancel (the default) ends the export with 257
// before any file is written.
//
// Each file is written under a temporary name beside it and renamed into
// place only when complete; a path enters the written list only then. A file
// that fails leaves nothing behind; the export goes on with the next channel,
// returns the first failure and writes no mask. An abort (the flag set by
// another thread, read between planes) removes the unfinished file and
// writes nothing more: 257.
//
// Statuses: 0; 256 for a target that is not a NIfTI name (nothing written), a
// plane the image does not have, a volume that cannot be assembled or a file
// that cannot be written; 266 (the reason stored) for a volume that does not
// fit NIfTI-1's 16-bit sizes or an output plane of 2^31 voxels or more; 257
// when the save sheet is cancelled or the export aborted.
#include <cstdint>
#include <string>

#include "image/document/BioImage.h"

// The names of one export's files for a target path (see above); empty when
// the target is not a NIfTI name.
struct NiftiFileNames {
    std::string folder, base, ext;
    bool compressed = false;
    std::string imageFile(int channel) const;  // channel from 1, of two or more
    std::string maskFile() const;
};
bool niftiFileNamesFor(const std::string& target, NiftiFileNames& out);

// The name the save sheet proposes for an image: its file's name without its
// extension (and without ".nii" under a ".gz"), then ".nii.gz".
std::string proposedNiftiName(const BioImage& image);
