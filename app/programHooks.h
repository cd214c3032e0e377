#pragma once
// The services that parts of the program offer one another across folders
// that do not see each other (the ROI statistics to the time-course plots, the
// preferences to the event detections, the data browser and element chooser
// to the image utility panel, ...): installed once while the program starts.
void installProgramHooks();

class BioImage;
// The utility panel's "to layout": the image's picture onto the front layout
// (the general one when none shows); 0, or 256 without a picture or when the
// layout refuses it.
int imageToFrontLayout(BioImage& image);
