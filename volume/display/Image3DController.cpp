/*
 * Turns the channel panels of an image into lit height-field surfaces drawn with OpenGL, and
 * registers the 3-D views and their image commands when the program is loaded. calc_mainbody
 * gathers pixels, ranges and colours and starts a background task, which builds the meshes under
 * meshLock and raises meshGeneration. drawScene runs in the view's paint, compares that number
 * with the one its buffers were built from, and uploads the meshes again when they differ. The GL
 * names live outside the class in a map keyed by controller, so the destructor has to stop the
 * calculation and remove its entry.
 */
#include "volume/display/Image3DController.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QOpenGLShaderProgram>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "containers/matrix4x4.h"
#include "foundation/Pref.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/ImageCommands.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"
#include "platform/qt/qtHost.h"
#include "volume/display/BioImageOpenGL.h"
#include "volume/display/Display3DMetalViewNS.h"
#include "volume/display/Display3DMovie.h"
#include "volume/display/Display3DWindow.h"
#include "volume/display/Tomography.h"

namespace {

// Transpose of the inverse of the upper-left 3 x 3 of a column-major 4 x 4.
std::array<float, 9> normalMatrix(const float m[16])
{
    // The letters name the 3 x 3 row by row (a b c, d e f, g h i), although m is stored by
    // columns.
    const float a = m[0], b = m[4], c = m[8], d = m[1], e = m[5], f = m[9], g = m[2], h = m[6], i = m[10];
    const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // A singular matrix has no inverse; the identity keeps the division below from producing
    // infinities.
    if (det == 0)
        return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // inverse(M)^T = cofactor(M) / det; stored column-major.
    const float k = 1 / det;
    // A model that doubles x only has det 2 and gives the diagonal (0.5, 1, 1), so normals stay
    // perpendicular to a surface stretched unequally.
    return {(e * i - f * h) * k, -(b * i - c * h) * k, (b * f - c * e) * k,
            -(d * i - f * g) * k, (a * i - c * g) * k, -(a * f - c * d) * k,
            (d * h - e * g) * k, -(a * h - b * g) * k, (a * e - b * d) * k};
}

// Whether panel p's channel is drawn in the display mode.
bool panelShown(int mode, int channel)
{
    // Modes 1, 2, 3, 7 and 12 each single out one channel; every other mode draws all panels.
    switch (mode) {
    case 1:
    case 3: return channel == 0;
    case 2: return channel == 1;
    case 7: return channel == 2;
    case 12: return channel == 3;
    default: return true;
    }
}

} // namespace

namespace {

// GL objects of one panel's mesh, rebuilt when the meshes change.
struct PanelBuffers {
    // A vao of 0 marks a panel without a mesh, and drawScene skips it. The three buffers hold
    // positions, normals and materials, in that order.
    GLuint vao = 0, vbo[3] = {0, 0, 0};
    int strips = 0, stripVertices = 0;
};

// What drawScene keeps between two paints for one controller. The axes objects are made once and
// outlive mesh changes, while the panels are replaced with each new generation.
struct SceneGL {
    std::vector<PanelBuffers> panels;
    GLuint axesVao = 0, axesVbo = 0;
    // Starts at the largest value, which differs from the initial meshGeneration of 0, so the
    // first paint always takes the upload branch.
    std::uint64_t generation = ~std::uint64_t(0);
};

// drawScene creates an entry on first use. Keys are bare addresses, so an entry must not outlive
// its controller: a later one at the same address would inherit stale GL names.
std::map<const Image3DController*, SceneGL>& scenes()
{
    static std::map<const Image3DController*, SceneGL> s;
    return s;
}

} // namespace

std::string Image3DController::pasteboardTypeName()
{
    return applicationIdentifier() + ".Image3D";
}

Image3DController::Image3DController(SeqImage* image, const kv::Value* archived)
    : Display3DControllerNS<Display3DstructSkelton>(image, archived, "image3D", "Image3DPref")
{
    kv::Value d = kv::Value::dictionary();
    d.set("lightingOn", kv::Value(false));
    d.set("zgain", kv::Value(0.5));
    // The camera test below has to see the merged parameters, so it comes after this.
    param = addMissingKeys(param, d);
    // The surfaces span -1..1 world units whatever the image: a camera still
    // where every new 3-D window puts it (50 units away, a speck) is brought to
    // 3.5 units, where the surfaces fill the view.
    if (UIeye() == Vec3{0, 0, 5000} && UIcenter() == Vec3{0, 0, 0})
        setUIeye({0, 0, 3.5f * worldToUIRatio()});
}

