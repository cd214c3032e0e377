// Gathers the surface voxels of an image volume as splats, draws them with OpenGL and finds the
// one a ray meets first. A build empties the set, collects splats in a private list, sorts them by
// z, y and x and swaps the three arrays in under the set's mutex, so a cancelled build leaves an
// empty set. Drawing takes the array sorted along the axis nearest the line of sight and walks it
// from whichever end is farther away. Picking works on the z-sorted array, through a grid once the
// set is large. The grid and the vertex arrays are made on first use and dropped at each swap,
// because both are derived from the sorted arrays.
#define NS_MODULE "ns/src/image/nssplats"
#include "neuron/ns/src/image/nssplats.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "neuron/ns/src/gui/nsrender3d.h"
#include "neuron/ns/src/model/nsrayburst.h"
#include "neuron/ns/src/std/nsprint.h"
#include "platform/dispatch.h"

namespace {

// ---- The set's arrays, made aside and swapped in ---------------------------------------------

struct Arrays {
    // Three full copies of the same records, each its own malloc block, so that drawing can read
    // whichever order it needs straight through memory.
    NsSplat* by_z = nullptr;
    NsSplat* by_y = nullptr;
    NsSplat* by_x = nullptr;
    nssize count = 0;
};

// Null members are harmless to free, so a half-allocated group can be passed in. Resetting the
// struct makes a second call do nothing.
void freeArrays(Arrays& a)
{
    std::free(a.by_z);
    std::free(a.by_y);
    std::free(a.by_x);
    a = Arrays{};
}

// Puts the new arrays into the set under its lock and frees the old ones
// after the lock is let go, so a view drawing meanwhile waits only for the swap.
void freeRayIndex(NsSplatsRayIndex* index);
// Declared ahead because swapIn needs it here, while the struct it deletes is defined only further
// down and delete needs the complete type.
void freeDrawCache(NsSplatsDrawCache* cache);

// Takes ownership of the arrays in fresh and leaves it empty, so the caller must not free them
// afterwards. Passing an empty group is how the set is cleared.
void swapIn(NsSplats* s, Arrays& fresh, nsdouble threshold)
{
    Arrays old;
    ns_mutex_lock(&s->mutex);
    old.by_z = s->by_z, old.by_y = s->by_y, old.by_x = s->by_x;
    s->by_z = fresh.by_z, s->by_y = fresh.by_y, s->by_x = fresh.by_x;
    s->count = fresh.count;
    s->threshold = threshold;
    // Builds keep only voxels inside the volume, so no splat has z = -1: with this value nothing
    // is highlighted and nothing is clipped.
    s->slice = -1;
    // The ray index stores positions in the old by_z and the draw cache holds vertices of the old
    // splats. Either one would be stale, or point past the end, if it outlived the swap.
    NsSplatsRayIndex* index = s->ray_index;
    s->ray_index = nullptr;
    NsSplatsDrawCache* drawn = s->draw_cache;
    s->draw_cache = nullptr;
    ns_mutex_unlock(&s->mutex);
    fresh = Arrays{};
    freeArrays(old);
    freeRayIndex(index);
    freeDrawCache(drawn);
}

// ---- Volume access ---------------------------------------------------------------------------

struct Volume {
    const nsuint8* pixels = nullptr;
    bool wide = false;  // 16-bit (or 12-bit) voxels, else 8-bit
    // Strides in bytes, to match the byte pointer above.
    nssize row = 0, slice = 0;
    nsint w = 0, h = 0, l = 0;

    // Does no bounds check, so callers ask inside() first. The cast comes after the byte offsets
    // are added: x = 5 then lies 5 bytes into an 8-bit row, or 10 bytes into a 16-bit one.
    nsuint32 at(nsint x, nsint y, nsint z) const
    {
        const nsuint8* p = pixels + nssize(z) * slice + nssize(y) * row;
        return wide ? reinterpret_cast<const nsuint16*>(p)[x] : p[x];
    }
    bool inside(nsint x, nsint y, nsint z) const
    {
        return x >= 0 && y >= 0 && z >= 0 && x < w && y < h && z < l;
    }
};

// An optional 2-D image. It stays unbound when there is no image or no pixels, and make() combines
// projections only when all three are bound.
struct Projection {
    NsVoxelAccess va{};
    bool bound = false;

    void bind(const NsImage* image)
    {
        if (!image || !ns_image_pixels(image))
            return;
        ns_voxel_access_init(&va, image);
        bound = va.get != nullptr;
    }
    // A position outside the image reads 0, so a projection smaller than the volume pulls an
    // average down and forces a minimum to 0.
    nsuint32 at(nsint x, nsint y) const
    {
        if (x < 0 || y < 0 || x >= va.width || y >= va.height)
            return 0;
        return va.get(&va, x, y, 0);
    }
};

// What the steps of one build share. During a threshold build several planes read it at once, so
// it must not change after the planes are started. The include callback is reached from those same
// workers and has to bear concurrent calls.
struct Build {
    explicit Build(NsSplats* s) : splats(s) {}
    NsSplats* splats;
    Volume vol;
    NsVoxelAccess va{};
    Projection xy, zy, xz;
    nsint combine = NS_SPLATS_COMBINE_NONE;
    bool all = false;
    nsuint32 threshold = 0;            // threshold builds
    const NsVoxelTable* table = nullptr;  // builds from voxels
    // Converted once per possible value, so that making a splat costs a table lookup instead of a
    // conversion.
    std::vector<nsuint8> to_u8;        // every value of the volume in 8-bit units

    // Whether a voxel belongs to the drawn body: listed in the table, or else at or above the
    // threshold. Positions outside the volume do not belong, so a body cut off by the edge of the
    // volume gets a surface there.
    bool member(nsint x, nsint y, nsint z) const
    {
        if (!vol.inside(x, y, z))
            return false;
        if (table) {
            const NsPoint3s p{nsint16(x), nsint16(y), nsint16(z)};
            return ns_voxel_table_find(table, &p) != nullptr;
        }
        return vol.at(x, y, z) >= threshold;
    }

    // Whether the voxel at p (one that passed) is on the surface, and its colour.
    bool surface(nsint x, nsint y, nsint z, nsint16* color) const
    {
        if (all)
            return true;
        // The callback can force a voxel in and give it a palette colour, even deep inside the
        // body. Only when it declines do the neighbours decide.
        if (splats->include) {
            const NsPoint3i p{x, y, z};
            if (splats->include(splats->include_data, &p, color))
                return true;
        }
        // One neighbour outside the body is enough, so the loop ends early on the surface; a
        // buried voxel costs all eight lookups.
        for (int i = 0; i < 8; ++i) {
            const NsVoxelOffset& o = ns_voxel_offsets8[i];
            if (!member(x + o.dx, y + o.dy, z + o.dz))
                return true;
        }
        return false;
    }

