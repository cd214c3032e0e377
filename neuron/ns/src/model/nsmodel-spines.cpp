// The spine records and the spine-analysis state of a model: creation and
// destruction, the list operations that hand out IDs, ROI removal, the random
// spine colours and the typing by ratios.
#define NS_MODULE "ns/src/model/nsmodel-spines"
#include "neuron/ns/src/model/nsmodel-spines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "neuron/ns/src/std/nsprint.h"

namespace {

// Shared by the whole process, not kept per model. All ratios start at zero and stay so until they
// are written through ns_spines_ratios() or by ns_model_spines_classify_by_ratios.
NsSpinesRatios ratios{};

// The colour table is regenerated on the analysis thread while the views may
// read it: a fresh table is drawn aside and copied in under the lock.
std::mutex colorLock;
// Until the first draw the table holds one opaque white entry and the count is 1, so taking a
// number modulo the count gives entry 0.
nsuint32 colorTable[1024] = {0xFFFFFFFFu};
nssize colorCount = 1;
bool colorsEnabled = true;

// Does not test for null: the functions that go through it need ns_model_new_spines to have
// succeeded on the model.
NsSpines* spinesOf(const NsModel* model) { return model->spines; }

// Lists given this finalizer own their items, which must come from malloc.
void freeFinalize(nspointer p) { std::free(p); }

// Moves the node to its place in the list kept sorted by ascending ID: after
// the last node, searching back, whose ID compares lower as an unsigned number.
void placeSorted(NsList* list, nsspine node)
{
    // The unsigned comparison puts negative IDs last: -1 compares as 4294967295.
    const nsuint32 id = nsuint32(ns_spine(node)->id);
    // Taken out first so that the walk below cannot meet the node itself. The same node is linked
    // again, so handles to it stay usable.
    _ns_list_unlink(list, node);
    nslistiter at = ns_list_rev_begin(list);
    // The node lands before others with an equal ID. With 0, 1, 1, 3 in the list, a new 1 walks
    // back over 3 and both 1s, stops at 0 and goes right after it.
    while (at != ns_list_end(list) && !(nsuint32(ns_spine(at)->id) < id))
        at = ns_list_iter_prev(at);
    // Link before the node after the one found (the first node when none).
    _ns_list_link(list, at == ns_list_end(list) ? ns_list_begin(list) : ns_list_iter_next(at), node);
}

// One past the run of consecutive IDs that starts at the node.
nsint32 pastRun(const NsList* list, nsspine node)
{
    // Relies on the ascending order that placeSorted keeps. For IDs 0, 1, 2, 5 and the node with
    // ID 0 the answer is 3.
    nsint32 next = ns_spine(node)->id + 1;
    for (nsspine n = ns_list_iter_next(node); n != ns_list_end(list) && ns_spine(n)->id == next; n = ns_list_iter_next(n))
        ++next;
    return next;
}

// Numbering restarts at 0 only when the last spine is gone. An ID and type kept for the next spine
// are not touched.
void resetIdsWhenEmpty(NsSpines* s)
{
    if (ns_list_is_empty(&s->list)) {
        s->id_offset = 0;
        s->next_id = 0;
    }
}

} // namespace

NsSpinesRatios* ns_spines_ratios() { return &ratios; }

const nschar* ns_spine_type_to_string(nsint type)
{
    // Indexed by NsSpineType, so the order must follow that enumeration. Numbers outside it, such
    // as -1 or 5, answer "N/A".
    static const nschar* const names[] = {"invalid", "stubby", "thin", "mushroom", "other"};
    return type >= 0 && type < NS_SPINE_NUM_TYPES ? names[type] : "N/A";
}

// ---- Records ---------------------------------------------------------------------

void _ns_spine_voxels_finalizer(nspointer voxel)
{
    // Breaks the link from voxel to spine without freeing the voxel, which belongs to the voxel
    // table. A voxel without an analysis record is passed over.
    if (NsSpineVoxel* sv = ns_spine_voxel(static_cast<NsVoxel*>(voxel)))
        sv->owner = nullptr;
}

