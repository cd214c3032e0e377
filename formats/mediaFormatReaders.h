#pragma once
// Puts the readers of PDF documents, Office documents and movie files into
// the open-file dispatcher's table. Called once at start by every program
// that opens files.
void installMediaFormatReaders();
