#pragma once
// The neuron model of the tracing library: a forest of trees whose vertices
// are spheres (a position and a radius, micrometres in image space) joined by
// undirected edges, with the origin (root) and seed lists, component numbers,
// the model lock, selection and editing, branch orders, sections and the
// measures derived from them.
//
// Every component is meant to be a tree. Walks keep their own stacks (a chain
// of a million vertices walks like a short one) and mark what they visited, so
// a cycle that crept in ends the walk instead of looping.
#include <atomic>

#include "neuron/nsGeom3d.h"
#include "neuron/ns/src/image/nsvoxelinfo.h"
#include "neuron/ns/src/std/nsgraph.h"
#include "neuron/ns/src/std/nslist.h"
#include "neuron/ns/src/std/nsstring.h"
#include "neuron/ns/src/std/nsthread.h"
#include "neuron/ns/src/std/nsvalue.h"
#include "neuron/ns/src/model/nsoctree.h"

struct NsProgress;
struct NsDragRect;
struct NsProjection;

enum NsModelFunctionType : nsint32 {
    NS_MODEL_FUNCTION_UNKNOWN = 0,
    NS_MODEL_FUNCTION_SOMA = 1,
    NS_MODEL_FUNCTION_BASAL_DENDRITE = 2,
    NS_MODEL_FUNCTION_APICAL_DENDRITE = 3,
    NS_MODEL_FUNCTION_AXON = 4,
    NS_MODEL_FUNCTION_MIXED = 5  // a stem whose subtree mixes types
};

enum NsModelOrderType : nsint32 { NS_MODEL_ORDER_NONE = 0, NS_MODEL_ORDER_CENTRIFUGAL = 1, NS_MODEL_ORDER_CENTRIPETAL = 2 };
enum NsModelSectionType : nsint32 { NS_MODEL_SECTION_NONE = 0, NS_MODEL_SECTION_DEPTH_FIRST = 1, NS_MODEL_SECTION_BREADTH_FIRST = 2 };
enum NsModelVertexKind : nsint32 {
    NS_MODEL_VERTEX_ORIGIN = 0,
    NS_MODEL_VERTEX_EXTERNAL = 1,
    NS_MODEL_VERTEX_JUNCTION = 2,
    NS_MODEL_VERTEX_LINE = 3
};

// Vertex flags.
enum : nsuint64 {
    NS_MODEL_VERTEX_FLAG_ORIGIN = 0x01,
    NS_MODEL_VERTEX_FLAG_SELECTED = 0x02,
    NS_MODEL_VERTEX_FLAG_MAY_STAY = 0x04,
    NS_MODEL_VERTEX_FLAG_MANUAL = 0x08,
    NS_MODEL_VERTEX_FLAG_JOIN = 0x10,
    NS_MODEL_VERTEX_FLAG_HIDDEN = 0x20,
    NS_MODEL_VERTEX_FLAG_SEED = 0x40,
    NS_MODEL_VERTEX_FLAG_TIP_KEPT = 0x80
};

// Edge flags.
enum : nsuint64 {
    NS_MODEL_EDGE_FLAG_ORDER_CENTER = 0x01,
    NS_MODEL_EDGE_FLAG_SECTION_CENTER = 0x02,
    NS_MODEL_EDGE_FLAG_KEPT = 0x04
};

// Model flags.
enum : nsuint8 {
    NS_MODEL_FLAG_ORDER_CENTERS = 0x01,
    NS_MODEL_FLAG_SECTION_CENTERS = 0x02,
    NS_MODEL_FLAG_FILTERING = 0x04
};

typedef nsgraphvertex nsmodelvertex;
typedef nsgraphedge nsmodeledge;
typedef nslistiter nsmodelorigin;
typedef nslistiter nsmodelseed;

struct NsModel;

struct NsModelVertex {
    nsuint64 id;
    nsint32 file_number;
    NsModel* model;
    NsPoint3f position;
    nsfloat radius;
    nsfloat extent;
    nsfloat z_spread;
    nsuint64 flags;
    nsuint64 conn_comp;
    nsuint64 auto_iter;
    nsmodelvertex next_in_comp;
    nsint32 func_type;
    nsfloat soma_distance;
    nsfloat contrast;
    nsfloat contrast_sum;
    nsfloat threshold;
    nsfloat threshold_sum;
    nsint64 scratch;
    nsint64 saved_type;
};

