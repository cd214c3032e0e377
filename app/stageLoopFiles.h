#pragma once
// The stage loop's files on screen: a file an image window already shows is
// reloaded there at its newest image; another is opened through the program's
// file road, shows its newest image, and its window steps (index + 1) x 100
// points right and down from where it opened, so that the locations' windows
// do not cover each other.
#include <string>

void openStageLoopFile(const std::string& path, int index);
