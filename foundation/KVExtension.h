#pragma once
// Conveniences every subsystem uses on the toolkit's objects: integer values of
// radio-button groups and pop-up buttons, moving and safe setting of list
// elements, event positions and key characters, messages that climb the view
// tree, and the zoom of views. Cursors by numeric id: platform/cursors.h.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "containers/geometry.h"
#include "foundation/messageT.h"
#include "platform/cursors.h"
#include "platform/host.h"

// ---- radio-button groups and pop-up buttons -------------------------------------------------

// The state of a group's first button; sets it.
long matrixState(kv::host::View* matrix);
void setMatrixState(kv::host::View* matrix, long state);
// The tag of the group's selected button (0 without one); selects the button with the tag.
long matrixIntegerValue(kv::host::View* matrix);
void setMatrixIntegerValue(kv::host::View* matrix, long tag);
// The selected item's index + 1 (0 without a selection); selects item n - 1.
long popUpIntegerValue(kv::host::View* popUp);
void setPopUpIntegerValue(kv::host::View* popUp, long n);

// ---- lists ------------------------------------------------------------------------------------

// Moves the element at from so that it ends just before the element that was at to
// (last when to is the count). from must be an index, to at most the count.
template <class T>
void moveObjectAtIndex(std::vector<T>& a, std::size_t from, std::size_t to)
{
    if (from >= a.size() || to > a.size())
        return;
    T keep = std::move(a[from]);
    a.erase(a.begin() + std::ptrdiff_t(from));
    a.insert(a.begin() + std::ptrdiff_t(from < to ? to - 1 : to), std::move(keep));
}

// Moves the first element equal to object; nothing when it is not in the list.
template <class T>
void moveObject(std::vector<T>& a, const T& object, std::size_t to)
{
    auto it = std::find(a.begin(), a.end(), object);
    if (it != a.end())
        moveObjectAtIndex(a, std::size_t(it - a.begin()), to);
}

// Replaces the element at index, appends at index == count, ignores other indexes.
template <class T>
void setObjectSafe(std::vector<T>& a, T object, std::int64_t index)
{
    if (index >= 0 && std::size_t(index) < a.size())
        a[std::size_t(index)] = std::move(object);
    else if (index >= 0 && std::size_t(index) == a.size())
        a.push_back(std::move(object));
}

// ---- events -----------------------------------------------------------------------------------

// The event's location in the view's coordinates.
vec2<double> locationInView(const kv::host::Event& e, kv::host::View* view);
// Whether that location lies in the view's bounds, edges included.
bool isLocationInView(const kv::host::Event& e, kv::host::View* view);
// The first character of a key event without (keyChar) or with modifiers; 0 for none.
std::uint16_t keyChar(const kv::host::Event& e);
std::uint16_t keyCharWithModifiers(const kv::host::Event& e);

// ---- views ------------------------------------------------------------------------------------

// The record climbs from the view to its window's core window; 270 when the view
// is in no window.
int viewMessage(kv::host::View* view, messageT* m);

// The size of the view's unit square in window units.
vec2<double> viewScale(kv::host::View* view);
// Zooms the view so that viewScale gives s (and redisplays it, for setScale).
void setScale(kv::host::View* view, vec2<double> s);
void setScaleWithoutUpdateDisplay(kv::host::View* view, vec2<double> s);
// Back to one window unit per view unit.
void resetScaling(kv::host::View* view);

// The image of the view's content: the view with its subviews (makeNSImageAsPDF;
// here a picture of the whole tree), else its own drawing alone (makeNSImageAsBitmap);
// none when neither gives an image.
kv::host::ImageRef makeNSImage(kv::host::View* view);
kv::host::ImageRef makeNSImageAsPDF(kv::host::View* view);
kv::host::ImageRef makeNSImageAsBitmap(kv::host::View* view);
// Puts the view's content on the general pasteboard: its own pasteboard items, else
// its image; the pasteboard stays cleared when neither exists.
void copyImage(kv::host::View* view, const kv::host::PasteboardWriters& pasteboardWriters = {});

// ---- XML --------------------------------------------------------------------------------------

// Every element named name below the receiver, at any depth, in pre-order: the
// matching children of a node before the matches further down; the receiver itself
// never. Node is an XML node type with children(), name() and an element test.
template <class Node, class IsElement>
void elementsForNameRecurs(const Node& node, std::string_view name, IsElement isElement, std::vector<Node>& out)
{
    if (isElement(node))
        for (const Node& c : node.children())
            if (isElement(c) && std::string_view(c.name()) == name)
                out.push_back(c);
    for (const Node& c : node.children())
        elementsForNameRecurs(c, name, isElement, out);
}