// Like the two below, a finalizer that frees nothing: emptying a list built with it just takes the
// mark off each voxel, leaving its other flags as they were.
void _ns_voxel_clear_in_layer(nspointer voxel) { static_cast<NsVoxel*>(voxel)->flags &= ~nsuint16(NS_SPINE_VOXEL_IN_LAYER); }
void _ns_voxel_clear_queued(nspointer voxel) { static_cast<NsVoxel*>(voxel)->flags &= ~nsuint16(NS_SPINE_VOXEL_QUEUED); }
void _ns_voxel_clear_merge_mark(nspointer voxel)
{
    static_cast<NsVoxel*>(voxel)->flags &= ~nsuint16(NS_SPINE_VOXEL_MERGE_MARK);
}

nserror ns_spine_new(NsSpine** spine)
{
    // The parentheses value-initialise the record, so plain fields not set below start at zero or
    // null. That includes the ID and the surface arrays, which ns_spine_delete may therefore free
    // at once.
    auto* s = new (std::nothrow) NsSpine();
    *spine = s;
    if (!s)
        return ns_error_nomem();
    ns_list_construct(&s->voxels, _ns_spine_voxels_finalizer);
    ns_list_construct(&s->layers, ns_spine_layer_delete);
    ns_list_construct(&s->axis, freeFinalize);
    s->head_diameter = -1.0;
    s->neck_diameter = -1.0;
    s->xyplane_angle = 1000.0;
    s->z_scale = 1.0f;
    s->swc_node_id = -1;
    s->swc_node_offset = -1.0f;
    // An inverted box: the first point folded in by minimum and maximum replaces both corners, and
    // a box that received no point is recognisable by its minimum lying above its maximum.
    const nsfloat big = std::numeric_limits<nsfloat>::max();
    s->extent_min = NsPoint3f{big, big, big};
    s->extent_max = NsPoint3f{-big, -big, -big};
    return NS_NO_ERROR;
}

// Serves as the finalizer of the spine list and accepts null. The surface arrays must come from
// malloc; surface_directions and surface_triangles are not freed, as the record does not own them.
void ns_spine_delete(nspointer p)
{
    auto* s = static_cast<NsSpine*>(p);
    if (!s)
        return;
    // Runs the voxel finalizer on whatever is still listed, which writes to the voxels, so they
    // must still exist at this point.
    ns_list_destruct(&s->voxels);
    std::free(s->surface_radii);
    std::free(s->surface_normals);
    std::free(s->surface_attached);
    ns_list_destruct(&s->layers);
    ns_list_destruct(&s->axis);
    delete s;
}

void ns_spine_layer_delete(nspointer p)
{
    auto* layer = static_cast<NsSpineLayer*>(p);
    if (!layer)
        return;
    ns_list_destruct(&layer->voxels);
    ns_list_destruct(&layer->second);
    std::free(layer->values);
    delete layer;
}

// ---- State -------------------------------------------------------------------------

nserror ns_model_new_spines(NsModel* model)
{
    auto* s = new (std::nothrow) NsSpines();
    model->spines = s;
    if (!s)
        return ns_error_nomem();
    // Built before the lists because it is the one step here that reports failure; at that moment
    // only the bare state has to be undone.
    nserror error = ns_voxel_table_construct(&s->voxel_table, freeFinalize);
    if (ns_is_error(error)) {
        delete s;
        model->spines = nullptr;
        return error;
    }
    // The finalizer chosen for each list settles ownership: spines, maxima, work items and clumps
    // are destroyed with their list, while a null finalizer marks a list that merely refers to its
    // items.
    ns_list_construct(&s->list, ns_spine_delete);
    ns_list_construct(&s->maxima, freeFinalize);
    ns_list_construct(&s->work, freeFinalize);
    ns_list_construct(&s->clumps, ns_spine_clump_delete);
    // This clump is embedded in the state rather than allocated, so its three lists are built here
    // and destructed one by one in ns_model_delete_spines.
    ns_list_construct(&s->clump_zero.voxels, nullptr);
    ns_list_construct(&s->clump_zero.tested, nullptr);
    ns_list_construct(&s->clump_zero.mergers, nullptr);
    ns_list_construct(&s->work1, freeFinalize);
    ns_list_construct(&s->work2, freeFinalize);
    ns_list_construct(&s->work3, nullptr);
    ns_byte_array_construct(&s->samples, 0);
    s->neighbours26 = ns_voxel_offsets26;
    s->neighbours6 = ns_voxel_offsets6;
    s->corners8 = ns_voxel_offsets8;
    // A negative ID means that nothing is kept for the next spine.
    s->pending_id = -1;
    s->pending_type = -1;
    s->stretch_factor = 1.0f;
    s->model = model;
    return NS_NO_ERROR;
}

