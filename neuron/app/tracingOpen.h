#pragma once
// Opening an image in a tracing window (a file chosen with Open..., read alone
// or with the numbered series it belongs to, or a channel of an image
// sequence) and closing it again. The read runs through the window's progress
// runner; afterwards the window is brought into its working state: the views
// fitted, the menus enabled and checked, the title, the settings entry name
// and settings, the voxel size and the Track tool.
#include <cstddef>

#include "neuron/app/mainWindowRecord.h"

struct NsImageDir;

// Open... when image is none (the open panel on the current window); else the
// channel of the image's frame that the window traces.
void open_image(NsHostImage* image, nsint64 frame, nsint32 channel);
// Close: the window empties, only Open... and the help items stay enabled.
void close_image();

// The answer to the question whether the whole series should be read instead
// of the chosen file: 7 (No) for fewer than two files, 6 (Yes) without a
// window, else 6 Yes, 7 No or 2 Cancel.
nsint ask_open_series(const NsImageDir* series, const nschar* chosen_name);

// The name under which the settings of the image are stored: the path with
// its file name's run of digits at the series position replaced by one "0"
// (a "0" put in front when the name has no digits there), "[" and "]" as "_".
void make_settings_entry_name(const nschar* path, std::size_t series_position, nschar* out, std::size_t out_size);
