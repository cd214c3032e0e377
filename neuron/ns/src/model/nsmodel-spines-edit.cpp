// Spine editing: selection and visibility, deletion and retyping, head
// resizing, merge proposals, the recomputations that depend on the traced
// neurites, manual spine measurement; and the geometry the analysis shares
// with them: the head and neck analysis, the edge octree of the spine queries,
// the distance from an edge's surface and the nearest edge of a spine.
#define NS_MODULE "ns/src/model/nsmodel-spines-edit"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "neuron/ns/src/gui/nsline.h"
#include "neuron/ns/src/gui/nsprojection.h"
#include "neuron/ns/src/model/nsmodel-io-swc.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/std/nsconfigdb.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsprogress.h"
#include "neuron/ns/src/std/nsutil.h"

namespace {

// Doubles as the starting value of a nearest search and as the answer for a point that belongs to
// another edge. A strict comparison with the best so far therefore never accepts it.
constexpr nsfloat kFloatMax = std::numeric_limits<nsfloat>::max();

// The octree point test receives no settings, so the voxel size reaches it through these two
// globals; the function takes precedence over the pointer when it is set. They are shared by all
// models: the query that stored the pointer last determines the size in use.
std::atomic<NsSpinesVoxelInfoFunc> voxelInfoFunc{nullptr};
// Points into the caller's settings without copying them, so the settings have to outlive the
// queries.
std::atomic<const NsVoxelInfo*> lastVoxelInfo{nullptr};

// The next iterator is taken after f returns, so f may change a spine but must not erase it.
// ns_model_spines_delete_selected has its own loop for that reason.
template <class F>
void forEachSpine(const NsModel* model, F&& f)
{
    for (nsspine it = ns_model_spines_begin(model); it != ns_model_spines_end(model); it = ns_spine_next(it))
        f(ns_spine(it));
}

void verifyText(const nschar* expression, int line) { ns_verify_failed_at(NS_MODULE, expression, line); }

NsVector3f sub(const NsPoint3f& a, const NsPoint3f& b) { return NsVector3f{a.x - b.x, a.y - b.y, a.z - b.z}; }
nsfloat dot(const NsVector3f& a, const NsVector3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
nsfloat length(const NsVector3f& a) { return std::sqrt(dot(a, a)); }
// A vector of length zero stays zero instead of turning into NaN, which matters when two spine
// points coincide.
NsVector3f unit(const NsVector3f& a)
{
    const nsfloat n = length(a);
    return n > 0 ? NsVector3f{a.x / n, a.y / n, a.z / n} : NsVector3f{0, 0, 0};
}

// Stores what every spine query needs and builds the edge octree.
nserror prepareQueries(NsModel* model, NsSettings* settings, NsProgress* progress)
{
    NsSpines* s = model->spines;
    s->settings = settings;
    s->voxel_info = &settings->voxel_info;
    s->progress = progress;
    s->max_octree_recursion = 5;
    lastVoxelInfo = s->voxel_info;
    return ns_spines_build_octree(s);
}

// The angle of a spine's axis against the image plane, in degrees.
nsdouble planeAngle(const NsPoint3f& center, const NsPoint3f& attach)
{
    const NsVector3f d = sub(center, attach);
    const NsVector3f z{0, 0, 1};
    return nsdouble(ns_vector3f_angle(&d, &z)) * 57.29577951308232 - 90.0;
}

} // namespace

// ---- Selection and visibility ---------------------------------------------------------

void ns_model_spines_select_all(NsModel* model, nsboolean value)
{
    // Hidden spines keep their selection state, here and in the other selection functions that
    // test is_hidden.
    forEachSpine(model, [&](NsSpine* s) {
        if (!s->is_hidden)
            s->is_selected = value;
    });
}

// Replaces the selection among the visible spines: those of another type are deselected, not left
// alone.
void ns_model_spines_select_by_type(NsModel* model, nsint32 type)
{
    forEachSpine(model, [&](NsSpine* s) {
        if (!s->is_hidden)
            s->is_selected = s->type == type;
    });
}

namespace {

// Switches the matching visible spines as a group. If one of three is selected, all three are
// deselected; a second call then selects all three. The set is gathered first because the decision
// depends on all of it, and running out of memory while gathering leaves the selection untouched.
template <class Meets>
nserror toggle(NsModel* model, Meets&& meets)
{
    std::vector<NsSpine*> set;
    try {
        forEachSpine(model, [&](NsSpine* s) {
            if (!s->is_hidden && meets(s))
                set.push_back(s);
        });
    } catch (const std::bad_alloc&) {
        return ns_error_nomem();
    }
    const bool anySelected = std::any_of(set.begin(), set.end(), [](const NsSpine* s) { return s->is_selected != 0; });
    for (NsSpine* s : set)
        s->is_selected = !anySelected;
    return NS_NO_ERROR;
}

} // namespace

nserror ns_model_spines_toggle_in_box(NsModel* model, const NsAABBox3d* box)
{
    return toggle(model, [&](const NsSpine* s) { return ns_aabbox3d_intersects_aabbox(&s->bounds, box); });
}

nserror ns_model_spines_toggle_in_drag_rect(NsModel* model, const NsPoint2i* corner1, const NsPoint2i* corner2,
                                            nsint shape, const NsProjection* projection)
{
    // The drag may run in either direction, so the corners are sorted before the test.
    const nsint left = std::min(corner1->x, corner2->x), right = std::max(corner1->x, corner2->x);
    const nsint top = std::min(corner1->y, corner2->y), bottom = std::max(corner1->y, corner2->y);
    return toggle(model, [&](const NsSpine* s) {
        // The radius follows the drawn shape: half the head diameter for shapes 3 to 6, a fixed
        // size by spine type for 1 and 2. With other shapes it stays zero and the centre point
        // alone counts.
        nsdouble radius = 0;
        if (shape >= 3 && shape <= 6)
            radius = s->head_diameter / 2;
        else if (shape == 1 || shape == 2)
            radius = s->type == NS_SPINE_THIN ? 0.135f : s->type == NS_SPINE_MUSHROOM ? 0.165f : 0.15f;
        return ns_sphere_intersects_drag_rect(s->center.x, s->center.y, s->center.z, radius, left, top, right, bottom,
                                              projection) != 0;
    });
}

// Selects spines whose attached surface area exceeds the free one, the condition under which
// ns_model_add_manual_spine asks for removal. Equal areas are not selected.
void ns_model_spines_select_invalid_sa(NsModel* model)
{
    forEachSpine(model, [](NsSpine* s) {
        if (!s->is_hidden)
            s->is_selected = s->attach_sa > s->non_attach_sa;
    });
}

// Builds the edge octree, finds the nearest edge of each visible spine and takes over the
// selection of the neurite there. An error part way leaves the spines handled before it with their
// new selection. The search also rewrites each spine's branch_order.
nserror ns_model_spines_select_on_selected_neurites(NsModel* model, NsSettings* settings, NsProgress* progress)
{
    NsSpines* spines = model->spines;
    nserror error = prepareQueries(model, settings, progress);
    if (!ns_is_error(error)) {
        NsVector nodes;
        if (ns_is_error(ns_vector_construct(&nodes, 0, nullptr)))
            verifyText("( 0 == ( ((error) = ns_vector_construct( &nodes, 0, __null )) & 65535 ) )", 240);
        ns_progress_set_title(progress, "Examining spines...");
        ns_progress_num_iters(progress, ns_model_num_spines(model));
        ns_progress_begin(progress);
        for (nsspine it = ns_model_spines_begin(model); it != ns_model_spines_end(model); it = ns_spine_next(it)) {
            NsSpine* s = ns_spine(it);
            if (!s->is_hidden) {
                nsmodelvertex v;
                nsmodeledge e;
                if (ns_is_error(error = ns_spines_find_nearest_edge(spines, s, &nodes, &v, &e, nullptr)))
                    break;
                // On a vertex, that vertex decides; along an edge both ends must be selected. A
                // spine with no edge in reach keeps its state.
                if (v)
                    s->is_selected = ns_model_vertex_is_selected(v);
                else if (e)
                    s->is_selected =
                        ns_model_vertex_is_selected(ns_model_edge_src(e)) && ns_model_vertex_is_selected(ns_model_edge_dest(e));
            }
            ns_progress_next_iter(progress);
        }
        ns_progress_end(progress);
        ns_vector_destruct(&nodes);
    }
    // Runs after a failed build or search as well, so no octree stays behind on the model.
    ns_octree_clear(&model->edge_octree);
    return error;
}

// Also drops the selection of the spines it changes, so that the later commands on selected spines
// do not act on ones that were just hidden.
void ns_model_spines_hide_selected(NsModel* model, nsboolean value)
{
    forEachSpine(model, [&](NsSpine* s) {
        if (s->is_selected) {
            s->is_hidden = value;
            s->is_selected = 0;
        }
    });
}

void ns_model_spines_set_hidden(NsModel* model, nsboolean value)
{
    forEachSpine(model, [&](NsSpine* s) { s->is_hidden = value; });
}

nsboolean ns_model_spines_selected_unclassified(const NsModel* model)
{
    bool any = false;
    forEachSpine(model, [&](const NsSpine* s) { any = any || (s->is_auto && s->is_selected && s->type == 0); });
    return any;
}

// The list receives the iterators, not the spine pointers. A failed push ends the walk and leaves
// the entries added so far.
nserror ns_model_spines_collect_selected(const NsModel* model, NsList* list)
{
    for (nsspine it = ns_model_spines_begin(model); it != ns_model_spines_end(model); it = ns_spine_next(it))
        if (ns_spine(it)->is_selected) {
            nserror error = ns_list_push_back(list, it);
            if (ns_is_error(error))
                return error;
        }
    return NS_NO_ERROR;
}

// ---- Changes ------------------------------------------------------------------------------

void ns_model_spines_delete_selected(NsModel* model)
{
    // Changing the list happens under the model's lock. The erase returns the next position, which
    // keeps the loop going after a removal. Numbering restarts only when the list has become
    // empty, so new ids cannot collide with those of remaining spines.
    NsSpines* s = model->spines;
    ns_model_lock(model);
    for (nsspine it = ns_list_begin(&s->list); it != ns_list_end(&s->list);)
        it = ns_spine(it)->is_selected ? ns_list_erase(&s->list, it) : ns_list_iter_next(it);
    if (ns_list_is_empty(&s->list))
        s->id_offset = s->next_id = 0;
    ns_model_unlock(model);
}

void ns_model_spines_set_type_of_selected(NsModel* model, nsint32 type)
{
    forEachSpine(model, [&](NsSpine* s) {
        if (s->is_selected)
            s->type = type;
    });
}

void ns_model_spines_resize_selected_heads(NsModel* model, nsfloat percent, nsfloat min_radius)
{
    // Scales the radius, with min_radius as the floor. A diameter of 0.8 at 50 percent gives a
    // radius of 0.2; with a floor of 0.25 the new diameter is 0.5. A head already below the floor
    // can therefore grow.
    forEachSpine(model, [&](NsSpine* s) {
        if (s->is_selected)
            s->head_diameter = 2.0 * std::max<nsdouble>(min_radius, s->head_diameter / 2.0 * percent / 100.0);
    });
}

// Proposes mergers and shows them by selecting; no spines are joined. Each unattached spine S
// looks for an attached spine without a neck whose max_dts_point lies near the line from S towards
// the surface. A file that cannot be read or lacks a key gives the same error, before any spine or
// merge setting is changed.
nserror ns_model_spines_merge(NsModel* model, const nschar* config_file)
{
    NsSpines* spines = model->spines;
    const nserror missing = ns_error_make(29, NS_ERROR_LEVEL_RECOVERABLE);
    NsConfigDb db;
    if (ns_is_error(ns_config_db_construct(&db)))
        return missing;
    const bool ok = !ns_is_error(ns_config_db_read(&db, config_file, nullptr)) &&
                    ns_config_db_has_group(&db, "spines") && ns_config_db_has_key(&db, "spines", "merge_value") &&
                    ns_config_db_has_key(&db, "spines", "merge_power");
    nsdouble value = 0, power = 0;
    // The file may give a number as an integer or as a real; reading by the stored type accepts
    // both.
    auto number = [&](const nschar* key) {
        return ns_config_db_get_type(&db, "spines", key) == NS_CONFIG_DB_INT ? nsdouble(ns_config_db_get_int(&db, "spines", key))
                                                                             : ns_config_db_get_double(&db, "spines", key);
    };
    if (ok) {
        value = number("merge_value");
        power = number("merge_power");
    }
    // Both numbers have been copied out by now, and destructing here, before the check, covers the
    // failure path too.
    ns_config_db_destruct(&db);
    if (!ok)
        return missing;
    spines->merge_value = nsfloat(value);
    spines->merge_power = nsfloat(power);
    ns_println("merge_value = %f", double(spines->merge_value));
    ns_println("merge_power = %f", double(spines->merge_power));
    // The old selection of visible spines is dropped first, so that what is selected afterwards
    // are the partners found.
    forEachSpine(model, [](NsSpine* s) {
        if (!s->is_hidden)
            s->is_selected = 0;
    });
    nsuint64 count = 0;
    forEachSpine(model, [&](NsSpine* S) {
        if (S->is_attached)
            return;
        const NsPoint3f b = S->min_dts_point, d = S->surface_point;
        const nsfloat L = length(sub(d, b)), R = S->min_dts;
        NsLine3f line;
        ns_line3f(&line, &b, &d);
        NsSpine* partner = nullptr;
        nsfloat best = 0;
        forEachSpine(model, [&](NsSpine* C) {
            if (!C->is_attached || C->has_neck)
                return;
            const NsPoint3f& p = C->max_dts_point;
            // The candidate must lie within min_dts of S's lowest point and beside the segment,
            // not beyond its ends. The negated form also refuses a NaN distance.
            if (!(length(sub(p, b)) <= R) || !ns_line3f_projects_within(&p, &line))
                return;
            const nsfloat m = ns_line3f_point_distance(&p, &line);
            // t is the way along the axis as a fraction of R, and the allowed offset widens with
            // it. With merge_value 0.5, merge_power 2, L = 2 and R = 2, a point 1 along the axis
            // has t = 0.5 and may lie 0.5 * 0.25 = 0.125 off it; an offset of 0.1 passes.
            nsfloat t = dot(sub(p, b), sub(d, b)) / L / R;
            t = std::clamp(t, 0.0f, 1.0f);
            if (!(m <= spines->merge_value * ns_powf(t, spines->merge_power)))
                return;
            if (!partner || m < best) {
                partner = C;
                best = m;
            }
        });
        if (partner) {
            // Counts the spines that found a partner, hidden partners included. Two spines with
            // the same partner count twice, so the printed number can exceed the number of
            // selected spines.
            ++count;
            if (!partner->is_hidden)
                partner->is_selected = 1;
        }
    });
    ns_println("MERGE %llu spines.", static_cast<unsigned long long>(count));
    return NS_NO_ERROR;
}

// ---- Recomputations ----------------------------------------------------------------------------

namespace {

// Visits every spine with the nearest edge of the model (and its nearest vertex, when the
// spine lies on one) and the nearest point on it, under a progress titled title; stops at
// the first search error. The edge octree is cleared afterwards.
template <class Visit>
nserror visitSpinesNearestEdges(NsModel* model, NsSettings* settings, NsProgress* progress, const nschar* title,
                                int verifyLine, Visit visit)
{
    NsSpines* spines = model->spines;
    nserror error = prepareQueries(model, settings, progress);
    if (!ns_is_error(error)) {
        NsVector nodes;
        if (ns_is_error(ns_vector_construct(&nodes, 0, nullptr)))
            verifyText("( 0 == ( ((error) = ns_vector_construct( &nodes, 0, __null )) & 65535 ) )", verifyLine);
        ns_progress_set_title(progress, title);
        ns_progress_num_iters(progress, ns_model_num_spines(model));
        ns_progress_begin(progress);
        for (nsspine it = ns_model_spines_begin(model); it != ns_model_spines_end(model); it = ns_spine_next(it)) {
            NsSpine* s = ns_spine(it);
            nsmodelvertex v;
            nsmodeledge e;
            NsVector4f point;
            // v, e and point come back filled in only if an edge was found. Without one, e and v
            // are null and point is not written, so a visitor must test e or v before reading
            // point.
            if (ns_is_error(error = ns_spines_find_nearest_edge(spines, s, &nodes, &v, &e, &point)))
                break;
            visit(s, v, e, point);
            ns_progress_next_iter(progress);
        }
        ns_progress_end(progress);
        ns_vector_destruct(&nodes);
    }
    ns_octree_clear(&model->edge_octree);
    return error;
}

} // namespace

// Moves just the attach point; a spine with no edge in reach keeps its old one. Fields derived
// from attach elsewhere, such as xyplane_angle, are not renewed here, while branch_order is, by
// the search.
nserror ns_model_spines_recompute_attachments(NsModel* model, NsSettings* settings, NsProgress* progress)
{
    return visitSpinesNearestEdges(model, settings, progress, "Recomputing spine attachments...", 1270,
                                   [](NsSpine* s, nsmodelvertex, nsmodeledge e, const NsVector4f& point) {
                                       if (e)
                                           s->attach = NsPoint3f{point.x, point.y, point.z};
                                   });
}

nserror ns_model_spines_calc_swc_attachments(NsModel* model, NsSettings* settings, nsboolean with_soma_distance,
                                             NsProgress* progress)
{
    // Numbering has to come first, since the visitor takes the node ids from the scratch field of
    // the vertices. Other uses of scratch in between would spoil them.
    ns_model_number_swc_nodes(model, NS_FALSE);
    return visitSpinesNearestEdges(
        model, settings, progress, "Examining spines...", 1330,
        [&](NsSpine* s, nsmodelvertex v, nsmodeledge e, const NsVector4f& point) {
            if (v) {
                s->swc_node_id = ns_model_vertex(v)->scratch;
                s->swc_node_offset = 0;
                if (with_soma_distance)
                    s->soma_distance = ns_model_vertex(v)->soma_distance;
            } else if (e) {
                nsmodelvertex a = ns_model_edge_src(e), b = ns_model_edge_dest(e);
                // The end with the smaller number is taken as the parent P, the other as the child
                // C, whichever way the edge runs.
                nsmodelvertex P = ns_model_vertex(a)->scratch < ns_model_vertex(b)->scratch ? a : b;
                nsmodelvertex C = P == a ? b : a;
                const NsPoint3f p{point.x, point.y, point.z};
                const nsfloat pc = ns_model_vertex_distance(P, C);
                // The spine is filed under the child, with the offset as a fraction of the way
                // from C to P. On an edge of length 10 with the point 4 away from C the offset is
                // 0.4, and the soma distance is that of P plus 0.6 * 10. An edge of length zero
                // gives offset 0.
                s->swc_node_id = ns_model_vertex(C)->scratch;
                s->swc_node_offset =
                    pc > 0 ? std::min(1.0f, length(sub(p, ns_model_vertex(C)->position)) / pc) : 0.0f;
                if (with_soma_distance)
                    s->soma_distance = ns_model_vertex(P)->soma_distance + (1 - s->swc_node_offset) * pc;
            }
        });
}

// Measures a spine already in the list: nearest edge, climb to the voxel farthest from that edge's
// surface, duplicate check, then a rayburst for volume and surface area. When remove comes back
// true the caller is expected to drop the spine; nothing is erased here. No edges at all, or a
// centre too far out, ends early without an error and leaves the later fields as they were.
nserror ns_model_add_manual_spine(NsModel* model, NsSettings* settings, const NsImage* image, nsint interp_type,
                                  nsint kernel_type, nsspine iter, nsfloat threshold, const NsPoint3f* point,
                                  nsboolean* remove)
{
    NsSpines* spines = model->spines;
    NsSpine* spine = ns_spine(iter);
    const NsVoxelInfo* info = &settings->voxel_info;
    const nsint64 start = ns_timer_microseconds();
    *remove = NS_FALSE;
    spines->settings = settings;
    spines->voxel_info = info;
    lastVoxelInfo = info;
    NsVoxelTable table;
    nserror error = ns_voxel_table_construct(&table, nullptr);
    if (ns_is_error(error))
        return error;
    ns_voxel_table_set_recycle(&table, NS_FALSE);
    NsVoxelAccess va;
    ns_voxel_access_init(&va, image);
    ns_voxel_table_set_dimensions(&table, va.width, va.height, va.length);
    // Sets the z divisor of the edge distance to 1, so the distances below are plain ones.
    spines->stretch_factor = 1.0f;
    spine->analyzed = 1;
    // From here on every exit passes through this, since it frees the table of cached distances.
    auto finish = [&](nserror e) {
        ns_voxel_table_destruct(&table);
        ns_println("TIME TO CALC INFO. WAS %f seconds.", ns_timer_elapsed_seconds(ns_timer_microseconds(), start));
        return e;
    };

    const NsPoint3f query = point ? *point : spine->center;
    nsmodeledge edge = nullptr;
    nsfloat best = kFloatMax;
    // A plain search over all edges, which needs no octree. Taking the first edge regardless of
    // its distance means that edge stays null only in a model without edges.
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e)) {
            const nsfloat d = ns_spines_distance_to_edge_surface(spines, &query, e, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (!edge || d < best) {
                edge = e;
                best = d;
            }
        }
    if (!edge) {
        ns_println("CANT FIND INFO. FOR SPINE... NO EDGES!");
        return finish(NS_NO_ERROR);
    }
    NsVector4f nearest;
    ns_spines_distance_to_edge_surface(spines, &query, edge, &nearest, nullptr, nullptr, nullptr, nullptr);
    spine->attach = NsPoint3f{nearest.x, nearest.y, nearest.z};
    spine->xyplane_angle = planeAngle(spine->center, spine->attach);
    spine->section = ns_model_edge(edge)->section;
    // Section zero is taken to mean that the model has not been sectioned yet. The whole model is
    // sectioned, then the edge is read again.
    if (spine->section == 0) {
        ns_println("RUNNING SECTIONING for manual spine addition.");
        ns_model_section_edges(model, NS_MODEL_SECTION_DEPTH_FIRST);
        ns_model_calc_section_lengths(model);
        spine->section = ns_model_edge(edge)->section;
    }
    spine->section_length = ns_model_section_length(model, spine->section);
    spine->branch_order = ns_model_edge(edge)->order;

    // Measures against the chosen edge alone. NaN becomes the largest float, so it fails the
    // comparison with the limit just as a point belonging to a neighbouring edge does.
    auto surfaceDistance = [&](const NsPoint3f& p) {
        const nsfloat d = ns_spines_distance_to_edge_surface(spines, &p, edge, nullptr, nullptr, nullptr, nullptr, nullptr);
        return std::isnan(d) ? kFloatMax : std::min(d, kFloatMax);
    };
    const nsfloat D0 = surfaceDistance(spine->center);
    const nsfloat limit = settings->spine.max_voxel_distance;
    // The edge was chosen from the query point but this distance is taken from the centre, so it
    // can be over the limit even if the given point lies close to the edge.
    if (limit < D0) {
        ns_println("The spine is far from the edge set. Not computing DTS,volume,S.A.,etc...");
        return finish(NS_NO_ERROR);
    }
    // Rounds to the nearest voxel: a coordinate of 3.3 with a voxel size of 0.5 gives 6.6 + 0.5,
    // cut to 7. The way back is index times size.
    auto toVoxel = [&](nsfloat c, nsfloat size) { return nsint16(nsuint16(c / size + 0.5f)); };
    NsPoint3s cur{toVoxel(spine->center.x, info->size.x), toVoxel(spine->center.y, info->size.y),
                  toVoxel(spine->center.z, info->size.z)};
    nsfloat u = D0;
    // Steps to the neighbour farthest from the edge surface, among those inside the image, at or
    // above the threshold and below the distance limit. Each step must strictly increase u, which
    // is what ends the loop.
    for (;;) {
        bool found = false;
        nsfloat bestD = 0;
        NsPoint3s bestP{};
        for (nssize k = 0; k < 26; ++k) {
            const NsVoxelOffset& o = ns_voxel_offsets26[k];
            const nsint x = cur.x + o.dx, y = cur.y + o.dy, z = cur.z + o.dz;
            if (x < 0 || y < 0 || z < 0 || x >= va.width || y >= va.height || z >= va.length)
                continue;
            if (!va.get || nsfloat(va.get(&va, x, y, z)) < threshold)
                continue;
            const NsPoint3s p{nsint16(x), nsint16(y), nsint16(z)};
            nsfloat d;
            // Neighbourhoods of successive steps overlap, so distances are kept in the table and
            // not computed again for voxels already seen.
            if (NsVoxel* cached = ns_voxel_table_find(&table, &p))
                d = cached->value;
            else {
                d = surfaceDistance(NsPoint3f{x * info->size.x, y * info->size.y, z * info->size.z});
                NsVoxel* added;
                if (ns_is_error(error = ns_voxel_table_add(&table, &p, nullptr, &added, d)))
                    return finish(error);
            }
            if (d < limit && (!found || d > bestD)) {
                found = true;
                bestD = d;
                bestP = p;
            }
        }
        if (!found || !(bestD > u))
            break;
        cur = bestP;
        u = bestD;
    }
    spine->max_dts_raw = spine->max_dts = u;
    ns_println("MANUAL SPINE MAX-DTS is %f", double(u));
    spine->max_dts_point = NsPoint3f{cur.x * info->size.x, cur.y * info->size.y, cur.z * info->size.z};
    // No length is within -1, so the partner test in ns_model_spines_merge fails for a spine with
    // this value.
    spine->min_dts = -1.0f;
    // Two centres on the same spine climb to the same voxel, so an equal end point marks a
    // duplicate. The tolerance just absorbs float noise, as the points are index times voxel size.
    for (nsspine it = ns_model_spines_begin(model); it != ns_model_spines_end(model); it = ns_spine_next(it)) {
        const NsSpine* other = ns_spine(it);
        if (other != spine && std::fabs(other->max_dts_point.x - spine->max_dts_point.x) <= 1e-5f &&
            std::fabs(other->max_dts_point.y - spine->max_dts_point.y) <= 1e-5f &&
            std::fabs(other->max_dts_point.z - spine->max_dts_point.z) <= 1e-5f) {
            ns_println("The spine is a DUPLICATE and should be removed.");
            *remove = NS_TRUE;
            return finish(NS_NO_ERROR);
        }
    }
    // From the farthest voxel, u is the distance to the neurite's surface, so going that far
    // towards the attachment lands about on the surface.
    const NsVector3f toward = unit(sub(spine->attach, spine->max_dts_point));
    spine->surface_point = NsPoint3f{spine->max_dts_point.x + u * toward.x, spine->max_dts_point.y + u * toward.y,
                                     spine->max_dts_point.z + u * toward.z};
    spine->direction = unit(sub(spine->surface_point, spine->max_dts_point));
    spine->base = NsPoint3f{(spine->attach.x + spine->center.x) / 2, (spine->attach.y + spine->center.y) / 2,
                            (spine->attach.z + spine->center.z) / 2};

    NsRayburst rb;
    if (ns_is_error(error = ns_rayburst_construct(&rb, kernel_type, 0, interp_type, image, info, nullptr)))
        return finish(error);
    ns_rayburst_set_threshold(&rb, threshold);
    spine->threshold = nsuint64(std::max(0.0f, threshold));
    // The rays start at the midpoint between the farthest voxel and the centre, so the surface can
    // be nearer by up to half their separation. With u = 2 and the points 0.6 apart, r is 1.7.
    // This keeps the rays from running on into the neurite. The rayburst is given the square of
    // that length.
    const nsfloat r = u - length(sub(spine->max_dts_point, spine->center)) / 2;
    ns_rayburst_set_max_distance(&rb, NS_TRUE, nsdouble(r) * r);
    spine->mesh_center = NsPoint3f{(spine->max_dts_point.x + spine->center.x) / 2,
                                   (spine->max_dts_point.y + spine->center.y) / 2,
                                   (spine->max_dts_point.z + spine->center.z) / 2};
    ns_rayburst(&rb, &spine->mesh_center);
    ns_rayburst_volume_and_surface(&rb, 1.0f);
    spine->rayburst_volume = ns_rayburst_volume(&rb);
    spine->surface_area = ns_rayburst_surface_area(&rb);
    ns_println("MANUAL: VOLUME = %f, SURFACE_AREA = %f", spine->rayburst_volume, spine->surface_area);
    spine->attach_sa = 0;
    spine->surface_directions = ns_rayburst_kernel_vectors(kernel_type);
    spine->surface_direction_count = ns_rayburst_kernel_num_vectors(kernel_type);
    spine->surface_triangles = ns_rayburst_kernel_triangles(kernel_type);
    spine->surface_triangle_count = ns_rayburst_kernel_num_triangles(kernel_type);
    const nssize n = rb.num_rays;
    // The spine owns these two arrays, so those of an earlier measurement are freed first and
    // replaced at once. Asking for at least one element keeps a null result from an empty request
    // from being taken for a failure.
    std::free(spine->surface_radii);
    std::free(spine->surface_attached);
    spine->surface_radii = static_cast<nsfloat*>(std::malloc((n ? n : 1) * sizeof(nsfloat)));
    spine->surface_attached = static_cast<nsuint8*>(std::calloc(n / 8 + 1, 1));
    if (!spine->surface_radii || !spine->surface_attached) {
        ns_rayburst_destruct(&rb);
        return finish(ns_error_nomem());
    }
    ns_rayburst_get_lengths(&rb, 0, spine->surface_radii);
    // One bit per ray: ray 10 is bit 2 of byte 1.
    auto attached = [&](nssize i) { return (spine->surface_attached[i / 8] >> (i % 8)) & 1; };
    // A ray that got as far as r was stopped by the limit, not by the spine's own boundary, so it
    // counts as attached. The length is written to the rayburst too, because the second volume
    // computation reads it there.
    for (nssize i = 0; i < n; ++i)
        if (spine->surface_radii[i] >= r) {
            spine->surface_attached[i / 8] |= nsuint8(1u << (i % 8));
            spine->surface_radii[i] = r;
            rb.rays[i].half[0].length = r;
        }
    // Flattens the attached side. P is the farthest reach of the free rays towards the attachment,
    // and attached rays that pass this plane are cut back to it.
    const NsVector3f a = unit(sub(spine->attach, spine->mesh_center));
    const NsVector4f* dirs = spine->surface_directions;
    bool anyFree = false;
    nsfloat P = 0;
    for (nssize i = 0; i < n && dirs; ++i)
        if (!attached(i)) {
            const nsfloat proj = spine->surface_radii[i] * (dirs[i].x * a.x + dirs[i].y * a.y + dirs[i].z * a.z);
            P = anyFree ? std::max(P, proj) : proj;
            anyFree = true;
        }
    // Free rays that do not reach towards the attachment leave the shape as it is. With no free
    // ray at all, P is 0 and the rays facing the attachment shrink to zero.
    if (dirs && (!anyFree || P > 0)) {
        for (nssize i = 0; i < n; ++i)
            if (attached(i)) {
                const nsfloat proj = spine->surface_radii[i] * (dirs[i].x * a.x + dirs[i].y * a.y + dirs[i].z * a.z);
                if (proj > P && proj > 0) {
                    // The projection of the shortened ray becomes exactly P. With r = 2 and P =
                    // 1.2, a ray along the axis is cut to 1.2, while one at 60 degrees projects to
                    // 1 and stays at 2.
                    spine->surface_radii[i] = r * P / proj;
                    rb.rays[i].half[0].length = spine->surface_radii[i];
                }
            }
        // The first volume and area were taken before the rays were shortened, so both are
        // computed again.
        ns_rayburst_volume_and_surface(&rb, 1.0f);
        spine->rayburst_volume = ns_rayburst_volume(&rb);
        spine->surface_area = ns_rayburst_surface_area(&rb);
        ns_println("MANUAL: VOLUME = %f, SURFACE_AREA = %f (ADJUSTED)", spine->rayburst_volume, spine->surface_area);
    }
    nsdouble A1 = 0, A2 = 0;
    const nsuint16* tri = spine->surface_triangles;
    for (nssize t = 0; tri && dirs && t < spine->surface_triangle_count; ++t) {
        NsPoint3f p[3];
        int count = 0;
        for (int k = 0; k < 3; ++k) {
            const nsuint16 i = tri[3 * t + k];
            const nsfloat len = spine->surface_radii[i];
            p[k] = NsPoint3f{spine->mesh_center.x + len * dirs[i].x, spine->mesh_center.y + len * dirs[i].y,
                             spine->mesh_center.z + len * dirs[i].z / spine->z_scale};
            count += attached(i);
        }
        // Triangles with at least one attached corner go into A1, those with three into A2. The
        // true border lies between them, so the mean is used: 6 and 4 give 5. The cap at the whole
        // surface area keeps the free area from going negative.
        const nsfloat area = ns_triangle3f_area(&p[0], &p[1], &p[2]);
        if (count > 0)
            A1 += area;
        if (count == 3)
            A2 += area;
    }
    spine->attach_sa = std::min((A1 + A2) / 2, spine->surface_area);
    spine->non_attach_sa = spine->surface_area - spine->attach_sa;
    if (std::fabs(spine->non_attach_sa) < info->surface_area / 100) {
        ns_println("MANUAL: NON-ATTACH-SA is too small!!!");
        *remove = NS_TRUE;
    }
    if (spine->non_attach_sa < spine->attach_sa) {
        ns_println("MANUAL: ATTACH-SA > NON-ATTACH-SA");
        *remove = NS_TRUE;
    }
    ns_println("MANUAL: ATTACH-SA = %f, NON-ATTACH-SA = %f, BOTH = %f", spine->attach_sa, spine->non_attach_sa,
               spine->attach_sa + spine->non_attach_sa);
    ns_rayburst_destruct(&rb);
    return finish(NS_NO_ERROR);
}

