#pragma once
// "Image Info..." of the tracing window: a modal dialog with what is known of
// the loaded volume: its size, the region of interest and how much of the
// volume it covers, the pixel format, the memory it takes, the intensity
// value, the image operations applied so far with their parameters, and the
// information lines collected when the file was read.
#include "neuron/ns/src/std/nsdefs.h"

struct NsClosureRecord;

// Builds, fills and runs the dialog for the current tracing window's workspace.
void image_info_dialog();
// The operations text and the information text while the dialog runs (the
// text views show them with plain line ends); none otherwise.
const nschar* image_info_filters_text();
const nschar* image_info_additional_text();
// Appends an applied operation, numbered, to the operations text: a line of
// one blank, "number) title", then its parameters by title.
void image_info_append_filter(const NsClosureRecord* entry, nsuint64 number);
// Appends the text to the information text line by line: each non-empty
// line, without a carriage return before its line feed, ended by "\r\n".
void image_info_append_lines(const nschar* text);