    // v is the voxel's raw value. It sets the intensity only when no projections are combined; the
    // normal comes from the neighbours in either case.
    NsSplat make(nsint x, nsint y, nsint z, nsuint32 v, nsint16 color) const
    {
        NsSplat s{};
        s.x = x, s.y = y, s.z = z;
        s.color = color;
        if (combine != NS_SPLATS_COMBINE_NONE && xy.bound && zy.bound && xz.bound) {
            // The second projection is read with z as its column. The third has z running upwards
            // from its bottom row: with a height of 100, z = 0 reads row 99 and z = 99 reads row
            // 0.
            const nsuint32 a = xy.at(x, y), b = zy.at(z, y), c = xz.at(x, xz.va.height - 1 - z);
            nsuint32 r = 0;
            switch (combine) {
            case NS_SPLATS_COMBINE_AVERAGE: r = (a + b + c) / 3; break;
            case NS_SPLATS_COMBINE_MAX: r = std::max({a, b, c}); break;
            default: r = std::min({a, b, c}); break;
            }
            // Projection values are not rescaled to 8 bits, so a larger one is capped here instead
            // of wrapping round in the cast.
            s.intensity = nsuint8(std::min<nsuint32>(r, 255));
        } else {
            // In a build from voxels v comes from the table's stored value and may lie beyond the
            // volume's range, which then counts as full intensity.
            s.intensity = v < to_u8.size() ? to_u8[v] : 255;
        }
        // Signed, so that the differences below may go negative. Neighbours outside the volume
        // count as 0, which makes the edge of the volume act like a dark border.
        nsint64 c[8];
        for (int i = 0; i < 8; ++i) {
            const NsVoxelOffset& o = ns_voxel_offsets8[i];
            c[i] = vol.inside(x + o.dx, y + o.dy, z + o.dz) ? vol.at(x + o.dx, y + o.dy, z + o.dz) : 0;
        }
        // Each component sets four neighbours against the other four, so the signs depend on the
        // order of ns_voxel_offsets8. gx is even entries less odd ones, while gy and gz are the
        // entries with index bit 1 or 2 set less those without; that is why only x gets an extra
        // minus sign when packed.
        const double gx = double(c[0] - c[1] + c[2] - c[3] + c[4] - c[5] + c[6] - c[7]);
        const double gy = double((c[2] + c[3] + c[6] + c[7]) - (c[0] + c[1] + c[4] + c[5]));
        const double gz = double((c[4] + c[5] + c[6] + c[7]) - (c[0] + c[1] + c[2] + c[3]));
        const double m = std::sqrt(gx * gx + gy * gy + gz * gz);
        // Equal neighbours give no gradient and m would be a zero divisor, so flat spots get a
        // fixed normal along negative z.
        if (m < 1) {
            s.nx = 0, s.ny = 0, s.nz = -127;
        } else {
            s.nx = nsint8(-nsint(-127.5 * gx / m + 0.5));
            s.ny = nsint8(nsint(-127.5 * gy / m + 0.5));
            s.nz = nsint8(nsint(-127.5 * gz / m + 0.5));
        }
        return s;
    }
};

template <class T>
bool anyAtLeast(const T* row, nsint n, nsuint32 t)
{
    // The maximum of a run, which the compiler turns into vector code.
    T m = 0;
    for (nsint i = 0; i < n; ++i)
        m = std::max(m, row[i]);
    // Lets thresholdPlane pass over a whole run of dark voxels with a single comparison.
    return m >= t;
}

// The splats of one plane of a threshold build, in the visitor's order.
template <class T>
void thresholdPlane(const Build& b, nsint z, nsint x1, nsint x2, nsint y1, nsint y2, std::vector<NsSplat>& out)
{
    // Rows are screened in runs of 64. A box from x = 10 to 150 gives runs starting at 10, 74 and
    // 138, the last one 13 voxels long because both ends of the box are included.
    constexpr nsint kRun = 64;
    for (nsint y = y1; y <= y2; ++y) {
        const T* row = reinterpret_cast<const T*>(b.vol.pixels + nssize(z) * b.vol.slice + nssize(y) * b.vol.row);
        for (nsint x0 = x1; x0 <= x2; x0 += kRun) {
            const nsint n = std::min(kRun, x2 - x0 + 1);
            if (!anyAtLeast(row + x0, n, b.threshold))
                continue;
            for (nsint x = x0; x < x0 + n; ++x) {
                const nsuint32 v = row[x];
                if (v < b.threshold)
                    continue;
                // -1 means no palette colour. It stays so unless the include callback sets one,
                // and the splat is then drawn in the caller's colour.
                nsint16 color = -1;
                if (b.surface(x, y, z, &color))
                    out.push_back(b.make(x, y, z, v, color));
            }
        }
    }
}

// Sorts by one key, equal keys in the reverse of their order in the source,
// as a bucket sort that puts each record at the head of its bucket's list
// and then walks the buckets in ascending order does.
template <class Key>
void bucketSort(const NsSplat* src, NsSplat* dst, nssize n, nsint keys, Key key)
{
    // One slot more than there are keys: counting at key + 1 makes the running sum leave in end[k]
    // the number of records with a smaller key. Keys must lie from 0 to keys - 1.
    std::vector<nssize> end(nssize(std::max(keys, 1)) + 1, 0);
    for (nssize i = 0; i < n; ++i)
        ++end[nssize(key(src[i])) + 1];
    for (nssize k = 1; k < end.size(); ++k)
        end[k] += end[k - 1];
    // end[k] is where bucket k starts; walk each bucket from its far end.
    std::vector<nssize> next(end.begin() + 1, end.end());
    // With keys 2, 0, 2 the buckets end at 1, 1 and 3. The first record goes to place 2, the
    // second to place 0 and the third to place 1, so the two records with key 2 come out in
    // reverse.
    for (nssize i = 0; i < n; ++i)
        dst[--next[nssize(key(src[i]))]] = src[i];
}

// Sorts the splats three ways into the arrays; false without memory.
bool finish(const std::vector<NsSplat>& visited, const Build& b, Arrays& out)
{
    const nssize n = visited.size();
    // Room for at least one record, because malloc(0) may return null and an empty result would
    // then look like a lack of memory.
    const nssize bytes = std::max<nssize>(n, 1) * sizeof(NsSplat);
    out.by_z = static_cast<NsSplat*>(std::malloc(bytes));
    out.by_y = static_cast<NsSplat*>(std::malloc(bytes));
    out.by_x = static_cast<NsSplat*>(std::malloc(bytes));
    // All three or none: freeArrays releases whichever succeeded and the set is not touched.
    if (!out.by_z || !out.by_y || !out.by_x) {
        freeArrays(out);
        return false;
    }
    // Each sort starts from the result of the one before, so ties follow the earlier keys. Since
    // ties are reversed, z descends within one y in by_y, and y descends within one x in by_x.
    bucketSort(visited.data(), out.by_z, n, b.vol.l, [](const NsSplat& s) { return s.z; });
    bucketSort(out.by_z, out.by_y, n, b.vol.h, [](const NsSplat& s) { return s.y; });
    bucketSort(out.by_y, out.by_x, n, b.vol.w, [](const NsSplat& s) { return s.x; });
    out.count = n;
    return true;
}

// On false the callers return without an error and with the set already emptied.
bool bindVolume(Build& b, const NsImage* volume)
{
    ns_voxel_access_init(&b.va, volume);
    if (!b.va.get || !b.va.pixels)
        return false;
    b.vol.pixels = b.va.pixels;
    // Pixel types other than 8-bit are read as two bytes per voxel.
    b.vol.wide = b.va.pixel_type != NS_PIXEL_LUM_U8;
    b.vol.row = b.va.row_size;
    b.vol.slice = b.va.slice_size;
    b.vol.w = b.va.width, b.vol.h = b.va.height, b.vol.l = b.va.length;
    // The largest value needs an entry too: a max_value of 4095 makes 4096 entries.
    b.to_u8.resize(nssize(b.va.max_value) + 1);
    for (nssize v = 0; v < b.to_u8.size(); ++v)
        b.to_u8[v] = ns_voxel_value_to_u8(&b.va, nsuint32(v));
    return true;
}

// The box of a build: the region within the volume, or the whole volume.
void buildBox(const Build& b, const NsCubei* region, nsint box[6])
{
    // Both ends are included, so a volume 100 wide spans 0 to 99. A region that misses the volume
    // leaves a lower end above its upper end, and the loops over the box then run zero times.
    box[0] = 0, box[1] = 0, box[2] = 0, box[3] = b.vol.w - 1, box[4] = b.vol.h - 1, box[5] = b.vol.l - 1;
    if (region) {
        box[0] = std::max<nsint>(box[0], region->c1.x), box[3] = std::min<nsint>(box[3], region->c2.x);
        box[1] = std::max<nsint>(box[1], region->c1.y), box[4] = std::min<nsint>(box[4], region->c2.y);
        box[2] = std::max<nsint>(box[2], region->c1.z), box[5] = std::min<nsint>(box[5], region->c2.z);
    }
}

// Runs before anything can fail, so that no early return of a build leaves splats of the former
// volume on show.
void resetSet(NsSplats* s, const NsImage* volume, const NsCubei* region, nsint combine, nsboolean all)
{
    Arrays none;
    swapIn(s, none, 0);
    if (region)
        s->region = *region;
    s->combine = combine;
    s->all_voxels = all;
    s->width = volume ? nsint(ns_image_width(volume)) : 0;
    s->height = volume ? nsint(ns_image_height(volume)) : 0;
    s->length = volume ? nsint(ns_image_length(volume)) : 0;
}

// Collects into a local list and touches the set only in the final swap. A cancelled build also
// returns NS_NO_ERROR, so a caller can't tell it from an empty result by the error value.
nserror create(NsSplats* s, Build& b, const NsCubei* region, nsdouble threshold, NsProgress* progress)
{
    std::vector<NsSplat> visited;
    bool cancelled = false;
    try {
        if (b.table) {
            for (nssize k = 0; k < b.table->num_buckets && !cancelled; ++k) {
                for (const NsVoxel* v = b.table->buckets[k]; v; v = v->next) {
                    const nsint x = v->position.x, y = v->position.y, z = v->position.z;
                    // The table may hold positions the volume doesn't cover, and reading those
                    // would run past the pixels.
                    if (!b.vol.inside(x, y, z))
                        continue;
                    nsint16 color = -1;
                    // The stored value is cut to a whole number to look up the intensity. Negative
                    // values become 0 first, because converting a negative float to an unsigned
                    // type is undefined.
                    if (b.surface(x, y, z, &color))
                        visited.push_back(b.make(x, y, z, nsuint32(std::max(0.0f, std::floor(v->value))), color));
                }
                // Asked once per bucket, so a cancel takes effect after the chain being walked.
                cancelled = ns_progress_cancelled(progress);
            }
        } else {
            nsint box[6];
            buildBox(b, region, box);
            const nsint planes = std::max(0, box[5] - box[2] + 1);
            // Planes are made in parallel, a chunk at a time; between chunks
            // the build reports its progress and asks whether to stop.
            constexpr nsint kChunk = 32;
            // One list per plane of a chunk, so that no two workers append to the same vector. The
            // lists are emptied and used again for the next chunk, which keeps their memory.
            std::vector<std::vector<NsSplat>> per(kChunk);
            if (progress)
                ns_progress_update(progress, 0);
            // With 70 planes the chunks hold 32, 32 and 6 planes, and the progress goes to about
            // 46, 91 and 100 percent.
            for (nsint z0 = 0; z0 < planes && !cancelled; z0 += kChunk) {
                const nsint n = std::min(kChunk, planes - z0);
                kv::dispatch::parallelFor(nssize(n), [&](std::size_t i) {
                    per[i].clear();
                    const nsint z = box[2] + z0 + nsint(i);
                    if (b.vol.wide)
                        thresholdPlane<nsuint16>(b, z, box[0], box[3], box[1], box[4], per[i]);
                    else
                        thresholdPlane<nsuint8>(b, z, box[0], box[3], box[1], box[4], per[i]);
                });
                // Appended in plane order, whichever worker was done first, so the same input
                // gives the same order of splats. This relies on parallelFor returning only when
                // the whole chunk is finished.
                for (nsint i = 0; i < n; ++i)
                    visited.insert(visited.end(), per[i].begin(), per[i].end());
                if (progress) {
                    cancelled = ns_progress_cancelled(progress);
                    ns_progress_update(progress, nsfloat(z0 + n) / nsfloat(planes) * 100.0f);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return ns_error_nomem();
    }
    // Asked once more so that a cancel arriving after the last check in the loops still counts.
    if (cancelled || ns_progress_cancelled(progress))
        return NS_NO_ERROR;  // the set stays empty
    Arrays fresh;
    if (!finish(visited, b, fresh))
        return ns_error_nomem();
    swapIn(s, fresh, threshold);
    return NS_NO_ERROR;
}

void bindProjections(Build& b, const NsImage* xy, const NsImage* zy, const NsImage* xz)
{
    b.xy.bind(xy);
    b.zy.bind(zy);
    b.xz.bind(xz);
}

// Does nothing without a progress object. A build from voxels has no threshold and passes 0.
void setTitle(NsProgress* progress, nsulonglong threshold)
{
    if (!progress)
        return;
    nschar title[128];
    std::snprintf(title, sizeof title, "Creating Volume Rendering at a threshold of %llu...", threshold);
    ns_progress_set_title(progress, title);
}

} // namespace

// ---- Life ---------------------------------------------------------------------------------------

void ns_splats_construct(NsSplats* s)
{
    // Has to run before any other call on the set: each build and clear frees what these pointers
    // hold, so they must start as null.
    s->by_z = s->by_y = s->by_x = nullptr;
    s->ray_index = nullptr;
    s->draw_cache = nullptr;
    s->count = 0;
    s->threshold = 0;
    s->combine = NS_SPLATS_COMBINE_NONE;
    s->all_voxels = NS_FALSE;
    ns_cubei_zero(&s->region);
    s->width = s->height = s->length = 0;
    s->include = nullptr;
    s->include_data = nullptr;
    for (int i = 0; i < 14; ++i) {
        // The low byte is red: 0x0000FF becomes 1, 0, 0. The fourth component stays 0 because
        // drawing works out the alpha of each splat for itself.
        const nsuint32 c = paletteColor(i);
        s->palette[i][0] = (c & 0xFF) / 255.0f;
        s->palette[i][1] = ((c >> 8) & 0xFF) / 255.0f;
        s->palette[i][2] = ((c >> 16) & 0xFF) / 255.0f;
        s->palette[i][3] = 0.0f;
    }
    s->slice = -1;
    ns_mutex_construct(&s->mutex);
    ns_mutex_create(&s->mutex);
}

// Drops the splats, the threshold, the slice and the size. The palette, the include callback and
// the region stay for the next build.
void ns_splats_clear(NsSplats* s)
{
    Arrays none;
    swapIn(s, none, 0);
    s->width = s->height = s->length = 0;
}

// The mutex goes last because clearing still locks it. No other thread may be using the set by
// now.
void ns_splats_destruct(NsSplats* s)
{
    ns_splats_clear(s);
    ns_mutex_destruct(&s->mutex);
}

// ---- Builds -------------------------------------------------------------------------------------

nserror ns_splats_create_by_threshold(NsSplats* s, const NsImage* volume, const NsCubei* region,
                                      const NsImage* proj_xy, const NsImage* proj_zy, const NsImage* proj_xz,
                                      nsdouble threshold, nsint combine, nsboolean all_voxels, nsulong contrast,
                                      NsProgress* progress)
{
    // Done before the volume is checked, so a volume that can't be read ends as an empty set and
    // not as the old picture.
    resetSet(s, volume, region, combine, all_voxels);
    Build b(s);
    b.combine = combine;
    b.all = all_voxels != 0;
    if (!bindVolume(b, volume))
        return NS_NO_ERROR;  // nothing to draw from a volume of no supported type
    ns_println("splats: passed threshold (N-bit) = %f", threshold);
    ns_println("splats: passed contrast (8-bit) = %llu", (nsulonglong)contrast);
    // Clamped before the conversion, since a double outside the range of the unsigned type has no
    // defined result.
    const nsuint32 value = nsuint32(std::clamp(threshold, 0.0, double(b.va.max_value)));
    const nsulonglong t8 = ns_voxel_value_to_u8(&b.va, value);
    ns_println("splats: passed threshold (8-bit) = %llu", t8);
    // The contrast is added in 8-bit units and the sum capped: 100 and 20 give 120, while 250 and
    // 20 give 255 instead of wrapping. The result is then scaled back to the volume's own range
    // for comparing voxels.
    const nsulonglong actual8 = std::min<nsulonglong>(t8 + contrast, 255);
    ns_println("splats: actual threshold (8-bit) = %llu", actual8);
    b.threshold = ns_voxel_u8_to_value(&b.va, nsuint8(actual8));
    ns_println("splats: actual threshold (N-bit) = %llu", (nsulonglong)b.threshold);
    bindProjections(b, proj_xy, proj_zy, proj_xz);
    setTitle(progress, b.threshold);
    // The set records the threshold actually applied, with the contrast added, and not the one
    // passed in.
    return create(s, b, region, nsdouble(b.threshold), progress);
}

nserror ns_splats_create_by_voxels(NsSplats* s, const NsImage* volume, const NsCubei* region,
                                   const NsVoxelTable* voxels, const NsImage* proj_xy, const NsImage* proj_zy,
                                   const NsImage* proj_xz, nsint combine, nsboolean all_voxels, NsProgress* progress)
{
    resetSet(s, volume, region, combine, all_voxels);
    Build b(s);
    b.combine = combine;
    b.all = all_voxels != 0;
    // Only borrowed while the build runs; the set keeps copies of the voxels and no pointer to the
    // table.
    b.table = voxels;
    if (!voxels || !bindVolume(b, volume))
        return NS_NO_ERROR;
    bindProjections(b, proj_xy, proj_zy, proj_xz);
    setTitle(progress, 0);
    return create(s, b, region, 0, progress);
}

// ---- Drawing -------------------------------------------------------------------------------------

// The vertex arrays of the last points or sprites drawn, with what they were
// made from.
struct NsSplatsDrawCache {
    // From here to size is the key: what the colouring and the clipping read besides the splats
    // themselves. A new input to either has to be added here and to sameAs, or old arrays would be
    // drawn again. The splats are not part of it because swapIn throws the cache away with them.
    char axis = 0;
    bool backward = false;
    nsulong flags = 0;
    bool table = false;     // colours from the table
    nsuint8 colors[256 * 4] = {};
    nsfloat caller[3] = {0, 0, 0};
    nsfloat palette[14][4] = {};
    nsfloat opacity = 0;
    nsint slice = -1;
    bool clip = false;
    NsVector3f size{0, 0, 0};
    // Flat arrays in drawing order: three coordinates, four colour components and three normal
    // components per splat.
    std::vector<GLfloat> at, colours;
    std::vector<GLbyte> normals;

    bool sameAs(const NsSplatsDrawCache& k) const
    {
        // The 1024 bytes of the table are compared only when a table is in use. The floats in the
        // byte comparisons must match bit for bit; a needless mismatch costs only a rebuild.
        return axis == k.axis && backward == k.backward && flags == k.flags && table == k.table &&
               (!table || std::memcmp(colors, k.colors, sizeof colors) == 0) &&
               std::memcmp(caller, k.caller, sizeof caller) == 0 &&
               std::memcmp(palette, k.palette, sizeof palette) == 0 && opacity == k.opacity && slice == k.slice &&
               clip == k.clip && size.x == k.size.x && size.y == k.size.y && size.z == k.size.z;
    }
};

namespace {

void freeDrawCache(NsSplatsDrawCache* cache)
{
    delete cache;
}

} // namespace

// In OpenGL's column-major layout m[2], m[6] and m[10] say how far each model axis runs along the
// eye's z, so the largest in size is nearest the line of sight. Greater eye z is closer to the
// camera: a positive entry makes ascending order run from far to near, a negative one needs the
// array walked backward. The identity matrix gives 'z', forward. Ties go to z first, then to y.
char ns_splats_order(const nsdouble m[16], nsboolean* backward)
{
    const double x = std::fabs(m[2]), y = std::fabs(m[6]), z = std::fabs(m[10]);
    char axis;
    double e;
    if (z >= std::max(x, y))
        axis = 'z', e = m[10];
    else if (x > y)
        axis = 'x', e = m[2];
    else
        axis = 'y', e = m[6];
    *backward = e < 0;
    return axis;
}

// Splats in plane z are drawn in inverted colours, and with clipping on those at a smaller z are
// hidden. The draw cache has the slice in its key, so the next redraw picks up the change.
void ns_splats_set_slice(NsSplats* s, nsint z)
{
    s->slice = z;
}

void ns_splats_clear_slice(NsSplats* s)
{
    s->slice = -1;
}

// Keeps the lock for the whole drawing, because a build finishing meanwhile would free the array
// and the cache being read. A colour table must hold 256 entries of four bytes, since any 8-bit
// intensity may index it.
void ns_splats_render(NsSplats* s, const NsVoxelInfo* vi, nsulong flags, const nsuint8* colors,
                      const nsfloat caller[4], nsint style, nsfloat opacity, nsboolean clip)
{
    ns_mutex_lock(&s->mutex);
    // Leaves before any OpenGL state is changed when there is nothing to draw or the style is
    // unknown.
    if (s->count == 0 || (!(flags & NS_SPLATS_POINTS) && style != NS_SPLATS_SPRITES && style != NS_SPLATS_CUBES)) {
        ns_mutex_unlock(&s->mutex);
        return;
    }
    const bool lit = flags & NS_SPLATS_LIGHTING;
    const bool points = flags & NS_SPLATS_POINTS;
    const bool cubes = !points && style == NS_SPLATS_CUBES;
    if (lit) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_COLOR_MATERIAL);
        // Points, sprites and the squares facing the camera always take the
        // front colour: only the cubes show faces lit from behind, and the
        // others are spared lighting every splat twice.
        glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, cubes ? 1 : 0);
    }
    GLdouble m[16];
    // The drawing order depends on the current modelview matrix, so the caller must have set up
    // the view already.
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    nsboolean backward;
    const char axis = ns_splats_order(m, &backward);
    const NsSplat* array = axis == 'z' ? s->by_z : axis == 'x' ? s->by_x : s->by_y;
    const NsVector3f size = vi ? vi->size : NsVector3f{1, 1, 1};
    // Points and sprites read a table entry as blue, green, red (red in byte 2),
    // the cubes as red, green, blue (red in byte 0).
    const int red_byte = cubes ? 0 : 2, blue_byte = cubes ? 2 : 0;

