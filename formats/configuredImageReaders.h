#pragma once
// What configured images need of the file formats: the ".cimg" row of the
// open-file dispatcher, the dispatcher itself for elements in files of other
// formats, and the export of an assembled image as an own image data file.

// Installs all three; the program calls it once at start.
void installConfiguredImageReaders();
