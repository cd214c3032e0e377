/*
 * Shows particle surfaces of an image sequence in a window with an OpenGL view, channel controls
 * and lists of particles, and installs the menu commands that open it. Control edits go through
 * chanAction, and list events go to the base controller's selection and check handlers, while
 * filling_ mutes the lists whenever code rather than the user changes them. Painting goes through
 * drawScene, which asks encodeRender for a draw list, uploads buffers it has not seen yet, renders
 * off screen and copies the picture to the view. Calculated results are shared state, so the
 * buffer clean-up and the linking of lists to results hold resultsLock, and drawing holds
 * drawLock. showWindow must finish with awakeFromNib, because until that has completed drawScene
 * only clears the view.
 */
#include "volume/surface/StackSurface3DController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "containers/matrix4x4.h"
#include "foundation/Pref.h"
#include "foundation/cstring.h"
#include "image/display/DisplayRangeRecord.h"
#include "image/document/ImageCommands.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePicture.h"
#include "foundation/log.h"
#include "platform/dispatch.h"
#include "platform/qt/qtHost.h"
#include "volume/display/DialogControls.h"
#include "volume/display/Display3DMetalViewNS.h"
#include "volume/display/StackSurfaceAnalysisSettings.h"
#include "volume/surface/ParticleNumberReport.h"

namespace {

// IEEE half precision of a float (rounded to nearest, no subnormals).
std::uint16_t half(float f)
{
    // Takes the bits by memcpy, since reading a float through an integer pointer would be
    // undefined behaviour.
    std::uint32_t x;
    std::memcpy(&x, &f, 4);
    const std::uint32_t sign = (x >> 16) & 0x8000u;
    // Moves the exponent from a bias of 127 to one of 15. For 1.0f the stored exponent is 127, so
    // e is 15 and the result is 15 << 10 = 0x3C00.
    const int e = int((x >> 23) & 0xFF) - 127 + 15;
    std::uint32_t m = x & 0x7FFFFFu;
    // Magnitudes below 2^-14 become zero but keep their sign.
    if (e <= 0)
        return std::uint16_t(sign);
    // Too large values become infinity, and so does a NaN, because its mantissa is dropped here.
    if (e >= 31)
        return std::uint16_t(sign | 0x7C00u);
    // Adds half of the last kept bit, so the 13 bits cut off below round to nearest, and an exact
    // tie goes away from zero.
    m += 0x1000u;  // rounding
    // The rounding carried out of the mantissa, so the result is the next power of two with an
    // empty mantissa. With e at 30 this gives exponent 31, which is infinity: 65520 already ends
    // there.
    if (m & 0x800000u)
        return std::uint16_t(sign | (std::uint32_t(e + 1) << 10));
    return std::uint16_t(sign | (std::uint32_t(e) << 10) | (m >> 13));
}

// Fills four halves from three values. The fourth is written as zero, so callers must pass room
// for all four.
void half3(std::uint16_t out[4], float a, float b, float c)
{
    out[0] = half(a);
    out[1] = half(b);
    out[2] = half(c);
    out[3] = 0;
}

std::array<float, 4> colourOf(const kv::Value& v)
{
    // Anything but an array of at least three numbers gives opaque black. A missing fourth number
    // means full opacity.
    if (!v.isArray() || v.size() < 3)
        return {0, 0, 0, 1};
    return {float(v.at(0).doubleValue()), float(v.at(1).doubleValue()), float(v.at(2).doubleValue()),
            v.size() > 3 ? float(v.at(3).doubleValue()) : 1.0f};
}

// Transpose of the inverse of the upper-left 3 x 3, as three columns of four.
void normalMatrixOf(const float m[16], float out[12])
{
    // The input is stored by columns, so a, b, c is the first row of the matrix and is read from
    // m[0], m[4], m[8].
    const float a = m[0], b = m[4], c = m[8], d = m[1], e = m[5], f = m[9], g = m[2], h = m[6], i = m[10];
    const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // A singular matrix gets a factor of 0 instead of a division by zero. The zeros this leaves in
    // the result are replaced at the end.
    const float k = det != 0 ? 1 / det : 0;
    const float n[9] = {(e * i - f * h) * k, -(b * i - c * h) * k, (b * f - c * e) * k,
                        -(d * i - f * g) * k, (a * i - c * g) * k, -(a * f - c * d) * k,
                        (d * h - e * g) * k, -(a * h - b * g) * k, (a * e - b * d) * k};
    // inverse^T column j = row j of the inverse
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row)
            out[col * 4 + row] = n[row * 3 + col];
        // Three floats are padded to four, so a column starts at every fourth float, as a mat3
        // does in a std140 uniform block.
        out[col * 4 + 3] = 0;
    }
    // Without an inverse the identity is returned, so normals pass through unchanged instead of
    // collapsing to zero.
    if (det == 0)
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row)
                out[col * 4 + row] = col == row ? 1.0f : 0.0f;
}

} // namespace

