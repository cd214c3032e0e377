// Collapses a stack of 8-, 12- or 16-bit luminance slices onto its three axis planes in one walk
// over the voxels, summing intensities for a mean. orthoProject unpacks the arguments, has choose
// and pick select a template instance, and runs project, which hands groups of slices to
// projectSlices and so to projectRows. The destination images are read as well as written, so they
// must hold starting values beforehand, such as 0 for a maximum or sum and the highest pixel value
// for a minimum. With z_indices the count and mean also continue from the values passed in, so
// several calls can build one result.
#define NS_MODULE "ns/src/image/nspixelproject"
#include <algorithm>
#include <cstring>
#include <vector>

#include "neuron/ns/src/image/nspixelprocs.h"
#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsprint.h"
#include "platform/dispatch.h"

namespace {

// The cast gives the variadic log call the exact type that %llu reads, whatever the width of
// nssize.
unsigned long long llu(nssize n)
{
    return static_cast<unsigned long long>(n);
}

// Keeps a null pointer from reaching a %s when the type has no name.
const nschar* typeText(NsPixelType type)
{
    const nschar* text = ns_pixel_type_to_string(type);
    return text ? text : "null";
}

// The arguments of one run, shared read-only by the worker threads; the images it points to are
// what they write. Strides are in bytes, so row addresses are computed on nsuint8 pointers before
// the cast to the pixel type. It owns nothing: region and zIndices must outlive the run.
struct Projection {
    const nsuint8* src;
    nssize srcRow, srcSlice;
    nsuint8* xy;
    nsuint8* zy;
    nsuint8* xz;
    nssize rowXy, rowZy, rowXz;
    const NsPixelRegion* region;
    const nssize* zIndices;
    nssize numZ;
    bool useSrcSize;
    NsProgress* progress;
};

// Rows [y0, y1) of one slice with typed rows: one pass over each source row
// updates its XY row, the slice's XZ row (xz) and one ZY element kept in a
// register. Destination columns and rows are relative to the region's origin,
// or absolute. Built also for AVX2 (whole-word maxima and minima, 16 pixels a
// step), chosen when the processor has it; the results are the same.
#if defined(__clang__)
#define NS_PROJECT_ROWS_CLONES // clang clones no function templates
#else
// The trailing comma belongs to the macro, so that the attribute list below stays well formed when
// the macro is empty.
#define NS_PROJECT_ROWS_CLONES target_clones("avx2", "default"),
#endif
// S is the stored source type and D the destination type. Returns the sum of the source values
// visited, whatever the projection type, since the mean is needed for maxima and minima too. The
// caller passes xz already shifted to the first column of the region, so xy, xz and row share the
// index x.
template <class S, class D, nsenum Type>
__attribute__((NS_PROJECT_ROWS_CLONES optimize("tree-vectorize", "vect-cost-model=dynamic"))) nsuint64
projectRows(const Projection& p, nssize z, bool absolute, nssize y0, nssize y1, D* xz)
{
    const NsPixelRegion& r = *p.region;
    // With a region starting at x = 10, z = 5, slice 7 goes to ZY column 2 and XY columns from 0
    // in relative mode, but to ZY column 7 and XY columns from 10 in absolute mode. Relative mode
    // needs z to be at least r.z.
    const nssize oz = absolute ? z : z - r.z;
    const nssize ox = absolute ? r.x : 0;
    nsuint64 sum = 0;
    for (nssize y = y0; y < y1; ++y) {
        const nssize oy = absolute ? y : y - r.y;
        // r.x is added after the cast, so it counts pixels, while the two strides before it count
        // bytes.
        const S* row = reinterpret_cast<const S*>(p.src + z * p.srcSlice + y * p.srcRow) + r.x;
        D* xy = reinterpret_cast<D*>(p.xy + oy * p.rowXy) + ox;
        D* zyAt = reinterpret_cast<D*>(p.zy + oy * p.rowZy) + oz;
        D zy = *zyAt;
        // Runs of at most 65536 pixels of at most 16 bits sum within 32 bits.
        for (nssize x0 = 0; x0 < r.width; x0 += 65536) {
            const nssize x1 = r.width - x0 < 65536 ? r.width : x0 + 65536;
            // The largest run total is 65536 * 65535 = 4294901760, just below 2^32. Staying in 32
            // bits keeps the inner loop narrow for the vectorizer; the 64-bit addition happens
            // once a run.
            nsuint32 runSum = 0;
            for (nssize x = x0; x < x1; ++x) {
                const S v = row[x];
                runSum += v;
                if constexpr (Type == NS_PIXEL_PROC_ORTHO_PROJECT_SUM) {
                    xy[x] += nsfloat(v);
                    xz[x] += nsfloat(v);
                    zy += nsfloat(v);
                } else if constexpr (Type == NS_PIXEL_PROC_ORTHO_PROJECT_MAX) {
                    xy[x] = D(v) > xy[x] ? D(v) : xy[x];
                    xz[x] = D(v) > xz[x] ? D(v) : xz[x];
                    zy = D(v) > zy ? D(v) : zy;
                } else {
                    xy[x] = D(v) < xy[x] ? D(v) : xy[x];
                    xz[x] = D(v) < xz[x] ? D(v) : xz[x];
                    zy = D(v) < zy ? D(v) : zy;
                }
            }
            sum += runSum;
        }
        *zyAt = zy;
    }
    return sum;
}

// Bands of rows projected in parallel. XY and ZY rows belong to one band
// each; a slice's XZ row gets the maximum (minimum) over the bands' own
// copies of it, which is what one pass over all rows gives. Sums project on
// one thread: float sums in another order would round differently.
template <class D, nsenum Type>
struct Bands {
    // Slices projected by one parallel loop.
    static constexpr nssize kGroup = 16;
    // group is how many slices project hands over at once. It stays 1 with a single band, where
    // grouping would gain nothing.
    nssize count = 1, width = 0, group = 1;
    std::vector<D> rows; // per slice of a group, per band: its XZ row
    std::vector<nsuint64> sums;

