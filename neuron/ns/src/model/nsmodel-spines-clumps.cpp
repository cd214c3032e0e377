// Declumping of the spine voxels: watersheds over the voxel table, first by
// distance to the model surface, then by intensity, and the clump mergers
// that the intensity declumping computes in parallel; the voxel normals of the
// voxel drawing.
#define NS_MODULE "ns/src/model/nsmodel-spines-clumps"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <semaphore>
#include <vector>

#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsprogress.h"
#include "neuron/ns/src/std/nsutil.h"
#include "platform/dispatch.h"

namespace {

// The limit for the merger jobs of ns_spines_declump_by_intensity. Zero stands for no limit of its
// own, and the dispatcher's concurrency is used instead; one makes the jobs run in a plain loop on
// the calling thread.
std::atomic<nssize> maxClumpJobs{0};

// Goes bucket by bucket, along each chain. The link to the next voxel is read after f returns, so
// f must not unlink or free its voxel. This is also the order that equal keys keep in the sort
// below, so it decides which voxel of a plateau becomes the seed.
template <class F>
void forEachVoxel(const NsVoxelTable* table, F&& f)
{
    for (nssize b = 0; b < table->num_buckets; ++b)
        for (NsVoxel* v = table->buckets[b]; v; v = v->next)
            f(v);
}

// A clump_id of zero keeps a voxel out of the declumping. ns_spines_reset_clumps hands it out for
// a dts of zero or less, so the ids have to be set before a watershed starts.
bool valid(const NsVoxel* v) { return ns_spine_voxel(v)->clump_id != 0; }
// Null until a watershed reaches the voxel. After the relabelling an invalid voxel points to clump
// zero, so a clump that is not null does not by itself mean a spine clump.
NsSpineClump* clumpOf(const NsVoxel* v) { return ns_spine_voxel(v)->clump; }

nserror newClump(NsSpines* s, nsint32 id, NsSpineClump** out)
{
    auto* c = static_cast<NsSpineClump*>(std::calloc(1, sizeof(NsSpineClump)));
    *out = c;
    if (!c)
        return ns_error_nomem();
    c->id = id;
    // Both ranges start inverted, so that the first voxel added sets the minimum and the maximum
    // together.
    c->min_intensity = std::numeric_limits<nsfloat>::max();
    c->max_intensity = -std::numeric_limits<nsfloat>::max();
    c->min_dts = std::numeric_limits<nsdouble>::max();
    c->max_dts = -std::numeric_limits<nsdouble>::max();
    // The lists get no destructor for their objects: deleting a clump leaves its voxels and the
    // clumps it names alone.
    ns_list_construct(&c->voxels, nullptr);
    ns_list_construct(&c->tested, nullptr);
    ns_list_construct(&c->mergers, nullptr);
    nserror error = ns_list_push_back(&s->clumps, c);
    if (ns_is_error(error)) {
        ns_spine_clump_delete(c);
        *out = nullptr;
    }
    return error;
}

// A clump is left without voxels when it was created but adding its first voxel failed. The
// declumpings therefore call this on their error path too.
void removeEmptyClumps(NsSpines* s)
{
    for (nslistiter it = ns_list_begin(&s->clumps); it != ns_list_end(&s->clumps);) {
        auto* c = static_cast<NsSpineClump*>(ns_list_iter_get_object(it));
        it = ns_list_is_empty(&c->voxels) ? ns_list_erase(&s->clumps, it) : ns_list_iter_next(it);
    }
}

// Gathers the voxels in table order and nulls their clump pointers. Both callers have just cleared
// the clump list, so the pointers of an earlier run must not be followed any more.
nserror collect(NsSpines* s, std::vector<NsVoxel*>& voxels)
{
    try {
        // Reserving the whole table's size up front is what lets the catch cover this one
        // statement: the push_backs in the walk then have no need to reallocate.
        voxels.reserve(ns_voxel_table_size(&s->voxel_table));
    } catch (const std::bad_alloc&) {
        return ns_error_nomem();
    }
    forEachVoxel(&s->voxel_table, [&](NsVoxel* v) {
        ns_spine_voxel(v)->clump = nullptr;
        voxels.push_back(v);
    });
    return NS_NO_ERROR;
}

// The voxels by a key, greatest first, by a merge sort that keeps the
// table's order among equal keys: the first half of a run, of n / 2 voxels,
// and its second are sorted, then merged, a voxel of the second half going
// first only when its key is greater. The keys sit beside their voxels, and
// the halves of the longer runs are sorted side by side.
struct Keyed {
    nsfloat key;
    NsVoxel* voxel;
};

// Example with the keys 5, 3 and 4, 1: tmp receives 5, 4, 3, then the first half is used up. At
// that point k equals j, so the rest of the second half, here the 1, already sits in its final
// place and just the k merged entries are copied back.
void mergeHalves(Keyed* a, Keyed* tmp, nssize n)
{
    const nssize n1 = n / 2;
    nssize i = 0, j = n1, k = 0;
    while (i < n1 && j < n)
        tmp[k++] = a[i].key < a[j].key ? a[j++] : a[i++];
    while (i < n1)
        tmp[k++] = a[i++];
    std::copy(tmp, tmp + k, a);
}

// The two halves use separate stretches of both a and tmp, so they need no lock. The merge at the
// end needs both of them finished. The result is the same however many levels run in parallel.
void sortKeyed(Keyed* a, Keyed* tmp, nssize n, int parallelLevels)
{
    if (n <= 1)
        return;
    const nssize n1 = n / 2;
    if (parallelLevels > 0 && n >= 8192)
        kv::dispatch::parallelFor(2, [&](nssize half) {
            if (half == 0)
                sortKeyed(a, tmp, n1, parallelLevels - 1);
            else
                sortKeyed(a + n1, tmp + n1, n - n1, parallelLevels - 1);
        });
    else {
        // Once a run is too short, or the levels are used up, zero is passed down so that the
        // whole subtree stays on this thread.
        sortKeyed(a, tmp, n1, 0);
        sortKeyed(a + n1, tmp + n1, n - n1, 0);
    }
    mergeHalves(a, tmp, n);
}

template <class Key>
void sortDescending(std::vector<NsVoxel*>& voxels, Key key)
{
    // These buffers can throw std::bad_alloc; both callers run the sort inside their try block,
    // which turns that into the out of memory error.
    std::vector<Keyed> keyed(voxels.size()), tmp(voxels.size());
    for (nssize i = 0; i < voxels.size(); ++i)
        keyed[i] = {key(voxels[i]), voxels[i]};
    // Four levels of splitting give at most 16 runs that are sorted side by side.
    sortKeyed(keyed.data(), tmp.data(), keyed.size(), 4);
    for (nssize i = 0; i < voxels.size(); ++i)
        voxels[i] = keyed[i].voxel;
}

bool within(nsfloat a, nsfloat b) { return std::fabs(a - b) <= 0.00001f; }

// The relabelling after a declumping: every invalid voxel points to clump zero.
nssize pointInvalidToClumpZero(NsSpines* s, bool dtsPass)
{
    nssize zero = 0;
    forEachVoxel(&s->voxel_table, [&](NsVoxel* v) {
        NsSpineVoxel* sv = ns_spine_voxel(v);
        // Clump ids start at 1, so a valid voxel stays valid after taking its clump's id. The
        // distance pass also stores the id in dts_clump_id, which the intensity pass leaves as it
        // is, because the merger test compares those ids. Voxels sent to clump zero get the
        // pointer but are not added to its voxel list.
        if (valid(v) && sv->clump) {
            sv->clump_id = sv->clump->id;
            if (dtsPass)
                sv->dts_clump_id = sv->clump->id;
            else if (sv->clump->attached)
                v->flags |= NS_SPINE_VOXEL_ATTACHED;
        } else {
            sv->clump = &s->clump_zero;
            if (dtsPass)
                sv->dts_clump_id = 0;
            ++zero;
        }
    });
    return zero;
}

} // namespace