// The GL objects of the window, made in the view's context.
struct StackSurface3DController::GL {
    // GPU copies of one channel result. The shared pointers keep the source vectors alive for as
    // long as the entry exists. This matters because the map is keyed by the vector's address: if
    // the vector were freed, a new one could get the same address and be drawn with the old
    // contents.
    struct Buffers {
        std::shared_ptr<const std::vector<SSCompactTriangle>> vertices;
        std::shared_ptr<const std::vector<std::uint8_t>> norms;
        GLuint ssbo[2] = {0, 0};
    };
    std::map<const void*, Buffers> buffers;  // by the channel result's vertex buffer
    std::unique_ptr<QOpenGLFramebufferObject> offscreen;
    // ubo[0] also tells whether the uniform buffers, the axes buffer and the vertex array have
    // been made, as drawScene creates them together.
    GLuint ubo[2] = {0, 0};  // draw, eye
    GLuint axes = 0, vao = 0;
    // Zero until the image has first been laid into the scene, then handed back to
    // textureFromPicture for the next picture.
    GLuint imageTexture = 0;
};

// ---------------------------------------------------------------- the lists

StackSurface3DController_outlineView::StackSurface3DController_outlineView(StackSurface3DController* o, QWidget* parent)
    : QTreeWidget(parent), owner(o)
{
    setColumnCount(2);
    setHeaderLabels({"show", "voxel#"});
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformRowHeights(true);
    // The counts stand next to their check boxes, not across a stretched column.
    header()->setStretchLastSection(false);
    header()->resizeSection(0, 40);
    header()->resizeSection(1, 80);
}

ParticleRef StackSurface3DController_outlineView::particleInfoAt(int row) const
{
    // The tag is the channel this list shows at present. updateOutlineViews may give the same
    // widget another channel later.
    return owner->particleAt(tag, row);
}

namespace {

// Returns the positions of the selected items in the list. They serve as particle row numbers, so
// the list must keep the order in which fillList added its rows.
std::set<std::uint64_t> selectedRows(const QTreeWidget* t)
{
    std::set<std::uint64_t> rows;
    for (QTreeWidgetItem* i : t->selectedItems())
        rows.insert(std::uint64_t(t->indexOfTopLevelItem(i)));
    return rows;
}

} // namespace

// Offers the arrow keys to the controller first. Its arrowKey answers with a row to select (0 or
// more), with -2 when checks have changed, or with another negative number, after which only up
// and down get the tree's normal handling.
void StackSurface3DController_outlineView::keyPressEvent(QKeyEvent* e)
{
    unsigned key = 0;
    switch (e->key()) {
    case Qt::Key_Up: key = 0xF700; break;
    case Qt::Key_Down: key = 0xF701; break;
    case Qt::Key_Left: key = 0xF702; break;
    case Qt::Key_Right: key = 0xF703; break;
    default: break;
    }
    // Other keys keep the tree widget's own behaviour, and 0 can mark them because no arrow maps
    // to it.
    if (!key) {
        QTreeWidget::keyPressEvent(e);
        return;
    }
    const std::int64_t r = owner->arrowKey(tag, key, selectedRows(this));
    if (r >= 0) {
        // Mutes the selection handler. Otherwise clearing and selecting below would report two
        // selection changes back to the controller, the first of them empty.
        owner->filling_ = true;
        clearSelection();
        if (QTreeWidgetItem* it = topLevelItem(int(r))) {
            it->setSelected(true);
            // Moves the current item without touching the selection, so that a following key press
            // starts from the new row.
            setCurrentItem(it, 0, QItemSelectionModel::NoUpdate);
            scrollToItem(it);
        }
        owner->filling_ = false;
    } else if (r == -2) {
        owner->refreshChecks(this);
    } else if (key == 0xF700 || key == 0xF701) {
        QTreeWidget::keyPressEvent(e);
    }
}

// ---------------------------------------------------------------- the window

StackSurface3DController::StackSurface3DController(SeqImage* image, const kv::Value* archived)
    : Display3DControllerNS<StackSurface3D>(image, archived), gl_(std::make_unique<GL>())
{
    // Gives a surface the colour at entry 255 of its channel's lookup table. Without a display
    // record table index 8000 is used, and black if no table is found. The image is asked for at
    // call time, as it may be gone by then.
    channelColour = [this](int c) {
        SeqImage* im = this->image();
        DisplayRangeRecord* r = im ? im->displayRangeRecord(c) : nullptr;
        ColorLutRef lut = ColorLut::lutOfIndex(r ? r->lutIndex : 8000, nullptr);
        if (!lut)
            return std::array<float, 3>{0, 0, 0};
        const vec3<float> s = lut->rgbFloat(255);
        return std::array<float, 3>{s.x, s.y, s.z};
    };
}

StackSurface3DController::~StackSurface3DController()
{
    // The order matters: disposing is set first, so that a paint arriving now only clears the
    // view, and the calculation is stopped before the GL objects it might lead to drawing are
    // deleted.
    setDisposing(true);
    abortCalcSync();
    if (view_) {
        // Removes the callback into this object, since the view may be painted again after the
        // controller is gone.
        view_->drawDelegate = nullptr;
        // GL objects can only be deleted with their context current. This includes the framebuffer
        // object, which is why it is reset explicitly before doneCurrent instead of being left to
        // the member destructors.
        view_->makeCurrent();
        for (auto& [k, b] : gl_->buffers)
            view_->glDeleteBuffers(2, b.ssbo);
        // Names that are still 0, because nothing was ever drawn, are silently ignored by the GL
        // delete calls.
        view_->glDeleteBuffers(2, gl_->ubo);
        view_->glDeleteBuffers(1, &gl_->axes);
        view_->glDeleteVertexArrays(1, &gl_->vao);
        if (gl_->imageTexture)
            view_->glDeleteTextures(1, &gl_->imageTexture);
        gl_->offscreen.reset();
        view_->doneCurrent();
    }
}