void ns_model_delete_spines(NsModel* model)
{
    NsSpines* s = model->spines;
    if (!s)
        return;
    ns_list_destruct(&s->clumps);
    // The spines' voxel lists point into the table: empty them first.
    for (nsspine it = ns_list_begin(&s->list); it != ns_list_end(&s->list); it = ns_list_iter_next(it))
        ns_list_clear(&ns_spine(it)->voxels);
    // Each spine is deleted here with its voxel list already empty, so the voxel table can go
    // next.
    ns_list_destruct(&s->list);
    ns_voxel_table_destruct(&s->voxel_table);
    ns_list_destruct(&s->maxima);
    ns_list_destruct(&s->work);
    ns_list_destruct(&s->work1);
    ns_list_destruct(&s->work2);
    ns_list_destruct(&s->work3);
    ns_list_destruct(&s->clump_zero.voxels);
    ns_list_destruct(&s->clump_zero.tested);
    ns_list_destruct(&s->clump_zero.mergers);
    ns_byte_array_destruct(&s->samples);
    // The raybursts are not built with the state, so they are destructed only when the flag says
    // that they exist.
    if (s->raybursts_made) {
        ns_rayburst_destruct(&s->rayburst_surface);
        ns_rayburst_destruct(&s->rayburst_layer);
    }
    // Clearing the pointer afterwards makes a second call return at the null test.
    delete s;
    model->spines = nullptr;
}

nsboolean ns_model_spines_is_running(const NsModel* model) { return spinesOf(model)->running; }
NsVoxelTable* ns_model_spines_voxel_table(NsModel* model) { return &spinesOf(model)->voxel_table; }

// ---- Spine list ------------------------------------------------------------------------

nserror ns_model_spines_add(NsModel* model, nsspine* iter, nsboolean assign_id)
{
    NsSpines* s = spinesOf(model);
    NsSpine* spine;
    nserror error = ns_spine_new(&spine);
    if (ns_is_error(error))
        return error;
    ns_model_lock(model);
    // The list takes ownership only when this succeeds. On failure the record is still ours and is
    // deleted after the lock is released.
    if (ns_is_error(error = ns_list_push_back(&s->list, spine))) {
        ns_model_unlock(model);
        ns_spine_delete(spine);
        return error;
    }
    // Walking backwards starts at the last node, which is the one just appended.
    nsspine node = ns_list_rev_begin(&s->list);
    spine->type = NS_SPINE_OTHER;
    spine->node = node;
    // Without assign_id the spine stays at the end of the list with ID 0, and the counters do not
    // move.
    if (assign_id) {
        // A kept ID and type are used once and then dropped, so a replacement spine takes the
        // place of the one it replaces. next_id is left alone.
        if (s->pending_id >= 0) {
            spine->id = s->pending_id;
            spine->type = s->pending_type;
            placeSorted(&s->list, node);
            s->pending_id = -1;
            s->pending_type = -1;
        } else {
            // Fills the gap at next_id, then moves the counter past the run that follows. With IDs
            // 0, 1, 3, 4 and next_id 2, the spine gets 2 and next_id becomes 5.
            spine->id = s->next_id;
            placeSorted(&s->list, node);
            s->next_id = pastRun(&s->list, node);
        }
    }
    ns_model_unlock(model);
    if (iter)
        *iter = node;
    // Called after the model lock is released, as drawing the colours needs only the colour lock.
    ns_spines_make_random_colors();
    return NS_NO_ERROR;
}

