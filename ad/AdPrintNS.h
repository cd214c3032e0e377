#pragma once
// The printer of A/D sheets on Qt.
#include <functional>

class QPrinter;

// The program's print panel (kv::qt::printDialog): true to print. Tests put their own in.
std::function<bool(QPrinter&)>& adPrintDialog();
