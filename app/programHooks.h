#pragma once
// The services that parts of the program offer one another across folders
// that do not see each other (the ROI statistics to the time-course plots, the
// preferences to the event detections, the data browser and element chooser
// to the image utility panel, ...): installed once while the program starts.
void installProgramHooks();
// The reader of the ratio settings' F0 image: every image file File > Open reads
// (installProgramHooks installs it).
void installF0ImageReader();
// Adds every settings record of the preference file to its table, each
// written and read by its owner; the launch calls it before the file is read.
void addProgramPreferenceRecords();
// The movie reader of layout movie elements (installProgramHooks installs it).
void installLayoutMovieReader();
