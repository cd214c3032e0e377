#pragma once
// Text and plain binary export of the pixel values a window shows: the channel
// of the current display mode at the current slice, or the computed image of a
// ratio-type mode, frame after frame with nothing between them and no header.
// Text: one line per row, values separated by tabs. Binary: the values row by
// row in little-endian order, 1, 2 or 4 bytes by pixel type (4-byte floats for
// computed data).
#include <cstdint>

class BioImage;
class fileT;

// Writes frames first .. last (nothing when last < first) to the target, which
// replaces an old file only when complete. dataType gets the pixel type code
// written (6 for computed data). 0, a file error, 257 cancelled, or 266 for a
// display mode that shows no values.
int exportTextOrBinary(BioImage& img, fileT& target, bool text, std::int64_t firstFrame, std::int64_t lastFrame,
                       int* dataType, bool modification);
