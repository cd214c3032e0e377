// Copies, converts, flips and resizes pixel buffers. Each procedure's getter at the end fills an
// NsProc with a name, a parameter list and the function to run, which takes its arguments from the
// NsValue array by position. The functions check the type, derive row sizes in bytes and work
// slice by slice, looking for cancellation on the way; a cancel returns NS_NO_ERROR with a partly
// finished result. Flip works in place, the others go from one buffer to another. Whole rows or
// slices move by memcpy where the layout allows it; elsewhere single pixels pass through a row
// reader and writer.
#define NS_MODULE "ns/src/image/nspixelprocs"
#include "neuron/ns/src/image/nspixelprocs.h"

#include <cstdlib>
#include <cstring>

#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsprint.h"

namespace {

// Both bounds are exclusive: neither the unsupported marker nor the type count is a real pixel
// type. The row-size and reader lookups below run only after this test.
bool typeOk(NsPixelType type)
{
    return type > NS_PIXEL_UNSUPPORTED && type < NS_PIXEL_NUM_TYPES;
}

const nschar* typeText(NsPixelType type)
{
    const nschar* text = ns_pixel_type_to_string(type);
    return text ? text : "null";
}

unsigned long long llu(nssize n)
{
    return static_cast<unsigned long long>(n);
}

// Called before a slice is worked on, so the loops stay below 100 and set 100 themselves when they
// finish. Step 1 of 4 reports 25.
void progressStep(NsProgress* progress, nssize step, nssize count)
{
    ns_progress_update(progress, nsfloat(step) / nsfloat(count) * 100.0f);
}

// ---- copy ----

nserror copyPixels(NsClosure*, NsValue* params, nssize, NsValue*)
{
    const NsPixelType type = ns_value_get_pixel_type(params + 0);
    const auto* src = static_cast<const nsuint8*>(ns_value_get_const_pointer(params + 1));
    const nssize width = ns_value_get_size(params + 2), height = ns_value_get_size(params + 3);
    const nssize length = ns_value_get_size(params + 4), row_align = ns_value_get_size(params + 5);
    auto* dest = static_cast<nsuint8*>(ns_value_get_pointer(params + 6));
    const NsPixelRegion* region = ns_value_get_pixel_region(params + 7);
    NsProgress* progress = ns_value_get_progress(params + 8);
    if (!typeOk(type))
        return _ns_pixel_proc_unsupported(NS_PIXEL_PROC_LOCATION("ns/src/image/nspixels-copy", 295), type,
                                          "_ns_pixel_proc_copy");
    const nssize row = ns_pixel_buffer_row_size(type, width, row_align);
    const nssize slice = ns_pixel_buffer_slice_size(type, width, height, row_align);
    ns_progress_update(progress, 0);
    // Without a region both buffers have the same layout, as they share type, size and row_align,
    // so whole slices are copied with their row padding.
    if (!region) {
        ns_verify( __null == region );
        for (nssize z = 0; z < length; ++z) {
            if (ns_progress_cancelled(progress))
                return NS_NO_ERROR;
            progressStep(progress, z, length);
            std::memcpy(dest + z * slice, src + z * slice, slice);
        }
        ns_progress_update(progress, 100);
        return NS_NO_ERROR;
    }
    ns_pixel_region_verify(region, width, height, length);
    // The destination holds just the region, starting at its own origin, with rows sized for the
    // region's width under the same alignment. It must have room for destSlice * region->length
    // bytes.
    const nssize destRow = ns_pixel_buffer_row_size(type, region->width, row_align);
    const nssize destSlice = destRow * region->height;
    // One-bit pixels need not start on a byte border, and memcpy can't shift bits: a region with x
    // = 3 has to move pixel 3 of the source row to pixel 0 of the destination row.
    if (type == NS_PIXEL_LUM_U1) {
        const NsPixelRowReadFunc read = ns_pixel_row_reader(type);
        const NsPixelRowWriteFunc write = ns_pixel_row_writer(type);
        for (nssize z = 0; z < region->length; ++z) {
            if (ns_progress_cancelled(progress))
                return NS_NO_ERROR;
            progressStep(progress, z, region->length);
            for (nssize y = 0; y < region->height; ++y) {
                const nsuint8* s = src + (region->z + z) * slice + (region->y + y) * row;
                nsuint8* d = dest + z * destSlice + y * destRow;
                for (nssize x = 0; x < region->width; ++x) {
                    NsPixel p;
                    read(&p, s, region->x + x);
                    write(&p, d, x);
                }
            }
        }
    } else {
        // With whole bytes per pixel a row goes over in one memcpy. At 3 bytes per pixel, a region
        // with x = 10 starts 30 bytes into the source row.
        const nssize bytes = ns_pixel_bits(type) / 8;
        for (nssize z = 0; z < region->length; ++z) {
            if (ns_progress_cancelled(progress))
                return NS_NO_ERROR;
            progressStep(progress, z, length);
            for (nssize y = 0; y < region->height; ++y)
                std::memcpy(dest + z * destSlice + y * destRow,
                            src + (region->z + z) * slice + (region->y + y) * row + region->x * bytes,
                            region->width * bytes);
        }
    }
    ns_progress_update(progress, 100);
    return NS_NO_ERROR;
}

// ---- conversion ----

nserror convertPixels(NsValue* params, bool palette)
{
    // Shared by both conversion procedures, whose parameters are the same; palette selects the
    // converter and the names in the warning.
    const NsPixelType srcType = ns_value_get_pixel_type(params + 0);
    const auto* src = static_cast<const nsuint8*>(ns_value_get_const_pointer(params + 1));
    const nssize width = ns_value_get_size(params + 2), height = ns_value_get_size(params + 3);
    const nssize length = ns_value_get_size(params + 4), srcAlign = ns_value_get_size(params + 5);
    const NsPixelType destType = ns_value_get_pixel_type(params + 6);
    auto* dest = static_cast<nsuint8*>(ns_value_get_pointer(params + 7));
    const nssize destAlign = ns_value_get_size(params + 8);
    NsProgress* progress = ns_value_get_progress(params + 9);
    // The type tests stand before the converter lookup, so that it is asked about valid types
    // only. In both modes support is judged by the ordinary converter.
    if (!typeOk(srcType) || !typeOk(destType) || !ns_pixel_converter(srcType, destType)) {
        ns_warning(NS_WARNING_LEVEL_RECOVERABLE "%s Pixel conversion from format '%s' to '%s' not supported for "
                                                "procedure '%s'.",
                   palette ? NS_PIXEL_PROC_LOCATION("ns/src/image/nspixels-convert-imp", 161)
                           : NS_PIXEL_PROC_LOCATION("ns/src/image/nspixels-convert", 160),
                   typeText(srcType), typeText(destType),
                   palette ? "_ns_pixel_proc_convert_for_intensity_mask_palette" : "_ns_pixel_proc_convert");
        return ns_error_noimp();
    }
    const NsPixelConvertFunc convert =
        palette ? ns_pixel_mask_palette_converter(srcType, destType) : ns_pixel_converter(srcType, destType);
    const NsPixelRowReadFunc read = ns_pixel_row_reader(srcType);
    const NsPixelRowWriteFunc write = ns_pixel_row_writer(destType);
    // Each side has its own pixel size and alignment, so the row sizes differ. Slices follow each
    // other without a gap, which is why z * height + y finds the row in either buffer.
    const nssize srcRow = ns_pixel_buffer_row_size(srcType, width, srcAlign);
    const nssize destRow = ns_pixel_buffer_row_size(destType, width, destAlign);
    ns_progress_update(progress, 0);
    for (nssize z = 0; z < length; ++z) {
        if (ns_progress_cancelled(progress))
            return NS_NO_ERROR;
        ns_progress_update(progress, nsfloat(z) * 100.0f / nsfloat(length));
        for (nssize y = 0; y < height; ++y) {
            const nsuint8* s = src + (z * height + y) * srcRow;
            nsuint8* d = dest + (z * height + y) * destRow;
            for (nssize x = 0; x < width; ++x) {
                NsPixel in, out;
                read(&in, s, x);
                // convert receives the two pixels and no type, so out has to be set up for
                // destType before the call.
                ns_pixel_init(&out, destType);
                convert(&in, &out);
                write(&out, d, x);
            }
        }
    }
    ns_progress_update(progress, 100);
    return NS_NO_ERROR;
}

// The closure signature has no room for the palette flag, so each mode gets a small function of
// its own.
nserror convertOrdinary(NsClosure*, NsValue* params, nssize, NsValue*)
{
    return convertPixels(params, false);
}

nserror convertForPalette(NsClosure*, NsValue* params, nssize, NsValue*)
{
    return convertPixels(params, true);
}

// ---- flip ----

nserror flipPixels(NsClosure*, NsValue* params, nssize, NsValue*)
{
    const NsPixelType type = ns_value_get_pixel_type(params + 0);
    auto* pixels = static_cast<nsuint8*>(ns_value_get_pointer(params + 1));
    const nssize width = ns_value_get_size(params + 2), height = ns_value_get_size(params + 3);
    const nssize length = ns_value_get_size(params + 4), row_align = ns_value_get_size(params + 5);
    const nsint flip = ns_value_get_int(params + 6);
    NsProgress* progress = ns_value_get_progress(params + 7);
    const nschar* const location = NS_PIXEL_PROC_LOCATION("ns/src/image/nspixels-flip", 311);
    if (flip < NS_PIXEL_PROC_FLIP_VERTICAL || flip > NS_PIXEL_PROC_FLIP_OPTICAL_AXIS)
        return _ns_pixel_proc_unsupported(location, type, "_ns_pixel_proc_flip");
    // LUM_F32 is refused here, although copy and resize accept it.
    if (!typeOk(type) || type == NS_PIXEL_LUM_F32)
        return _ns_pixel_proc_unsupported(location, type, "_ns_pixel_proc_flip");
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 "ns/src/image/nspixels-flip::__FUNCTION__( pixel_type=\"%s\", pixels=%p, width=%llu, height=%llu, "
                 "length=%llu, row_align=%llu, type=\"%s\", progress=%p )",
                 typeText(type), static_cast<void*>(pixels), llu(width), llu(height), llu(length), llu(row_align),
                 ns_pixel_proc_flip_type_to_string(flip), static_cast<void*>(progress));
    const nssize row = ns_pixel_buffer_row_size(type, width, row_align);
    const nssize slice = row * height;
    ns_progress_update(progress, 0);
    if (flip == NS_PIXEL_PROC_FLIP_VERTICAL) {
        // Holds one row during a swap. malloc(0) may return null, which would pass for a lack of
        // memory, hence the minimum of one byte.
        auto* buffer = static_cast<nsuint8*>(std::malloc(row ? row : 1));
        if (!buffer)
            return ns_error_nomem();
        for (nssize z = 0; z < length; ++z) {
            // Leaves by break so that the buffer is still freed; slices finished before stay
            // flipped.
            if (ns_progress_cancelled(progress))
                break;
            progressStep(progress, z, length);
            nsuint8* s = pixels + z * slice;
            // Swaps whole rows from the outside in. With height 5 the pairs are 0 and 4, then 1
            // and 3, and row 2 stays in place. The tests on height avoid computing height - 1 for
            // an empty slice.
            for (nssize top = 0, bottom = height ? height - 1 : 0; height >= 2 && top < bottom; ++top, --bottom) {
                std::memcpy(buffer, s + top * row, row);
                std::memcpy(s + top * row, s + bottom * row, row);
                std::memcpy(s + bottom * row, buffer, row);
            }
        }
        std::free(buffer);
    } else if (flip == NS_PIXEL_PROC_FLIP_HORIZONTAL) {
        const NsPixelRowReadFunc read = ns_pixel_row_reader(type);
        const NsPixelRowWriteFunc write = ns_pixel_row_writer(type);
        for (nssize z = 0; z < length; ++z) {
            if (ns_progress_cancelled(progress))
                break;
            progressStep(progress, z, length);
            for (nssize y = 0; y < height; ++y) {
                nsuint8* r = pixels + z * slice + y * row;
                for (nssize left = 0, right = width ? width - 1 : 0; width >= 2 && left < right; ++left, --right) {
                    NsPixel a, b;
                    // Both pixels are read before either is written, or the first write would
                    // destroy a value still needed. Going through NsPixel makes this work for
                    // pixels smaller than a byte too.
                    read(&a, r, left);
                    read(&b, r, right);
                    write(&b, r, left);
                    write(&a, r, right);
                }
            }
        }
    } else {
        // Along the optical axis whole slices change places, so the buffer has to hold a full
        // slice.
        auto* buffer = static_cast<nsuint8*>(std::malloc(slice ? slice : 1));
        if (!buffer)
            return ns_error_nomem();
        nssize done = 0;
        // Works inward from both ends: with 5 slices it swaps 0 and 4, then 1 and 3, and leaves 2
        // alone. Cancellation is checked between swaps, so each slice stays whole.
        for (nssize front = 0, back = length ? length - 1 : 0; length >= 2 && front < back; ++front, --back) {
            if (ns_progress_cancelled(progress)) {
                std::free(buffer);
                return NS_NO_ERROR;
            }
            // There are about length / 2 swaps, which is the full scale here: with 5 slices the
            // two steps report 0 and 40.
            ns_progress_update(progress, nsfloat(done) / (nsfloat(length) * 0.5f) * 100.0f);
            std::memcpy(buffer, pixels + front * slice, slice);
            std::memcpy(pixels + front * slice, pixels + back * slice, slice);
            std::memcpy(pixels + back * slice, buffer, slice);
            ++done;
        }
        std::free(buffer);
    }
    ns_progress_update(progress, 100);
    return NS_NO_ERROR;
}

