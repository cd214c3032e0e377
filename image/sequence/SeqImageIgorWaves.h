#pragma once
// Image data to Igor Pro as waves: one wave per image (a frame or a range of
// frames, reshaped in Igor into a 2-D or 3-D wave, optionally shown as an
// image graph), or one wave per pixel (the time course of every pixel of a
// frame range, or of every selected pixel of a sparse-pixel sequence), all
// written into one packed experiment of the transfer's own that Igor loads with
// one LoadData. Installs itself as the sequence's wave transfer.
#include <cstdint>
#include <string>

class BioImage;
class SeqImage;

// The Igor number type of per-pixel waves of a pixel type: 8-bit 8, 16-bit 16
// (12- and 14-bit data too), float 2, signed 32-bit 32; unsigned types carry
// Igor's unsigned bit (0x40). 0 for an unknown type.
std::int32_t igorTypeOfPixelType(int pixelType);

// Sends the frames (columns x rows x frames elements, x fastest) as one wave
// named name (made legal: name takes the name sent), reshaped in Igor.
template <class T>
int sendImageWaveToIgor(std::int64_t columns, std::int64_t rows, std::int64_t frames, const T* elements,
                        std::string& name, bool overwrite);

// Finds the Igor graph window of the name (made legal) and empties it, or makes one.
int prepareIgorGraphWindow(const std::string& name);
// 0 when Igor lists the window and it has been emptied; 256 when Igor does not list it.
int clearIgorGraphWindow(const std::string& name);

// Exports the current frame, or with allFrames the data frames of the image, of
// a sub-image and channel under the image's display mode: as one wave (name
// takes the name sent), or with allFrames and wavePerPixel as one wave per
// pixel "<name>_<x>_<y>". With a graph name the single wave is shown there.
int exportImageToIgor(BioImage& img, std::string& name, std::int64_t segment, int channel, bool allFrames,
                      bool wavePerPixel, const std::string* graph);
// Exports the time course of every selected pixel of a sparse-pixel sequence as
// a wave "<base>_<k>_<x>_<y>" (k from 1), shown in a graph when one is named.
// 256 for a sequence without selected pixels.
int exportSequenceToIgorWaves(SeqImage& seq, const std::string& base, const std::string* graph, int channel);
