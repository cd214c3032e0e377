// The window of the stacked-plane 3-D view of an image ("3D:" and the image's
// identifier): the GL view with the camera and angle fields, the movie
// settings and the view settings dialog; dragging turns the scene (with
// Option: zooms) and, with Control held, records the view as a movie.
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QOpenGLShaderProgram>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "containers/matrix4x4.h"
#include "foundation/MyOutlineViewNS.h"
#include "foundation/alert.h"
#include "foundation/log.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageOffline.h"
#include "platform/dispatch.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtPlacement.h"
#include "volume/display/BioImageOpenGL.h"
#include "volume/display/Display3DMetalViewNS.h"
#include "volume/display/Display3DMovie.h"
#include "volume/display/Display3DSkelton.h"
#include "volume/display/StackSurfaceAnalysisSettings.h"

namespace {

// The core window: the view's messages, and closing closes the view.
class BioImage3DCoreWindow : public windowT {
public:
    explicit BioImage3DCoreWindow(BioImageOpenGL* v) : view(v) {}
    int message(messageT* m) override
    {
        if (view) {
            const int st = view->message(m);
            if (st != 270)
                return st;
        }
        return windowT::message(m);
    }
    void requestClose() override
    {
        if (view && view->wantsClose())
            view->closeWindow();
    }
    bool canClose() override { return true; }
    // Copy (30027, also the controller's copy:) and "append to Layout": the
    // picture of the scene and the view's settings with the image's item.
    bool canCopyImage() override { return view != nullptr; }
    kv::host::ImageRef makeImage(kv::host::View* v) override;
    std::optional<kv::host::PasteboardWriter> pasteboardItem() override
    {
        return view ? view->pasteboardItem() : std::nullopt;
    }
    BioImageOpenGL* view;
};

class BioImage3DWindowController;
std::map<const BioImageOpenGL*, QPointer<QWidget>>& windows();

class BioImage3DWindowController : public QWidget, public BioImage3DControls {
public:
    explicit BioImage3DWindowController(BioImageOpenGL* gl) : gl_(gl), glAlive_(gl->liveness())
    {
        setAttribute(Qt::WA_DeleteOnClose, false);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(4, 4, 4, 4);
        metalView = new Display3DMetalView(this);
        metalView->setMinimumSize(200, 150);
        auto* top = new QHBoxLayout;
        top->addWidget(metalView, 1);
        buildParamBox(top);
        column->addLayout(top, 1);
        auto* grid = new QGridLayout;
        auto field = [&](int tag, const char* label, int row, int col) {
            grid->addWidget(new QLabel(label, this), row, col * 2);
            auto* e = new QLineEdit(this);
            e->setProperty("tag", tag);
            e->setMaximumWidth(80);
            QObject::connect(e, &QLineEdit::editingFinished, this, [this, tag] {
                if (viewAlive())
                    gl_->doCommand(tag);
            });
            grid->addWidget(e, row, col * 2 + 1);
            fields_[tag] = e;
        };
        field(5, "eye x", 0, 0);
        field(6, "eye y", 0, 1);
        field(7, "eye z", 0, 2);
        field(21, "distance", 0, 3);
        field(12, "centre x", 1, 0);
        field(13, "centre y", 1, 1);
        field(14, "centre z", 1, 2);
        field(17, "angle y", 2, 0);
        field(18, "angle x", 2, 1);
        field(200, "threshold 1", 3, 0);
        field(201, "threshold 2", 3, 1);
        field(207, "threshold 3", 3, 2);
        labels_[205] = qobject_cast<QLabel*>(grid->itemAtPosition(3, 0)->widget());
        labels_[206] = qobject_cast<QLabel*>(grid->itemAtPosition(3, 2)->widget());
        labels_[208] = qobject_cast<QLabel*>(grid->itemAtPosition(3, 4)->widget());
        auto button = [&](int tag, const char* title, int row, int col) {
            auto* b = new QPushButton(title, this);
            b->setProperty("tag", tag);
            QObject::connect(b, &QPushButton::clicked, this, [this, tag] {
                if (viewAlive())
                    gl_->doCommand(tag);
            });
            grid->addWidget(b, row, col);
            buttons_[tag] = b;
        };
        button(22, "centre 0", 1, 7);
        button(23, "movie...", 2, 5);
        button(202, "settings...", 2, 7);
        column->addLayout(grid);
        // The per-channel surface tables (tags 100-104), shown side by side.
        auto* browsers = new QHBoxLayout;
        for (int i = 0; i < 5; ++i) {
            auto* v = new MyOutlineViewNS(this);
            v->setProperty("tag", 100 + i);
            v->attachBrowser(&gl_->surfaceBrowsers[std::size_t(i)], {});
            v->setMaximumHeight(180);
            browsers->addWidget(v);
        }
        column->addLayout(browsers);
        auto* bottom = new QHBoxLayout;
        recordingIndicatorText = new QLabel("ready to record", this);
        recordingIndicatorText->setStyleSheet("color: grey;");
        bottom->addWidget(recordingIndicatorText, 1);
        highRes = new QCheckBox("highRes", this);
        QObject::connect(highRes, &QCheckBox::toggled, this, [this](bool on) {
            if (!viewAlive())
                return;
            gl_->hiResWanted = on;
            gl_->surfacesBuilt = false;
            metalView->update();
        });
        bottom->addWidget(highRes);
        column->addLayout(bottom);
        if (gl_->mode > 4)
            buttons_[202]->hide();
        metalView->drawDelegate = [this](Display3DMetalView& v) { drawPass(v); };
        metalView->mousePressed = [this](QMouseEvent* e) { mouseDown(e); };
        metalView->mouseDragged = [this](QMouseEvent* e) { mouseDragged(e); };
        metalView->mouseReleased = [this](QMouseEvent*) { mouseUp(); };
        metalView->wheelTurned = [this](QWheelEvent* e) {
            const QPoint d = e->angleDelta();
            const bool vertical = std::abs(d.y()) >= std::abs(d.x());
            if (viewAlive() && gl_->scrollWheel(vertical ? 0 : 1, (vertical ? d.y() : d.x()) / 120.0)) {
                gl_->refreshControls();
                e->accept();
            }
        };
        resize(int(std::max(300.0, gl_->windowFrame.s.x)), int(std::max(300.0, gl_->windowFrame.s.y)));
    }

