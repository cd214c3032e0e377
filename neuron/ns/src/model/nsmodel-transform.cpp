// The drag transforms of model vertices and of spines. Both records share one
// shape; the steps below are written once over it.
#define NS_MODULE "ns/src/model/nsmodel-transform"
#include "neuron/ns/src/model/nsmodel-transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "neuron/ns/src/std/nsprint.h"

namespace {

NsVector4f toV4(const NsPoint3f& p) { return NsVector4f{p.x, p.y, p.z, 0}; }
NsPoint3f toP3(const NsVector4f& v) { return NsPoint3f{v.x, v.y, v.z}; }

NsTransformRotationFunc rotationOf(nsuint32 axis)
{
    return axis == NS_TRANSFORM_AXIS_X ? ns_matrix44f_rotation_x
           : axis == NS_TRANSFORM_AXIS_Y ? ns_matrix44f_rotation_y
                                         : ns_matrix44f_rotation_z;
}

// The in-plane angle of a vector for the rotation axis.
nsfloat planeAngle(nsuint32 axis, const NsVector3f& d)
{
    switch (axis) {
    case NS_TRANSFORM_AXIS_X: return std::atan2(d.z, d.y);
    case NS_TRANSFORM_AXIS_Y: return std::atan2(d.x, d.z);
    default: return std::atan2(d.y, d.x);
    }
}

// The weighted centre and the extents of a set of spheres.
template <class Items>
void centerAndExtents(const Items& items, NsVector4f* center, nsfloat extents[3])
{
    nsdouble wx = 0, wy = 0, wz = 0, w = 0, sx = 0, sy = 0, sz = 0;
    for (const auto& [p, r] : items) {
        wx += r * p.x, wy += r * p.y, wz += r * p.z, w += r;
        sx += p.x, sy += p.y, sz += p.z;
    }
    // Radii summing to 0 weigh every point alike.
    if (w > 0)
        *center = NsVector4f{nsfloat(wx / w), nsfloat(wy / w), nsfloat(wz / w), 0};
    else if (!items.empty())
        *center = NsVector4f{nsfloat(sx / items.size()), nsfloat(sy / items.size()), nsfloat(sz / items.size()), 0};
    else
        *center = NsVector4f{};
    nsfloat m[3] = {0, 0, 0};
    for (const auto& [p, r] : items) {
        const nsfloat d[3] = {p.x - center->x, p.y - center->y, p.z - center->z};
        for (int k = 0; k < 3; ++k)
            m[k] = std::max(m[k], d[k] * d[k] + r * r);
    }
    for (int k = 0; k < 3; ++k)
        extents[k] = std::sqrt(m[k]);
}

// One rotation step of either record: the matrix of the total angle so far.
template <class X>
NsMatrix44f rotationStep(X* xfrm, const NsPoint3f* p)
{
    const NsPoint3f c = toP3(xfrm->center);
    nsfloat swept = 0;
    if (xfrm->has_last_point)
        swept = planeAngle(xfrm->axis, NsVector3f{p->x - c.x, p->y - c.y, p->z - c.z}) -
                planeAngle(xfrm->axis, NsVector3f{xfrm->last_point.x - c.x, xfrm->last_point.y - c.y, xfrm->last_point.z - c.z});
    xfrm->last_point = toV4(*p);
    xfrm->has_last_point = 1;
    xfrm->angle += swept;
    NsMatrix44f M;
    xfrm->rotation(&M, xfrm->angle);
    return M;
}

NsVector4f rotateAbout(const NsMatrix44f& M, const NsVector4f& v, const NsVector4f& c)
{
    const NsVector3f d{v.x - c.x, v.y - c.y, v.z - c.z};
    NsVector3f r;
    ns_matrix44f_transform(&r, &M, &d);
    return NsVector4f{r.x + c.x, r.y + c.y, r.z + c.z, v.w};
}

// An empty record of either kind, rotating about z; check and where name
// the construction of its bytes for the verify handler.
template <class X>
void constructRecord(X* x, NsList& items, NsByteArray& bytes, const char* check, const char* where)
{
    *x = {};
    ns_list_construct(&items, nullptr);
    if (ns_is_error(ns_byte_array_construct(&bytes, 0)))
        ns_verify_handler()(check, where, nullptr);
    x->rotation = ns_matrix44f_rotation_z;
}

// The first step of a drag's start: the record at rest, the selected items
// collected and bytesPerItem bytes for each; on a fault the items and bytes
// are empty and the fault is answered.
template <class X, class Collect>
nserror collectSelected(X* x, NsList& items, NsByteArray& bytes, Collect&& collect, nssize bytesPerItem)
{
    ns_list_clear(&items);
    x->active = 0;
    x->center = NsVector4f{};
    x->extents[0] = x->extents[1] = x->extents[2] = 0;
    nserror error = collect(&items);
    if (!ns_is_error(error))
        error = ns_byte_array_resize(&bytes, ns_list_size(&items) * bytesPerItem);
    if (ns_is_error(error)) {
        ns_list_clear(&items);
        ns_byte_array_resize(&bytes, 0);
    }
    return error;
}

// A rotation starts about the axis through the centre, with no angle swept.
void startRotation(NsTransformDrag* x, nsuint32 axis)
{
    x->axis = axis;
    x->rotation = rotationOf(axis);
    x->last_point = x->center;
    x->has_last_point = 0;
    x->angle = 0;
}

NsVector4f* lines(NsModelTransform* x) { return reinterpret_cast<NsVector4f*>(x->lines.data); }
NsSpinesTransformEntry* entries(NsSpinesTransform* x) { return reinterpret_cast<NsSpinesTransformEntry*>(x->entries.data); }
nsmodelvertex vertexAt(nslistiter it) { return static_cast<nsmodelvertex>(ns_list_iter_get_object(it)); }
nsspine spineAt(nslistiter it) { return static_cast<nsspine>(ns_list_iter_get_object(it)); }

void place(NsModelTransform* x, nssize i, nsmodelvertex v, const NsVector4f& p)
{
    lines(x)[2 * i + 1] = p;
    ns_model_vertex(v)->position = toP3(p);
}

void placeSpine(NsSpinesTransform* x, nssize i, nsspine s, const NsVector4f& center, const NsVector4f& attach,
                const NsPoint3d& corner)
{
    NsSpinesTransformEntry& e = entries(x)[i];
    e.center = center;
    e.attach = attach;
    const NsPoint3f c = toP3(center);
    ns_spine_set_position(s, &c);
    NsAABBox3d box = e.bounds;
    box.origin = corner;
    ns_spine_set_bounds(s, &box);
    ns_spine_calc_angle(s);
}

} // namespace