struct NsModelEdge {
    nsuint64 section;
    nsuint64 flags;
    nsint32 func_type;
    nsfloat contrast;
    nsfloat contrast_sum;
    nsfloat threshold;
    nsfloat work;
    nsuint16 order;
    nsuint16 stamp;
};

struct NsModelConnComp {
    nsuint64 index;
    nsmodelvertex origin;  // null for none
    nsmodelvertex first;   // null for none
};

struct NsModelStem {
    nsuint64 conn_comp;
    nsuint64 number;
    nsuint64 comp_number;
    nsuint64 type_number;
    nsint32 func_type;
    nsmodelvertex soma_side;
    nsmodelvertex stem;
    nsint32 done;
};

typedef nsboolean (*NsModelOctreeFilterFunc)(nsconstpointer object);

struct NsGrafter;
struct NsSpines;

struct NsModel {
    NsString name;
    NsList origins;
    NsList seeds;
    NsGraph graph;
    NsByteArray buffer;
    NsList conn_comps;
    NsList stems;
    NsByteArray section_lengths;
    nsuint64 auto_iter;
    NsValue octree_value;
    NsSpines* spines;
    NsGrafter* grafter;
    nsint32 order_type;
    nsint32 section_type;
    NsMutex mutex;
    nsuint8 flags;
    NsModelOctreeFilterFunc edge_octree_filter, vertex_octree_filter;
    NsAABBox3d edge_octree_box, vertex_octree_box;
    NsOctree edge_octree, vertex_octree;
    nsint32 threshold_passes;
    nsuint16 visit_stamp;
};

// The grafting and spine states belong to their modules; the model only owns
// them.
nserror ns_model_new_grafter(NsModel* model);
void ns_model_delete_grafter(NsModel* model);
nserror ns_model_new_spines(NsModel* model);
void ns_model_delete_spines(NsModel* model);

// ---- Access -----------------------------------------------------------------
inline NsModelVertex* ns_model_vertex(nsmodelvertex v) { return static_cast<NsModelVertex*>(ns_graph_vertex_get_data(v)); }
inline NsModelEdge* ns_model_edge(nsmodeledge e) { return static_cast<NsModelEdge*>(ns_graph_edge_get_data(e)); }
inline nsmodelvertex ns_model_begin_vertices(const NsModel* m) { return ns_graph_begin_vertices(&m->graph); }
inline nsmodelvertex ns_model_end_vertices(const NsModel* m) { return ns_graph_end_vertices(&m->graph); }
inline nsmodelvertex ns_model_vertex_next(nsmodelvertex v) { return ns_list_iter_next(v); }
inline nsmodeledge ns_model_vertex_begin_edges(nsmodelvertex v) { return ns_graph_vertex_begin_edges(v); }
inline nsmodeledge ns_model_vertex_end_edges(nsmodelvertex v) { return ns_graph_vertex_end_edges(v); }
inline nsmodeledge ns_model_edge_next(nsmodeledge e) { return ns_list_iter_next(e); }
inline nssize ns_model_vertex_num_edges(nsmodelvertex v) { return ns_graph_vertex_num_edges(v); }
inline nsmodelvertex ns_model_edge_src(nsmodeledge e) { return ns_graph_edge_get_src_vertex(e); }
inline nsmodelvertex ns_model_edge_dest(nsmodeledge e) { return ns_graph_edge_get_dest_vertex(e); }
inline nsmodeledge ns_model_edge_mirror(nsmodeledge e) { return ns_graph_edge_get_mirror(e); }
inline nssize ns_model_num_vertices(const NsModel* m) { return ns_graph_num_vertices(&m->graph); }
inline nssize ns_model_num_edges(const NsModel* m) { return ns_graph_num_edges(&m->graph); }
inline nssize ns_model_num_origins(const NsModel* m) { return ns_list_size(&m->origins); }
inline nssize ns_model_num_seeds(const NsModel* m) { return ns_list_size(&m->seeds); }
inline nsmodelorigin ns_model_begin_origins(const NsModel* m) { return ns_list_begin(&m->origins); }
inline nsmodelorigin ns_model_end_origins(const NsModel* m) { return ns_list_end(&m->origins); }
inline nsmodelvertex ns_model_origin_vertex(nsmodelorigin o) { return static_cast<nsmodelvertex>(ns_list_iter_get_object(o)); }
inline nsmodelseed ns_model_begin_seeds(const NsModel* m) { return ns_list_begin(&m->seeds); }
inline nsmodelseed ns_model_end_seeds(const NsModel* m) { return ns_list_end(&m->seeds); }
inline nsmodelvertex ns_model_seed_vertex(nsmodelseed s) { return static_cast<nsmodelvertex>(ns_list_iter_get_object(s)); }
inline nsuint64 ns_model_vertex_color(nsmodelvertex v) { return ns_graph_vertex_get_color(v); }
inline void ns_model_vertex_set_color(nsmodelvertex v, nsuint64 c) { ns_graph_vertex_set_color(v, c); }
inline nsint32 ns_model_vertex_func_type(nsmodelvertex v) { return ns_model_vertex(v)->func_type; }
inline nsfloat ns_model_vertex_radius(nsmodelvertex v) { return ns_model_vertex(v)->radius; }