    ~BioImage3DWindowController() override
    {
        if (viewAlive() && gl_->controls == this)
            gl_->controls = nullptr;
        if (metalView && metalView->context() && !planeTextures_.empty()) {
            metalView->makeCurrent();
            for (auto& [key, t] : planeTextures_)
                metalView->glDeleteTextures(1, &t.texture);
            metalView->doneCurrent();
        }
    }

    // The texture of a plane's picture. Pictures are made and uploaded only when
    // what they show changes (the pixels, the plane, the frame, the display
    // settings): turning or zooming the scene draws the textures it has.
    GLuint planeTexture(BioImage& im, const BioImageOpenGL::TexturePlane& plane, int& status)
    {
        std::vector<double> key = {double(plane.selector), double(plane.source.o.x), double(plane.source.o.y),
                                   double(plane.source.s.x), double(plane.source.s.y), double(im.currentZ),
                                   double(im.currentFrame), double(im.displayMode()),
                                   double(im.needsRender.pixelStamp())};
        for (int c = 0; c < displayRangeRecordCount; ++c) {
            const DisplayRangeRecord& r = im.displayRanges[c];
            key.insert(key.end(), {r.dispMin, r.dispMax, double(r.lutIndex), double(r.inverted)});
        }
        for (std::uint8_t on : im.channelSwitches)
            key.push_back(on);
        key.push_back(double(im.pixelMasks.count()));
        if (auto it = planeTextures_.find(key); it != planeTextures_.end()) {
            it->second.used = true;
            return it->second.texture;
        }
        // The panel's rows in the frame of stacked panels.
        rectT<int> source = plane.source;
        source.o.y += plane.selector * std::abs(im.frameRect().s.y);
        const QImage picture = Display3DMetalView::pictureFromDrawing(plane.source.s.x, plane.source.s.y, [&] {
            status = im.drawPixelsInRect(plane.selector, source, rectT<double>(0, 0, plane.source.s.x, plane.source.s.y));
            return status;
        });
        const GLuint texture = metalView->textureFromPicture(picture);
        if (texture) {
            planeTextures_[key] = {texture, true};
            ++planeUploads;
        }
        return texture;
    }
    // Pictures made and uploaded so far.
    std::int64_t planeUploads = 0;

    // The box of a view with a browser of its own (the QDot tracker's):
    // the track browser (1000) and the view's controls 1001-1011.
    void buildParamBox(QHBoxLayout* row)
    {
        qdotParamBox = new QWidget(this);
        qdotParamBox->setObjectName("qdotParamBox");
        auto* box = new QVBoxLayout(qdotParamBox);
        box->setContentsMargins(0, 0, 0, 0);
        outline_ = new MyOutlineViewNS(qdotParamBox);
        outline_->setProperty("tag", 1000);
        outline_->setMinimumWidth(330);
        box->addWidget(outline_, 1);
        auto* grid = new QGridLayout;
        auto button = [&](int tag, const char* title, int r, int c) {
            auto* b = new QPushButton(title, qdotParamBox);
            b->setProperty("tag", tag);
            QObject::connect(b, &QPushButton::clicked, this, [this, tag] {
                if (viewAlive())
                    gl_->doCommand(tag);
            });
            grid->addWidget(b, r, c);
            qdot_[tag] = b;
        };
        auto check = [&](int tag, const char* title, int r, int c) {
            auto* b = new QCheckBox(title, qdotParamBox);
            b->setProperty("tag", tag);
            b->setChecked(true);
            QObject::connect(b, &QCheckBox::clicked, this, [this, tag] {
                if (viewAlive())
                    gl_->doCommand(tag);
            });
            grid->addWidget(b, r, c);
            qdot_[tag] = b;
        };
        check(1003, "verified", 0, 0);
        check(1004, "unverified", 0, 1);
        button(1005, "unverify", 0, 2);
        check(1006, "image", 1, 0);
        check(1007, "synapse image", 1, 1);
        button(1010, "redraw image", 1, 2);
        auto* method = new QComboBox(qdotParamBox);
        method->setProperty("tag", 1008);
        QObject::connect(method, &QComboBox::activated, this, [this] {
            if (viewAlive())
                gl_->doCommand(1008);
        });
        grid->addWidget(method, 2, 0, 1, 2);
        qdot_[1008] = method;
        button(1011, "colors...", 2, 2);
        button(1002, "synapse image...", 3, 0);
        button(1001, "text out...", 3, 1);
        box->addLayout(grid);
        auto* line = new QLabel(qdotParamBox);
        line->setProperty("tag", 1009);
        line->setStyleSheet("color: red;");
        box->addWidget(line);
        qdot_[1009] = line;
        row->addWidget(qdotParamBox);
        qdotParamBox->hide();
        if (MyDataBrowser* b = gl_->dataBrowser()) {
            outline_->attachBrowser(b, {{"1001", ""},
                                        {"1002", "#"},
                                        {"1003", "frames"},
                                        {"1004", "points"},
                                        {"1005", "D"},
                                        {"1006", "syn %"},
                                        {"1008", "x"},
                                        {"1009", "y"}});
            // Narrow frames and points columns, so that D ("%.5f") shows whole
            // within the list's width.
            outline_->setColumnWidth(0, 18);
            outline_->setColumnWidth(1, 70);
            outline_->setColumnWidth(2, 56);
            outline_->setColumnWidth(3, 48);
            outline_->setColumnWidth(4, 64);
        }
    }