// Measures the spines that are not automatic again, with a threshold sampled at each centre.
// Spines for which the callback finds nothing are left alone, and so are all of them when there is
// no callback. The remove answer is not acted on: no spine leaves the list, so the iterator stays
// valid.
nserror ns_model_spines_recompute_manual(NsModel* model, NsSettings* settings, const NsImage* image,
                                         NsSpinesSampleFunc sample, nspointer sample_data, nsint interp_type,
                                         nsint kernel_type, NsProgress* progress)
{
    nssize manual = 0;
    forEachSpine(model, [&](const NsSpine* s) { manual += s->is_auto ? 0 : 1; });
    ns_progress_set_title(progress, "Recomputing manual spines...");
    ns_progress_num_iters(progress, manual);
    ns_progress_begin(progress);
    for (nsspine it = ns_model_spines_begin(model); it != ns_model_spines_end(model); it = ns_spine_next(it)) {
        NsSpine* s = ns_spine(it);
        if (s->is_auto)
            continue;
        nsboolean found = NS_FALSE;
        nsfloat threshold = 0;
        nserror error = sample ? sample(sample_data, &s->center, &found, &threshold) : NS_NO_ERROR;
        if (ns_is_error(error))
            return error;
        if (found) {
            nsboolean remove;
            if (ns_is_error(error = ns_model_add_manual_spine(model, settings, image, interp_type, kernel_type, it,
                                                              threshold, nullptr, &remove)))
                return error;
        }
        ns_progress_next_iter(progress);
    }
    ns_progress_end(progress);
    return NS_NO_ERROR;
}

