#pragma once
// NRRD0004 volumes: the header text the program writes before a volume's
// voxels, the writer of header and voxels, and the reader that opens a file
// as an image with its voxels in the image's own buffer.
//
// The reader takes the fields "type", "dimension", "sizes", "encoding"
// ("raw", "gzip" or "gz"), "endian" (big-endian voxels are swapped),
// "spacings", "space directions", "space units", "data file" (a detached
// header's data: a regular file of the header's folder), "line skip" (lines
// of the data passed over first) and "byte skip" (bytes passed over then: of
// the file for raw data, where -1 means the data are the file's last bytes;
// of the inflated stream for gzip data). Sizes are checked against the file
// (raw) or a bound the compressed length gives (gzip) before anything is
// allocated. A 4-D file opens with its fourth axis as the frames. A header
// whose sizes are not one per dimension, or whose "kinds" give an axis of
// more than one component (a colour, a vector), is refused with its cause.
#include <cstdint>
#include <memory>
#include <string>

#include "formats/BioImageExternalFormat.h"
#include "platform/status.h"

// The header text for voxels of T (float, unsigned short, unsigned char,
// signed char, short, int): sizes width, height, depth, fourth count; the
// encoding named verbatim; spacings x, y, z and the fourth axis's.
template <class T>
std::string nrrdHeader(const std::int32_t sizes[4], const char* encoding, double fourthSpacing,
                       const double spacingXYZ[3]);

// Writes the header as plain text and then the voxels: for "gzip" one gzip
// member that starts where the header ends, else the plain bytes. The file
// is written under a temporary name beside path and renamed when complete.
kvStatus writeNrrdFile(const std::string& path, const std::string& header, const void* voxels, std::int64_t bytes,
                       bool gzip);

// A NRRD file as a new image (titleFromFile: its window is titled with the
// file name); none when it cannot be read, with *status set: 270 for a file
// that is not NRRD or has a type or dimension the program has no image for;
// 266 with the cause stored for encodings other than raw and gzip, sizes or
// kinds that are no volume of space and time, sizes the
// file cannot hold, skips that cannot be honoured, a missing empty line,
// short data or a data file that is refused; 256 for a file that cannot be
// opened.
std::unique_ptr<BioImageExternalFormat> openNrrdImage(const std::string& path, bool titleFromFile,
                                                      kvStatus* status = nullptr);

// Whether the NRRD header at path may be handed to a reader that follows its
// "data file" itself: 0 when the path is a regular file whose header names no
// data file or one regular file of its own folder; 266 with the cause stored
// for a pipe or device, a data file outside the folder, missing or no regular
// file, or a list or numbered series of data files.
kvStatus checkNrrdDataFile(const std::string& path);
