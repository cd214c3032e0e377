#pragma once
// The library's start-up (before any other operation of it) and shut-down.
#include "neuron/ns/src/std/nserror.h"

// Fills the pixel tables and starts the value-type registry with its lock and
// the standard types.
nserror ns_library_init(nspointer, nspointer);
void ns_library_finalize();
