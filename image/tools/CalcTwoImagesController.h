#pragma once
// The two-image calculator's dialog on Qt: the window "DialogBioImageCalc2images"
// run modally, with one pop-up item per candidate second image (disabled when its
// geometry differs from the current image's).

// Makes the calculator use this dialog.
void installCalcTwoImagesDialog();