// ---- Lifecycle --------------------------------------------------------------
nserror ns_model_construct(NsModel* model);
void ns_model_destruct(NsModel* model);
void ns_model_clear(NsModel* model);
void ns_model_clear_non_manual(NsModel* model);
nserror ns_model_merge(NsModel* model, NsModel* source);
// Moves every vertex of source (with its edges), its origins and its seeds
// into model, leaving source empty; the origins become soma vertices as the
// merge makes them. Nothing is copied, so a large model moves at once.
void ns_model_move_into(NsModel* model, NsModel* source);

// The model lock (not recursive). A failure prints a critical warning and the
// caller goes on without the lock.
void ns_model_lock(NsModel* model);
nsboolean ns_model_try_lock(NsModel* model);
void ns_model_unlock(NsModel* model);

// A fresh visit stamp: every undirected edge whose stamp differs has not been
// visited in this pass. Wrapping after 0x7fff resets every edge's stamp to 0
// and starts again at 1, so an old stamp never equals a new one.
nsuint16 ns_model_next_visit_stamp(NsModel* model);

// ---- Vertices and edges -------------------------------------------------------
// One process-wide counter, first value 101; safe from any thread.
nsuint64 ns_model_vertex_new_id();
nserror ns_model_add_vertex(NsModel* model, nsmodelvertex* it);
// Removes the vertex with every edge touching it (both directions).
void ns_model_remove_vertex(NsModel* model, nsmodelvertex it);
nserror ns_model_vertex_add_edge(nsmodelvertex a, nsmodelvertex b, nsmodeledge* ab, nsmodeledge* ba);
void ns_model_vertex_remove_edge(nsmodelvertex a, nsmodeledge e);
nsmodeledge ns_model_vertex_find_edge(nsmodelvertex a, nsmodelvertex b);
nserror ns_model_vertex_absorb(NsModel* model, nsmodelvertex keep, nsmodelvertex gone);
nsfloat ns_model_vertex_distance(nsmodelvertex a, nsmodelvertex b);
nsmodelvertex ns_model_find_vertex_by_position(const NsModel* model, const NsPoint3f* point);
// The radius-weighted mean position; (0, 0, 0) when the radii sum to 0.
NsPoint3f* ns_model_weighted_center(const NsModel* model, NsPoint3f* center);
void ns_model_translate(NsModel* model, const NsVector3f* v);
// Percentages of 100 or more would make the factors infinite or negative: 28.
nserror ns_model_apply_shrinkage(NsModel* model, nsfloat sx, nsfloat sy, nsfloat sz);

