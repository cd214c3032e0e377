// Edits images in place with four intensity procedures: gamma, brightness/contrast, dynamic range
// and noise. Each getter at the end fills an NsProc that ties a parameter list to one function,
// and that function reads its arguments from the NsValue array by position. It then refuses pixel
// types it can't handle, settles the region, logs the call and walks the region slice by slice,
// asking for cancellation before each slice. Gamma and brightness/contrast share one table-driven
// walk; dynamic range walks twice, to measure and then to write. A cancelled call returns
// NS_NO_ERROR and keeps the slices already changed.
#define NS_MODULE "ns/src/image/nspixelintensity"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "neuron/ns/src/image/nspixelprocs.h"
#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsstring.h"
#include "neuron/ns/src/std/nsthread.h"

namespace {

unsigned long long llu(nssize n)
{
    return static_cast<unsigned long long>(n);
}

// Keeps a null name away from the %s in the log formats.
const nschar* typeText(NsPixelType type)
{
    const nschar* text = ns_pixel_type_to_string(type);
    return text ? text : "null";
}

// The arguments every intensity procedure starts with.
struct Image {
    NsPixelType type;
    nsuint8* pixels;
    nssize width, height, length, row_align;
    // Byte distances worked out in imageOf: row from one row to the next, slice from one z plane
    // to the next.
    nssize row, slice;
};

// Reads slots 0 to 5, which mean the same in all four parameter lists below; the procedures read
// their own arguments from slot 6 on.
Image imageOf(const NsValue* params)
{
    Image im;
    im.type = ns_value_get_pixel_type(params + 0);
    im.pixels = static_cast<nsuint8*>(ns_value_get_pointer(params + 1));
    im.width = ns_value_get_size(params + 2);
    im.height = ns_value_get_size(params + 3);
    im.length = ns_value_get_size(params + 4);
    im.row_align = ns_value_get_size(params + 5);
    // Runs before the procedures have checked the type, so a value outside the enum must not reach
    // the row-size call. Its row and slice become 0, and the procedure's type test then turns the
    // call down before they are used.
    const bool known = im.type > NS_PIXEL_UNSUPPORTED && im.type < NS_PIXEL_NUM_TYPES;
    im.row = known ? ns_pixel_buffer_row_size(im.type, im.width, im.row_align) : 0;
    im.slice = im.row * im.height;
    return im;
}

bool oneOf(NsPixelType type, std::initializer_list<NsPixelType> types)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

// LUM_F32 is left out because the table walk uses the pixel value as an integer index. The array
// behind the list lives as long as the list itself, here until the program ends.
const std::initializer_list<NsPixelType> kAllButFloat = {
    NS_PIXEL_LUM_U1,           NS_PIXEL_LUM_U8,       NS_PIXEL_LUM_U12,          NS_PIXEL_LUM_U16,
    NS_PIXEL_LUM_ALPHA_U8_U8,  NS_PIXEL_RGB_U8_U8_U8, NS_PIXEL_RGBA_U8_U8_U8_U8, NS_PIXEL_BGR_U8_U8_U8,
    NS_PIXEL_BGRA_U8_U8_U8_U8,
};

// The six conversions and the six values of NS_REGION_ARGS must agree in order and number, since
// they are matched by position alone.
#define NS_REGION_FORMAT "region={x:%llu,y:%llu,z:%llu,width:%llu,height:%llu,length:%llu}"
#define NS_REGION_ARGS(r) llu(r->x), llu(r->y), llu(r->z), llu(r->width), llu(r->height), llu(r->length)

// ---- lookup-table walks ----

struct ChannelTable {
    NsPixelChannelReadUintFunc read;
    NsPixelChannelWriteUintFunc write;
    NsPixelLut lut;
};

// Computes entry i of a table of n entries. gammaEntry takes the gamma first and ignores the
// second number; brightnessContrastEntry takes brightness, then contrast.
typedef nsuint32 (*EntryFunc)(nssize i, nssize n, nsdouble a, nsdouble b);

// Scales i to 0..1, raises it to 1/gamma and scales back, adding 0.5 so that the cast rounds. With
// n = 256 and gamma 2, entry 64 becomes sqrt(64/255) * 255 = 127.75 and is stored as 128. For a
// positive gamma, 0 and n - 1 map to themselves.
nsuint32 gammaEntry(nssize i, nssize n, nsdouble gamma, nsdouble)
{
    const nsdouble last = nsdouble(n - 1);
    return nsuint32(std::pow(nsdouble(i) / last, 1.0 / gamma) * last + 0.5);
}

// Applies brightness first, then a contrast curve that is symmetric about the middle value. With
// both at 0 the exponent is 1 and each entry maps to itself.
nsuint32 brightnessContrastEntry(nssize i, nssize n, nsdouble b, nsdouble c)
{
    const nsdouble last = nsdouble(n - 1);
    nsdouble v = nsdouble(i) / last;
    // Negative brightness scales toward black, positive moves toward white: at b = 0.5 a v of 0
    // becomes 0.5 while 1 stays 1.
    v = b < 0 ? v * (1 + b) : (1 - v) * b + v;
    // The exponent is 0 at c = -1, where each value ends up mid-grey, 1 at c = 0, and grows
    // steeply toward c = 1. At c = 1 the formula would divide by zero, so 127 is used.
    const nsdouble p = c < 0 ? 1 + c : (c == 1 ? 127 : 1 / (1 - c));
    // Folds the upper half onto the lower so that one power serves both. For c = 0.5 the exponent
    // is 2: v = 0.25 gives r = 0.125 and v = 0.75 gives r = 0.875.
    nsdouble f = v > 0.5 ? 1 - v : v;
    // Brightness outside -1..1 can push v outside 0..1 and f below 0, where pow has no real result
    // for a fractional exponent.
    f = std::max(f, 0.0);
    const nsdouble k = std::pow(2 * f, p);
    const nsdouble r = v > 0.5 ? 1 - k * 0.5 : k * 0.5;
    return nsuint32(std::clamp(std::trunc(r * last + 0.5), 0.0, last));
}

nserror tableWalk(const Image& im, const NsPixelRegion* region, NsProgress* progress, EntryFunc entry, nsdouble a,
                  nsdouble b)
{
    NsPixelInfo info;
    ns_pixel_info(&info, im.type);
    ChannelTable tables[4];
    // Grows only after a table is complete, so the clean-up loops release exactly the tables that
    // exist.
    nssize count = 0;
    for (const NsPixelChannel* ch = info.first; ch; ch = ch->next) {
        // Alpha gets no table and is neither read nor written, so transparency stays as it was.
        if (ns_ascii_streq(ch->name, "alpha"))
            continue;
        ChannelTable& t = tables[count];
        t.read = ns_pixel_channel_reader_uint(im.type, ch->index);
        t.write = ns_pixel_channel_writer_uint(im.type, ch->index);
        // The failed table isn't counted yet, so just the earlier ones are freed. No pixel has
        // been touched at this point.
        if (ns_is_error(ns_pixel_lut_construct(&t.lut, ch))) {
            for (nssize k = 0; k < count; ++k)
                ns_pixel_lut_destruct(&tables[k].lut);
            return ns_error_nomem();
        }
        for (nssize i = 0; i < t.lut.size; ++i)
            t.lut.values[i] = entry(i, t.lut.size, a, b);
        ++count;
    }
    ns_progress_update(progress, 0);
    // Start of the region's first row. The x offset is left out because reader and writer take a
    // row start and a pixel index.
    nsuint8* start = im.pixels + im.slice * region->z + im.row * region->y;
    for (nssize z = 0; z < region->length; ++z) {
        // A break, not a return, so that the tables are still released; progress then goes to 100
        // as after a full run.
        if (ns_progress_cancelled(progress))
            break;
        ns_progress_update(progress, nsfloat(z) / nsfloat(region->length) * 100.0f);
        for (nssize y = 0; y < region->height; ++y) {
            nsuint8* row = start + z * im.slice + y * im.row;
            for (nssize x = region->x; x < region->x + region->width; ++x)
                for (nssize c = 0; c < count; ++c) {
                    const ChannelTable& t = tables[c];
                    const nsuint32 v = t.read(row, x);
                    // A stored value beyond the table takes the last entry: 5000 in a table of
                    // 4096 entries would otherwise read past the end.
                    t.write(row, x, t.lut.values[std::min<nssize>(v, t.lut.size - 1)]);
                }
        }
    }
    for (nssize k = 0; k < count; ++k)
        ns_pixel_lut_destruct(&tables[k].lut);
    ns_progress_update(progress, 100);
    return NS_NO_ERROR;
}

nserror gammaCorrect(NsClosure*, NsValue* params, nssize, NsValue*)
{
    const Image im = imageOf(params);
    const nsdouble gamma = ns_value_get_double(params + 6);
    // Has to live as long as region is used, because region may point to it after
    // ns_pixel_region_or_all.
    NsPixelRegion scratch;
    const NsPixelRegion* region = ns_value_get_pixel_region(params + 7);
    NsProgress* progress = ns_value_get_progress(params + 8);
    // Beyond this test the type is a known one, so the row and slice sizes in im can be used.
    if (!oneOf(im.type, kAllButFloat))
        return _ns_pixel_proc_unsupported(NS_PIXEL_PROC_LOCATION("ns/src/image/nspixels-gammacorrect", 193), im.type,
                                          "_ns_pixel_proc_gamma_correct");
    region = ns_pixel_region_or_all(region, &scratch, im.width, im.height, im.length);
    ns_pixel_region_verify(region, im.width, im.height, im.length);
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 "ns/src/image/nspixels-gammacorrect::__FUNCTION__( pixel_type=\"%s\", pixels=%p, width=%llu, "
                 "height=%llu, length=%llu, row_align=%llu, gamma=%f, " NS_REGION_FORMAT ", progress=%p )",
                 typeText(im.type), static_cast<void*>(im.pixels), llu(im.width), llu(im.height), llu(im.length),
                 llu(im.row_align), gamma, NS_REGION_ARGS(region), static_cast<void*>(progress));
    return tableWalk(im, region, progress, gammaEntry, gamma, 0);
}