void ns_spines_set_max_clump_jobs(nssize jobs) { maxClumpJobs = jobs; }

// Makes every voxel valid except those whose dts is zero or less. Pass true ahead of the distance
// declumping. Ahead of the intensity declumping dts_pass must be false, or the dts_clump_id values
// that the merger test needs are lost.
void ns_spines_reset_clumps(NsSpines* s, nsboolean dts_pass)
{
    forEachVoxel(&s->voxel_table, [&](NsVoxel* v) {
        NsSpineVoxel* sv = ns_spine_voxel(v);
        sv->clump = nullptr;
        sv->clump_id = 1;
        if (dts_pass)
            sv->dts_clump_id = 0;
        if (0 >= sv->dts)
            sv->clump_id = 0;
    });
}

// The voxel goes into the list first, so a failed push leaves its clump pointer and the clump's
// ranges as they were. The caller number, 1 to 7 in this file, tells the call sites apart in the
// printed message.
nserror ns_spine_clump_add_voxel(NsSpineClump* clump, NsVoxel* voxel, nsint caller)
{
    NsSpineVoxel* sv = ns_spine_voxel(voxel);
    if (sv->clump)
        ns_println("DUP VOXEL at %s::%d", NS_MODULE, caller);
    nserror error = ns_list_push_back(&clump->voxels, voxel);
    if (ns_is_error(error))
        return error;
    sv->clump = clump;
    clump->min_intensity = std::min(clump->min_intensity, voxel->value);
    clump->max_intensity = std::max(clump->max_intensity, voxel->value);
    // The strict comparisons keep the earliest voxel among equal extremes. The two voxels kept
    // here supply the dts range of the clump in ns_spines_clump_compute_mergers.
    if (nsdouble(sv->dts) < clump->min_dts) {
        clump->min_dts = sv->dts;
        clump->min_dts_voxel = voxel;
    }
    if (nsdouble(sv->dts) > clump->max_dts) {
        clump->max_dts = sv->dts;
        clump->max_dts_voxel = voxel;
    }
    return NS_NO_ERROR;
}

