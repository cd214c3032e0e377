#pragma once
// The live resize of a window. On X11 a resize by the window manager is live
// while a mouse button is held (the X server still reports the buttons during
// the window manager's grab) and ends when the buttons come up; on other
// platforms, and on X11 without a button held, each resize ends at once. The
// window's widgets get an event of liveResizeBeganEvent() when one begins and
// of liveResizeEndedEvent() when it ends.
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace kv::qt {

QEvent::Type liveResizeBeganEvent();
QEvent::Type liveResizeEndedEvent();

// Whether a mouse button is held now, as the X server says; false off X11.
bool pointerButtonsHeld();

class LiveResizeWatch : public QObject {
public:
    // ended runs once at the end of every live resize of window.
    LiveResizeWatch(QWidget* window, std::function<void()> ended);
    // A resize of the window was seen.
    void resized();
    bool inLiveResize() const { return live_; }

private:
    void tell(QEvent::Type type);
    void end();
    QPointer<QWidget> window_;
    std::function<void()> ended_;
    QTimer poll_;
    bool live_ = false;
};

} // namespace kv::qt
