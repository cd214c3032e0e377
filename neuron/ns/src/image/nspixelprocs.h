#pragma once
// The records of the pixel procedures that move pixels: copy (whole or a
// region), conversion to another pixel type (ordinary, or for an intensity-
// mask palette), flip along an axis and nearest-neighbour resize. They are
// run by name through a procedure database.
#include "neuron/ns/src/image/nspixels.h"
#include "neuron/ns/src/image/nsprocdb.h"

enum { NS_PIXEL_PROC_FLIP_VERTICAL = 0, NS_PIXEL_PROC_FLIP_HORIZONTAL = 1, NS_PIXEL_PROC_FLIP_OPTICAL_AXIS = 2 };
enum { NS_PIXEL_PROC_RESIZE_NEAREST_NEIGHBOR = 0 };

NsProc* ns_pixel_proc_copy();
NsProc* ns_pixel_proc_convert();
NsProc* ns_pixel_proc_convert_for_intensity_mask_palette();
NsProc* ns_pixel_proc_flip();
NsProc* ns_pixel_proc_resize();

const nschar* ns_pixel_proc_flip_type_to_string(nsint type);
const nschar* ns_pixel_proc_resize_interp_type_to_string(nsenum type);

// The procedures that change intensities in place: gamma correction,
// brightness/contrast, dynamic range and noise.
NsProc* ns_pixel_proc_gamma_correct();
NsProc* ns_pixel_proc_brightness_contrast();
NsProc* ns_pixel_proc_dynamic_range();
NsProc* ns_pixel_proc_noise();

// The neighbourhood average: 3 x 3 per channel for a single slice, the voxel
// and its six face neighbours for 8- and 16-bit luminance stacks.
NsProc* ns_pixel_proc_blur();

// Area-averaged scaling of a luminance stack by percentages (100 keeps the size).
NsProc* ns_pixel_proc_subsample();

// The three axis projections of a luminance stack (forward XY, side ZY, top
// XZ) by maximum, minimum or sum, with the mean intensity of the voxels seen.
enum { NS_PIXEL_PROC_ORTHO_PROJECT_MAX = 0, NS_PIXEL_PROC_ORTHO_PROJECT_MIN = 1, NS_PIXEL_PROC_ORTHO_PROJECT_SUM = 2 };
NsProc* ns_pixel_proc_ortho_project();
const nschar* ns_pixel_proc_ortho_project_type_to_string(nsenum type);

// Neighbourhood filters of a luminance stack in place, slice by slice, each
// slice's rows shared among worker threads.
enum {
    NS_PIXEL_PROC_MP_FILTER_BLUR = 1,
    NS_PIXEL_PROC_MP_FILTER_MEDIAN = 2,
    NS_PIXEL_PROC_MP_FILTER_BLUR_MORE = 3,
    NS_PIXEL_PROC_MP_FILTER_INVERT = 4,
    NS_PIXEL_PROC_MP_FILTER_ZBLUR = 5,
    NS_PIXEL_PROC_MP_FILTER_12_TO_16 = 6
};
NsProc* ns_pixel_proc_mp_filter();
const nschar* ns_pixel_proc_mp_filter_type_to_string(nsint type);

// Registers the value types and the fifteen pixel procedures that the
// database lacks.
nserror ns_pixel_proc_db_register_std(NsProcDb* db);
