#pragma once
// The reshape command of an image window: the dialog "DialogBioImageReshape"
// whose controls are bound by key to the controller's settings dictionary
// (stored in the preferences under "BioImagereshape"), the save panel for
// files of an image without a file, then the reshape operation.
#include <string>

#include "platform/status.h"
#include "platform/value.h"

class BioImage;
class windowT;

// 257 when the dialog or the save panel is cancelled; else the operation's
// status (0, or 266 with the reason stored).
kvStatus reshapeBioImage(BioImage& image);

// Installs the dictionary as the dialog controller's settings (a mutable copy).
void setWindowDictionary(windowT& dialog, const kv::Value& dictionary);
// Enables or disables the dialog's views with the three tags.
void setControlsEnabledByTag(windowT& dialog, bool enabled, long tag1, long tag2, long tag3);
// The tag when it ends the dialog (1 OK, 2 Cancel), else 0.
long okCancelTagFilter(long tag);

// The settings a first use starts from.
kv::Value reshapeDefaultSettings();
