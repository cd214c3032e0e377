#pragma once
// Starts the neuron tracing library once for the program: its tables and
// value registry, its random generators, the file and memory callbacks of its
// TIFF and raw layers (the rayburst kernels are built by the first rayburst).
// Later calls answer the first call's result.
#include <string>

// 0, or the library's error sentence as the pending error (266).
int startTracingLibrary();