nsboolean ns_model_vertex_is_origin(nsmodelvertex it);
nsboolean ns_model_vertex_may_stay(nsmodelvertex it);
void ns_model_vertex_set_may_stay(nsmodelvertex it, nsboolean on);
nsboolean ns_model_vertex_is_manual(nsmodelvertex it);
void ns_model_vertex_set_manual(nsmodelvertex it, nsboolean on);
void ns_model_set_all_manual(NsModel* model, nsboolean on);
void ns_model_vertex_mark_tree_manual(nsmodelvertex it, nsboolean on);
nsboolean ns_model_vertex_is_join_marked(nsmodelvertex it);
void ns_model_vertex_set_join_mark(nsmodelvertex it, nsboolean on);
void ns_model_set_all_join_marks(NsModel* model, nsboolean on);
nsboolean ns_model_vertex_is_tip_kept(nsmodelvertex it);
void ns_model_vertex_set_tip_kept(nsmodelvertex it, nsboolean on);
nsboolean ns_model_vertex_is_seed(nsmodelvertex it);
nsint32 ns_model_vertex_file_number(nsmodelvertex it);
void ns_model_set_file_numbers(NsModel* model, nsint32 n);
void ns_model_vertex_set_tree_func_type(nsmodelvertex it, nsint32 type);
nsboolean ns_model_func_types_complete(const NsModel* model);
void ns_model_vertex_set_tree_color(nsmodelvertex it, nsuint64 color);

nsboolean ns_model_edge_is_kept(nsmodeledge e);
void ns_model_edge_set_kept(nsmodeledge e, nsboolean on, nsboolean both);
NsConicalFrustumd* ns_model_edge_frustum(nsmodeledge e, NsConicalFrustumd* f);
nsfloat ns_model_edge_length(nsmodeledge e);
void ns_model_set_edge_orders(NsModel* model, nsuint16 order);
void ns_model_set_edge_sections(NsModel* model, nsuint64 section);
nsuint64 ns_model_max_section(const NsModel* model);
// Writes a per-edge value into both records.
void ns_model_edge_set_order(nsmodeledge e, nsuint16 order);
void ns_model_edge_set_section(nsmodeledge e, nsuint64 section);
void ns_model_edge_set_func_type(nsmodeledge e, nsint32 type);

// ---- Origins and seeds --------------------------------------------------------
nserror ns_model_add_origin(NsModel* model, nsmodelvertex it, nsmodelorigin* entry);
void ns_model_remove_origin(NsModel* model, nsmodelvertex it);
void ns_model_remove_origin_by_conn_comp(NsModel* model, nsuint64 comp);
nsmodelorigin ns_model_find_origin_by_conn_comp(const NsModel* model, nsuint64 comp);  // null for none
void ns_model_replace_origin(NsModel* model, nsmodelorigin entry, nsmodelvertex it);
nserror ns_model_add_seed(NsModel* model, nsmodelvertex it, nsmodelseed* entry);
void ns_model_remove_seed(NsModel* model, nsmodelseed entry);
void ns_model_remove_seeds(NsModel* model);

// ---- Components ---------------------------------------------------------------
nssize ns_model_label_conn_comps(NsModel* model);
void ns_model_vertex_set_conn_comp(nsmodelvertex it, nsuint64 comp);
nserror ns_model_create_conn_comps(NsModel* model);
// numbers: an NsList of nsuint64 values stored in the element pointers.
nserror ns_model_remove_conn_comps_by_iter(NsModel* model, const NsList* numbers);
void ns_model_remove_conn_comp(NsModel* model, nsmodelvertex it);

// ---- Selection (no lock taken) -------------------------------------------------
nsboolean ns_model_vertex_is_selected(nsmodelvertex v);
void ns_model_vertex_set_selected(nsmodelvertex v, nsboolean on);
nsboolean ns_model_vertex_is_hidden(nsmodelvertex v);
void ns_model_vertex_set_hidden(nsmodelvertex v, nsboolean on);
void ns_model_select_all(NsModel* model, nsboolean on);
nserror ns_model_select_by_aabbox(NsModel* model, const NsAABBox3d* box);
nserror ns_model_select_by_aabbox_ex(NsModel* model, const NsAABBox3d* box, nssize* count);
// The same toggle for the visible vertices whose sphere, projected by the 3-D
// view, meets the drag rectangle (its corners in either order).
nserror ns_model_select_by_drag_rect(NsModel* model, const NsDragRect* drag_rect, const NsProjection* projection);
NsModelVertexKind ns_model_vertex_kind(nsmodelvertex v);
void ns_model_select_by_kind(NsModel* model, NsModelVertexKind kind);
void ns_model_select_by_func_type(NsModel* model, nsint32 type);
nsboolean ns_model_get_selected(const NsModel* model, nsmodelvertex* array, nssize n);
nserror ns_model_list_selected(const NsModel* model, NsList* list);
void ns_model_unselect_hidden(NsModel* model);
void ns_model_set_all_hidden(NsModel* model, nsboolean on);
void ns_model_hide_selected(NsModel* model, nsboolean on);
nserror ns_model_select_trees(NsModel* model);
nserror ns_model_select_branches(NsModel* model);
nserror ns_model_select_paths(NsModel* model);

