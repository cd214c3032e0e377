#pragma once
// The dendritic spines of a neuron model: the spine record, the spine-analysis
// state every model owns (its spine list, ID counters, voxel table, analysis
// constants and work lists), the spine attribute table of the spines file, the
// list operations that hand out IDs, the random spine colours, the typing by
// ratios, the editing and selection operations, the geometry shared by the
// analysis stages and the editing, the automatic spine analysis and its
// stages, and the spines text and CSV files.
#include <string>

#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/ns/src/model/nsrayburst.h"
#include "neuron/ns/src/model/nssettings.h"
#include "neuron/ns/src/std/nsvoxeltable.h"

struct NsProgress;
struct NsProcDb;
struct NsSpinesClassifier;

enum NsSpineType : nsint32 {
    NS_SPINE_INVALID = 0,
    NS_SPINE_STUBBY = 1,
    NS_SPINE_THIN = 2,
    NS_SPINE_MUSHROOM = 3,
    NS_SPINE_OTHER = 4,
    NS_SPINE_NUM_TYPES = 5
};
const nschar* ns_spine_type_to_string(nsint type);

// Voxel flags of the spine analysis.
enum : nsuint16 {
    NS_SPINE_VOXEL_MAXIMUM = 0x0001,
    NS_SPINE_VOXEL_INSIDE = 0x0002,
    NS_SPINE_VOXEL_IN_LAYER = 0x0004,
    NS_SPINE_VOXEL_QUEUED = 0x0008,
    NS_SPINE_VOXEL_NEAR_TIP = 0x0020,
    NS_SPINE_VOXEL_SETTLED = 0x0080,
    NS_SPINE_VOXEL_IN_WAVE = 0x0100,
    NS_SPINE_VOXEL_BASE = 0x0200,
    NS_SPINE_VOXEL_OUTSIDE_CONE = 0x0400,
    NS_SPINE_VOXEL_FLOODED = 0x0800,
    NS_SPINE_VOXEL_ATTACHED = 0x1000,
    NS_SPINE_VOXEL_MERGE_MARK = 0x2000
};

struct NsSpine;
struct NsSpineClump;
typedef nslistiter nsspine;

// The analysis record of one voxel of the spines voxel table.
struct NsSpineVoxel {
    NsSpine* owner;
    nsuint64 intensity;
    nsfloat dts;
    NsSpineClump* clump;
    nsint32 clump_id;
    nsint32 dts_clump_id;
    nsfloat base_distance;
    nsfloat surface_distance;
    nsfloat path_cost;
    NsVoxel* predecessor;
    nsint8 normal[4];
};
inline NsSpineVoxel* ns_spine_voxel(const NsVoxel* v) { return static_cast<NsSpineVoxel*>(v->data); }

struct NsSpineMaximum {
    NsVoxel* voxel;
    nsdouble weight;
};

struct NsSpineClump {
    nsint32 id;
    nsfloat min_intensity, max_intensity;
    nsdouble min_dts, max_dts;
    NsList voxels;
    NsVoxel* max_dts_voxel;
    NsVoxel* min_dts_voxel;
    nsint32 reserved;
    NsList tested;
    NsList mergers;
    nsint32 work;
    nsint32 attached;
    NsVoxel* seed;
};

struct NsSpineLayer {
    nsint32 index;
    nsdouble width;
    nsfloat min_dts;
    nsfloat height;
    NsList voxels;
    NsPoint3f least, greatest;
    NsPoint3f centroid;
    nsint32 valid;
    nsfloat diameter;
    nssize num_values;
    nsfloat* values;
    NsPoint3f radius_a, radius_b, radius_mid;
    nsdouble count_fraction, width_fraction;
    nsdouble extra_d;
    nsfloat extra_f;
    nsint32 extra_i;
    NsPoint3f line_start, line_end;
    NsAABBox3d box;
    NsList second;
    nsuint16 id;
};

struct NsSpines;

