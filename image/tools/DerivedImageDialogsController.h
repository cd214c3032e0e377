#pragma once
// The dialogs of the derived images on Qt: "DialogBioImageCrossMask" and
// "DialogBioImageMakeFloatImage", run modally until OK or Cancel.

// Makes the cross mask and the float image use these dialogs.
void installDerivedImageDialogs();