// Takes an untyped pointer and accepts null. The three lists must be destructed before the struct
// that holds them is freed.
void ns_spine_clump_delete(nspointer p)
{
    auto* c = static_cast<NsSpineClump*>(p);
    if (!c)
        return;
    ns_list_destruct(&c->voxels);
    ns_list_destruct(&c->tested);
    ns_list_destruct(&c->mergers);
    std::free(c);
}

// Walks the dts levels from the greatest down. Voxels of a level that touch a clump join it first,
// then the plateau is flooded, and what is still unreached seeds new clumps. Example: in a row
// with dts 3, 2, 3 the two ends become clumps 1 and 2, and the middle voxel then joins the end
// with the higher intensity.
nserror ns_spines_declump_by_dts(NsSpines* s)
{
    const nsint64 start = ns_timer_microseconds();
    ns_progress_set_title(s->progress, "Creating spine clumps...");
    ns_list_clear(&s->clumps);
    std::vector<NsVoxel*> voxels;
    std::vector<NsVoxel*> queue;
    nserror error = collect(s, voxels);
    const NsVoxelTable* table = &s->voxel_table;
    auto flood = [&](nsfloat level) -> nserror {
        // The queue is walked by index because push_back may move its storage. Taking voxels in
        // the order they came in makes clumps that share a plateau grow at an even pace.
        for (nssize q = 0; q < queue.size(); ++q) {
            NsVoxel* v = queue[q];
            NsVoxel* near[26];
            ns_voxel_table_neighbours(table, v, s->neighbours26, 26, near);
            for (nssize k = 26; k-- > 0;) {
                NsVoxel* n = near[k];
                // Exact equality keeps the flood on the current plateau; lower voxels have to wait
                // until their own level is processed.
                if (n && !clumpOf(n) && valid(n) && ns_spine_voxel(n)->dts == level) {
                    nserror e = ns_spine_clump_add_voxel(clumpOf(v), n, 1);
                    if (ns_is_error(e))
                        return e;
                    queue.push_back(n);
                }
            }
        }
        queue.clear();
        return NS_NO_ERROR;
    };
    if (!ns_is_error(error)) {
        try {
            queue.reserve(10000);
            sortDescending(voxels, [](const NsVoxel* v) { return ns_spine_voxel(v)->dts; });
            // No voxel left valid by the reset has a negative dts, so the first valid voxel is
            // sure to open a new level.
            nsfloat level = -1.0f;
            nsint32 nextId = 1;
            for (nssize i = 0; i < voxels.size() && !ns_is_error(error); ++i) {
                NsVoxel* v = voxels[i];
                if (!valid(v))
                    continue;
                const nsfloat dts = ns_spine_voxel(v)->dts;
                if (dts != level) {
                    nssize end = i + 1;
                    while (end < voxels.size() && ns_spine_voxel(voxels[end])->dts == dts)
                        ++end;
                    // This must run over the whole level before any new seed is set. Otherwise a
                    // voxel that touches an older clump could be taken by a fresh one.
                    for (nssize j = i; j < end && !ns_is_error(error); ++j) {
                        NsVoxel* w = voxels[j];
                        if (!valid(w))
                            continue;
                        NsVoxel* best = nullptr;
                        NsVoxel* near[26];
                        ns_voxel_table_neighbours(table, w, s->neighbours26, 26, near);
                        for (nssize k = 26; k-- > 0;) {
                            NsVoxel* n = near[k];
                            // Among the clumps around it the voxel follows the neighbour of
                            // highest intensity, not of highest dts. With the loop running down
                            // from 25, a tie goes to the neighbour with the larger index.
                            if (n && valid(n) && clumpOf(n) && (!best || n->value > best->value))
                                best = n;
                        }
                        if (best) {
                            if (!ns_is_error(error = ns_spine_clump_add_voxel(clumpOf(best), w, 2)))
                                queue.push_back(w);
                        }
                    }
                    if (!ns_is_error(error))
                        error = flood(dts);
                    level = dts;
                }
                // Flooding right after seeding gives the rest of the connected plateau a clump, so
                // its other voxels fail this test later and do not seed again. Ids begin at 1
                // because zero means invalid.
                if (!ns_is_error(error) && !clumpOf(v)) {
                    NsSpineClump* c;
                    if (!ns_is_error(error = newClump(s, nextId, &c)) &&
                        !ns_is_error(error = ns_spine_clump_add_voxel(c, v, 3))) {
                        queue.push_back(v);
                        error = flood(level);
                        ++nextId;
                    }
                }
            }
        } catch (const std::bad_alloc&) {
            error = ns_error_nomem();
        }
        // The relabelling happens inside the argument of this print. Taking the print out would
        // leave the voxels with their old ids and the invalid ones without clump zero.
        if (!ns_is_error(error))
            ns_println("Clump-0 size = %llu", static_cast<unsigned long long>(pointInvalidToClumpZero(s, true)));
    }
    removeEmptyClumps(s);
    ns_println("Spine DTS declumping took %f seconds.", ns_timer_elapsed_seconds(ns_timer_microseconds(), start));
    return error;
}