    // The colour of a splat as it is drawn.
    auto colourOf = [&](const NsSplat& r, nsfloat c[4]) {
        // The table comes first, then the splat's palette colour, then the caller's colour. The
        // flag without a table falls through to the other two.
        if ((flags & NS_SPLATS_USE_COLOR_TABLE) && colors) {
            const nsuint8* e = colors + nssize(r.intensity) * 4;
            c[0] = e[red_byte] / 255.0f, c[1] = e[1] / 255.0f, c[2] = e[blue_byte] / 255.0f;
        } else if (r.color >= 0 && r.color < 14) {
            std::copy(s->palette[r.color], s->palette[r.color] + 3, c);
        } else {
            std::copy(caller, caller + 3, c);
        }
        c[3] = (flags & NS_SPLATS_USE_OPACITY) ? opacity : r.intensity / 255.0f;
        // The marked slice stands out by inversion: 1, 0.2, 0 becomes 0, 0.8, 1. It is fully
        // opaque, whatever the opacity setting.
        if (r.z == s->slice) {
            c[0] = 1 - c[0], c[1] = 1 - c[1], c[2] = 1 - c[2], c[3] = 1;
        }
    };
    // Visits the splats shown in drawing order with their colours.
    auto forEachShown = [&](auto&& visit) {
        for (nssize k = 0; k < s->count; ++k) {
            // With five splats a backward walk visits 4, 3, 2, 1, 0.
            const NsSplat& r = array[backward ? s->count - 1 - k : k];
            if (clip && r.z < s->slice)
                continue;
            nsfloat c[4];
            colourOf(r, c);
            visit(r, c);
        }
    };

