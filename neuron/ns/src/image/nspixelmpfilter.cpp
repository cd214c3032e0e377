// Filters 8-, 12- and 16-bit luminance images in place on several threads, and registers the
// standard pixel procedures. mpFilter checks the arguments and builds a Job with its neighbour
// table; filter then takes one slice at a time, and its workers fetch row ranges from a shared
// counter and write to a slice buffer. A kernel may read the slices on both sides of its own, so a
// finished slice goes back to the image only after the next one has been filtered.
#define NS_MODULE "ns/src/image/nspixelmpfilter"
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "neuron/ns/src/image/nspixelprocs.h"
#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsthread.h"

namespace {

unsigned long long llu(nssize n)
{
    return static_cast<unsigned long long>(n);
}

// dx, dy and dz serve the border test; offset is the same step as a pixel count and may be
// negative.
struct Neighbour {
    nsint dx, dy, dz;
    nsint64 offset;
};

// Face neighbours first, then the edges and corners.
void makeNeighbours(Neighbour table[26], nssize width, nssize height)
{
    // kernel relies on this order, as it uses prefixes of the table: the first 2 entries are the z
    // neighbours for the z-blur, the first 6 the faces for the blur, and all 26 serve blur-more
    // and the median.
    static const nsint kFaces[6][3] = {{0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    nsint n = 0;
    for (const auto& f : kFaces)
        table[n++] = Neighbour{f[0], f[1], f[2], 0};
    // A distance sum of 2 or 3 picks the 12 edges and 8 corners, which with the 6 faces fill the
    // table exactly.
    for (nsint dz = -1; dz <= 1; ++dz)
        for (nsint dy = -1; dy <= 1; ++dy)
            for (nsint dx = -1; dx <= 1; ++dx)
                if (std::abs(dx) + std::abs(dy) + std::abs(dz) >= 2)
                    table[n++] = Neighbour{dx, dy, dz, 0};
    // Counts pixels in a buffer whose rows are width pixels apart, without padding. For width 100
    // and height 50, (0, 0, 1) is 5000 away and (1, 1, 1) is 5101.
    for (nsint i = 0; i < 26; ++i)
        table[i].offset = nsint64(width) * (nsint64(height) * table[i].dz + table[i].dy) + table[i].dx;
}

template <class T>
struct Job {
    T* pixels;
    nssize width, height, length;
    nsint type;
    nsuint32 top; // 255, 4095 or 65535
    const NsPixelRegion* region;
    Neighbour neighbours[26];
};

// The rows of a slice still to filter, handed out a few at a time: a worker
// that starts late or loses its processor for a while leaves its rows to the
// others instead of holding the whole slice back.
struct SliceRows {
    std::atomic<nssize> next{0};
    nssize count = 0, step = 1;
};

template <class T>
struct Worker {
    const Job<T>* job;
    nssize z;
    SliceRows* rows;
    T* buffer; // the slice buffer; row i of the region goes to row i
    // The atomic makes a Worker impossible to copy or move, so filter creates its vector at full
    // size and never grows it.
    std::atomic<bool> running{false};
};

template <class T>
T kernel(const Job<T>& j, nssize x, nssize y, nssize z)
{
    const T* at = j.pixels + (z * j.height + y) * j.width + x;
    const nsuint32 v = *at;
    // Inside the image all 26 neighbours exist and the test for each can be skipped. The border
    // meant is the image's, not the region's: pixels just outside the region still count as
    // neighbours.
    const bool interior = x > 0 && x + 1 < j.width && y > 0 && y + 1 < j.height && z > 0 && z + 1 < j.length;
    auto valid = [&](const Neighbour& n) {
        // Signed arithmetic, so that x + dx at x = 0 gives -1 and fails the test.
        return nsint64(x) + n.dx >= 0 && nsint64(x) + n.dx < nsint64(j.width) && nsint64(y) + n.dy >= 0 &&
               nsint64(y) + n.dy < nsint64(j.height) && nsint64(z) + n.dz >= 0 && nsint64(z) + n.dz < nsint64(j.length);
    };
    // Weighted mean of the pixel and count neighbours. Those outside the image are left out of the
    // divisor too, so borders don't darken. For a blur with v = 100 and neighbours of 110, the
    // inside gives (400 + 660) / 10 = 106 and a corner with three neighbours (400 + 330) / 7,
    // rounded to 104.
    auto average = [&](nsint first, nsint count, nsdouble weight) -> T {
        nsdouble sum = weight * v, n = weight;
        for (nsint i = first; i < first + count; ++i) {
            const Neighbour& nb = j.neighbours[i];
            if (interior || valid(nb)) {
                sum += at[nb.offset];
                n += 1;
            }
        }
        return T(std::min<nsdouble>(nsuint32(sum / n + 0.5), j.top == 4095 ? 65535 : j.top));
    };
    switch (j.type) {
    case NS_PIXEL_PROC_MP_FILTER_BLUR: return average(0, 6, 4);
    case NS_PIXEL_PROC_MP_FILTER_BLUR_MORE: return average(0, 26, 4);
    case NS_PIXEL_PROC_MP_FILTER_ZBLUR: return average(0, 2, 2);
    case NS_PIXEL_PROC_MP_FILTER_INVERT: return T(j.top - v);
    default: { // median
        T values[27];
        nsint n = 0;
        values[n++] = T(v);
        for (const Neighbour& nb : j.neighbours)
            if (interior || valid(nb))
                values[n++] = at[nb.offset];
        // With 27 values this is index 13, the true middle; in an image corner with 8 values it is
        // index 3, the lower of the two middle ones. nth_element puts that rank in place without a
        // full sort.
        T* rank = values + (n - 1) / 2;
        std::nth_element(values, rank, values + n);
        return *rank;
    }
    }
}

template <class T>
void runWorker(Worker<T>* w)
{
    const Job<T>& j = *w->job;
    const NsPixelRegion& r = *j.region;
    SliceRows& rows = *w->rows;
    for (;;) {
        // Each range goes to one worker, so no two write the same buffer rows. Relaxed order is
        // enough, since the finished rows are published through running and not through this
        // counter.
        const nssize first = rows.next.fetch_add(rows.step, std::memory_order_relaxed);
        if (first >= rows.count)
            break;
        const nssize end = std::min(first + rows.step, rows.count);
        T* out = w->buffer + first * r.width;
        for (nssize i = first; i < end; ++i)
            for (nssize x = r.x; x < r.x + r.width; ++x)
                *out++ = kernel(j, x, r.y + i, w->z);
    }
    // Pairs with the acquire load in filter, which makes the rows written above visible there.
    // filter may reuse the worker and drop the counter after this store, so nothing may touch them
    // below it.
    w->running.store(false, std::memory_order_release);
}

template <class T>
void* workerThread(void* arg)
{
    runWorker(static_cast<Worker<T>*>(arg));
    return nullptr;
}

template <class T>
nserror filter(Job<T>& job, nssize num_cpu, NsProgress* progress)
{
    const NsPixelRegion& r = *job.region;
    if (r.length == 0 || r.height == 0 || r.width == 0)
        return NS_NO_ERROR;
    // At least one worker, even for num_cpu 0, and no more than there are rows.
    const nssize n = std::min<nssize>(std::max<nssize>(num_cpu, 1), r.height);
    const nssize plane = r.width * r.height;
    // Used in turn: one takes the output of slice z while the other still holds the result of z -
    // 1.
    T* buffers[2] = {static_cast<T*>(std::malloc(plane * sizeof(T))), static_cast<T*>(std::malloc(plane * sizeof(T)))};
    std::vector<Worker<T>>* workers = nullptr;
    try {
        workers = new std::vector<Worker<T>>(n);
    } catch (...) {
        workers = nullptr;
    }
    if (!buffers[0] || !buffers[1] || !workers) {
        std::free(buffers[0]);
        std::free(buffers[1]);
        delete workers;
        return ns_error_nomem();
    }
    // About eight handouts per worker and slice.
    const nssize step = std::max<nssize>(1, r.height / (8 * n));
    auto writeBack = [&](const T* buffer, nssize z) {
        for (nssize y = 0; y < r.height; ++y)
            std::memcpy(job.pixels + (z * job.height + r.y + y) * job.width + r.x, buffer + y * r.width,
                        r.width * sizeof(T));
    };
    for (nssize z = r.z; z < r.z + r.length; ++z) {
        T* buffer = buffers[(z - r.z) % 2];
        if (progress) {
            // At this point slices up to z - 2 have been written back. The result of z - 1 is
            // dropped with its buffer, so that slice stays unfiltered.
            if (ns_progress_cancelled(progress)) {
                std::free(buffers[0]);
                std::free(buffers[1]);
                delete workers;
                return NS_NO_ERROR;
            }
            ns_progress_update(progress, nsfloat(z - r.z) / nsfloat(r.length) * 100.0f);
        }
        std::vector<NsThread> threads(n);
        SliceRows rows;
        rows.count = r.height;
        rows.step = step;
        // Prepares all workers before the first thread starts. running has to be true by then, or
        // the wait below could pass a worker that has yet to begin.
        for (nssize k = 0; k < n; ++k) {
            Worker<T>& w = (*workers)[k];
            w.job = &job;
            w.z = z;
            w.rows = &rows;
            w.buffer = buffer;
            w.running.store(true, std::memory_order_relaxed);
            ns_thread_construct(&threads[k]);
        }
        for (nssize k = 0; k + 1 < n; ++k)
            if (ns_thread_create(&threads[k], workerThread<T>, &(*workers)[k]) != 0)
                runWorker(&(*workers)[k]); // no thread: its share runs here
        runWorker(&(*workers)[n - 1]);
        // rows belongs to this pass of the loop, so no worker may still be running when the pass
        // ends.
        for (nssize k = 0; k < n; ++k) {
            ns_thread_destruct(&threads[k]); // joins
            while ((*workers)[k].running.load(std::memory_order_acquire))
                ns_thread_yield();
        }
        // Slice z was the last to need the original z - 1, which can now be overwritten. This also
        // frees the buffer that slice z + 1 will fill.
        if (z > r.z)
            writeBack(buffers[(z - r.z - 1) % 2], z - 1);
    }
    writeBack(buffers[(r.length - 1) % 2], r.z + r.length - 1);
    std::free(buffers[0]);
    std::free(buffers[1]);
    delete workers;
    return NS_NO_ERROR;
}

nserror mpFilter(NsClosure*, NsValue* params, nssize, NsValue*)
{
    const NsPixelType pixel_type = ns_value_get_pixel_type(params + 0);
    void* pixels = ns_value_get_pointer(params + 1);
    const nssize width = ns_value_get_size(params + 2), height = ns_value_get_size(params + 3);
    const nssize length = ns_value_get_size(params + 4), row_align = ns_value_get_size(params + 5);
    const nsint type = ns_value_get_int(params + 6);
    const nssize num_cpu = ns_value_get_size(params + 7);
    const NsPixelRegion* region = ns_value_get_pixel_region(params + 8);
    NsProgress* progress = ns_value_get_progress(params + 9);
    const bool supported =
        pixel_type == NS_PIXEL_LUM_U8 || pixel_type == NS_PIXEL_LUM_U12 || pixel_type == NS_PIXEL_LUM_U16;
    // Only the five kernels exist: another filter type is refused like a pixel type.
    if (!supported || type < NS_PIXEL_PROC_MP_FILTER_BLUR || type > NS_PIXEL_PROC_MP_FILTER_ZBLUR)
        return _ns_pixel_proc_unsupported(NS_PIXEL_PROC_LOCATION("ns/src/image/nspixels-mpfilter", 238), pixel_type,
                                          "_ns_pixel_proc_mp_filter");
    NsPixelRegion scratch;
    region = ns_pixel_region_or_all(region, &scratch, width, height, length);
    ns_pixel_region_verify(region, width, height, length);
    const NsPixelRegion* r = region;
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL,
                 "ns/src/image/nspixels-mpfilter::__FUNCTION__( pixel_type=\"%s\", pixels=%p, width=%llu, "
                 "height=%llu, length=%llu, row_align=%llu, type=\"%s\", num_cpu=%llu, "
                 "region={x:%llu,y:%llu,z:%llu,width:%llu,height:%llu,length:%llu}, progress=%p )",
                 ns_pixel_type_to_string(pixel_type), pixels, llu(width), llu(height), llu(length), llu(row_align),
                 ns_pixel_proc_mp_filter_type_to_string(type), llu(num_cpu), llu(r->x), llu(r->y), llu(r->z),
                 llu(r->width), llu(r->height), llu(r->length), static_cast<void*>(progress));
    if (progress)
        ns_progress_set_title(progress, ns_pixel_proc_mp_filter_type_to_string(type));
    // The sample type decides the instantiation: LUM_U8 runs on nsuint8, the 12- and 16-bit types
    // share nsuint16 and differ in top.
    if (pixel_type == NS_PIXEL_LUM_U8) {
        Job<nsuint8> job{static_cast<nsuint8*>(pixels), width, height, length, type, 255, region, {}};
        makeNeighbours(job.neighbours, width, height);
        return filter(job, num_cpu, progress);
    }
    Job<nsuint16> job{static_cast<nsuint16*>(pixels), width, height, length, type,
                      pixel_type == NS_PIXEL_LUM_U12 ? 4095u : 65535u, region, {}};
    makeNeighbours(job.neighbours, width, height);
    return filter(job, num_cpu, progress);
}

const NsClosureParam kParams[] = {
    {"pixel_type", "NsPixelType"}, {"pixels", "nspointer"}, {"width", "nssize"},   {"height", "nssize"},
    {"length", "nssize"},          {"row_align", "nssize"}, {"type", "nsint"},     {"num_cpu", "nssize"},
    {"region", "NsPixelRegion*"},  {"progress", "NsProgress*"},
};

} // namespace

const nschar* ns_pixel_proc_mp_filter_type_to_string(nsint type)
{
    static const nschar* const kNames[] = {"Blur - MP",   "Median - MP", "Blur More - MP",
                                           "Invert - MP", "Z-Blur - MP", "12 to 16 - MP"};
    return type >= 1 && type <= 6 ? kNames[type - 1] : "unknown";
}

NsProc* ns_pixel_proc_mp_filter()
{
    static NsProc proc;
    // The 10 is the length of kParams and has to be kept in step by hand.
    proc = NsProc{"_ns_pixel_proc_mp_filter", nullptr, "1.0", nullptr, kParams, 10, {nullptr, "void"}, mpFilter};
    return &proc;
}

nserror ns_pixel_proc_db_register_std(NsProcDb* db)
{
    // Comes first because the procedures' parameter lists name value types such as NsPixelType.
    nserror e = ns_pixel_register_value_types();
    if (ns_is_error(e))
        return e;
    NsProc* const procs[] = {
        ns_pixel_proc_get_pixel(),        ns_pixel_proc_set_pixel(),
        ns_pixel_proc_convert(),          ns_pixel_proc_convert_for_intensity_mask_palette(),
        ns_pixel_proc_copy(),             ns_pixel_proc_blur(),
        ns_pixel_proc_brightness_contrast(), ns_pixel_proc_ortho_project(),
        ns_pixel_proc_dynamic_range(),    ns_pixel_proc_mp_filter(),
        ns_pixel_proc_resize(),           ns_pixel_proc_gamma_correct(),
        ns_pixel_proc_noise(),            ns_pixel_proc_flip(),
        ns_pixel_proc_subsample(),
    };
    // Names already in db are skipped, so a repeated call adds nothing. The first failure ends the
    // loop and leaves the earlier procedures registered.
    for (NsProc* proc : procs)
        if (!ns_proc_db_is_registered(db, proc->name) && ns_is_error(e = ns_proc_db_register(db, proc)))
            return e;
    return NS_NO_ERROR;
}