// The same descent by intensity, with levels matched within a tolerance. It also notes which
// clumps touch invalid voxels and which voxel seeded each clump; the merger step relies on both.
// The dts_clump_id values of an earlier distance pass are read there too.
nserror ns_spines_declump_by_intensity(NsSpines* s)
{
    const nsint64 start = ns_timer_microseconds();
    ns_progress_set_title(s->progress, "Creating spine clumps...");
    ns_list_clear(&s->clumps);
    std::vector<NsVoxel*> voxels;
    std::vector<NsVoxel*> queue;
    const NsVoxelTable* table = &s->voxel_table;
    nserror error = collect(s, voxels);
    // Pops the queue: invalid neighbours mark the clump attached; neighbours
    // without a clump join when their intensity matches.
    auto flood = [&](bool seedFlood, nsfloat level) -> nserror {
        for (nssize q = 0; q < queue.size(); ++q) {
            NsVoxel* v = queue[q];
            // A flood from a seed compares with the voxel just taken from the queue and ignores
            // the level argument; the flood of a level compares with the level itself.
            const nsfloat against = seedFlood ? v->value : level;
            NsVoxel* near[26];
            ns_voxel_table_neighbours(table, v, s->neighbours26, 26, near);
            for (nssize k = 26; k-- > 0;) {
                NsVoxel* n = near[k];
                if (!n)
                    continue;
                if (!valid(n)) {
                    clumpOf(v)->attached = 1;
                    continue;
                }
                if (!clumpOf(n) && within(n->value, against)) {
                    nserror e = ns_spine_clump_add_voxel(clumpOf(v), n, seedFlood ? 6 : 5);
                    if (ns_is_error(e))
                        return e;
                    if (seedFlood)
                        n->flags |= NS_SPINE_VOXEL_FLOODED;
                    queue.push_back(n);
                }
            }
        }
        queue.clear();
        return NS_NO_ERROR;
    };
    if (!ns_is_error(error)) {
        try {
            sortDescending(voxels, [](const NsVoxel* v) { return v->value; });
            nsint32 nextId = 1;
            nssize i = 0;
            while (i < voxels.size() && !ns_is_error(error)) {
                const nsfloat level = voxels[i]->value;
                // Starting at i + 1 guarantees progress: a NaN intensity matches nothing, not even
                // itself, and gets a run of one voxel.
                nssize end = i + 1;
                while (end < voxels.size() && !std::isnan(level) && within(voxels[end]->value, level))
                    ++end;
                for (nssize j = i; j < end && !ns_is_error(error); ++j) {
                    NsVoxel* w = voxels[j];
                    if (!valid(w))
                        continue;
                    bool touchesInvalid = false;
                    NsVoxel* best = nullptr;
                    NsVoxel* near[26];
                    ns_voxel_table_neighbours(table, w, s->neighbours26, 26, near);
                    for (nssize k = 26; k-- > 0;) {
                        NsVoxel* n = near[k];
                        if (!n)
                            continue;
                        if (!valid(n))
                            touchesInvalid = true;
                        else if (clumpOf(n) && (!best || n->value > best->value))
                            best = n;
                    }
                    if (best && !ns_is_error(error = ns_spine_clump_add_voxel(clumpOf(best), w, 4))) {
                        if (touchesInvalid)
                            clumpOf(best)->attached = 1;
                        queue.push_back(w);
                    }
                }
                if (!ns_is_error(error))
                    error = flood(false, level);
                // A second walk over the same run, after the older clumps have spread as far as
                // they can at this level. Whatever has no clump by now is a separate intensity
                // peak.
                for (nssize j = i; j < end && !ns_is_error(error); ++j) {
                    NsVoxel* w = voxels[j];
                    if (!valid(w) || clumpOf(w))
                        continue;
                    NsSpineClump* c;
                    if (ns_is_error(error = newClump(s, nextId, &c)))
                        break;
                    w->flags |= NS_SPINE_VOXEL_FLOODED;
                    if (ns_is_error(error = ns_spine_clump_add_voxel(c, w, 7)))
                        break;
                    // Set once the voxel is in the clump. The merger test looks up the seed's
                    // dts_clump_id to tell which distance clump this one grew from.
                    c->seed = w;
                    queue.push_back(w);
                    error = flood(true, 0);
                    ++nextId;
                }
                i = end;
            }
        } catch (const std::bad_alloc&) {
            error = ns_error_nomem();
        }
    }
    if (!ns_is_error(error)) {
        // The mergers: one job per clump, at most one per worker at a time; the
        // merger lists of both clumps of a pair change under the shared lock.
        std::vector<NsSpineClump*> clumps;
        for (nslistiter it = ns_list_begin(&s->clumps); it != ns_list_end(&s->clumps); it = ns_list_iter_next(it)) {
            auto* c = static_cast<NsSpineClump*>(ns_list_iter_get_object(it));
            ns_list_clear(&c->tested);
            ns_list_clear(&c->mergers);
            c->work = 0;
            clumps.push_back(c);
        }
        ns_progress_set_title(s->progress, "Computing clump mergers...");
        ns_progress_num_iters(s->progress, clumps.size());
        ns_progress_begin(s->progress);
        std::binary_semaphore lock(1);
        std::atomic<nserror> shared{NS_NO_ERROR};
        const nssize workers = maxClumpJobs.load() ? maxClumpJobs.load() : nssize(std::max(1, kv::dispatch::concurrency()));
        // With 4 workers and 100 clumps the batches hold 32, 32, 32 and 4 jobs. Errors and
        // progress are handled between batches on the calling thread, so the jobs do not touch the
        // progress object.
        const nssize batch = workers == 1 ? 1 : workers * 8;
        for (nssize first = 0; first < clumps.size() && !ns_is_error(shared.load()); first += batch) {
            const nssize count = std::min(batch, clumps.size() - first);
            auto job = [&](nssize i) {
                // Once a job has stored an error, the remaining jobs of the batch return at once
                // and the outer loop starts no further batch.
                if (ns_is_error(shared.load()))
                    return;
                nserror e = ns_spines_clump_compute_mergers(clumps[first + i], s, NS_FALSE, &lock);
                if (ns_is_error(e))
                    shared = e;
            };
            if (workers == 1)
                for (nssize i = 0; i < count; ++i)
                    job(i);
            else
                kv::dispatch::parallelFor(count, job);
            for (nssize i = 0; i < count; ++i)
                ns_progress_next_iter(s->progress);
        }
        ns_progress_end(s->progress);
        error = shared.load();
        // The relabelling waits for the mergers to end: while the jobs run, invalid voxels have a
        // null clump and are skipped for that reason. It too is done by the argument of the print.
        ns_println("Clump-0 size = %llu", static_cast<unsigned long long>(pointInvalidToClumpZero(s, false)));
    }
    removeEmptyClumps(s);
    ns_println("Spine INTENSITY declumping took %f seconds.", ns_timer_elapsed_seconds(ns_timer_microseconds(), start));
    return error;
}

