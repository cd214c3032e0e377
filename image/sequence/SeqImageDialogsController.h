#pragma once
// The settings dialogs of an image sequence on Qt: the background preferences
// ("DialogBioImageBackgroundPref"), the picture options ("DialogSeqImagePictPref")
// and the paste-special choice ("DialogBioImageCopyPasteSpecial").
#include <cstdint>
#include <functional>

#include "containers/refsT.h"

class SeqImage;
class Roi;
struct MaskClipboard;
struct PictureOptions;
struct PasteSpecialChoice;

// Background mode, fixed values, ignore thresholds and crosstalk of the image:
// 0 after OK (settings read back, plots told to recompute), 257 after Cancel
// (what the controls applied while open stays).
int backgroundPrefDialog(SeqImage& seq);
// Whether a mouse button is held while a threshold field acts (a slide in
// progress). The toolkit's button state unless a test installs its own.
std::function<bool()>& backgroundSliderMouseHeld();

// Edits the picture options in place: 0 after OK, 257 after Cancel (the
// options as they were). seq, when given, is previewed and decides which
// controls apply.
int pictPrefDialog(PictureOptions& options, SeqImage* seq);

// Chooses the paste-special groups and pastes them from the copied header: 0
// after OK (choice stored, groups pasted), 257 after Cancel (choice unchanged),
// 257 as well when the dialog cannot be shown (the user is told why, nothing pasted).
int pasteSpecialDialog(SeqImage& seq, const std::uint8_t* header, PasteSpecialChoice& choice,
                       const refsT<Roi>& copiedRois, std::int64_t copiedActiveRoi, const MaskClipboard* mask);

// Puts the paste-special commands into the image command table.
void installSeqImageDialogs();
// The dialogs of the ROI options and of "divide this ROI..", the blink ticks to
// the front window, and the background and picture option commands.
void installSeqImageCommandDialogs();
// The ROI import-format dialog and the commands that copy ROIs as text and paste them back.
void installRoiTextDialogs();
// The ROI table window and its command "edit ROI..." (31170).
void installRoiTableDialog();
// The ROI colour dialog and "change ROI color..." (31171).
void installRoiColorDialog();
// The ROI tracking dialog and "track ROIs through frames..." (31177).
void installTrackRoisDialog();

class SeqPlot;
// Whether a plot's Igor Pro graph exists, and whether the sequence's 3-D view
// is shown: what the picture options dialog enables those choices by. None
// until the Igor bridge and the 3-D view install theirs (false then).
std::function<bool(const SeqPlot&)>& pictureIgorGraphExists();
std::function<bool(SeqImage&)>& pictureView3DShown();
