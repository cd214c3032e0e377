#pragma once
// The 3-D window of a tracing window: its display options (one set for the
// process, first values as the first 3-D view shows them) and its command
// procedure. Each command of the window's menus flips or chooses an option,
// shows it as the item's check mark and redraws the view; the window itself
// does the drawing, the camera and the splats (OglCommandWindow).
#include "neuron/ns/src/std/nsdefs.h"

struct OglViewOptions {
    nsint32 octreeTag = 40088;  // "Off"
    bool lighting = true;
    bool palette = false;       // "Use Palette"
    bool axes = false;
    bool imageBox = false;      // "Bounding Box" > "Image"
    bool roiBox = false;        // "Bounding Box" > "R.O.I."
    nsint32 complexity = 4, complexityTag = 40066;  // "Low"
    bool allLayers = false;     // splats of every layer ("Surface Only" is checked while off)
    bool showSplats = true;
    bool grid = false;
    bool solidBackground = false;
    nsint32 centreTag = 40325;  // "Image"
    bool antiAliasing = false;
    bool pointPreRendering = true;
};
OglViewOptions& ogl_view_options();

// What the 3-D window does for its commands. The window keeps the command
// being run (the chosen item's tag) in lastCommand.
class OglCommandWindow {
public:
    virtual ~OglCommandWindow() = default;
    nsint32 lastCommand = 0;
    virtual void setMenuItemChecked(nsint32 tag, bool checked) = 0;
    // Redraws the 3-D view; the redraw's result.
    virtual nsint redraw() = 0;
    // The window's three display lists, made again at the next drawing.
    virtual void deleteDisplayLists() {}
    // Centres the view on the image (40325), the ROI (40326), the seed (40327) or the model (40319).
    virtual void centreOn(nsint32 tag) { (void)tag; }
    // The camera reset to the axial view at the viewing distance, its viewport the window's client size.
    virtual void resetAxial(double distance) { (void)distance; }
    // The camera turned to a side view: 1 ZY, 2 XZ.
    virtual void resetSide(nsint which) { (void)which; }
    virtual void setCameraSpeeds(double rotate, double translate) { (void)rotate, (void)translate; }
    // The splat threshold (40353) or opacity (40362) dialog.
    virtual void runSplatDialog(nsint32 tag) { (void)tag; }
    // The splats freed and made again with progress, from the spines when asked.
    virtual void regenerateSplats(bool fromSpines) { (void)fromSpines; }
    // The grid's step shown as the view's overlay text while the grid is on.
    virtual void setGridOverlay(bool on) { (void)on; }
};

// Runs the window's last command; the result of the final redraw (0 when
// the command ends without one).
nsint ogl_command(OglCommandWindow& window);
// The 3-D window's items that are checked when its menus are built.
bool ogl_command_initially_checked(nsint32 tag);
