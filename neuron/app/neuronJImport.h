#pragma once
// The tracings NeuronJ saved for an image (its ".ndf" data file beside the
// image) as an SWC node table: the first cell body becomes the soma, each
// process a chain of nodes, joined to the soma and to each other where their
// ends meet. Coordinates and radii are divided by the scale.
#include <string>

// 0; 266 with "No cell body found." or "No process found." as the pending
// error when the file has none, or with the reason when the output file
// cannot be written.
int neuronJTracingToSwc(const std::string& imageFile, const std::string& outputFile, float scale);