struct NsSpine {
    nsint32 id;
    nsuint64 section;
    nsuint64 branch_order;
    nsfloat section_length;
    nsuint64 threshold;
    NsList voxels;
    NsPoint3f max_dts_point;
    NsPoint3f center;
    NsPoint3f base;
    NsPoint3f attach;
    NsPoint3f min_dts_point;
    NsPoint3f mesh_center;
    nsfloat min_dts;
    nsfloat max_dts_raw;
    nsfloat base_dts;
    NsPoint3f surface_point;
    nsdouble rayburst_volume;
    nsdouble surface_area;
    nsdouble attach_sa;
    nsdouble non_attach_sa;
    nsdouble voxel_volume;
    nsdouble layers_volume;
    nsdouble layers_sa;
    NsVoxel* max_voxel;
    NsVoxel* max_dts_voxel;
    NsVoxel* min_dts_voxel;
    nsfloat* surface_radii;
    NsVector3f* surface_normals;
    nsuint8* surface_attached;
    NsSpines* spines;
    nsint32 type;
    nsint32 is_auto;
    nsint32 analyzed;
    nsspine node;
    nsint32 is_selected;
    nsint32 is_attached;
    nsint32 is_hidden;
    // The shape block, filled by the head and neck analysis.
    nsint32 shape_type;
    nsint32 shape_layer_count;
    nsint32 has_neck;
    nsdouble head_diameter;
    nsint32 head_layer;
    nsdouble neck_diameter;
    nsint32 neck_layer;
    nsdouble length_ratio;
    nsdouble length;
    nsdouble width;
    NsAABBox3d bounds;
    NsPoint3f extent_min, extent_max;
    NsVector3f direction;
    NsList layers;
    nsdouble xyplane_angle;
    nsfloat max_dts;
    nsdouble dts_scale;
    nsfloat z_scale;
    nsint64 swc_node_id;
    nsfloat swc_node_offset;
    nsfloat soma_distance;
    nsfloat sholl_distance;
    NsList axis;
    NsPoint3f head_center;
    nsint32 has_head_center;
    NsPoint3f neck_center;
    nsint32 has_neck_center;
    const NsVector4f* surface_directions;
    nsuint64 surface_direction_count;
    const nsuint16* surface_triangles;
    nsuint64 surface_triangle_count;
};
inline NsSpine* ns_spine(nsspine it) { return static_cast<NsSpine*>(ns_list_iter_get_object(it)); }

// The shape block a layer profile gives (the head and neck analysis).
struct NsSpineShape {
    nsint32 shape_type;
    nsint32 shape_layer_count;
    nsint32 has_neck;
    nsdouble head_diameter;
    nsint32 head_layer;
    nsdouble neck_diameter;
    nsint32 neck_layer;
    nsdouble length_ratio;
    nsdouble length;
    nsdouble width;
};

// One entry of a layer profile, tip layer first.
struct NsSpineProfileEntry {
    nsdouble height;
    nsdouble width;
    nsdouble diameter;
    nsdouble count_fraction;
    nsdouble width_fraction;
    nsuint64 count;
    nslistiter layer;
};

typedef void (*NsSpinesRenderFunc)();

struct NsSpines {
    NsList list;
    NsList maxima;
    NsList work;
    nsint32 next_id;
    nsint32 pending_id;
    nsint32 pending_type;
    nsint32 id_offset;
    NsVoxelTable voxel_table;
    NsModel* model;
    NsSettings* settings;
    const NsVoxelInfo* voxel_info;
    const NsImage* image;
    const NsPoint3s* roi;
    NsProcDb* pixel_proc_db;
    nsint interp_type;
    nsint use_2d_bbox;
    nsdouble average_intensity;
    nsboolean remove_base_layers;
    nsboolean enable_merging;
    nsboolean save_layers;
    nsint render_layer;
    nsint cutoff_layer;
    nsfloat clump_dts_merge;
    nsfloat merge_value;
    nsfloat merge_power;
    nsint axis_smoothing;
    NsProgress* progress;
    NsVoxelAccess voxel_access;
    nsuint64 max_octree_recursion;
    NsRayburst rayburst_surface;
    NsRayburst rayburst_layer;
    const NsVoxelOffset* neighbours26;
    const NsVoxelOffset* neighbours6;
    const NsVoxelOffset* corners8;
    nsint running;
    nsboolean do_file;
    nsboolean active_render;
    NsSpinesRenderFunc render_func;
    const nschar* config_file;
    nsboolean do_additional_graphics;
    nsint64 start_time, end_time;
    nsint width, height, length;
    nsboolean thresh_is_2d;
    nsfloat thresh_aabbox_scalar;
    nsint thresh_min_window;
    nsboolean optimize_isodata;
    nsboolean flatten_isodata;
    nsboolean do_edge_thresholds;
    nsint keep_voxels;
    nsfloat stretch_factor;
    nsfloat clump_intensity_merge;
    nsfloat max_declumping_spread;
    NsList clumps;
    NsSpineClump clump_zero;
    NsAABBox3d roi_box;
    nsboolean has_roi_box;
    nsint max_voxel_x, max_voxel_y, max_voxel_z;
    NsByteArray samples;
    nsint residual_smear_type;
    nsfloat voxel_scale_x, voxel_scale_y, voxel_scale_z;
    nsboolean clump_merge_by_intensity;
    nsboolean clump_merge_by_dts;
    nsdouble min_clump_connectivity;
    NsList work1, work2, work3;
    nsdouble max_clump_pinch;
    nsdouble max_clump_dts_range;
    nsdouble max_clump_intensity_range;
    nssize num_maxima;
    nsboolean raybursts_made;
    nspointer profile_files;  // the open layer-profile files of an analysis
};

