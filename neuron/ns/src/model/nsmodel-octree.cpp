// The model's edge and vertex octrees, the boxes that query them, and the drag
// rectangle of the 2-D views.
#define NS_MODULE "ns/src/model/nsmodel"
#include <algorithm>
#include <cmath>
#include <limits>

#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/ns/src/model/nssettings.h"
#include "neuron/ns/src/std/nsprogress.h"

namespace {

bool sphereMeetsBox(double x, double y, double z, double r, const NsAABBox3d* box)
{
    NsSphered s;
    ns_sphered(&s, x, y, z, r);
    return ns_sphered_intersects_aabbox(&s, box);
}

NsModel* modelOfEdge(nsconstpointer edge)
{
    auto e = static_cast<nsmodeledge>(const_cast<void*>(edge));
    return ns_model_vertex(ns_model_edge_src(e))->model;
}

nserror fill(NsModel* model, NsOctree* tree, bool edges, NsProgress* progress)
{
    nserror error = NS_NO_ERROR;
    nsboolean added;
    ns_progress_num_iters(progress, edges ? ns_model_num_edges(model) : ns_model_num_vertices(model));
    ns_progress_begin(progress);
    if (edges) {
        ns_graph_set_edge_colors(&model->graph, 1);
        for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
            for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e)) {
                if (ns_graph_edge_get_color(e) != 1)
                    continue;
                ns_graph_edge(e)->color = 2;
                ns_graph_edge(ns_model_edge_mirror(e))->color = 2;
                if (ns_is_error(error = ns_octree_insert(tree, e, &added)))
                    return error;
                ns_progress_next_iter(progress);
            }
    } else
        for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
            if (ns_is_error(error = ns_octree_insert(tree, v, &added)))
                return error;
            ns_progress_next_iter(progress);
        }
    ns_progress_end(progress);
    return NS_NO_ERROR;
}

} // namespace

nsboolean ns_model_edge_octree_test(nsconstpointer edge, const NsAABBox3d* box, nssize)
{
    NsModel* model = modelOfEdge(edge);
    if (model && model->edge_octree_filter && !model->edge_octree_filter(edge))
        return NS_FALSE;
    auto e = static_cast<nsmodeledge>(const_cast<void*>(edge));
    const NsModelVertex* u = ns_model_vertex(ns_model_edge_src(e));
    const NsModelVertex* t = ns_model_vertex(ns_model_edge_dest(e));
    const double ux = u->position.x, uy = u->position.y, uz = u->position.z;
    const double tx = t->position.x, ty = t->position.y, tz = t->position.z;
    const double B = std::sqrt((tx - ux) * (tx - ux) + (ty - uy) * (ty - uy) + (tz - uz) * (tz - uz));
    if (B <= 1e-5) {
        const NsModelVertex* thick = u->radius > t->radius ? u : t;
        return sphereMeetsBox(thick->position.x, thick->position.y, thick->position.z, thick->radius, box);
    }
    double d = 0;
    do {
        const double g = std::min(1.0, d / B);
        const double r = (1 - g) * u->radius + g * t->radius;
        const double f = d / B;
        if (sphereMeetsBox(ux + (tx - ux) * f, uy + (ty - uy) * f, uz + (tz - uz) * f, 1.05 * r, box))
            return NS_TRUE;
        if (std::fabs(r) <= 1e-5)
            break;
        d += r / 2;
    } while (d / B < 1);
    return NS_FALSE;
}

nsboolean ns_model_vertex_octree_test(nsconstpointer vertex, const NsAABBox3d* box, nssize)
{
    auto v = static_cast<nsmodelvertex>(const_cast<void*>(vertex));
    const NsModelVertex* mv = ns_model_vertex(v);
    if (mv->model && mv->model->vertex_octree_filter && !mv->model->vertex_octree_filter(vertex))
        return NS_FALSE;
    return sphereMeetsBox(mv->position.x, mv->position.y, mv->position.z, mv->radius, box);
}

NsAABBox3d* ns_model_bounding_cube(const NsModel* model, NsAABBox3d* box)
{
    NsPoint3d least{0, 0, 0}, greatest{0, 0, 0};
    bool first = true;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        const NsModelVertex* mv = ns_model_vertex(v);
        if (first) {
            least = greatest = NsPoint3d{mv->position.x, mv->position.y, mv->position.z};
            first = false;
        }
        ns_model_grow_bounds_by_sphere(&least, &greatest, &mv->position, mv->radius);
    }
    ns_model_aabbox_from_corners(&least, &greatest, box);
    const double s = std::max({box->width, box->height, box->length});
    box->origin.x -= (s - box->width) / 2;
    box->origin.y += (s - box->height) / 2;
    box->origin.z += (s - box->length) / 2;
    box->width = box->height = box->length = s;
    return box;
}

