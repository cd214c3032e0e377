/*
 * Puts the CPU ray caster in a window: field edits come in through action, which either starts a
 * recalculation or just a redraw, and the view calls drawScene through the delegate given in
 * showWindow. A draw first lets drawView start a calculation that is due, then asks renderFrame
 * for a picture. When none can be made, the kept picture and its matrix are shown again, so the
 * two must be replaced together. The OpenGL names are created and deleted only with the view's
 * context current.
 */
#include "volume/display/Raycast3DController.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QOpenGLShaderProgram>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cstring>

#include "containers/matrix4x4.h"
#include "foundation/Pref.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "volume/display/Display3DMetalViewNS.h"

Raycast3DController::Raycast3DController(SeqImage* image, const kv::Value* archived) : Display3DControllerNS(image, archived)
{
    identityMatrix4x4(mvp_);
}

Raycast3DController::~Raycast3DController()
{
    // The calculation is stopped first, while the members it writes still exist. The delegate
    // captures this object, so it is cleared before the view can draw again, and the OpenGL names
    // can be deleted only while the view's context is current.
    setDisposing(true);
    abortCalcSync();
    if (view_) {
        view_->drawDelegate = nullptr;
        if (view_->context()) {
            view_->makeCurrent();
            if (texture_)
                view_->glDeleteTextures(1, &texture_);
            if (axesVao_) {
                view_->glDeleteVertexArrays(1, &axesVao_);
                view_->glDeleteBuffers(1, &axesVbo_);
            }
            view_->doneCurrent();
        }
    }
}

double Raycast3DController::action(const std::string& key, double value)
{
    // The bin changes the volumes themselves, so it is stored and recalculated here without
    // passing through Raycast3D::action. Values under 1 become 1: an entry of 0 is stored and
    // returned as 1.
    if (key == "bin") {
        setParam("bin", kv::Value(std::max(1.0, value)));
        updateWithRecalc();
        return std::max(1.0, value);
    }
    const double kept = Raycast3D::action(key, value);
    // The ray fields and the ranges only redraw.
    if (key == "stepSize" || key == "densityScale" || key == "renderMode" || key.rfind("dynamicRange", 0) == 0 ||
        key.rfind("dispRangeBottom", 0) == 0)
        updateWithoutRecalc();
    return kept;
}

void Raycast3DController::awakeFromNib_mainbody()
{
    if (frame_ && image())
        frame_->setWindowTitle(QString::fromStdString("raycast3D: " + image()->title));
    enableRangeRows();
}

void Raycast3DController::enableRangeRows()
{
    // A two-channel image enables rows 0 and 1 and disables the rest. The first row stays enabled
    // even without an image.
    const int n = image() ? std::clamp(image()->displayChannelCount(), 1, 4) : 1;
    for (std::size_t i = 0; i < rangeRows_.size(); ++i)
        for (QWidget* w : {static_cast<QWidget*>(rangeRows_[i].id), static_cast<QWidget*>(rangeRows_[i].bottom),
                           static_cast<QWidget*>(rangeRows_[i].top)})
            w->setEnabled(int(i) < n);
}

void Raycast3DController::setNeedsDisplay()
{
    if (view_)
        view_->update();
}

void Raycast3DController::calc_mainbody()
{
    Raycast3D::calc_mainbody();
    if (frame_)
        frame_->refresh();
}

void Raycast3DController::storePreference()
{
    Pref(kv::Value("raycast3DPref")).setValue(preferenceParams());
}

bool Raycast3DController::capturePicture(std::vector<std::uint8_t>& rgb, int& w, int& h)
{
    return view_ && rgbRowsOf(view_->metalViewImage(), rgb, w, h);
}

