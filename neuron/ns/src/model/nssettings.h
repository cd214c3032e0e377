#pragma once
// The settings record of the tracing library: the voxel size, the neurite
// tracing parameters and seed, the intensity threshold, the spine detection
// and classification thresholds and the volume labelling choices, with their
// built-in defaults, a process-wide default record, and their storage as one
// group of 26 keys in a configuration file.
#include "neuron/ns/src/image/nsvoxelinfo.h"
#include "neuron/ns/src/std/nsconfigdb.h"

struct NsSettings {
    struct {
        nsfloat attachment_ratio;
        nsfloat min_length;
        nsint labeling_type;
        nsint do_3d_radii;
        nsfloat origin_radius_scalar;
        nsfloat vertex_radius_scalar;
        nsuint64 smooth_count;
        nsint use_random_sampling;
        nsint realign_junctions;
        NsPoint3s seed;
    } neurite;
    struct {
        nsfloat max_voxel_distance;
        nsfloat max_layer_spread;
        nsfloat elim_height;
    } spine;
    struct {
        nsuint64 min_attached_voxels;
        nsuint64 min_detached_voxels;
        nsfloat z_spread_divisor;
        nsint z_spread_automated;
    } spines;
    struct {
        nsint use_fixed;
        nsfloat fixed_value;
        nsfloat multiplier;
    } threshold;
    struct {
        nsdouble neck_ratio;
        nsdouble thin_ratio;
        nsdouble mushroom_size;
    } classify;
    struct {
        nsint labeling_type;
        nsint residual_smear_type;
    } volume;
    NsVoxelInfo voxel_info;
};

enum { NS_LABELING_INTRACELLULAR = 0, NS_LABELING_MEMBRANE = 1 };
enum { NS_RESIDUAL_SMEAR_NONE = 0, NS_RESIDUAL_SMEAR_LOW, NS_RESIDUAL_SMEAR_MEDIUM, NS_RESIDUAL_SMEAR_HIGH };

NsSettings* ns_settings_init(NsSettings* settings);
void ns_settings_get_default(NsSettings* settings);
void ns_settings_set_default(const NsSettings* settings);
nserror ns_settings_load_default(NsConfigDb* db, const nschar* group);
nserror ns_settings_read(const nschar* file_name, const nschar* group, NsSettings* settings, nsboolean* did_read);
nserror ns_settings_write(const nschar* file_name, const nschar* group, const NsSettings* settings);
// Only "nar", "nml", "nvrs" and "nrj"; a group it has to create takes the
// process-wide defaults for its other keys.
nserror ns_settings_write_neurite(const nschar* file_name, const nschar* group, const NsSettings* settings);
const nschar* ns_settings_volume_labeling_type_to_string(nsint type);
const nschar* ns_settings_residual_smear_type_to_string(nsint type);
nsfloat ns_settings_residual_smear_value(nsint type);