nserror ns_model_build_edge_octree(NsModel* model, nssize max_objects, nssize max_depth, nssize node_capacity,
                                   NsOctreeFunc func, NsProgress* progress, nsdouble margin, nsdouble min_size)
{
    if (ns_model_num_vertices(model) == 0)
        return NS_NO_ERROR;
    ns_octree_clear(&model->edge_octree);
    ns_model_bounding_cube(model, &model->edge_octree_box);
    ns_aabbox3d_expand(&model->edge_octree_box, margin);
    ns_octree_set_box(&model->edge_octree, &model->edge_octree_box);
    ns_octree_set_max_objects(&model->edge_octree, max_objects);
    ns_octree_set_max_depth(&model->edge_octree, max_depth);
    ns_octree_set_node_capacity(&model->edge_octree, node_capacity);
    ns_octree_set_min_size(&model->edge_octree, min_size);
    ns_octree_set_func(&model->edge_octree, func);
    return fill(model, &model->edge_octree, true, progress);
}

nserror ns_model_build_edge_octree_in_box(NsModel* model, const NsAABBox3d* box, nssize max_objects, nssize max_depth,
                                          nssize node_capacity, NsModelOctreeFilterFunc filter, NsProgress* progress)
{
    ns_octree_clear(&model->edge_octree);
    model->edge_octree_filter = filter;
    model->edge_octree_box = *box;
    ns_octree_set_box(&model->edge_octree, box);
    ns_octree_set_max_objects(&model->edge_octree, max_objects);
    ns_octree_set_max_depth(&model->edge_octree, max_depth);
    ns_octree_set_node_capacity(&model->edge_octree, node_capacity);
    ns_octree_set_func(&model->edge_octree, ns_model_edge_octree_test);
    return fill(model, &model->edge_octree, true, progress);
}

nserror ns_model_build_vertex_octree_in_box(NsModel* model, const NsAABBox3d* box, nssize max_objects,
                                            nssize max_depth, nssize node_capacity, NsModelOctreeFilterFunc filter,
                                            NsProgress* progress)
{
    ns_octree_clear(&model->vertex_octree);
    model->vertex_octree_filter = filter;
    model->vertex_octree_box = *box;
    ns_octree_set_box(&model->vertex_octree, box);
    ns_octree_set_max_objects(&model->vertex_octree, max_objects);
    ns_octree_set_max_depth(&model->vertex_octree, max_depth);
    ns_octree_set_node_capacity(&model->vertex_octree, node_capacity);
    ns_octree_set_func(&model->vertex_octree, ns_model_vertex_octree_test);
    return fill(model, &model->vertex_octree, false, progress);
}

nserror ns_model_octree_intersections(NsModel* model, nsint which, nsconstpointer query, NsOctreeFunc func,
                                      NsVector* leaves)
{
    NsOctree* tree = which == NS_MODEL_EDGE_OCTREE ? &model->edge_octree : &model->vertex_octree;
    return ns_octree_intersections_by(tree, query, func, leaves);
}

void ns_model_grow_bounds_by_sphere(NsPoint3d* least, NsPoint3d* greatest, const NsPoint3f* c, nsfloat r)
{
    least->x = std::min(least->x, double(c->x) - r);
    least->y = std::min(least->y, double(c->y) - r);
    least->z = std::min(least->z, double(c->z) - r);
    greatest->x = std::max(greatest->x, double(c->x) + r);
    greatest->y = std::max(greatest->y, double(c->y) + r);
    greatest->z = std::max(greatest->z, double(c->z) + r);
}

NsAABBox3d* ns_model_aabbox_from_corners(const NsPoint3d* least, const NsPoint3d* greatest, NsAABBox3d* box)
{
    return ns_aabbox3d(box, least->x, greatest->y, greatest->z, greatest->x - least->x, greatest->y - least->y,
                       greatest->z - least->z);
}

NsAABBox3d* ns_model_aabbox_centered(const NsPoint3d* c, const NsVector3d* h, NsAABBox3d* box)
{
    return ns_aabbox3d(box, c->x - h->x, c->y + h->y, c->z + h->z, 2 * h->x, 2 * h->y, 2 * h->z);
}

