#pragma once
// The program's two camera acquisition dialogs, unit 0 and unit 1, made at
// launch and kept for the whole run (the dialogs are camera acquisition's).
#include "acquisition/camera/BioImageDialog.h"
