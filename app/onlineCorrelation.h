#pragma once
// The camera recording's on-line correlation feeds the correlation window of
// the sequence's spike-correlation plot (the first plot of the sequence that
// has one): installed at launch.
void installOnlineCorrelation();