    if (cubes) {
        // This blending mixes each face over what is already there, so it looks right only because
        // the splats come from far to near.
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glBegin(GL_QUADS);
        // Four corner numbers per face. Bit 0 of a number picks the far side in x, bit 1 in y and
        // bit 2 in z: corner 5 is far in x and z, and 0, 2, 3, 1 is the face at the low z.
        static const int kQuads[24] = {0, 2, 3, 1, 1, 3, 7, 5, 5, 7, 6, 4, 4, 6, 2, 0, 4, 0, 1, 5, 2, 6, 7, 3};
        forEachShown([&](const NsSplat& r, const nsfloat c[4]) {
            glColor4fv(c);
            const GLfloat px = r.x * size.x, py = r.y * size.y, pz = r.z * size.z;
            for (int q : kQuads)
                glVertex3f(px + ((q & 1) ? size.x : 0), py + ((q & 2) ? size.y : 0), pz + ((q & 4) ? size.z : 0));
        });
        glEnd();
        glDisable(GL_BLEND);
    } else {
        // Points and sprites go out as vertex arrays in batches. The arrays of
        // the whole set in drawing order are kept for the next redraw, made
        // again only when the set, the order or what colours the splats changes.
        NsSplatsDrawCache key;
        key.axis = axis, key.backward = backward != 0;
        // Only the flags that change the arrays count, so switching the lighting, or going between
        // points and sprites, uses the same arrays again.
        key.flags = flags & (NS_SPLATS_USE_OPACITY | NS_SPLATS_USE_COLOR_TABLE);
        key.table = colors && (flags & NS_SPLATS_USE_COLOR_TABLE);
        if (key.table)
            std::memcpy(key.colors, colors, sizeof key.colors);
        std::copy(caller, caller + 3, key.caller);
        std::memcpy(key.palette, s->palette, sizeof key.palette);
        key.opacity = opacity, key.slice = s->slice, key.clip = clip != 0, key.size = size;
        NsSplatsDrawCache* cache = s->draw_cache;
        if (!cache || !cache->sameAs(key)) {
            delete cache;
            // Starts as a copy of the key, to which the arrays are then added. A failed allocation
            // gives null, nothing is drawn this time, and the next redraw tries again.
            cache = s->draw_cache = new (std::nothrow) NsSplatsDrawCache(key);
            if (cache) {
                try {
                    // Room for the whole set, which is the most there can be; clipping may fill
                    // less.
                    cache->at.reserve(3 * s->count), cache->colours.reserve(4 * s->count);
                    cache->normals.reserve(3 * s->count);
                    forEachShown([&](const NsSplat& r, const nsfloat c[4]) {
                        cache->at.insert(cache->at.end(), {r.x * size.x, r.y * size.y, r.z * size.z});
                        cache->colours.insert(cache->colours.end(), c, c + 4);
                        cache->normals.insert(cache->normals.end(), {GLbyte(r.nx), GLbyte(r.ny), GLbyte(r.nz)});
                    });
                } catch (const std::bad_alloc&) {
                    // Without memory for the arrays the splats are not drawn.
                    delete cache;
                    cache = s->draw_cache = nullptr;
                }
            }
        }
        if (cache) {
            if (!points) {
                // Three times the longest voxel edge. The spheres used for picking have half of
                // this as their radius, so the two should be changed together.
                splats_set_size(3.0f * std::max({size.x, size.y, size.z}));
                splats_begin();
            } else {
                glEnableClientState(GL_VERTEX_ARRAY);
                glEnableClientState(GL_COLOR_ARRAY);
                glEnableClientState(GL_NORMAL_ARRAY);
            }
            constexpr nssize kBatch = 16384;
            // Taken from the cache and not from the set, because clipped splats are not in the
            // arrays.
            const nssize n = cache->at.size() / 3;
            for (nssize first = 0; first < n; first += kBatch) {
                // 40000 splats go out as 16384, 16384 and 7232.
                const nssize m = std::min(kBatch, n - first);
                const GLfloat* at = cache->at.data() + 3 * first;
                const GLfloat* colours = cache->colours.data() + 4 * first;
                const GLbyte* normals = cache->normals.data() + 3 * first;
                if (points) {
                    // OpenGL reads straight from the cache's memory when glDrawArrays runs, so the
                    // arrays must not change before then. A stride of 0 means the values are
                    // tightly packed.
                    glVertexPointer(3, GL_FLOAT, 0, at);
                    glColorPointer(4, GL_FLOAT, 0, colours);
                    glNormalPointer(GL_BYTE, 0, normals);
                    glDrawArrays(GL_POINTS, 0, GLsizei(m));
                } else {
                    splats_draw_batch(m, at, colours, reinterpret_cast<const nsint8*>(normals));
                }
            }
            if (!points) {
                splats_end();
            } else {
                glDisableClientState(GL_NORMAL_ARRAY);
                glDisableClientState(GL_COLOR_ARRAY);
                glDisableClientState(GL_VERTEX_ARRAY);
            }
        }
    }
    // Lighting is left switched off, whatever its state was before the call.
    if (lit) {
        glDisable(GL_LIGHTING);
        glDisable(GL_LIGHT0);
        glDisable(GL_COLOR_MATERIAL);
        glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 0);
    }
    ns_mutex_unlock(&s->mutex);
}