// The seven process-wide ratios of the spine stages and the typing by ratios.
struct NsSpinesRatios {
    nsdouble thin_ratio, invalid_ratio, neck_ratio, mushroom_size, max_count_ratio, max_spread_ratio, elim_height;
};
NsSpinesRatios* ns_spines_ratios();

// ---- State -------------------------------------------------------------------
nsboolean ns_model_spines_is_running(const NsModel* model);
NsVoxelTable* ns_model_spines_voxel_table(NsModel* model);

// ---- Spine records ---------------------------------------------------------------
nserror ns_spine_new(NsSpine** spine);
void ns_spine_delete(nspointer spine);
void ns_spine_layer_delete(nspointer layer);
// The finalizers of the spine and work lists of voxels.
void _ns_spine_voxels_finalizer(nspointer voxel);
void _ns_voxel_clear_in_layer(nspointer voxel);
void _ns_voxel_clear_queued(nspointer voxel);
void _ns_voxel_clear_merge_mark(nspointer voxel);

// ---- Spine list ---------------------------------------------------------------------
nserror ns_model_spines_add(NsModel* model, nsspine* iter, nsboolean assign_id);
nserror ns_model_new_spine(NsModel* model, nsspine* iter);
void ns_model_remove_spine(NsModel* model, nsspine iter);
void ns_model_spines_keep_id_and_type(NsModel* model, nsspine iter);
void ns_model_spines_shift_selected_id(NsModel* model, nsboolean increase);
nssize ns_model_spines_count_selected(const NsModel* model, nsspine* iter);
nsspine ns_model_spines_find_last_manual(const NsModel* model);
// roi: two voxel corners (lower, upper); null removes every spine.
void ns_model_clear_spines_in_roi(NsModel* model, const NsVoxelInfo* voxel_info, const NsPoint3s* roi);
nsspine ns_model_spines_begin(const NsModel* model);
nsspine ns_model_spines_end(const NsModel* model);
nssize ns_model_num_spines(const NsModel* model);
inline nsspine ns_spine_next(nsspine it) { return ns_list_iter_next(it); }

// ---- Accessors ------------------------------------------------------------------------
nsint64 ns_spine_get_id(nsspine iter);
nsint32 ns_spine_get_type(nsspine iter);
NsPoint3f* ns_spine_get_position(nsspine iter, NsPoint3f* point);
void ns_spine_set_position(nsspine iter, const NsPoint3f* point);
void ns_spine_set_position_x(nsspine iter, nsfloat value);
void ns_spine_set_position_y(nsspine iter, nsfloat value);
void ns_spine_set_position_z(nsspine iter, nsfloat value);
nsboolean ns_spine_is_auto(nsspine iter);
void ns_spine_set_auto(nsspine iter, nsboolean value);
nsdouble ns_spine_get_head_diameter(nsspine iter);
void ns_spine_set_head_diameter(nsspine iter, nsdouble value);
NsAABBox3d* ns_spine_get_bounds(nsspine iter, NsAABBox3d* box);
void ns_spine_set_bounds(nsspine iter, const NsAABBox3d* box);
nsdouble ns_spine_get_xyplane_angle(nsspine iter);
NsPoint3f* ns_spine_get_attach(nsspine iter, NsPoint3f* point);
nsfloat ns_spine_get_sholl_distance(nsspine iter);
void ns_spine_set_sholl_distance(nsspine iter, nsfloat value);
void ns_spine_set_selected(nsspine iter, nsboolean value);

