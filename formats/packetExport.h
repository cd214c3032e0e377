#pragma once
// Appending an image, or a range of its frames, as one new packet at the end of
// one of the program's own data files. The packet gets the next data id of the
// file; a file that does not exist yet is created as an image data file. The
// image stays bound to its own file and shows the same element afterwards.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class BioImage;
class fileT;

// Set between the export dialog's swap question and the end of the write:
// channels 1 and 3, and 2 and 4, are exchanged in the written whole image.
extern std::atomic<bool> exportSwapChannels;

// The temporary image a frame range is appended through: an empty image of the
// source's kind with its parameters. The offline sequence layer installs its
// own; without it a plain image of the source's pixel type is used.
extern std::function<std::unique_ptr<BioImage>(BioImage& source)> makePacketCopy;

// The image's own appendDataPacket, which the image kinds that store their
// data through another image override; the plain images' writer is installed
// here. first -1 and last -1 append the whole image. 0, the status of the save, an
// allocation error, or 266 "Append a data packet to the same file is not
// possible." when the target is the image's own file.
int appendDataPacket(BioImage& img, fileT& target, std::int64_t firstFrame, std::int64_t lastFrame);