// The order matters: the background task uses this object, so it is stopped before any member goes
// away. The draw delegate also captures this and is removed while the view may still live on.
Image3DController::~Image3DController()
{
    setDisposing(true);
    abortCalcSync();
    // The GL objects go with the view's context.
    if (view_)
        view_->drawDelegate = nullptr;
    scenes().erase(this);
}

// Without an image or a display record the range is (0, 1), which keeps the later scaling finite.
std::pair<double, double> Image3DController::zrange(int p)
{
    DisplayRangeRecord* r = image() ? image()->displayRangeRecord(p) : nullptr;
    if (!r)
        return {0, 1};
    return heightFieldRange(r->dispMin, r->dispMax, doubleParam("zgain"));
}

// Works in two halves: the image is read here, then the meshes are built on a background queue.
// The task receives copies of the region and panel count and shares ownership of the panel data.
void Image3DController::calc_mainbody()
{
    SeqImage* im = image();
    if (!im) {
        // The calculation is reported as finished even when there is nothing to calculate.
        finishCalc();
        return;
    }
    const int n = panelN;
    const rectT<int> region = imgR;
    // Everything the task reads of the image's display is taken here, on the main thread.
    struct Panel {
        const void* pixels = nullptr;
        int type = 0;
        std::pair<double, double> z;
        std::array<vec3<float>, 256> lut{};
        // Storage handed to valueInDisplayMode for pixel values; it lives as long as the shared
        // panel list, hence until the task is done.
        heapT<float> floats;
    };
    // Sized once and never grown, so pointers into an element's own storage stay valid.
    auto panels = std::make_shared<std::vector<Panel>>(std::size_t(n));
    const rectT<int> data = im->subRect(0);
    for (int p = 0; p < n; ++p) {
        Panel& P = (*panels)[std::size_t(p)];
        const void* px = nullptr;
        int type = 0;
        // On a nonzero result the pixels stay null, the panel's mesh stays empty and nothing is
        // drawn for it.
        if (im->valueInDisplayMode(im->displayMode(), -1, 0, p, &px, P.floats, &type, true) == 0) {
            P.pixels = px;
            P.type = type;
        }
        P.z = zrange(p);
        DisplayRangeRecord* r = im->displayRangeRecord(p);
        ColorLutRef lut = ColorLut::lutOfIndex(r ? r->lutIndex : 8000, nullptr);
        // Without a colour table the panel falls back to a grey ramp, where entry 51 becomes 0.2
        // in all three components.
        for (int i = 0; i < 256; ++i)
            P.lut[std::size_t(i)] = lut ? lut->rgbFloat(i) : vec3<float>{i / 255.0f, i / 255.0f, i / 255.0f};
    }
    kv::dispatch::globalAsync([this, panels, data, region, n] {
        // calcLock admits one calculation at a time. It is taken before meshLock, and any code
        // needing both must keep that order.
        std::lock_guard calc(calcLock);
        {
            // Held for the whole build, so drawScene cannot read a mesh, shift or scale while it
            // is being written. A paint arriving meanwhile waits here.
            std::lock_guard lk(meshLock);
            meshes.assign(std::size_t(n), HeightFieldMesh{});
            // Panels run in parallel, and each job writes only the elements with its own index p.
            // An abort is noticed before a panel starts, and the panels passed over keep empty
            // meshes.
            kv::dispatch::parallelFor(std::size_t(n), [&](std::size_t p) {
                if (abortBackgroundCalcFlag)
                    return;
                const auto& P = (*panels)[p];
                const auto [zmin, zmax] = P.z;
                const int W = std::abs(region.s.x), H = std::abs(region.s.y);
                // Shift first, then scale, brings the surface into -1..1. With W = 512, column 0
                // goes to (0 - 256) * 2 / 512 = -1; with a range of 100 to 500, the value 300 goes
                // to 0 and 500 to 1. A range of zero height keeps scale 1 instead of dividing by
                // zero.
                shifts[p] = {-W / 2.0f, -H / 2.0f, float(-(zmin + zmax) / 2)};
                const double dz = std::abs(zmin - zmax) / 2;
                scales[p] = {W > 0 ? 2.0f / W : 1.0f, H > 0 ? 2.0f / H : 1.0f, dz > 0 ? float(1 / dz) : 1.0f};
                zranges[p] = P.z;
                if (P.pixels)
                    buildHeightFieldMesh(P.pixels, P.type, data, region, zmin, zmax, P.lut, meshes[p]);
            });
            // Only a number changes here, because GL calls need the view's context; drawScene does
            // the upload at its next paint.
            ++meshGeneration;
        }
        finishCalc();
    });
}

