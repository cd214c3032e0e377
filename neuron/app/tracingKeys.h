#pragma once
// The tracing windows' keyboard commands. Every key press of the display
// window and of its 3-D window comes here as the number the key table uses
// (the keyboard's keys are translated in one place, virtual_key_from_key_code
// of the window controllers): letters 65-90 whatever the Shift, F1-F12
// 112-123, Page Up, Page Down, End and Home 33-36, Delete 46, Escape 27, the
// arrows 37-40, plus 187 (107 on the keypad) and minus 189 (109); the
// Control key held comes with it as bit 8 of the context.
#include "neuron/ns/src/std/nsdefs.h"

inline constexpr nsuint64 kTracingKeyControl = 8;

// Runs the key's command for the current window; 1 only for Option (18)
// without a workspace, else 0. While a rubber band is being dragged in the
// display window no key acts.
nsint app_key_down(nsint code, nsint spare, nsuint64 context);
// The Measure tool's keys: the arrows turn (left, right) or move (up, down)
// the last sample when it can be adjusted, plus and minus scale its radius.
void sample_key(nsint code);
// The Spine tool's plus and minus: the one selected spine's number moves up or down.
void spine_id_key(nsint code, nsuint64 context);
