#include "neuron/app/oglInteractor.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "neuron/ns/src/gui/gui.h"

namespace {

void identity(nsfloat m[16])
{
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

} // namespace

void interactor_rotate_matrix(nsfloat m[16], nsfloat angle, nsfloat x, nsfloat y, nsfloat z)
{
    const double len = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    if (len == 0.0)
        return;
    const double ux = x / len, uy = y / len, uz = z / len;
    const double a = double(angle) * 3.14159265358979323846 / 180.0;
    const double c = std::cos(a), s = std::sin(a), t = 1.0 - c;
    // The rotation in column order, as glRotatef builds it.
    double r[16] = {t * ux * ux + c,      t * ux * uy + s * uz, t * ux * uz - s * uy, 0,
                    t * ux * uy - s * uz, t * uy * uy + c,      t * uy * uz + s * ux, 0,
                    t * ux * uz + s * uy, t * uy * uz - s * ux, t * uz * uz + c,      0,
                    0,                    0,                    0,                    1};
    nsfloat out[16];
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += double(m[k * 4 + row]) * r[col * 4 + k];
            out[col * 4 + row] = nsfloat(sum);
        }
    std::memcpy(m, out, sizeof out);
}

void interactor_init(_Interactor* camera)
{
    camera->mode = INTERACTOR_ROTATE;
    camera->translation_speed = 0.01f;
    camera->rotation_speed = 0.1f;
    camera->tx = camera->ty = camera->tz = 0;
    camera->last_x = camera->last_y = 0;
    camera->dragging = 0;
    camera->spare[0] = camera->spare[1] = 0;
    identity(camera->matrix);
}

void interactor_set_translate_speed(_Interactor* camera, nsfloat speed)
{
    camera->translation_speed = speed;
}

void interactor_set_rotate_speed(_Interactor* camera, nsfloat speed)
{
    camera->rotation_speed = speed;
}

nsint interactor_get_mode(const _Interactor* camera)
{
    return camera->mode;
}

void interactor_set_mode(_Interactor* camera, nsint mode)
{
    camera->mode = mode;
}

void interactor_set_size(_Interactor* camera, nsint width, nsint height)
{
    camera->width = width;
    camera->height = height;
}

void interactor_begin(_Interactor* camera, kv::host::Window* window, nsint x, nsint y)
{
    camera->last_x = x;
    camera->last_y = y;
    camera->dragging = 1;
    camera->saved_mode = camera->mode;
    gui_set_capture(window);
}

nsint interactor_drag(_Interactor* camera, nsint x, nsint y)
{
    if (!camera->dragging)
        return 0;
    const nsint dx = x - camera->last_x, dy = y - camera->last_y;
    nsfloat* m = camera->matrix;
    switch (camera->mode) {
    case INTERACTOR_ROTATE: {
        // Both axes are read from the matrix before the first turn.
        const nsfloat ax[3] = {m[0], m[4], m[8]}, ay[3] = {m[1], m[5], m[9]};
        interactor_rotate_matrix(m, nsfloat(-dy) * camera->rotation_speed, ax[0], ax[1], ax[2]);
        interactor_rotate_matrix(m, nsfloat(dx) * camera->rotation_speed, ay[0], ay[1], ay[2]);
        break;
    }
    case INTERACTOR_TRANSLATE:
        camera->tx -= camera->translation_speed * nsfloat(dx);
        camera->ty -= camera->translation_speed * nsfloat(dy);
        break;
    case INTERACTOR_ZOOM: camera->tz += camera->translation_speed * nsfloat(dy); break;
    case INTERACTOR_ROLL: {
        // The angle swept about the window centre (y comes negated).
        const nsint cx = camera->width / 2, cy = camera->height / 2;
        double angle = 0;
        if (camera->last_x != cx && x != cx)
            angle = (std::atan2(double(camera->last_y + cy), double(camera->last_x - cx)) -
                     std::atan2(double(y + cy), double(x - cx))) *
                    180.0 / 3.141593;
        if (angle != 0)
            interactor_rotate_matrix(m, nsfloat(-angle), m[2], m[6], m[10]);
        break;
    }
    default: break;
    }
    camera->last_x = x;
    camera->last_y = y;
    return 1;
}

void interactor_end(_Interactor* camera)
{
    camera->dragging = 0;
    camera->mode = camera->saved_mode;
}

void interactor_apply(const _Interactor* camera)
{
    glTranslatef(-camera->tx, -camera->ty, -camera->tz);
    glMultMatrixf(camera->matrix);
}