// ---- Model vertices ------------------------------------------------------------------

void ns_model_transform_construct(NsModelTransform* x)
{
    constructRecord(x, x->vertices, x->lines,
                    "( 0 == ( ((error) = ns_byte_array_construct( &xfrm->lines, 0 )) & 65535 ) )",
                    "ns::ns/src/model/nsmodel-transform::__FUNCTION__()::77");
}

void ns_model_transform_destruct(NsModelTransform* x)
{
    ns_list_destruct(&x->vertices);
    ns_byte_array_destruct(&x->lines);
}

nserror ns_model_transform_init(NsModelTransform* x, NsModel* model)
{
    if (nserror error = collectSelected(
            x, x->vertices, x->lines, [model](NsList* l) { return ns_model_list_selected(model, l); },
            2 * sizeof(NsVector4f));
        ns_is_error(error))
        return error;
    std::vector<std::pair<NsPoint3f, nsfloat>> items;
    nssize i = 0;
    for (nslistiter it = ns_list_begin(&x->vertices); it != ns_list_end(&x->vertices); it = ns_list_iter_next(it), ++i) {
        const NsModelVertex* mv = ns_model_vertex(vertexAt(it));
        lines(x)[2 * i] = lines(x)[2 * i + 1] = toV4(mv->position);
        items.emplace_back(mv->position, mv->radius);
    }
    centerAndExtents(items, &x->center, x->extents);
    x->active = 1;
    return NS_NO_ERROR;
}

nserror ns_model_transform_begin_translate(NsModelTransform* x, NsModel* model)
{
    nserror error = ns_model_transform_init(x, model);
    x->last_point = x->center;
    return error;
}