// ---- Geometry ------------------------------------------------------------------------------------

void ns_spine_calc_head_neck(const NsSpineProfileEntry* pr, nssize n, NsSpineShape* shape)
{
    const NsSpinesRatios& r = *ns_spines_ratios();
    *shape = NsSpineShape{};
    shape->shape_type = NS_SPINE_OTHER;
    shape->head_diameter = shape->neck_diameter = -1.0;
    if (n == 0) {
        shape->shape_type = 0;
        return;
    }
    shape->shape_layer_count = nsint32(n - 1);
    nssize k = n - 1;
    // An empty last layer is taken as the end of the spine as it stands. If the last layer has
    // voxels, the walk goes back from the one before it to the first layer that is slender enough
    // and spreads no more than allowed; layer 0 remains if none fits.
    if (pr[n - 1].count > 0) {
        if (n < 2) {
            shape->shape_type = 0;
            return;
        }
        shape->shape_layer_count = nsint32(n - 2);
        k = 0;
        for (nssize i = n - 2; i >= 1; --i)
            if (pr[i].height / pr[i].width > r.invalid_ratio && pr[i].count_fraction <= r.max_count_ratio &&
                pr[i].width_fraction <= r.max_spread_ratio) {
                k = i;
                break;
            }
        shape->shape_layer_count = nsint32(k);
    }
    const nsdouble h = pr[k].height;
    // A spine too short or too squat for its width is rejected, whichever layer was chosen above.
    if (h < r.elim_height || h / pr[k].width <= r.invalid_ratio) {
        shape->shape_type = 0;
        return;
    }
    // The head and the neck are measured layers. A spine whose event found
    // no voxels below its last layer (a head whose neck is too dim or in
    // another clump) ends with an empty layer: its height says how far the
    // tip is from the dendrite, but its diameter is only a placeholder (a
    // tenth of a voxel) that would win every head-to-neck ratio.
    nssize last = k;
    while (last > 0 && pr[last].count == 0)
        --last;
    nssize head = 0, neck = last;
    // Looks for the head above the neck with the greatest ratio of diameters. For 0.4, 0.6, 0.2,
    // 0.3 the start is 0.4 / 0.3 = 1.33, and the search ends with head 1 and neck 2 at 0.6 / 0.2 =
    // 3. With a single measured layer the loops do not run, and that layer is both head and neck
    // at ratio 1.
    nsdouble bestRatio = pr[0].diameter / pr[last].diameter;
    for (nssize u = 1; u <= last; ++u)
        for (nssize j = 0; j < u; ++j) {
            const nsdouble ratio = pr[j].diameter / pr[u].diameter;
            if (ratio > bestRatio) {
                bestRatio = ratio;
                head = j;
                neck = u;
            }
        }
    shape->head_layer = nsint32(head);
    shape->head_diameter = pr[head].diameter;
    shape->neck_layer = nsint32(neck);
    shape->neck_diameter = pr[neck].diameter;
    // The length comes from layer k, which may be an empty one, while the width comes from the
    // last measured layer.
    shape->length = h;
    shape->width = pr[last].diameter;
    shape->length_ratio = h / pr[last].diameter;
    shape->has_neck = bestRatio >= r.neck_ratio;
}