// ---- Colours and types -------------------------------------------------------------------
// 1024 packed colours (bytes red, green, blue, alpha in memory order); a spine
// or clump with number n uses entry n modulo the count.
void ns_spines_make_random_colors();
nssize ns_spines_num_random_colors();
const nsuint32* ns_spines_random_colors();
void ns_spines_set_random_colors_enabled(nsboolean on);
void ns_model_spines_classify_by_ratios(NsModel* model, const NsSettings* settings);
// The rule by ratios for one shape block: writes has_neck and answers the type.
nsint32 ns_spines_type_by_ratios(nsdouble head_diameter, nsdouble neck_diameter, nsdouble length_ratio,
                                 nsint32* has_neck);

// ---- Selection, visibility and editing ------------------------------------------------------
void ns_model_spines_select_all(NsModel* model, nsboolean value);
void ns_model_spines_select_by_type(NsModel* model, nsint32 type);
nserror ns_model_spines_toggle_in_box(NsModel* model, const NsAABBox3d* box);
struct NsProjection;
nserror ns_model_spines_toggle_in_drag_rect(NsModel* model, const NsPoint2i* corner1, const NsPoint2i* corner2,
                                            nsint shape, const NsProjection* projection);
void ns_model_spines_select_invalid_sa(NsModel* model);
nserror ns_model_spines_select_on_selected_neurites(NsModel* model, NsSettings* settings, NsProgress* progress);
void ns_model_spines_hide_selected(NsModel* model, nsboolean value);
void ns_model_spines_set_hidden(NsModel* model, nsboolean value);
nsboolean ns_model_spines_selected_unclassified(const NsModel* model);
nserror ns_model_spines_collect_selected(const NsModel* model, NsList* list);
void ns_model_spines_delete_selected(NsModel* model);
void ns_model_spines_set_type_of_selected(NsModel* model, nsint32 type);
void ns_model_spines_resize_selected_heads(NsModel* model, nsfloat percent, nsfloat min_radius);
nserror ns_model_spines_merge(NsModel* model, const nschar* config_file);
nserror ns_model_spines_recompute_attachments(NsModel* model, NsSettings* settings, NsProgress* progress);
nserror ns_model_spines_calc_swc_attachments(NsModel* model, NsSettings* settings, nsboolean with_soma_distance,
                                             NsProgress* progress);
nserror ns_model_add_manual_spine(NsModel* model, NsSettings* settings, const NsImage* image, nsint interp_type,
                                  nsint kernel_type, nsspine iter, nsfloat threshold, const NsPoint3f* point,
                                  nsboolean* remove);
// The ray sampler of the tracing window, as the manual recomputation uses it:
// samples at a point; *found tells whether a sample resulted and *threshold
// receives its intensity threshold (the sample itself is dropped again).
typedef nserror (*NsSpinesSampleFunc)(nspointer user_data, const NsPoint3f* point, nsboolean* found,
                                      nsfloat* threshold);
nserror ns_model_spines_recompute_manual(NsModel* model, NsSettings* settings, const NsImage* image,
                                         NsSpinesSampleFunc sample, nspointer sample_data, nsint interp_type,
                                         nsint kernel_type, NsProgress* progress);

// ---- Geometry and clump helpers -----------------------------------------------------------------
void ns_spine_calc_head_neck(const NsSpineProfileEntry* profile, nssize n, NsSpineShape* shape);
nsboolean ns_spines_edge_octree_test(nsconstpointer edge, const NsAABBox3d* box, nssize depth);
nserror ns_spines_build_octree(NsSpines* spines);
nserror ns_spines_find_nearest_edge(NsSpines* spines, NsSpine* spine, NsVector* nodes, nsmodelvertex* vertex_out,
                                    nsmodeledge* edge_out, NsVector4f* point_out);
