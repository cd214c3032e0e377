#pragma once
// The dialog "DialogReadTiffFormat" on the toolkit: the factory the program
// installs at start (none when its window cannot be made).
#include <memory>

#include "formats/openTiffFile.h"

std::unique_ptr<TiffFormatDialog> makeReadTiffFormatDialog();