nserror brightnessContrast(NsClosure*, NsValue* params, nssize, NsValue*)
{
    const Image im = imageOf(params);
    const nsdouble brightness = ns_value_get_double(params + 6), contrast = ns_value_get_double(params + 7);
    NsPixelRegion scratch;
    const NsPixelRegion* region = ns_value_get_pixel_region(params + 8);
    NsProgress* progress = ns_value_get_progress(params + 9);
    if (!oneOf(im.type, kAllButFloat))
        return _ns_pixel_proc_unsupported(NS_PIXEL_PROC_LOCATION("ns/src/image/nspixels-brightnesscontrast", 253),
                                          im.type, "_ns_pixel_proc_brightness_contrast");
    region = ns_pixel_region_or_all(region, &scratch, im.width, im.height, im.length);
    ns_pixel_region_verify(region, im.width, im.height, im.length);
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 "ns/src/image/nspixels-brightnesscontrast::__FUNCTION__( pixel_type=\"%s\", pixels=%p, width=%llu, "
                 "height=%llu, length=%llu, row_align=%llu, brightness=%f, contrast=%f, " NS_REGION_FORMAT
                 ", progress=%p )",
                 typeText(im.type), static_cast<void*>(im.pixels), llu(im.width), llu(im.height), llu(im.length),
                 llu(im.row_align), brightness, contrast, NS_REGION_ARGS(region), static_cast<void*>(progress));
    return tableWalk(im, region, progress, brightnessContrastEntry, brightness, contrast);
}