    explicit Bands(const Projection& p)
    {
        const NsPixelRegion& r = *p.region;
        if constexpr (Type != NS_PIXEL_PROC_ORTHO_PROJECT_SUM) {
            // A band holds at least 65536 pixels and 8 rows of the slice.
            const nssize workers = nssize(std::max(1, kv::dispatch::concurrency()));
            // A 1024 x 1024 region gives byWork = 16 and a row limit of 128, so 8 workers make 8
            // bands. A 200 x 200 region gives 0, which the outer max lifts to one band.
            const nssize byWork = r.width * r.height / 65536;
            count = std::max<nssize>(1, std::min({workers, byWork, r.height / 8}));
        }
        width = r.width;
        if (count > 1) {
            try {
                // The row of slice k and band b starts at (k * count + b) * width, so with 4 bands
                // slice 2, band 1 uses row 9.
                rows.resize(kGroup * count * width);
                sums.resize(count);
                // Set after both allocations, so that a failed one leaves group at 1, as the
                // single-band path expects.
                group = kGroup;
            } catch (...) {
                // Running out of memory costs speed and not the result: the projection goes on
                // with one band.
                count = 1;
            }
        }
    }
};

// Slices z[0], ..., z[count - 1] (slice k at z[k]); with bands, each worker
// takes its band of every slice of the group, then the XZ rows are merged.
template <class S, class D, nsenum Type>
nsuint64 projectSlices(const Projection& p, Bands<D, Type>& bands, const nssize* z, nssize count, bool absolute)
{
    const NsPixelRegion& r = *p.region;
    // Finds the XZ row of slice zk, at the region's first column. It applies the same relative or
    // absolute rule that projectRows uses for XY and ZY.
    auto xzRow = [&](nssize zk) {
        return reinterpret_cast<D*>(p.xz + (absolute ? zk : zk - r.z) * p.rowXz) + (absolute ? r.x : 0);
    };
    nsuint64 sum = 0;
    if (bands.count == 1) {
        for (nssize k = 0; k < count; ++k)
            sum += projectRows<S, D, Type>(p, z[k], absolute, r.y, r.y + r.height, xzRow(z[k]));
        return sum;
    }
    const nssize n = bands.count, w = bands.width;
    kv::dispatch::parallelForEvenly(n, [&](std::size_t b) {
        // The end of band b is the start of band b + 1, so the bands cover the rows without gap or
        // overlap. A height of 100 in 3 bands splits at 0, 33, 66 and 100.
        const nssize y0 = r.y + r.height * b / n, y1 = r.y + r.height * (b + 1) / n;
        nsuint64 bandSum = 0;
        for (nssize k = 0; k < count; ++k) {
            D* own = bands.rows.data() + (k * n + b) * w;
            // Each copy starts from the current XZ row, so no separate identity value is needed
            // for maximum or minimum. The shared row is only read inside the parallel loop and
            // changes after all bands have finished.
            std::memcpy(own, xzRow(z[k]), w * sizeof(D));
            bandSum += projectRows<S, D, Type>(p, z[k], absolute, y0, y1, own);
        }
        bands.sums[b] = bandSum;
    });
    // Merging may meet the starting values once per band, which is harmless because a maximum or
    // minimum is unchanged by repeats. A sum would count them again; Bands keeps sums at one band,
    // so they do not get here.
    for (nssize k = 0; k < count; ++k) {
        D* xz = xzRow(z[k]);
        for (nssize b = 0; b < n; ++b) {
            const D* own = bands.rows.data() + (k * n + b) * w;
            for (nssize x = 0; x < w; ++x) {
                if constexpr (Type == NS_PIXEL_PROC_ORTHO_PROJECT_MAX)
                    xz[x] = own[x] > xz[x] ? own[x] : xz[x];
                else
                    xz[x] = own[x] < xz[x] ? own[x] : xz[x];
            }
        }
    }
    for (nssize b = 0; b < n; ++b)
        sum += bands.sums[b];
    return sum;
}

template <class S, class D, nsenum Type>
bool project(const Projection& p, nsuint64* sum)
{
    *sum = 0;
    // Built once, so the scratch rows are allocated a single time and reused by every group.
    Bands<D, Type> bands(p);
    const nssize count = p.zIndices ? p.numZ : p.region->length;
    // Source-size placement takes effect only together with an index list; without one, output is
    // relative to the region.
    const bool absolute = p.zIndices && p.useSrcSize;
    // Holds kGroup entries, the largest value group can take.
    nssize z[Bands<D, Type>::kGroup];
    // The cancel is asked and the progress told for each slice, a group of
    // slices at a time.
    for (nssize k0 = 0; k0 < count; k0 += bands.group) {
        const nssize k1 = std::min(count, k0 + bands.group);
        for (nssize k = k0; k < k1; ++k) {
            // A cancel drops the slices gathered for the current group, while earlier groups are
            // already in the destination images.
            if (ns_progress_cancelled(p.progress))
                return false;
            // For 4 slices this reports 0, 25, 50 and 75; orthoProject reports 100 after the mean
            // is stored.
            ns_progress_update(p.progress, nsfloat(k) / nsfloat(count) * 100.0f);
            z[k - k0] = p.zIndices ? p.zIndices[k] : p.region->z + k;
        }
        *sum += projectSlices<S, D, Type>(p, bands, z, k1 - k0, absolute);
    }
    return true;
}

// A null ProjectFunc marks an unsupported combination.
typedef bool (*ProjectFunc)(const Projection&, nsuint64*);

// Maxima and minima keep the storage type of the source, and sums go to float; the other pairings
// give null.
template <class S>
ProjectFunc pick(nsenum type, bool toFloat)
{
    switch (type) {
    case NS_PIXEL_PROC_ORTHO_PROJECT_MAX: return toFloat ? nullptr : project<S, S, NS_PIXEL_PROC_ORTHO_PROJECT_MAX>;
    case NS_PIXEL_PROC_ORTHO_PROJECT_MIN: return toFloat ? nullptr : project<S, S, NS_PIXEL_PROC_ORTHO_PROJECT_MIN>;
    case NS_PIXEL_PROC_ORTHO_PROJECT_SUM:
        return toFloat ? project<S, nsfloat, NS_PIXEL_PROC_ORTHO_PROJECT_SUM> : nullptr;
    default: return nullptr;
    }
}

ProjectFunc choose(NsPixelType src, nsenum type, NsPixelType dest)
{
    // 12- and 16-bit pixels both use nsuint16 storage, so either may be the destination of the
    // other and values are carried over unscaled. An 8-bit source cannot go to a 16-bit
    // destination.
    const bool toFloat = dest == NS_PIXEL_LUM_F32;
    const bool words = dest == NS_PIXEL_LUM_U12 || dest == NS_PIXEL_LUM_U16;
    if (src == NS_PIXEL_LUM_U8 && (toFloat || dest == NS_PIXEL_LUM_U8))
        return pick<nsuint8>(type, toFloat);
    if ((src == NS_PIXEL_LUM_U12 || src == NS_PIXEL_LUM_U16) && (toFloat || words))
        return pick<nsuint16>(type, toFloat);
    return nullptr;
}

// Reads its arguments by position, so the offsets from v must match the order of kParams.
nserror orthoProject(NsClosure*, NsValue* v, nssize, NsValue*)
{
    const NsPixelType src_pixel_type = ns_value_get_pixel_type(v + 0);
    const auto* src_pixels = static_cast<const nsuint8*>(ns_value_get_const_pointer(v + 1));
    const nssize width = ns_value_get_size(v + 2), height = ns_value_get_size(v + 3);
    const nssize length = ns_value_get_size(v + 4), src_row_align = ns_value_get_size(v + 5);
    const nsenum project_type = ns_value_get_enum(v + 6);
    const NsPixelType dest_pixel_type = ns_value_get_pixel_type(v + 7);
    auto* xy = static_cast<nsuint8*>(ns_value_get_pointer(v + 8));
    const nssize alignXy = ns_value_get_size(v + 9);
    auto* zy = static_cast<nsuint8*>(ns_value_get_pointer(v + 10));
    const nssize alignZy = ns_value_get_size(v + 11);
    auto* xz = static_cast<nsuint8*>(ns_value_get_pointer(v + 12));
    const nssize alignXz = ns_value_get_size(v + 13);
    const NsPixelRegion* region = ns_value_get_pixel_region(v + 14);
    const nssize* z_indices = ns_value_get_size_ptr(v + 15);
    const nssize num_z_indices = ns_value_get_size(v + 16);
    nsdouble* average_intensity = ns_value_get_double_ptr(v + 17);
    nssize* num_pixels = ns_value_get_size_ptr(v + 18);
    const nsboolean use_src_size = ns_value_get_boolean(v + 19);
    auto* progress = static_cast<NsProgress*>(ns_value_get_pointer(v + 20));

    // Chosen before any pixel is touched, so an unsupported request leaves the images, count and
    // mean as they were.
    const ProjectFunc run = choose(src_pixel_type, project_type, dest_pixel_type);
    if (!run) {
        ns_warning(NS_WARNING_LEVEL_RECOVERABLE NS_PIXEL_PROC_LOCATION("ns/src/image/nspixels-orthoproject", 218)
                   " Pixel format '%s' ortho-project of type '%s' to pixel format '%s' not supported for procedure "
                   "'%s'.",
                   typeText(src_pixel_type), ns_pixel_proc_ortho_project_type_to_string(project_type),
                   typeText(dest_pixel_type), "_ns_pixel_proc_ortho_project");
        return ns_error_noimp();
    }
    // Backs the region when none is passed. It is declared at this level because p keeps a pointer
    // to the region until the run ends.
    NsPixelRegion scratch;
    region = ns_pixel_region_or_all(region, &scratch, width, height, length);
    ns_pixel_region_verify(region, width, height, length);
    const NsPixelRegion* r = region;
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 "ns/src/image/nspixels-orthoproject::__FUNCTION__( src_pixel_type=\"%s\", src_pixels=%p, "
                 "width=%llu, height=%llu, length=%llu, src_row_align=%llu, project_type=\"%s\", "
                 "dest_pixel_type=\"%s\", dest_pixels_xy=%p, dest_row_align_xy=%llu, dest_pixels_zy=%p, "
                 "dest_row_align_zy=%llu, dest_pixels_xz=%p, dest_row_align_xz=%llu, "
                 "region={x:%llu,y:%llu,z:%llu,width:%llu,height:%llu,length:%llu}, z_indices=%p, "
                 "num_z_indices=%llu, average_intensity=%p, num_pixels=%p, use_src_size=%d, progress=%p )",
                 typeText(src_pixel_type), static_cast<const void*>(src_pixels), llu(width), llu(height),
                 llu(length), llu(src_row_align), ns_pixel_proc_ortho_project_type_to_string(project_type),
                 typeText(dest_pixel_type), static_cast<void*>(xy), llu(alignXy), static_cast<void*>(zy),
                 llu(alignZy), static_cast<void*>(xz), llu(alignXz), llu(r->x), llu(r->y), llu(r->z), llu(r->width),
                 llu(r->height), llu(r->length), static_cast<const void*>(z_indices), llu(num_z_indices),
                 static_cast<void*>(average_intensity), static_cast<void*>(num_pixels), use_src_size,
                 static_cast<void*>(progress));
    const bool absolute = z_indices && use_src_size;
    // These size the destination rows: a 100 x 50 x 20 region needs XY 100 wide, ZY 20 wide and XZ
    // 100 wide, whereas absolute mode takes the widths from the full source.
    const nssize cols = absolute ? width : r->width, rows = absolute ? height : r->height;
    const nssize slices = absolute ? length : r->length;
    Projection p;
    p.src = src_pixels;
    p.srcRow = ns_pixel_buffer_row_size(src_pixel_type, width, src_row_align);
    // Slices must follow one another directly, with padding only at row ends.
    p.srcSlice = p.srcRow * height;
    p.xy = xy, p.zy = zy, p.xz = xz;
    p.rowXy = ns_pixel_buffer_row_size(dest_pixel_type, cols, alignXy);
    p.rowZy = ns_pixel_buffer_row_size(dest_pixel_type, slices, alignZy);
    p.rowXz = ns_pixel_buffer_row_size(dest_pixel_type, cols, alignXz);
    (void)rows;
    p.region = r;
    p.zIndices = z_indices;
    p.numZ = num_z_indices;
    p.useSrcSize = use_src_size;
    p.progress = progress;
    if (progress)
        ns_progress_set_title(progress, "Orthogonal Projections");
    ns_progress_update(progress, 0);
    nsuint64 sum = 0;
    // A cancelled run returns no error and leaves num_pixels and average_intensity untouched,
    // though the images may be partly updated.
    if (!run(p, &sum))
        return NS_NO_ERROR;
    if (!z_indices) {
        const nssize n = r->length * r->width * r->height;
        *num_pixels = n;
        *average_intensity = nsdouble(sum) / nsdouble(n);
    } else {
        // Extends a running mean weighted by pixel count: 100 earlier pixels of mean 10 and 300
        // new ones summing to 6000 give (1000 + 6000) / 400 = 17.5. The first call of a series
        // should pass a count of 0 and a finite mean. A slice listed twice counts twice.
        const nssize n = num_z_indices * r->width * r->height;
        const nssize c = *num_pixels;
        const nsdouble a = *average_intensity;
        *average_intensity = (nsdouble(c) * a + nsdouble(sum)) / nsdouble(c + n);
        *num_pixels = c + n;
    }
    ns_progress_update(progress, 100);
    return NS_NO_ERROR;
}