// For each clump D next to C, border holds C's voxels that touch D, and inner the next layer of C
// behind them. The merge marks are set on voxels of C alone and C->tested belongs to C's job, so
// parallel jobs for different clumps share just the merger lists. C's job and D's job both test
// the pair, each with its own border, so a merger can be listed twice.
nserror ns_spines_clump_compute_mergers(NsSpineClump* C, NsSpines* s, nsboolean print, nspointer lock)
{
    if (ns_list_is_empty(&C->voxels))
        return NS_NO_ERROR;
    const NsVoxelTable* table = &s->voxel_table;
    auto* semaphore = static_cast<std::binary_semaphore*>(lock);
    NsList border, inner;
    // The lists get _ns_voxel_clear_merge_mark as their destructor, so emptying them is what takes
    // the marks off the voxels again. For that reason every later exit passes through fail, the
    // successful one included.
    ns_list_construct(&border, _ns_voxel_clear_merge_mark);
    ns_list_construct(&inner, _ns_voxel_clear_merge_mark);
    auto fail = [&](nserror e) {
        ns_list_destruct(&border);
        ns_list_destruct(&inner);
        return e;
    };
    auto tested = [&](const NsSpineClump* D) {
        for (nslistiter t = ns_list_begin(&C->tested); t != ns_list_end(&C->tested); t = ns_list_iter_next(t))
            if (ns_list_iter_get_object(t) == D)
                return true;
        return false;
    };
    auto dtsOf = [](const NsVoxel* v) { return v ? ns_spine_voxel(v)->dts : 0.0f; };
    for (nslistiter vi = ns_list_begin(&C->voxels); vi != ns_list_end(&C->voxels); vi = ns_list_iter_next(vi)) {
        const auto* V = static_cast<const NsVoxel*>(ns_list_iter_get_object(vi));
        NsVoxel* near[26];
        ns_voxel_table_neighbours(table, V, s->neighbours26, 26, near);
        for (nssize k = 26; k-- > 0;) {
            const NsVoxel* n = near[k];
            // A null clump means an invalid voxel during the parallel run, an id of zero the same
            // after the relabelling. The tested list keeps a neighbour that is met from many
            // voxels of C from being evaluated again.
            if (!n || !clumpOf(n) || clumpOf(n)->id == 0 || clumpOf(n) == C || tested(clumpOf(n)))
                continue;
            NsSpineClump* D = clumpOf(n);
            const NsVoxel* F = nullptr;
            for (nslistiter wi = ns_list_begin(&C->voxels); wi != ns_list_end(&C->voxels); wi = ns_list_iter_next(wi)) {
                auto* W = static_cast<NsVoxel*>(ns_list_iter_get_object(wi));
                NsVoxel* around[26];
                ns_voxel_table_neighbours(table, W, s->neighbours26, 26, around);
                for (nssize j = 0; j < 26; ++j) {
                    const NsVoxel* m = around[j];
                    // The mark lets a voxel that touches D through several neighbours enter the
                    // border once; otherwise its intensity would be counted repeatedly in the
                    // sums.
                    if (m && clumpOf(m) == D && !(W->flags & NS_SPINE_VOXEL_MERGE_MARK)) {
                        if (ns_is_error(ns_list_push_back(&border, W)))
                            return fail(ns_error_nomem());
                        W->flags |= NS_SPINE_VOXEL_MERGE_MARK;
                        if (!F || W->value > F->value)
                            F = W;
                    }
                }
            }
            for (nslistiter bi = ns_list_begin(&border); bi != ns_list_end(&border); bi = ns_list_iter_next(bi)) {
                const auto* B = static_cast<const NsVoxel*>(ns_list_iter_get_object(bi));
                NsVoxel* around[26];
                ns_voxel_table_neighbours(table, B, s->neighbours26, 26, around);
                for (nssize j = 0; j < 26; ++j) {
                    NsVoxel* m = around[j];
                    // Border voxels still carry their mark, so they cannot become inner voxels as
                    // well. New voxels go into a different list than the one being walked, which
                    // keeps this to one layer.
                    if (m && clumpOf(m) == C && !(m->flags & NS_SPINE_VOXEL_MERGE_MARK)) {
                        if (ns_is_error(ns_list_push_back(&inner, m)))
                            return fail(ns_error_nomem());
                        m->flags |= NS_SPINE_VOXEL_MERGE_MARK;
                    }
                }
            }
            nsfloat innerSum = 0, borderSum = 0;
            for (nslistiter it = ns_list_begin(&inner); it != ns_list_end(&inner); it = ns_list_iter_next(it))
                innerSum += static_cast<const NsVoxel*>(ns_list_iter_get_object(it))->value;
            for (nslistiter it = ns_list_begin(&border); it != ns_list_end(&border); it = ns_list_iter_next(it))
                borderSum += static_cast<const NsVoxel*>(ns_list_iter_get_object(it))->value;
            // A ratio of sums, not of means, so the voxel counts matter. At an intensity of 100
            // throughout, 2 border voxels with 5 inner ones give 500 / 200 = 2.5, a narrow
            // contact; 9 and 9 give 1.0, a wide one. Low values favour merging.
            const nsfloat pinch = innerSum / borderSum;
            const NsSpineClump* T = dtsOf(C->max_dts_voxel) > dtsOf(D->max_dts_voxel) ? C : D;
            const NsSpineClump* O = dtsOf(C->min_dts_voxel) < dtsOf(D->min_dts_voxel) ? C : D;
            // T reaches the highest dts and O the lowest. For ranges 4 to 9 and 1 to 5 this is |4
            // - 5| / (9 - 1) = 0.125. When one range holds the other, as 1 to 9 holds 4 to 5, T
            // and O are the same clump and the result is 1.
            const nsdouble range = std::fabs(nsdouble(dtsOf(T->min_dts_voxel)) - dtsOf(O->max_dts_voxel)) /
                                   (nsdouble(dtsOf(T->max_dts_voxel)) - dtsOf(O->min_dts_voxel));
            if (print)
                ns_print(" %d(%f,%f,%f)", D->id, double(pinch), range,
                         double((C->max_intensity - (F ? F->value : 0)) / (C->max_intensity - C->min_intensity)));
            bool merges = pinch < s->max_clump_pinch || range < s->max_clump_dts_range;
            // Two clumps that both touch invalid voxels merge only if their seeds came from the
            // same distance clump. If either of them is unattached, the two ratios decide alone.
            if (merges && C->attached && D->attached)
                merges = C->seed && D->seed && ns_spine_voxel(C->seed)->dts_clump_id == ns_spine_voxel(D->seed)->dts_clump_id;
            ns_list_clear(&border);
            ns_list_clear(&inner);
            if (merges) {
                // The lock spans both pushes because the job of D, or of another neighbour, may be
                // appending to the same lists. It is released before the error check, so a failed
                // push does not block the other jobs.
                if (semaphore)
                    semaphore->acquire();
                nserror e = ns_list_push_back(&C->mergers, D);
                if (!ns_is_error(e))
                    e = ns_list_push_back(&D->mergers, C);
                if (semaphore)
                    semaphore->release();
                if (ns_is_error(e))
                    return fail(e);
            }
            // Recorded whether or not the pair merges, so a refused neighbour is not measured
            // again.
            if (ns_is_error(ns_list_push_back(&C->tested, D)))
                return fail(ns_error_nomem());
        }
    }
    return fail(NS_NO_ERROR);
}