void StackSurface3DController::storePreference()
{
    Pref(kv::Value("StackSurface3DPref")).setValue(param);
}

void StackSurface3DController::setNeedsDisplay()
{
    // Only schedules a repaint, so several calls before the next paint lead to one drawScene.
    if (view_)
        view_->update();
}

bool StackSurface3DController::capturePicture(std::vector<std::uint8_t>& rgb, int& w, int& h)
{
    // Fails when there is no view yet. Otherwise success depends on whether the rendered image
    // could be turned into RGB rows.
    return view_ && rgbRowsOf(view_->metalViewImage(), rgb, w, h);
}

void StackSurface3DController::drawScene(Display3DMetalView& view)
{
    const auto bg = colourOf(param.get("backgroundColor"));
    // While the window is being built or taken down, only the background is painted and no results
    // or GL objects are touched.
    if (disposing() || !awakeFromNibCompleted) {
        view.glClearColor(bg[0], bg[1], bg[2], 1);
        view.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        return;
    }
    drawView();  // a calculation that must follow, if any
    // Painting must not block the user interface, so a busy lock skips this frame. needsDraw
    // remembers the skip, and the next frame that does get the lock requests one more repaint at
    // its end.
    std::unique_lock draw(drawLock, std::try_to_lock);
    if (!draw.owns_lock()) {
        needsDraw = true;
        return;
    }
    setupMatrices();
    // Widget sizes are in logical pixels, the target is in device pixels: a width of 500 at a
    // ratio of 2 gives 1000. At least one pixel is kept, as a framebuffer of size zero would be
    // incomplete.
    const qreal dpr = view.devicePixelRatioF();
    const QSize size(std::max(1, int(view.width() * dpr)), std::max(1, int(view.height() * dpr)));
    // The off-screen target, remade with the view's size.
    if (!gl_->offscreen || gl_->offscreen->size() != size)
        gl_->offscreen = std::make_unique<QOpenGLFramebufferObject>(size, QOpenGLFramebufferObject::CombinedDepthStencil);
    gl_->offscreen->bind();
    view.glViewport(0, 0, size.width(), size.height());
    view.glClearColor(bg[0], bg[1], bg[2], bg[3]);
    view.glClearDepthf(1);
    view.glClearStencil(0);
    view.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    QOpenGLShaderProgram* prog = view.pipelineStateVertexWithVertexShaderName("SSVertexShader", "SSFragmentShader");
    // Without a shader program the surfaces are left out, but the background, the image and the
    // copy to the view still go ahead.
    if (prog) {
        if (!gl_->ubo[0]) {
            view.glGenBuffers(2, gl_->ubo);
            view.glGenBuffers(1, &gl_->axes);
            view.glGenVertexArrays(1, &gl_->vao);
        }
        view.useVertexState();
        view.glEnable(GL_CULL_FACE);
        view.glCullFace(GL_BACK);
        // The model matrix mirrors z: outward faces turn clockwise on screen.
        view.glFrontFace(GL_CW);
        prog->bind();
        view.glBindVertexArray(gl_->vao);
        // From here du and the draw list belong together: du is changed piece by piece and reaches
        // the shader only when setDraw uploads it.
        const SurfaceDrawList list = encodeRender(&abortDrawFlag, {});
        SSDrawUniforms du{};
        mModel(du.model);
        normalMatrixOf(du.model, du.normalMatrix);
        half3(du.specular, 1, 1, 1);
        du.shininess = 100;
        du.lightingMode = list.lightingMode;
        // Uploads what depends on the eye, the opacity and the distance flag to uniform binding 3.
        // Values per draw go to binding 2 through setDraw, so the two can change independently.
        auto setEye = [&](int e, float opacity, bool aware) {
            SSEyeUniforms eu{};
            const auto w = worldEye(e);
            eu.eye[0] = w[0], eu.eye[1] = w[1], eu.eye[2] = w[2];
            mViewProjection(e, eu.viewProjection);
            half3(eu.lightDirection, 0.13f, 0.72f, -0.68f);
            half3(eu.ambient, 0.05f, 0.05f, 0.05f);
            half3(eu.diffuse, 0.9f, 0.9f, 0.9f);
            half3(eu.lightColor, 1, 1, 1);
            eu.opacity = opacity;
            eu.distanceAware = aware ? 1 : 0;
            view.glBindBuffer(GL_UNIFORM_BUFFER, gl_->ubo[1]);
            view.glBufferData(GL_UNIFORM_BUFFER, sizeof eu, &eu, GL_STREAM_DRAW);
            view.glBindBufferBase(GL_UNIFORM_BUFFER, 3, gl_->ubo[1]);
        };
        auto setDraw = [&] {
            view.glBindBuffer(GL_UNIFORM_BUFFER, gl_->ubo[0]);
            view.glBufferData(GL_UNIFORM_BUFFER, sizeof du, &du, GL_STREAM_DRAW);
            view.glBindBufferBase(GL_UNIFORM_BUFFER, 2, gl_->ubo[0]);
        };
        // Axes first (lines of the grid's three edges from its origin).
        for (const auto& [c, e] : list.axes) {
            const std::int16_t X = std::int16_t(result.bindim.x), Y = std::int16_t(result.bindim.y),
                               Z = std::int16_t(result.bindim.z);
            // Six points of three coordinates form three lines from the origin: points 0 and 1
            // along x, 2 and 3 along y, 4 and 5 along z.
            const std::int16_t pts[18] = {0, 0, 0, X, 0, 0, 0, 0, 0, 0, Y, 0, 0, 0, 0, 0, 0, Z};
            view.glBindBuffer(GL_SHADER_STORAGE_BUFFER, gl_->axes);
            view.glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof pts + 4, nullptr, GL_STREAM_DRAW);
            view.glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof pts, pts);
            view.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, gl_->axes);
            // Axes have no normals, but the same buffer is also bound to slot 4, where surfaces
            // have theirs, so that the slot is never left empty or pointing at a deleted buffer.
            view.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, gl_->axes);
            setEye(e, 1, false);
            // Channel indices above 4 share the matrix at index 4, so channel 6 uses the same one
            // as channel 4.
            std::memcpy(du.scaleShift, scaleShiftMatrixes[e][std::min(c, 4)], sizeof du.scaleShift);
            // Marks the draw as axes for the shader. The list's mode is put back after the z line,
            // since du is used again.
            du.lightingMode = -1;
            half3(du.color, 0.8f, 0.8f, 0.8f);
            std::memcpy(du.color2, du.color, sizeof du.color);
            setDraw();
            // The first four points are the x and y lines in grey. The z line follows in light
            // blue, so the depth direction can be told apart.
            view.glDrawArrays(GL_LINES, 0, 4);
            half3(du.color, 0.6f, 0.6f, 1.0f);
            std::memcpy(du.color2, du.color, sizeof du.color);
            setDraw();
            view.glDrawArrays(GL_LINES, 4, 2);
            du.lightingMode = list.lightingMode;
        }
        // Starts with values no item should have, because the axes may have left their own eye
        // uniforms bound. The first item therefore uploads its own.
        int eyeBound = -1;
        float opacityBound = -1;
        bool awareBound = false;
        for (const SurfaceDrawItem& it : list.items) {
            if (!it.entry || !it.entry->vertexBuffer)
                continue;
            // Looking up an unknown buffer creates an entry with zero names, and the test below
            // takes those zeros as not uploaded yet. A result is therefore uploaded once and
            // reused in later frames.
            GL::Buffers& b = gl_->buffers[it.entry->vertexBuffer.get()];
            if (!b.ssbo[0]) {
                b.vertices = it.entry->vertexBuffer;
                b.norms = it.entry->normBuffer;
                view.glGenBuffers(2, b.ssbo);
                view.glBindBuffer(GL_SHADER_STORAGE_BUFFER, b.ssbo[0]);
                view.glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(b.vertices->size() * 8), b.vertices->data(),
                                  GL_STATIC_DRAW);
                std::vector<std::uint8_t> norms = b.norms ? *b.norms : std::vector<std::uint8_t>();
                // Rounds up to whole four-byte words and adds one more: 21 bytes become 28, 20
                // become 24, and none become 4. The buffer is thus never empty, and a read of a
                // whole word at the end stays inside it.
                norms.resize((norms.size() + 7) / 4 * 4, 0);  // whole words, one spare
                view.glBindBuffer(GL_SHADER_STORAGE_BUFFER, b.ssbo[1]);
                view.glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(norms.size()), norms.data(), GL_STATIC_DRAW);
            }
            view.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, b.ssbo[0]);
            view.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, b.ssbo[1]);
            // Consecutive items often share the eye settings, so they are uploaded only when one
            // of the three differs from the last upload.
            if (it.eye != eyeBound || it.opacity != opacityBound || it.distanceAware != awareBound) {
                setEye(it.eye, it.opacity, it.distanceAware);
                eyeBound = it.eye;
                opacityBound = it.opacity;
                awareBound = it.distanceAware;
            }
            std::memcpy(du.scaleShift, scaleShiftMatrixes[it.eye][std::min(it.channel, 4)], sizeof du.scaleShift);
            half3(du.color, it.color[0], it.color[1], it.color[2]);
            std::memcpy(du.color2, du.color, sizeof du.color);
            // Without normals (a plain surface) the light cannot be applied.
            const bool normals = b.norms && b.norms->size() >= b.vertices->size() * 7;
            du.lightingMode = normals ? list.lightingMode : 0;
            setDraw();
            view.glDrawArrays(GL_TRIANGLES, GLint(it.first), GLsizei(it.count));
        }
        view.glBindVertexArray(0);
        prog->release();
        view.glDisable(GL_CULL_FACE);
        // Buffers of results no longer shown go.
        for (auto i = gl_->buffers.begin(); i != gl_->buffers.end();) {
            bool used = false;
            {
                // Results can be replaced by a calculation, so the maps are read under the lock.
                // It is released before the GL delete calls.
                std::lock_guard lk(resultsLock);
                for (const auto& [k, e] : resultDic.channels)
                    used = used || (e && e->vertexBuffer.get() == i->first);
                // The whole structure has its own results, and their buffers must survive even
                // when no channel entry refers to them.
                if (resultDic.wholeStructure)
                    for (const auto& [k, e] : *resultDic.wholeStructure)
                        used = used || (e && e->vertexBuffer.get() == i->first);
            }
            if (used) {
                ++i;
            } else {
                view.glDeleteBuffers(2, i->second.ssbo);
                // Erasing also releases the shared vectors, and continues from the iterator erase
                // returns, as the old one is invalid.
                i = gl_->buffers.erase(i);
            }
        }
    }
    // Drawn after the surfaces into the same target, so it shares their depth buffer.
    if (param.get("showImage").boolValue())
        layImage(view);
    gl_->offscreen->release();
    // The off-screen picture goes to the view.
    QOpenGLFramebufferObject::blitFramebuffer(nullptr, QRect(QPoint(0, 0), size), gl_->offscreen.get(),
                                              QRect(QPoint(0, 0), size));
    view.glBindFramebuffer(GL_FRAMEBUFFER, view.defaultFramebufferObject());
    // Reads and clears the flag in one step, so a request made at the same moment is not lost. The
    // repaint is posted for after this paint, and the guarded pointer covers a view destroyed in
    // between.
    if (needsDraw.exchange(false))
        kv::dispatch::async([p = QPointer<Display3DMetalView>(view_)] {
            if (p)
                p->update();
        });
}