nserror ns_model_new_spine(NsModel* model, nsspine* iter) { return ns_model_spines_add(model, iter, NS_TRUE); }

void ns_model_remove_spine(NsModel* model, nsspine iter)
{
    NsSpines* s = spinesOf(model);
    ns_model_lock(model);
    // Erasing runs ns_spine_delete, so the iterator and pointers to the record are dead
    // afterwards. next_id does not go back to the freed ID unless the list is now empty.
    ns_list_erase(&s->list, iter);
    resetIdsWhenEmpty(s);
    ns_model_unlock(model);
}

// Call it before removing the spine, since it reads the record. The next spine added with
// assign_id takes both values over.
void ns_model_spines_keep_id_and_type(NsModel* model, nsspine iter)
{
    NsSpines* s = spinesOf(model);
    s->pending_id = ns_spine(iter)->id;
    s->pending_type = ns_spine(iter)->type;
}

// Moves the one selected spine to the nearest free ID above or below it; with none or several
// selected nothing happens.
void ns_model_spines_shift_selected_id(NsModel* model, nsboolean increase)
{
    NsSpines* s = spinesOf(model);
    nsspine node = nullptr;
    if (ns_model_spines_count_selected(model, &node) != 1)
        return;
    NsSpine* spine = ns_spine(node);
    nsint32 id = spine->id;
    // With IDs 3, 4, 5, 8 and 3 selected, the run 4, 5 is skipped and the spine becomes 6. It
    // moves behind 5, and next_id becomes 7.
    if (increase) {
        nsint32 next = id + 1;
        for (nsspine n = ns_list_iter_next(node); n != ns_list_end(&s->list) && ns_spine(n)->id == next;
             n = ns_list_iter_next(n))
            ++next;
        id = next;
    } else {
        nsint32 prev = id - 1;
        for (nsspine n = ns_list_iter_prev(node); n != ns_list_end(&s->list) && ns_spine(n)->id == prev;
             n = ns_list_iter_prev(n))
            --prev;
        // No free ID remains below. With IDs 0 and 1 and 1 selected, the search passes 0 and
        // reaches -1, so the spine keeps its ID.
        if (prev < 0)
            return;
        id = prev;
    }
    spine->id = id;
    placeSorted(&s->list, node);
    s->next_id = pastRun(&s->list, node);
}

// iter may be null. Otherwise it receives the last selected spine in list order, and is left
// untouched when none is selected.
nssize ns_model_spines_count_selected(const NsModel* model, nsspine* iter)
{
    const NsSpines* s = spinesOf(model);
    nssize n = 0;
    for (nsspine it = ns_list_begin(&s->list); it != ns_list_end(&s->list); it = ns_list_iter_next(it))
        if (ns_spine(it)->is_selected) {
            ++n;
            if (iter)
                *iter = it;
        }
    return n;
}

// Answers null, not the end of the list, when there is no manual spine.
nsspine ns_model_spines_find_last_manual(const NsModel* model)
{
    const NsSpines* s = spinesOf(model);
    for (nsspine it = ns_list_rev_begin(&s->list); it != ns_list_end(&s->list); it = ns_list_iter_prev(it))
        if (!ns_spine(it)->is_auto)
            return it;
    return nullptr;
}