// ---- Picking ---------------------------------------------------------------------------------------

// The splats sorted into a grid of cells of whole voxels, each cell at least
// a sphere radius wide on every axis, so that a sphere the ray meets has its
// centre in a cell next to one the ray passes through.
struct NsSplatsRayIndex {
    nsint lo[3] = {0, 0, 0};      // the least voxel of the grid
    nsint cell[3] = {1, 1, 1};    // voxels per cell
    nsint n[3] = {0, 0, 0};       // cells per axis
    // Holds one entry more than there are cells, so the splats of cell c are order[start[c]] up
    // to, but not including, order[start[c + 1]], even for the last cell.
    std::vector<nsuint32> start;  // per cell, where its splats begin in order
    std::vector<nsuint32> order;  // splat indices (z order) by cell
    std::vector<nsuint32> stamp;  // per cell, the last search that looked at it
    // The number of the current search. 0 is kept for cells that have not been looked at.
    nsuint32 search = 0;
};

namespace {

void freeRayIndex(NsSplatsRayIndex* index)
{
    delete index;
}

// Below this many splats the search tests them all.
constexpr nssize kIndexedSearch = 4096;

// A counting sort of the splats into cells: count, sum up, place. The set must not be empty, as
// the first splat seeds the bounds. Null means no memory, and the caller then tests the splats one
// by one.
NsSplatsRayIndex* buildRayIndex(const NsSplats* s, const NsVector3f& size, double radius)
{
    auto* x = new (std::nothrow) NsSplatsRayIndex;
    if (!x)
        return nullptr;
    nsint hi[3] = {s->by_z[0].x, s->by_z[0].y, s->by_z[0].z};
    std::copy(hi, hi + 3, x->lo);
    for (nssize k = 0; k < s->count; ++k) {
        const nsint v[3] = {s->by_z[k].x, s->by_z[k].y, s->by_z[k].z};
        for (int a = 0; a < 3; ++a)
            x->lo[a] = std::min(x->lo[a], v[a]), hi[a] = std::max(hi[a], v[a]);
    }
    const float sizes[3] = {size.x, size.y, size.z};
    for (int a = 0; a < 3; ++a) {
        // Wide enough for the radius, but at least 8 voxels, which keeps the number of cells down.
        // Voxels of 0.1, 0.1 and 1 give a radius of 1.5 and cells of 15, 15 and 8 voxels.
        x->cell[a] = std::max(8, nsint(std::ceil(radius / sizes[a])));
        // Rounds up over an inclusive range: voxels 10 to 25 in cells of 8 need 15 / 8 + 1 = 2
        // cells.
        x->n[a] = (hi[a] - x->lo[a]) / x->cell[a] + 1;
    }
    const nssize cells = nssize(x->n[0]) * nssize(x->n[1]) * nssize(x->n[2]);
    try {
        x->start.assign(cells + 1, 0);
        x->stamp.assign(cells, 0);
        x->order.resize(s->count);
    } catch (const std::bad_alloc&) {
        delete x;
        return nullptr;
    }
    auto cellOf = [x](const NsSplat& r) {
        const nssize cx = nssize((r.x - x->lo[0]) / x->cell[0]), cy = nssize((r.y - x->lo[1]) / x->cell[1]),
                     cz = nssize((r.z - x->lo[2]) / x->cell[2]);
        return (cz * nssize(x->n[1]) + cy) * nssize(x->n[0]) + cx;
    };
    // Counted one place ahead, so that after the running sum start[c] is where cell c begins.
    for (nssize k = 0; k < s->count; ++k)
        ++x->start[cellOf(s->by_z[k]) + 1];
    for (nssize c = 1; c <= cells; ++c)
        x->start[c] += x->start[c - 1];
    // A moving copy of the starts, so that start itself stays intact. Within a cell the splats
    // keep their z order.
    std::vector<nsuint32> next(x->start.begin(), x->start.end() - 1);
    for (nssize k = 0; k < s->count; ++k)
        x->order[next[cellOf(s->by_z[k])]++] = nsuint32(k);
    return x;
}

struct RayHit {
    bool found = false;
    double distance = 0;  // squared, from the ray's origin
    nssize index = 0;     // in z order
};

// Keeps the nearer hit, comparing squared distances to spare the root. Equal distances go to the
// lower index, so the grid, which tests in another order, picks the same splat as the full loop.
void testSplat(const NsSplats* s, const NsVector3f& size, double radius, const NsRay3d* ray, nssize k, RayHit& best)
{
    const NsSplat& r = s->by_z[k];
    NsSphered sphere;
    ns_sphered(&sphere, r.x * size.x, r.y * size.y, r.z * size.z, radius);
    NsPoint3d hit;
    if (!ns_ray_intersects_sphere(*ray, sphere, &hit))
        return;
    const double dx = hit.x - ray->origin.x, dy = hit.y - ray->origin.y, dz = hit.z - ray->origin.z;
    const double d = dx * dx + dy * dy + dz * dz;
    if (!best.found || d < best.distance || (d == best.distance && k < best.index))
        best = RayHit{true, d, k};
}

// Walks the cells the ray passes through (from where it enters the grid),
// testing the splats of each and of its neighbours, until no later cell can
// hold a nearer hit.
void searchIndex(const NsSplats* s, NsSplatsRayIndex* x, const NsVector3f& size, double radius, const NsRay3d* ray,
                 RayHit& best)
{
    // When the counter wraps to 0, stamps from long-past searches could match new numbers and hide
    // cells. They are all cleared and counting starts again at 1.
    if (++x->search == 0) {
        std::fill(x->stamp.begin(), x->stamp.end(), 0);
        x->search = 1;
    }
    const double o[3] = {ray->origin.x, ray->origin.y, ray->origin.z};
    const double d[3] = {ray->direction.x, ray->direction.y, ray->direction.z};
    const double sz[3] = {size.x, size.y, size.z};
    // The grid in micrometres, from the least voxel's centre less a cell to
    // the far side, with a cell of margin all round for the spheres.
    double glo[3], ghi[3], cw[3];
    for (int a = 0; a < 3; ++a) {
        cw[a] = x->cell[a] * sz[a];
        glo[a] = x->lo[a] * sz[a];
        ghi[a] = glo[a] + x->n[a] * cw[a];
    }
    // Starting at 0 leaves out what lies behind the ray's origin. The loop narrows t0 to t1 to the
    // stretch inside the grid on all three axes.
    double t0 = 0, t1 = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
        const double lo = glo[a] - cw[a], hi = ghi[a] + cw[a];
        // A ray that doesn't move along this axis is either within its bounds all the way or
        // misses the grid. This also keeps a zero out of the division.
        if (d[a] == 0) {
            if (o[a] < lo || o[a] > hi)
                return;
            continue;
        }
        double ta = (lo - o[a]) / d[a], tb = (hi - o[a]) / d[a];
        if (ta > tb)
            std::swap(ta, tb);
        // The ray is inside only after entering on the last axis and until leaving on the first,
        // hence the greatest entry and the least exit.
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    if (t0 > t1)
        return;
    // The cell of the entry point (it may lie in the margin, one cell out).
    nsint c[3], step[3];
    double tnext[3], tdelta[3];
    for (int a = 0; a < 3; ++a) {
        const double p = o[a] + t0 * d[a];
        c[a] = nsint(std::floor((p - glo[a]) / cw[a]));
        // Rounding at the border can put the entry point a cell too far out. The walk may start in
        // the margin, at -1 or n, but no farther.
        c[a] = std::clamp(c[a], -1, x->n[a]);
        step[a] = d[a] > 0 ? 1 : d[a] < 0 ? -1 : 0;
        if (step[a] == 0) {
            tnext[a] = tdelta[a] = std::numeric_limits<double>::infinity();
            continue;
        }
        // The next border in the direction of travel: with the grid at 0, cells 8 wide and the ray
        // in cell 1, it is 16 going up and 8 going down. From there each border is tdelta later
        // than the last.
        const double edge = glo[a] + (c[a] + (step[a] > 0 ? 1 : 0)) * cw[a];
        tnext[a] = (edge - o[a]) / d[a];
        tdelta[a] = cw[a] / std::fabs(d[a]);
    }
    // A splat not tested yet is hit, if at all, at or after the entry t of
    // the cell being walked (its hit point lies in a cell not walked yet);
    // a sphere radius more allows for rounding.
    const double reach = radius;
    double t = t0;
    while (t <= t1) {
        // The hit's distance is compared directly with t, so the ray's direction has to be of unit
        // length.
        if (best.found && std::sqrt(best.distance) < t - reach)
            break;
        for (nsint dz = -1; dz <= 1; ++dz)
            for (nsint dy = -1; dy <= 1; ++dy)
                for (nsint dx = -1; dx <= 1; ++dx) {
                    const nsint cx = c[0] + dx, cy = c[1] + dy, cz = c[2] + dz;
                    if (cx < 0 || cy < 0 || cz < 0 || cx >= x->n[0] || cy >= x->n[1] || cz >= x->n[2])
                        continue;
                    const nssize cell = (nssize(cz) * nssize(x->n[1]) + nssize(cy)) * nssize(x->n[0]) + nssize(cx);
                    // A step moves one cell along one axis, so 18 of the 27 cells around it were
                    // already covered from the last place. The stamp keeps their splats from being
                    // tested twice.
                    if (x->stamp[cell] == x->search)
                        continue;
                    x->stamp[cell] = x->search;
                    for (nsuint32 i = x->start[cell]; i < x->start[cell + 1]; ++i)
                        testSplat(s, size, radius, ray, x->order[i], best);
                }
        // Steps across whichever border comes first: with borders at t = 5, 3 and 9 the walk goes
        // on along y, and only the y border moves on by its tdelta.
        const int a = tnext[0] < tnext[1] ? (tnext[0] < tnext[2] ? 0 : 2) : (tnext[1] < tnext[2] ? 1 : 2);
        t = tnext[a];
        tnext[a] += tdelta[a];
        c[a] += step[a];
        // Each axis moves one way only, so a ray that has left the margin can't come back.
        if (c[a] < -1 || c[a] > x->n[a])
            break;
    }
}

} // namespace

