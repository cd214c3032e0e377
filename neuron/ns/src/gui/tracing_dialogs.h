#pragma once
// How the tracing window's dialogs run, and two of its commands that run one:
// "Settings..." (the settings window on a copy of the window's settings
// record, applied on OK) and "Set Order of Selected Neurites..." (the order
// number given to every edge of the selected neurites).
//
// A tracing dialog is a window made from its window file with a tracing
// dialog controller; one procedure receives 272 once and 273 with the tag of
// each control that ends a pass of the window's modal loop, and ends the
// dialog with gui_end_dialog: 1 for OK, 0 for Cancel.
#include <functional>

#include "foundation/windowT.h"
#include "neuron/ns/src/std/nsdefs.h"

class windowControllerT;

// The maker of the tracing dialogs' controller; the program installs it at start.
void tracing_dialog_set_controller_maker(windowControllerT* (*make)());

typedef std::function<void(windowT& dialog, nsuint32 message, long tag)> TracingDialogProcedure;

// The dialog window from the window file with a tracing dialog controller;
// false without a maker or without the window.
bool tracing_dialog_load(windowT& dialog, const nschar* nib);
// The modal loop, each pass's tag to the procedure as message 273, until the
// procedure ends the dialog; its result. The window is then hidden.
nsint32 tracing_dialog_loop(windowT& dialog, const TracingDialogProcedure& procedure);
// Loads, sends 272, loops; 0 when the window cannot be made.
nsint32 tracing_dialog_run(const nschar* nib, const TracingDialogProcedure& procedure);

// "Settings..." of the current tracing window.
void run_settings_dialog();
// "Set Order of Selected Neurites..." of the current tracing window.
void set_order_of_selected();
// The procedure of "SET_ORDER": OK (1) reads the check box and the order
// number (decimal, non-numeric text reads 0), Cancel (2) ends the dialog.
void set_order_dialog_procedure(windowT& dialog, nsuint32 message, long tag);

// The order dialog's values, kept for the process.
struct SetOrderValues {
    nsuint64 order = 0;
    nsint checked = 0;
};
SetOrderValues& set_order_values();