// Draws the sequence's picture as textured quads in the scene. It expects the off-screen target to
// be bound and does nothing without an image or a shader program.
void StackSurface3DController::layImage(Display3DMetalView& view)
{
    SeqImage* im = image();
    QOpenGLShaderProgram* prog =
        im ? view.pipelineStateTextureWithVertexShaderName("SSTextureVertexShader", "SSTextureFragmentShader") : nullptr;
    if (!prog)
        return;
    // The image's picture of its first channel panel, as the window shows it.
    PictureOptions o = defaultPictureOptions();
    // Only the first channel panel is drawn, and in full: restrictions to the visible area or the
    // active ROI are switched off, and so is the option that would omit the image.
    o.channel1 = 1;
    o.channel2 = o.channel3 = o.channel4 = 0;
    o.visibleAreaOnly = o.activeRoiOnly = o.actualPixelSize = o.omitImage = 0;
    const rectT<double> shown = pictureImageRect(*im, false, o), pixels = pictureImageRect(*im, true, o);
    const QImage picture = Display3DMetalView::pictureFromDrawing(
        int(std::abs(shown.s.x)), int(std::abs(shown.s.y)), [&] {
            // The rectangle may have a negative size, so the smaller of its two edges is the real
            // left or top. With origin 100 and size -40 the left edge is 60, and the drawing is
            // shifted by -60 to start at 0.
            return drawSequencePicture(*im, o, -std::min(shown.o.x, shown.o.x + shown.s.x),
                                       -std::min(shown.o.y, shown.o.y + shown.s.y));
        });
    if (picture.isNull()) {
        kv::log::printText(false, "error in texture loading [the image could not be drawn]\n");
        return;
    }
    // The old texture name goes in and the returned one is kept, so the destructor has one texture
    // to delete.
    gl_->imageTexture = view.textureFromPicture(picture, gl_->imageTexture);
    const ImagePlane plane = StackSurface3D::layImage(pixels);
    view.useTextureState();
    prog->bind();
    // The same quad is drawn once for each matrix of the plane, with unchanged vertices and
    // texture coordinates.
    for (const auto& m : plane.matrices)
        view.drawTexturedQuad(*prog, plane.vertices, imagePlaneUV, m.data(), gl_->imageTexture);
    prog->release();
}

