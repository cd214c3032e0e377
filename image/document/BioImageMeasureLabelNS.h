#pragma once
// The floating label that the image view shows while a position/length
// measurement runs: a borderless, non-editable grey box of 50 x 20 points.

// Makes the measurement show and remove its label in the image view.
void installMeasureLabelNS();
