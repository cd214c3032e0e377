#pragma once
// The exports of a tracing display window's menus: the traced neurites (SWC
// text) and the spines table as text on the clipboard or in a new Excel
// workbook, the spines with their intensity in a radius the user gives, the
// image's XY projection for NeuronJ with ImageJ or Fiji started on it, a
// NeuronJ tracing read back as a model, and the Sholl ("bonfire") analysis
// of the traced model, whose circles the image window then draws.
#include <functional>
#include <optional>
#include <string>

#include "neuron/ns/src/std/nsdefs.h"
#include "platform/status.h"

class NeuronTracerWindowControl;

// The tags 31303 to 31310.
bool tracing_export_tag(nsint32 tag);

// The first line of a text export: the image's file name, a blank and its
// data-id text; " frame:%ld" (1-based) with more than one frame and
// " chan:%d" (1-based) with more than one channel. frame and channel count from 0.
std::string export_header_line(const std::string& imageFile, const std::string& dataIdText, nsint64 frameCount,
                               nsint32 channelCount, nsint64 frame, nsint32 channel);

// Where an export for NeuronJ goes: for the image D/N.ext the base name N,
// with ".fr%ld" (1-based frame) when the image has more than one frame and
// ".ch%d" (1-based channel) when it has more than one channel; the folder
// D/base.NeuronJ and the TIFF base.tif in it.
struct NeuronJPaths {
    std::string base, folder, tiff;
};
NeuronJPaths neuronj_paths(const std::string& imageFile, nsint64 frameCount, nsint32 channelCount, nsint64 frame,
                           nsint32 channel);

// The spines table as the clipboard takes it: every comma a tab.
std::string spines_clipboard_text(std::string csv);

// The program's text input dialog (prompt, proposed text; none for Cancel),
// installed at start.
std::function<std::optional<std::string>(const std::string&, const std::string&)>& tracing_text_input();

// The export of a tag for the window, whose controller keeps the Sholl
// record. 0, or a status for the error alert.
kvStatus menu_export(NeuronTracerWindowControl* window, nsint32 tag);
