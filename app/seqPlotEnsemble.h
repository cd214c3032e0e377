#pragma once
// Event ensembles of image sequences: what an ensemble window takes from a
// sequence and its time-course plots (the sequence as shown, and the records
// of its data file whose plots hold detections), the plots' command "Create
// event detect Ensemble", and sequence plots dropped on an ensemble window.
#include "events/ensemble/EventEnsembleSequence.h"

class SeqImage;
class SeqPlotBase;

// The sequence's ROIs, frames and plots as an experiment takes them: the
// plots whose windows are visible, or, for a record read from the data file
// (whose plots have no windows), the plots holding event detectors.
EnsembleSequenceSource ensembleSourceOf(SeqImage& sequence, bool readFromFile);
// Whether any plot of the sequence has event detectors or spike detections.
bool sequenceHoldsDetections(const SeqImage& sequence);
// The sequence as shown and, for a record of the program's own data file, the
// records of that file holding detections.
EnsembleSequenceRecords ensembleRecordsOf(SeqImage& sequence);

// Installs the plots' ensemble command and the windows' plot drops.
void installSequenceEnsembles();