// Gives the centre of the splat whose sphere is hit nearest the ray's origin, in the units of the
// voxel size; without a hit point is left alone. The lock also covers making the index and using
// its stamps, so two picks on one set take turns.
nsboolean ns_splats_find_by_ray(NsSplats* s, const NsVoxelInfo* vi, const NsRay3d* ray, NsPoint3f* point,
                                NsProgress* progress)
{
    ns_mutex_lock(&s->mutex);
    if (!s->by_z) {
        ns_mutex_unlock(&s->mutex);
        return NS_FALSE;
    }
    // Without voxel information a voxel counts as 1 by 1 by 1.
    const NsVector3f size = vi ? vi->size : NsVector3f{1, 1, 1};
    const double radius = 1.5 * std::max({size.x, size.y, size.z});
    RayHit best;
    ns_progress_num_iters(progress, s->count);
    ns_progress_begin(progress);
    // Made by the first pick in a large set and kept until the next swap. If memory is short it
    // stays null and the full loop below does the work.
    if (s->count >= kIndexedSearch && !s->ray_index)
        s->ray_index = buildRayIndex(s, size, radius);
    NsSplatsRayIndex* x = s->ray_index;
    // The grid is made for one voxel size; another one searches them all.
    const bool indexed = x && s->count >= kIndexedSearch &&
                         x->cell[0] == std::max(8, nsint(std::ceil(radius / size.x))) &&
                         x->cell[1] == std::max(8, nsint(std::ceil(radius / size.y))) &&
                         x->cell[2] == std::max(8, nsint(std::ceil(radius / size.z)));
    // Only the full loop reports its progress splat by splat.
    if (indexed)
        searchIndex(s, x, size, radius, ray, best);
    else
        for (nssize k = 0; k < s->count; ++k) {
            testSplat(s, size, radius, ray, k, best);
            ns_progress_next_iter(progress);
        }
    ns_progress_end(progress);
    if (best.found) {
        const NsSplat& r = s->by_z[best.index];
        *point = NsPoint3f{r.x * size.x, r.y * size.y, r.z * size.z};
    }
    ns_mutex_unlock(&s->mutex);
    return best.found ? NS_TRUE : NS_FALSE;
}

