#pragma once
// The slide-text-edit field on Qt: an editable text field whose value changes
// while the mouse is dragged above or below it (every 3 points one step; the
// right button four times finer) or the wheel turns over it. Dragging more than
// 10 points sideways cancels the slide and shows the start value again.
//
// It posts "SlideTextEditNS_startSliding", "SlideTextEditNS_finishSlidingWithResult"
// and "SlideTextEditNS_finishSlidingWithoutResult" to the default notification
// centre with the field (SlideTextEditNS*) as object.
#include <QLineEdit>
#include <QSlider>

#include <functional>
#include <string>

#include "foundation/SlideTextEdit.h"

class SlideTextEditNS : public QLineEdit {
public:
    explicit SlideTextEditNS(QWidget* parent = nullptr);
    ~SlideTextEditNS() override;

    // Binds another core object (owned by whoever set it); the field's own is deleted.
    void setSlideTextEdit(SlideTextEdit* te);
    SlideTextEdit* slideTextEdit() const { return te_; }
    SlideTextEditImpl& impl() { return impl_; }

    bool modified() const { return modified_; }
    void setModified(bool m) { modified_ = m; }
    // Sets the text; modified tells whether it changed.
    void setStringValue(const std::string& text);
    std::string stringValue() const;

    // Whether each change while sliding is reported at once (else at the end).
    bool continuous = false;
    // Who prepares the field at each slide start when its window has no core window.
    std::function<void(SlideTextEditNS*)> setupSlideTextEdit;
    // The field's target and action: called by emitAction.
    std::function<void(SlideTextEditNS*)> onAction;

    // Opens the manual's page on slide fields.
    void help();
    // -1 right, 1 centred, -2 other alignments.
    int justification() const;
    double textWidth(const QString& s) const;
    double cstringWidth(const char* text, int len) const;
    // The byte position in the UTF-8 text under the pointer's x (field coordinates).
    int charPos(double x) const;
    void selectFrom(int from, int to);

    void startAction();
    void shift(int n);
    void callback(double value);
    void emitAction();
    using QLineEdit::setText;
    // Shows value (clamped by the field's validator) with format ("%d" of the value
    // cut toward zero when empty), or text when no value is given.
    void setText(const std::string& text, double* value, const std::string& format);

    // Whether a slide is refused now: the field slides numbers only and its text
    // is not one plain number (the mouse then edits the text).
    bool slideRefused() const;

    // The slide, as the mouse and wheel drive it; points in field coordinates.
    void slideMouseDown(QPointF p);
    void slideMouseDragged(QPointF p);
    void slideMouseUp();
    void slideWheel(double deltaY);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void enterEvent(QEnterEvent* e) override;

private:
    void showSlideCursor();
    void showArrowCursor();
    // The up-down cursor over a field that slides, the text cursor over one that refuses.
    void showRestingCursor();

    bool modified_ = false;
    SlideTextEdit* originalTE_ = nullptr;
    SlideTextEdit* te_ = nullptr;
    SlideTextEditImpl impl_;
    Qt::MouseButton sliding_ = Qt::NoButton;
    Qt::MouseButton editing_ = Qt::NoButton;  // a press the text editing took
    bool refused_ = false;                     // the last press started no slide
};

// The same field in modal dialogs.
class SlideTextEditNSModal : public SlideTextEditNS {
public:
    using SlideTextEditNS::SlideTextEditNS;
};

// A slider whose knob may be given its own width and height (0: the standard knob),
// drawn as a white rounded rectangle with a fine dark edge.
class SlideCellWithVariableNobSizeNS : public QSlider {
public:
    using QSlider::QSlider;
    double knobWidth() const { return knobWidth_; }
    void setKnobWidth(double w) { knobWidth_ = w; update(); }
    double knobHeight() const { return knobHeight_; }
    void setKnobHeight(double h) { knobHeight_ = h; update(); }
    // The knob's rectangle in the slider's coordinates.
    QRectF knobRect() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    double knobWidth_ = 0;
    double knobHeight_ = 0;
};
