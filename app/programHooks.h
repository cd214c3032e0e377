#pragma once
// The services that parts of the program offer one another across folders
// that do not see each other (the ROI statistics to the time-course plots, the
// preferences to the event detections, the data browser and element chooser
// to the image utility panel, ...): installed once while the program starts.
void installProgramHooks();
