#define NS_MODULE "ns/src/gui/workspace"
#include "neuron/ns/src/gui/workspace.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "foundation/flatten.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/image/nsio.h"
#include "neuron/ns/src/image/nspixelprocs.h"
#include "neuron/ns/src/model/nsmodel-filter.h"
#include "neuron/ns/src/model/nsmodel-graft.h"
#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsthread.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"

namespace {

constexpr nsuint32 kDefaultColors[17] = {0xC0C0C0, 0x37AFD4, 0x547698, 0x228B22, 0x908070, 0x00FF00,
                                         0x00FFFF, 0xFF00FF, 0x0000FF, 0xFF0000, 0xFFFF00, 0x008020,
                                         0x6E2AC9, 0x80FFFF, 0x1285C7, 0x808080, 0x00FF00};

nsuint32 g_colors[17];

// The rows of table A that are fixed; the entries between them run linearly
// from one row to the next (black through blues, greens and yellows to near white).
struct TableRow {
    int index, r, g, b;
};
constexpr TableRow kTableA[] = {{0, 0, 0, 0},         {1, 0, 0, 168},       {2, 4, 0, 172},
                                {32, 60, 124, 224},   {64, 56, 132, 12},    {96, 84, 164, 40},
                                {128, 124, 204, 88},  {160, 184, 228, 108}, {192, 232, 216, 84},
                                {224, 228, 160, 32},  {254, 252, 252, 252}, {255, 252, 252, 252}};

void tableA(int i, int& r, int& g, int& b)
{
    for (std::size_t k = 0; k + 1 < std::size(kTableA); ++k) {
        const TableRow& a = kTableA[k];
        const TableRow& z = kTableA[k + 1];
        if (i < a.index || i > z.index)
            continue;
        const int span = z.index - a.index;
        const int t = i - a.index;
        r = a.r + (z.r - a.r) * t / span;
        g = a.g + (z.g - a.g) * t / span;
        b = a.b + (z.b - a.b) * t / span;
        return;
    }
    r = g = b = 0;
}

void build_palette(HWorkspace ws)
{
    for (int i = 0; i < 256; ++i) {
        int r = 0, g = 0, b = 0;
        switch (ws->palette_type) {
        case 0: r = g = b = i; break;
        case 1: r = g = b = 255 - i; break;
        case 2: tableA(i, r, g, b); break;
        case 3: r = g = b = int(255.0 * std::pow(i / 255.0, 0.5882352941176471) + 0.5); break;
        case 4: r = g = b = int(255.0 * std::pow(i / 255.0, 0.45454545454545453) + 0.5); break;
        case 5:
            if (i == 0)
                b = 255;
            else if (i == 255)
                r = 255;
            else
                r = i / 2, g = i;
            break;
        case 6: r = i; break;
        case 7: g = i; break;
        case 8: b = i; break;
        case 9: r = g = i; break;
        default: break;
        }
        ws->palette[i] = (ws->palette[i] & 0xFF000000u) | (nsuint32(r) << 16) | (nsuint32(g) << 8) | nsuint32(b);
    }
}

void construct_image(NsImage* image, const nschar* name)
{
    ns_image_construct(image);
    if (name)
        ns_image_set_name(image, name);
}

// Exchanges the pixels and geometry of two images; names and procedure
// databases stay where they are.
void swap_pixels(NsImage* a, NsImage* b)
{
    std::swap(a->width, b->width);
    std::swap(a->height, b->height);
    std::swap(a->length, b->length);
    std::swap(a->row_align, b->row_align);
    std::swap(a->pixel_info, b->pixel_info);
    std::swap(a->pixels, b->pixels);
    std::swap(a->row_size, b->row_size);
    std::swap(a->slice_size, b->slice_size);
    std::swap(a->owns_pixels, b->owns_pixels);
}

NsPixelRegion applied_region(const NsCubei& c)
{
    NsPixelRegion r;
    r.x = nssize(std::min(c.c1.x, c.c2.x));
    r.y = nssize(std::min(c.c1.y, c.c2.y));
    r.z = nssize(std::min(c.c1.z, c.c2.z));
    r.width = nssize(std::abs(c.c2.x - c.c1.x) + 1);
    r.height = nssize(std::abs(c.c2.y - c.c1.y) + 1);
    r.length = nssize(std::abs(c.c2.z - c.c1.z) + 1);
    return r;
}

} // namespace

NsPixelRegion workspace_applied_region(HWorkspace ws)
{
    return applied_region(ws->applied_roi);
}

void workspace_swap_image_pixels(NsImage* a, NsImage* b)
{
    swap_pixels(a, b);
}

void workspace_free_record(nspointer record)
{
    if (!record)
        return;
    ns_closure_record_destruct(static_cast<NsClosureRecord*>(record));
    std::free(record);
}

