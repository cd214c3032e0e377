#pragma once
// What the 3-D windows share on the toolkit side: the window frame with its
// parameter fields, the movie state and progress row and the cancel button,
// the core window that takes the program's messages, and the controller
// operations that show them, close the window with its image and end the
// controller.
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <algorithm>

#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"
#include "volume/display/Display3DMetalViewNS.h"
#include "volume/display/Display3DMovie.h"
#include "volume/display/Display3DSkelton.h"
#include "volume/display/Display3DWindow.h"

class QBoxLayout;
class QHBoxLayout;
class wincNS;

// The program's modifier flags of a mouse or key event; the Ctrl key (and
// Meta) holds the recording, as Control does.
unsigned display3DModifiers(Qt::KeyboardModifiers m);
// The picture as 8-bit RGB rows from the top.
bool rgbRowsOf(const QImage& picture, std::vector<std::uint8_t>& rgb, int& width, int& height);

class Display3DFrameNS : public QWidget {
public:
    explicit Display3DFrameNS(Display3DSkelton* owner);
    ~Display3DFrameNS() override;
    // A field bound to a parameter key: its value goes to the controller's action.
    QDoubleSpinBox* addField(QBoxLayout* row, const char* key, const char* label, double lo, double hi, double step,
                             int decimals = 1);
    // A switch bound to a parameter key; a change goes to the controller's switchChanged.
    QCheckBox* addSwitch(QBoxLayout* row, const char* key, const char* title);
    // The window's column with the view at the top (at least 200 x 150).
    QVBoxLayout* addViewColumn(QWidget* view);
    // A new row of controls at the end of the column.
    QHBoxLayout* addRow(QBoxLayout* column);
    // A new row with the camera fields (the three angles and the eye
    // distance), then with withStack the bin and z-range fields.
    QHBoxLayout* addCameraRow(QBoxLayout* column, bool withStack);
    // The display-range row of each of four channels ("dispRangeBottom1" ..
    // "dynamicRange4"): its label and its two fields, in channel order.
    struct RangeRow {
        QLabel* id;
        QDoubleSpinBox* bottom;
        QDoubleSpinBox* top;
    };
    std::vector<RangeRow> addRangeRows(QBoxLayout* column);
    // The row of the movie state, the progress and the cancel button.
    void addStatusRow(QBoxLayout* column);
    // Shows the parameters in the fields and switches.
    void refresh();
    // Makes the core window and binds the controller; closing calls onClose.
    void bind(std::function<void()> onClose);

    Display3DSkelton* owner;
    QLabel* movieText = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* cancel = nullptr;
    QCheckBox* highRes = nullptr;  // only for images that offer their full resolution
    std::vector<QDoubleSpinBox*> fields;
    std::vector<QCheckBox*> switches;
    std::unique_ptr<Display3DWindow> core;
    wincNS* controller = nullptr;

private:
    bool syncing_ = false;
};

// The window-side operations of a 3-D window controller over its frame.
template <class Base>
class Display3DControllerNS : public Base {
public:
    using Base::Base;

    ~Display3DControllerNS() override
    {
        this->setDisposing(true);
        this->abortCalcSync();
        if (frame_)
            frame_->core->forgetOwner();
    }

    int message(messageT* m) override
    {
        if (m && m->code == msgWillClose) {
            // Closed by the program (the image or the application going away).
            if (!closing_) {
                closing_ = true;
                this->setDisposing(true);
                this->abortCalcSync();
                if (this->image())
                    this->windowWillClose();
                goAway();
            }
            return 0;
        }
        const bool gone = m && (m->code == 31053 || m->code == 31054) && this->image() &&
                          m->param1 == std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<BioImage*>(this->image())));
        const int st = Base::message(m);
        if (gone && !closing_) {
            closing_ = true;
            this->clearImage();
            QPointer<Display3DFrameNS> f = frame_;
            kv::dispatch::async([f] {
                if (f && f->core)
                    f->core->close();
            });
            goAway();
        }
        return st;
    }

    // Closes the window (the parameters stored with the image and as the
    // preference) and ends the controller.
    void closeWindow() override
    {
        if (closing_)
            return;
        closing_ = true;
        storePreference();
        this->windowWillClose();
        if (frame_) {
            frame_->core->onClose = nullptr;
            frame_->core->close();
        }
        goAway();
    }

    void showProgress(bool show, double value) override
    {
        if (!frame_)
            return;
        frame_->progress->setVisible(show);
        frame_->progress->setValue(int(std::clamp(value, 0.0, 1.0) * 1000));
    }
    void setupMovieText(int state) override
    {
        Base::setupMovieText(state);
        if (!frame_)
            return;
        static const char* texts[] = {"", "press ^ to make movie", "recording", "creating movie"};
        frame_->movieText->setText(texts[std::clamp(state, 0, 3)]);
        frame_->movieText->setStyleSheet(state == 1 ? "color: grey;" : "color: red;");
        frame_->movieText->setVisible(state != 0);
    }
    void showRecordingIndicator(bool on) override
    {
        if (frame_)
            frame_->setStyleSheet(on ? "Display3DFrameNS { border: 3px solid red; }" : "");
    }
    void setWindowEnabled(bool on) override
    {
        if (!frame_)
            return;
        for (QWidget* w : frame_->findChildren<QWidget*>())
            if (w != frame_->cancel && w != frame_->progress && w != frame_->movieText)
                w->setEnabled(on);
        frame_->cancel->setVisible(!on);
        if (on)
            frame_->refresh();
    }
    void openMovieWindow(const std::string& path) override
    {
        if (movieWindowMaker())
            movieWindowMaker()(path, this->image());
    }
    rectT<double> windowFrame() const override
    {
        if (!frame_)
            return rectT<double>(0, 0, 0, 0);
        const QRect g = frame_->geometry();
        return rectT<double>(g.x(), g.y(), g.width(), g.height());
    }

