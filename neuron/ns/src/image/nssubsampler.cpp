// Scales a stack of slices by area averaging, one output slice at a time. The caller initialises
// the state, sets an output buffer, then adds slices while the next-slice query names one,
// flushes, and repeats until done. A flush blends the queued slices along z into a temporary
// plane, resamples that plane into the buffer and drops the slices that later outputs do not
// touch. The queue holds the caller's pointers, so slice data must stay valid until dropped.
#define NS_MODULE "ns/src/image/nssubsampler"
#include "neuron/ns/src/image/nssubsampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

nsint dimOf(nsint dim, nsdouble fraction)
{
    const nsint n = nsint(std::ceil(fraction * nsdouble(dim)));
    return n == 0 ? 1 : n;
}

// Returns -1 when slices are still wanted, no output is set or memory runs out. The state changes
// only after the output is written, so such a call can be repeated.
template <class T>
nsint flush(NsSubsampler* ss, nsdouble maximum)
{
    if (ss->num_slices == 0 || !ss->out_data)
        return -1;
    const nsint o = ss->last_output + 1;
    // Output slice o covers source depth z0 to z1. Shrinking 5 slices to 3 gives a step of 1.667,
    // so output 1 covers 1.667 to 3.333.
    const nsdouble z0 = nsdouble(o) * ss->zstep, z1 = nsdouble(o + 1) * ss->zstep;
    // The added slices must reach the end of this output slice (or the source's end).
    if (ns_subsampler_next_slice(ss) != -1)
        return -1;
    const nssize plane = nssize(ss->xdim) * nssize(ss->ydim);
    std::vector<nsdouble> weights;
    std::vector<const T*> slices;
    try {
        weights.reserve(nssize(ss->num_slices));
        slices.reserve(nssize(ss->num_slices));
    } catch (...) {
        return -1;
    }
    nsint s = ss->last_slice - ss->num_slices + 1;
    for (NsSubsamplerSlice* node = ss->head; node; node = node->next, ++s) {
        // The weight is the share of the step that source slice s fills: 0.2, 0.6 and 0.2 for
        // slices 1, 2 and 3 of that example.
        weights.push_back(std::max(0.0, std::min(nsdouble(s + 1), z1) - std::max(nsdouble(s), z0)) / ss->zstep);
        slices.push_back(static_cast<const T*>(node->data));
    }
    T* temp = static_cast<T*>(std::malloc(std::max<nssize>(plane, 1) * sizeof(T)));
    if (!temp)
        return -1;
    for (nssize p = 0; p < plane; ++p) {
        nsdouble sum = 0;
        for (nssize k = 0; k < slices.size(); ++k)
            sum += nsdouble(slices[k][p]) * weights[k];
        temp[p] = T(std::min(std::trunc(sum), maximum));
    }
    // Area resampling of the slice into the output.
    const nsint X = ss->xdim, Y = ss->ydim, W = ss->newxdim, H = ss->newydim;
    const nsdouble dx = nsdouble(X) / nsdouble(W), dy = nsdouble(Y) / nsdouble(H), area = dx * dy;
    T* out = static_cast<T*>(ss->out_data);
    for (nsint i = 0; i < H; ++i) {
        const nsdouble y0 = i * dy, y1 = (i + 1) * dy;
        // An end exactly on a row boundary excludes the next row; the limit of Y - 1 keeps
        // rounding in y1 from reading past the plane.
        const nsint r0 = nsint(std::floor(y0)), r1 = std::min(nsint(std::ceil(y1)) - 1, Y - 1);
        for (nsint j = 0; j < W; ++j) {
            const nsdouble x0 = j * dx, x1 = (j + 1) * dx;
            const nsint c0 = nsint(std::floor(x0)), c1 = std::min(nsint(std::ceil(x1)) - 1, X - 1);
            nsdouble value = 0;
            for (nsint r = r0; r <= r1; ++r) {
                const nsdouble wy = std::max(0.0, std::min(nsdouble(r + 1), y1) - std::max(nsdouble(r), y0));
                for (nsint c = c0; c <= c1; ++c) {
                    const nsdouble wx = std::max(0.0, std::min(nsdouble(c + 1), x1) - std::max(nsdouble(c), x0));
                    value += nsdouble(temp[nssize(r) * nssize(X) + nssize(c)]) * wx * wy;
                }
            }
            out[nssize(i) * nssize(W) + nssize(j)] = T(std::trunc(std::min(maximum, value / area)));
        }
    }
    std::free(temp);
    ss->last_output = o;
    ss->zpos += ss->zstep;
    // A slice straddling the boundary serves the next output too: after output 0 of the example,
    // 1.667 floors to 1, so slice 0 goes and slice 1 stays. Only the node is freed, not the
    // pixels.
    const nsint firstNeeded = nsint(std::floor(nsdouble(o + 1) * ss->zstep));
    while (ss->head && ss->last_slice - ss->num_slices + 1 < firstNeeded) {
        NsSubsamplerSlice* old = ss->head;
        ss->head = old->next;
        std::free(old);
        --ss->num_slices;
    }
    // A stale tail would make the next add link into a freed node.
    if (!ss->head)
        ss->tail = nullptr;
    return 0;
}

} // namespace