// The 21 entries follow the argument offsets in orthoProject, for example region at 14 and
// progress at 20. A change here needs the same change there and in the count given to NsProc.
const NsClosureParam kParams[] = {
    {"src_pixel_type", "NsPixelType"},  {"src_pixels", "nsconstpointer"}, {"width", "nssize"},
    {"height", "nssize"},               {"length", "nssize"},             {"src_row_align", "nssize"},
    {"project_type", "nsenum"},         {"dest_pixel_type", "NsPixelType"}, {"dest_pixels_xy", "nspointer"},
    {"dest_row_align_xy", "nssize"},    {"dest_pixels_zy", "nspointer"},  {"dest_row_align_zy", "nssize"},
    {"dest_pixels_xz", "nspointer"},    {"dest_row_align_xz", "nssize"},  {"region", "NsPixelRegion*"},
    {"z_indices", "nssize*"},           {"num_z_indices", "nssize"},      {"average_intensity", "nsdouble*"},
    {"num_pixels", "nssize*"},          {"use_src_size", "nsboolean"},    {"progress", "nspointer"},
};

} // namespace

const nschar* ns_pixel_proc_ortho_project_type_to_string(nsenum type)
{
    // Indexed by the NS_PIXEL_PROC_ORTHO_PROJECT_ values, so the order must follow that enum.
    static const nschar* const kNames[] = {"max", "min", "sum"};
    return type <= 2 ? kNames[type] : "unknown";
}

NsProc* ns_pixel_proc_ortho_project()
{
    // One static record is refilled and returned on each call, so callers share it and must not
    // free it.
    static NsProc proc;
    proc = NsProc{"_ns_pixel_proc_ortho_project",
                  "Orthogonal Projections",
                  "2.0",
                  "Projections of 3D image along the three planes defined by the coordinate axis'. "
                  "Forward(XY),Side(ZY),Top(XZ)",
                  kParams,
                  21,
                  {nullptr, "void"},
                  orthoProject};
    return &proc;
}
