#pragma once
// The camera of the tracing window's 3-D view: a rotation matrix (OpenGL's
// column order), a translation and the interaction modes rotate, translate,
// zoom and roll driven by mouse drags. The drag steps are computed here with
// our own 4 x 4 arithmetic, so the camera works and is tested without an
// OpenGL context; only interactor_apply talks to OpenGL.
//
// Callers pass mouse positions as (x, -y), y taken from the flipped view
// (growing downward).
#include "neuron/ns/src/std/nsdefs.h"

namespace kv::host {
class Window;
}

enum {
    INTERACTOR_ROTATE = 1,
    INTERACTOR_TRANSLATE = 2,
    INTERACTOR_ZOOM = 3,
    INTERACTOR_ROLL = 4
};

struct _Interactor {
    nsfloat matrix[16];        // rotation, column order; identity at start
    nsint width, height;       // viewport in pixels
    nsint saved_mode;          // restored when a drag ends
    nsint mode;                // INTERACTOR_*
    nsfloat translation_speed; // scene units per pixel (translate, zoom)
    nsfloat rotation_speed;    // degrees per pixel
    nsfloat tx, ty, tz;        // scene translation
    nsint last_x, last_y;      // last mouse position seen
    nsint dragging;            // 1 between begin and end
    nsfloat spare[2];
};

// Mode rotate, speeds 0.01 and 0.1, no translation, last position 0, not
// dragging, identity matrix; size and saved mode are kept.
void interactor_init(_Interactor* camera);
void interactor_set_translate_speed(_Interactor* camera, nsfloat speed);
void interactor_set_rotate_speed(_Interactor* camera, nsfloat speed);
nsint interactor_get_mode(const _Interactor* camera);
void interactor_set_mode(_Interactor* camera, nsint mode);
void interactor_set_size(_Interactor* camera, nsint width, nsint height);

// Starts a drag at (x, y): the mode in force now comes back at its end.
void interactor_begin(_Interactor* camera, kv::host::Window* window, nsint x, nsint y);
// One drag step to (x, y) in the current mode; 0 when no drag runs, else 1.
nsint interactor_drag(_Interactor* camera, nsint x, nsint y);
void interactor_end(_Interactor* camera);
// Translates by (-tx, -ty, -tz), then multiplies by the camera matrix (the
// current OpenGL matrix; a context must be current).
void interactor_apply(const _Interactor* camera);

// The matrix times a rotation of angle degrees about the axis (x, y, z), as
// OpenGL's glRotatef multiplies the current matrix; a zero axis changes nothing.
void interactor_rotate_matrix(nsfloat matrix[16], nsfloat angle, nsfloat x, nsfloat y, nsfloat z);