// ---- dynamic range ----

// Walks the region's luminance values; false when cancelled.
template <class Visit>
bool walk(const Image& im, const NsPixelRegion* region, NsProgress* progress, Visit visit)
{
    // The types dynamicRange lets through have luminance in channel 0. visit also gets row and x
    // so that it can write the pixel back; each pixel is read just before its visit, so writing in
    // place doesn't disturb those still to come.
    const NsPixelChannelReadFloatFunc read = ns_pixel_channel_reader_float(im.type, 0);
    nsuint8* start = im.pixels + im.slice * region->z + im.row * region->y;
    for (nssize z = 0; z < region->length; ++z) {
        if (ns_progress_cancelled(progress))
            return false;
        ns_progress_update(progress, nsfloat(z) / nsfloat(region->length) * 100.0f);
        for (nssize y = 0; y < region->height; ++y) {
            nsuint8* row = start + z * im.slice + y * im.row;
            for (nssize x = region->x; x < region->x + region->width; ++x)
                visit(row, x, read(row, x));
        }
    }
    return true;
}

// Stretches values linearly so that the region's smallest lands on channelMin and its largest on
// channelMax. The first walk finds both ends, the second rewrites the pixels; cancelling the first
// leaves the image unchanged.
nserror dynamicRange(NsClosure*, NsValue* params, nssize, NsValue*)
{
    const Image im = imageOf(params);
    const nsfloat channelMin = ns_value_get_float(params + 6), channelMax = ns_value_get_float(params + 7);
    NsPixelRegion scratch;
    const NsPixelRegion* region = ns_value_get_pixel_region(params + 8);
    NsProgress* progress = ns_value_get_progress(params + 9);
    if (!oneOf(im.type, {NS_PIXEL_LUM_U8, NS_PIXEL_LUM_U12, NS_PIXEL_LUM_U16, NS_PIXEL_LUM_F32}))
        return _ns_pixel_proc_unsupported(NS_PIXEL_PROC_LOCATION("ns/src/image/nspixels-dynamicrange", 308), im.type,
                                          "_ns_pixel_proc_dynamic_range");
    region = ns_pixel_region_or_all(region, &scratch, im.width, im.height, im.length);
    ns_pixel_region_verify(region, im.width, im.height, im.length);
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 "ns/src/image/nspixels-dynamicrange::__FUNCTION__( pixel_type=\"%s\", pixels=%p, width=%llu, "
                 "height=%llu, length=%llu, row_align=%llu, channel_min=%f, channel_max=%f, " NS_REGION_FORMAT
                 ", progress=%p )",
                 typeText(im.type), static_cast<void*>(im.pixels), llu(im.width), llu(im.height), llu(im.length),
                 llu(im.row_align), nsdouble(channelMin), nsdouble(channelMax), NS_REGION_ARGS(region),
                 static_cast<void*>(progress));
    if (progress)
        ns_progress_set_title(progress, "Dynamic Range");
    ns_progress_update(progress, 0);
    // A region with zero width or height isn't caught here, but its walk visits nothing and leaves
    // hi below lo, so it isn't written either.
    if (region->length == 0) {
        ns_progress_update(progress, 100);
        return NS_NO_ERROR;
    }
    // lo gets its start from the switch and must not start below the largest pixel of the type, or
    // the minimum found could be too low.
    nsfloat lo, hi = 0;
    switch (im.type) {
    case NS_PIXEL_LUM_U8: lo = 255; break;
    case NS_PIXEL_LUM_F32: lo = FLT_MAX; break;
    default: lo = 65535; break;
    }
    if (!walk(im, region, progress, [&](nsuint8*, nssize, nsfloat v) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }))
        return NS_NO_ERROR;
    // One value throughout has no range to stretch: the region stays as it is.
    if (hi > lo) {
        // For lo = 50, hi = 100 and a target of 0 to 200, scale is 4 and offset -200; a pixel of
        // 75 gives 100.5 with the rounding half and is stored as 100. The test on hi and lo also
        // keeps the divisor from being zero.
        const nsfloat scale = (channelMax - channelMin) / (hi - lo);
        const nsfloat offset = channelMin - lo * scale;
        const NsPixelChannelWriteFloatFunc write = ns_pixel_channel_writer_float(im.type, 0);
        const nsfloat top = im.type == NS_PIXEL_LUM_U8 ? 255.0f : 65535.0f;
        const bool integer = im.type != NS_PIXEL_LUM_F32;
        ns_progress_update(progress, 0);
        if (!walk(im, region, progress, [&](nsuint8* row, nssize x, nsfloat v) {
                nsfloat out = v * scale + offset + 0.5f;
                if (integer) // beyond the type's range the value saturates
                    out = std::clamp(std::trunc(out), 0.0f, top);
                write(row, x, out);
            }))
            return NS_NO_ERROR;
    }
    ns_progress_update(progress, 100);
    return NS_NO_ERROR;
}