nsfloat ns_spines_distance_to_edge_surface(const NsSpines* spines, const NsPoint3f* point, nsmodeledge edge,
                                           NsVector4f* point_out, nsfloat* threshold_out, nsfloat* contrast_out,
                                           nsmodelvertex* vertex_out, nsfloat* radius_out);
nserror ns_spines_clump_compute_mergers(NsSpineClump* clump, NsSpines* spines, nsboolean print, nspointer lock);
nserror ns_model_spines_print_clump_mergers(NsModel* model, nsint16 x, nsint16 y, nsint16 z);
void ns_spines_calc_voxel_normals(NsSpines* spines);

// The leaf test of every spine query of the edge octree. The half voxel size
// comes from the settings of the tracing window that is current: the
// application installs where to read them.
nsboolean _ns_spines_octree_point_test(nsconstpointer point, const NsAABBox3d* box, nssize depth);
typedef const NsVoxelInfo* (*NsSpinesVoxelInfoFunc)();
void ns_spines_set_current_voxel_info_func(NsSpinesVoxelInfoFunc func);

// ---- Analysis ----------------------------------------------------------------------------------------
nserror ns_model_analyze_spines(NsModel* model, NsSettings* settings, const NsImage* image, const NsPoint3s* roi,
                                NsProcDb* pixel_proc_db, nsint interp_type, nsint use_2d_bbox,
                                nsdouble average_intensity, nsint kernel_type, NsProgress* progress,
                                NsSpinesRenderFunc render_func, nsint keep_voxels, const nschar* config_file,
                                nsint residual_smear_type);
// What the analysis prints, and the tracer shows, when the configuration file
// lacks the group "spines" or one of the constants the analysis requires.
extern const nschar* const NS_SPINES_MISSING_CONSTANTS;
// Whether config_file can be read and holds the group "spines" with every
// constant the analysis requires, each a value of its kind (true or false, a
// whole number or a number its type holds); when not, problem receives the
// sentence the analysis prints: NS_SPINES_MISSING_CONSTANTS, or the one that
// names the refused constant, its line and what it must be.
nsboolean ns_spines_config_has_constants(const nschar* config_file, std::string* problem = nullptr);
// Stages.
nserror ns_spines_find_voxels(NsSpines* spines);
void ns_spines_find_maxima(NsSpines* spines);
nserror ns_spines_sort_maxima(NsSpines* spines);
void ns_spines_threshold_at(NsSpines* spines, const NsPoint3f* point, nsfloat* threshold_out, nsfloat* contrast_out);
nsboolean ns_spines_nearest_axis_point(NsSpines* spines, const NsPoint3f* point, NsPoint3f* axis_point_out,
                                       nsfloat* distance_out);
nsboolean _ns_spines_rayburst_voxel_test(nspointer spine, nsint x, nsint y, nsint z, nsfloat* intensity_out);
void ns_spines_reset_clumps(NsSpines* spines, nsboolean dts_pass);
nserror ns_spines_declump_by_dts(NsSpines* spines);
nserror ns_spines_declump_by_intensity(NsSpines* spines);
nserror ns_spine_clump_add_voxel(NsSpineClump* clump, NsVoxel* voxel, nsint caller);
void ns_spine_clump_delete(nspointer clump);
// The process's worker count that bounds the parallel clump jobs.
void ns_spines_set_max_clump_jobs(nssize jobs);
nserror ns_spines_create_events(NsSpines* spines);
nserror ns_spines_open_profile_files(NsSpines* spines);
void ns_spines_close_profile_files(NsSpines* spines);
void ns_spines_detach_clump_voxels(NsList* clumps);
void ns_spines_analyze_shapes(NsSpines* spines);
nserror ns_spines_create_surfaces(NsSpines* spines);
void ns_spines_calc_bounding_boxes(NsList* spines);
nserror ns_spines_find_axes(NsSpines* spines);
nserror ns_spines_calc_attachments(NsSpines* spines);
nsdouble ns_spine_calc_angle(nsspine iter);
void ns_model_spines_calc_angles(NsModel* model);
nsboolean ns_model_spines_have_missing_angles(const NsModel* model);
nserror ns_model_spines_compute_missing_angles(NsModel* model, NsSettings* settings, NsProgress* progress);

