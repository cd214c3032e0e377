#pragma once
// The print panel every print of the program runs: true to print on the
// printer as the panel left it. Tests put their own in (a PDF file).
#include <functional>

class QPrinter;

namespace kv::qt {

std::function<bool(QPrinter&)>& printDialog();

} // namespace kv::qt
