#include "platform/qt/qtLiveResize.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace kv::qt {

QEvent::Type liveResizeBeganEvent()
{
    static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
}

QEvent::Type liveResizeEndedEvent()
{
    static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
}

bool pointerButtonsHeld()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return false;
    std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> r(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr), &std::free);
    constexpr std::uint16_t buttons = XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_2 |
                                      XCB_KEY_BUT_MASK_BUTTON_3 | XCB_KEY_BUT_MASK_BUTTON_4 |
                                      XCB_KEY_BUT_MASK_BUTTON_5;
    return r && (r->mask & buttons) != 0;
}

LiveResizeWatch::LiveResizeWatch(QWidget* window, std::function<void()> ended)
    : QObject(window), window_(window), ended_(std::move(ended))
{
    poll_.setInterval(20);
    connect(&poll_, &QTimer::timeout, this, [this] {
        if (!pointerButtonsHeld())
            end();
    });
}

void LiveResizeWatch::resized()
{
    if (live_)
        return;
    if (!pointerButtonsHeld()) {
        end();
        return;
    }
    live_ = true;
    tell(liveResizeBeganEvent());
    poll_.start();
}

void LiveResizeWatch::tell(QEvent::Type type)
{
    if (!window_)
        return;
    QEvent top(type);
    QCoreApplication::sendEvent(window_, &top);
    for (QWidget* w : window_->findChildren<QWidget*>()) {
        QEvent e(type);
        QCoreApplication::sendEvent(w, &e);
    }
}

void LiveResizeWatch::end()
{
    poll_.stop();
    live_ = false;
    tell(liveResizeEndedEvent());
    if (ended_)
        ended_();
}

} // namespace kv::qt