void StackSurface3DController::adjustSize()
{
    if (!outlineViewFrame_)
        return;
    // A list gets the width of one channel out of chanN, whether or not the others are shown: in a
    // frame 400 wide with 4 channels it is 100 wide. The lists are placed by hand, as the frame
    // has no layout.
    const int w = outlineViewFrame_->width() / std::max(1, chanN), h = outlineViewFrame_->height();
    int x = 0;
    for (StackSurface3DController_outlineView* l : outlineViews) {
        l->setGeometry(x, 0, w, h);
        x += w;
    }
}

// Rebuilds a list from the results: rows in particle order, checks from isShow and the selection
// from the channel result. A missing particle shows as unchecked with a count of 0.
void StackSurface3DController::fillList(StackSurface3DController_outlineView* list)
{
    // Items belong to the list from their creation, so setting a check or the selection emits
    // signals at once. filling_ keeps these from being taken for user actions. It is a plain flag,
    // not a counter, so a nested call would switch it off too early.
    filling_ = true;
    list->clear();
    const std::int64_t n = rowCount(list->tag);
    const QLocale locale;
    std::set<std::uint64_t> sel;
    if (const ChannelResultRef e = resultChan(list->tag); e && e->selected)
        sel = *e->selected;
    for (std::int64_t i = 0; i < n; ++i) {
        const ParticleRef p = particleAt(list->tag, i);
        auto* item = new QTreeWidgetItem(list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, p && p->isShow ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(0, "show/hide this cluster; With Option key pressed, all other clusters are shown/hidden "
                            "with this cluster.");
        item->setText(1, locale.toString(qlonglong(p ? p->totalPix : 0)));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        if (sel.count(std::uint64_t(i)))
            item->setSelected(true);
    }
    filling_ = false;
}

// Updates only the check marks, which leaves the rows, the selection and the scroll position
// alone, unlike fillList.
void StackSurface3DController::refreshChecks(StackSurface3DController_outlineView* list)
{
    filling_ = true;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const ParticleRef p = particleAt(list->tag, i);
        list->topLevelItem(i)->setCheckState(0, p && p->isShow ? Qt::Checked : Qt::Unchecked);
    }
    filling_ = false;
}