nserror workspace_construct(HWorkspace ws, const nschar* file_name)
{
    static const bool colorsSet = [] {
        std::memcpy(g_colors, kDefaultColors, sizeof g_colors);
        return true;
    }();
    (void)colorsSet;
    std::mutex* lock = ws->image_lock;
    std::memset(static_cast<void*>(ws), 0, sizeof *ws);
    ws->image_lock = lock ? lock : new std::mutex;
    if (file_name)
        std::strncpy(ws->file_name, file_name, sizeof ws->file_name - 1);
    ws->display_flags = 31;
    ws->palette_type = 0;
    std::memcpy(ws->colors, g_colors, sizeof ws->colors);

    nserror error = NS_NO_ERROR;
    auto keep = [&](nserror e) {
        if (!ns_is_error(error) && ns_is_error(e))
            error = e;
    };
    ws->raw_model = &ws->raw_model_storage;
    ws->filtered_model = &ws->filtered_model_storage;
    keep(ns_model_construct(ws->raw_model));
    keep(ns_model_construct(ws->filtered_model));
    keep(ns_string_set(&ws->raw_model->name, "raw"));
    keep(ns_string_set(&ws->filtered_model->name, "filtered"));
    ns_settings_get_default(&ws->settings);

    construct_image(&ws->volume, "volume");
    construct_image(&ws->proj_xy, "proj_xy");
    construct_image(&ws->proj_zy, "proj_zy");
    construct_image(&ws->proj_xz, "proj_xz");
    for (NsRenderCache& c : ws->render_caches)
        ns_render_cache_init(&c);
    ns_cubei_zero(&ws->roi);
    ns_cubei_zero(&ws->applied_roi);
    for (nsfloat& z : ws->view_zooms)
        z = 1.0f;

    keep(ns_proc_db_construct(&ws->pixel_proc_db));
    keep(ns_proc_db_construct(&ws->io_proc_db));
    keep(ns_pixel_proc_db_register_std(&ws->pixel_proc_db));
    keep(ns_io_proc_db_register_std(&ws->io_proc_db));
    keep(ns_sampler_construct(&ws->sampler));
    ns_list_construct(&ws->operation_records, workspace_free_record);
    // The grafting parameters before the configuration file is read (or when
    // it has none): windows with extent in z, half-size 3 radii, 7 voxels wide.
    ws->use_2d_sampling = 0;
    ws->aabbox_scalar = 3.0f;
    ws->min_window = 7;

    construct_image(&ws->slice_xy, "slice_xy");
    for (NsImage* image : {&ws->volume, &ws->proj_xy, &ws->proj_zy, &ws->proj_xz, &ws->slice_xy}) {
        ns_image_set_pixel_proc_db(image, &ws->pixel_proc_db);
        ns_image_set_io_proc_db(image, &ws->io_proc_db);
    }
    for (NsImage* image : {&ws->deep_proj_xy, &ws->deep_proj_zy, &ws->deep_proj_xz}) {
        ns_image_construct(image);
        ns_image_set_pixel_proc_db(image, &ws->pixel_proc_db);
        ns_image_set_io_proc_db(image, &ws->io_proc_db);
    }

    ns_list_construct(&ws->info_lines, std::free);
    keep(workspace_id_table_construct(&ws->id_tables[0]));
    keep(workspace_id_table_construct(&ws->id_tables[1]));
    build_palette(ws);
    ns_sholl_analysis_construct(&ws->sholl);
    ws->app_flag = 0;
    return error;
}

void workspace_destruct(HWorkspace ws)
{
    if (!ws)
        return;
    // A worker reading this workspace's volume must be gone first.
    workspace_stop_projections(ws);
    ns_sholl_analysis_destruct(&ws->sholl);
    workspace_id_table_destruct(&ws->id_tables[0]);
    workspace_id_table_destruct(&ws->id_tables[1]);
    ns_list_destruct(&ws->info_lines);
    ns_image_destruct(&ws->slice_xy);
    ns_list_destruct(&ws->operation_records);
    ns_sampler_destruct(&ws->sampler);
    ns_model_destruct(ws->raw_model);
    ns_model_destruct(ws->filtered_model);
    for (NsRenderCache& c : ws->render_caches)
        ns_image_tiles_destruct(&c);
    ns_image_destruct(&ws->volume);
    ns_image_destruct(&ws->proj_xy);
    ns_image_destruct(&ws->proj_zy);
    ns_image_destruct(&ws->proj_xz);
    ns_image_destruct(&ws->deep_proj_xy);
    ns_image_destruct(&ws->deep_proj_zy);
    ns_image_destruct(&ws->deep_proj_xz);
    ns_proc_db_destruct(&ws->pixel_proc_db);
    ns_proc_db_destruct(&ws->io_proc_db);
    delete ws->image_lock;
    ws->image_lock = nullptr;
}

// ---- display block ----

