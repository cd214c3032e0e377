#pragma once
// Rayburst: rays cast from a point of a 3-D image, each followed until the
// intensity falls below a threshold. Radius kernels find the narrowest
// diameter through the point; surface kernels cover the sphere of directions
// and report the surface and volume of the polyhedron their ends make.
#include <vector>

#include "neuron/ns/src/image/nsvoxelinfo.h"

enum NsRayburstKernelType : nsint {
    NS_RAYBURST_KERNEL_NONE = 0,
    NS_RAYBURST_KERNEL_3D_RADIUS_64 = 1,
    NS_RAYBURST_KERNEL_2D_RADIUS_64 = 2,
    NS_RAYBURST_KERNEL_2D_SURFACE_64 = 3,
    NS_RAYBURST_KERNEL_3D_SURFACE_42 = 4,
    NS_RAYBURST_KERNEL_3D_SURFACE_162 = 5,
    NS_RAYBURST_KERNEL_3D_SURFACE_2562 = 6,
    NS_RAYBURST_KERNEL_3D_SURFACE_10242 = 7,
    NS_RAYBURST_KERNEL_2D_SINGLE = 8,
    NS_RAYBURST_KERNEL_3D_TARGET = 9,
    NS_RAYBURST_KERNEL_TO_POINT = 10
};

enum NsRayburstInterpType : nsint { NS_RAYBURST_INTERP_BILINEAR = 0, NS_RAYBURST_INTERP_TRILINEAR = 1 };

// A voxel's value and whether it belongs to the measured object.
typedef nsboolean (*NsRayburstVoxelFunc)(nspointer user_data, nsint x, nsint y, nsint z, nsfloat* value);
struct NsRayburst;
typedef void (*NsRayburstStepFunc)(NsRayburst* rb, nspointer user_data, nsdouble distance_sq);

struct NsRayburstHalf {
    NsVector3f position, direction;
    NsVector3f last_inside;
    nsfloat last_value, value;
    nsfloat length;  // micrometres
    nsboolean done;
    NsVector3f end;  // micrometres
};

struct NsRayburstPair {
    NsRayburstHalf half[2];
    nsfloat length;
    nsboolean complete;
};

struct NsRayburst {
    nsint kernel_type, radius_flag, interp_type;
    std::vector<NsRayburstPair> rays;
    NsVoxelAccess va;
    NsVector3f center;  // voxel coordinates
    nsfloat center_value;
    NsVector3f end_a, end_b;  // micrometres
    const NsVector4f* directions;
    const nsuint16* triangles;
    nssize num_triangles;
    NsRayburstVoxelFunc voxel_func;
    nspointer user_data;
    nsfloat radius;
    nsfloat threshold;
    const NsVoxelInfo* voxel_info;
    nssize num_rays;
    nssize radius_index;
    NsRayburstStepFunc step_observer;
    nsboolean max_distance_enabled;
    nsdouble max_distance_sq;
    nsdouble volume, surface;
    NsVector3f direction;
    nsboolean paired;
    NsVector3f target;
    nsboolean reached;
    nsfloat target_distance;
    nsboolean started_below;
    nsboolean membrane;
};

// Builds the direction tables of kernels 2 and 4 to 7; once, at start. Later
// calls keep the tables.
nserror ns_rayburst_init_kernels();
void ns_rayburst_finalize_kernels();
// 81 for kernels 1 and 3 (no direction tables) and for a radius flag that
// does not fit the kernel or an unknown interpolation.
nserror ns_rayburst_construct(NsRayburst* rb, nsint kernel_type, nsint radius_flag, nsint interp_type,
                              const NsImage* image, const NsVoxelInfo* voxel_info, NsRayburstVoxelFunc voxel_func);
void ns_rayburst_destruct(NsRayburst* rb);
void ns_rayburst_set_threshold(NsRayburst* rb, nsfloat threshold);
void ns_rayburst_set_membrane(NsRayburst* rb, nsboolean on);
void ns_rayburst_set_user_data(NsRayburst* rb, nspointer data);
void ns_rayburst_set_max_distance(NsRayburst* rb, nsboolean enabled, nsdouble distance_sq);
void ns_rayburst_set_step_observer(NsRayburst* rb, NsRayburstStepFunc func);
void ns_rayburst_set_direction_2d(NsRayburst* rb, nsfloat x, nsfloat y);
void ns_rayburst_set_2d_vector(NsRayburst* rb, nsfloat x, nsfloat y);
void ns_rayburst_set_direction(NsRayburst* rb, nsfloat x, nsfloat y, nsfloat z);
void ns_rayburst_set_target(NsRayburst* rb, const NsPoint3f* target);
// Runs at a centre in micrometres.
void ns_rayburst(NsRayburst* rb, const NsPoint3f* center);
void ns_rayburst_run(NsRayburst* rb, const NsPoint3f* center);
void ns_rayburst_radius_info(const NsRayburst* rb, NsPoint3f* midpoint, NsPoint3f* end_a, NsPoint3f* end_b,
                             nsfloat* radius);
void ns_rayburst_results(const NsRayburst* rb, NsPoint3f* center, NsPoint3f* end_a, NsPoint3f* end_b, nsfloat* radius);
// which: 1 the first end point, 0 the second.
void ns_rayburst_endpoint(const NsRayburst* rb, nsint which, NsPoint3f* out);
// which 0 the first half's length, 1 the second's, 2 the pair length.
void ns_rayburst_get_lengths(const NsRayburst* rb, nsint which, nsfloat* dst);
void ns_rayburst_get_end_points(const NsRayburst* rb, nsboolean first, NsPoint3f* dst);
void ns_rayburst_volume_and_surface(NsRayburst* rb, nsfloat stretch);
inline nsfloat ns_rayburst_radius(const NsRayburst* rb) { return rb->radius; }
inline nsdouble ns_rayburst_volume(const NsRayburst* rb) { return rb->volume; }
inline nsdouble ns_rayburst_surface_area(const NsRayburst* rb) { return rb->surface; }

const nschar* ns_rayburst_kernel_type_to_string(nsint type);
const nschar* ns_rayburst_interp_type_to_string(nsint type);
const NsVector4f* ns_rayburst_kernel_vectors(nsint type);
const nsuint16* ns_rayburst_kernel_triangles(nsint type);
nssize ns_rayburst_kernel_num_vectors(nsint type);
nssize ns_rayburst_kernel_num_triangles(nsint type);
inline const NsVector4f* ns_rayburst_kernel_type_directions(nsint type) { return ns_rayburst_kernel_vectors(type); }
inline const nsuint16* ns_rayburst_kernel_type_triangles(nsint type) { return ns_rayburst_kernel_triangles(type); }
inline nssize ns_rayburst_kernel_type_num_triangles(nsint type) { return ns_rayburst_kernel_num_triangles(type); }

// Row-major 4x4 matrices of floats.
struct NsMatrix44f {
    nsfloat m[4][4];
};
NsMatrix44f* ns_matrix44f_identity(NsMatrix44f* m);
NsMatrix44f* ns_matrix44f_mul(NsMatrix44f* r, const NsMatrix44f* a, const NsMatrix44f* b);
NsVector3f* ns_matrix44f_transform(NsVector3f* out, const NsMatrix44f* m, const NsVector3f* p);
NsMatrix44f* ns_matrix44f_rotation_x(NsMatrix44f* m, nsfloat angle);
NsMatrix44f* ns_matrix44f_rotation_y(NsMatrix44f* m, nsfloat angle);
NsMatrix44f* ns_matrix44f_rotation_z(NsMatrix44f* m, nsfloat angle);