// Tests whether an edge, thickened by the margin m, meets a box, by sliding a sphere along it. The
// margin is the octree_value of the model, so it has to be set before the octree is built.
nsboolean ns_spines_edge_octree_test(nsconstpointer object, const NsAABBox3d* box, nssize)
{
    auto e = static_cast<nsmodeledge>(const_cast<void*>(object));
    const NsModelVertex* a = ns_model_vertex(ns_model_edge_src(e));
    const NsModelVertex* b = ns_model_vertex(ns_model_edge_dest(e));
    const nsdouble m = a->model ? nsdouble(ns_value_get_float(&a->model->octree_value)) : 0.0;
    const nsdouble rA = a->radius + m, rB = b->radius + m;
    const nsdouble ax = a->position.x, ay = a->position.y, az = a->position.z;
    const nsdouble dx = b->position.x - ax, dy = b->position.y - ay, dz = b->position.z - az;
    const nsdouble L = std::sqrt(dx * dx + dy * dy + dz * dz);
    auto meets = [box](nsdouble x, nsdouble y, nsdouble z, nsdouble radius) {
        NsSphered s;
        ns_sphered(&s, x, y, z, radius);
        return ns_sphered_intersects_aabbox(&s, box);
    };
    // An edge with almost no length is a single sphere, the larger of its two ends; this also
    // avoids dividing by L.
    if (L <= nsdouble(1e-5f))
        return rA > rB ? meets(ax, ay, az, rA) : meets(b->position.x, b->position.y, b->position.z, rB);
    for (nsdouble t = 0;;) {
        const nsdouble u = t / L, s = std::min(u, 1.0);
        const nsdouble R = (1 - s) * rA + s * rB;
        // Spheres stand R / 2 apart, so halfway between two the nearest centre is R / 4 away.
        // Enlarged by 1.05 they still reach sqrt(1.1025 - 0.0625) = 1.02 R across there, which
        // leaves no gap in a tube of even radius. The test comes before the check for the end, so
        // the far end is covered as well.
        if (meets(ax + dx * u, ay + dy * u, az + dz * u, 1.05 * R))
            return NS_TRUE;
        // A chain of zero radius could not move on: its one sphere was the test.
        if (u >= 1 || !(R > 0))
            return NS_FALSE;
        t += R / 2;
    }
}

