#pragma once
// The program's file chooser on Qt Widgets (installed as the panel runner at start).
#include <optional>

#include "element/KELVFileOpenPanel.h"

std::optional<FileOpenPanelChoice> runQtFileOpenPanel(KELVFileOpenPanel& accessory, const FileOpenPanelRequest& q);