// Runs the merger test for one clump and prints its figures. This changes state: the clump's own
// lists are rebuilt, and it is appended to the merger lists of its partners. No lock is passed, so
// it must not overlap with a running declumping.
nserror ns_model_spines_print_clump_mergers(NsModel* model, nsint16 x, nsint16 y, nsint16 z)
{
    NsSpines* s = model->spines;
    const NsPoint3s p{x, y, z};
    NsVoxel* v = ns_voxel_table_find(&s->voxel_table, &p);
    if (!v || !ns_spine_voxel(v) || !clumpOf(v) || clumpOf(v)->id == 0)
        return NS_NO_ERROR;
    NsSpineClump* c = clumpOf(v);
    ns_list_clear(&c->tested);
    ns_list_clear(&c->mergers);
    c->work = 0;
    ns_print("%d :", c->id);
    nserror error = ns_spines_clump_compute_mergers(c, s, NS_TRUE, nullptr);
    if (ns_is_error(error))
        return error;
    ns_print("\n");
    return NS_NO_ERROR;
}

void ns_spines_calc_voxel_normals(NsSpines* s)
{
    const NsVoxelAccess& va = s->voxel_access;
    forEachVoxel(&s->voxel_table, [&](NsVoxel* v) {
        nsdouble g[3] = {0, 0, 0};
        for (nssize k = 0; k < 8; ++k) {
            const NsVoxelOffset& o = s->corners8[k];
            const nsint x = v->position.x + o.dx, y = v->position.y + o.dy, z = v->position.z + o.dz;
            // Corners outside the image, or an access without a getter, count as zero intensity,
            // so voxels at the image edge get a gradient that points inwards.
            const bool inside = va.get && x >= 0 && y >= 0 && z >= 0 && x < va.width && y < va.height && z < va.length;
            const nsdouble value = inside ? nsdouble(va.get(&va, x, y, z)) : 0.0;
            g[0] += o.dx * value;
            g[1] += o.dy * value;
            g[2] += o.dz * value;
        }
        NsSpineVoxel* sv = ns_spine_voxel(v);
        if (!sv)
            return;
        const nsdouble n = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
        // Too flat for a direction: a fixed normal along negative z is stored instead of dividing
        // by a length near zero.
        if (n < 1) {
            sv->normal[0] = 0, sv->normal[1] = 0, sv->normal[2] = -127, sv->normal[3] = 0;
            return;
        }
        // The normal points against the gradient, from bright to dark. A gradient purely along
        // positive x gives -127.5, which rounds to -128, and the clamp brings it to -127 so that
        // both signs have the same reach.
        for (int k = 0; k < 3; ++k)
            sv->normal[k] = nsint8(std::clamp(std::lround(127.5 * (-g[k] / n)), -127L, 127L));
        sv->normal[3] = 0;
    });
}
