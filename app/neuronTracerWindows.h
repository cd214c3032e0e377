#pragma once
// The neuron tracing windows of image sequences: the sequence's hooks that
// make a channel's tracing window, bind it to the tracing record of a frame
// (loading the record and the frame's volume into its workspace), copy the
// window's data back into the record, tell whether it is on screen and delete it.
void installNeuronTracerWindows();