nserror ns_spines_build_octree(NsSpines* spines)
{
    NsModel* model = spines->model;
    const NsSettings* settings = spines->settings;
    // The point test of the queries on this octree reads the voxel size of
    // its settings (not of an earlier run, whose settings may be gone).
    lastVoxelInfo = &settings->voxel_info;
    ns_progress_set_title(spines->progress, "Building Octree...");
    // ns_spines_edge_octree_test reads this value as its margin while the octree is being built,
    // so the assignment must come first. An edge is thus filed in boxes up to max_voxel_distance
    // from its surface.
    ns_value_set_float(&model->octree_value, settings->spine.max_voxel_distance);
    const NsVoxelInfo& v = settings->voxel_info;
    const nsdouble largest = std::max({v.size.x, v.size.y, v.size.z});
    nserror error = ns_model_build_edge_octree(model, 0, spines->max_octree_recursion, 32, ns_spines_edge_octree_test,
                                               spines->progress, 2.0 * settings->spine.max_voxel_distance, 4.0 * largest);
    if (ns_is_error(error))
        return error;
    ns_progress_end(spines->progress);
    return NS_NO_ERROR;
}

// The distance from P to the surface of the tapered edge, negative inside it. For A at the origin
// with radius 1, B at x = 10 with radius 2 and P at (5, 4, 0), the nearest point is (5, 0, 0), the
// radius there 1.5 and the distance 2.5. Output pointers may be null. The model's stretch_factor
// must not be zero.
nsfloat ns_spines_distance_to_edge_surface(const NsSpines* spines, const NsPoint3f* P, nsmodeledge edge,
                                           NsVector4f* point_out, nsfloat* threshold_out, nsfloat* contrast_out,
                                           nsmodelvertex* vertex_out, nsfloat* radius_out)
{
    nsmodelvertex va = ns_model_edge_src(edge), vb = ns_model_edge_dest(edge);
    const NsModelVertex* A = ns_model_vertex(va);
    const NsModelVertex* B = ns_model_vertex(vb);
    const NsVector3f d = sub(B->position, A->position);
    // L is the squared length, and t below is not divided by it, so P projects onto the edge when
    // t lies between 0 and L. Near zero the edge counts as its thicker end.
    const nsfloat L = dot(d, d);
    nsmodelvertex end = nullptr;
    NsVector4f nearest{};
    nsfloat radius = 0, threshold = 0, contrast = 0;
    if (L <= 0.00001f)
        end = A->radius > B->radius ? va : vb;
    else {
        const NsVector3f pa = sub(*P, A->position);
        const nsfloat t = dot(d, pa);
        if (t < 0)
            end = va;
        else if (t > L)
            end = vb;
        else {
            const nsfloat pa2 = dot(pa, pa);
            // Rounding can push this slightly below zero when P lies on the axis; the clamp keeps
            // the square root from giving NaN.
            nsfloat h2 = std::max(0.0f, pa2 - t * t / L);
            const nsfloat h = std::sqrt(h2);
            h2 = h * h;
            const nsfloat s = std::clamp(std::sqrt(std::max(0.0f, (pa2 - h2) / L)), 0.0f, 1.0f);
            nearest = NsVector4f{A->position.x + s * d.x, A->position.y + s * d.y, A->position.z + s * d.z, 0};
            radius = (1 - s) * A->radius + s * B->radius;
            if (spines->do_edge_thresholds) {
                const NsModelEdge* E = ns_model_edge(edge);
                // Interpolates in two halves through the edge's own value at the middle. At s =
                // 0.25 with a = 100 and e = 140 the result is 0.5 * 100 + 0.5 * 140 = 120.
                auto through = [s](nsfloat a, nsfloat e, nsfloat b) {
                    return s < 0.5f ? (1 - 2 * s) * a + 2 * s * e : (1 - (2 * s - 1)) * e + (2 * s - 1) * b;
                };
                threshold = through(A->threshold, E->threshold, B->threshold);
                contrast = through(A->contrast, E->contrast, B->contrast);
            } else {
                threshold = (1 - s) * A->threshold + s * B->threshold;
                contrast = (1 - s) * A->contrast + s * B->contrast;
            }
        }
    }
    if (end) {
        const NsModelVertex* V = ns_model_vertex(end);
        nearest = NsVector4f{V->position.x, V->position.y, V->position.z, 0};
        radius = V->radius;
        threshold = V->threshold;
        contrast = V->contrast;
    }
    if (point_out)
        *point_out = nearest;
    if (threshold_out)
        *threshold_out = threshold;
    if (contrast_out)
        *contrast_out = contrast;
    if (vertex_out)
        *vertex_out = end;
    if (radius_out)
        *radius_out = radius;
    const nsfloat dx = P->x - nearest.x, dy = P->y - nearest.y, dz = (P->z - nearest.z) / spines->stretch_factor;
    const nsfloat distance = std::sqrt(dx * dx + dy * dy + dz * dz) - radius;
    // The outputs are already written when this check rejects the point, so a caller has to look
    // at the distance before using them. The edge itself and its mirror are passed over, as P is
    // known to project past this end of them.
    if (end) {
        // A point that projects onto another edge of this end belongs to that edge.
        const NsPoint3f& Vp = ns_model_vertex(end)->position;
        const nsmodeledge mirror = ns_model_edge_mirror(edge);
        for (nsmodeledge f = ns_model_vertex_begin_edges(end); f != ns_model_vertex_end_edges(end); f = ns_model_edge_next(f)) {
            if (f == edge || f == mirror)
                continue;
            const NsVector3f w = sub(ns_model_vertex(ns_model_edge_dest(f))->position, Vp);
            const nsfloat ww = dot(w, w);
            if (ww <= 0.00001f)
                continue;
            const nsfloat proj = dot(sub(*P, Vp), w);
            if (proj >= 0 && proj <= ww)
                return kFloatMax;
        }
    }
    return distance;
}

