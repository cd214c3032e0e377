#pragma once
// Puts the reader of A/D data files and pulse raw data into the open-file
// dispatcher's table. Called once at start by every program that opens files.
void installAdDataReaders();
