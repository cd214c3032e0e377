#pragma once
// The tracing runs of the current tracing window: automatic tracing from the
// seed ("Build Neurites"), spine detection on the traced model ("Build
// Spines"), the neurite tracer between two points of the Neurite tool, and the
// conversion of the measurement samples into model segments ("Convert
// Measurements").
//
// Build Neurites and Build Spines run on a worker thread behind the window's
// progress sheet, one run at a time, and finish on the main thread: the
// settings are stored, the sheet hidden and the window redrawn there.
#include "neuron/ns/src/std/nsdefs.h"

struct _WorkspaceResource;
struct NsVector4f;

// Takes a first sample at the seed; with one, starts the grafting run
// ("not enough contrast to obtain sample to begin grafting" without one).
// Nothing happens without a workspace holding a volume or while a run is under way.
void build_neurites();
// Starts the spine analysis of the model; the same conditions.
void build_spines();
// Turns the samples into a segment of the filtered model (joined to the one
// selected vertex when exactly one was selected and the merge joined nothing),
// removes the raw model's components the merge replaced and empties the sampler.
void convert_measurements();
// The Neurite tool's drag: the neurite tracer from p1 towards p2
// (micrometres) through the progress runner, then convert_measurements.
nsint trace_between_points(const NsVector4f* p1, const NsVector4f* p2);

// Whether a run started by build_neurites or build_spines has not finished
// (its completion on the main thread included).
bool tracing_run_under_way();
// Waits until the worker of a run on the workspace has ended (a closing
// window keeps its traced model); returns at once when none runs for it.
void tracing_runs_wait(_WorkspaceResource* ws);

// The commands of the tracing runs by menu tag: true when the tag is one of them.
bool tracing_runs_command_available(nsint32 tag);
bool tracing_runs_command(nsint32 tag);
