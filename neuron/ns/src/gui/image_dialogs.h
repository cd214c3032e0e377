#pragma once
// The three small modal dialogs of the tracing window's image operations:
// brightness and contrast, the channel's dynamic range, and the subsample
// factors with the sizes and memory they give. Each dialog window is made
// from its window file and runs in the window framework's modal loop; its
// controls are addressed by tag.
#include "neuron/ns/src/image/nsimage.h"

namespace kv::host {
class Window;
}

// Brightness -0.5..0.5 and contrast -1..1; both are 0 unless the dialog
// ended with OK. 1 on OK, else 0.
nsint brightness_contrast_dialog_run(kv::host::Window* window, nsdouble* brightness, nsdouble* contrast);
// The channel range on the 0..255 scale, minimum first; 0 and 255 unless the
// dialog ended with OK. 1 on OK, else 0. Shown as a sheet of the window.
nsint dynamic_range_dialog_run(kv::host::Window* window, nsfloat* minimum, nsfloat* maximum);
// The x, y and z percentages (0..100) of the image's size; all -1 unless the
// dialog ended with OK. The x-y and all-axes links are kept for the next use
// when the dialog ends with OK.
nsboolean subsample_dialog_run(kv::host::Window* window, const NsImage* image, nsdouble percentages[3]);
