#pragma once
// NRRD volumes rewritten as gzip-compressed NIfTI volumes by ITK: ITK reads
// the NRRD as a 3-D volume of 32-bit float voxels and writes it with its own
// NIfTI conventions (geometry, header), not those of the program's NIfTI
// export. ITK runs in a small program of its own, kd-nrrd-to-nifti, that the
// conversion starts for each file (ITK's libraries stay out of the program,
// and an ITK fault ends only that file's conversion).
#include <cstdint>
#include <string>

// The target of a NRRD file: its last extension replaced by "nii.gz"
// (x.seg.nrrd: x.seg.nii.gz).
std::string niftiPathForNrrd(const std::string& nrrdPath);

// How long one conversion may take before the converter is ended.
inline constexpr double kNrrdConversionSeconds = 600;

// Converts one file beside itself. ITK writes under a temporary name in the
// target's folder, renamed onto the target when complete, so a failure leaves
// no partial file and keeps an existing one. Before the converter starts, the
// file must be a regular file and a data file its header names must be a
// regular file of the header's folder (the rule every reader of side files
// here keeps), so that no other file's bytes become voxels. The converter is
// ended when it runs longer than timeLimitSeconds or when *abort is set
// (polled while it runs). 0; 257 when aborted; 266 with the pending text
// "error: " and ITK's description when the file cannot be read or written,
// or the refusal's cause when it is not converted at all.
int convertNrrdToNifti(const std::string& nrrdPath, double timeLimitSeconds = kNrrdConversionSeconds,
                       const std::uint8_t* abort = nullptr);

// The converter program's path: its build path when it is there, else beside
// the running program.
std::string nrrdToNiftiProgram();
