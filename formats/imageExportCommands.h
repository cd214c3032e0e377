#pragma once
// The image commands that write the image out: saving it as a packet of a data
// file, the export dialog's formats, and the hand-over to ImageJ and Fiji. They
// join the image command table when the program starts.
#include <string>

class BioImage;

void installImageExportCommands();

// Writes the whole image as an ImageJ hyperstack into a new folder of the
// user's temporary folder and starts ImageJ (fiji false) or Fiji with the file
// as its one argument. The program is the user default "imageJProgram" or
// "fijiProgram" (a path or a name on PATH; "imagej" and "fiji" when unset).
// 0, the writer's status, or 266 when the program is not found.
int handImageToImageJ(BioImage& img, bool fiji);
