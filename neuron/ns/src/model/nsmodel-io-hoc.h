#pragma once
// The HOC file of a neuron model for the NEURON simulator: one section per
// soma and per dendrite section with its 3-D points and diameters, the
// connections of the sections, and the dendrite sections grouped into section
// lists by the function type of their stem. There is no reader.
#include "neuron/ns/src/model/nsmodel.h"

// Flag 2: write the "access" statements of the somas.
enum : nsulong { NS_MODEL_HOC_ACCESS = 2 };

nserror ns_model_write_hoc(NsModel* model, const NsVoxelInfo* voxel_info, const nschar* file_name, nsulong flags,
                           const nschar* soma_name, const nschar* dend_name, const nschar* invalid_name,
                           const nschar* unknown_name, const nschar* soma_list_name, const nschar* basal_name,
                           const nschar* apical_name, const nschar* axon_name);