void ns_subsampler_calc_dims(nsint width, nsint height, nsint length, nsdouble xscale, nsdouble yscale,
                             nsdouble zscale, nsint* new_width, nsint* new_height, nsint* new_length)
{
    *new_width = dimOf(width, xscale);
    *new_height = dimOf(height, yscale);
    *new_length = dimOf(length, zscale);
}

void ns_subsampler_init(NsSubsampler* ss, nsint xdim, nsint ydim, nsint zdim, nsdouble xscale, nsdouble yscale,
                        nsdouble zscale)
{
    // This forgets queued nodes without freeing them, so clear a used state first. Source
    // dimensions must be at least 1.
    std::memset(ss, 0, sizeof *ss);
    ss->xdim = xdim, ss->ydim = ydim, ss->zdim = zdim;
    ns_subsampler_calc_dims(xdim, ydim, zdim, xscale, yscale, zscale, &ss->newxdim, &ss->newydim, &ss->newzdim);
    // The scales are recomputed from the rounded sizes so that the output spans the whole source:
    // 5 at 0.5 becomes 3 / 5 = 0.6.
    ss->xscale = nsdouble(ss->newxdim) / nsdouble(xdim);
    ss->yscale = nsdouble(ss->newydim) / nsdouble(ydim);
    ss->zscale = nsdouble(ss->newzdim) / nsdouble(zdim);
    ss->zstep = 1.0 / ss->zscale;
    ss->last_slice = -1;
    ss->last_output = -1;
}

nsboolean ns_subsampler_done(const NsSubsampler* ss)
{
    return ss->last_output == ss->newzdim - 1;
}

nsint ns_subsampler_next_slice(const NsSubsampler* ss)
{
    if (ss->last_slice + 1 >= ss->zdim)
        return -1;
    const nsdouble end = ss->zpos + ss->zstep;
    // An end of 1.667 needs slices up to 1. When enlarging, one slice can serve several outputs,
    // so this can hold right after a flush.
    if (ss->last_slice == nsint(std::ceil(end)) - 1)
        return -1;
    return ss->last_slice + 1;
}

nsint ns_subsampler_add_slice(NsSubsampler* ss, const void* data)
{
    if (ns_subsampler_next_slice(ss) == -1)
        return -1;
    auto* node = static_cast<NsSubsamplerSlice*>(std::malloc(sizeof(NsSubsamplerSlice)));
    if (!node)
        return -1;
    *node = NsSubsamplerSlice{ss->xdim, ss->ydim, data, nullptr};
    if (ss->tail)
        ss->tail->next = node;
    else
        ss->head = node;
    ss->tail = node;
    ++ss->num_slices;
    ++ss->last_slice;
    return ss->last_slice;
}

// The buffer needs new width times new height elements of the flushed type, without row padding;
// later flushes overwrite it until another is set.
void ns_subsampler_set_output(NsSubsampler* ss, void* data)
{
    ss->out_width = ss->newxdim;
    ss->out_height = ss->newydim;
    ss->out_data = data;
}

nsint ns_subsampler_flush_u8(NsSubsampler* ss)
{
    return flush<nsuint8>(ss, 255);
}

nsint ns_subsampler_flush_u12(NsSubsampler* ss)
{
    return flush<nsuint16>(ss, 4095);
}

nsint ns_subsampler_flush_u16(NsSubsampler* ss)
{
    return flush<nsuint16>(ss, 65535);
}

// The positions are kept, so starting another stack takes a new init.
void ns_subsampler_clear(NsSubsampler* ss)
{
    while (ss->head) {
        NsSubsamplerSlice* next = ss->head->next;
        std::free(ss->head);
        ss->head = next;
    }
    ss->tail = nullptr;
    ss->num_slices = 0;
}
