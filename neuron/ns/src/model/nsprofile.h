#pragma once
// The intensity profile along one image axis through a point: its smoothed
// peak, or all its strong local maxima.
#include "neuron/ns/src/image/nsvoxelinfo.h"

// The middle of the first and last index of the smoothed maximum; -1 when out
// of memory; 0 for an empty profile.
nsint ns_profile_peak(const nsfloat* values, nssize count, nsint passes);
// The local maxima of the smoothed profile whose own value is not 0 and at
// least fraction times the value at the smoothed maximum, ascending; null when
// out of memory. Free the array with free.
nsuint16* ns_profile_maxima(const nsfloat* values, nssize count, nsint passes, nssize* num, nsfloat fraction);
// axis 0: x at y = b, z = a; axis 1: y at x = a, z = b; axis 2: z at x = a, y = b;
// only the part of the axis inside the cube is read (the rest counts as 0).
nserror ns_image_profile_peak(const NsImage* image, const NsCubei* cube, nsint a, nsint b, nsint axis, nsint16* peak,
                              NsProgress* progress);
nserror ns_image_profile_maxima(const NsImage* image, const NsCubei* cube, nsint a, nsint b, nsint axis,
                                nsuint16** indices, nssize* num, NsProgress* progress);