NsAABBox3d* ns_model_aabbox_around_point(const NsPoint3d* p, nsdouble r, NsAABBox3d* box)
{
    return ns_aabbox3d(box, p->x - r, p->y + r, p->z + r, 2 * r, 2 * r, 2 * r);
}

nsfloat ns_triangle3f_area(const NsPoint3f* a, const NsPoint3f* b, const NsPoint3f* c)
{
    const double ux = b->x - a->x, uy = b->y - a->y, uz = b->z - a->z;
    const double vx = c->x - a->x, vy = c->y - a->y, vz = c->z - a->z;
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    return nsfloat(std::sqrt(nx * nx + ny * ny + nz * nz) / 2);
}

void ns_drag_rect_start(NsDragRect* r, nsint x, nsint y)
{
    r->start_x = x;
    r->start_y = y;
}

void ns_drag_rect_end(NsDragRect* r, nsint x, nsint y)
{
    r->end_x = x;
    r->end_y = y;
}

void ns_drag_rect_set_bounds(NsDragRect* r, nsint x1, nsint y1, nsint x2, nsint y2)
{
    r->min_x = std::min(x1, x2);
    r->max_x = std::max(x1, x2);
    r->min_y = std::min(y1, y2);
    r->max_y = std::max(y1, y2);
}

void ns_drag_rect_set_min_size(NsDragRect* r, nsint n)
{
    r->min_size = n;
}

nsboolean ns_drag_rect_is_valid(const NsDragRect* r)
{
    return std::abs(r->end_x - r->start_x) >= r->min_size && std::abs(r->end_y - r->start_y) >= r->min_size;
}

void ns_drag_rect_normalize(NsDragRect* r)
{
    if (r->end_x < r->start_x)
        std::swap(r->end_x, r->start_x);
    if (r->end_y < r->start_y)
        std::swap(r->end_y, r->start_y);
}

nsint ns_drag_rect_width(const NsDragRect* r)
{
    return r->end_x - r->start_x + 1;
}

nsint ns_drag_rect_height(const NsDragRect* r)
{
    return r->end_y - r->start_y + 1;
}

void ns_drag_rect_clamp(NsDragRect* r)
{
    r->start_x = std::clamp(r->start_x, r->min_x, r->max_x);
    r->end_x = std::clamp(r->end_x, r->min_x, r->max_x);
    r->start_y = std::clamp(r->start_y, r->min_y, r->max_y);
    r->end_y = std::clamp(r->end_y, r->min_y, r->max_y);
}

NsAABBox3d* ns_model_aabbox_from_voxel_corners(const NsPoint3s* a, const NsPoint3s* b, const NsVoxelInfo* info,
                                               NsAABBox3d* box)
{
    const NsPoint3d least{a->x * info->size.x, a->y * info->size.y, a->z * info->size.z};
    const NsPoint3d greatest{b->x * info->size.x, b->y * info->size.y, b->z * info->size.z};
    return ns_model_aabbox_from_corners(&least, &greatest, box);
}

NsAABBox3d* ns_model_aabbox_from_view_rect(const NsPoint2i* a, const NsPoint2i* b, const NsVoxelInfo* info, nsint view,
                                           const NsPoint2i* corner, nsfloat zoom, NsAABBox3d* box)
{
    NsPoint3f pa, pb;
    ns_client_to_image_space(a, &pa, info, view, corner, zoom);
    ns_client_to_image_space(b, &pb, info, view, corner, zoom);
    const double far = 1.7014117e38;
    NsPoint3d least{pa.x, pa.y, pa.z}, greatest{pb.x, pb.y, pb.z};
    // The axis the view does not show spans everything.
    const int hidden = view == 0 ? 2 : view == 1 ? 0 : 1;
    double* lo[3] = {&least.x, &least.y, &least.z};
    double* hi[3] = {&greatest.x, &greatest.y, &greatest.z};
    *lo[hidden] = -far;
    *hi[hidden] = far;
    return ns_model_aabbox_from_corners(&least, &greatest, box);
}

void ns_line2f_init(NsLine2f* line, nsfloat x1, nsfloat y1, nsfloat x2, nsfloat y2)
{
    line->vertical = x1 == x2;
    line->slope = line->vertical ? 0 : (y2 - y1) / (x2 - x1);
    line->intercept = line->vertical ? x1 : y1 - line->slope * x1;
}

