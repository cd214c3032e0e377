#pragma once
// The focused text control as the first taker of the edit commands, as a text
// view is the first responder of a window: Cut, Copy, Paste, Select All, Undo
// and Redo reach the text field or text view that has the keyboard focus (a
// dialog's included) before the window's own commands. A command the control
// does not take (Paste into read-only text) goes on to the window.
#include <string>

class QKeyEvent;

namespace kv::qt {

enum class TextAnswer {
    notTaken, // no focused text control, or one that does not do this command
    disabled, // the control takes the command but cannot do it now
    enabled,
};

// What the focused text control answers for an edit action ("cut:", "copy:",
// "paste:", "selectAll:", "undo:", "redo:"); other actions are not taken.
TextAnswer focusedTextAnswer(const std::string& action);
// Performs the action on the focused text control; false when it does not take it.
bool focusedTextPerform(const std::string& action);
// Whether the key press is an edit key that the focused text control takes
// itself, so that no menu key equivalent may take it first.
bool focusedTextTakesKey(const QKeyEvent& key);

} // namespace kv::qt