// ---- resize ----

// A position's source index: rounded to 16.16 fixed point, then its integer part.
nssize indexOf(nsfloat position)
{
    // Positions come from repeated float addition and may fall a hair short of a whole number.
    // Rounding lifts those within half of 1/65536: 1.999995 becomes 131072 and so index 2, while
    // 1.9999 stays at index 1.
    const nsint64 fixed = nsint64(nsdouble(position) * 65536.0 + 0.5);
    return nssize(fixed >> 16);
}

nserror resizePixels(NsClosure*, NsValue* params, nssize, NsValue*)
{
    const NsPixelType type = ns_value_get_pixel_type(params + 0);
    const auto* src = static_cast<const nsuint8*>(ns_value_get_const_pointer(params + 1));
    const nssize sw = ns_value_get_size(params + 2), sh = ns_value_get_size(params + 3);
    const nssize sl = ns_value_get_size(params + 4), sAlign = ns_value_get_size(params + 5);
    const nsenum interp = ns_value_get_enum(params + 6);
    auto* dest = static_cast<nsuint8*>(ns_value_get_pointer(params + 7));
    const nssize dw = ns_value_get_size(params + 8), dh = ns_value_get_size(params + 9);
    const nssize dl = ns_value_get_size(params + 10), dAlign = ns_value_get_size(params + 11);
    NsProgress* progress = ns_value_get_progress(params + 12);
    // Nearest neighbour is the one interpolation carried out; another value is refused in the same
    // way as a bad type.
    if (interp != NS_PIXEL_PROC_RESIZE_NEAREST_NEIGHBOR || !typeOk(type))
        return _ns_pixel_proc_unsupported(NS_PIXEL_PROC_LOCATION("ns/src/image/nspixels-resize", 173), type,
                                          "_ns_pixel_proc_resize");
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 "ns/src/image/nspixels-resize::__FUNCTION__( pixel_type=\"%s\", src_pixels=%p, src_width=%llu, "
                 "src_height=%llu, src_length=%llu, src_row_align=%llu, dest_pixels=%p, dest_width=%llu, "
                 "dest_height=%llu, dest_length=%llu, dest_row_align=%llu, progress=%p )",
                 typeText(type), static_cast<const void*>(src), llu(sw), llu(sh), llu(sl), llu(sAlign),
                 static_cast<void*>(dest), llu(dw), llu(dh), llu(dl), llu(dAlign), static_cast<void*>(progress));
    // Source pixels per destination pixel. From 4 to 8 the step is 0.5 and the indices run 0, 0,
    // 1, 1, 2, 2, 3, 3; from 8 to 4 the step is 2 and picks 0, 2, 4, 6. A destination size of 0
    // gives no usable step, but then the loop over that axis doesn't run.
    const nsfloat sx = nsfloat(sw) / nsfloat(dw), sy = nsfloat(sh) / nsfloat(dh), sz = nsfloat(sl) / nsfloat(dl);
    const nssize srcRow = ns_pixel_buffer_row_size(type, sw, sAlign), srcSlice = srcRow * sh;
    const nssize destRow = ns_pixel_buffer_row_size(type, dw, dAlign), destSlice = destRow * dh;
    const NsPixelRowReadFunc read = ns_pixel_row_reader(type);
    const NsPixelRowWriteFunc write = ns_pixel_row_writer(type);
    ns_progress_update(progress, 0);
    nsfloat pz = 0;
    for (nssize z = 0; z < dl; ++z, pz += sz) {
        if (ns_progress_cancelled(progress))
            return NS_NO_ERROR;
        progressStep(progress, z, dl);
        const nsuint8* srcSliceStart = src + indexOf(pz) * srcSlice;
        nsfloat py = 0;
        for (nssize y = 0; y < dh; ++y, py += sy) {
            const nsuint8* s = srcSliceStart + indexOf(py) * srcRow;
            nsuint8* d = dest + z * destSlice + y * destRow;
            nsfloat px = 0;
            for (nssize x = 0; x < dw; ++x, px += sx) {
                NsPixel p;
                read(&p, s, indexOf(px));
                write(&p, d, x);
            }
        }
    }
    ns_progress_update(progress, 100);
    return NS_NO_ERROR;
}

