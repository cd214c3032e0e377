/*
 * Carries out the 3-D window's menu commands against one set of options shared by the whole
 * process. A tag is tried in turn as an on/off option, the surface item, a complexity, an octree
 * choice, then a camera, splat or mode action. The matching branch does its work through the
 * window's virtual methods and ends by returning the redraw's result. Mode commands differ: they
 * act on the current display window and return 0. Menus being built read their marks from the same
 * options, so they agree with what earlier commands chose.
 */
#include "neuron/app/viewerCommands.h"

#include <algorithm>
#include <cmath>

#include "neuron/app/mainWindowRecord.h"
#include "neuron/app/tracingModes.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"

namespace {

// Ties a menu tag to a member of OglViewOptions, so that a single branch can read or flip
// whichever option the tag names through o.*(flag).
struct Flag {
    nsint32 tag;
    bool OglViewOptions::*flag;
};
// The options a command flips, shown by its check mark.
constexpr Flag kFlags[] = {
    {40061, &OglViewOptions::lighting},        {40062, &OglViewOptions::axes},
    {40063, &OglViewOptions::imageBox},        {40126, &OglViewOptions::palette},
    {40163, &OglViewOptions::antiAliasing},    {40246, &OglViewOptions::showSplats},
    {40250, &OglViewOptions::solidBackground}, {40324, &OglViewOptions::roiBox},
    {40377, &OglViewOptions::pointPreRendering}, {40376, &OglViewOptions::grid},
};

const Flag* flagOf(nsint32 tag)
{
    for (const Flag& f : kFlags)
        if (f.tag == tag)
            return &f;
    return nullptr;
}

// The 0 for other tags doubles as "not a complexity command", which the caller tests, so no real
// complexity may be 0.
nsint complexityOf(nsint32 tag)
{
    switch (tag) {
    case 40069: return 2;
    case 40066: return 4;
    case 40067: return 8;
    case 40068: return 12;
    case 40070: return 16;
    default: return 0;
    }
}

// The display window's menu tags of the modes 1-6 (Track ... ROI).
constexpr nsint32 kDisplayModeTags[] = {40006, 40093, 40124, 40234, 40240, 40320};

// The 3-D window's mode commands act on its display window (the current one).
// The switch is the display window's own, so its item, its button and the
// 3-D view's mode follow.
void modeCommand(nsint mode)
{
    NeuronTracerWindowControl* display = app_current_window();
    if (!display || !display->workspace())
        return;
    tagMainWindow* r = app_current_main_window();
    // A mode that is already active is not toggled off here: the main window's button is set
    // pressed and redrawn, and the mode stays.
    if (display_window_mouse_mode() == mode) {
        if (r) {
            r->toolButtons[mode].pressed = 1;
            redraw_toolbar_button(r, mode);
        }
        return;
    }
    // Modes count from 1 and the table from 0, so mode must lie in 1 to 6. Tag 40380, for example,
    // arrives as mode 3 and picks item 40124. When that item is already checked, -1 is passed
    // instead of the mode.
    const nsint32 item = kDisplayModeTags[mode - 1];
    set_mouse_mode(display->IsMenuItemChecked(item) ? -1 : mode, true, item);
}

} // namespace

OglViewOptions& ogl_view_options()
{
    static OglViewOptions options;
    return options;
}

bool ogl_command_initially_checked(nsint32 tag)
{
    const OglViewOptions& o = ogl_view_options();
    if (const Flag* f = flagOf(tag))
        return o.*(f->flag);
    // This item's mark is the inverse of its option, so it can't sit in the flag table.
    if (tag == 40220)
        return !o.allLayers;
    return tag == o.complexityTag || tag == o.octreeTag || tag == o.centreTag;
}

nsint ogl_command(OglCommandWindow& w)
{
    OglViewOptions& o = ogl_view_options();
    const nsint32 tag = w.lastCommand;
    if (const Flag* f = flagOf(tag)) {
        bool& v = o.*(f->flag);
        v = !v;
        w.setMenuItemChecked(tag, v);
        if (tag == 40376)
            w.setGridOverlay(v);
        return w.redraw();
    }
    if (tag == 40220) {
        // The mark shows the old value: checked while the splats come from
        // the surface layer only.
        w.setMenuItemChecked(tag, o.allLayers);
        o.allLayers = !o.allLayers;
        return w.redraw();
    }
    if (const nsint c = complexityOf(tag)) {
        if (c != o.complexity) {
            // The display lists are dropped only when the complexity really changes; choosing the
            // same one again just redraws. The old item must lose its mark before complexityTag is
            // overwritten, as that field is the only record of which item it was.
            w.deleteDisplayLists();
            w.setMenuItemChecked(o.complexityTag, false);
            o.complexity = c;
            o.complexityTag = tag;
            w.setMenuItemChecked(tag, true);
        }
        return w.redraw();
    }
    if (tag >= 40088 && tag <= 40091) {
        if (tag != o.octreeTag) {
            w.setMenuItemChecked(o.octreeTag, false);
            o.octreeTag = tag;
            w.setMenuItemChecked(tag, true);
        }
        return w.redraw();
    }
    switch (tag) {
    case 40325:
    case 40326:
    case 40327:
    case 40319:
        w.centreOn(tag);
        return w.redraw();
    case 40335:
    case 40340:
    case 40341: {
        HWorkspace ws = app_current_workspace();
        const NsVoxelInfo* vi = ws ? workspace_voxel_info(ws) : nullptr;
        if (tag == 40335) {
            // Far enough for the larger of the volume's X and Y extents to fill the view.
            double x = 0, y = 0;
            if (ws) {
                x = double(ns_image_width(&ws->volume)) * vi->size.x;
                y = double(ns_image_height(&ws->volume)) * vi->size.y;
            }
            // A volume 512 by 256 pixels with 0.5 voxels spans 256 by 128, so the distance is 256
            // / tan(0.52), about 447. Without a workspace both extents stay 0 and so does the
            // distance.
            w.resetAxial(std::max(x, y) / std::tan(0.52));
        } else {
            w.resetSide(tag == 40340 ? 1 : 2);
        }
        // The translation speed follows the voxel size, half a voxel in X, and is 0 when there is
        // no workspace.
        w.setCameraSpeeds(0.5, vi ? vi->size.x / 2.0 : 0.0);
        return w.redraw();
    }
    case 40353:
    case 40362:
        w.runSplatDialog(tag);
        return w.redraw();
    case 40166:
    case 40289:
        w.regenerateSplats(tag == 40289);
        return w.redraw();
    default: break;
    }
    if (tag >= 40378 && tag <= 40383) {
        modeCommand(nsint(tag - 40377));
        return 0;
    }
    // A tag that no branch recognises still redraws the view.
    return w.redraw();
}