void ns_model_clear_spines_in_roi(NsModel* model, const NsVoxelInfo* voxel_info, const NsPoint3s* roi)
{
    NsSpines* s = spinesOf(model);
    ns_model_lock(model);
    // Whatever survives loses its voxels: the table is cleared below.
    for (nsspine it = ns_list_begin(&s->list); it != ns_list_end(&s->list); it = ns_list_iter_next(it)) {
        ns_list_clear(&ns_spine(it)->voxels);
        // These point at voxels of the table as well and would dangle once it is cleared.
        ns_spine(it)->max_voxel = ns_spine(it)->max_dts_voxel = ns_spine(it)->min_dts_voxel = nullptr;
    }
    if (!roi)
        ns_list_clear(&s->list);
    else {
        const NsPoint3s& lo = roi[0];
        const NsPoint3s& hi = roi[1];
        NsAABBox3d box;
        ns_aabbox3d(&box, lo.x * voxel_info->size.x, hi.y * voxel_info->size.y, hi.z * voxel_info->size.z,
                    (hi.x - lo.x) * voxel_info->size.x, (hi.y - lo.y) * voxel_info->size.y,
                    (hi.z - lo.z) * voxel_info->size.z);
        // The step is made inside the loop, because erasing destroys the current node and hands
        // back the following one.
        for (nsspine it = ns_list_begin(&s->list); it != ns_list_end(&s->list);) {
            const NsAABBox3d& b = ns_spine(it)->bounds;
            // A box with a NaN origin cannot be placed relative to the region, so such a spine is
            // removed too.
            if (std::isnan(b.origin.x) || std::isnan(b.origin.y) || std::isnan(b.origin.z) ||
                ns_aabbox3d_intersects_aabbox(&b, &box))
                it = ns_list_erase(&s->list, it);
            else
                it = ns_list_iter_next(it);
        }
    }
    // The whole table goes, not just the region: spines outside it keep their measurements but
    // have no voxels left.
    ns_voxel_table_clear(&s->voxel_table);
    resetIdsWhenEmpty(s);
    ns_model_unlock(model);
}

nsspine ns_model_spines_begin(const NsModel* model) { return ns_list_begin(&spinesOf(model)->list); }
nsspine ns_model_spines_end(const NsModel* model) { return ns_list_end(&spinesOf(model)->list); }
nssize ns_model_num_spines(const NsModel* model) { return ns_list_size(&spinesOf(model)->list); }

// ---- Accessors ------------------------------------------------------------------------------

nsint64 ns_spine_get_id(nsspine iter) { return ns_spine(iter)->id; }
nsint32 ns_spine_get_type(nsspine iter) { return ns_spine(iter)->type; }
NsPoint3f* ns_spine_get_position(nsspine iter, NsPoint3f* point)
{
    *point = ns_spine(iter)->center;
    return point;
}
// Moves the centre alone. The bounds, which decide removal by region, stay until
// ns_spine_set_bounds is called.
void ns_spine_set_position(nsspine iter, const NsPoint3f* point) { ns_spine(iter)->center = *point; }
void ns_spine_set_position_x(nsspine iter, nsfloat value) { ns_spine(iter)->center.x = value; }
void ns_spine_set_position_y(nsspine iter, nsfloat value) { ns_spine(iter)->center.y = value; }
void ns_spine_set_position_z(nsspine iter, nsfloat value) { ns_spine(iter)->center.z = value; }
nsboolean ns_spine_is_auto(nsspine iter) { return ns_spine(iter)->is_auto; }
// Zero marks the spine as manual, which exempts it from ns_model_spines_classify_by_ratios.
void ns_spine_set_auto(nsspine iter, nsboolean value) { ns_spine(iter)->is_auto = value; }
nsdouble ns_spine_get_head_diameter(nsspine iter) { return ns_spine(iter)->head_diameter; }
void ns_spine_set_head_diameter(nsspine iter, nsdouble value) { ns_spine(iter)->head_diameter = value; }
NsAABBox3d* ns_spine_get_bounds(nsspine iter, NsAABBox3d* box)
{
    *box = ns_spine(iter)->bounds;
    return box;
}
void ns_spine_set_bounds(nsspine iter, const NsAABBox3d* box) { ns_spine(iter)->bounds = *box; }
nsdouble ns_spine_get_xyplane_angle(nsspine iter) { return ns_spine(iter)->xyplane_angle; }
NsPoint3f* ns_spine_get_attach(nsspine iter, NsPoint3f* point)
{
    *point = ns_spine(iter)->attach;
    return point;
}
nsfloat ns_spine_get_sholl_distance(nsspine iter) { return ns_spine(iter)->sholl_distance; }
void ns_spine_set_sholl_distance(nsspine iter, nsfloat value) { ns_spine(iter)->sholl_distance = value; }
void ns_spine_set_selected(nsspine iter, nsboolean value) { ns_spine(iter)->is_selected = value; }

