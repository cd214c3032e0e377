#pragma once
// Model statistics: every tree broken into branches (runs of edges of one
// branch order), and per tree and order the number of branches and the mean
// and standard deviation of their lengths and diameters, written as a text
// file followed by the list of all branches.
#include "neuron/ns/src/model/nsmodel.h"

struct NsModelBranchStats {
    nsint64 order;
    nsfloat length;
    nsfloat diameter;
};

struct NsModelStats {
    NsList* lists;  // one list of branches per origin, by component number
    nssize num_lists;
};

nserror ns_model_stats_construct(NsModelStats* stats, NsModel* model);
nserror ns_model_stats_write(const NsModelStats* stats, const nschar* file_name);
void ns_model_stats_destruct(NsModelStats* stats);