// ---- noise ----

nserror noise(NsClosure*, NsValue* params, nssize, NsValue*)
{
    // average is the caller's figure for the mean intensity. It serves the ratio alone and has no
    // effect on the pixels.
    const Image im = imageOf(params);
    const nsdouble level = ns_value_get_double(params + 6);
    const nssize iterations = ns_value_get_size(params + 7);
    const nsdouble average = ns_value_get_double(params + 8);
    nsdouble* ratio = ns_value_get_double_ptr(params + 9);
    NsPixelRegion scratch;
    const NsPixelRegion* region = ns_value_get_pixel_region(params + 10);
    NsProgress* progress = ns_value_get_progress(params + 11);
    if (!oneOf(im.type, {NS_PIXEL_LUM_U1, NS_PIXEL_LUM_U8, NS_PIXEL_LUM_U12, NS_PIXEL_LUM_U16,
                         NS_PIXEL_LUM_ALPHA_U8_U8}))
        return _ns_pixel_proc_unsupported(NS_PIXEL_PROC_LOCATION("ns/src/image/nspixels-noise", 320), im.type,
                                          "_ns_pixel_proc_noise");
    const nsint n = nsint(iterations);
    if (n < 1)
        return ns_error_inval(); // no noise is defined without a sum to make it
    region = ns_pixel_region_or_all(region, &scratch, im.width, im.height, im.length);
    ns_pixel_region_verify(region, im.width, im.height, im.length);
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 "ns/src/image/nspixels-noise::__FUNCTION__( pixel_type=\"%s\", pixels=%p, width=%llu, height=%llu, "
                 "length=%llu, row_align=%llu, level=%f, iterations=%llu, average_intensity=%f, "
                 "signal_to_noise_ratio=%p, " NS_REGION_FORMAT ", progress=%p )",
                 typeText(im.type), static_cast<void*>(im.pixels), llu(im.width), llu(im.height), llu(im.length),
                 llu(im.row_align), level, llu(iterations), average, static_cast<void*>(ratio),
                 NS_REGION_ARGS(region), static_cast<void*>(progress));
    if (progress)
        ns_progress_set_title(progress, "Noise");
    ns_progress_update(progress, 0);
    NsPixelInfo info;
    ns_pixel_info(&info, im.type);
    const nsdouble top = std::pow(2.0, nsdouble(info.channels[0].bits)) - 1;
    // The sum of n uniform draws from 0..1 has mean n / 2 and variance n / 12, so subtracting mean
    // and multiplying by spread gives a standard deviation of 1. For n = 12, mean is 6 and spread
    // is 1.
    const nsdouble mean = nsdouble(n) / 2, spread = std::sqrt(12.0 / nsdouble(n));
    const NsPixelChannelReadUintFunc read = ns_pixel_channel_reader_uint(im.type, 0);
    const NsPixelChannelWriteUintFunc write = ns_pixel_channel_writer_uint(im.type, 0);
    nsdouble signal = 0, power = 0;
    nsuint8* start = im.pixels + im.slice * region->z + im.row * region->y;
    for (nssize z = 0; z < region->length; ++z) {
        if (ns_progress_cancelled(progress))
            break;
        ns_progress_update(progress, nsfloat(z) / nsfloat(region->length) * 100.0f);
        for (nssize y = 0; y < region->height; ++y) {
            nsuint8* row = start + z * im.slice + y * im.row;
            for (nssize x = region->x; x < region->x + region->width; ++x) {
                const nsdouble v = read(row, x);
                nsdouble sum = 0;
                for (nsint k = 0; k < n; ++k)
                    sum += ns_randf();
                // Dividing by 3 makes level the size of a three-sigma deviation: level 30 gives a
                // standard deviation of about 10.
                nsdouble e = (sum - mean) * spread * level / 3;
                // Trims the noise rather than the result, so that power counts what was really
                // added. For v = 250, e = 10 and top = 255, e becomes 5 and adds 25 to power, not
                // 100.
                if (v + e < 0)
                    e = -v;
                if (v + e > top)
                    e = top - v;
                signal += (v - average) * (v - average);
                power += e * e;
                write(row, x, nsuint32(v + e + 0.5));
            }
        }
    }
    // Ratio in decibels: a signal sum 100 times the noise sum gives 20. After a cancel the sums
    // hold just the slices done.
    if (ratio)
        *ratio = 10 * std::log10(signal / power);
    ns_progress_update(progress, 100);
    return NS_NO_ERROR;
}