// ---- Colours and types -------------------------------------------------------------------------

void ns_spines_make_random_colors()
{
    {
        // Held just to read the switch, not during the drawing. Switching colours off while a
        // table is being drawn does not stop that table from being stored.
        std::lock_guard<std::mutex> hold(colorLock);
        if (!colorsEnabled)
            return;
    }
    ns_println("GENERATING SPINE RANDOM COLORS!");
    nsuint32 fresh[1024];
    for (nsuint32& entry : fresh) {
        nsuint32 r = nsuint32(ns_rand()) & 0xFF, g = nsuint32(ns_rand()) & 0xFF, b = nsuint32(ns_rand()) & 0xFF;
        // A colour with every channel below 128 would be dark, so its smallest channel is raised
        // to 128..255. For 40, 90, 10 and a further draw of 5, blue becomes 133.
        if (std::max({r, g, b}) < 128) {
            const nsuint32 bright = (nsuint32(ns_rand()) & 0xFF) | 128;
            if (b < r && b < g)
                b = bright;
            else if (g < r)
                g = bright;
            else
                r = bright;
        }
        // Red sits in the lowest byte: 40, 90, 133 gives 0xFF855A28.
        entry = r | g << 8 | b << 16 | 0xFF000000u;
    }
    std::lock_guard<std::mutex> hold(colorLock);
    std::memcpy(colorTable, fresh, sizeof fresh);
    colorCount = 1024;
}

nssize ns_spines_num_random_colors()
{
    std::lock_guard<std::mutex> hold(colorLock);
    return colorCount;
}

// The address never changes, as each redraw overwrites the same array; the contents do.
const nsuint32* ns_spines_random_colors() { return colorTable; }

void ns_spines_set_random_colors_enabled(nsboolean on)
{
    std::lock_guard<std::mutex> hold(colorLock);
    // Switching off keeps the colours already drawn and only prevents new draws.
    colorsEnabled = on != 0;
}

nsint32 ns_spines_type_by_ratios(nsdouble head_diameter, nsdouble neck_diameter, nsdouble length_ratio,
                                 nsint32* has_neck)
{
    *has_neck = 0;
    // A neck of zero width under a positive head divides to infinity and counts as a neck. Zero
    // over zero is NaN, fails the test and leaves the choice to the length ratio.
    if (head_diameter / neck_diameter >= ratios.neck_ratio) {
        *has_neck = 1;
        // With a neck_ratio of 1.5 and a mushroom_size of 0.5, a head of 0.6 on a neck of 0.3
        // gives 2.0, so there is a neck and the type is mushroom; a head of 0.45 on that neck
        // gives thin.
        return head_diameter >= ratios.mushroom_size ? NS_SPINE_MUSHROOM : NS_SPINE_THIN;
    }
    return length_ratio >= ratios.thin_ratio ? NS_SPINE_THIN : NS_SPINE_STUBBY;
}

void ns_model_spines_classify_by_ratios(NsModel* model, const NsSettings* settings)
{
    // Stored process-wide, so later calls of ns_spines_type_by_ratios use these values for any
    // model. The other four ratios keep theirs.
    ratios.neck_ratio = settings->classify.neck_ratio;
    ratios.thin_ratio = settings->classify.thin_ratio;
    ratios.mushroom_size = settings->classify.mushroom_size;
    NsSpines* s = spinesOf(model);
    for (nsspine it = ns_list_begin(&s->list); it != ns_list_end(&s->list); it = ns_list_iter_next(it)) {
        NsSpine* spine = ns_spine(it);
        // Manual spines keep the type they have.
        if (!spine->is_auto)
            continue;
        const nsint32 type =
            ns_spines_type_by_ratios(spine->head_diameter, spine->neck_diameter, spine->length_ratio, &spine->has_neck);
        // Both fields are overwritten, so a different type given earlier to an automatic spine is
        // lost.
        spine->shape_type = type;
        spine->type = type;
    }
}