void Image3DController::drawView_mainbody()
{
    // The scene is drawn in the view's paint (drawScene), which calls drawView.
}

// The view does not exist before showWindow, and the QPointer turns null once the widget is
// deleted.
void Image3DController::setNeedsDisplay()
{
    if (view_)
        view_->update();
}

void Image3DController::awakeFromNib_mainbody()
{
    if (frame_ && image())
        frame_->setWindowTitle(QString::fromStdString("image3D: " + image()->title));
}

// Saves under the same key that the constructor hands to its base class. The whole parameter set
// is written, camera included.
void Image3DController::storePreference()
{
    Pref(kv::Value("Image3DPref")).setValue(param);
}

bool Image3DController::capturePicture(std::vector<std::uint8_t>& rgb, int& w, int& h)
{
    return view_ && rgbRowsOf(view_->metalViewImage(), rgb, w, h);
}

// Paints one frame: start any calculation that is due, refresh the matrices, upload changed
// meshes, then draw each panel once per eye.
void Image3DController::drawScene(Display3DMetalView& view)
{
    // During destruction only a black clear is done, with no access to the image or the meshes.
    if (disposing()) {
        view.glClearColor(0, 0, 0, 1);
        view.glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    drawView();  // the calculation that must follow, if any
    // Must precede the drawing loop, which reads mRotate and scaleShiftMatrixes.
    setupMatrices();
    view.clearToBackground(param.get("backgroundColor"));
    QOpenGLShaderProgram* prog = view.pipelineStateVertexWithVertexShaderName("I3DVertexShader", "I3DFragmentShader");
    // The background has already been cleared, so a missing shader or an unfinished window shows
    // an empty scene.
    if (!prog || !awakeFromNibCompleted)
        return;
    view.useVertexState();
    view.glFrontFace(GL_CCW);
    prog->bind();
    // Kept to the end of the paint, since the loop below also reads shifts, scales, zranges and
    // the mesh sizes.
    std::lock_guard lk(meshLock);
    SceneGL& s = scenes()[this];
    if (s.generation != meshGeneration) {
        // Panels without a mesh have zero names, which the GL delete calls ignore.
        for (PanelBuffers& p : s.panels) {
            view.glDeleteVertexArrays(1, &p.vao);
            view.glDeleteBuffers(3, p.vbo);
        }
        s.panels.assign(meshes.size(), PanelBuffers{});
        for (std::size_t i = 0; i < meshes.size(); ++i) {
            const HeightFieldMesh& m = meshes[i];
            PanelBuffers& b = s.panels[i];
            if (m.vertices.empty())
                continue;
            view.glGenVertexArrays(1, &b.vao);
            view.glBindVertexArray(b.vao);
            view.glGenBuffers(3, b.vbo);
            // Each attribute pointer captures the buffer bound at that moment, so every bind has
            // to come before its pointer call. Positions and normals are four floats, 16 bytes
            // apart.
            view.glBindBuffer(GL_ARRAY_BUFFER, b.vbo[0]);
            view.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m.vertices.size() * 16), m.vertices.data(), GL_STATIC_DRAW);
            view.glEnableVertexAttribArray(0);
            view.glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
            view.glBindBuffer(GL_ARRAY_BUFFER, b.vbo[1]);
            view.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m.normals.size() * 16), m.normals.data(), GL_STATIC_DRAW);
            view.glEnableVertexAttribArray(1);
            view.glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
            view.glBindBuffer(GL_ARRAY_BUFFER, b.vbo[2]);
            view.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m.materials.size() * sizeof(I3DMaterial)),
                              m.materials.data(), GL_STATIC_DRAW);
            // Attributes 2 to 4 are the three colours of a material, at bytes 0, 16 and 32;
            // attribute 5 is the single float at byte 48. The stride of 64 is written out, so a
            // change to I3DMaterial must be repeated here.
            for (int a = 0; a < 3; ++a) {
                view.glEnableVertexAttribArray(GLuint(2 + a));
                view.glVertexAttribPointer(GLuint(2 + a), 4, GL_FLOAT, GL_FALSE, 64,
                                           reinterpret_cast<const void*>(std::uintptr_t(16 * a)));
            }
            view.glEnableVertexAttribArray(5);
            view.glVertexAttribPointer(5, 1, GL_FLOAT, GL_FALSE, 64, reinterpret_cast<const void*>(std::uintptr_t(48)));
            b.strips = m.strips();
            b.stripVertices = m.stripVertices();
        }
        s.generation = meshGeneration;
    }
    if (!s.axesVao) {
        view.glGenVertexArrays(1, &s.axesVao);
        view.glGenBuffers(1, &s.axesVbo);
    }
    SeqImage* im = image();
    const int mode = im ? im->displayMode() : 0;
    // True when panels are treated as lying next to each other, in which case each gets its own
    // axes; otherwise only panel 0 has them.
    const bool sideBySide = im && mode != 5 && im->displayChannelCount() > 1;
    const int eyes = param.get("binocularSw").boolValue() ? 2 : 1;
    const bool axes = param.get("showAxes").boolValue();
    auto loc = [prog](const char* n) { return prog->uniformLocation(n); };
    view.glUniform3f(loc("lightVector"), 0.13f, 0.72f, 0.68f);
    view.glUniform3f(loc("ambientLight"), 0.05f, 0.05f, 0.05f);
    view.glUniform3f(loc("diffuseLight"), 0.9f, 0.9f, 0.9f);
    view.glUniform3f(loc("specularLight"), 1, 1, 1);
    view.glUniform1i(loc("lightingOn"), param.get("lightingOn").boolValue() ? 1 : 0);
    // The limit of 4 matches the length of shifts, scales and zranges.
    for (std::size_t p = 0; p < s.panels.size() && p < 4; ++p) {
        const int channel = im ? im->displayModeChannels(mode, int(p)).first : int(p);
        if (!panelShown(mode, channel) || !s.panels[p].vao)
            continue;
        // The model matrix is rotation * scale * shift. The shift is in pixels and grey values, so
        // it has to act before the scale; the rotation then turns the surface about its own
        // middle.
        float T[16], S[16], SM[16], model[16];
        identityMatrix4x4(T);
        identityMatrix4x4(S);
        T[12] = shifts[p][0];
        T[13] = shifts[p][1];
        T[14] = shifts[p][2];
        S[0] = scales[p][0];
        S[5] = scales[p][1];
        S[10] = scales[p][2];
        matrixMultiply4x4(SM, S, T);
        matrixMultiply4x4(model, mRotate, SM);
        // The scales of x, y and z usually differ, so the model matrix itself would tilt the
        // normals.
        const auto nm = normalMatrix(model);
        view.glUniformMatrix4fv(loc("model"), 1, GL_FALSE, model);
        view.glUniformMatrix3fv(loc("normalMatrix"), 1, GL_FALSE, nm.data());
        for (int e = 0; e < eyes; ++e) {
            float vp[16];
            mViewProjection(e, vp);
            const auto eye = worldEye(e);
            // Combines the eye and the panel, so a stereo pair with several channels gets a
            // separate place for each picture.
            view.glUniformMatrix4fv(loc("shift"), 1, GL_FALSE, scaleShiftMatrixes[e][p]);
            view.glUniformMatrix4fv(loc("viewProjection"), 1, GL_FALSE, vp);
            view.glUniform3f(loc("eye"), eye[0], eye[1], eye[2]);
            if (axes && (p == 0 || sideBySide)) {
                const float W = float(meshes[p].width), H = float(meshes[p].height);
                const float zmin = float(zranges[p].first), zmax = float(zranges[p].second);
                // Three line segments from the corner (0, 0, zmin), in the same pixel and
                // grey-value units as the mesh, so the same model matrix places them on the
                // surface's edges.
                const float pts[6][4] = {{0, 0, zmin, 0}, {W, 0, zmin, 0}, {0, 0, zmin, 0},
                                         {0, H, zmin, 0}, {0, 0, zmin, 0}, {0, 0, zmax, 0}};
                view.glUniform1i(loc("drawingAxes"), 1);
                view.glBindVertexArray(s.axesVao);
                view.glBindBuffer(GL_ARRAY_BUFFER, s.axesVbo);
                // Refilled for every panel and eye, because the size and z range can differ
                // between panels.
                view.glBufferData(GL_ARRAY_BUFFER, sizeof pts, pts, GL_DYNAMIC_DRAW);
                view.glEnableVertexAttribArray(0);
                view.glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
                view.glDrawArrays(GL_LINES, 0, 6);
                view.glUniform1i(loc("drawingAxes"), 0);
            }
            view.glUniform1i(loc("drawingAxes"), 0);
            view.glBindVertexArray(s.panels[p].vao);
            // Every strip is a draw call of its own; one continuous strip would stretch triangles
            // from the end of one row to the start of the next.
            for (int k = 0; k < s.panels[p].strips; ++k)
                view.glDrawArrays(GL_TRIANGLE_STRIP, k * s.panels[p].stripVertices, s.panels[p].stripVertices);
        }
    }
    view.glBindVertexArray(0);
    prog->release();
}