void Raycast3DController::drawScene(Display3DMetalView& view)
{
    view.clearToBackground(param.get("backgroundColor"));
    if (disposing() || !awakeFromNibCompleted)
        return;
    drawView();  // the calculation that must follow, if any
    // The rays are cast in device pixels: a view 720 wide at a ratio of 1.5 gives a picture 1080
    // wide.
    const qreal dpr = view.devicePixelRatioF();
    const int W = int(view.width() * dpr), H = int(view.height() * dpr);
    std::vector<std::uint8_t> rgba;
    float mvp[16];
    if (renderFrame(W, H, rgba, mvp)) {
        QImage made(W, H, QImage::Format_RGBA8888);
        if (!made.isNull()) {
            for (int y = 0; y < H; ++y)
                std::memcpy(made.scanLine(y), rgba.data() + std::size_t(y) * std::size_t(W) * 4, std::size_t(W) * 4);
            picture_ = made;
            // The matrix is stored only with a picture that was really made, so that the axes
            // drawn below always match the picture on show, even when it comes from an earlier
            // frame.
            std::copy(mvp, mvp + 16, mvp_);
        }
    }
    if (picture_.isNull())
        return;
    view.glViewport(0, 0, W, H);
    if (param.get("showAxes").boolValue())
        if (QOpenGLShaderProgram* prog =
                view.pipelineStateVertexWithVertexShaderName("RaycastVertexShader", "RaycastFragmentShader")) {
            // Three line segments from the corner (0, 0, 0) of the unit cube along x, y and z, in
            // the texture coordinates the rays use. They are drawn before the picture, which is
            // then laid over them.
            const float axes[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}};
            view.useVertexState();
            prog->bind();
            // Created on the first draw that needs them, because a context is current here but not
            // in the constructor; the destructor deletes them when axesVao_ is set.
            if (!axesVao_) {
                view.glGenVertexArrays(1, &axesVao_);
                view.glGenBuffers(1, &axesVbo_);
            }
            view.glBindVertexArray(axesVao_);
            view.glBindBuffer(GL_ARRAY_BUFFER, axesVbo_);
            view.glBufferData(GL_ARRAY_BUFFER, sizeof axes, axes, GL_DYNAMIC_DRAW);
            view.glEnableVertexAttribArray(0);
            view.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
            view.glUniformMatrix4fv(prog->uniformLocation("mvp"), 1, GL_FALSE, mvp_);
            view.glUniform4f(prog->uniformLocation("colour"), 0.8f, 0.8f, 0.8f, 1.0f);
            view.glDrawArrays(GL_LINES, 0, 6);
            view.glBindVertexArray(0);
            prog->release();
        }
    view.drawPictureOverView(picture_, texture_);
}

void Raycast3DController::showWindow()
{
    showViewWindow(
        view_, 720, 640,
        [](Display3DFrameNS& f, QHBoxLayout* row) {
            f.addField(row, "stepSize", "step", 0.0001, 0.1, 0.0001, 4);
            f.addField(row, "densityScale", "density", 0.1, 100, 1, 1);
            f.addField(row, "renderMode", "mode", 0, 1, 1, 0);
            f.addSwitch(row, "showAxes", "axes");
            f.addSwitch(row, "binocularSw", "stereo");
        },
        &rangeRows_, [this](Display3DMetalView& view) { drawScene(view); });
}

void installRaycast3D()
{
    auto make = [](SeqImage& seq, const kv::Value& parameters) -> windowT* {
        // Filed with the image and shown on the next turn of the main loop; one a sequence.
        if (seq.dependants.count("Raycast3DController"))
            return nullptr;
        // The result is null whether a window was made or one already existed, so a caller cannot
        // tell the two apart from it.
        new Raycast3DController(&seq, parameters.isNull() ? nullptr : &parameters);
        return nullptr;
    };
    SeqImage::dependantClasses()["Raycast3DController"] = make;
    setImageCommandAction(31148, [make](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        if (!seq)
            return 270;
        make(*seq, kv::Value());
        return 0;
    });
    // The item is ticked while the sequence has such a window. The result is 1 for an image that
    // is not a sequence, 271 when the window is open and 0 otherwise.
    imageCommandTable()[31148].validate = [](BioImage& im, kv::host::MenuItem* item) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        const bool open = seq && seq->dependants.count("Raycast3DController");
        if (item)
            item->setChecked(open);
        return !seq ? 1 : open ? 271 : 0;
    };
}
