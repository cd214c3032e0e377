#pragma once
// Small controls of the program's windows: a button that shows its colours only
// while enabled, text views and fields that hand "copy" to the window controller,
// a colour well that acts as a command button, a scroller that keeps clear of the
// window's tool panels, a box and a text view that carry a settable tag (the text
// view also takes text from any thread), and the placard that views draw over
// their content to name what lies under the mouse.
#include <QColor>
#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>

#include <optional>
#include <string>
#include <string_view>

#include "containers/geometry.h"
#include "platform/attributedText.h"
#include "platform/canvas.h"
#include "platform/host.h"
#include "platform/textView.h"

class ButtonColoredOnEnable : public QPushButton {
public:
    using QPushButton::QPushButton;

    // Takes the colours the window file gave the button: the tint (its text colour,
    // black when it has none) and the bezel colour (none when unset).
    void awakeFromNib();
    void setContentTintColor(const QColor& c);
    void setBezelColor(const std::optional<QColor>& c);
    void setEnabled(bool on);
    // Shows the stored colours while enabled and the system's while disabled.
    void updateColor();

    QColor contentTintColor() const { return tint_; }
    std::optional<QColor> bezelColor() const { return bezel_; }

protected:
    void changeEvent(QEvent* e) override;

private:
    QColor tint_ = Qt::black;
    std::optional<QColor> bezel_;
};

// A text view whose Copy goes to the window controller instead of copying the selection.
class InterceptTextViewNS : public QTextEdit {
public:
    using QTextEdit::QTextEdit;
    void copy();

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

// A text field whose Copy, while it is edited, goes to the window controller.
class ActionInterceptTextFieldCellNS : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    void copy();

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

// A colour well that runs the window's command for its tag when pressed; the
// colour panel does not open.
class ColorWellNS : public QToolButton {
public:
    using QToolButton::QToolButton;
    QColor color() const { return color_; }
    void setColor(const QColor& c);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    QColor color_ = Qt::white;
};

// The frame of a scroller moved past the window's tool panels: a horizontal one
// (wider than high) starts toolPanelsWidth later, a vertical one toolPanelsHeight
// higher; the far end stays where the layout put it, lengths never negative.
kv::host::Point scrollerFrameOrigin(const kv::host::Rect& present, kv::host::Point origin, double toolPanelsWidth,
                                    double toolPanelsHeight);
kv::host::Point scrollerFrameSize(double width, double height, double toolPanelsWidth, double toolPanelsHeight);

class ScrollerNS : public QScrollBar {
public:
    using QScrollBar::QScrollBar;
    // In the program's coordinates (superview's, y up), adjusted for the tool panels
    // of the window's core window.
    void setFrameOrigin(double x, double y);
    void setFrameSize(double width, double height);
    void setFrame(const kv::host::Rect& r);
    // Applies the adjustment anew to the present frame.
    void update();
};

class BoxNS : public QGroupBox {
public:
    using QGroupBox::QGroupBox;
    long tag() const;
    void setTag(long tag);
};

// A text view with a tag that takes appended text from any thread.
class TextViewNS : public QTextEdit, public kv::host::TextView {
public:
    explicit TextViewNS(QWidget* parent = nullptr);
    long tag() const;
    void setTag(long tag);

    // Appends at the end and scrolls it into view; from another thread the append is
    // queued on the main queue (in call order) and the call returns at once.
    void appendText(std::string_view text) override;
    void setString(std::string_view text) override;
    std::string string() const override;
    std::string selectedString() const override;
};

// A short hint drawn over a view's content at the mouse position.
class PlacardNS {
public:
    std::string text;
    kv::Font font;
    rectT<double> frame;

    // The size the placard needs in the view's coordinates (the same on screen at
    // any zoom); sets the placard's font.
    vec2<double> sizeWithText(const std::string& text, kv::host::View* view, bool italic);
    // Shows the text with the frame's origin at pos, or hides the placard for an
    // empty text; the view redisplays the old and the new frame.
    void setText(const std::string& text, kv::host::View* view, vec2<double> pos, bool italic);
    void hide() { setText("", nullptr, {0, 0}, false); }
    // Draws into the current canvas (pale yellow, the text in the placard's font).
    void draw();
};