void Image3DController::showWindow()
{
    // The switches carry the parameter keys that drawScene reads at every paint, so a change needs
    // no new mesh.
    showViewWindow(
        view_, 640, 560,
        [](Display3DFrameNS& f, QHBoxLayout* row) {
            f.addSwitch(row, "lightingOn", "lighting");
            f.addSwitch(row, "showAxes", "axes");
            f.addSwitch(row, "binocularSw", "stereo");
        },
        nullptr, [this](Display3DMetalView& view) { drawScene(view); });
}

// ---------------------------------------------------------------- installation

void installBioImage3DWindow();
void installTomography3D();
void installStackSurface3D();
void installRaycast3D();
void installShiningDot3D();

namespace {

void installVolumeDisplay()
{
    // Every image owns its stacked-plane 3-D view.
    BioImage::makeOpenGLCompanion = [](BioImage& im) -> std::unique_ptr<BioImage::OwnedPart> {
        return std::make_unique<BioImageOpenGL>(&im);
    };
    installBioImage3DWindow();
    installTomography3D();
    installStackSurface3D();
    installRaycast3D();
    installShiningDot3D();
    // "Tomography" shows or hides the one section of the program.
    setImageCommandAction(31117, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        if (!seq)
            return 270;
        if (Tomography* t = Tomography::open()) {
            delete t;
            return 0;
        }
        auto* made = new Tomography(seq);
        if (Tomography::open() != made)
            delete made;  // fewer than two layers: no section
        return 0;
    });
    // Yields 1 only for an image with at most one plane and fewer than two frames; a single plane
    // with 10 frames yields 0. The item may be null, so its check mark is guarded.
    imageCommandTable()[31117].validate = [](BioImage& im, kv::host::MenuItem* item) {
        if (item)
            item->setChecked(Tomography::open() != nullptr);
        return im.planeCount <= 1 && im.dataFrameCount() < 2 ? 1 : 0;
    };
    // Shared by the class table and the menu command. Null parameters become a null pointer, and
    // the result is null even though a controller was made.
    auto makeImage3D = [](SeqImage& seq, const kv::Value& parameters) -> windowT* {
        // Filed with the image and shown on the next turn of the main loop; it
        // closes itself when the image goes away.
        new Image3DController(&seq, parameters.isNull() ? nullptr : &parameters);
        return nullptr;
    };
    SeqImage::dependantClasses()["Image3DController"] = makeImage3D;
    setImageCommandAction(31145, [makeImage3D](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        if (!seq)
            return 270;
        makeImage3D(*seq, kv::Value());
        return 0;
    });
    imageCommandTable()[31145].validate = [](BioImage& im, kv::host::MenuItem*) {
        return dynamic_cast<SeqImage*>(&im) ? 0 : 1;
    };
}

} // namespace

extern "C" {
// Initialising this variable runs the installation, without an explicit call; the comma expression
// then makes the value true.
bool kdVolumeDisplayInstalled = (installVolumeDisplay(), true);
}
