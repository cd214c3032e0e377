#pragma once
// Where the tracing windows send the tags of their menu items and buttons:
// the display window's command dispatch and the 3-D window's command
// procedure. The windows call through this one table (a test puts a recorder
// in its place).
#include "neuron/ns/src/std/nsdefs.h"

class OglCommandWindow;

struct TracingDispatch {
    void (*app)(nsint32 tag, nsint fromControl);
    nsint (*ogl)(OglCommandWindow& window);
};
TracingDispatch& tracing_dispatch();