// The position in these lists is the slot number the procedures read, so a list and its function
// have to change together.
const NsClosureParam kGammaParams[] = {
    {"pixel_type", "NsPixelType"}, {"pixels", "nspointer"}, {"width", "nssize"}, {"height", "nssize"},
    {"length", "nssize"},          {"row_align", "nssize"}, {"gamma", "nsdouble"}, {"region", "NsPixelRegion*"},
    {"progress", "NsProgress*"},
};
const NsClosureParam kBrightnessContrastParams[] = {
    {"pixel_type", "NsPixelType"}, {"pixels", "nspointer"},        {"width", "nssize"},
    {"height", "nssize"},          {"length", "nssize"},           {"row_align", "nssize"},
    {"brightness", "nsdouble"},    {"contrast", "nsdouble"},       {"region", "NsPixelRegion*"},
    {"progress", "NsProgress*"},
};
const NsClosureParam kDynamicRangeParams[] = {
    {"pixel_type", "NsPixelType"}, {"pixels", "nspointer"},        {"width", "nssize"},
    {"height", "nssize"},          {"length", "nssize"},           {"row_align", "nssize"},
    {"channel_min", "nsfloat"},    {"channel_max", "nsfloat"},     {"region", "NsPixelRegion*"},
    {"progress", "NsProgress*"},
};
const NsClosureParam kNoiseParams[] = {
    {"pixel_type", "NsPixelType"},         {"pixels", "nspointer"},
    {"width", "nssize"},                   {"height", "nssize"},
    {"length", "nssize"},                  {"row_align", "nssize"},
    {"level", "nsdouble"},                 {"iterations", "nssize"},
    {"average_intensity", "nsdouble"},     {"signal_to_noise_ratio", "nsdouble*"},
    {"region", "NsPixelRegion*"},          {"progress", "NsProgress*"},
};