    // ---- BioImage3DControls
    void setEnabled(int tag, bool on) override
    {
        if (auto it = qdot_.find(tag); it != qdot_.end())
            it->second->setEnabled(on);
    }
    int state(int tag) const override
    {
        auto it = qdot_.find(tag);
        auto* b = it == qdot_.end() ? nullptr : qobject_cast<QCheckBox*>(it->second);
        return b && b->isChecked() ? 1 : 0;
    }
    void setState(int tag, int on) override
    {
        auto it = qdot_.find(tag);
        if (auto* b = it == qdot_.end() ? nullptr : qobject_cast<QCheckBox*>(it->second))
            b->setChecked(on != 0);
    }
    void addPopupItem(int tag, const std::string& title, int itemTag) override
    {
        auto it = qdot_.find(tag);
        if (auto* c = it == qdot_.end() ? nullptr : qobject_cast<QComboBox*>(it->second))
            c->addItem(QString::fromStdString(title), itemTag);
    }
    void selectPopupItem(int tag, int itemTag) override
    {
        auto it = qdot_.find(tag);
        if (auto* c = it == qdot_.end() ? nullptr : qobject_cast<QComboBox*>(it->second))
            if (const int i = c->findData(itemTag); i >= 0)
                c->setCurrentIndex(i);
    }
    int selectedPopupItem(int tag) const override
    {
        auto it = qdot_.find(tag);
        auto* c = it == qdot_.end() ? nullptr : qobject_cast<QComboBox*>(it->second);
        return c && c->currentIndex() >= 0 ? c->currentData().toInt() : 0;
    }
    OutlineViewHost* outlineView(int tag) override { return tag == 1000 ? outline_ : nullptr; }
    void showParamBox(bool shown) override
    {
        if (qdotParamBox)
            qdotParamBox->setVisible(shown);
    }
    // Lets go of the view's browser before the window goes.
    void releaseBrowser()
    {
        if (outline_)
            outline_->detachBrowser();
    }
    double value(int tag) const override
    {
        auto it = fields_.find(tag);
        return it == fields_.end() ? 0 : it->second->text().toDouble();
    }
    void setText(int tag, const std::string& t) override
    {
        if (auto it = fields_.find(tag); it != fields_.end())
            it->second->setText(QString::fromStdString(t));
        if (auto it = qdot_.find(tag); it != qdot_.end())
            if (auto* l = qobject_cast<QLabel*>(it->second))
                l->setText(QString::fromStdString(t));
    }
    void setHidden(int tag, bool h) override
    {
        if (auto it = fields_.find(tag); it != fields_.end())
            it->second->setHidden(h);
        if (auto it = labels_.find(tag); it != labels_.end() && it->second)
            it->second->setHidden(h);
    }

    // One drawing pass; a pass asked for during one is run once after it.
    void drawPass(Display3DMetalView& v)
    {
        static bool busy = false, again = false;
        if (busy) {
            again = true;
            return;
        }
        do {
            busy = true;
            again = false;
            const float bg[3] = {gl_->backgroundColour[0] / 65535.0f, gl_->backgroundColour[1] / 65535.0f,
                                 gl_->backgroundColour[2] / 65535.0f};
            v.glClearColor(bg[0], bg[1], bg[2], 1);
            v.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            for (auto& [key, t] : planeTextures_)
                t.used = false;
            gl_->drawScene(metalView->width(), metalView->height());
            // The pictures this pass did not show are let go.
            for (auto it = planeTextures_.begin(); it != planeTextures_.end();)
                if (!it->second.used) {
                    v.glDeleteTextures(1, &it->second.texture);
                    it = planeTextures_.erase(it);
                } else {
                    ++it;
                }
            busy = false;
        } while (again);
    }