// ---- Editing ----------------------------------------------------------------
// touched: an NsList (no finalizer) of nsuint64 automatic iteration numbers.
nserror ns_model_scale_selected_radii(NsModel* model, NsList* touched, nsfloat percent, nsfloat minimum);
nserror ns_model_set_selected_origin(NsModel* model, NsList* touched);
nserror ns_model_selected_max_order(const NsModel* model, nsuint16* order);
nserror ns_model_set_selected_order(NsModel* model, nsuint16 order);
void ns_model_reverse_selected_edges(NsModel* model);
nserror ns_model_connect_selected(NsModel* model, NsList* touched);
nssize ns_model_join_origins(NsModel* model, nsmodelvertex a, nsmodelvertex b);
nserror ns_model_delete_selected(NsModel* model, NsList* touched);
void ns_model_propagate_func_types(NsModel* model);
nserror ns_model_set_selected_func_type(NsModel* model, nsint32 type, nsint* result);
void ns_model_remove_origins(NsModel* model);
nserror ns_model_create_origins(NsModel* model, NsProgress* progress);
nserror ns_model_create_origin_for(NsModel* model, nsmodelvertex v);
nserror ns_model_merge_and_join(NsModel* model, NsModel* source, NsList* touched);

// ---- Ordering, sectioning and measures ------------------------------------------
nserror ns_model_create_stems(NsModel* model);
nserror ns_model_order_edges(NsModel* model, nsint32 type);
nserror ns_model_section_edges(NsModel* model, nsint32 type);
const nschar* ns_model_order_type_name(nsint32 type);
const nschar* ns_model_section_type_name(nsint32 type);
nserror ns_model_calc_section_lengths(NsModel* model);
nsfloat ns_model_section_length(const NsModel* model, nsuint64 section);
void ns_model_set_soma_distances(NsModel* model);
nserror ns_model_calc_edge_order_centers(NsModel* model);
nserror ns_model_calc_edge_section_centers(NsModel* model);
typedef void (*NsModelCenterFunc)(const NsPoint3f* midpoint, nsuint64 value, nspointer user_data, nsmodelvertex dest);
void ns_model_for_each_order_center(NsModel* model, NsModelCenterFunc func, nspointer user_data);
void ns_model_for_each_section_center(NsModel* model, NsModelCenterFunc func, nspointer user_data);
nsdouble ns_model_mean_distance_2d(const NsModel* model, const NsModel* other);
nsdouble ns_model_mean_distance_3d(const NsModel* model, const NsModel* other);

// ---- Octrees of the model ------------------------------------------------------------
// which: 0 the edge octree, 1 the vertex octree.
enum { NS_MODEL_EDGE_OCTREE = 0, NS_MODEL_VERTEX_OCTREE = 1 };
// The box of all vertex spheres, made a cube around their centre.
NsAABBox3d* ns_model_bounding_cube(const NsModel* model, NsAABBox3d* box);
nserror ns_model_build_edge_octree(NsModel* model, nssize max_objects, nssize max_depth, nssize node_capacity,
                                   NsOctreeFunc func, NsProgress* progress, nsdouble margin, nsdouble min_size);
nserror ns_model_build_edge_octree_in_box(NsModel* model, const NsAABBox3d* box, nssize max_objects, nssize max_depth,
                                          nssize node_capacity, NsModelOctreeFilterFunc filter, NsProgress* progress);
nserror ns_model_build_vertex_octree_in_box(NsModel* model, const NsAABBox3d* box, nssize max_objects,
                                            nssize max_depth, nssize node_capacity, NsModelOctreeFilterFunc filter,
                                            NsProgress* progress);