// Whether a point lies in an octree box grown by half a voxel on each side. The box extends from
// its origin towards positive x but towards negative y and z. With origin y = 10, height 4 and a
// voxel of 0.5, y is accepted above 5.75 and up to 10.25. Without voxel info the margin is zero.
nsboolean _ns_spines_octree_point_test(nsconstpointer query, const NsAABBox3d* box, nssize)
{
    const auto* p = static_cast<const NsPoint3f*>(query);
    NsSpinesVoxelInfoFunc f = voxelInfoFunc.load();
    const NsVoxelInfo* info = f ? f() : lastVoxelInfo.load();
    const nsdouble hx = info ? info->size.x / 2.0 : 0, hy = info ? info->size.y / 2.0 : 0, hz = info ? info->size.z / 2.0 : 0;
    return p->x >= box->origin.x - hx && p->x < box->origin.x + box->width + hx && p->y <= box->origin.y + hy &&
           p->y > box->origin.y - box->height - hy && p->z <= box->origin.z + hz &&
           p->z > box->origin.z - box->length - hz;
}

// Null switches the point test back to the voxel info stored by the last query or octree build.
void ns_spines_set_current_voxel_info_func(NsSpinesVoxelInfoFunc func) { voxelInfoFunc = func; }

// Needs the octree from ns_spines_build_octree. It gathers the leaves that hold the spine's centre
// and measures each edge filed there. Success with a null edge means that none was found. The
// nodes vector is working space of the caller, to be passed in empty, and is emptied again at the
// end for the next spine.
nserror ns_spines_find_nearest_edge(NsSpines* spines, NsSpine* spine, NsVector* nodes, nsmodelvertex* vertex_out,
                                    nsmodeledge* edge_out, NsVector4f* point_out)
{
    *vertex_out = nullptr;
    *edge_out = nullptr;
    lastVoxelInfo = spines->voxel_info;
    nserror error = ns_model_octree_intersections(spines->model, NS_MODEL_EDGE_OCTREE, &spine->center,
                                                  _ns_spines_octree_point_test, nodes);
    if (ns_is_error(error))
        return error;
    nsfloat best = kFloatMax;
    for (nssize i = 0; i < ns_vector_size(nodes); ++i) {
        const auto* leaf = static_cast<const NsOctreeNode*>(ns_vector_at(nodes, i));
        for (nssize j = 0; j < ns_vector_size(&leaf->objects); ++j) {
            auto e = static_cast<nsmodeledge>(ns_vector_at(&leaf->objects, j));
            NsVector4f point;
            nsmodelvertex v;
            const nsfloat d = ns_spines_distance_to_edge_surface(spines, &spine->center, e, &point, nullptr, nullptr, &v, nullptr);
            // An edge can be filed in several of the leaves; measuring it again changes nothing,
            // because an equal distance is not below the best. An edge that answers with the
            // largest float is never picked.
            if (d < best) {
                best = d;
                // Written each time a better edge turns up, so the spine ends with the order of
                // the nearest one, and keeps its old value if there is none.
                spine->branch_order = ns_model_edge(e)->order;
                *vertex_out = v;
                *edge_out = e;
                if (point_out)
                    *point_out = point;
            }
        }
    }
    if (ns_is_error(ns_vector_resize(nodes, 0)))
        verifyText("( 0 == ( ((error) = ns_vector_resize( nodes, 0 )) & 65535 ) )", 1120);
    return NS_NO_ERROR;
}
