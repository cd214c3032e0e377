#pragma once
// The image commands that write the image out: saving it as a packet of a data
// file, the export dialog's formats, and the hand-over to ImageJ and Fiji. They
// join the image command table when the program starts.
#include <string>
#include <vector>

#include "platform/panels.h"

class BioImage;

void installImageExportCommands();

// The formats Save and Save As offer for an image: the program's own data file
// (the image's own extension) and TIFF (every frame, slice and channel as an
// ImageJ hyperstack).
std::vector<kv::SaveFormat> imageSaveFormats(const BioImage& img);
// Saves the image under a name the save panel gave: a TIFF name writes TIFF, a
// name of the own format appends the image as a packet of that data file, and
// any other name gets the own format's extension first. A status.
int saveImageTo(BioImage& img, const std::string& path);

// Writes the whole image as an ImageJ hyperstack into a new folder of the
// user's temporary folder and starts ImageJ (fiji false: java with the ij.jar
// and the user's ImageJ folder, bridges/ImageJ.h) or Fiji (the user default
// "fijiProgram", "fiji" on PATH when unset) with the file to open.
// 0, the writer's status, or 266 when the program is not found.
int handImageToImageJ(BioImage& img, bool fiji);

// "to Photoshop": the current frame written beside the image's data file as
// "<file name>.tif" (a multi-frame image: "<data id>(<frame + 1>).tif"; an
// image without a file: in a new folder of the user's temporary folder) and
// opened in the image editor the user default "imageEditorProgram" names
// (GIMP when unset and installed, else the desktop's opener for the file).
// 256 when no file was written; else 0, or the opener's failure.
int handFrameToImageEditor(BioImage& img);
// The name of the file handFrameToImageEditor writes.
std::string imageEditorFileName(const BioImage& img);
