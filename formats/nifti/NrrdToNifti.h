#pragma once
// NRRD volumes rewritten as gzip-compressed NIfTI volumes by ITK: ITK reads
// the NRRD as a 3-D volume of 32-bit float voxels and writes it with its own
// NIfTI conventions (geometry, header), not those of the program's NIfTI
// export. ITK runs in a small program of its own, kd-nrrd-to-nifti, that the
// conversion starts for each file (ITK's libraries stay out of the program,
// and an ITK fault ends only that file's conversion).
#include <string>

// The target of a NRRD file: its last extension replaced by "nii.gz"
// (x.seg.nrrd: x.seg.nii.gz).
std::string niftiPathForNrrd(const std::string& nrrdPath);

// Converts one file beside itself. ITK writes under a temporary name in the
// target's folder, renamed onto the target when complete, so a failure leaves
// no partial file and keeps an existing one. 0; 266 with the pending text
// "error: " and ITK's description when the file cannot be read or written.
int convertNrrdToNifti(const std::string& nrrdPath);

// The converter program's path: its build path when it is there, else beside
// the running program.
std::string nrrdToNiftiProgram();