// N is deduced from the array, so the stored parameter count follows the list by itself.
template <nssize N>
NsProc* fill(NsProc* proc, const nschar* name, const nschar* title, const nschar* help,
             const NsClosureParam (&params)[N], NsClosureFunc func)
{
    *proc = NsProc{name, title, "1.0", help, params, N, {nullptr, "void"}, func};
    return proc;
}

} // namespace

NsProc* ns_pixel_proc_gamma_correct()
{
    // Static, so the returned pointer stays valid; each call refills the same object with the same
    // values.
    static NsProc proc;
    return fill(&proc, "_ns_pixel_proc_gamma_correct", "Gamma Correction", nullptr, kGammaParams, gammaCorrect);
}

NsProc* ns_pixel_proc_brightness_contrast()
{
    static NsProc proc;
    return fill(&proc, "_ns_pixel_proc_brightness_contrast", "Brightness/Contrast", nullptr,
                kBrightnessContrastParams, brightnessContrast);
}

NsProc* ns_pixel_proc_dynamic_range()
{
    static NsProc proc;
    return fill(&proc, "_ns_pixel_proc_dynamic_range", "Dynamic Range",
                "Increase or decrease the dynamic range of an image.", kDynamicRangeParams, dynamicRange);
}

NsProc* ns_pixel_proc_noise()
{
    static NsProc proc;
    return fill(&proc, "_ns_pixel_proc_noise", "Noise", nullptr, kNoiseParams, noise);
}