// Slot numbers in the functions above count from 0 through these lists, so inserting an entry
// shifts the indices read after it.
const NsClosureParam kCopyParams[] = {
    {"pixel_type", "NsPixelType"}, {"src_pixels", "nsconstpointer"}, {"width", "nssize"},
    {"height", "nssize"},          {"length", "nssize"},             {"row_align", "nssize"},
    {"dest_pixels", "nspointer"},  {"region", "NsPixelRegion*"},     {"progress", "NsProgress*"},
};
// Serves both conversion procedures, so a change here reaches both.
const NsClosureParam kConvertParams[] = {
    {"src_pixel_type", "NsPixelType"}, {"src_pixels", "nsconstpointer"}, {"width", "nssize"},
    {"height", "nssize"},              {"length", "nssize"},             {"src_row_align", "nssize"},
    {"dest_pixel_type", "NsPixelType"}, {"dest_pixels", "nspointer"},    {"dest_row_align", "nssize"},
    {"progress", "NsProgress*"},
};
const NsClosureParam kFlipParams[] = {
    {"pixel_type", "NsPixelType"}, {"pixels", "nspointer"}, {"width", "nssize"}, {"height", "nssize"},
    {"length", "nssize"},          {"row_align", "nssize"}, {"type", "nsint"},   {"progress", "NsProgress*"},
};
const NsClosureParam kResizeParams[] = {
    {"pixel_type", "NsPixelType"}, {"src_pixels", "nsconstpointer"}, {"src_width", "nssize"},
    {"src_height", "nssize"},      {"src_length", "nssize"},         {"src_row_align", "nssize"},
    {"interp_type", "nsenum"},     {"dest_pixels", "nspointer"},     {"dest_width", "nssize"},
    {"dest_height", "nssize"},     {"dest_length", "nssize"},        {"dest_row_align", "nssize"},
    {"progress", "NsProgress*"},
};

