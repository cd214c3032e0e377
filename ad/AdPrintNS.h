#pragma once
// The printer of A/D sheets on Qt.
#include <functional>

class QPrinter;

// Runs the print dialog on the printer: true to print. Tests put their own in.
std::function<bool(QPrinter&)>& adPrintDialog();