void StackSurface3DController::updateOutlineViews()
{
    if (!outlineViewFrame_)
        return;
    // Lists are matched to shown channels by position. Existing widgets are reused, missing ones
    // are added and surplus ones are deleted from the end.
    const std::vector<int> shown = shownChannels();
    while (outlineViews.size() < shown.size()) {
        auto* l = new StackSurface3DController_outlineView(this, outlineViewFrame_);
        // The handler reads l->tag when it runs, not when it is connected, so it still reports the
        // right channel after the list is reused for another one.
        QObject::connect(l, &QTreeWidget::itemSelectionChanged, l, [this, l] {
            if (filling_)
                return;
            const unsigned mods = display3DModifiers(QGuiApplication::keyboardModifiers());
            selectionChanged(l->tag, selectedRows(l), mods);
            // A plain click starts a new selection, so the other lists are cleared. With Command
            // or Shift the selection extends over several channels and theirs stay.
            if (!(mods & (kv::host::ModCommand | kv::host::ModShift))) {
                filling_ = true;
                for (StackSurface3DController_outlineView* other : outlineViews)
                    if (other != l)
                        other->clearSelection();
                filling_ = false;
            }
        });
        QObject::connect(l, &QTreeWidget::itemChanged, l, [this, l](QTreeWidgetItem* item, int column) {
            // Column 0 holds the check box. Changes to the count column are not user actions.
            if (filling_ || column != 0)
                return;
            const unsigned mods = kv::qt::toProgramModifiers(QGuiApplication::keyboardModifiers());
            checkboxToggled(l->tag, l->indexOfTopLevelItem(item), item->checkState(0) == Qt::Checked, mods,
                            selectedRows(l));
            // One click can change more than one particle, as with the Option key, so the checks
            // of the whole list are read back.
            refreshChecks(l);
        });
        l->show();
        outlineViews.push_back(l);
    }
    while (outlineViews.size() > shown.size()) {
        delete outlineViews.back();
        outlineViews.pop_back();
    }
    adjustSize();
    {
        // The lock covers the link between lists and results. The lists are filled after it is
        // released, once their tags are right.
        std::lock_guard lk(resultsLock);
        for (std::size_t k = 0; k < shown.size(); ++k) {
            outlineViews[k]->tag = shown[k];
            if (const ChannelResultRef e = resultChan(shown[k]))
                e->outlineView = outlineViews[k];
        }
    }
    for (StackSurface3DController_outlineView* l : outlineViews)
        fillList(l);
}

// Brings the selection stored in the results into the lists, for example after a particle was
// picked elsewhere, and scrolls channel c's list so that the given row is at the top.
void StackSurface3DController::selectListRows(int c, std::int64_t row)
{
    filling_ = true;
    for (StackSurface3DController_outlineView* l : outlineViews) {
        const ChannelResultRef e = resultChan(l->tag);
        l->clearSelection();
        if (!e || !e->selected)
            continue;
        // Stored rows past the end of the list have no item and are skipped.
        for (std::uint64_t r : *e->selected)
            if (QTreeWidgetItem* it = l->topLevelItem(int(r)))
                it->setSelected(true);
        if (l->tag == c)
            if (QTreeWidgetItem* it = l->topLevelItem(int(row)))
                l->scrollToItem(it, QAbstractItemView::PositionAtTop);
    }
    filling_ = false;
}