// The version is an argument because copy and convert pass none. N is deduced from the list, so
// the count follows it.
template <nssize N>
NsProc* fill(NsProc* proc, const nschar* name, const nschar* title, const nschar* version, const nschar* help,
             const NsClosureParam (&params)[N], NsClosureFunc func)
{
    *proc = NsProc{name, title, version, help, params, N, {nullptr, "void"}, func};
    return proc;
}

} // namespace

const nschar* ns_pixel_proc_flip_type_to_string(nsint type)
{
    // Indexed directly by the type value, so the order of the names matters; values outside 0..2
    // give "unknown" instead of a read beyond the table.
    static const nschar* const kNames[] = {"vertical", "horizontal", "optical-axis"};
    return type >= 0 && type <= 2 ? kNames[type] : "unknown";
}

// Ignores its argument, so even a value that resizePixels refuses gets this name.
const nschar* ns_pixel_proc_resize_interp_type_to_string(nsenum)
{
    return "Nearest Neighbor";
}

NsProc* ns_pixel_proc_copy()
{
    // Static storage keeps the returned pointer valid; later calls refill the same object and
    // return the same address.
    static NsProc proc;
    return fill(&proc, "_ns_pixel_proc_copy", nullptr, nullptr, nullptr, kCopyParams, copyPixels);
}

NsProc* ns_pixel_proc_convert()
{
    static NsProc proc;
    return fill(&proc, "_ns_pixel_proc_convert", "Convert", nullptr, nullptr, kConvertParams, convertOrdinary);
}

// Shares title and parameter list with the ordinary conversion, so the name is what tells the two
// apart when they are registered.
NsProc* ns_pixel_proc_convert_for_intensity_mask_palette()
{
    static NsProc proc;
    return fill(&proc, "_ns_pixel_proc_convert_for_intensity_mask_palette", "Convert", nullptr, nullptr,
                kConvertParams, convertForPalette);
}

NsProc* ns_pixel_proc_flip()
{
    static NsProc proc;
    return fill(&proc, "_ns_pixel_proc_flip", "Vertical/Horizontal/Optical-Axis Flip", "1.0",
                "Flips the pixels of an image vertically, horizontally, or along the optical axis.", kFlipParams,
                flipPixels);
}

NsProc* ns_pixel_proc_resize()
{
    static NsProc proc;
    return fill(&proc, "_ns_pixel_proc_resize", "Resize", "1.0", nullptr, kResizeParams, resizePixels);
}