nsfloat ns_line2f_eval(const NsLine2f* line, nsfloat x)
{
    return line->vertical ? line->intercept : line->slope * x + line->intercept;
}

nsboolean ns_line3d_closest_points(const NsLine3d* A, const NsLine3d* B, NsLine3d* result)
{
    auto sub = [](const NsPoint3d& m, const NsPoint3d& n) { return NsPoint3d{m.x - n.x, m.y - n.y, m.z - n.z}; };
    auto dot = [](const NsPoint3d& u, const NsPoint3d& v) { return u.x * v.x + u.y * v.y + u.z * v.z; };
    const NsPoint3d p13 = sub(A->P1, B->P1), p43 = sub(B->P2, B->P1), p21 = sub(A->P2, A->P1);
    const double d1343 = dot(p13, p43), d4321 = dot(p43, p21), d1321 = dot(p13, p21), d4343 = dot(p43, p43),
                 d2121 = dot(p21, p21);
    const double denom = d2121 * d4343 - d4321 * d4321;
    // Parallel lines, or a line of one point, have no single pair of closest points.
    if (std::fabs(denom) < 1e-12 || std::fabs(d4343) < 1e-12)
        return NS_FALSE;
    const double mua = (d1343 * d4321 - d1321 * d4343) / denom;
    const double mub = (d1343 + mua * d4321) / d4343;
    result->P1 = NsPoint3d{A->P1.x + mua * p21.x, A->P1.y + mua * p21.y, A->P1.z + mua * p21.z};
    result->P2 = NsPoint3d{B->P1.x + mub * p43.x, B->P1.y + mub * p43.y, B->P1.z + mub * p43.z};
    return NS_TRUE;
}

void ns_model_octree_leaf_thresholds(NsModel* model, const NsSettings* settings, nsint which, nsboolean with_edges)
{
    NsOctree* tree = which == NS_MODEL_EDGE_OCTREE ? &model->edge_octree : &model->vertex_octree;
    const float f = settings->threshold.multiplier - 1.0f;
    struct Pass {
        float f;
        bool withEdges;
    } pass{f, with_edges != 0};
    ns_octree_for_each_leaf(
        tree,
        [](const NsOctreeNode* leaf, nspointer user) {
            if (ns_vector_size(&leaf->objects) == 0)
                return;
            const Pass& p = *static_cast<const Pass*>(user);
            auto* node = const_cast<NsOctreeNode*>(leaf);
            if (!ns_value_is(&node->value1, "nsfloat"))
                ns_value_set_float(&node->value1, std::numeric_limits<float>::max());
            float t = ns_value_get_float(&node->value1);
            for (nssize i = 0; i < ns_vector_size(&leaf->objects); ++i) {
                auto e = static_cast<nsmodeledge>(ns_vector_at(&leaf->objects, i));
                for (nsmodelvertex v : {ns_model_edge_src(e), ns_model_edge_dest(e)})
                    t = std::min(t, ns_model_vertex(v)->threshold + p.f * ns_model_vertex(v)->contrast);
                if (p.withEdges)
                    t = std::min(t, ns_model_edge(e)->threshold + p.f * ns_model_edge(e)->contrast);
            }
            ns_value_set_float(&node->value1, t);
        },
        &pass);
}

void ns_model_octree_render(NsModel* model, nsint which, void (*draw_box)(const NsOctreeNode* leaf, nspointer user),
                            void (*set_colour)(nspointer user, nsfloat r, nsfloat g, nsfloat b), nspointer user_data)
{
    NsOctree* tree = which == NS_MODEL_EDGE_OCTREE ? &model->edge_octree : &model->vertex_octree;
    struct Draw {
        void (*draw_box)(const NsOctreeNode*, nspointer);
        void (*set_colour)(nspointer, nsfloat, nsfloat, nsfloat);
        nspointer user;
    } d{draw_box, set_colour, user_data};
    ns_octree_for_each_leaf(
        tree,
        [](const NsOctreeNode* leaf, nspointer u) {
            const Draw& d = *static_cast<const Draw*>(u);
            if (ns_vector_size(&leaf->objects) > 0)
                d.set_colour(d.user, 1, 0, 0);
            else
                d.set_colour(d.user, 0, 0, 0.1f);
            d.draw_box(leaf, d.user);
        },
        &d);
}
