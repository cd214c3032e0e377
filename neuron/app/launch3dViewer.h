#pragma once
// The "3D Viewer..." command (40033) of a tracing window: opens the window's
// 3-D view with the scene's callbacks and the 3-D window's command procedure,
// the camera placed to show the whole image, and brings the menus of both
// windows into line. The window record keeps the 3-D record, which outlives
// the 3-D window; the viewer-open flag is set exactly while the window exists.
#include "neuron/app/oglWindow.h"
#include "neuron/app/viewerCommands.h"

struct tagMainWindow;

void launch_3d_viewer();

// The 3-D window's commands acting on its record: check marks, redraws,
// display lists, centring, the camera's resets and speeds, the splat dialogs
// and their regeneration, the grid's overlay text.
class OglRecordCommands : public OglCommandWindow {
public:
    explicit OglRecordCommands(_OpenGLWindow* ogl) : ogl_(ogl) {}
    void setMenuItemChecked(nsint32 tag, bool checked) override;
    nsint redraw() override;
    void deleteDisplayLists() override;
    void centreOn(nsint32 tag) override;
    void resetAxial(double distance) override;
    void resetSide(nsint which) override;
    void setCameraSpeeds(double rotate, double translate) override;
    void runSplatDialog(nsint32 tag) override;
    void regenerateSplats(bool fromSpines) override;
    void setGridOverlay(bool on) override;

private:
    _OpenGLWindow* ogl_;
};

// The camera distance that shows an image of that extent (micrometres) whole.
nsfloat launch_camera_distance(nsfloat x_extent, nsfloat y_extent);
