#pragma once
// Lets peak plots open their windows on the toolkit (a plot window whose graph
// shows the four peak axes on the left and the four baseline axes on the right).
void installAdPeakPlotWindows();
