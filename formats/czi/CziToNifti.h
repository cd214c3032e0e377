#pragma once
// CZI files converted to NIfTI volumes without a window: each file is opened
// for its structure only, and the NIfTI export asks for its planes one at a
// time, read straight from the file. Several files convert at once, one task
// each; the progress of all of them together goes to one callback, and one
// abort flag stops them all.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct CziNiftiOptions {
    std::string extension = "nii.gz";  // "nii" or "nii.gz"
    std::int32_t bin = 1;              // below 1 counts as 1
    std::uint32_t inversionFlags = 0;  // bytes 0-2: mirror along x, y, z
    std::uint32_t rotationFlags = 0;   // bytes 0-2: quarter turn about x, y, z
};

// What became of one file: 0 written, 257 aborted (no file left), else the
// failure with its reason (a file that cannot be opened is one of them).
struct CziNiftiResult {
    std::string source, target;
    int status = 0;
    std::string reason;
};

// The source with its last extension replaced by extension (a.czi: a.nii.gz).
std::string niftiPathForCzi(const std::string& source, const std::string& extension);

// Converts one CZI file. advance receives fractions of this file's work (they
// add up to 1 when it is written), about a hundred times; it is called on the
// converting thread. abortFlag, when given, is read between planes.
CziNiftiResult convertCziToNifti(const std::string& source, const CziNiftiOptions& options, std::uint8_t* abortFlag,
                                 const std::function<void(double)>& advance);

// Converts every file at once, one task per file, and returns when all have
// ended, with their results in the order given. advance receives fractions of
// the whole run (all files together add up to 1), from the tasks' threads.
std::vector<CziNiftiResult> convertCziFilesToNifti(const std::vector<std::string>& sources,
                                                   const CziNiftiOptions& options, std::uint8_t* abortFlag,
                                                   const std::function<void(double)>& advance);

// The summary of a run for the user, empty when every file was written: the
// files that failed with their reasons and those left unwritten by an abort.
std::string cziNiftiSummary(const std::vector<CziNiftiResult>& results);
