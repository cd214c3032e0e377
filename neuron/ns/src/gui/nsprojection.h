#pragma once
// The projection of the 3-D view as the drag selection needs it: the matrices
// and viewport of the current frame and the pixels per micrometre at the near
// plane, and the test whether a sphere's screen circle meets a drag rectangle.
#include "neuron/ns/src/std/nsdefs.h"

struct NsProjection {
    nsdouble scale;
    nsint viewport[4];
    const nsdouble* modelview;   // 16 doubles, column-major
    const nsdouble* projection;  // 16 doubles, column-major
};

// Window coordinates of a point as the fixed-function pipeline computes them
// (clip coordinates, perspective division, viewport); false when the clip w is 0.
nsboolean ns_project_point(nsdouble x, nsdouble y, nsdouble z, const nsdouble modelview[16],
                           const nsdouble projection[16], const nsint viewport[4], nsdouble* win_x, nsdouble* win_y,
                           nsdouble* win_z);

// True when the projected sphere (centre and radius in micrometres) meets the
// rectangle (left, top, right, bottom in view pixels, rows counted from the top).
nsboolean ns_sphere_intersects_drag_rect(nsdouble x, nsdouble y, nsdouble z, nsdouble radius, nsint left, nsint top,
                                         nsint right, nsint bottom, const NsProjection* projection);
