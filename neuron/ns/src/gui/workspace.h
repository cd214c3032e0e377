#pragma once
// The workspace of a tracing window: the stack being traced with its three
// projections and a slice, the raw and the filtered model, the tracer
// settings, the region of interest, the palette and colours, the per-view
// positions and zooms, the procedure databases and the ray sampler, the image
// operations applied so far; the projection worker that recomputes the
// projections in the background; and the display block a tracing record keeps.
//
// Model code: the window is a host handle, and the program image whose frame
// is traced is reached through NsHostImage, which the program installs over
// its own image model.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "containers/heapT.h"
#include "neuron/nsGeom3d.h"
#include "neuron/ns/src/image/nsimage.h"
#include "neuron/ns/src/image/nsimagetiles.h"
#include "neuron/ns/src/image/nsprocdb.h"
#include "neuron/ns/src/image/nssampler.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/ns/src/model/nssettings.h"
#include "neuron/ns/src/model/nsshollanalysis.h"
#include "neuron/ns/src/std/nshashtable.h"
#include "neuron/ns/src/std/nslist.h"

namespace kv::host {
class Window;
}

// The program image whose z slices fill a workspace's volume.
class NsHostImage {
public:
    virtual ~NsHostImage() = default;
    // The frame size in pixels (its first sub-rectangle, or its frame
    // rectangle divided by the binning) and the number of z slices.
    virtual nssize width() = 0;
    virtual nssize height() = 0;
    virtual nssize zCount() = 0;
    // Bits of a pixel in a file: 8, 12, 16, or 32 (which the workspace refuses);
    // and the bytes a pixel takes in the copy (1, 2 or 4).
    virtual int fileDepth() = 0;
    virtual int bytesPerPixel() = 0;
    virtual nsint64 currentZ() = 0;
    virtual void setCurrentZ(nsint64 z) = 0;
    // The frame-combining display settings: the mode flag and frame count of
    // the mode in effect.
    virtual void frameCombining(bool& flag, nsint32& count) = 0;
    virtual void setFrameCombining(bool flag, nsint32 count) = 0;
    // The pixels of slice z of the frame and channel as the image's correction
    // delivers them (width x height pixels), none when there are none.
    virtual const void* slicePixels(nsint64 frame, nsint64 channel, nsint64 z) = 0;
    // The largest pixel value of the frame and channel.
    virtual double maxOfFrame(nsint64 frame, nsint64 channel) = 0;

    // What the exports of a tracing window read of the image: its file's
    // path, its data-id text ("data id: ..." or empty), its frame and
    // channel counts, its horizontal binning and pixel size (micrometres,
    // 0 when uncalibrated).
    virtual std::string filePath() { return std::string(); }
    virtual std::string dataIdText() { return std::string(); }
    virtual nsint64 frameCount() { return 1; }
    virtual nsint32 channelCount() { return 1; }
    virtual double horizontalBinning() { return 1; }
    virtual double pixelSizeUm() { return 0; }
    // The window's current model copied into the record of the frame and
    // channel, and the record's model as SWC text; false when the copy failed.
    virtual bool syncedModelText(nsint64 frame, nsint64 channel, std::string& text)
    {
        return (void)frame, (void)channel, (void)text, false;
    }
    // Redraws the image's window (which draws the Sholl circles of its tracing windows).
    virtual void redrawWindow() {}
    // The settings text the image keeps in its record of the frame and
    // channel, written into a new temporary file of its own: the file's path,
    // "" when the image keeps no such record or the file cannot be made.
    virtual std::string exportSettingsText(nsint64 frame, nsint64 channel)
    {
        return (void)frame, (void)channel, std::string();
    }
    // The file's text read back as that record's settings text, the file
    // removed and the image marked modified; false when it cannot be read
    // (the record is then left as it was).
    virtual bool importSettingsText(nsint64 frame, nsint64 channel, const std::string& path)
    {
        return (void)frame, (void)channel, (void)path, false;
    }
    // The image's name (for the tracing window's title).
    virtual std::string name() { return std::string(); }
    // The colours in which the image shows the display levels 0-255 of the
    // channel (its colour table, 256 entries 0xAARRGGBB): the tracing views
    // draw their pictures in them; none (or not 256) draws them grey.
    virtual std::vector<std::uint32_t> displayColours(nsint64 channel)
    {
        return (void)channel, std::vector<std::uint32_t>();
    }
    // The pixel width, height and z step in micrometres; false when the host
    // has none to give (the tracing settings' voxel size stays).
    virtual bool calibration(double& x, double& y, double& z) { return (void)x, (void)y, (void)z, false; }
};

// One view cache: the tiles the 2-D renderer made for a view.
typedef NsImageTiles NsRenderCache;
inline void ns_render_cache_init(NsRenderCache* cache) { ns_image_tiles_construct(cache); }
// Destroys every tile, frees the array and leaves the cache empty.
inline void ns_render_cache_clear(NsRenderCache* cache) { ns_image_tiles_clear(cache); }