void ns_model_transform_translate(NsModelTransform* x, const NsVector3f* offset)
{
    if (!x->active)
        return;
    x->center = NsVector4f{x->last_point.x + offset->x, x->last_point.y + offset->y, x->last_point.z + offset->z, 0};
    nssize i = 0;
    for (nslistiter it = ns_list_begin(&x->vertices); it != ns_list_end(&x->vertices); it = ns_list_iter_next(it), ++i) {
        const NsVector4f& s = lines(x)[2 * i];
        place(x, i, vertexAt(it), NsVector4f{s.x + offset->x, s.y + offset->y, s.z + offset->z, s.w});
    }
}

nserror ns_model_transform_begin_rotate(NsModelTransform* x, NsModel* model, nsuint32 axis)
{
    nserror error = ns_model_transform_init(x, model);
    startRotation(x, axis);
    return error;
}

void ns_model_transform_rotate(NsModelTransform* x, const NsPoint3f* point)
{
    if (!x->active || ns_list_is_empty(&x->vertices))
        return;
    const NsMatrix44f M = rotationStep(x, point);
    nssize i = 0;
    for (nslistiter it = ns_list_begin(&x->vertices); it != ns_list_end(&x->vertices); it = ns_list_iter_next(it), ++i)
        place(x, i, vertexAt(it), rotateAbout(M, lines(x)[2 * i], x->center));
}

nserror ns_model_transform_end(NsModelTransform* x, nsboolean commit, NsList* touched)
{
    if (!x->active)
        return NS_NO_ERROR;
    nserror error = NS_NO_ERROR;
    nssize i = 0;
    for (nslistiter it = ns_list_begin(&x->vertices); it != ns_list_end(&x->vertices); it = ns_list_iter_next(it), ++i) {
        nsmodelvertex v = vertexAt(it);
        if (commit) {
            if (!ns_model_vertex_is_manual(v))
                ns_model_vertex_mark_tree_manual(v, NS_TRUE);
            if (touched && !ns_is_error(error))
                error = ns_list_push_back(touched, reinterpret_cast<nspointer>(ns_model_vertex(v)->auto_iter));
        } else
            ns_model_vertex(v)->position = toP3(lines(x)[2 * i]);
    }
    ns_list_clear(&x->vertices);
    ns_byte_array_resize(&x->lines, 0);
    x->active = 0;
    return error;
}

nserror ns_model_transform_end_translate(NsModelTransform* x, nsboolean commit, NsList* touched)
{
    return ns_model_transform_end(x, commit, touched);
}

nserror ns_model_transform_end_rotate(NsModelTransform* x, nsboolean commit, NsList* touched)
{
    return ns_model_transform_end(x, commit, touched);
}

nssize ns_model_transform_size(const NsModelTransform* x) { return ns_list_size(&x->vertices); }
void ns_model_transform_center(const NsModelTransform* x, NsPoint3f* point) { *point = toP3(x->center); }
void ns_model_transform_extents(const NsModelTransform* x, NsVector3f* e) { *e = NsVector3f{x->extents[0], x->extents[1], x->extents[2]}; }

// ---- Spines --------------------------------------------------------------------------------

void ns_spines_transform_construct(NsSpinesTransform* x)
{
    constructRecord(x, x->spines, x->entries,
                    "( 0 == ( ((error) = ns_byte_array_construct( &xfrm->entries, 0 )) & 65535 ) )",
                    "ns::ns/src/model/nsspines-transform::__FUNCTION__()::87");
}

void ns_spines_transform_destruct(NsSpinesTransform* x)
{
    ns_list_destruct(&x->spines);
    ns_byte_array_destruct(&x->entries);
}

nserror ns_spines_transform_init(NsSpinesTransform* x, NsModel* model)
{
    if (nserror error = collectSelected(
            x, x->spines, x->entries, [model](NsList* l) { return ns_model_spines_collect_selected(model, l); },
            sizeof(NsSpinesTransformEntry));
        ns_is_error(error))
        return error;
    std::vector<std::pair<NsPoint3f, nsfloat>> items;
    nssize i = 0;
    for (nslistiter it = ns_list_begin(&x->spines); it != ns_list_end(&x->spines); it = ns_list_iter_next(it), ++i) {
        nsspine s = spineAt(it);
        NsSpinesTransformEntry& e = entries(x)[i];
        NsPoint3f p;
        e.start_center = e.center = toV4(*ns_spine_get_position(s, &p));
        e.start_attach = e.attach = toV4(*ns_spine_get_attach(s, &p));
        ns_spine_get_bounds(s, &e.bounds);
        items.emplace_back(toP3(e.start_center), nsfloat(ns_spine_get_head_diameter(s)));
    }
    centerAndExtents(items, &x->center, x->extents);
    x->active = 1;
    return NS_NO_ERROR;
}

