#pragma once
// The subsampler: scales a luminance stack by a fraction in each direction
// with exact area averaging, one output slice at a time from the source
// slices it covers.
#include "neuron/ns/src/std/nserror.h"

struct NsSubsamplerSlice {
    nsint width, height;
    const void* data;
    NsSubsamplerSlice* next;
};

struct NsSubsampler {
    nsint xdim, ydim, zdim;
    nsdouble xscale, yscale, zscale;
    nsint newxdim, newydim, newzdim;
    nsdouble zstep;
    nsdouble zpos;
    nsint last_slice;
    nsint last_output;
    nsint num_slices;
    NsSubsamplerSlice* head;
    NsSubsamplerSlice* tail;
    nsint out_width, out_height;
    void* out_data;
};

// The output size of a width, height and length at three fractions: each the
// ceiling of fraction x dimension, at least 1.
void ns_subsampler_calc_dims(nsint width, nsint height, nsint length, nsdouble xscale, nsdouble yscale,
                             nsdouble zscale, nsint* new_width, nsint* new_height, nsint* new_length);
void ns_subsampler_init(NsSubsampler* ss, nsint xdim, nsint ydim, nsint zdim, nsdouble xscale, nsdouble yscale,
                        nsdouble zscale);
nsboolean ns_subsampler_done(const NsSubsampler* ss);
// The next source slice to add, or -1 when the output slice has all it needs.
nsint ns_subsampler_next_slice(const NsSubsampler* ss);
nsint ns_subsampler_add_slice(NsSubsampler* ss, const void* data);
void ns_subsampler_set_output(NsSubsampler* ss, void* data);
// Produces the next output slice from 8-bit, 12-bit or 16-bit data: 0, or -1.
nsint ns_subsampler_flush_u8(NsSubsampler* ss);
nsint ns_subsampler_flush_u12(NsSubsampler* ss);
nsint ns_subsampler_flush_u16(NsSubsampler* ss);
void ns_subsampler_clear(NsSubsampler* ss);