struct _WorkspaceResource {
    NsHostImage* host_image;
    nsint64 host_frame;
    nsint64 host_channel;
    NsImage deep_proj_xy, deep_proj_zy, deep_proj_xz;
    kv::host::Window* window;
    NsImage volume;
    NsImage proj_xy, proj_zy, proj_xz;
    NsRenderCache render_caches[4];
    NsCubei roi;
    NsCubei applied_roi;
    nsuint32 display_flags;
    nsuint32 palette[512];
    nsint32 palette_type;
    nsint64 view_positions[4][2];
    nsfloat view_zooms[4];
    nschar file_name[1024];
    NsModel* raw_model;
    NsModel* filtered_model;
    NsModel raw_model_storage;
    NsModel filtered_model_storage;
    NsSettings settings;
    NsProcDb pixel_proc_db;
    NsProcDb io_proc_db;
    nsdouble average_intensity;
    nsuint64 max_intensity;
    nsuint64 num_pixels;
    nsfloat graft_value_a, graft_value_b;
    nsint32 use_2d_sampling;
    nsfloat aabbox_scalar;
    nsint32 min_window;
    nsdouble signal_to_noise_ratio;
    NsSampler sampler;
    NsList operation_records;
    nsint32 app_flag;
    NsImage slice_xy;
    NsHashTable id_tables[2];
    NsList info_lines;
    NsShollAnalysis sholl;
    nsdouble scale_percent[3];
    nsdouble brightness, contrast;
    nsfloat channel_min, channel_max;
    nsint32 image_info_valid;
    nsuint8 image_info[96];
    nsuint32 colors[17];
    // The voxel size the image file carried, when it carried one.
    NsVoxelInfo file_voxel_info;
    nsint32 has_file_voxel_info;
    // The projection images, the deep projections and slice_xy change under
    // this lock: the projection worker swaps its finished images in, and a
    // view holds it while it draws from them.
    std::mutex* image_lock;
};
typedef _WorkspaceResource* HWorkspace;

enum { WORKSPACE_PROJECTION_MAX = 0, WORKSPACE_PROJECTION_MIN = 1, WORKSPACE_PROJECTION_SUM = 2 };

// Creation and release. A workspace is made zeroed by its owner (calloc or
// new _WorkspaceResource{}) and filled here; the record is never copied.
nserror workspace_construct(HWorkspace ws, const nschar* file_name);
void workspace_destruct(HWorkspace ws);
inline bool workspace_is_valid(HWorkspace ws) { return ws != nullptr; }

// The display block (kind 6 of a tracing record): 44 bytes, tag 6.
int workspace_save_block(HWorkspace ws, heapT<unsigned char>& heap);
// 0, or 256 when the heap holds no data, or fewer bytes than a block: the
// workspace then keeps its values.
int workspace_load_block(HWorkspace ws, const heapT<unsigned char>& heap);

nsint32 workspace_palette_type(HWorkspace ws);
void workspace_set_palette_type(HWorkspace ws, nsint32 type);
const nsuint32* workspace_palette(HWorkspace ws);
nsuint32 workspace_color(HWorkspace ws, nssize index);
nsuint32 workspace_spine_color(HWorkspace ws, nsint spine_type);

bool workspace_has_image_info(HWorkspace ws);
const nsuint8* workspace_image_info(HWorkspace ws);
void workspace_set_image_info(HWorkspace ws, const nsuint8 info[96]);
nsint32 workspace_app_flag(HWorkspace ws);
void workspace_set_app_flag(HWorkspace ws, nsint32 flag);
NsList* workspace_info_lines(HWorkspace ws);

NsCubei* workspace_roi(HWorkspace ws);
NsCubei* workspace_applied_roi(HWorkspace ws);
nssize workspace_applied_length(HWorkspace ws);
// roi into applied_roi, the current slice clamped into it, command 40166 to
// the tracing window, and the projection worker started.
void workspace_apply_roi(HWorkspace ws);

// The projection worker: one for the whole process. Starting it for ws stops
// a worker busy with another workspace, which then waits its turn; stopping
// it for ws (for any workspace when ws is null) waits until it has ended and
// takes ws off the waiting list.
void workspace_start_projections(HWorkspace ws);
void workspace_stop_projections(HWorkspace ws);
bool workspace_projections_running();
// The workspace the worker works for now; none when it does not run.
HWorkspace workspace_projections_workspace();

// The image view 0 (XY), 1 (ZY) or 2 (XZ) shows; none for another view.
// Views read it under workspace_image_lock.
const NsImage* workspace_display_image(HWorkspace ws, nsint view);
std::mutex& workspace_image_lock(HWorkspace ws);
NsModel* workspace_displayed_model(HWorkspace ws);

void workspace_toggle_display_flags(HWorkspace ws, nsuint32 bits);
bool workspace_test_display_flags(HWorkspace ws, nsuint32 bits);

