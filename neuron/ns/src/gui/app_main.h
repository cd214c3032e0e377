#pragma once
// The process-wide state of the tracing logic that the workspace, the window
// bridge and the controllers read: the application's last-error code, the
// window whose data is current, the projection and interpolation choices, the
// slice-view switch, the raw-file settings, the settings file; and the
// services the workspace code calls (series file names, image information
// lines, redraw requests).
#include <cstddef>

#include "neuron/ns/src/std/nsdefs.h"

struct _WorkspaceResource;
class NeuronTracerWindowControl;

// The application's last-error code (0 "No errors" to 15) and its text.
nsint app_last_error();
void app_set_last_error(nsint code);
const nschar* app_error_text(nsint code);

// The tracing window that is current (the one last brought forward) and its
// workspace; none when no tracing window is open.
NeuronTracerWindowControl* app_current_window();
void app_set_current_window(NeuronTracerWindowControl* window);
_WorkspaceResource* app_current_workspace();

// The open tracing windows; a controller registers itself for its life.
void app_register_window(NeuronTracerWindowControl* window);
void app_unregister_window(NeuronTracerWindowControl* window);
bool app_window_is_open(const NeuronTracerWindowControl* window);

// The choices of the tracing logic that the workspace reads: the projection
// type (0 "Maximum", 1 "Minimum", 2 "Sum"), the interpolation (0 bilinear,
// 1 trilinear), whether the display shows a slice instead of the projections
// and which one.
nsint app_projection_type();
void app_set_projection_type(nsint type);
nsint app_interpolation_type();
void app_set_interpolation_type(nsint type);
bool app_slice_view();
void app_set_slice_view(bool on);
nssize app_current_slice();
void app_set_current_slice(nssize z);

// Whether the automatic tracer runs (the raw model is then the one shown).
bool app_tracer_running();
void app_set_tracer_running(bool running);

// The raw-file settings: the size of a raw volume and its pixel kind
// (5 8-bit, 6 12-bit, 7 16-bit).
struct AppRawSettings {
    nssize width, height, length;
    nsint pixel_kind;
};
AppRawSettings& app_raw_settings();

// The tracing logic's settings file and its group of settings.
const nschar* app_settings_file();
const nschar* app_settings_group();

// The file name of slice number of count: prefix (without its leading and
// trailing blanks), number and extension, the number zero-padded to one digit
// more than count has with zero_pad. 1 when built, 0 when it would reach 1024
// characters (the output then holds nothing).
nsint app_series_file_name(const nschar* prefix, const nschar* extension, nsint zero_pad, nssize number, nssize count,
                           nschar* output, std::size_t output_size);

// Adds label + value (the value cut to 512 bytes, tabs as three spaces) to the
// image information lines of the current window's workspace, unless a line
// with the label is there already; nothing without a value.
void app_add_image_info_line(const nschar* label, const nschar* value);
// The voxel size the file being read carries, into the current window's
// workspace (which then knows the file had one).
struct NsVoxelInfo;
void app_set_file_voxel_info(const NsVoxelInfo* voxel_info);
// Stores the 96-byte LSM information block in the current window's workspace.
void app_store_lsm_info(const nsuint8 info[96]);

// The display window's window procedure: every message its controller
// receives after making the window current. The display logic's tools and
// commands answer here; a message none of them takes is dropped.
void app_display_window_message(NeuronTracerWindowControl* window, nsuint32 message, nsuint64 wParam,
                                nsuint64 lParam);

// Marks the tracing windows for redrawing; callable from any thread (the
// windows redraw on the main thread).
void app_request_redraw();
