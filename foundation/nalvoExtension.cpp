/*
 * Carries messages to the controller that owns a host window, places windows on the screen and
 * builds the pasteboard item of a data element. A bare message code is wrapped in a record and
 * then takes the same path as a full one. Placement beside another window has two layers: one
 * function picks a side with room, the other computes the origin and moves the window. Nothing is
 * kept between calls.
 */
#include "foundation/nalvoExtension.h"

#include <cmath>
#include <cstring>

#include "foundation/windowT.h"
#include "platform/keyed_archive.h"

using kv::host::Rect;

int windowMessage(kv::host::Window* window, messageT* m)
{
    if (!window || !m)
        return statusNotHandled;
    // An owner of another kind, or none, makes the cast null, and the message then counts as not
    // handled.
    auto* c = dynamic_cast<windowControllerT*>(window->owner());
    if (!c)
        return statusNotHandled;
    return deliverMessage(c, m);
}

int windowMessageCode(kv::host::Window* window, std::int64_t code)
{
    messageT m;
    m.code = code;
    return windowMessage(window, &m);
}

void setFrameSize(kv::host::Window* window, double width, double height)
{
    if (!window)
        return;
    Rect f = window->frame();
    // The origin is passed back unchanged, so the window grows or shrinks at its top and right
    // edges.
    window->setFrame({f.x, f.y, width, height});
}

void moveWindowSideBySide(kv::host::Window* window, kv::host::Window* other, int side, int location, bool constrain)
{
    if (!window)
        return;
    Rect me = window->frame();
    Rect o = other ? other->frame() : Rect{};
    double w = std::abs(me.w), h = std::abs(me.h);
    // Y grows upwards, so aligned tops mean the other window's upper edge less this height: 500
    // less 300 gives y 200.
    auto rowA = [&] { // y beside the other window
        if (location == 0)
            return o.maxY() - h;
        if (location == 1)
            return o.y + o.h / 2 - h / 2;
        return o.minY();
    };
    auto rowB = [&] { // x above or below the other window
        if (location == 0)
            return o.minX();
        if (location == 1)
            return o.x + o.w / 2 - w / 2;
        return o.maxX() - w;
    };
    double x = me.x, y = me.y;
    switch (side) {
    case 0:
        x = o.maxX() + 2;
        y = rowA();
        break;
    case 1:
        x = rowB();
        y = o.minY() - h;
        break;
    case 2:
        x = o.minX() - w;
        y = rowA();
        break;
    case 3:
        x = rowB();
        y = o.maxY() - 2;
        break;
    default:
        break;
    }
    // Each axis gets at most one correction, with right tested before left and bottom before top.
    if (constrain) {
        Rect v = window->screenVisibleFrame();
        if (x + me.w > v.maxX())
            x = v.maxX() - me.w;
        else if (x < v.minX())
            x = v.minX();
        if (y < v.minY())
            y = v.minY();
        else if (y + me.h > v.maxY())
            y = v.maxY() - me.h;
    }
    window->setFrameOrigin(x, y);
}

void moveWindowBesideOnScreen(kv::host::Window* window, kv::host::Window* other)
{
    if (!window)
        return;
    int side = 0;
    if (other) {
        const Rect v = window->screenVisibleFrame(), o = other->frame(), me = window->frame();
        const double w = std::abs(me.w), h = std::abs(me.h);
        // The 2-point terms here and below must match the offsets in moveWindowSideBySide. With
        // the screen ending at 1440, another window ending at 1000 and a width of 500, the right
        // side needs 1502, so the left is tried next.
        if (v.w != 0 && v.h != 0 && o.maxX() + 2 + w > v.maxX()) {
            if (o.minX() - w >= v.minX())
                side = 2;
            else if (o.minY() - h >= v.minY())
                side = 1;
            else if (o.maxY() - 2 + h <= v.maxY())
                side = 3;
        }
    }
    moveWindowSideBySide(window, other, side, 0, true);
}

bool isMouseInCloseButton(kv::host::Window*)
{
    return false;
}

int draggingSourceOperationMask(int context)
{
    return context == 0 || context == 1 ? 1 : 0;
}

kv::host::PasteboardWriter elementPasteboardItem(const std::string& dataFileUrl, std::int64_t fpos,
                                                 const char* dataId)
{
    kv::host::PasteboardWriter item;
    const std::string id = applicationIdentifier();
    if (!dataFileUrl.empty()) {
        kv::Bytes archived;
        // The URL entry is left out when archiving fails or the URL is empty; the other two
        // entries are always added.
        if (kv::archive::encode(kv::Value(kv::Url{dataFileUrl}), archived) == 0)
            item.data.emplace_back(id + ".ElOpInfo.url", std::move(archived));
    }
    std::string pos = std::to_string(static_cast<long long>(fpos));
    item.data.emplace_back(id + ".ElOpInfo.fpos", std::vector<std::uint8_t>(pos.begin(), pos.end()));
    // strnlen stops after 11 bytes, so an id that fills its field needs no terminating zero.
    std::string data = dataId ? std::string(dataId, strnlen(dataId, 11)) : std::string();
    item.data.emplace_back(id + ".ElOpInfo.dataid", std::vector<std::uint8_t>(data.begin(), data.end()));
    return item;
}
