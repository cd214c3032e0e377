#pragma once
// The program's named images for buttons, drawn by the program itself at any
// size. Three kinds of name:
// - template images ("go back template", "icon optimize", ...): one shape in the
//   text colour of the appearance, like the system's template images, so they
//   follow a light or a dark desktop by themselves;
// - appearance pairs ("iconmonstr-sort-2-240 bright" / "... dark", "iconOpenHand
//   dimm" / "... dark"): a fixed bright, dim or dark glyph; the caller picks the
//   one of the pair that suits the appearance;
// - the name of one of the program's own cursors (resources/cursors/<name>.png):
//   its dark glyph as a template image (without the light outline a cursor has).
#include <QIcon>

#include <string_view>

class QAbstractButton;

namespace kv::qt {

// The image of a name; a null icon for a name no image has.
QIcon namedImage(std::string_view name);

// Gives the button the named image, the alternate one (when named) while the
// button is on (checked, or held down for a button that is not checkable). The
// button's title becomes its tool tip where it has none, and a push button shows
// the image alone. False, the button left as it is, when the name has no image.
bool setButtonImage(QAbstractButton* button, std::string_view name, std::string_view alternate = {});

} // namespace kv::qt