nserror ns_spines_transform_begin_translate(NsSpinesTransform* x, NsModel* model)
{
    nserror error = ns_spines_transform_init(x, model);
    x->last_point = x->center;
    return error;
}

void ns_spines_transform_translate(NsSpinesTransform* x, const NsVector3f* o)
{
    if (!x->active)
        return;
    x->center = NsVector4f{x->last_point.x + o->x, x->last_point.y + o->y, x->last_point.z + o->z, 0};
    nssize i = 0;
    for (nslistiter it = ns_list_begin(&x->spines); it != ns_list_end(&x->spines); it = ns_list_iter_next(it), ++i) {
        const NsSpinesTransformEntry& e = entries(x)[i];
        const NsVector4f& c = e.start_center;
        const NsVector4f& a = e.start_attach;
        const NsPoint3d corner{e.bounds.origin.x + o->x, e.bounds.origin.y + o->y, e.bounds.origin.z + o->z};
        placeSpine(x, i, spineAt(it), NsVector4f{c.x + o->x, c.y + o->y, c.z + o->z, c.w},
                   NsVector4f{a.x + o->x, a.y + o->y, a.z + o->z, a.w}, corner);
    }
}

nserror ns_spines_transform_begin_rotate(NsSpinesTransform* x, NsModel* model, nsuint32 axis)
{
    nserror error = ns_spines_transform_init(x, model);
    startRotation(x, axis);
    return error;
}

void ns_spines_transform_rotate(NsSpinesTransform* x, const NsPoint3f* point)
{
    if (!x->active || ns_list_is_empty(&x->spines))
        return;
    const NsMatrix44f M = rotationStep(x, point);
    nssize i = 0;
    for (nslistiter it = ns_list_begin(&x->spines); it != ns_list_end(&x->spines); it = ns_list_iter_next(it), ++i) {
        const NsSpinesTransformEntry& e = entries(x)[i];
        const NsVector4f corner = rotateAbout(
            M, NsVector4f{nsfloat(e.bounds.origin.x), nsfloat(e.bounds.origin.y), nsfloat(e.bounds.origin.z), 0}, x->center);
        placeSpine(x, i, spineAt(it), rotateAbout(M, e.start_center, x->center), rotateAbout(M, e.start_attach, x->center),
                   NsPoint3d{corner.x, corner.y, corner.z});
    }
}

void ns_spines_transform_end(NsSpinesTransform* x, nsboolean commit)
{
    if (!x->active)
        return;
    if (!commit) {
        nssize i = 0;
        for (nslistiter it = ns_list_begin(&x->spines); it != ns_list_end(&x->spines); it = ns_list_iter_next(it), ++i) {
            const NsSpinesTransformEntry& e = entries(x)[i];
            nsspine s = spineAt(it);
            const NsPoint3f c = toP3(e.start_center);
            ns_spine_set_position(s, &c);
            ns_spine_set_bounds(s, &e.bounds);
            ns_spine_calc_angle(s);
        }
    }
    ns_list_clear(&x->spines);
    ns_byte_array_resize(&x->entries, 0);
    x->active = 0;
}

void ns_spines_transform_end_translate(NsSpinesTransform* x, nsboolean commit) { ns_spines_transform_end(x, commit); }
void ns_spines_transform_end_rotate(NsSpinesTransform* x, nsboolean commit) { ns_spines_transform_end(x, commit); }
nssize ns_spines_transform_size(const NsSpinesTransform* x) { return ns_list_size(&x->spines); }
void ns_spines_transform_center(const NsSpinesTransform* x, NsPoint3f* point) { *point = toP3(x->center); }
void ns_spines_transform_extents(const NsSpinesTransform* x, NsVector3f* e)
{
    *e = NsVector3f{x->extents[0], x->extents[1], x->extents[2]};
}