// Leaves (NsOctreeNode*) of the chosen octree whose boxes meet the query by func.
nserror ns_model_octree_intersections(NsModel* model, nsint which, nsconstpointer query, NsOctreeFunc func,
                                      NsVector* leaves);
// Every leaf holding edges gets in its first value slot the least of
// threshold + (multiplier - 1) x contrast over the edges' end vertices (and
// the edges themselves with with_edges).
struct NsSettings;
void ns_model_octree_leaf_thresholds(NsModel* model, const NsSettings* settings, nsint which, nsboolean with_edges);
// Every leaf in child order: the colour (1, 0, 0) when it holds objects, else
// (0, 0, 0.1), then the box.
void ns_model_octree_render(NsModel* model, nsint which, void (*draw_box)(const NsOctreeNode* leaf, nspointer user),
                            void (*set_colour)(nspointer user, nsfloat r, nsfloat g, nsfloat b), nspointer user_data);
// The edge test of the edge octree (object: an edge iterator).
nsboolean ns_model_edge_octree_test(nsconstpointer edge, const NsAABBox3d* box, nssize depth);
nsboolean ns_model_vertex_octree_test(nsconstpointer vertex, const NsAABBox3d* box, nssize depth);

// ---- Box builders and small geometry ---------------------------------------------------
void ns_model_grow_bounds_by_sphere(NsPoint3d* least, NsPoint3d* greatest, const NsPoint3f* centre, nsfloat radius);
NsAABBox3d* ns_model_aabbox_from_corners(const NsPoint3d* least, const NsPoint3d* greatest, NsAABBox3d* box);
NsAABBox3d* ns_model_aabbox_centered(const NsPoint3d* centre, const NsVector3d* half, NsAABBox3d* box);
NsAABBox3d* ns_model_aabbox_around_point(const NsPoint3d* point, nsdouble r, NsAABBox3d* box);
nsfloat ns_triangle3f_area(const NsPoint3f* a, const NsPoint3f* b, const NsPoint3f* c);
NsAABBox3d* ns_model_aabbox_from_voxel_corners(const NsPoint3s* a, const NsPoint3s* b, const NsVoxelInfo* info,
                                               NsAABBox3d* box);
// Client points of a 2-D view (0 XY, 1 ZY, 2 XZ) in image space; the axis the
// view does not show spans -1.7014117e38 to 1.7014117e38.
NsAABBox3d* ns_model_aabbox_from_view_rect(const NsPoint2i* a, const NsPoint2i* b, const NsVoxelInfo* info, nsint view,
                                           const NsPoint2i* corner, nsfloat zoom, NsAABBox3d* box);
// y = slope x + intercept; a vertical line (x1 == x2) keeps its x and gives it back.
struct NsLine2f {
    nsfloat slope, intercept;
    nsboolean vertical;
};
void ns_line2f_init(NsLine2f* line, nsfloat x1, nsfloat y1, nsfloat x2, nsfloat y2);
nsfloat ns_line2f_eval(const NsLine2f* line, nsfloat x);
// The points of lines A and B closest to each other (result P1 on A, P2 on B);
// false for parallel lines.
nsboolean ns_line3d_closest_points(const NsLine3d* A, const NsLine3d* B, NsLine3d* result);

struct NsDragRect {
    nsint start_x, start_y, end_x, end_y;
    nsint min_x, min_y, max_x, max_y;
    nsint min_size;
};
void ns_drag_rect_start(NsDragRect* r, nsint x, nsint y);
void ns_drag_rect_end(NsDragRect* r, nsint x, nsint y);
void ns_drag_rect_set_bounds(NsDragRect* r, nsint x1, nsint y1, nsint x2, nsint y2);
void ns_drag_rect_set_min_size(NsDragRect* r, nsint n);
nsboolean ns_drag_rect_is_valid(const NsDragRect* r);
void ns_drag_rect_normalize(NsDragRect* r);
nsint ns_drag_rect_width(const NsDragRect* r);
nsint ns_drag_rect_height(const NsDragRect* r);
void ns_drag_rect_clamp(NsDragRect* r);

// Module paths of the warnings' locations.
#define NS_MODEL_MODULE "ns/src/model/nsmodel"