protected:
    // Stores the parameters as the next window's defaults.
    virtual void storePreference() = 0;
    // Binds the frame made by the derived window and shows it at the saved
    // frame; without one, it opens beside its image window.
    void adoptFrame(Display3DFrameNS* f)
    {
        frame_ = f;
        f->bind([this] { closeWindow(); });
        f->refresh();
        const kv::Value* saved = this->param.find("windowFrame");
        if (saved && saved->isString()) {
            const rectT<double> r = rectFromString(*saved->asString());
            if (r.s.x > 10 && r.s.y > 10) {
                f->setGeometry(int(r.o.x), int(r.o.y), int(r.s.x), int(r.s.y));
                return;
            }
        }
        if (kv::host::Window* w = f->core->window())
            if (BioImage* im = this->image(); im && im->hasController())
                w->openBeside(im->window());
    }
    // The view's size, mouse, wheel and Control key go to the controller, in
    // view coordinates with y upwards as the trackball and the camera take them.
    // afterWheel follows a zoom by the wheel.
    void connectView(Display3DMetalView* v, std::function<void()> afterWheel = {})
    {
        v->resized = [this](int w, int h) { this->setViewBounds(rectT<double>(0, 0, w, h)); };
        auto point = [v](QMouseEvent* e) {
            const QPointF p = e->position();
            return vec2<double>{p.x(), double(v->height()) - p.y()};
        };
        v->mousePressed = [this, point](QMouseEvent* e) { this->mouseDown(point(e), display3DModifiers(e->modifiers())); };
        v->mouseDragged = [this, point](QMouseEvent* e) {
            this->mouseDragged(point(e), display3DModifiers(e->modifiers()));
            if (frame_)
                frame_->refresh();
        };
        v->mouseReleased = [this](QMouseEvent*) {
            this->setNeedsDisplay();
            this->mouseUp();
        };
        v->wheelTurned = [this, v, afterWheel](QWheelEvent* e) {
            const QPointF p = e->position();
            this->scrollWheel({p.x(), double(v->height()) - p.y()}, e->angleDelta().y() / 120.0);
            if (afterWheel)
                afterWheel();
            if (frame_)
                frame_->refresh();
        };
        v->modifiersChanged = [this](Qt::KeyboardModifiers m) { this->flagsChanged(display3DModifiers(m)); };
    }
    // Ends the controller on a later turn of the main loop; a movie being
    // written is cancelled first and its end waited for.
    void goAway()
    {
        auto* self = this;
        kv::dispatch::async([self] {
            if (self->underMovieCreation) {
                self->movieCreationAbortFlag = true;
                self->goAway();
            } else {
                delete self;
            }
        });
    }
    // Makes and shows the window of a controller that draws into a view,
    // unless it is open or the controller is ending: the view (kept in view
    // before anything else is made) over the camera row, the controls that
    // addControls adds to its row and the status row, at width x height. A
    // window of a stack (rangeRows given) has the bin and z-range fields in
    // the camera row, its own controls in a row below and the display-range
    // rows (kept in rangeRows) under them. The view draws with draw and gives
    // its events to the controller (afterWheel as for connectView); then the
    // controller wakes.
    void showViewWindow(QPointer<Display3DMetalView>& view, int width, int height,
                        const std::function<void(Display3DFrameNS& f, QHBoxLayout* row)>& addControls,
                        std::vector<Display3DFrameNS::RangeRow>* rangeRows,
                        std::function<void(Display3DMetalView&)> draw, std::function<void()> afterWheel = {})
    {
        if (frame_ || this->disposing())
            return;
        auto* f = new Display3DFrameNS(this);
        auto* v = new Display3DMetalView(f);
        view = v;
        QVBoxLayout* column = f->addViewColumn(v);
        QHBoxLayout* row = f->addCameraRow(column, rangeRows != nullptr);
        if (rangeRows) {
            row->addStretch(1);
            row = f->addRow(column);
        }
        addControls(*f, row);
        row->addStretch(1);
        if (rangeRows)
            *rangeRows = f->addRangeRows(column);
        f->addStatusRow(column);
        f->resize(width, height);
        adoptFrame(f);
        v->drawDelegate = std::move(draw);
        connectView(v, std::move(afterWheel));
        f->show();
        this->setViewBounds(rectT<double>(0, 0, v->width(), v->height()));
        this->awakeFromNib();
    }
    QPointer<Display3DFrameNS> frame_;
    bool closing_ = false;
};
