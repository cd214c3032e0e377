#pragma once
// The peak dialogs on the toolkit: the peak dialog's window, the note output
// and Igor export dialogs, and the colour picker of the peak colours.
struct PeakColour;

void installAdPeakDialogs();
// Qt's colour dialog from the colour: true when a colour was chosen.
bool pickPeakColour(PeakColour& colour);