    void mouseDown(QMouseEvent* e)
    {
        inView_ = metalView->rect().contains(e->position().toPoint());
        prevMouse_ = e->position();
        movie_.reset();
        if (!inView_ || !(e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
            return;
        const std::string id = gl_->image ? gl_->image->dataId() : std::string();
        moviePath_ = createMovieFile(Display3DSkelton::movieFileName(id.empty() ? "movie" : id, Display3DSkelton::localTime()()));
        if (moviePath_.empty())
            return;
        movie_ = Display3DSkelton::movieSinkMaker() ? Display3DSkelton::movieSinkMaker()() : nullptr;
        movieStarted_ = false;
        recordingIndicatorText->setText("recording");
        recordingIndicatorText->setStyleSheet("color: red;");
        prevMovieFrameTime_ = -1000;
    }

    void mouseDragged(QMouseEvent* e)
    {
        if (!inView_)
            return;
        const QPointF p = e->position();
        // View points with y upwards.
        gl_->dragBy(p.x() - prevMouse_.x(), prevMouse_.y() - p.y(), (e->modifiers() & Qt::AltModifier) != 0);
        prevMouse_ = p;
        const bool shift = (e->modifiers() & Qt::ShiftModifier) != 0;
        const bool kept = gl_->switch12;
        if (shift)
            gl_->switch12 = true;
        metalView->update();
        gl_->refreshControls();
        if (movie_) {
            if (prevMovieFrameTime_ < 0)
                movieStart_ = Display3DSkelton::clock()();
            const double ms = (Display3DSkelton::clock()() - movieStart_) * 1000;
            if (prevMovieFrameTime_ < 0 || ms - prevMovieFrameTime_ >= 30) {
                const QImage im = metalView->metalViewImage().convertToFormat(QImage::Format_RGB888);
                const double t = prevMovieFrameTime_ < 0 ? 0 : ms;
                prevMovieFrameTime_ = t;
                appendFrame(im, std::int64_t(std::llround(t)));
            }
        }
        gl_->switch12 = kept;
    }

    void mouseUp()
    {
        if (!inView_)
            return;
        if (movie_) {
            recordingIndicatorText->setText("ready to record");
            recordingIndicatorText->setStyleSheet("color: grey;");
            const double ms = prevMovieFrameTime_ < 0 ? 0 : (Display3DSkelton::clock()() - movieStart_) * 1000;
            const bool written = movieStarted_ && movie_->finish(std::int64_t(std::llround(ms))) == 0;
            movie_.reset();
            if (written && movieWindowMaker())
                movieWindowMaker()(moviePath_, gl_->image);
            else if (!written)
                ::unlink(moviePath_.c_str());
        }
        gl_->redraw();
        inView_ = false;
    }

    void appendFrame(const QImage& im, std::int64_t ms)
    {
        if (im.isNull() || !movie_)
            return;
        std::vector<std::uint8_t> rgb(std::size_t(im.width()) * std::size_t(im.height()) * 3);
        for (int y = 0; y < im.height(); ++y)
            std::memcpy(rgb.data() + std::size_t(y) * std::size_t(im.width()) * 3, im.constScanLine(y),
                        std::size_t(im.width()) * 3);
        if (!movieStarted_) {
            movieStarted_ = movie_->start(moviePath_, im.width(), im.height()) == 0;
            if (!movieStarted_) {
                movie_.reset();
                return;
            }
        }
        movie_->append(rgb.data(), im.width(), im.height(), ms);
    }

    Display3DMetalView* metalView = nullptr;
    QLabel* recordingIndicatorText = nullptr;
    QCheckBox* highRes = nullptr;
    std::unique_ptr<BioImage3DCoreWindow> core;
    wincNS* controller = nullptr;
    QWidget* qdotParamBox = nullptr;

private:
    BioImageOpenGL* gl_;
    // The view may go before the window's deferred deletion (a tracker's view
    // with its result): what the window does then leaves it alone.
    std::weak_ptr<const int> glAlive_;
    bool viewAlive() const { return gl_ && !glAlive_.expired(); }
    MyOutlineViewNS* outline_ = nullptr;
    std::map<int, QWidget*> qdot_;
    std::map<int, QLineEdit*> fields_;
    struct PlaneTextureEntry {
        GLuint texture = 0;
        bool used = false;
    };
    std::map<std::vector<double>, PlaneTextureEntry> planeTextures_;
    std::map<int, QLabel*> labels_;
    std::map<int, QPushButton*> buttons_;
    bool inView_ = false;
    QPointF prevMouse_;
    std::unique_ptr<MovieFrameSink> movie_;
    bool movieStarted_ = false;
    std::string moviePath_;
    double movieStart_ = 0;
    double prevMovieFrameTime_ = -1000;
};

std::map<const BioImageOpenGL*, QPointer<QWidget>>& windows()
{
    static std::map<const BioImageOpenGL*, QPointer<QWidget>> w;
    return w;
}

BioImage3DWindowController* windowOf(const BioImageOpenGL& v)
{
    auto it = windows().find(&v);
    return it == windows().end() ? nullptr : static_cast<BioImage3DWindowController*>(it->second.data());
}

// ---------------------------------------------------------------- the settings dialog

std::string fmt(const char* f, double v)
{
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

int viewSettingsDialog(BioImageOpenGL& gl, int mode, QWidget* parent)
{
    BioImage* im = gl.image;
    BioImage3D::Record saved = BioImage3D::freshDefaultRecord();
    gl.storeViewParams(saved.data());
    QDialog d(parent);
    d.setObjectName("DialogBioImage3DviewOfImageStack");
    d.setWindowTitle("3D view of image stack");
    auto* form = new QFormLayout(&d);
    const std::int64_t N = im ? std::max<std::int64_t>(1, im->planeCount) : 1;
    std::int64_t from = gl.zFrom + 1, to = gl.zTo + 1;
    if (gl.zFrom == gl.zTo) {
        from = 1;
        to = N;
    } else {
        from = std::clamp<std::int64_t>(from, 1, N);
        to = std::clamp<std::int64_t>(to, 1, N);
    }
    auto edit = [&](const char* label, const std::string& text) {
        auto* e = new QLineEdit(QString::fromStdString(text), &d);
        form->addRow(label, e);
        return e;
    };
    const bool isFloat = im && im->pixelType_() == 6;
    const char* tf = isFloat ? "%.3f" : "%.0f";
    QLineEdit* e103 = edit("first plane", std::to_string(from));
    QLineEdit* e104 = edit("last plane", std::to_string(to));
    QLineEdit* e23 = edit("threshold 1", fmt(tf, gl.thresholds[0]));
    QLineEdit* e25 = edit("threshold 2", fmt(tf, gl.thresholds[1]));
    QLineEdit* e106 = edit("threshold 3", fmt(tf, gl.thresholds[2]));
    const int channels = im ? im->wavelengthCount : 1;
    if (channels < 2)
        form->setRowVisible(e25, false);
    if (channels < 3)
        form->setRowVisible(e106, false);
    QLineEdit* e10 = edit("texture bin x", std::to_string(gl.textureBin.x));
    QLineEdit* e11 = edit("texture bin y", std::to_string(gl.textureBin.y));
    QLineEdit* e18 = edit("value", fmt("%.1f", gl.value18));
    QLineEdit* e102 = edit("fraction", fmt("%.1f", gl.fraction));
    const double pixel = im ? im->scaleBar.pixelSizeUm : 0;
    double spacing = pixel > 0 ? gl.planeSpacing * pixel : gl.planeSpacing;
    if (mode == 2 && im && im->planeCount >= 2 && im->zStepUm > 0)
        spacing = im->zStepUm;
    QLineEdit* e40 = edit(pixel > 0 ? "plane spacing [\xC2\xB5m]" : "plane spacing", fmt("%.2f", spacing));
    auto* modeZ = new QRadioButton("z or time stack of the image", &d);
    auto* modeStacked = new QRadioButton("stacked windows", &d);
    (mode == 2 ? modeZ : modeStacked)->setChecked(true);
    form->addRow(modeZ);
    form->addRow(modeStacked);
    auto* frameRange = new QCheckBox("use the selected frame range", &d);
    frameRange->setChecked(gl.useFrameRange);
    form->addRow(frameRange);
    // The stacked windows of mode 1: the other open sequence windows, added one by one.
    const std::vector<BioImage3D::StackRec> savedStacks = gl.stackList;
    auto* stacks = new QLabel(&d);
    auto showStacks = [&] {
        stacks->setText(QString::fromStdString(std::to_string(gl.stackList.size() + 1) + " stacks"));
    };
    showStacks();
    auto* addStack = new QComboBox(&d);
    addStack->setObjectName("stackWindows");
    addStack->addItem("add a window...");
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i) {
        windowT* w = *all.at(i);
        auto* seq = dynamic_cast<SeqImageOffline*>(w);
        if (seq && static_cast<BioImage*>(seq) != im)
            addStack->addItem(QString::fromStdString(seq->title), QVariant::fromValue(static_cast<void*>(w)));
    }
    QObject::connect(addStack, &QComboBox::activated, &d, [&](int index) {
        if (index > 0)
            gl.stackList.push_back({0, static_cast<windowT*>(addStack->itemData(index).value<void*>())});
        addStack->setCurrentIndex(0);
        showStacks();
    });
    auto* clearStacks = new QPushButton("clear", &d);
    QObject::connect(clearStacks, &QPushButton::clicked, &d, [&] {
        gl.stackList.clear();
        showStacks();
    });
    auto* stackRow = new QHBoxLayout;
    stackRow->addWidget(stacks);
    stackRow->addWidget(addStack, 1);
    stackRow->addWidget(clearStacks);
    form->addRow(stackRow);
    // The colours: the background, and the highlight colour or none.
    auto swatch = [](QPushButton* b, const std::uint16_t c[3]) {
        b->setStyleSheet(QString("background-color: rgb(%1, %2, %3);").arg(c[0] / 257).arg(c[1] / 257).arg(c[2] / 257));
    };
    auto pick = [&d](std::uint16_t c[3]) {
        const QColor chosen = QColorDialog::getColor(QColor::fromRgb(c[0] / 257, c[1] / 257, c[2] / 257), &d);
        if (!chosen.isValid())
            return false;
        c[0] = std::uint16_t(chosen.red() * 257), c[1] = std::uint16_t(chosen.green() * 257),
        c[2] = std::uint16_t(chosen.blue() * 257);
        return true;
    };
    auto* background = new QPushButton(&d);
    background->setObjectName("backgroundColour");
    background->setFixedWidth(48);
    swatch(background, gl.backgroundColour);
    QObject::connect(background, &QPushButton::clicked, &d, [&] {
        if (pick(gl.backgroundColour))
            swatch(background, gl.backgroundColour);
    });
    form->addRow("background", background);
    auto* noHighlight = new QRadioButton("no highlight", &d);
    auto* withHighlight = new QRadioButton("highlight", &d);
    auto* highlight = new QPushButton(&d);
    highlight->setObjectName("highlightColour");
    highlight->setFixedWidth(48);
    swatch(highlight, gl.highlightColour);
    (gl.useHighlightColour ? withHighlight : noHighlight)->setChecked(true);
    highlight->setVisible(gl.useHighlightColour);
    QObject::connect(noHighlight, &QRadioButton::clicked, &d, [&] {
        gl.useHighlightColour = false;
        highlight->hide();
    });
    auto pickHighlight = [&] {
        if (pick(gl.highlightColour))
            swatch(highlight, gl.highlightColour);
    };
    QObject::connect(withHighlight, &QRadioButton::clicked, &d, [&, pickHighlight] {
        gl.useHighlightColour = true;
        highlight->show();
        pickHighlight();
    });
    QObject::connect(highlight, &QPushButton::clicked, &d, pickHighlight);
    auto* highlightRow = new QHBoxLayout;
    highlightRow->addWidget(noHighlight);
    highlightRow->addWidget(withHighlight);
    highlightRow->addWidget(highlight);
    highlightRow->addStretch(1);
    form->addRow(highlightRow);
    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton("OK", &d);
    auto* cancel = new QPushButton("Cancel", &d);
    auto* store = new QPushButton("store as default", &d);
    auto* restore = new QPushButton("load default", &d);
    // The manual's section on this dialog.
    auto* help = new QPushButton("?", &d);
    help->setFixedWidth(28);
    QObject::connect(help, &QPushButton::clicked, &d, [] { alertForError(openHelpPage("imaging.html#3DviewOfImageStack")); });
    row->addWidget(help);
    row->addWidget(restore);
    row->addWidget(store);
    row->addWidget(cancel);
    row->addWidget(ok);
    form->addRow(row);
    ok->setDefault(true);
    auto readBack = [&] {
        gl.value18 = std::max(0.1f, e18->text().toFloat());
        const int bx = e10->text().toInt(), by = e11->text().toInt();
        gl.textureBin = {bx < 2 ? 1 : bx, by < 2 ? 1 : by};
        gl.fraction = std::clamp(e102->text().toFloat(), 0.0f, 1.0f);
        gl.useFrameRange = frameRange->isChecked();
        gl.zFrom = std::clamp<std::int64_t>(e103->text().toLongLong(), 1, N) - 1;
        gl.zTo = std::clamp<std::int64_t>(e104->text().toLongLong(), 1, N) - 1;
        gl.thresholds[0] = e23->text().toDouble();
        if (channels >= 2)
            gl.thresholds[1] = e25->text().toDouble();
        if (channels >= 3)
            gl.thresholds[2] = e106->text().toDouble();
        // A spacing that is no positive number (or none a float holds) would
        // place the planes nowhere: the spacing in force stays, as for 0.
        const double sp = e40->text().toDouble();
        const float spacing = float(pixel > 0 ? sp / pixel : sp);
        if (sp > 0 && std::isfinite(spacing))
            gl.planeSpacing = spacing;
        gl.mode = modeZ->isChecked() ? 2 : 1;
    };
    int result = 257;
    QObject::connect(ok, &QPushButton::clicked, &d, [&] {
        readBack();
        result = 0;
        d.accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, &d, [&] { d.reject(); });
    QObject::connect(store, &QPushButton::clicked, &d, [&] {
        readBack();
        gl.storeViewParams(BioImage3D::defaultRecord().data());
    });
    QObject::connect(restore, &QPushButton::clicked, &d, [&] {
        const BioImage3D::Record def = BioImage3D::defaultRecord();
        gl.restoreViewParams(def.data(), true);
        d.reject();
        result = 0;
    });
    d.exec();
    if (result == 257) {
        gl.restoreViewParams(saved.data(), true);
        gl.stackList = savedStacks;
        return 257;
    }
    gl.showWindow(nullptr);
    return 0;
}

int movieSettingsDialog(BioImageOpenGL&, QWidget* parent)
{
    auto& s = BioImageOpenGL::movieSettings();
    QDialog d(parent);
    d.setObjectName("DialogBioImage3DcreateMovie");
    d.setWindowTitle("3D movie");
    auto* form = new QFormLayout(&d);
    auto* duration = new QLineEdit(QString::fromStdString(fmt("%.1f", s.durationMs / 1000)), &d);
    auto* rate = new QLineEdit(QString::fromStdString(fmt("%.1f", s.rate)), &d);
    form->addRow("duration [s]", duration);
    form->addRow("rate", rate);
    auto* manual = new QPushButton("manual...", &d);
    form->addRow(manual);
    auto* ok = new QPushButton("OK", &d);
    auto* cancel = new QPushButton("Cancel", &d);
    auto* row = new QHBoxLayout;
    row->addWidget(cancel);
    row->addWidget(ok);
    form->addRow(row);
    QObject::connect(ok, &QPushButton::clicked, &d, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &d, &QDialog::reject);
    QObject::connect(manual, &QPushButton::clicked, &d, [&] {
        QMessageBox::critical(&d, QString(),
                              "To record manually tracking motion as a movie, press Cancel and just drag in the 3D "
                              "window with Ctrl key pressed.");
        d.reject();
    });
    if (d.exec() != QDialog::Accepted)
        return 257;
    s.durationMs = duration->text().toDouble() * 1000;
    s.rate = std::max(30.0, rate->text().toDouble());
    return 0;
}

kv::host::ImageRef BioImage3DCoreWindow::makeImage(kv::host::View* v)
{
    BioImage3DWindowController* w = view ? windowOf(*view) : nullptr;
    if (!w || !w->metalView)
        return windowT::makeImage(v);
    return kv::qt::QtView::of(w->metalView)->makeImage();
}

void showViewWindow(BioImageOpenGL& gl)
{
    if (BioImage3DWindowController* w = windowOf(gl)) {
        for (auto& b : gl.surfaceBrowsers)
            b.update();
        w->show();
        w->raise();
        w->activateWindow();
        w->metalView->update();
        return;
    }
    auto* w = new BioImage3DWindowController(&gl);
    w->setObjectName("BioImage3DWindow");
    w->core = std::make_unique<BioImage3DCoreWindow>(&gl);
    w->controller = new wincNS();
    w->controller->initWithWindow(w, w->core.get());
    gl.controls = w;
    windows()[&gl] = w;
    const std::string id = gl.image ? gl.image->dataId() : std::string();
    const std::string title = gl.windowTitle();
    w->setWindowTitle(QString::fromStdString(
        title.empty() ? "3D:" + id.substr(0, std::min<std::size_t>(id.size(), 11)) : title));
    // At the place it had or was given; a new view opens beside its image.
    const rectT<double>& f = gl.windowFrame;
    if (gl.windowFrameKept && f.s.x > 10 && f.s.y > 10)
        w->move(int(f.o.x), int(f.o.y));
    else if (gl.image && gl.image->hasController())
        if (auto* image = dynamic_cast<kv::qt::QtWindow*>(gl.image->window()))
            kv::qt::openBeside(w, image->widget());
    for (auto& b : gl.surfaceBrowsers)
        b.update();
    w->show();
    w->raise();
    w->activateWindow();
    gl.windowOpened();
}

} // namespace

void installBioImage3DWindow()
{
    auto& h = BioImageOpenGL::windowHost();
    h.show = [](BioImageOpenGL& gl) {
        // Shown from the main loop: a view restored while its image loads waits for the image.
        BioImageOpenGL* p = &gl;
        BioImage* im = gl.image;
        kv::dispatch::async([p, im, alive = gl.liveness()] {
            if (alive.expired())
                return;
            if (!p->ownedByImage() || (im && im->openGL.get() == static_cast<BioImage::OwnedPart*>(p)))
                showViewWindow(*p);
        });
    };
    h.redraw = [](BioImageOpenGL& gl) {
        if (BioImage3DWindowController* w = windowOf(gl))
            w->metalView->update();
    };
    h.isOpen = [](const BioImageOpenGL& gl) { return windowOf(gl) != nullptr; };
    h.picture = [](BioImageOpenGL& gl) -> kv::host::ImageRef {
        BioImage3DWindowController* w = windowOf(gl);
        if (!w || !w->metalView)
            return nullptr;
        return kv::qt::QtView::of(w->metalView)->makeImage();
    };
    h.frame = [](const BioImageOpenGL& gl) {
        BioImage3DWindowController* w = windowOf(gl);
        if (!w)
            return gl.windowFrame;
        const QRect g = w->geometry();
        return rectT<double>(g.x(), g.y(), g.width(), g.height());
    };
    h.setFrame = [](const BioImageOpenGL& gl, const rectT<double>& r) {
        if (BioImage3DWindowController* w = windowOf(gl))
            w->setGeometry(int(r.o.x), int(r.o.y), int(r.s.x), int(r.s.y));
    };
    h.close = [](BioImageOpenGL& gl) {
        BioImage3DWindowController* w = windowOf(gl);
        gl.windowClosing();
        if (w)
            w->releaseBrowser();
        windows().erase(&gl);
        gl.controls = nullptr;
        if (w) {
            w->core->view = nullptr;
            w->core->close();
        }
    };
    h.askExportPath = []() -> std::optional<std::string> {
        const QString f = QFileDialog::getSaveFileName(nullptr, "3D param export", "3D image param file name?");
        if (f.isEmpty())
            return std::nullopt;
        return f.toStdString();
    };
    h.viewSettingsDialog = [](BioImageOpenGL& gl, int mode) { return viewSettingsDialog(gl, mode, windowOf(gl)); };
    h.movieSettings = [](BioImageOpenGL& gl) { return movieSettingsDialog(gl, windowOf(gl)); };
    h.drawInstances = [](BioImageOpenGL& gl, const BioImageOpenGL::InstanceScene& scene) {
        // Inside the view's drawing pass, its context current.
        BioImage3DWindowController* w = windowOf(gl);
        Display3DMetalView* view = w ? w->metalView : nullptr;
        QOpenGLShaderProgram* prog =
            view ? view->pipelineStateVertexWithVertexShaderName("QDTSphereShader", "QDTFragmentShader") : nullptr;
        if (!prog)
            return 256;
        Display3DMetalView& v = *view;
        v.useVertexState();
        v.glDisable(GL_BLEND);
        prog->bind();
        GLuint vao = 0, buffers[3] = {0, 0, 0};
        v.glGenVertexArrays(1, &vao);
        v.glBindVertexArray(vao);
        v.glGenBuffers(3, buffers);
        auto storage = [&](GLuint b, int binding, const std::vector<float>& data) {
            v.glBindBuffer(GL_SHADER_STORAGE_BUFFER, b);
            const float none = 0;
            v.glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(std::max<std::size_t>(1, data.size()) * sizeof(float)),
                           data.empty() ? &none : data.data(), GL_STREAM_DRAW);
            v.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, GLuint(binding), b);
        };
        // The 256-byte block: transformation, model and normal matrices, the
        // material and the mesh's vertex count.
        float block[64] = {};
        std::memcpy(block, gl.viewProjection, 64);
        std::memcpy(block + 16, gl.modelRotation, 64);
        std::memcpy(block + 32, gl.modelRotation, 64);  // a rotation is its own inverse transpose
        auto uniforms = [&](const float* material, int count) {
            std::memcpy(block + 48, material, 12 * sizeof(float));
            block[60] = material[12];
            std::memcpy(block + 61, &count, 4);
            v.glBindBuffer(GL_UNIFORM_BUFFER, buffers[2]);
            v.glBufferData(GL_UNIFORM_BUFFER, sizeof block, block, GL_STREAM_DRAW);
            v.glBindBufferBase(GL_UNIFORM_BUFFER, 2, buffers[2]);
        };
        v.glEnable(GL_CULL_FACE);
        v.glFrontFace(GL_CCW);
        v.glCullFace(GL_BACK);
        for (bool cubes : {false, true}) {
            const std::vector<float>& mesh = cubes ? scene.cube : scene.sphere;
            const GLsizei count = GLsizei(mesh.size() / 3);
            if (count == 0)
                continue;
            storage(buffers[1], 4, mesh);
            for (const auto& batch : scene.batches) {
                if (batch.cube != cubes || batch.centres.empty())
                    continue;
                storage(buffers[0], 1, batch.centres);
                uniforms(batch.material, count);
                const GLsizei n = GLsizei(batch.centres.size() / 3);
                for (GLsizei i = 0; i < n; ++i)
                    v.glDrawArrays(cubes ? GL_TRIANGLES : GL_TRIANGLE_STRIP, i * count, count);
            }
        }
        v.glDisable(GL_CULL_FACE);
        if (scene.drawAxes) {
            const auto& a = scene.axes;
            const std::vector<float> lines = {a[0][0], a[0][1], a[0][2], a[1][0], a[1][1], a[1][2],
                                              a[0][0], a[0][1], a[0][2], a[2][0], a[2][1], a[2][2],
                                              a[0][0], a[0][1], a[0][2], a[3][0], a[3][1], a[3][2]};
            storage(buffers[1], 4, lines);
            const float grey[13] = {0.8f, 0.8f, 0.8f, 1, 0.8f, 0.8f, 0.8f, 1, 0, 0, 0, 1, 1};
            uniforms(grey, 0);
            v.glDrawArrays(GL_LINES, 0, 6);
        }
        v.glBindVertexArray(0);
        v.glDeleteBuffers(3, buffers);
        v.glDeleteVertexArrays(1, &vao);
        prog->release();
        return 0;
    };
    h.drawPolygons = [](BioImageOpenGL& gl, const BioImage::ScenePolygons& scene) {
        // Inside the view's drawing pass, its context current.
        BioImage3DWindowController* w = windowOf(gl);
        Display3DMetalView* view = w ? w->metalView : nullptr;
        QOpenGLShaderProgram* prog =
            view ? view->pipelineStateVertexWithVertexShaderName("OverlayVertexShader", "OverlayFragmentShader") : nullptr;
        if (!prog)
            return 256;
        Display3DMetalView& v = *view;
        v.glDisable(GL_DEPTH_TEST);
        v.glEnable(GL_BLEND);
        v.glBlendEquation(GL_FUNC_ADD);
        v.glBlendFunc(GL_SRC_ALPHA, GL_DST_ALPHA);
        prog->bind();
        float mvp[16];
        matrixMultiply4x4(mvp, gl.viewProjection, gl.modelRotation);
        v.glUniformMatrix4fv(prog->uniformLocation("mvp"), 1, GL_FALSE, mvp);
        GLuint vao = 0, vbo = 0;
        v.glGenVertexArrays(1, &vao);
        v.glBindVertexArray(vao);
        v.glGenBuffers(1, &vbo);
        v.glBindBuffer(GL_ARRAY_BUFFER, vbo);
        v.glEnableVertexAttribArray(0);
        for (const BioImage::ScenePolygons::Polygon& p : scene.polygons) {
            if (p.corners.size() < 3)
                continue;
            v.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(p.corners.size() * sizeof(p.corners[0])), p.corners.data(),
                           GL_STREAM_DRAW);
            v.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
            v.glUniform4f(prog->uniformLocation("colour"), p.colour[0] / 65535.0f, p.colour[1] / 65535.0f,
                          p.colour[2] / 65535.0f, p.colour[3] / 65535.0f);
            v.glDrawArrays(GL_TRIANGLE_FAN, 0, GLsizei(p.corners.size()));
        }
        v.glBindVertexArray(0);
        v.glDeleteBuffers(1, &vbo);
        v.glDeleteVertexArrays(1, &vao);
        prog->release();
        return 0;
    };
    h.drawTexture = [](BioImageOpenGL& gl, BioImage& im, const BioImageOpenGL::TexturePlane& plane) {
        // Inside the view's drawing pass, its context current.
        BioImage3DWindowController* w = windowOf(gl);
        Display3DMetalView* view = w ? w->metalView : nullptr;
        QOpenGLShaderProgram* prog =
            view ? view->pipelineStateTextureWithVertexShaderName("QDTTextureVertexShader", "QDTTextureFragmentShader")
                 : nullptr;
        if (!prog)
            return 256;
        int st = 0;
        const GLuint texture = w->planeTexture(im, plane, st);
        if (!texture) {
            kv::log::printText(false, "error in texture loading [the image could not be drawn]\n");
            return st ? st : 256;
        }
        view->useTextureState();
        prog->bind();
        view->drawTexturedQuad(*prog, plane.vertices, BioImageOpenGL::texturePlaneUV, plane.matrix, texture);
        prog->release();
        return 0;
    };
}
