#pragma once
// The result tables of the current tracing window and its delete and
// selection commands: the model's statistics by component and order ("Save
// Labeling..."), the spines table with the columns the configuration's
// "file-spines" group asks for ("Save Spines...", fixed width for ".txt",
// comma-separated for ".csv"), the measurement samples ("Save
// Measurements...") and the spine classifier in use. The formats are the
// library's; this layer runs the panels and the questions, prepares the
// spines' SWC attachments and reports failures.
#include "neuron/ns/src/std/nsdefs.h"

// "Save Labeling...": the save panel, then the statistics table.
void save_labeling();
// "Save Spines..." passes no path and 0; the display window's exports pass a
// path and their intensity radius. A cancelled panel changes nothing.
void save_spines(const nschar* path, nsfloat value);
// The spine column mask of the configuration file's "file-spines" group: a
// bit for every key that exists and is true; none without the group.
void read_spine_columns(nsuint32* mask);
// "Save Measurements...": the save panel, then the samples table.
void save_measurements();
// Command 40358: only with a classifier in use.
void save_spine_classifier();
// The spines writers' question: Yes/No, true on Yes.
nsint confirm_spines_save(const nschar* message, nspointer window);

// The table, delete and selection commands by menu tag.
bool tracing_tables_command_available(nsint32 tag);
bool tracing_tables_command(nsint32 tag);
