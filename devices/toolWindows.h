#pragma once
// The tool windows' shared steps: loading a window hidden from its
// window file, and its entry in the Window menu.
#include <functional>

#include "foundation/windowT.h"

// Loads w from nibName (when it has no window yet) with a controller from
// make, and titles it: 0, or 256 without a window.
int openToolWindow(windowT& w, const char* nibName, const std::function<windowControllerT*()>& make,
                   const char* title);
// Answers the Window menu's query (30065) for w, listed in bold when asked:
// true when m was that query.
bool answerWindowMenuEntry(windowT& w, messageT* m, bool bold = false);