// Picks a voxel in the middle of the body under the ray, not on its skin: the nearest splat marks
// where the ray goes in, a rayburst from there along the ray finds an end point, and the voxel
// halfway between is returned. Each kind of miss returns NS_NO_ERROR with found false. Unlike the
// search for the splat, this needs vi to be non-null.
nserror ns_splats_pick_point(const NsVoxelInfo* vi, const NsImage* volume, const NsCubei* region, NsSplats* s,
                             const NsRay3d* ray, NsPoint3s* voxel, nsboolean* found, NsProgress* progress)
{
    *found = NS_FALSE;
    NsPoint3f centre;
    if (!ns_splats_find_by_ray(s, vi, ray, &centre, progress))
        return NS_NO_ERROR;
    // Rounds to the nearest voxel, since voxel centres lie at whole multiples of the size: with a
    // size of 0.5, 3.1 becomes 6.2 and gives 6.
    auto index = [&](float c, nsint axis) {
        const float inv = axis == 0 ? vi->one_over_size.x : axis == 1 ? vi->one_over_size.y : vi->one_over_size.z;
        return nsint(std::floor(c * inv + 0.5f));
    };
    const nsint ix = index(centre.x, 0), iy = index(centre.y, 1), iz = index(centre.z, 2);
    // Both corners belong to the region. A splat outside it counts as a miss, even if another one
    // inside lies farther along the ray.
    if (ix < region->c1.x || iy < region->c1.y || iz < region->c1.z || ix > region->c2.x || iy > region->c2.y ||
        iz > region->c2.z)
        return NS_NO_ERROR;
    NsVoxelAccess va;
    ns_voxel_access_init(&va, volume);
    // The set may have been built from a larger volume than the one passed here, and the voxel is
    // read below without another check.
    if (!va.get || ix >= va.width || iy >= va.height || iz >= va.length || ix < 0 || iy < 0 || iz < 0)
        return NS_NO_ERROR;
    NsRayburst rb;
    const nserror e = ns_rayburst_construct(&rb, NS_RAYBURST_KERNEL_3D_TARGET, 1, NS_RAYBURST_INTERP_TRILINEAR, volume,
                                            vi, nullptr);
    if (ns_is_error(e))
        return e;
    // The kernel gets a unit vector. A direction of length 0 can't be scaled and leaves the
    // kernel's own direction in place.
    const double dl = std::sqrt(ray->direction.x * ray->direction.x + ray->direction.y * ray->direction.y +
                                ray->direction.z * ray->direction.z);
    if (dl > 0)
        ns_rayburst_set_direction(&rb, float(ray->direction.x / dl), float(ray->direction.y / dl),
                                  float(ray->direction.z / dl));
    // Just below the value of the entry voxel, 199.8 for 200, so that the voxel the ray starts
    // from passes its own threshold.
    ns_rayburst_set_threshold(&rb, 0.999f * float(va.get(&va, ix, iy, iz)));
    ns_rayburst_run(&rb, &centre);
    if (ns_rayburst_radius(&rb) > 0) {
        NsPoint3f far;
        ns_rayburst_endpoint(&rb, 1, &far);
        // An entry at z = 10 and an end point at z = 20 give 15.
        const NsPoint3f mid{(centre.x + far.x) / 2, (centre.y + far.y) / 2, (centre.z + far.z) / 2};
        auto clamp16 = [](nsint v) { return nsint16(std::clamp(v, 0, 65535)); };
        voxel->x = clamp16(index(mid.x, 0));
        voxel->y = clamp16(index(mid.y, 1));
        voxel->z = clamp16(index(mid.z, 2));
        *found = NS_TRUE;
    }
    // Reached with or without a radius: once the construction has succeeded there must be no
    // return above this line.
    ns_rayburst_destruct(&rb);
    return NS_NO_ERROR;
}