// slice_xy from slice z of the volume, through the display range for 12- and
// 16-bit pixels (dispMin and dispMax of the window's controller).
nserror workspace_make_slice(HWorkspace ws, nssize z);
nserror workspace_make_slice_with_range(HWorkspace ws, nssize z, nsint64 disp_min, nsint64 disp_max);
nserror workspace_allocate_slice(HWorkspace ws);
void workspace_clear_slice(HWorkspace ws);
nserror workspace_allocate_projections(HWorkspace ws);

NsPoint3s workspace_seed(HWorkspace ws);
void workspace_set_seed(HWorkspace ws, const NsPoint3s& seed);
NsPoint3f workspace_volume_size_um(HWorkspace ws);
void workspace_set_voxel_size(HWorkspace ws, nsfloat x, nsfloat y, nsfloat z);

nserror workspace_build_origins(HWorkspace ws, NsSettings* settings, NsProgress* progress, nsboolean write_settings);
nserror workspace_rebuild_origins(HWorkspace ws, NsSettings* settings);
// The traced model filtered again with the settings, and their neurite values
// written to the tracing logic's settings file under the entry name.
nserror workspace_apply_settings(HWorkspace ws, NsSettings* settings, const nschar* entry_name);
void workspace_clear_grafter_voxels(HWorkspace ws);
void workspace_clear_models(HWorkspace ws);

inline NsImage* workspace_volume(HWorkspace ws) { return &ws->volume; }
inline NsImage* workspace_volume_image(HWorkspace ws) { return &ws->volume; }
inline NsPixelType workspace_volume_pixel_type(HWorkspace ws) { return ns_image_pixel_type(&ws->volume); }
inline NsSettings* workspace_settings(HWorkspace ws) { return &ws->settings; }
inline NsVoxelInfo* workspace_voxel_info(HWorkspace ws) { return &ws->settings.voxel_info; }
inline NsModel* workspace_raw_model(HWorkspace ws) { return ws->raw_model; }
inline NsModel* workspace_filtered_model(HWorkspace ws) { return ws->filtered_model; }
inline NsSampler* workspace_sampler(HWorkspace ws) { return &ws->sampler; }
inline NsList* workspace_operation_records(HWorkspace ws) { return &ws->operation_records; }
inline NsImage* workspace_slice(HWorkspace ws) { return &ws->slice_xy; }
inline NsShollAnalysis* workspace_sholl(HWorkspace ws) { return &ws->sholl; }
inline NsHashTable* workspace_id_table_a(HWorkspace ws) { return &ws->id_tables[0]; }
inline NsHashTable* workspace_id_table_b(HWorkspace ws) { return &ws->id_tables[1]; }
inline nsdouble workspace_average_intensity(HWorkspace ws) { return ws->average_intensity; }

// Per-view zoom and position; the window index is always 0.
nsfloat workspace_view_zoom(HWorkspace ws, nsint window_index, nsint view);
void workspace_set_view_zoom(HWorkspace ws, nsint window_index, nsint view, nsfloat zoom);
void workspace_view_position(HWorkspace ws, nsint window_index, nsint view, nsint64* x, nsint64* y);
void workspace_set_view_position(HWorkspace ws, nsint window_index, nsint view, nsint64 x, nsint64 y);
void workspace_set_graft_value_a(HWorkspace ws, nsfloat value);
void workspace_set_graft_value_b(HWorkspace ws, nsfloat value);

struct WorkspaceScaleInfo {
    nsint64 x1, y1, z1, x2, y2, z2, width, height, length;
    nsdouble width_percent, height_percent, length_percent, voxel_percent;
};
void workspace_scale_info(HWorkspace ws, WorkspaceScaleInfo* info);

// The id tables handed to the 2-D renderer: keyed by the 32-bit id itself,
// each entry a pointer and a 64-bit value; removing an entry calls its
// release callback.
nserror workspace_id_table_construct(NsHashTable* table);
void workspace_id_table_destruct(NsHashTable* table);
nspointer workspace_id_table_lookup(const NsHashTable* table, nsuint32 id);
nserror workspace_id_table_add(NsHashTable* table, nsuint32 id, nspointer pointer, nsuint64 value,
                               void (*release)(nspointer));

// The region of applied_roi (least corner, width, height, length) that the
// pixel operations work on.
NsPixelRegion workspace_applied_region(HWorkspace ws);
// Exchanges the pixels and geometry of two images; names and procedure
// databases stay where they are.
void workspace_swap_image_pixels(NsImage* a, NsImage* b);

// The element destructor of operation_records.
void workspace_free_record(nspointer record);

// The passes of the projection worker over n slices: pass k holds the
// 1-based positions that are odd multiples of 2^k, from the largest k with
// 2^k <= n down to 0, ascending within a pass.
std::vector<std::vector<nssize>> workspace_projection_passes(nssize n);