void StackSurface3DController::showWindow()
{
    // Calling this again is harmless while a window exists, and no window is opened during
    // teardown.
    if (frame_ || disposing())
        return;
    auto* f = new Display3DFrameNS(this);
    auto* column = new QVBoxLayout(f);
    column->setContentsMargins(4, 4, 4, 4);
    auto* split = new QSplitter(Qt::Horizontal, f);
    auto* v = new Display3DMetalView(split);
    view_ = v;
    v->setMinimumSize(300, 250);
    split->addWidget(v);
    // The control area: the channel rows above the particle lists.
    auto* side = new QWidget(split);
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    // At most four channels get control rows. The parameter paths count from 1, so channel 0 edits
    // "param.ch1.".
    for (int c = 0; c < std::min(chanN, 4); ++c) {
        auto* box = new QWidget(side);
        auto* rows = new QVBoxLayout(box);
        rows->setContentsMargins(0, 0, 0, 0);
        const std::string base = "param.ch" + std::to_string(c + 1) + ".";
        // Three short rows, so that the window fits a screen beside the view.
        auto* r1 = new QHBoxLayout;
        auto* r2 = new QHBoxLayout;
        auto* r3 = new QHBoxLayout;
        const kv::Value& ch = chanParam(c);
        auto check = [&](QHBoxLayout* row, const char* key, const char* title) {
            auto* b = new QCheckBox(title, box);
            // Set before the signal is connected, so showing the stored value does not trigger an
            // action.
            b->setChecked(ch.get(key).boolValue());
            const std::string path = base + key;
            QObject::connect(b, &QCheckBox::toggled, b, [this, path](bool on) { chanAction(path, kv::Value(on)); });
            row->addWidget(b);
            return b;
        };
        auto field = [&](QHBoxLayout* row, const char* key, const char* title, double lo, double hi, int decimals) {
            row->addWidget(new QLabel(title, box));
            auto* s = new QDoubleSpinBox(box);
            // Range and decimals come before the value, because the spin box clamps and rounds
            // whatever it is given to its current settings.
            s->setRange(lo, hi);
            s->setDecimals(decimals);
            // The value is reported only when editing ends. Otherwise typing 120 would start an
            // action for 1, then 12, then 120.
            s->setKeyboardTracking(false);
            s->setValue(ch.get(key).doubleValue());
            const std::string path = base + key;
            QObject::connect(s, &QDoubleSpinBox::valueChanged, s, [this, path, decimals](double value) {
                // Fields without decimals are stored as integers, the others as doubles.
                chanAction(path, decimals == 0 ? kv::Value(int(value)) : kv::Value(value));
            });
            row->addWidget(s);
            return s;
        };
        check(r1, "show", ("show F" + std::to_string(c + 1)).c_str());
        QDoubleSpinBox* thres = field(r1, "thres", "thres", -1e9, 1e9, 2);
        auto* dispMin = new QPushButton("use dispMin", box);
        QObject::connect(dispMin, &QPushButton::clicked, dispMin, [this, c, thres, base, dispMin] {
            // the button that sets the threshold from the display is known by its title
            chanAction(base + "thres", kv::Value(),
                       indexOfSubstringCaseInsensitive(dispMin->text().toStdString(), kv::Value("use dispMin")) != 0);
            // Shows the new threshold without emitting valueChanged. The box holds two decimals,
            // so the signal would write a rounded threshold back over the exact one.
            const QSignalBlocker b(thres);
            thres->setValue(chanParam(c).get("thres").doubleValue());
        });
        r1->addWidget(dispMin);
        r1->addStretch(1);
        check(r2, "adaptiveThres", "adaptive");
        field(r2, "adaptiveThresBlockSize", "block um", 0, 10000, 1);
        check(r2, "dilate", "dilate");
        check(r2, "erode", "erode");
        // The segmentation: plain labelling, the distance or the gradient watershed.
        auto* method = new QComboBox(box);
        // The position in this list is the stored value of "watershed", so the order of the
        // entries must not change.
        method->addItems({"labelling", "distance watershed", "gradient watershed"});
        method->setCurrentIndex(std::clamp(int(ch.get("watershed").intValue()), 0, 2));
        // activated is emitted for choices by the user only, so setting the index above causes no
        // action.
        QObject::connect(method, &QComboBox::activated, method,
                         [this, path = base + "watershed"](int i) { chanAction(path, kv::Value(i)); });
        r2->addWidget(method);
        field(r2, "watershed_h_maxima", "h", 0, 65535, 0);
        r2->addStretch(1);
        check(r3, "merge", "merge");
        field(r3, "thres_for_merge", "", 0, 1e9, 1);
        check(r3, "particleNlimitSw", "limit");
        field(r3, "particleNlimit", "", 0, 1000000, 0);
        field(r3, "particlePixelNthres", "min voxels", 0, 1e9, 0);
        field(r3, "transparency", "opacity", 0, 1, 2);
        r3->addStretch(1);
        rows->addLayout(r1);
        rows->addLayout(r2);
        rows->addLayout(r3);
        sideColumn->addWidget(box);
        channelRows_.push_back(box);
    }
    auto* frameHolder = new QWidget(side);
    frameHolder->setMinimumHeight(150);
    outlineViewFrame_ = frameHolder;
    sideColumn->addWidget(frameHolder, 1);
    split->addWidget(side);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    column->addWidget(split, 1);
    auto* row = new QHBoxLayout;
    f->addField(row, "rotate1", "x", -360, 360, 1);
    f->addField(row, "rotate2", "y", -360, 360, 1);
    f->addField(row, "rotate3", "z", -360, 360, 1);
    f->addField(row, "bin", "bin", 1, 64, 1, 0);
    f->addField(row, "zstackFrom", "z from", 1, 100000, 1, 0);
    f->addField(row, "zstackTo", "to", 1, 100000, 1, 0);
    row->addStretch(1);
    column->addLayout(row);
    row = new QHBoxLayout;
    f->addSwitch(row, "illuminate", "illuminate");
    f->addSwitch(row, "fastIllumination", "fast illumination");
    f->addSwitch(row, "singleColor", "single colour");
    f->addSwitch(row, "highlightSelected", "highlight");
    f->addSwitch(row, "showOnlySelected", "only selected");
    f->addSwitch(row, "showAxes", "axes");
    f->addSwitch(row, "binocularSw", "stereo");
    f->addSwitch(row, "showImage", "image");
    // The analysis settings (report, sd masking, the sd stack) apply to the
    // next calculation, which starts when they are accepted.
    auto* settings = new QPushButton("analysis settings...", f);
    QObject::connect(settings, &QPushButton::clicked, settings, [this] {
        // A result of 0 means the dialog was accepted. Any other result leaves the present
        // surfaces as they are.
        if (runStackSurfaceSettingsDialog() == 0)
            updateWithRecalc();
    });
    row->addWidget(settings);
    row->addStretch(1);
    column->addLayout(row);
    f->addStatusRow(column);
    f->resize(1000, 640);
    adoptFrame(f);
    if (image())
        f->setWindowTitle(QString::fromStdString("stackSurface3D: " + image()->title));
    v->drawDelegate = [this](Display3DMetalView& view) { drawScene(view); };
    v->resized = [this](int w, int h) { setViewBounds(rectT<double>(0, 0, w, h)); };
    auto point = [v](QMouseEvent* e) {
        const QPointF p = e->position();
        // Qt counts y downwards from the top, the controller upwards from the bottom: in a view
        // 300 high, y = 40 becomes 260.
        return vec2<double>{p.x(), double(v->height()) - p.y()};
    };
    v->mousePressed = [this, point](QMouseEvent* e) {
        draggingView = true;
        mouseDown(point(e), display3DModifiers(e->modifiers()));
    };
    v->mouseDragged = [this, point](QMouseEvent* e) {
        mouseDragged(point(e), display3DModifiers(e->modifiers()));
        if (frame_)
            frame_->refresh();
    };
    v->mouseReleased = [this, point](QMouseEvent* e) {
        // mouseUp takes no arguments, so the position and modifiers are stored before it is
        // called.
        mouseUpPoint = point(e);
        mouseUpModifiers = display3DModifiers(e->modifiers());
        mouseUp();
    };
    v->wheelTurned = [this, v](QWheelEvent* e) {
        const QPointF p = e->position();
        // One notch of a usual wheel is 120 units, so the controller receives notches: 240 units
        // give 2.0, and fine scrolling gives fractions.
        scrollWheel({p.x(), double(v->height()) - p.y()}, e->angleDelta().y() / 120.0);
    };
    v->modifiersChanged = [this](Qt::KeyboardModifiers m) { flagsChanged(display3DModifiers(m)); };
    f->show();
    split->setSizes({600, 400});
    // Sets the bounds from the size the view has after being shown and split, in case no resize is
    // reported later.
    setViewBounds(rectT<double>(0, 0, v->width(), v->height()));
    // The lists follow the size of their frame.
    struct Resize : QObject {
        StackSurface3DController* owner;
        explicit Resize(StackSurface3DController* o, QObject* parent) : QObject(parent), owner(o) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            // Only watches the event. Returning false lets the frame handle its resize as usual.
            if (e->type() == QEvent::Resize)
                owner->adjustSize();
            return false;
        }
    };
    // The filter is a child of the frame it watches and is deleted with it.
    frameHolder->installEventFilter(new Resize(this, frameHolder));
    awakeFromNib();
}

