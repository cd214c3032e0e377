#pragma once
// The dialogs of the ROI analysis and the commands "Analyze..." (31008) and
// the channel correlation (31128) of a sequence window.
class SeqImage;
struct RoiAnalysisOptions;

// The options of "Analyze...": 0 after OK (the options hold the dialog's
// boxes), 257 after Cancel (unchanged), 266 without a ROI ("No ROI is defined.
// Analyze function works with ROIs.").
int analyzeDialog(SeqImage& seq, RoiAnalysisOptions& options);
// The two thresholds, then the correlation of channels 1 and 2 at the current
// frame: 257 after Cancel, else the correlation's status.
int channelCorrelationDialog(SeqImage& seq);
// Puts both commands into the image command table.
void installRoiAnalysisDialogs();
// The placement of ROIs by watershed (31176) and the AFM analysis (31135).
void installRoiParticleDialogs();
extern bool kdRoiAnalysisDialogsInstalled;
