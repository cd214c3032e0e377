#pragma once
// Sholl analysis of a neuron model: concentric spherical shells (annuli)
// around the model's first origin, and per shell the spines (by type or by the
// current classifier's classes), the branch points and the length, volume and
// surface area of the dendrite pieces that lie in it.
#include "neuron/ns/src/model/nsmodel-spines.h"

struct NsSpinesClassifier;

struct NsShollAnnulus {
    nsuint64 index;
    nsfloat inner_radius, outer_radius;  // inner <= d < outer
    nsint32 spine_count;
    nsint32 type_counts[5];
    nsint32* class_counts;  // one per class of the classifier of the run, or null
    nsdouble volume, surface;
    nsdouble length;
    nsint32 branch_points;
};

// A run builds its annuli aside and swaps them in under the lock, so that the
// display may read them (lock, iterate, unlock) while a run goes on.
struct NsShollAnalysis {
    NsList annuli;
    NsModel* model;
    NsPoint3f center;
    NsSpinesClassifier* classifier;
    nsfloat min_radius, max_radius, radius_delta;
    nsuint64 num_annuli;
    NsProgress* progress;
    NsMutex lock;
};
typedef nslistiter nsshollannulus;

void ns_sholl_analysis_construct(NsShollAnalysis* sa);
void ns_sholl_analysis_destruct(NsShollAnalysis* sa);
void ns_sholl_analysis_clear(NsShollAnalysis* sa);
nserror ns_model_sholl_analysis(NsShollAnalysis* sa, NsModel* model, NsProgress* progress, nsfloat min_radius,
                                nsfloat max_radius, nsfloat radius_delta);
nserror ns_sholl_analysis_print(NsShollAnalysis* sa);
void ns_sholl_analysis_lock(NsShollAnalysis* sa);
void ns_sholl_analysis_unlock(NsShollAnalysis* sa);
nsuint64 ns_sholl_analysis_num_annuli(const NsShollAnalysis* sa);
const NsPoint3f* ns_sholl_analysis_center(const NsShollAnalysis* sa);
nsshollannulus ns_sholl_analysis_begin(const NsShollAnalysis* sa);
nsshollannulus ns_sholl_analysis_end(const NsShollAnalysis* sa);
inline nsshollannulus ns_sholl_annulus_next(nsshollannulus it) { return ns_list_iter_next(it); }
inline const NsShollAnnulus* ns_sholl_annulus(nsshollannulus it)
{
    return static_cast<const NsShollAnnulus*>(ns_list_iter_get_object(it));
}
nsuint64 ns_sholl_annulus_index(nsshollannulus it);
nsfloat ns_sholl_annulus_inner_radius(nsshollannulus it);
nsfloat ns_sholl_annulus_outer_radius(nsshollannulus it);