// Registers the commands and the way to make the window again from stored parameters. Command
// actions return 0 on success and 270 when the image is not a sequence.
void installStackSurface3D()
{
    // "Particle analysis 3D...": the report of the sequence's ROIs from its dialog.
    setImageCommandAction(31114, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        if (!seq)
            return 270;
        // Without ROIs there is nothing to set up in the dialog, so the report function is called
        // at once with a null dialog.
        if (seq->rois().count() < 1)
            return runParticleNumberReport(*seq, ParticleNumberReportSettings::shared(), nullptr);
        const std::unique_ptr<DialogControls> dialog = loadDialogControls("Dialog3DParticleAnalysis");
        if (!dialog)
            return 256;
        return runParticleNumberReport(*seq, ParticleNumberReportSettings::shared(), dialog.get());
    });
    auto make = [](SeqImage& seq, const kv::Value& parameters) -> windowT* {
        // Filed with the image and shown on the next turn of the main loop;
        // one window a sequence.
        if (seq.dependants.count("StackSurface3DController"))
            return nullptr;
        new StackSurface3DController(&seq, parameters.isNull() ? nullptr : &parameters);
        return nullptr;
    };
    // Files the maker under the same name that is looked up in dependants, which is what keeps a
    // sequence to one window. The two must stay equal.
    SeqImage::dependantClasses()["StackSurface3DController"] = make;
    for (const std::int64_t code : {std::int64_t(31144), std::int64_t(31146)}) {
        // The code is captured by value, since the action runs long after the loop has ended. Both
        // commands open the same window and differ only in the openingCommand it is given.
        setImageCommandAction(code, [code](BioImage& im, messageT&) {
            auto* seq = dynamic_cast<SeqImage*>(&im);
            if (!seq)
                return 270;
            // With a window already there the command changes nothing and still reports success.
            if (!seq->dependants.count("StackSurface3DController"))
                (new StackSurface3DController(seq, nullptr))->openingCommand = code;
            return 0;
        });
        imageCommandTable()[code].validate = [](BioImage& im, kv::host::MenuItem*) {
            return dynamic_cast<SeqImage*>(&im) ? 0 : 1;
        };
    }
}