namespace {
constexpr std::size_t kBlockSize = 44;

void putFloat(std::uint8_t* p, double v)
{
    const float f = float(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    kv::store32(p, bits, true);
}

float getFloat(const std::uint8_t* p)
{
    const std::uint32_t bits = kv::load32(p, true);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
} // namespace

int workspace_save_block(HWorkspace ws, heapT<unsigned char>& heap)
{
    flatHeapT block;
    if (flattenBegin(block, 6) != 0)
        return 0; // the pending error tells of the memory
    std::uint8_t b[kBlockSize - 8];
    const double version = 1.0;
    std::uint64_t bits;
    std::memcpy(&bits, &version, 8);
    kv::store64(b, bits, true);
    putFloat(b + 8, double(ws->view_positions[0][0]));
    putFloat(b + 12, double(ws->view_positions[0][1]));
    putFloat(b + 16, ws->view_zooms[0]);
    putFloat(b + 20, ws->brightness);
    putFloat(b + 24, ws->contrast);
    putFloat(b + 28, ws->channel_min);
    putFloat(b + 32, ws->channel_max);
    packBufferAppend(block, sizeof b, b);
    const std::int64_t n = flattenedSize(block);
    if (n != std::int64_t(kBlockSize) || heap.allocate(n, false) != 0)
        return 0; // nothing copied when the heap cannot be had
    std::memcpy(heap.data(), block.data(), std::size_t(n));
    return 0;
}

int workspace_load_block(HWorkspace ws, const heapT<unsigned char>& heap)
{
    // A block shorter than the one this program writes is refused whole: the
    // workspace keeps its values instead of reading past the data.
    if (heap.count() < std::int64_t(kBlockSize) || !heap.data())
        return 256;
    const std::uint8_t* b = heap.data();
    ws->view_positions[0][0] = nsint64(getFloat(b + 16));
    ws->view_positions[0][1] = nsint64(getFloat(b + 20));
    ws->view_zooms[0] = getFloat(b + 24);
    ws->brightness = getFloat(b + 28);
    ws->contrast = getFloat(b + 32);
    ws->channel_min = getFloat(b + 36);
    ws->channel_max = getFloat(b + 40);
    return 0;
}

// ---- palette, colours and small accessors ----

nsint32 workspace_palette_type(HWorkspace ws)
{
    return ws->palette_type;
}

void workspace_set_palette_type(HWorkspace ws, nsint32 type)
{
    ws->palette_type = type;
    build_palette(ws);
}

const nsuint32* workspace_palette(HWorkspace ws)
{
    return ws->palette;
}

nsuint32 workspace_color(HWorkspace ws, nssize index)
{
    return index < 17 ? ws->colors[index] | 0xFF000000u : 0xFF000000u;
}

nsuint32 workspace_spine_color(HWorkspace ws, nsint spine_type)
{
    if (spine_type >= 1 && spine_type <= 4)
        return workspace_color(ws, nssize(11 + spine_type));
    return 0xFF000000u; // opaque black
}

bool workspace_has_image_info(HWorkspace ws)
{
    return ws->image_info_valid != 0;
}

const nsuint8* workspace_image_info(HWorkspace ws)
{
    return ws->image_info;
}

void workspace_set_image_info(HWorkspace ws, const nsuint8 info[96])
{
    std::memcpy(ws->image_info, info, 96);
    ws->image_info_valid = 1;
}

nsint32 workspace_app_flag(HWorkspace ws)
{
    return ws->app_flag;
}

void workspace_set_app_flag(HWorkspace ws, nsint32 flag)
{
    ws->app_flag = flag;
}

NsList* workspace_info_lines(HWorkspace ws)
{
    return &ws->info_lines;
}

NsCubei* workspace_roi(HWorkspace ws)
{
    return &ws->roi;
}

NsCubei* workspace_applied_roi(HWorkspace ws)
{
    return &ws->applied_roi;
}

nssize workspace_applied_length(HWorkspace ws)
{
    return nssize(std::abs(ws->applied_roi.c2.z - ws->applied_roi.c1.z) + 1);
}

void workspace_apply_roi(HWorkspace ws)
{
    workspace_stop_projections(ws);
    ws->applied_roi = ws->roi;
    const NsPixelRegion r = applied_region(ws->applied_roi);
    const nssize z = app_current_slice();
    if (z < r.z)
        app_set_current_slice(r.z);
    else if (z >= r.z + r.length)
        app_set_current_slice(r.z + r.length - 1);
    if (ws->window)
        gui_send_message(ws->window, 273, 40166, 0);
    workspace_start_projections(ws);
}

std::mutex& workspace_image_lock(HWorkspace ws)
{
    return *ws->image_lock;
}

const NsImage* workspace_display_image(HWorkspace ws, nsint view)
{
    switch (view) {
    case 0: return ns_image_pixels(&ws->deep_proj_xy) ? &ws->deep_proj_xy : &ws->proj_xy;
    case 1: return ns_image_pixels(&ws->deep_proj_zy) ? &ws->deep_proj_zy : &ws->proj_zy;
    case 2: return ns_image_pixels(&ws->deep_proj_xz) ? &ws->deep_proj_xz : &ws->proj_xz;
    default: return nullptr;
    }
}

NsModel* workspace_displayed_model(HWorkspace ws)
{
    return app_tracer_running() ? ws->raw_model : ws->filtered_model;
}

void workspace_toggle_display_flags(HWorkspace ws, nsuint32 bits)
{
    if (ws->display_flags & bits)
        ws->display_flags &= ~bits;
    else
        ws->display_flags |= bits;
}

bool workspace_test_display_flags(HWorkspace ws, nsuint32 bits)
{
    return (ws->display_flags & bits) != 0;
}

// ---- slice and projections ----

nserror workspace_make_slice(HWorkspace ws, nssize z)
{
    nsint64 lo = 0, hi = 0;
    if (NeuronTracerWindowControl* c = ws->window ? gui_window_control(ws->window) : nullptr)
        lo = c->dispMin(), hi = c->dispMax();
    return workspace_make_slice_with_range(ws, z, lo, hi);
}

nserror workspace_make_slice_with_range(HWorkspace ws, nssize z, nsint64 disp_min, nsint64 disp_max)
{
    const NsImage* vol = &ws->volume;
    if (!ns_image_pixels(vol) || z >= ns_image_length(vol))
        return ns_error_inval();
    NsImage slice;
    ns_image_construct(&slice);
    ns_image_set_pixel_proc_db(&slice, &ws->pixel_proc_db);
    ns_image_buffer(&slice, ns_image_pixel_type(vol), ns_image_width(vol), ns_image_height(vol), 1,
                    ns_image_row_align(vol), ns_image_slice(vol, z));
    NsImage converted;
    ns_image_construct(&converted);
    ns_image_set_pixel_proc_db(&converted, &ws->pixel_proc_db);
    const NsImage* source = &slice;
    const NsPixelType type = ns_image_pixel_type(vol);
    if (type != NS_PIXEL_LUM_U8) {
        const nserror e = ns_image_convert_for_intensity_mask_palette(&slice, NS_PIXEL_LUM_U8, 1, &converted, nullptr);
        if (ns_is_error(e)) {
            ns_image_destruct(&converted);
            ns_image_destruct(&slice);
            return e;
        }
        if (type == NS_PIXEL_LUM_U12 || type == NS_PIXEL_LUM_U16) {
            const nssize w = ns_image_width(vol), h = ns_image_height(vol);
            const nsuint8* src = static_cast<const nsuint8*>(ns_image_slice(vol, z));
            nsuint8* dst = static_cast<nsuint8*>(ns_image_pixels(&converted));
            for (nssize y = 0; y < h; ++y) {
                const nsuint16* row = reinterpret_cast<const nsuint16*>(src + y * vol->row_size);
                nsuint8* out = dst + y * converted.row_size;
                for (nssize x = 0; x < w; ++x) {
                    nsint64 v = 0;
                    if (disp_max != disp_min)
                        v = (nsint64(row[x]) - disp_min) * 255 / (disp_max - disp_min);
                    out[x] = nsuint8(std::clamp<nsint64>(v, 0, 255));
                }
            }
        }
        source = &converted;
    }
    {
        std::lock_guard<std::mutex> hold(*ws->image_lock);
        NsImage* dest = &ws->slice_xy;
        if (ns_image_width(dest) != ns_image_width(source) || ns_image_height(dest) != ns_image_height(source) ||
            !ns_image_pixels(dest)) {
            const nserror e = ns_image_create(dest, NS_PIXEL_LUM_U8, ns_image_width(source), ns_image_height(source),
                                              1, ns_image_row_align(&ws->proj_xy) ? ns_image_row_align(&ws->proj_xy)
                                                                                  : 4);
            if (ns_is_error(e)) {
                ns_image_destruct(&converted);
                ns_image_destruct(&slice);
                return e;
            }
        }
        ns_image_copy_rows(dest, source);
    }
    ns_image_destruct(&converted);
    ns_image_release_pixels(&slice);
    ns_image_destruct(&slice);
    return NS_NO_ERROR;
}

nserror workspace_allocate_slice(HWorkspace ws)
{
    std::lock_guard<std::mutex> hold(*ws->image_lock);
    const nserror e = ns_image_create(&ws->slice_xy, NS_PIXEL_LUM_U8, ns_image_width(&ws->proj_xy),
                                      ns_image_height(&ws->proj_xy), 1, ns_image_row_align(&ws->proj_xy));
    if (ns_is_error(e)) {
        ns_render_cache_clear(&ws->render_caches[3]);
        ns_image_clear(&ws->slice_xy);
    }
    return e;
}

void workspace_clear_slice(HWorkspace ws)
{
    std::lock_guard<std::mutex> hold(*ws->image_lock);
    ns_render_cache_clear(&ws->render_caches[3]);
    ns_image_clear(&ws->slice_xy);
}

nserror workspace_allocate_projections(HWorkspace ws)
{
    const NsImage* v = &ws->volume;
    nserror e;
    {
        std::lock_guard<std::mutex> hold(*ws->image_lock);
        if (ns_is_error(e = ns_image_create(&ws->proj_xy, NS_PIXEL_LUM_U8, ns_image_width(v), ns_image_height(v), 1,
                                            4)) ||
            ns_is_error(e = ns_image_create(&ws->proj_zy, NS_PIXEL_LUM_U8, ns_image_length(v), ns_image_height(v), 1,
                                            4)) ||
            ns_is_error(e = ns_image_create(&ws->proj_xz, NS_PIXEL_LUM_U8, ns_image_width(v), ns_image_length(v), 1,
                                            4)))
            return e;
    }
    ns_sampler_init(&ws->sampler, &ws->settings.voxel_info, &ws->volume, &ws->proj_xy, &ws->proj_zy, &ws->proj_xz);
    return NS_NO_ERROR;
}

NsPoint3s workspace_seed(HWorkspace ws)
{
    return ws->settings.neurite.seed;
}

void workspace_set_seed(HWorkspace ws, const NsPoint3s& seed)
{
    ws->settings.neurite.seed = seed;
}

NsPoint3f workspace_volume_size_um(HWorkspace ws)
{
    NsPoint3f p;
    const NsVoxelInfo* vi = &ws->settings.voxel_info;
    ns_point3f(&p, ns_to_image_space_component(vi, 0, nsfloat(ns_image_width(&ws->volume))),
               ns_to_image_space_component(vi, 1, nsfloat(ns_image_height(&ws->volume))),
               ns_to_image_space_component(vi, 2, nsfloat(ns_image_length(&ws->volume))));
    return p;
}

void workspace_set_voxel_size(HWorkspace ws, nsfloat x, nsfloat y, nsfloat z)
{
    ns_voxel_info(&ws->settings.voxel_info, x, y, z);
}

nserror workspace_build_origins(HWorkspace ws, NsSettings* settings, NsProgress* progress, nsboolean write_settings)
{
    // Removing the origins takes the model's lock itself.
    ns_model_remove_origins(ws->raw_model);
    nserror e;
    if (ns_is_error(e = ns_model_create_origins(ws->raw_model, progress)))
        return e;
    ns_model_remove_seeds(ws->filtered_model);
    ns_model_clear_non_manual(ws->filtered_model);
    if (ns_is_error(e = ns_model_merge(ws->filtered_model, ws->raw_model)))
        return e;
    ns_println("# of origins = %llu", (unsigned long long)ns_model_num_origins(ws->filtered_model));
    if (ns_grafting_do_filter()) {
        NsModelFilterParams params{};
        params.volume = &ws->volume;
        params.proj_xy = &ws->proj_xy;
        params.proj_zy = &ws->proj_zy;
        params.proj_xz = &ws->proj_xz;
        params.average_intensity = ws->average_intensity;
        params.use_2d_sampling = ws->use_2d_sampling;
        params.aabbox_scalar = ws->aabbox_scalar;
        params.min_window = ws->min_window;
        params.num_iterations = 50;
        params.interp_type = app_interpolation_type();
        ws->filtered_model->flags |= 4;
        e = ns_model_filter(ws->filtered_model, settings, &params, progress);
        ws->filtered_model->flags &= nsuint8(~4u);
        if (ns_is_error(e))
            return e;
    }
    ns_model_label_conn_comps(ws->filtered_model);
    if (write_settings)
        ns_settings_write_neurite(app_settings_file(), app_settings_group(), settings);
    return NS_NO_ERROR;
}

nserror workspace_rebuild_origins(HWorkspace ws, NsSettings* settings)
{
    return workspace_build_origins(ws, settings, nullptr, NS_TRUE);
}

nserror workspace_apply_settings(HWorkspace ws, NsSettings* settings, const nschar* entry_name)
{
    const nserror e = workspace_build_origins(ws, settings, nullptr, NS_FALSE);
    if (ns_is_error(e))
        return e;
    return ns_settings_write_neurite(app_settings_file(), entry_name && entry_name[0] ? entry_name : app_settings_group(),
                                     settings);
}

void workspace_clear_grafter_voxels(HWorkspace ws)
{
    ns_model_grafter_clear_voxels(ws->raw_model);
    ns_model_grafter_clear_voxels(ws->filtered_model);
}

void workspace_clear_models(HWorkspace ws)
{
    ns_model_clear(ws->raw_model);
    ns_model_clear(ws->filtered_model);
}

nsfloat workspace_view_zoom(HWorkspace ws, nsint, nsint view)
{
    return view >= 0 && view < 4 ? ws->view_zooms[view] : 1.0f;
}

void workspace_set_view_zoom(HWorkspace ws, nsint, nsint view, nsfloat zoom)
{
    if (view >= 0 && view < 4)
        ws->view_zooms[view] = zoom;
}

void workspace_view_position(HWorkspace ws, nsint, nsint view, nsint64* x, nsint64* y)
{
    if (view < 0 || view >= 4)
        return;
    *x = ws->view_positions[view][0];
    *y = ws->view_positions[view][1];
}

void workspace_set_view_position(HWorkspace ws, nsint, nsint view, nsint64 x, nsint64 y)
{
    if (view < 0 || view >= 4)
        return;
    ws->view_positions[view][0] = x;
    ws->view_positions[view][1] = y;
}

void workspace_set_graft_value_a(HWorkspace ws, nsfloat value)
{
    ws->graft_value_a = value;
}

void workspace_set_graft_value_b(HWorkspace ws, nsfloat value)
{
    ws->graft_value_b = value;
}

void workspace_scale_info(HWorkspace ws, WorkspaceScaleInfo* info)
{
    const NsCubei& c = ws->roi;
    info->x1 = c.c1.x, info->y1 = c.c1.y, info->z1 = c.c1.z;
    info->x2 = c.c2.x, info->y2 = c.c2.y, info->z2 = c.c2.z;
    info->width = std::abs(c.c2.x - c.c1.x) + 1;
    info->height = std::abs(c.c2.y - c.c1.y) + 1;
    info->length = std::abs(c.c2.z - c.c1.z) + 1;
    const double w = double(ns_image_width(&ws->volume)), h = double(ns_image_height(&ws->volume)),
                 l = double(ns_image_length(&ws->volume));
    auto pct = [](double part, double whole) { return whole > 0 ? part * 100.0 / whole : 0.0; };
    info->width_percent = pct(double(info->width), w);
    info->height_percent = pct(double(info->height), h);
    info->length_percent = pct(double(info->length), l);
    info->voxel_percent = pct(double(info->width) * double(info->height) * double(info->length), w * h * l);
}

// ---- id tables ----

namespace {
struct IdCell {
    nspointer pointer;
    nsuint64 value;
    void (*release)(nspointer);
};

nsuint id_hash(nsconstpointer key)
{
    return nsuint(reinterpret_cast<std::uintptr_t>(key));
}

nsboolean id_equal(nsconstpointer a, nsconstpointer b)
{
    return a == b;
}

void id_cell_free(nspointer p)
{
    auto* cell = static_cast<IdCell*>(p);
    if (!cell)
        return;
    if (cell->release)
        cell->release(cell->pointer);
    std::free(cell);
}
} // namespace

nserror workspace_id_table_construct(NsHashTable* table)
{
    return ns_hash_table_construct(table, id_hash, id_equal, nullptr, id_cell_free);
}

void workspace_id_table_destruct(NsHashTable* table)
{
    ns_hash_table_destruct(table);
}

nspointer workspace_id_table_lookup(const NsHashTable* table, nsuint32 id)
{
    nspointer cell = nullptr;
    if (!ns_hash_table_lookup(table, reinterpret_cast<nsconstpointer>(std::uintptr_t(id)), &cell) || !cell)
        return nullptr;
    return static_cast<IdCell*>(cell)->pointer;
}

nserror workspace_id_table_add(NsHashTable* table, nsuint32 id, nspointer pointer, nsuint64 value,
                               void (*release)(nspointer))
{
    // An id already present keeps its cell: the old entry is released as a
    // replaced one would be, and the cell takes the new entry (the renderer
    // adds the same colours again for every shape it draws).
    nspointer present = nullptr;
    if (ns_hash_table_lookup(table, reinterpret_cast<nsconstpointer>(std::uintptr_t(id)), &present) && present) {
        auto* cell = static_cast<IdCell*>(present);
        if (cell->release)
            cell->release(cell->pointer);
        *cell = {pointer, value, release};
        return NS_NO_ERROR;
    }
    auto* cell = static_cast<IdCell*>(std::malloc(sizeof(IdCell)));
    if (!cell)
        return ns_error_nomem();
    *cell = {pointer, value, release};
    const nserror e = ns_hash_table_insert(table, reinterpret_cast<nspointer>(std::uintptr_t(id)), cell);
    if (ns_is_error(e))
        std::free(cell);
    return e;
}

// ---- the projection worker ----

std::vector<std::vector<nssize>> workspace_projection_passes(nssize n)
{
    std::vector<std::vector<nssize>> passes;
    if (n == 0)
        return passes;
    int top = 0;
    while ((nssize(1) << (top + 1)) <= n)
        ++top;
    for (int k = top; k >= 0; --k) {
        const nssize step = nssize(1) << k;
        std::vector<nssize> pass;
        for (nssize p = step; p <= n; p += 2 * step)
            pass.push_back(p);
        passes.push_back(std::move(pass));
    }
    return passes;
}

namespace {

// One worker for the process. Both threads read and write the two flags.
std::atomic<bool> g_running{false};
std::atomic<bool> g_stop{false};
std::mutex g_threadLock; // the thread record, between starting and joining
NsThread g_thread;
bool g_threadValid = false;
std::atomic<HWorkspace> g_workspace{nullptr}; // the workspace the worker was started on

nsboolean stop_requested(nspointer)
{
    return g_stop.load() ? NS_TRUE : NS_FALSE;
}

// The three images of one set of projections.
struct Projections {
    NsImage xy, zy, xz;
    explicit Projections(NsProcDb* db)
    {
        for (NsImage* i : {&xy, &zy, &xz}) {
            ns_image_construct(i);
            ns_image_set_pixel_proc_db(i, db);
        }
    }
    ~Projections()
    {
        ns_image_destruct(&xy);
        ns_image_destruct(&zy);
        ns_image_destruct(&xz);
    }
    NsImage* at(int i) { return i == 0 ? &xy : i == 1 ? &zy : &xz; }
};

// dest with the type and geometry given: a buffer it owns of just that shape
// is kept (the images a pass of the worker swaps out are the next pass's).
nserror shape_image(NsImage* dest, NsPixelType type, nssize width, nssize height, nssize length, nssize row_align)
{
    if (dest->owns_pixels && ns_image_pixels(dest) && ns_image_pixel_type(dest) == type &&
        ns_image_width(dest) == width && ns_image_height(dest) == height && ns_image_length(dest) == length &&
        ns_image_row_align(dest) == row_align)
        return NS_NO_ERROR;
    return ns_image_create(dest, type, width, height, length, row_align);
}

// Runs f(y0, y1) over the rows of a one-slice image, in blocks on the
// workers when the image is large (an XY projection of a full frame).
template <class F>
void by_row_blocks(const NsImage* image, F f)
{
    constexpr nssize kRows = 64;
    const nssize h = ns_image_height(image);
    if (ns_image_length(image) != 1 || ns_image_size(image) < (nssize(1) << 19) || h <= kRows) {
        f(0, h);
        return;
    }
    kv::dispatch::parallelFor((h + kRows - 1) / kRows,
                              [&](std::size_t b) { f(nssize(b) * kRows, std::min(h, nssize(b + 1) * kRows)); });
}

// dest becomes a copy of src (its type and row alignment kept from src, or
// converted to 8 bits with row alignment 4).
nserror copy_image(const NsImage* src, NsImage* dest, bool to8)
{
    const NsPixelType type = ns_image_pixel_type(src);
    if (to8 && (type == NS_PIXEL_LUM_U12 || type == NS_PIXEL_LUM_U16)) {
        // The library's conversion of words to bytes (the high byte of 16 bits,
        // bits 4-11 of 12), row by row.
        const nserror e = shape_image(dest, NS_PIXEL_LUM_U8, ns_image_width(src), ns_image_height(src), 1, 4);
        if (ns_is_error(e))
            return e;
        const int shift = type == NS_PIXEL_LUM_U12 ? 4 : 8;
        const nssize w = ns_image_width(src);
        by_row_blocks(src, [&](nssize y0, nssize y1) {
            for (nssize y = y0; y < y1; ++y) {
                const auto* in = reinterpret_cast<const nsuint16*>(src->pixels.data + y * src->row_size);
                nsuint8* out = dest->pixels.data + y * dest->row_size;
                for (nssize x = 0; x < w; ++x)
                    out[x] = nsuint8(in[x] >> shift);
            }
        });
        return NS_NO_ERROR;
    }
    if (to8)
        return ns_image_convert(src, NS_PIXEL_LUM_U8, 4, dest, nullptr);
    const nserror e = shape_image(dest, ns_image_pixel_type(src), ns_image_width(src), ns_image_height(src),
                                  ns_image_length(src), ns_image_row_align(src));
    if (ns_is_error(e))
        return e;
    by_row_blocks(src, [&](nssize y0, nssize y1) {
        const nssize n = y1 == ns_image_height(src) ? ns_image_size(src) - y0 * src->row_size : (y1 - y0) * src->row_size;
        std::memcpy(dest->pixels.data + y0 * src->row_size, src->pixels.data + y0 * src->row_size, n);
    });
    return NS_NO_ERROR;
}

void project_passes(HWorkspace ws)
{
    const NsImage* vol = &ws->volume;
    const NsPixelRegion region = applied_region(ws->applied_roi);
    const nssize n = region.length;
    if (!ns_image_pixels(vol) || region.x + region.width > ns_image_width(vol) ||
        region.y + region.height > ns_image_height(vol) || region.z + n > ns_image_length(vol))
        return;
    std::vector<nssize> indices;
    try {
        indices.reserve(n);
    } catch (...) {
        return;
    }
    const nsint type = app_projection_type();
    const nsenum projectType = type == WORKSPACE_PROJECTION_MIN   ? NS_PIXEL_PROC_ORTHO_PROJECT_MIN
                               : type == WORKSPACE_PROJECTION_SUM ? NS_PIXEL_PROC_ORTHO_PROJECT_SUM
                                                                  : NS_PIXEL_PROC_ORTHO_PROJECT_MAX;
    const bool direct = ns_image_pixel_type(vol) == NS_PIXEL_LUM_U8 && type != WORKSPACE_PROJECTION_SUM;
    // The worker accumulates into images of its own and swaps finished copies
    // into the workspace under the image lock, so a view never reads an image
    // while it is being written.
    Projections acc(&ws->pixel_proc_db);
    if (ns_is_error(ns_image_ortho_project_create(vol, nullptr, direct ? 4 : 1, &acc.xy, direct ? 4 : 1, &acc.zy,
                                                  direct ? 4 : 1, &acc.xz, projectType, NS_TRUE)))
        return;
    ns_image_ortho_project_init(&acc.xy, &acc.zy, &acc.xz, projectType);
    NsProgress progress;
    ns_progress_init(&progress, stop_requested, nullptr, nullptr, nullptr, nullptr);
    const auto passes = workspace_projection_passes(n);
    Projections shown(&ws->pixel_proc_db);
    Projections deep(&ws->pixel_proc_db);
    Projections scaled(&ws->pixel_proc_db);
    for (std::size_t k = 0; k < passes.size(); ++k) {
        if (g_stop.load())
            return;
        if (k == 1)
            ns_log_set_enabled(NS_FALSE);
        indices.clear();
        for (nssize p : passes[k])
            indices.push_back(region.z + p - 1);
        if (ns_is_error(ns_image_ortho_project(vol, &region, indices.data(), indices.size(), acc.xy.row_align,
                                               &acc.xy, acc.zy.row_align, &acc.zy, acc.xz.row_align, &acc.xz,
                                               projectType, &ws->average_intensity, &ws->num_pixels, NS_TRUE,
                                               &progress)))
            return;
        if (g_stop.load())
            return;
        for (int i = 0; i < 3; ++i) {
            const NsImage* src = acc.at(i);
            if (type == WORKSPACE_PROJECTION_SUM) {
                if (ns_is_error(copy_image(src, scaled.at(i), false)) ||
                    ns_is_error(ns_image_dynamic_range(scaled.at(i), nullptr, 0.0f, 255.0f, nullptr, nullptr)))
                    return;
                src = scaled.at(i);
            }
            if (direct) {
                ns_image_clear(deep.at(i));
                if (ns_is_error(copy_image(src, shown.at(i), false)))
                    return;
            } else if (ns_is_error(copy_image(src, deep.at(i), false)) ||
                       ns_is_error(copy_image(src, shown.at(i), true)))
                return;
        }
        {
            std::lock_guard<std::mutex> hold(*ws->image_lock);
            swap_pixels(&ws->proj_xy, &shown.xy);
            swap_pixels(&ws->proj_zy, &shown.zy);
            swap_pixels(&ws->proj_xz, &shown.xz);
            // With direct targets the deep projections end up empty.
            swap_pixels(&ws->deep_proj_xy, &deep.xy);
            swap_pixels(&ws->deep_proj_zy, &deep.zy);
            swap_pixels(&ws->deep_proj_xz, &deep.xz);
        }
        app_request_redraw();
    }
    if (g_stop.load())
        return;
    if (app_slice_view())
        workspace_make_slice(ws, app_current_slice());
    app_request_redraw();
}

// Workspaces whose projections a start for another workspace interrupted:
// the worker takes them up again, in order, once the current one is done.
std::mutex g_pendingLock; // the list, and the worker's move to its next workspace
std::deque<HWorkspace> g_pending;

void* projection_worker(void* arg)
{
    auto* ws = static_cast<HWorkspace>(arg);
    NsThread self;
    ns_thread_construct(&self);
    if (!ns_is_error(ns_thread_self(&self)))
        ns_thread_set_priority(&self, 2);
    const nsboolean logging = ns_log_is_enabled();
    while (ws) {
        ws->average_intensity = 0;
        ws->num_pixels = 0;
        project_passes(ws);
        ns_log_set_enabled(logging);
        std::lock_guard<std::mutex> hold(g_pendingLock);
        ws = nullptr;
        if (!g_stop.load() && !g_pending.empty()) {
            ws = g_pending.front();
            g_pending.pop_front();
            g_workspace.store(ws);
        }
    }
    g_running.store(false);
    return nullptr;
}

void stop_worker()
{
    std::lock_guard<std::mutex> hold(g_threadLock);
    if (!g_threadValid)
        return;
    if (g_running.load()) {
        ns_thread_set_priority(&g_thread, 1);
        g_stop.store(true);
        while (g_running.load())
            sched_yield();
    }
    ns_thread_destruct(&g_thread); // joins the ended thread
    g_threadValid = false;
    g_workspace.store(nullptr);
}

// Takes ws off the waiting list; whether the worker is on it now.
bool forget_pending(HWorkspace ws)
{
    std::lock_guard<std::mutex> hold(g_pendingLock);
    g_pending.erase(std::remove(g_pending.begin(), g_pending.end(), ws), g_pending.end());
    return g_running.load() && g_workspace.load() == ws;
}

} // namespace

void workspace_start_projections(HWorkspace ws)
{
    // A worker busy with another window's projections is stopped and that
    // window waits its turn: each window gets its projections, one at a time.
    forget_pending(ws);
    HWorkspace interrupted = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_pendingLock);
        if (g_running.load() && g_workspace.load() != ws)
            interrupted = g_workspace.load();
    }
    stop_worker();
    std::lock_guard<std::mutex> hold(g_threadLock);
    if (interrupted) {
        std::lock_guard<std::mutex> pending(g_pendingLock);
        g_pending.push_front(interrupted);
    }
    g_stop.store(false);
    g_running.store(true);
    g_workspace.store(ws);
    ns_thread_construct(&g_thread);
    if (ns_thread_create(&g_thread, projection_worker, ws) != 0) {
        g_running.store(false);
        g_workspace.store(nullptr);
        return;
    }
    g_threadValid = true;
}

void workspace_stop_projections(HWorkspace ws)
{
    // Stops the worker when it works for ws (or for anyone, without a workspace).
    const bool busy = ws ? forget_pending(ws) : g_running.load();
    if (busy || !ws)
        stop_worker();
}

bool workspace_projections_running()
{
    return g_running.load();
}

HWorkspace workspace_projections_workspace()
{
    return g_running.load() ? g_workspace.load() : nullptr;
}
