#pragma once
// Puts the readers of the vendor and lab formats into the open-file
// dispatcher's table (IPLab, Laser Science, PCX, Bio-Rad PIC, Argus,
// MetaImage, PrairieView) and the Fluoview test and open into the TIFF
// family's choice. Called once at start by every program that opens files.
void installVendorFormatReaders();