// ---- Spines file -------------------------------------------------------------------------------------
enum : nsuint32 {
    NS_SPINES_COLUMN_ID = 1u << 0,
    NS_SPINES_COLUMN_SECTION_NUMBER = 1u << 1,
    NS_SPINES_COLUMN_SECTION_LENGTH = 1u << 2,
    NS_SPINES_COLUMN_BRANCH_ORDER = 1u << 3,
    NS_SPINES_COLUMN_RAYBURST_VOLUME = 1u << 4,
    NS_SPINES_COLUMN_VOXEL_VOLUME = 1u << 5,
    NS_SPINES_COLUMN_LAYERS_VOLUME = 1u << 6,
    NS_SPINES_COLUMN_NON_ATTACH_SA = 1u << 7,
    NS_SPINES_COLUMN_ATTACH_SA = 1u << 8,
    NS_SPINES_COLUMN_LAYERS_SA = 1u << 9,
    NS_SPINES_COLUMN_X = 1u << 10,
    NS_SPINES_COLUMN_Y = 1u << 11,
    NS_SPINES_COLUMN_Z = 1u << 12,
    NS_SPINES_COLUMN_MIN_DTS = 1u << 13,
    NS_SPINES_COLUMN_MAX_DTS = 1u << 14,
    NS_SPINES_COLUMN_TYPE = 1u << 15,
    NS_SPINES_COLUMN_AUTO = 1u << 16,
    NS_SPINES_COLUMN_HEAD_DIAMETER = 1u << 17,
    NS_SPINES_COLUMN_NECK_DIAMETER = 1u << 18,
    NS_SPINES_COLUMN_XYPLANE_ANGLE = 1u << 19,
    NS_SPINES_COLUMN_SWC_NODE_ID = 1u << 20,
    NS_SPINES_COLUMN_SWC_NODE_OFFSET = 1u << 21,
    NS_SPINES_COLUMN_ATTACH_X = 1u << 22,
    NS_SPINES_COLUMN_ATTACH_Y = 1u << 23,
    NS_SPINES_COLUMN_ATTACH_Z = 1u << 24,
    NS_SPINES_COLUMN_SOMA_DISTANCE = 1u << 25,
    NS_SPINES_COLUMN_HEAD_CENTER_X = 1u << 26,
    NS_SPINES_COLUMN_HEAD_CENTER_Y = 1u << 27,
    NS_SPINES_COLUMN_HEAD_CENTER_Z = 1u << 28,
    NS_SPINES_COLUMN_NECK_CENTER_X = 1u << 29,
    NS_SPINES_COLUMN_NECK_CENTER_Y = 1u << 30,
    NS_SPINES_COLUMN_NECK_CENTER_Z = 1u << 31,
    NS_SPINES_COLUMN_ALL = 0xFFFFFFFFu
};
enum { NS_SPINES_NUM_COLUMNS = 32 };
// The name and flag of row i (0..31) of the attribute table.
const nschar* ns_spines_column_name(nssize row);
nsuint32 ns_spines_column_flag(nssize row);

nserror ns_model_read_spines(NsModel* model, const nschar* file_name, nssize* line_num);
const nschar* ns_spines_unknown_types();
// Why the last read stopped when its line alone does not say (an ID out of
// range, more spines than the file's size accounts for); empty otherwise.
const nschar* ns_spines_read_problem();

// What the writer asks of its caller: the confirmation when a spine's
// attachment area exceeds its free area (nonzero: save), and, for intensity
// columns, the channel count and the mean intensity of a channel of the
// traced image's current frame inside a sphere (0 when no voxel lies inside).
struct NsSpinesWriteHost {
    nsint (*confirm)(const nschar* message, nspointer user_data);
    nsint (*num_channels)(nspointer user_data);
    nsdouble (*sphere_mean)(nspointer user_data, nsint channel, const NsPoint3f* center, nsfloat radius);
    nspointer user_data;
};
nserror ns_model_write_spines(NsModel* model, const nschar* file_name, nsuint32 columns,
                              const NsSpinesWriteHost* host, nsfloat radius, nsboolean csv);
nserror ns_model_write_spines_text(NsModel* model, const nschar* file_name, nsuint32 columns,
                                   const NsSpinesWriteHost* host);
nserror ns_model_write_spines_csv(NsModel* model, const nschar* file_name, nsuint32 columns,
                                  const NsSpinesWriteHost* host, nsfloat radius);
