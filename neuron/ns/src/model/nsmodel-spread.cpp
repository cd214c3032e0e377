// The z-spread divisor of a model: how much longer its neurites reach along z
// than sideways, measured by a rayburst along z at every vertex.
#define NS_MODULE "ns/src/model/nsmodel"
#include <cmath>

#include "neuron/ns/src/model/nsmodel-graft.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/ns/src/model/nsrayburst.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsprogress.h"

nserror ns_model_compute_z_spread(NsModel* model, const NsSettings* settings, const NsImage* image, const NsPoint3s* roi,
                                  nsboolean use_2d_sampling, nsint min_window, nsfloat aabbox_scalar, nsfloat* divisor,
                                  NsProgress* progress)
{
    *divisor = 1.0f;
    nserror error = ns_model_establish_thresholds(settings, image, roi, use_2d_sampling, min_window, model,
                                                  aabbox_scalar, progress);
    if (ns_is_error(error))
        return error;
    NsRayburst rb;
    error = ns_rayburst_construct(&rb, NS_RAYBURST_KERNEL_3D_TARGET, 1, NS_RAYBURST_INTERP_BILINEAR, image,
                                  &settings->voxel_info, nullptr);
    if (ns_is_error(error))
        return error;
    ns_rayburst_set_direction(&rb, 0, 0, 1);
    ns_progress_set_title(progress, "Computing z-axis spread divisor...");
    ns_progress_num_iters(progress, ns_model_num_vertices(model));
    ns_progress_begin(progress);
    const double pi = 3.14159265358979323846;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        NsModelVertex* mv = ns_model_vertex(v);
        ns_rayburst_set_threshold(&rb, mv->threshold);
        ns_rayburst(&rb, &mv->position);
        double mean = pi / 2;
        const nssize n = ns_model_vertex_num_edges(v);
        if (n > 0) {
            double sum = 0;
            for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v); e = ns_model_edge_next(e)) {
                const NsPoint3f& q = ns_model_vertex(ns_model_edge_dest(e))->position;
                const NsVector3f d{q.x - mv->position.x, q.y - mv->position.y, q.z - mv->position.z};
                const NsVector3f z{0, 0, 1};
                double a = ns_vector3f_angle(&z, &d);
                if (!(a >= 0))
                    a = 0;
                a = std::min(a, pi);
                if (a > pi / 2)
                    a = pi - a;
                sum += a;
            }
            mean = sum / double(n);
        }
        const double spread = mv->radius > 0 ? std::sin(mean) * (2.0 * ns_rayburst_radius(&rb)) / (2.0 * mv->radius) : 1.0;
        mv->z_spread = nsfloat(std::max(1.0, spread));
        ns_progress_next_iter(progress);
    }
    ns_progress_end(progress);
    const nssize count = ns_model_num_vertices(model);
    double total = 0;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v))
        total += ns_model_vertex(v)->z_spread;
    const double A = count ? total / double(count) : 0.0;
    ns_println("The average z-spread-divisor is %f (count=%llu)", A, (unsigned long long)count);
    double sum = 0;
    nssize k = 0;
    for (nsmodelvertex v = ns_model_begin_vertices(model); v != ns_model_end_vertices(model); v = ns_model_vertex_next(v)) {
        const double s = ns_model_vertex(v)->z_spread;
        if (s >= A / 2 && s <= A) {
            sum += s;
            ++k;
        }
    }
    if (k > 0) {
        *divisor = nsfloat(sum / double(k));
        ns_println("The z-spread-divisor is %f (count=%llu)", sum / double(k), (unsigned long long)k);
    }
    ns_rayburst_destruct(&rb);
    return NS_NO_ERROR;
}
