// Shrinks or resamples a luminance volume one destination slice at a time and publishes the
// routine as a procedure record. The function unpacks its arguments by position, so its indexes
// and the parameter table have to agree. In the main loop the subsampler names the source slices
// it needs, takes them in, and is then flushed into the destination buffer. Once the subsampler is
// set up, the later returns clear it first.
#define NS_MODULE "ns/src/image/nspixelsubsample"
#include "neuron/ns/src/image/nspixelprocs.h"
#include "neuron/ns/src/image/nssubsampler.h"
#include "neuron/ns/src/std/nsprint.h"

namespace {

nserror subsample(NsClosure*, NsValue* params, nssize, NsValue*)
{
    const NsPixelType pixel_type = ns_value_get_pixel_type(params + 0);
    const auto* src_pixels = static_cast<const nsuint8*>(ns_value_get_const_pointer(params + 1));
    const nssize src_width = ns_value_get_size(params + 2), src_height = ns_value_get_size(params + 3);
    const nssize src_length = ns_value_get_size(params + 4), src_row_align = ns_value_get_size(params + 5);
    auto* dest_pixels = static_cast<nsuint8*>(ns_value_get_pointer(params + 6));
    const nssize dest_width = ns_value_get_size(params + 7), dest_height = ns_value_get_size(params + 8);
    const nssize dest_length = ns_value_get_size(params + 9), dest_row_align = ns_value_get_size(params + 10);
    const nsdouble scale_x = ns_value_get_double(params + 11), scale_y = ns_value_get_double(params + 12);
    const nsdouble scale_z = ns_value_get_double(params + 13);
    NsProgress* progress = ns_value_get_progress(params + 14);
    // The flush routine must match the sample width. Other pixel types return here, before the
    // subsampler exists, so there is nothing to release.
    nsint (*flush)(NsSubsampler*);
    switch (pixel_type) {
    case NS_PIXEL_LUM_U8: flush = ns_subsampler_flush_u8; break;
    case NS_PIXEL_LUM_U12: flush = ns_subsampler_flush_u12; break;
    case NS_PIXEL_LUM_U16: flush = ns_subsampler_flush_u16; break;
    default:
        return _ns_pixel_proc_unsupported(NS_PIXEL_PROC_LOCATION("ns/src/image/nspixels-subsample", 197), pixel_type,
                                          "_ns_pixel_proc_subsample");
    }
    // The subsampler is given no row stride, so rows on both sides must be packed without padding.
    ns_verify( 1 == src_row_align );
    ns_verify( 1 == dest_row_align );
    NsSubsampler ss;
    // Scales arrive as percentages: 50 becomes a factor of 0.5.
    ns_subsampler_init(&ss, nsint(src_width), nsint(src_height), nsint(src_length), scale_x / 100.0, scale_y / 100.0,
                       scale_z / 100.0);
    // The subsampler works out its own output size. The caller's sizes must equal it, because the
    // destination pointer advances by a slice size computed from them.
    ns_verify( ( nsint )dest_width == ss.newxdim );
    ns_verify( ( nsint )dest_height == ss.newydim );
    ns_verify( ( nsint )dest_length == ss.newzdim );
    const nssize srcSlice = ns_pixel_buffer_slice_size(pixel_type, src_width, src_height, src_row_align);
    const nssize destSlice = ns_pixel_buffer_slice_size(pixel_type, dest_width, dest_height, dest_row_align);
    ns_progress_set_title(progress, "Subsample");
    ns_progress_update(progress, 0);
    nssize produced = 0;
    while (!ns_subsampler_done(&ss)) {
        // Cancelling is noticed between destination slices: those already flushed stay in the
        // buffer.
        if (ns_progress_cancelled(progress))
            break;
        ns_progress_update(progress, nsfloat(produced) / nsfloat(dest_length) * 100.0f);
        for (nsint next; (next = ns_subsampler_next_slice(&ss)) != -1;) {
            // The slice index is widened before multiplying, so the offset into a large volume is
            // not computed in nsint.
            if (ns_subsampler_add_slice(&ss, src_pixels + nssize(next) * srcSlice) == -1) {
                ns_subsampler_clear(&ss);
                return ns_error_nomem();
            }
        }
        ns_subsampler_set_output(&ss, dest_pixels);
        if (flush(&ss) == -1) {
            ns_subsampler_clear(&ss);
            return ns_error_nomem();
        }
        dest_pixels += destSlice;
        ++produced;
    }
    ns_subsampler_clear(&ss);
    ns_progress_update(progress, 100);
    return NS_NO_ERROR;
}

const NsClosureParam kParams[] = {
    {"pixel_type", "NsPixelType"},  {"src_pixels", "nsconstpointer"}, {"src_width", "nssize"},
    {"src_height", "nssize"},       {"src_length", "nssize"},         {"src_row_align", "nssize"},
    {"dest_pixels", "nspointer"},   {"dest_width", "nssize"},         {"dest_height", "nssize"},
    {"dest_length", "nssize"},      {"dest_row_align", "nssize"},     {"scale_x", "nsdouble"},
    {"scale_y", "nsdouble"},        {"scale_z", "nsdouble"},          {"progress", "NsProgress*"},
};

} // namespace

NsProc* ns_pixel_proc_subsample()
{
    static NsProc proc;
    // The count 15 must match the rows of kParams. The record is static, so the returned pointer
    // stays valid after the call.
    proc = NsProc{"_ns_pixel_proc_subsample", "Subsample", "1.0", nullptr, kParams, 15, {nullptr, "void"}, subsample};
    return &proc;
}
