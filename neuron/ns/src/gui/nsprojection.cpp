#include "neuron/ns/src/gui/nsprojection.h"

#include "neuron/nsGeom2d.h"

nsboolean ns_project_point(nsdouble x, nsdouble y, nsdouble z, const nsdouble m[16], const nsdouble p[16],
                           const nsint viewport[4], nsdouble* win_x, nsdouble* win_y, nsdouble* win_z)
{
    const nsdouble in[4] = {x, y, z, 1.0};
    nsdouble eye[4], clip[4];
    for (int r = 0; r < 4; ++r)
        eye[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r] * in[3];
    for (int r = 0; r < 4; ++r)
        clip[r] = p[r] * eye[0] + p[4 + r] * eye[1] + p[8 + r] * eye[2] + p[12 + r] * eye[3];
    if (clip[3] == 0.0)
        return NS_FALSE;
    const nsdouble nx = clip[0] / clip[3], ny = clip[1] / clip[3], nz = clip[2] / clip[3];
    *win_x = viewport[0] + viewport[2] * (nx + 1) / 2;
    *win_y = viewport[1] + viewport[3] * (ny + 1) / 2;
    *win_z = (nz + 1) / 2;
    return NS_TRUE;
}

nsboolean ns_sphere_intersects_drag_rect(nsdouble x, nsdouble y, nsdouble z, nsdouble radius, nsint left, nsint top,
                                         nsint right, nsint bottom, const NsProjection* pr)
{
    nsdouble wx, wy, wz;
    if (!ns_project_point(x, y, z, pr->modelview, pr->projection, pr->viewport, &wx, &wy, &wz))
        return NS_FALSE;
    if (!(wz >= 0.0 && wz <= 1.0))
        return NS_FALSE;
    NsCircled circle{wx, pr->viewport[3] - wy - 1, (1 - wz) * radius * pr->scale};
    NsRecti rect{left, top, right, bottom};
    return ns_circle_intersects_rect(&circle, &rect);
}
