#pragma once
// The choices of the tracing logic's menus that the display window and its
// tools read: the view options, the Option key held, the seed jitter, the
// sampler's 3-D radii flag and rayburst kernel, and the spine runs' kernel
// and interpolation. (The rayburst interpolation is the tracing logic's
// interpolation choice, the thresholding parameters live in its settings
// file.) One set for the process, main thread; the menus write them.
#include "neuron/ns/src/std/nsdefs.h"

struct AppOptions {
    // View options.
    bool center_and_limit = false;
    bool seed_always_visible = false;
    bool roi_always_visible = false;
    bool spine_ids = false;
    bool edge_order_numbers = false;
    bool edge_section_numbers = false;
    bool sholl_spheres = false;
    bool projection_axes = false;
    bool flash_model = false;  // the flash is on: the model is hidden
    bool flash_hidden = false;
    // "Flicker Free (Slower)" and the three switches that have no menu item.
    bool flicker_free = false;
    bool flag_40267 = false, flag_40268 = false, flag_40271 = false;
    // The Option key is held (the tools select with a rubber band).
    bool option_down = false;
    // Seed jitter (voxels).
    nsint jitter_x = 0, jitter_y = 0, jitter_z = 3;
    // The sampler's choices: 3-D radii and the rayburst kernel
    // (3D-surface-2562); the spine runs' kernel and interpolation.
    nsint radius_flag = 0;
    nsint kernel_type = 6;
    nsint spine_kernel_type = 6;
    nsint spine_interp_type = 0;
    // The render menus' choices, as the identifiers of their checked items:
    // vertices "Solid Ellipse", edges "Line", spines "Solid Ellipse";
    // vertex colours "By Type", edge colours "Single Color", spine colours "By Type".
    nsint32 vertex_mode = 40059, edge_mode = 40055, spine_mode = 40298;
    nsint32 vertex_scheme = 40183, edge_scheme = 40187, spine_scheme = 40230;
    // The checked item of "Line / Point Size" ("1 px").
    nsint32 line_size_item = 40074;
};

AppOptions& app_options();


// The 3-D window's interaction flag (it draws in its interactive form while
// raised): begin stores it and raises it, end sets it back.
void app_gl_begin_interaction(nsint32* saved);
void app_gl_end_interaction(nsint32 value);
nsint32 app_gl_interaction();

// Adds the displayed model's selected spines as examples to the current
// classifier; tells when a selected spine has no class.
void app_add_spines_to_classifier();

