#pragma once
// The volume of a workspace read from one 3-D file, from a numbered series of
// 2-D files or from the z slices of a frame of the host image; and written
// back, with its three projections, as TIFF or RAW files. The reads and writes
// run as jobs of the progress runner; failures are the application's codes,
// also stored as its last error.
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/image/nsimagedir.h"

struct WorkspaceReadRequest {
    kv::host::Window* window; // none reads without display
    const NsImageDir* series; // the files of a 2-D series
    nsint32 is_3d;            // 1: the workspace's file_name as one 3-D file
    NsHostImage* host_image;  // read this image's frame instead of files
    HWorkspace workspace;
    nsint64 host_frame;
    nsint64 host_channel;
};

// The read job: its data is a WorkspaceReadRequest.
void workspace_read_job(GuiProgressContext* context, nspointer param);
nsint workspace_read_2d_sequence(HWorkspace ws, NsImage* volume, const NsImageDir* series, NsHostImage* host_image,
                                 nsint64 host_frame, nsint64 host_channel);
nsint workspace_read_3d_file(HWorkspace ws, NsImage* volume, const nschar* file_name, GuiProgressContext* context);

// Pixels of a RAW file of the raw-file settings' size into buffer (the file
// must hold at least that many bytes): application code.
nsint workspace_read_raw_pixels(const nschar* file_name, nssize bytes, nspointer buffer);

// Writes the applied region of the volume (".tif" or ".raw", as one file or one
// file per slice, at 8, 12 or 16 bits) through the progress runner; other
// extensions do nothing. 0 when written or cancelled, else the library error
// value of the first file that could not be written (the run stops there; a
// series name too long to build counts as one).
nsint workspace_write_volume(HWorkspace ws, kv::host::Window* window, const nschar* prefix, const nschar* extension,
                             nsint32 zero_pad, nsint32 per_slice, nsint32 bits);
// Writes the three projections: prefix + "_xy", "_zy", "_xz" + extension (the
// XY projection alone as prefix + ".tif" with xy_only for TIFF). 0, else the
// library error value of the first that could not be written (the rest are
// not tried).
nsint workspace_write_projections(HWorkspace ws, const nschar* prefix, const nschar* extension, nsint32 xy_only);

// The statistics table of the model (per component and order: CONCOM, ORDER,
// COUNT, AVGLEN, STDDEVLEN, AVGDIAM, STDDEVDIAM, then every branch): the
// writer's error value, 0 on success.
nserror workspace_save_labeling(NsModel* model, const nschar* path);
